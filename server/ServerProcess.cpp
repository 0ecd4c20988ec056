#include "server/ServerProcess.h"

#include "platform/framework/App.h"
#include "platform/framework/HeldFolder.h"
#include "platform/framework/ProgressWatch.h"
#include "platform/framework/Shell.h"
#include "platform/framework/UniqueFd.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace server_detail {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long each stop may take.  A stop that goes on working (a fast stop writes a
// checkpoint of everything the pass loaded, on a slow disk for many minutes) is waited for
// however long it takes; only silence (ProgressWatch) ends the wait: a fast stop after
// the silence limit, an immediate stop (which writes nothing) after at most
// kImmediateStop of it.  A program that is being ended must end soon: fixed times then.
constexpr milliseconds kImmediateStop{10000};
constexpr milliseconds kFastStopEnding{5000};
constexpr milliseconds kImmediateStopEnding{3000};
constexpr milliseconds kKilled{10000};

// The process id in the pid file: 0 when there is none, -1 when it cannot be read.  A
// server started alone (initdb's bootstrap) writes its id negated; `standalone` says so.
long PidInFile(int dataFd, bool* standalone = nullptr) {
    if (standalone)
        *standalone = false;
    int error = 0;
    const UniqueFd pidFile = held::OpenChildFile(dataFd, "postmaster.pid", O_RDONLY, 0, error);
    if (!pidFile.Valid())
        return error == ENOENT ? 0 : -1;
    char text[32] = {};
    const ssize_t n = ::read(pidFile.Get(), text, sizeof text - 1);
    long pid = n > 0 ? std::atol(text) : 0;
    if (pid < 0) {
        pid = -pid;
        if (standalone)
            *standalone = true;
    }
    return pid > 0 ? pid : -1;
}

String Comm(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

bool SameFolder(const String& path, int dataFd) {
    struct stat theirs {
    }, ours{};
    return ::stat(path.c_str(), &theirs) == 0 && ::fstat(dataFd, &ours) == 0 &&
           theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

bool WorksIn(long pid, int dataFd) {
    return SameFolder("/proc/" + std::to_string(pid) + "/cwd", dataFd);
}

// The real user of a process (the first field of "Uid:" in its status), -1 when it is
// gone.  The real one, not the effective: a program that took another account's rights for
// a moment is still its own account's.
Int64 RealUid(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0)
            continue;
        char* end = nullptr;
        const long long uid = std::strtoll(line.c_str() + 4, &end, 10);
        return end != line.c_str() + 4 ? Int64(uid) : -1;
    }
    return -1;
}

// Whether the process runs as the account that runs the server, which is never root.
bool OfAccount(long pid, Int64 uid) {
    return uid > 0 && RealUid(pid) == uid;
}

std::vector<long> AllProcesses() {
    std::vector<long> pids;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return pids;
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && end && *end == '\0')
            pids.push_back(pid);
    }
    return pids;
}

long ParentOf(long pid) {
    ProcessFacts facts;
    return ReadProcessFacts(pid, facts) ? facts.parent : 0;
}

std::vector<long> ChildrenOf(long parent) {
    std::vector<long> children;
    for (const long pid : AllProcesses())
        if (ParentOf(pid) == parent)
            children.push_back(pid);
    return children;
}

bool NamesPath(long pid, const String& path) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(cmdline, arg, '\0'))
        if (arg == path || arg == "-D" + path || arg == "--pgdata=" + path)
            return true;
    return false;
}

// Whether the cluster's control file in the held data directory says it was shut down
// (a checkpoint written, nothing left to recover).  The server writes it at the very end
// of a clean stop; a server that could not (its path switched meanwhile, a full disk)
// leaves it "in production".
bool ControlSaysShutDown(int dataFd) {
    bool made = false;
    int error = 0;
    const UniqueFd global = held::OpenChildFolder(dataFd, "global", false, made, error);
    const UniqueFd control =
        global.Valid() ? held::OpenChildFile(global.Get(), "pg_control", O_RDONLY, 0, error)
                       : UniqueFd();
    // The system identifier (8 bytes), the control file's version and the catalog version
    // (4 bytes each), then the cluster's state.
    unsigned char head[20] = {};
    if (!control.Valid() || ::pread(control.Get(), head, sizeof head, 0) != sizeof head)
        return false;
    std::uint32_t version = 0;
    std::int32_t state = 0;
    std::memcpy(&version, head + 8, sizeof version);
    std::memcpy(&state, head + 16, sizeof state);
    constexpr std::int32_t kShutDown = 1; // DB_SHUTDOWNED
    return version >= 1000 && version < 10000 && state == kShutDown;
}

