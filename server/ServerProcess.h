#pragma once
// The processes of the run's own server, known by the process id in the pid file of the
// held data directory and nothing else: no path, no port and no process list decides
// which server is stopped.  Any other server is never signalled.

#include "platform/framework/Types.h"

namespace server_detail {

// The postmaster that the pid file of the held data directory `dataFd` names, when it
// runs and is that cluster's postmaster (a "postgres" process working in that very
// folder); 0 otherwise.
long OwnPostmaster(int dataFd);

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

// Ends the server of the held data directory for certain: a fast stop (SIGINT); when it
// has not ended in its time, an immediate stop (SIGQUIT); when that does not end it
// either, SIGKILL of the postmaster and its children.  The times are short when the
// program is being ended by a signal.  `detail` says what was done, for the log.
StopResult EndServer(int dataFd, String& detail);

// Ends, with SIGKILL, every process that still works in the held data directory (its
// working folder is that folder, or its command line names `path`, the folder's path):
// what an earlier run that was killed may have left (initdb's helpers).  Their number.
int EndProcessesIn(int dataFd, const String& path);

} // namespace server_detail
