#include "platform/framework/Shell.h"

#include "platform/framework/UniqueFd.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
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

bool IsSecretEntry(const char* entry) {
    for (const String& name : SecretVariableNames())
        if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=')
            return true;
    return false;
}

// The environment of a child: this program's without the secrets, then `extra`.
std::vector<String> ChildEnvironment(const std::vector<String>& extra) {
    std::vector<String> entries;
    for (char** e = environ; e && *e; ++e)
        if (!IsSecretEntry(*e))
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

} // namespace

// The program's secrets, which no command it runs may inherit: a server or a tool would
// keep them in its environment, readable to its account and to root for its whole life.
// A command that needs one is given it through CommandOptions::environment.
const std::vector<String>& SecretVariableNames() {
    static const std::vector<String> names{"TOBRINKA_DB_PASSWORD", "TOBRINKA_LEGACY_KEY",
                                           "PGPASSWORD"};
    return names;
}

CommandResult RunCommand(const std::vector<String>& argv, const CommandOptions& options) {
    CommandResult result;
    if (argv.empty()) {
        result.exitStatus = 127;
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
    size_t inputSent = 0;
    bool outOpen = true, errOpen = errRead.Get() >= 0;
    int status = 0;
    bool exited = false;
    // The command's end could not be read (the child was reaped elsewhere, or waitpid
    // failed): nothing says it succeeded.
    int lostErrno = 0;
    while (!exited) {
        pollfd fds[3];
        nfds_t n = 0;
        if (outOpen)
            fds[n++] = {outRead.Get(), POLLIN, 0};
        if (errOpen)
            fds[n++] = {errRead.Get(), POLLIN, 0};
        if (inWrite.Get() >= 0)
            fds[n++] = {inWrite.Get(), POLLOUT, 0};
        // While a stream is open the command's end usually shows as its close; a command
        // that left a background process holding the stream is noticed by the poll of its
        // exit status every few milliseconds.
        ::poll(fds, n, (outOpen || errOpen) ? 20 : 5);
        if (outOpen)
            outOpen = Drain(outRead.Get(), result.output);
        if (errOpen)
            errOpen = Drain(errRead.Get(), result.errorOutput);
        if (inWrite.Get() >= 0) {
            const ssize_t w = ::write(inWrite.Get(), options.input.data() + inputSent,
                                      options.input.size() - inputSent);
            if (w > 0)
                inputSent += static_cast<size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || inputSent >= options.input.size())
                inWrite.Reset();
        }
        const bool quiet = !outOpen && !errOpen && inWrite.Get() < 0;
        const bool wait = quiet && options.timeoutMs <= 0;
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
        if (options.timeoutMs > 0 && std::chrono::steady_clock::now() - started >=
                                         std::chrono::milliseconds(options.timeoutMs)) {
            ::kill(-pid, SIGTERM);
            ::kill(pid, SIGTERM);
            for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
                ::usleep(10000);
            if (::waitpid(pid, &status, WNOHANG) == 0) {
                ::kill(-pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            result.timedOut = True;
            break;
        }
    }
    // What the command wrote before it ended.
    if (outOpen)
        Drain(outRead.Get(), result.output);
    if (errOpen)
        Drain(errRead.Get(), result.errorOutput);
    result.exitStatus = result.timedOut ? 124 : StatusOf(status);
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
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return True;
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}