bool Ending() {
    return EndSignal() != 0;
}

// Waits until none of `pids` is there, at most `limit` (shorter once the program is
// being ended); true when all are gone.
bool AwaitGone(const std::vector<long>& pids, milliseconds limit, milliseconds endingLimit) {
    const auto start = Clock::now();
    for (;;) {
        bool any = false;
        for (const long pid : pids)
            any = any || ProcessRunning(pid);
        if (!any)
            return true;
        const milliseconds allowed = Ending() ? std::min(limit, endingLimit) : limit;
        if (Clock::now() - start >= allowed)
            return false;
        std::this_thread::sleep_for(milliseconds(50));
    }
}

// Sends a signal to the known process only: through its pidfd, or, without one, by its
// number while it is still the process that was known.
bool Signal(const KnownProcess& process, int signal) {
#ifdef SYS_pidfd_send_signal
    if (process.handle >= 0)
        return ::syscall(SYS_pidfd_send_signal, process.handle, signal, nullptr, 0) == 0;
#endif
    if (process.handle >= 0 && !ProcessRunning(process.pid))
        return false;
    if (process.handle < 0 && StartTime(process.pid) != process.started)
        return false;
    return ::kill(static_cast<pid_t>(process.pid), signal) == 0;
}

// Waits until the known process has ended while it and the processes it started show
// signs of work, at most `silence` without any (`watch` holds the silence so far), and at
// most `endingLimit` in all once the program is being ended; true when it has ended.
bool AwaitEnd(const KnownProcess& process, ProgressWatch& watch, milliseconds silence,
              milliseconds endingLimit) {
    const auto start = Clock::now();
    for (;;) {
        if (!StillRunning(process))
            return true;
        if (Ending() && Clock::now() - start >= endingLimit)
            return false;
        watch.Look();
        if (watch.SilentFor() >= silence)
            return false;
        ServiceWhileWaiting();
        std::this_thread::sleep_for(milliseconds(50));
    }
}

// Waits until the known process has ended, at most `limit`; true when it has.
bool AwaitEnd(const KnownProcess& process, milliseconds limit) {
    const auto start = Clock::now();
    for (;;) {
        if (!StillRunning(process))
            return true;
        if (Clock::now() - start >= limit)
            return false;
        std::this_thread::sleep_for(milliseconds(50));
    }
}

// Stops the cluster's postmaster: fast, else immediate, else SIGKILL of it and its
// children; the outcome with the control file's word on it.
StopResult StopPostmaster(int dataFd, const KnownProcess& server, Int64 uid, String& detail,
                          bool silentAlready) {
    const long pid = server.pid;
    const String who = "Der Datenbank-Server (Prozess " + std::to_string(pid) + ")";
    const String limit = ProgressWatch::SpanText(ProgressWatch::SilenceLimit());
    ProgressWatch watch(pid);

    // A server that ended by itself is clean only when its control file says so.
    const auto ended = [&] {
        if (ControlSaysShutDown(dataFd))
            return StopResult::Clean;
        detail = who + " hat sich beim Anhalten nicht ordnungsgemäß beendet (die Steuerdatei "
                       "global/pg_control meldet keinen sauberen Abschluss); Einzelheiten "
                       "stehen im Protokoll PostgreSQL_LOG.";
        return StopResult::Unclean;
    };

    // Fast: every session ended, a checkpoint written, the pid file removed.  A server
    // found silent for the limit already is not waited for again.
    const bool signalled = Signal(server, SIGINT);
    if (signalled && !silentAlready &&
        AwaitEnd(server, watch, ProgressWatch::SilenceLimit(), kFastStopEnding))
        return ended();
    // Ended right after the look, or at the signal of a server not waited for again.
    if (signalled && !StillRunning(server))
        return ended();
    const String why =
        Ending() ? who + " ließ sich nicht in der kurzen Zeit ordnungsgemäß anhalten, die beim "
                         "Beenden des Programms bleibt"
        : silentAlready
            ? who + " antwortete seit " + limit +
                  " nicht mehr und wurde deshalb nicht ordnungsgemäß angehalten"
            : who + " zeigte beim Anhalten seit " + watch.SinceText() + " (" + limit +
                  ") kein Lebenszeichen mehr (kein Prozess des Servers rechnete, las oder "
                  "schrieb)";
    // Immediate: ended without a checkpoint; the next start recovers from the log.  It
    // writes nothing: a short silence is enough.
    if (StillRunning(server)) {
        Signal(server, SIGQUIT);
        watch.Heard();
        if (AwaitEnd(server, watch, silentAlready ? kImmediateStopEnding : kImmediateStop,
                     kImmediateStopEnding)) {
            detail = why + "; er wurde sofort beendet (SIGQUIT).";
            return StopResult::Immediate;
        }
    }
    // Nothing else answers: the postmaster and every process it started, for certain.
    // The children first, so that no new one is started for a dead one.
    std::vector<long> all;
    if (StillRunning(server)) {
        all = ChildrenOf(pid);
        for (const long p : all)
            if (OfAccount(p, uid))
                ::kill(static_cast<pid_t>(p), SIGKILL);
        Signal(server, SIGKILL);
        for (const long p : ChildrenOf(pid))
            if (OfAccount(p, uid))
                ::kill(static_cast<pid_t>(p), SIGKILL);
    }
    if (AwaitEnd(server, kKilled) && AwaitGone(all, kKilled, kKilled)) {
        detail = why + "; er antwortete auch auf das sofortige Anhalten nicht und wurde mit "
                       "SIGKILL beendet.";
        return StopResult::Killed;
    }
    detail = who + " läuft noch und konnte nicht beendet werden (" + held::ErrorText(errno) + ").";
    return StopResult::Remains;
}

} // namespace

