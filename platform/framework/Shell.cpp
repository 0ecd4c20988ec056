#include "platform/framework/Shell.h"

#include "platform/framework/App.h"
#include "platform/framework/Descriptors.h"
#include "platform/framework/ProgressWatch.h"
#include "platform/framework/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

bool MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd = UniqueFd(fds[0]);
    writeEnd = UniqueFd(fds[1]);
    return true;
}

void SetNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

Int32 StatusOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

// What a command cut short by a signal asking the program to end says, after what it
// wrote itself.
String EndedText(Int32 signal) {
    return "Abgebrochen: das Programm wurde durch " + SignalName(signal) + " beendet.\n";
}

bool IsSecretEntry(const char* entry) {
    for (const String& name : SecretVariableNames())
        if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=')
            return true;
    return false;
}

// The environment of a child: this program's without the secrets and without libpq's
// variables (which could send a client, createdb above all, to another server, or change
// what the server does), then `extra`: only what the caller sets there reaches a child.
std::vector<String> ChildEnvironment(const std::vector<String>& extra) {
    std::vector<String> entries;
    for (char** e = environ; e && *e; ++e)
        if (!IsSecretEntry(*e) && !IsLibpqVariable(*e))
            entries.emplace_back(*e);
    for (const String& entry : extra) {
        const String name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(entries, [&](const String& e) { return e.rfind(name, 0) == 0; });
        entries.push_back(entry);
    }
    return entries;
}

