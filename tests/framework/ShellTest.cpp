#include "TestSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/ProgressWatch.h"
#include "platform/framework/Shell.h"
#include "platform/framework/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct ShellCase {
    const char* command;
    Int32 errorCode;
    String result;
};

TEST(Shell, ExitStatusAndOutputTogether) {
    const ShellCase cases[] = {
        {"echo out; echo err >&2; echo out2", 0, "out\nerr\nout2\n"},
        {"exit 3", 3, ""},
        {"printf 'no line end'", 0, "no line end"},
        {"kill -9 $$", 137, ""},
        {"cat", 0, ""}, // reads nothing: standard input is empty
        {"echo 'a;b' | tr ';' '\\n'", 0, "a\nb\n"},
    };
    Shell sh;
    for (const auto& c : cases) {
        sh.Execute(c.command);
        EXPECT_EQ(sh.ErrorCode(), c.errorCode) << c.command;
        EXPECT_EQ(sh.Result(), c.result) << c.command;
        EXPECT_EQ(sh.ReadAll(), c.result) << c.command;
    }
    sh.Execute("no-such-command-here");
    EXPECT_EQ(sh.ErrorCode(), 127);
    EXPECT_NE(InStr(sh.Result(), "not found"), 0);
}

TEST(Shell, WriteFeedsStandardInputOfTheNextCommand) {
    Shell sh;
    String big(200000, 'x'); // more than a pipe holds
    sh.Write("hello\n");
    sh.Write(big);
    sh.Execute("wc -c");
    EXPECT_EQ(sh.ErrorCode(), 0);
    EXPECT_EQ(Val(Trim(sh.Result())), 6.0 + 200000.0);
    sh.Execute("cat"); // queued input is used once
    EXPECT_EQ(sh.Result(), "");
}

TEST(Shell, LargeOutputIsReadWhileTheCommandRuns) {
    Shell sh;
    sh.Execute("head -c 3000000 /dev/zero | tr '\\0' y");
    EXPECT_EQ(sh.ErrorCode(), 0);
    EXPECT_EQ(sh.Result().size(), 3000000u);
}

// A command that leaves a process running in the background (as a server start does)
// returns when the command itself ends, not when the background process closes its output.
TEST(Shell, BackgroundProcessDoesNotHoldTheCommand) {
    Shell sh;
    const auto started = std::chrono::steady_clock::now();
    sh.Execute("sleep 30 & echo $!");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(sh.ErrorCode(), 0);
    const auto pid = static_cast<pid_t>(Val(sh.Result()));
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(Shell, TimeOutEndsTheCommandAndWhatItStarted) {
    TempFolder tmp;
    Shell sh;
    sh.TimeOut = 200;
    sh.Execute("echo begun; (sleep 1; touch " + tmp.Path() + "/late) ; touch " + tmp.Path() +
               "/after");
    EXPECT_EQ(sh.ErrorCode(), 124);
    EXPECT_EQ(sh.Result(), "begun\n");
    sh.TimeOut = -1;
    sh.Execute("sleep 1.5; ls " + tmp.Path());
    EXPECT_EQ(sh.Result(), ""); // neither the sleeper nor the rest of the command went on
}

// The program's secrets stay in the program: no command inherits them, and a variable
// given to one shell reaches that shell's commands only.
TEST(Shell, CommandsInheritNoSecret) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"TOBRINKA_DB_PASSWORD", "TOBRINKA_LEGACY_KEY", "PGPASSWORD"}) {
        const char* old = std::getenv(name);
        saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        ::setenv(name, (std::string("secret-of-") + name).c_str(), 1);
    }
    ::setenv("TOBRINKA_HARMLESS", "kept", 1);

    Shell plain;
    plain.Execute("env");
    Shell given;
    given.SetVariable("PGPASSWORD", "handed-over");
    given.Execute("env");
    CommandResult direct = RunCommand({"/usr/bin/env"});

    for (const String& out : {plain.Result(), given.Result(), direct.output}) {
        EXPECT_EQ(out.find("secret-of-"), String::npos) << out;
        EXPECT_NE(out.find("TOBRINKA_HARMLESS=kept\n"), String::npos) << out;
    }
    EXPECT_EQ(plain.Result().find("PGPASSWORD="), String::npos);
    EXPECT_NE(given.Result().find("\nPGPASSWORD=handed-over\n"), String::npos) << given.Result();
    EXPECT_EQ(String(std::getenv("TOBRINKA_DB_PASSWORD")), "secret-of-TOBRINKA_DB_PASSWORD")
        << "the program's own environment stays as it was";

    ::unsetenv("TOBRINKA_HARMLESS");
    for (const Saved& s : saved) {
        if (s.value)
            ::setenv(s.name, s.value->c_str(), 1);
        else
            ::unsetenv(s.name);
    }
}