Boolean IsClusterPostmaster(long pid, int dataFd, Int64 uid) {
    return pid > 0 && ProcessRunning(pid) && Comm(pid) == "postgres" && WorksIn(pid, dataFd) &&
           OfAccount(pid, uid);
}

long OwnPostmaster(int dataFd, Int64 uid) {
    bool standalone = false;
    const long pid = PidInFile(dataFd, &standalone);
    if (pid <= 0 || standalone || !IsClusterPostmaster(pid, dataFd, uid))
        return 0;
    return pid;
}

UniqueFd OpenProcessHandle(long pid) {
#ifdef SYS_pidfd_open
    if (pid > 0)
        return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
#endif
    (void)pid;
    return UniqueFd();
}

unsigned long long StartTime(long pid) {
    ProcessFacts facts;
    return ReadProcessFacts(pid, facts) ? facts.started : 0;
}

Boolean StillRunning(const KnownProcess& process) {
    if (process.pid <= 0)
        return False;
    if (process.handle >= 0) {
        // A pidfd becomes readable when its process has ended.
        pollfd p{process.handle, POLLIN, 0};
        const int n = ::poll(&p, 1, 0);
        if (n != 0)
            return False;
        return ProcessRunning(process.pid);
    }
    return ProcessRunning(process.pid) && StartTime(process.pid) == process.started;
}

Boolean ShutDownCleanly(int dataFd) {
    return dataFd >= 0 && ControlSaysShutDown(dataFd);
}

Boolean PidFileSaysReady(int dataFd) {
    int error = 0;
    const UniqueFd pidFile = dataFd >= 0
                                 ? held::OpenChildFile(dataFd, "postmaster.pid", O_RDONLY, 0, error)
                                 : UniqueFd();
    if (!pidFile.Valid())
        return False;
    char text[4096] = {};
    const ssize_t n = ::read(pidFile.Get(), text, sizeof text - 1);
    if (n <= 0)
        return False;
    std::string line;
    int number = 0;
    for (ssize_t i = 0; i < n && number < 8; ++i) {
        if (text[i] != '\n') {
            line += text[i];
            continue;
        }
        if (++number == 8)
            break;
        line.clear();
    }
    if (number < 7)
        return False;
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line == "ready";
}

Boolean PidFilePresent(int dataFd) {
    return dataFd >= 0 && held::Inspect(dataFd, "postmaster.pid").kind != held::Kind::Missing;
}