// Reads what is there without waiting; false at the end of the stream.
bool Drain(int fd, String& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// A process that a command started, known by its number and its start time, so that a
// number taken over by another process after it ended is never signalled.
struct Member {
    pid_t pid = 0;
    unsigned long long started = 0;
};

unsigned long long StartedAt(long pid) {
    ProcessFacts facts;
    return ReadProcessFacts(pid, facts) ? facts.started : 0;
}

// Every live process (not a zombie) of the command `root`: it, the members of its process
// group, and every process below them, one that made a session of its own too (the server
// a launcher starts).  They may run as another account (the launchers change it): /proc
// shows them all the same.
std::vector<Member> Members(pid_t root) {
    std::vector<Member> found;
    const std::vector<ProcessFacts> all = LiveProcesses();
    std::vector<long> taken;
    auto take = [&](const ProcessFacts& e) {
        if (std::find(taken.begin(), taken.end(), e.pid) != taken.end())
            return;
        taken.push_back(e.pid);
        found.push_back({static_cast<pid_t>(e.pid), e.started});
    };
    for (const ProcessFacts& e : all)
        if (e.pid == root || e.group == root)
            take(e);
    for (size_t i = 0; i < found.size(); ++i)
        for (const ProcessFacts& e : all)
            if (e.parent == found[i].pid)
                take(e);
    return found;
}

// Adds to `known` what is not in it yet.
void Gather(std::vector<Member>& known, pid_t root) {
    for (const Member& m : Members(root))
        if (std::none_of(known.begin(), known.end(),
                         [&](const Member& k) { return k.pid == m.pid && k.started == m.started; }))
            known.push_back(m);
}

void SignalMembers(const std::vector<Member>& members, int signal) {
    for (const Member& m : members)
        if (StartedAt(m.pid) == m.started)
            ::kill(m.pid, signal);
}

bool AnyAlive(const std::vector<Member>& members, pid_t except) {
    for (const Member& m : members) {
        if (m.pid == except)
            continue;
        ProcessFacts facts;
        if (ReadProcessFacts(m.pid, facts) && facts.started == m.started && facts.state != 'Z')
            return true;
    }
    return false;
}

// Time that a command and what it started get to end on SIGTERM before SIGKILL follows.
constexpr std::chrono::milliseconds kEndGrace{3000};

// Ends the command `pid` and everything it started: its process group and every process
// below it, also one in a session of its own (what a launcher starts) and one that is
// stopped: SIGTERM, with SIGCONT so that a stopped process can act on it; then, once all
// are gone or the grace is over, SIGKILL for whatever is left.  What it started is looked
// for before the first signal, while the command still holds it as its child, and again
// before the last.  The command is reaped only at the very end: until then its process
// id, which is the group's, cannot go to another process, so no stranger is ever
// signalled.  Gives waitpid's errno when the command's end cannot be read, else 0.
int EndCommand(pid_t pid, int& status) {
    std::vector<Member> members;
    Gather(members, pid);
    // The command itself too: it may not have made its own group yet.
    for (const int signal : {SIGTERM, SIGCONT}) {
        SignalMembers(members, signal);
        ::kill(-pid, signal);
        ::kill(pid, signal);
    }
    const auto until = std::chrono::steady_clock::now() + kEndGrace;
    bool ended = false;
    for (;;) {
        siginfo_t info{};
        const int seen =
            ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (seen != 0 && errno != EINTR)
            return errno; // reaped elsewhere: nothing of it can be read, nor safely signalled
        ended = ended || (seen == 0 && info.si_pid == pid);
        if (!ended)
            Gather(members, pid);
        if ((ended && !AnyAlive(members, pid)) || std::chrono::steady_clock::now() >= until)
            break;
        ::usleep(10000);
    }
    if (!ended)
        Gather(members, pid);
    ::kill(-pid, SIGKILL);
    SignalMembers(members, SIGKILL);
    if (!ended)
        ::kill(pid, SIGKILL);
    // A killed process is gone a moment after the signal: the caller may count on it.
    for (int i = 0; i < 200 && AnyAlive(members, pid); ++i)
        ::usleep(10000);
    pid_t done;
    do
        done = ::waitpid(pid, &status, 0);
    while (done < 0 && errno == EINTR);
    return done == pid ? 0 : errno;
}

// What the log calls a command: its own name, or for "/bin/sh -c", the first word of the
// command line (the shell's backslashes taken out), without its folder.
String CommandName(const std::vector<String>& argv) {
    String word;
    if (argv.size() >= 3 && (argv[0] == "/bin/sh" || argv[0] == "/bin/bash") && argv[1] == "-c") {
        const String& line = argv[2];
        size_t i = line.find_first_not_of(" \t");
        for (; i != String::npos && i < line.size(); ++i) {
            const char c = line[i];
            if (c == ' ' || c == '\t' || c == ';' || c == '|' || c == '&' || c == '\n')
                break;
            if (c == '\\' && i + 1 < line.size())
                ++i;
            word += line[i];
        }
    } else {
        word = argv.empty() ? String() : argv[0];
    }
    const size_t slash = word.rfind('/');
    return slash == String::npos ? word : word.substr(slash + 1);
}

// What a command ended for its silence says, after what it wrote itself.
String SilentText(const String& name, const ProgressWatch& watch) {
    return "Abgebrochen: das Programm " + name + " zeigte seit " + watch.SinceText() + " (" +
           ProgressWatch::SpanText(ProgressWatch::SilenceLimit()) +
           ") kein Lebenszeichen mehr (keine Ausgabe, kein Prozess rechnete, las oder "
           "schrieb); es wurde mit allem, was es gestartet hatte, beendet.\n";
}

} // namespace

// The program's secrets, which no command it runs may inherit: a server or a tool would
// keep them in its environment, readable to its account and to root for its whole life.
// A command that needs one is given it through CommandOptions::environment.
const std::vector<String>& SecretVariableNames() {
    static const std::vector<String> names{"TOBRINKA_DB_PASSWORD", "TOBRINKA_LEGACY_KEY",
                                           "PGPASSWORD"};
    return names;
}

Boolean IsLibpqVariable(const char* entry) {
    return entry != nullptr && std::strncmp(entry, "PG", 2) == 0;
}

void ForgetLibpqVariables() {
    // Names first: unsetenv changes the array being read.
    std::vector<String> names;
    for (char** e = environ; e && *e; ++e)
        if (IsLibpqVariable(*e)) {
            const char* equals = std::strchr(*e, '=');
            names.emplace_back(*e, equals != nullptr ? size_t(equals - *e) : std::strlen(*e));
        }
    for (const String& name : names)
        ::unsetenv(name.c_str());
}

