#include "server/ServerProcess.h"

#include "platform/framework/App.h"
#include "platform/framework/HeldFolder.h"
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
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace server_detail {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long each stop may take: a fast stop writes a checkpoint of everything the pass
// loaded, so it gets what pg_ctl gives it; a program that is being ended must end soon.
constexpr milliseconds kFastStop{60000};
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
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    // ") S ppid ..."
    long parent = 0;
    std::sscanf(line.c_str() + close + 1, " %*c %ld", &parent);
    return parent;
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
bool ShutDownCleanly(int dataFd) {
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

} // namespace

long OwnPostmaster(int dataFd) {
    bool standalone = false;
    const long pid = PidInFile(dataFd, &standalone);
    if (pid <= 0 || standalone || !ProcessRunning(pid) || Comm(pid) != "postgres" ||
        !WorksIn(pid, dataFd))
        return 0;
    return pid;
}

Boolean PidFilePresent(int dataFd) {
    return dataFd >= 0 && held::Inspect(dataFd, "postmaster.pid").kind != held::Kind::Missing;
}

StopResult EndServer(int dataFd, String& detail) {
    if (dataFd < 0 || !PidFilePresent(dataFd))
        return StopResult::NotStarted;
    bool standalone = false;
    const long named = PidInFile(dataFd, &standalone);
    if (standalone) {
        // initdb's own server, left by a run that was killed while it made the cluster:
        // there is nothing to stop cleanly, only to end.
        if (named > 0 && ProcessRunning(named) && Comm(named) == "postgres" &&
            WorksIn(named, dataFd)) {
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
    const long pid = OwnPostmaster(dataFd);
    if (pid == 0) {
        detail = named > 0 ? "Der Prozess " + std::to_string(named) +
                                 " aus postmaster.pid ist nicht der Datenbank-Server dieses "
                                 "Ordners; er wird nicht angehalten."
                           : String("Die Datei postmaster.pid kann nicht gelesen werden.");
        return StopResult::NotOurs;
    }
    const String who = "Der Datenbank-Server (Prozess " + std::to_string(pid) + ")";

    // Fast: every session ended, a checkpoint written, the pid file removed.
    if (::kill(static_cast<pid_t>(pid), SIGINT) == 0 &&
        AwaitGone({pid}, kFastStop, kFastStopEnding)) {
        if (ShutDownCleanly(dataFd))
            return StopResult::Clean;
        detail = who + " hat sich beim Anhalten nicht ordnungsgemäß beendet (die Steuerdatei "
                       "global/pg_control meldet keinen sauberen Abschluss); Einzelheiten "
                       "stehen im Protokoll PostgreSQL_LOG.";
        return StopResult::Unclean;
    }
    // Immediate: ended without a checkpoint; the next start recovers from the log.
    if (ProcessRunning(pid)) {
        ::kill(static_cast<pid_t>(pid), SIGQUIT);
        if (AwaitGone({pid}, kImmediateStop, kImmediateStopEnding)) {
            detail = who + " ließ sich nicht in der vorgesehenen Zeit ordnungsgemäß anhalten "
                           "und wurde sofort beendet.";
            return StopResult::Immediate;
        }
    }
    // Nothing else answers: the postmaster and every process it started, for certain.
    // The children first, so that no new one is started for a dead one.
    std::vector<long> all = ChildrenOf(pid);
    for (const long p : all)
        ::kill(static_cast<pid_t>(p), SIGKILL);
    all.push_back(pid);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    for (const long p : ChildrenOf(pid))
        ::kill(static_cast<pid_t>(p), SIGKILL);
    if (AwaitGone(all, kKilled, kKilled)) {
        detail = who + " antwortete auch auf das sofortige Anhalten nicht und wurde mit "
                       "SIGKILL beendet.";
        return StopResult::Killed;
    }
    detail = who + " läuft noch und konnte nicht beendet werden (" + held::ErrorText(errno) + ").";
    return StopResult::Remains;
}

int EndProcessesIn(int dataFd, const String& path) {
    std::vector<long> found;
    const long self = ::getpid();
    for (const long pid : AllProcesses()) {
        if (pid == self)
            continue;
        const String name = Comm(pid);
        if (name != "postgres" && name != "initdb" && name != "pg_ctl" && name != "createdb")
            continue;
        if (WorksIn(pid, dataFd) || (!path.empty() && NamesPath(pid, path)))
            found.push_back(pid);
    }
    for (const long pid : found)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    AwaitGone(found, kKilled, kKilled);
    return static_cast<int>(found.size());
}

} // namespace server_detail