StopResult EndServer(int dataFd, Int64 uid, String& detail, Boolean silentAlready) {
    if (dataFd < 0 || !PidFilePresent(dataFd))
        return StopResult::NotStarted;
    bool standalone = false;
    const long named = PidInFile(dataFd, &standalone);
    if (standalone) {
        // initdb's own server, left by a run that was killed while it made the cluster:
        // there is nothing to stop cleanly, only to end.
        if (IsClusterPostmaster(named, dataFd, uid)) {
            ::kill(static_cast<pid_t>(named), SIGKILL);
            if (!AwaitGone({named}, kKilled, kKilled)) {
                detail = "Der Datenbank-Prozess " + std::to_string(named) +
                         " von initdb läuft noch und konnte nicht beendet werden.";
                return StopResult::Remains;
            }
            detail = "Der Datenbank-Prozess " + std::to_string(named) +
                     " von initdb lief noch und wurde mit SIGKILL beendet.";
            return StopResult::Killed;
        }
        detail = "Die Datei postmaster.pid stammt von initdb; sein Prozess ist beendet.";
        return StopResult::Died;
    }
    if (named > 0 && !ProcessRunning(named)) {
        detail = "Der Datenbank-Server (Prozess " + std::to_string(named) +
                 ") war bereits beendet, ohne angehalten worden zu sein.";
        return StopResult::Died;
    }
    const long pid = OwnPostmaster(dataFd, uid);
    if (pid == 0) {
        detail = named > 0 ? "Der Prozess " + std::to_string(named) +
                                 " aus postmaster.pid ist nicht der Datenbank-Server dieses "
                                 "Ordners; er wird nicht angehalten."
                           : String("Die Datei postmaster.pid kann nicht gelesen werden.");
        return StopResult::NotOurs;
    }
    UniqueFd handle = OpenProcessHandle(pid);
    KnownProcess server{pid, handle.Get(), StartTime(pid)};
    // Opened after the look: a process that ended in between is not taken for it.
    if (!IsClusterPostmaster(pid, dataFd, uid) || !StillRunning(server)) {
        detail = "Der Datenbank-Server (Prozess " + std::to_string(pid) +
                 ") war bereits beendet, ohne angehalten worden zu sein.";
        return StopResult::Died;
    }
    return StopPostmaster(dataFd, server, uid, detail, silentAlready);
}

StopResult EndKnownServer(int dataFd, const KnownProcess& server, Int64 uid, String& detail,
                          String& pidFileNote, Boolean silentAlready) {
    // What the pid file says now is only told: the server stopped is the one started.
    const long named = dataFd >= 0 ? PidInFile(dataFd) : -1;
    const String number = std::to_string(server.pid);
    if (named == 0)
        pidFileNote = "Die Datei postmaster.pid des Datenbank-Servers (Prozess " + number +
                      ") wurde während der Konvertierung entfernt; der Server dieser "
                      "Konvertierung wird trotzdem angehalten.";
    else if (named < 0)
        pidFileNote = "Die Datei postmaster.pid des Datenbank-Servers (Prozess " + number +
                      ") kann nicht mehr gelesen werden; der Server dieser Konvertierung wird "
                      "trotzdem angehalten.";
    else if (named != server.pid)
        pidFileNote = "Die Datei postmaster.pid nennt jetzt den Prozess " + std::to_string(named) +
                      " statt des Datenbank-Servers dieser "
                      "Konvertierung (Prozess " +
                      number + "); angehalten wird nur dieser, der Prozess " +
                      std::to_string(named) + " bleibt unberührt.";
    if (!StillRunning(server)) {
        if (ControlSaysShutDown(dataFd))
            return StopResult::Clean;
        detail = "Der Datenbank-Server (Prozess " + number +
                 ") war bereits beendet, ohne angehalten worden zu sein.";
        return StopResult::Died;
    }
    return StopPostmaster(dataFd, server, uid, detail, silentAlready);
}

int EndProcessesIn(int dataFd, const String& path, Int64 uid) {
    std::vector<long> found;
    const long self = ::getpid();
    for (const long pid : AllProcesses()) {
        // Another account's process, or root's, is never ours to end, whatever it is
        // named and whatever it names.
        if (pid == self || !OfAccount(pid, uid))
            continue;
        const String name = Comm(pid);
        if (name != "postgres" && name != "initdb" && name != "pg_ctl" && name != "createdb")
            continue;
        if (WorksIn(pid, dataFd) || (!path.empty() && NamesPath(pid, path)))
            found.push_back(pid);
    }
    for (const long pid : found) {
        // Looked at once more right before: a number taken over meanwhile is not signalled.
        if (OfAccount(pid, uid))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    AwaitGone(found, kKilled, kKilled);
    return static_cast<int>(found.size());
}

} // namespace server_detail