// libpq's variables of the program's caller reach no command (createdb would follow
// PGHOSTADDR or PGSERVICE to another server, whatever its --host says); one the program
// sets for a command does.  ForgetLibpqVariables clears them from the program itself and
// leaves everything else.
TEST(Shell, CommandsInheritNoLibpqVariable) {
    const std::vector<std::pair<const char*, const char*>> callers = {{"PGHOSTADDR", "127.0.0.2"},
                                                                      {"PGSERVICE", "fremd"},
                                                                      {"PGOPTIONS", "-c geqo=off"},
                                                                      {"PGREQUIREPEER", "fremd"},
                                                                      {"PGDATA", "/fremd"}};
    for (const auto& [name, value] : callers)
        ::setenv(name, value, 1);
    ::setenv("TOBRINKA_HARMLESS", "kept", 1);

    Shell plain;
    plain.Execute("env");
    Shell given;
    given.SetVariable("PGREQUIREPEER", "postgres");
    given.Execute("env");

    for (const String& out : {plain.Result(), given.Result()}) {
        for (const auto& [name, value] : callers)
            EXPECT_EQ(out.find(String(value) + "\n"), String::npos) << name << ":\n" << out;
        EXPECT_NE(out.find("TOBRINKA_HARMLESS=kept\n"), String::npos) << out;
    }
    EXPECT_EQ(plain.Result().find("\nPG"), String::npos) << plain.Result();
    EXPECT_NE(given.Result().find("\nPGREQUIREPEER=postgres\n"), String::npos) << given.Result();

    ForgetLibpqVariables();
    for (const auto& [name, value] : callers)
        EXPECT_EQ(std::getenv(name), nullptr) << name;
    EXPECT_NE(std::getenv("TOBRINKA_HARMLESS"), nullptr);
    ::unsetenv("TOBRINKA_HARMLESS");
}

// The parent of a process, 0 when it has gone (or is only a zombie).
long ParentOf(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    const auto close = line.rfind(')');
    char state = 0;
    long parent = 0;
    if (close == std::string::npos ||
        std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2 || state == 'Z')
        return 0;
    return parent;
}

// The processes whose parent is `parent`.
std::vector<long> ChildrenOf(long parent) {
    std::vector<long> children;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            ParentOf(std::stol(name)) == parent)
            children.push_back(std::stol(name));
    }
    return children;
}

