#include "TestSupport.h"

#include "platform/framework/Shell.h"
#include "platform/framework/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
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

} // namespace
