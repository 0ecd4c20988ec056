#pragma once
// The processes of the run's own server, known by the process id in the pid file of the
// held data directory and nothing else: no path, no port and no process list decides
// which server is stopped.  Any other server is never signalled.

#include "platform/framework/Types.h"
#include "platform/framework/UniqueFd.h"

namespace server_detail {

// The postmaster that the pid file of the held data directory `dataFd` names, when it
// runs and is that cluster's postmaster (a "postgres" process working in that very
// folder, whose real user is `uid`, the account that runs the server); 0 otherwise.
long OwnPostmaster(int dataFd, Int64 uid);

// Whether `pid` is the postmaster of the held data directory: a live process named
// "postgres", working in that very folder, whose real user is `uid` (never root).
Boolean IsClusterPostmaster(long pid, int dataFd, Int64 uid);

// A process known by its id and, where the kernel offers one, by a pidfd: a signal through
// the pidfd can reach only that process, never another that took its number after it
// ended.  Without a pidfd its start time stands in.
struct KnownProcess {
    long pid = 0;
    int handle = -1;                // the pidfd, -1 when there is none (not owned here)
    unsigned long long started = 0; // the start time in clock ticks after boot
};

// The handle of a process (pidfd_open), invalid where the kernel has none; and the
// process's start time, 0 when it is gone.
UniqueFd OpenProcessHandle(long pid);
unsigned long long StartTime(long pid);

// Whether the known process is still there (not ended, not a zombie).
Boolean StillRunning(const KnownProcess& process);

// Whether the cluster's control file in the held data directory says it was shut down (a
// checkpoint written, nothing left to recover).
Boolean ShutDownCleanly(int dataFd);

// Whether the pid file of the held data directory says its server is ready for
// connections (its eighth line).
Boolean PidFileSaysReady(int dataFd);

// Whether the pid file of the held data directory is there (a server was started on it
// and has not stopped cleanly).
Boolean PidFilePresent(int dataFd);

enum class StopResult {
    NotStarted, // no pid file: nothing was running
    Died,       // the pid file names a postmaster that is gone: it ended without a stop
    Clean,      // ended by a fast stop in its time, its control file saying so
    Unclean,    // ended after the fast stop, but its control file says it did not finish
    Immediate,  // ended only by an immediate stop
    Killed,     // ended only by SIGKILL of it and its children
    Remains,    // still there (it could not be signalled)
    NotOurs,    // the pid file names a process that is not this cluster's postmaster
};

// Ends the server of the held data directory for certain: a fast stop (SIGINT), waited
// for as long as the server shows signs of work (ProgressWatch: its end checkpoint may
// take long on a slow disk); after the silence limit without any, an immediate stop
// (SIGQUIT), waited for while it works and at most a few seconds of silence; when that
// does not end it either, SIGKILL of the postmaster and its children.  A server that
// `silentAlready` (a wait on it gave up for its silence) is not waited for again: the
// immediate stop follows at once.  The times are short and fixed when the program is
// being ended by a signal.  `detail` says what was done, since when the server was silent,
// for the log.  Only a postmaster of this cluster whose real user is `uid` is signalled.
StopResult EndServer(int dataFd, Int64 uid, String& detail, Boolean silentAlready = False);

// The same for the run's own postmaster, known since its start: it alone is stopped,
// whatever the pid file says by now.  A pid file that vanished or names another process
// is told in `pidFileNote` (empty when it is as the server wrote it).
StopResult EndKnownServer(int dataFd, const KnownProcess& server, Int64 uid, String& detail,
                          String& pidFileNote, Boolean silentAlready = False);

// Ends, with SIGKILL, every process of the account `uid` (its real user; never root's,
// never another account's, whatever it is named or names) that still works in the held
// data directory (its working folder is that folder, or its command line names `path`,
// the folder's path): what an earlier run that was killed may have left (initdb's
// helpers).  Their number.
int EndProcessesIn(int dataFd, const String& path, Int64 uid);

} // namespace server_detail