CommandResult RunCommand(const std::vector<String>& argv, const CommandOptions& options) {
    CommandResult result;
    if (argv.empty()) {
        result.exitStatus = 127;
        return result;
    }
    // The program is on its way out: nothing new is started for it.
    if (const Int32 signal = EndSignal()) {
        result.endSignal = signal;
        result.exitStatus = 128 + signal;
        (options.mergeErrorOutput ? result.output : result.errorOutput) += EndedText(signal);
        return result;
    }
    UniqueFd outRead, outWrite, errRead, errWrite, inRead, inWrite, lifeRead, lifeWrite;
    if (!MakePipe(outRead, outWrite) ||
        (!options.mergeErrorOutput && !MakePipe(errRead, errWrite)) ||
        (!options.input.empty() && !MakePipe(inRead, inWrite)) ||
        (!options.lifelineVariable.empty() && !MakePipe(lifeRead, lifeWrite))) {
        result.exitStatus = 127;
        return result;
    }
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Made before the fork: the child may only make async-signal-safe calls.  The
    // lifeline's read end keeps its number in the child; its write end stays here alone
    // (close-on-exec, never written), and nothing ever travels through it.
    std::vector<String> extra = options.environment;
    if (lifeRead.Valid())
        extra.push_back(options.lifelineVariable + "=" + std::to_string(lifeRead.Get()));
    const std::vector<String> environment = ChildEnvironment(extra);
    std::vector<char*> envp;
    for (const auto& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const int limit = DescriptorLimit();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        result.exitStatus = 127;
        return result;
    }
    if (pid == 0) {
        // The child: only async-signal-safe calls from here on.  A command never outlives
        // this program: the kernel ends it when we end, however we end (the signal follows
        // the forking thread; commands run on the event thread, which lives as long as the
        // program).  A program that ended before the signal was armed has no one left to
        // answer.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        // Its own process group, so that a time-out ends everything the command started.
        ::setpgid(0, 0);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int in = inRead.Get() >= 0 ? inRead.Get() : ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(outWrite.Get(), 1);
        ::dup2(options.mergeErrorOutput ? outWrite.Get() : errWrite.Get(), 2);
        // Nothing of ours but what the command is given: descriptors that another thread
        // opened without close-on-exec, or that a library left open, stay here.
        CloseDescriptorsInChild(lifeRead.Get(), limit);
        if (lifeRead.Valid() && lifeRead.Get() > 2)
            ::fcntl(lifeRead.Get(), F_SETFD, 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    outWrite.Reset();
    errWrite.Reset();
    inRead.Reset();
    lifeRead.Reset();
    SetNonBlocking(outRead.Get());
    if (errRead.Get() >= 0)
        SetNonBlocking(errRead.Get());
    if (inWrite.Get() >= 0)
        SetNonBlocking(inWrite.Get());

    const auto started = std::chrono::steady_clock::now();
    // The command and everything it starts, watched for signs of work.
    ProgressWatch watch(pid, pid);
    size_t inputSent = 0;
    bool outOpen = true, errOpen = errRead.Get() >= 0;
    int status = 0;
    bool exited = false;
    // The command's end could not be read (the child was reaped elsewhere, or waitpid
    // failed): nothing says it succeeded.
    int lostErrno = 0;
    while (!exited) {
        pollfd fds[4];
        nfds_t n = 0;
        if (outOpen)
            fds[n++] = {outRead.Get(), POLLIN, 0};
        if (errOpen)
            fds[n++] = {errRead.Get(), POLLIN, 0};
        if (inWrite.Get() >= 0)
            fds[n++] = {inWrite.Get(), POLLOUT, 0};
        // A signal asking the program to end wakes the wait at once.  Its pipe is only
        // looked at, never read: the event loop drains it later.
        if (EndSignalFd() >= 0)
            fds[n++] = {EndSignalFd(), POLLIN, 0};
        // While a stream is open the command's end usually shows as its close; a command
        // that left a background process holding the stream is noticed by the poll of its
        // exit status every few milliseconds.
        ::poll(fds, n, (outOpen || errOpen) ? 20 : 5);
        const size_t written = result.output.size() + result.errorOutput.size();
        if (outOpen)
            outOpen = Drain(outRead.Get(), result.output);
        if (errOpen)
            errOpen = Drain(errRead.Get(), result.errorOutput);
        if (result.output.size() + result.errorOutput.size() != written)
            watch.Heard();
        if (inWrite.Get() >= 0) {
            const ssize_t w = ::write(inWrite.Get(), options.input.data() + inputSent,
                                      options.input.size() - inputSent);
            if (w > 0)
                inputSent += static_cast<size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || inputSent >= options.input.size())
                inWrite.Reset();
        }
        const bool quiet = !outOpen && !errOpen && inWrite.Get() < 0;
        // Without streams, the command's end is waited for in waitpid, unless a time-out,
        // its silence or a signal asking the program to end must be able to cut the wait
        // short.
        const bool wait =
            quiet && options.timeoutMs <= 0 && !options.endSilent && EndSignalFd() < 0;
        pid_t done;
        do
            done = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
        while (done < 0 && errno == EINTR);
        if (done == pid) {
            exited = true;
            break;
        }
        if (done < 0) {
            lostErrno = errno;
            break;
        }
        // The program asked to end does not wait for a command, whatever it does: the run
        // it belongs to ends as a failed one.
        if (const Int32 signal = EndSignal()) {
            lostErrno = EndCommand(pid, status);
            result.endSignal = signal;
            break;
        }
        if (options.timeoutMs > 0 && std::chrono::steady_clock::now() - started >=
                                         std::chrono::milliseconds(options.timeoutMs)) {
            lostErrno = EndCommand(pid, status);
            result.timedOut = True;
            break;
        }
        if (options.endSilent) {
            watch.Look();
            if (watch.Silent()) {
                lostErrno = EndCommand(pid, status);
                result.timedOut = True;
                result.silent = True;
                break;
            }
        }
        ServiceWhileWaiting();
    }
    // What the command wrote before it ended.
    if (outOpen)
        Drain(outRead.Get(), result.output);
    if (errOpen)
        Drain(errRead.Get(), result.errorOutput);
    result.exitStatus = result.timedOut ? 124 : StatusOf(status);
    if (result.silent)
        (options.mergeErrorOutput ? result.output : result.errorOutput) +=
            SilentText(options.name.empty() ? CommandName(argv) : options.name, watch);
    if (result.endSignal != 0) {
        result.exitStatus = 128 + result.endSignal;
        (options.mergeErrorOutput ? result.output : result.errorOutput) +=
            EndedText(result.endSignal);
        return result;
    }
    if (lostErrno != 0) {
        result.exitStatus = 1;
        String& text = options.mergeErrorOutput ? result.output : result.errorOutput;
        text += String("The command's end could not be read: ") + std::strerror(lostErrno) + "\n";
    }
    return result;
}

void Shell::Execute(const String& command) {
    CommandOptions options;
    options.input = std::move(input_);
    input_.clear();
    options.timeoutMs = TimeOut;
    options.environment = environment_;
    const CommandResult r = RunCommand({"/bin/sh", "-c", command}, options);
    errorCode_ = r.exitStatus;
    result_ = r.output;
}

Boolean ProcessRunning(Int64 pid) {
    // EPERM: the process is there, it only belongs to another account.
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM))
        return False;
    // Unreadable: it is there all the same.
    const String stat = ProcessStat(pid);
    return stat.size() < 2 || stat[1] != 'Z';
}

String ProcessStat(Int64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return String();
    const auto close = line.rfind(')');
    return close == std::string::npos ? String() : line.substr(close + 1);
}

bool ReadProcessFacts(Int64 pid, ProcessFacts& facts) {
    ProcessFacts f;
    unsigned long long user = 0, system = 0;
    // After the name: state, ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt,
    // majflt, cmajflt, utime, stime, cutime, cstime, priority, nice, threads, itrealvalue,
    // starttime.
    if (std::sscanf(ProcessStat(pid).c_str(),
                    " %c %ld %ld %ld %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %*d "
                    "%*d %llu",
                    &f.state, &f.parent, &f.group, &f.session, &user, &system, &f.started) != 7)
        return false;
    f.pid = static_cast<long>(pid);
    f.cpu = user + system;
    facts = f;
    return true;
}

std::vector<ProcessFacts> LiveProcesses() {
    std::vector<ProcessFacts> all;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return all;
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        ProcessFacts facts;
        if (pid > 0 && end && *end == '\0' && ReadProcessFacts(pid, facts) && facts.state != 'Z' &&
            facts.state != 'X')
            all.push_back(facts);
    }
    return all;
}