// A command never outlives the program that runs it, however that program ends: here a
// program killed while its command still runs.
// A command gets standard input, output and error and the lifeline it is handed, and no
// other descriptor of the program, also none that was opened without close-on-exec.
TEST(Shell, CommandsInheritNoDescriptorButTheirOwn) {
    const int inheritable = ::open("/dev/null", O_RDONLY);
    int pipeEnds[2];
    ASSERT_GE(inheritable, 0);
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // What stands open in the command, its lifeline's number first.
    const std::vector<String> list{"/bin/bash", "-c",
                                   "echo \"life ${TEST_LIFE:-none}\"; for f in /proc/$$/fd/*; do "
                                   "[ -e \"$f\" ] && echo \"${f##*/}\"; done; true"};
    for (const bool withLifeline : {false, true}) {
        SCOPED_TRACE(withLifeline ? "with a lifeline" : "without a lifeline");
        CommandOptions options;
        if (withLifeline)
            options.lifelineVariable = "TEST_LIFE";
        const CommandResult r = RunCommand(list, options);
        ASSERT_EQ(r.exitStatus, 0) << r.output;
        std::vector<String> lines;
        for (size_t start = 0, end; start < r.output.size(); start = end + 1) {
            end = r.output.find('\n', start);
            lines.push_back(r.output.substr(start, end - start));
        }
        ASSERT_FALSE(lines.empty());
        std::vector<String> expected{lines[0], "0", "1", "2"};
        if (withLifeline) {
            ASSERT_NE(lines[0], "life none");
            expected.push_back(lines[0].substr(5));
        }
        std::sort(expected.begin() + 1, expected.end());
        std::sort(lines.begin() + 1, lines.end());
        EXPECT_EQ(lines, expected) << r.output;
    }
    ::close(inheritable);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST(Shell, ACommandEndsWithTheProgramThatRanIt) {
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        RunCommand({"/bin/sleep", "300"});
        ::_exit(0);
    }
    std::vector<long> commands;
    for (int i = 0; i < 1000 && commands.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        commands = ChildrenOf(program);
    }
    ASSERT_EQ(commands.size(), 1u) << "the command never started";
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = ParentOf(commands[0]) == 0;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the command outlived its program";
    if (!gone)
        ::kill(static_cast<pid_t>(commands[0]), SIGKILL);
}

// A child whose end cannot be read (here: reaped by the kernel because SIGCHLD is ignored)
// has not been seen to succeed.
TEST(Shell, ALostChildIsAFailure) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &old);
    Shell sh;
    sh.Execute("exit 0");
    const CommandResult direct = RunCommand({"/bin/true"});
    ::sigaction(SIGCHLD, &old, nullptr);

    EXPECT_NE(sh.ErrorCode(), 0);
    EXPECT_NE(sh.Result().find("could not be read"), String::npos) << sh.Result();
    EXPECT_NE(direct.exitStatus, 0);
    sh.Execute("exit 0");
    EXPECT_EQ(sh.ErrorCode(), 0) << "with SIGCHLD back, the same command succeeds";
}

// ---- A signal asking the program to end, while a command runs ---------------------------

// The signals are noted as the program notes them, and forgotten after each test; the
// test program's own handling of them comes back at the end.
class EndSignalCommands : public ::testing::Test {
protected:
    void SetUp() override {
        for (size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], nullptr, &saved_[i]);
        WatchEndSignals([](Int32) {});
        ResetEndSignal();
    }
    void TearDown() override {
        ResetEndSignal();
        for (size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &saved_[i], nullptr);
    }

    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction saved_[std::size(kSignals)]{};
};

// From another thread: `signal` to this process after `delay`, unless the object goes
// first.
class LateSignal {
public:
    LateSignal(int signal, std::chrono::milliseconds delay)
        : thread_([this, signal, delay] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!ended_.wait_for(lock, delay, [this] { return done_; }))
                  ::kill(::getpid(), signal);
          }) {}
    ~LateSignal() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }
    LateSignal(const LateSignal&) = delete;
    LateSignal& operator=(const LateSignal&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_; // last: starts once the rest is made
};

// The process ids a command printed, one a line.
std::vector<pid_t> PrintedPids(const String& output) {
    std::vector<pid_t> pids;
    for (const String& line : Split(output, "\n"))
        if (!line.empty() && line.find_first_not_of("0123456789") == String::npos)
            pids.push_back(static_cast<pid_t>(std::stol(line)));
    return pids;
}

// Whatever the command does, the signal ends it and everything it started within seconds:
// SIGTERM first, SIGKILL after the grace for what does not end on it.
TEST_F(EndSignalCommands, TheCommandAndWhatItStartedEndAtTheSignal) {
    struct Case {
        const char* what;
        const char* script; // prints the ids of the processes it leaves waiting
        int signal;
        bool killed;         // only SIGKILL ends it, after the grace
        Int32 timeoutMs = 0; // the command's own time-out; 0: none
    };
    const Case cases[] = {
        {"a command waiting on a child", "echo $$; sleep 300 & echo $!; wait", SIGTERM, false},
        {"a command and its child that ignore SIGTERM",
         "trap '' TERM; echo $$; sleep 300 & echo $!; wait", SIGTERM, true},
        // A time-out of its own does not hold the signal.
        {"a command with a time-out", "echo $$; sleep 300 & echo $!; wait", SIGTERM, false, 20000},
        // A server the command started in a session of its own, frozen before it could
        // say who it is (a postmaster stopped before its pid file): it goes with the command.
        {"a frozen process in a session of its own",
         "echo $$; setsid /bin/sh -c 'kill -STOP $$; sleep 300' & echo $!; wait", SIGTERM, false},
        {"a stopped command", "echo $$; sleep 300 & echo $!; kill -STOP $$; wait", SIGHUP, false},
        // Nothing left to read from: the command's end is not waited for in waitpid alone.
        {"a command that closed its output",
         "trap '' TERM; echo $$; sleep 300 >/dev/null 2>&1 & echo $!; exec >/dev/null 2>&1; wait",
         SIGINT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetEndSignal();
        CommandResult result;
        std::chrono::steady_clock::duration took{};
        {
            const LateSignal signal(c.signal, std::chrono::milliseconds(300));
            const auto start = std::chrono::steady_clock::now();
            CommandOptions options;
            options.timeoutMs = c.timeoutMs;
            result = RunCommand({"/bin/sh", "-c", c.script}, options);
            took = std::chrono::steady_clock::now() - start;
        }
        EXPECT_EQ(result.endSignal, c.signal);
        EXPECT_EQ(result.exitStatus, 128 + c.signal);
        EXPECT_FALSE(result.timedOut);
        EXPECT_NE(result.output.find("Abgebrochen: das Programm wurde durch " +
                                     SignalName(c.signal) + " beendet."),
                  String::npos)
            << result.output;
        const std::vector<pid_t> pids = PrintedPids(result.output);
        ASSERT_EQ(pids.size(), 2u) << result.output;
        for (const pid_t pid : pids) {
            EXPECT_FALSE(ProcessRunning(pid)) << "process " << pid << " outlived the signal";
            ::kill(pid, SIGKILL);
        }
        EXPECT_GE(took, std::chrono::milliseconds(250));
        // A command that heeds SIGTERM is not held until the grace is over; one that does
        // not heed it is killed once the grace is over, not much later.
        if (c.killed) {
            EXPECT_GE(took, std::chrono::seconds(2));
        } else {
            EXPECT_LT(took, std::chrono::seconds(2));
        }
        EXPECT_LT(took, std::chrono::seconds(8));
    }
}

// Once the program has been asked to end, no command is started for it any more.
TEST_F(EndSignalCommands, NoCommandStartsAfterTheSignal) {
    TempFolder tmp;
    ::kill(::getpid(), SIGTERM);
    for (int i = 0; i < 100 && EndSignal() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(EndSignal(), SIGTERM);
    const String made = tmp.Path() + "/made";
    Shell sh;
    sh.Execute("touch " + made);
    EXPECT_EQ(sh.ErrorCode(), 128 + SIGTERM);
    EXPECT_NE(sh.Result().find("durch SIGTERM"), String::npos) << sh.Result();
    CommandOptions apart;
    apart.mergeErrorOutput = False;
    const CommandResult direct = RunCommand({"/usr/bin/touch", made}, apart);
    EXPECT_EQ(direct.endSignal, SIGTERM);
    EXPECT_EQ(direct.output, "");
    EXPECT_NE(direct.errorOutput.find("durch SIGTERM"), String::npos) << direct.errorOutput;
    EXPECT_FALSE(std::filesystem::exists(made));
}

// ---- silence ----------------------------------------------------------------------------

// The silence limit shortened for a test, put back at its end.
struct ShortSilence {
    explicit ShortSilence(std::chrono::milliseconds limit) {
        ProgressWatch::SetSilenceLimit(limit);
    }
    ~ShortSilence() { ProgressWatch::SetSilenceLimit(std::chrono::milliseconds(0)); }
    ShortSilence(const ShortSilence&) = delete;
    ShortSilence& operator=(const ShortSilence&) = delete;
};

// A command that shows no sign of work (frozen, blocked on a pipe nobody writes, asleep)
// is ended after the silence limit with everything it started, and says so.
TEST_F(EndSignalCommands, ACommandWithoutSignOfWorkEndsAfterTheSilenceLimit) {
    const ShortSilence limit(std::chrono::seconds(2));
    TempFolder tmp;
    const String fifo = tmp.Path() + "/postgresql.conf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        String script; // prints the ids of the processes it leaves waiting
        const char* name;
    };
    const Case cases[] = {
        {"writing into a pipe nobody reads", "echo $$; sleep 300 & echo $!; echo x >" + fifo,
         "echo"},
        {"frozen", "echo $$; sleep 300 & echo $!; kill -STOP $$", "echo"},
        {"waiting on a frozen child", "echo $$; /bin/sleep 300 & echo $!; kill -STOP $!; wait",
         "echo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        const CommandResult result = RunCommand({"/bin/sh", "-c", c.script});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(result.silent);
        EXPECT_TRUE(result.timedOut);
        EXPECT_EQ(result.exitStatus, 124);
        EXPECT_TRUE(std::regex_search(
            result.output,
            std::regex(std::string("Abgebrochen: das Programm ") + c.name +
                       " zeigte seit [0-9]{2}:[0-9]{2}:[0-9]{2} \\(2 Sekunden\\) kein "
                       "Lebenszeichen mehr .*; es wurde mit allem, was es gestartet hatte, "
                       "beendet\\.")))
            << result.output;
        for (const pid_t pid : PrintedPids(result.output)) {
            EXPECT_FALSE(ProcessRunning(pid)) << "process " << pid << " outlived the silence";
            ::kill(pid, SIGKILL);
        }
        EXPECT_GE(took, std::chrono::milliseconds(1950));
        EXPECT_LT(took, std::chrono::seconds(15));
    }
    // The program's own name when it is run directly.
    const CommandResult direct = RunCommand({"/bin/sleep", "300"});
    EXPECT_TRUE(direct.silent);
    EXPECT_NE(direct.output.find("das Programm sleep zeigte seit"), String::npos) << direct.output;
}

// A command that works is waited for however long it takes, also when it is paused again
// and again, each pause shorter than the limit, for far longer than the limit in all.
TEST_F(EndSignalCommands, ACommandThatWorksInStepsIsWaitedForBeyondTheLimit) {
    const ShortSilence limit(std::chrono::seconds(2));
    TempFolder tmp;
    const String done = tmp.Path() + "/done";
    const String pidFile = tmp.Path() + "/pid";
    std::atomic<bool> finished{false};
    std::thread pauser([&] {
        pid_t pid = 0;
        for (int i = 0; i < 1000 && pid == 0 && !finished; ++i) {
            std::ifstream in(pidFile);
            in >> pid;
            if (pid == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Six pauses of 1.2 s (the limit is 2 s), the command working between them.
        for (int step = 0; step < 6 && pid > 0; ++step) {
            ::kill(-pid, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            ::kill(-pid, SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        std::ofstream(done.c_str()) << "x";
    });
    const auto start = std::chrono::steady_clock::now();
    // Busy without output and without starting anything, until the file appears.
    const CommandResult result = RunCommand(
        {"/bin/bash", "-c",
         "echo $$ >" + pidFile + "; while [ ! -e " + done + " ]; do :; done; echo fertig"});
    const auto took = std::chrono::steady_clock::now() - start;
    finished = true;
    pauser.join();
    EXPECT_FALSE(result.silent) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(result.output, "fertig\n");
    EXPECT_GE(took, std::chrono::seconds(6));
}

} // namespace
