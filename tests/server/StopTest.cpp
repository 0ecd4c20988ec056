// The stop of the run's server, for real: it is certain, it concerns only the server the
// pid file of the run's own "Database" names, and only a fast stop counts as a clean one.

#include "tests/server/ServerTestSupport.h"
#include "tests/support/ServerFixture.h"

#include "platform/framework/Controls.h"
#include "platform/framework/ProgressWatch.h"
#include "wizard/ConvWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace server_tests;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct StopCase {
    const char* name;
    // Done to the running server before the stop.
    std::function<void(tobrinka_test::ServerFixture&)> before;
    bool clean;          // the run may still count as finished
    const char* logSays; // a text of the stop's log entry ("" when none is expected)
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

// The silence limit of every wait shortened for a test, put back at its end.
struct ShortSilence {
    explicit ShortSilence(std::chrono::milliseconds limit) {
        ProgressWatch::SetSilenceLimit(limit);
    }
    ~ShortSilence() { ProgressWatch::SetSilenceLimit(std::chrono::milliseconds(0)); }
    ShortSilence(const ShortSilence&) = delete;
    ShortSilence& operator=(const ShortSilence&) = delete;
};

class StopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopTest, EndsTheRunsServerForCertain) {
    const StopCase& c = GetParam();
    // The escalation begins only after the server's silence: shortened here.
    const ShortSilence limit(std::chrono::seconds(5));
    tobrinka_test::ServerFixture server;
    ASSERT_TRUE(server.Up());
    const long pid = server.ServerPid();
    const std::vector<long> children = tobrinka_test::ChildProcesses(pid);
    ASSERT_FALSE(children.empty());
    fs::remove(server.LogsPath() + "/Conversion_Log.txt");
    c.before(server);

    ConvWindow& w = server.Window();
    w.StopDB();
    // Whatever state it was in, nothing of it is left.
    EXPECT_FALSE(tobrinka_test::ProcessAlive(pid));
    for (const long child : children)
        EXPECT_FALSE(tobrinka_test::ProcessAlive(child)) << child;
    EXPECT_EQ(w.mPagePanel->Value(), 3);
    EXPECT_EQ(!w.RunFailed, c.clean) << w.FailureReason;
    const std::string log = server.LogText();
    if (*c.logSays == '\0') {
        EXPECT_EQ(log, "");
    } else {
        EXPECT_NE(log.find("dbEngineModule.dbStop] "), std::string::npos) << log;
        EXPECT_NE(log.find(c.logSays), std::string::npos) << log;
    }
    if (!c.clean)
        tobrinka_test::ForgetDeadServerSockets();
}

void Freeze(long pid) {
    ::kill(static_cast<pid_t>(pid), SIGSTOP);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, StopTest,
    ::testing::Values(StopCase{"Answering", [](tobrinka_test::ServerFixture&) {}, true, ""},
                      // A backend that does not end: the fast stop waits for it in vain; the
                      // immediate stop ends the server without a checkpoint.
                      StopCase{"ABackendFrozen",
                               [](tobrinka_test::ServerFixture& s) {
                                   ASSERT_NE(s.Connection(), nullptr);
                                   const long backend = std::stol(tobrinka_test::QueryValue(
                                       s.Connection(), "select pg_backend_pid()"));
                                   Freeze(backend);
                               },
                               false, "sofort beendet"},
                      // The postmaster itself frozen: only SIGKILL ends it.
                      StopCase{"ThePostmasterFrozen",
                               [](tobrinka_test::ServerFixture& s) { Freeze(s.ServerPid()); },
                               false, "SIGKILL"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// A server that pauses at its stop (frozen as a slow disk can hold it), each pause shorter
// than the silence limit, works on between them and ends cleanly: it is waited for, however
// long that takes in all, and nothing harder is done to it.
TEST(StopTest, AServerPausedAtItsStopShorterThanTheLimitEndsCleanly) {
    const ShortSilence limit(std::chrono::seconds(4));
    tobrinka_test::ServerFixture server;
    ASSERT_TRUE(server.Up());
    const long pid = server.ServerPid();
    std::vector<long> all = tobrinka_test::ChildProcesses(pid);
    all.push_back(pid);
    fs::remove(server.LogsPath() + "/Conversion_Log.txt");
    auto signalAll = [&all](int signal) {
        for (const long p : all)
            ::kill(static_cast<pid_t>(p), signal);
    };
    // Frozen before the stop's first signal; two pauses of 2.5 s with a moment of work
    // between them.
    signalAll(SIGSTOP);
    std::thread pauser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        signalAll(SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        signalAll(SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        signalAll(SIGCONT);
    });
    ConvWindow& w = server.Window();
    const auto start = Clock::now();
    w.StopDB();
    const auto took = Clock::now() - start;
    pauser.join();
    EXPECT_FALSE(tobrinka_test::ProcessAlive(pid));
    EXPECT_FALSE(w.RunFailed) << w.FailureReason << "\n" << server.LogText();
    EXPECT_EQ(server.LogText(), "");
    EXPECT_GE(took, std::chrono::milliseconds(2400));
}

// A pid file that names a process which is not this cluster's postmaster (a number taken
// over by another program, a file laid there): that process is never signalled.
TEST(StopTest, NeverSignalsAProcessThatIsNotTheRunsServer) {
    tobrinka_test::ServerFixture server;
    server.Prepare();
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    {
        std::ofstream pidFile(server.DataPath() + "/postmaster.pid");
        pidFile << other << "\n" << server.DataPath() << "\n";
    }
    ConvWindow& w = server.Window();
    w.StopDB();
    EXPECT_TRUE(tobrinka_test::ProcessAlive(other)) << "another program was signalled";
    EXPECT_TRUE(w.RunFailed);
    EXPECT_NE(server.LogText().find("ist nicht der Datenbank-Server dieses Ordners"),
              std::string::npos)
        << server.LogText();
    EXPECT_FALSE(w.dbIsRunning()) << "the running test concerns only the run's own server";
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    fs::remove(server.DataPath() + "/postmaster.pid");
}

} // namespace

namespace {

// What a converter killed while it worked may leave in "Database": initdb's own server
// still at work (its pid file holds its number negated), or a pid file cut short.  The next
// start ends what still works there and goes on; none of it is a reason to refuse.
struct LeftoverCase {
    const char* name;
    bool standalone;     // a process named postgres works in the folder
    const char* pidFile; // "{pid}" is replaced by that process's number
};

void PrintTo(const LeftoverCase& c, std::ostream* os) {
    *os << c.name;
}

class LeftoverTest : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(LeftoverTest, IsEndedAndNeverRefusesTheStart) {
    const LeftoverCase& c = GetParam();
    tobrinka_test::ServerFixture server;
    server.Prepare();
    pid_t worker = -1;
    if (c.standalone) {
        // It runs as the account that runs the server, as initdb's own server does.
        const std::string program = server.Temp().MakeFolder("standalone") + "/postgres";
        fs::copy_file("/bin/sleep", program);
        ::chmod(program.c_str(), 0755);
        const ConvWindow& w = server.Window();
        worker = StartAs(program, "postgres", {"60"}, server.DataPath(),
                         static_cast<uid_t>(w.ServerUid), static_cast<gid_t>(w.ServerGid));
        ASSERT_GE(worker, 0);
        for (int i = 0; i < 500 && !fs::equivalent("/proc/" + std::to_string(worker) + "/cwd",
                                                   server.DataPath());
             ++i)
            ::usleep(2000);
    }
    std::string text = c.pidFile;
    if (const auto at = text.find("{pid}"); at != std::string::npos)
        text.replace(at, 5, std::to_string(worker));
    {
        std::ofstream pidFile(server.DataPath() + "/postmaster.pid");
        pidFile << text;
    }
    ConvWindow& w = server.Window();
    String why, note, detail;
    EXPECT_TRUE(w.EndLeftoverServer(why, note, detail)) << why;
    if (worker > 0) {
        // Reaped here: the child of this test program stays a zombie otherwise.
        int status = 0;
        EXPECT_EQ(::waitpid(worker, &status, 0), worker);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the standalone server was not ended";
        EXPECT_FALSE(note.empty()) << "what was ended is told";
    }
    fs::remove(server.DataPath() + "/postmaster.pid");
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, LeftoverTest,
    ::testing::Values(LeftoverCase{"InitdbsServerStillAtWork", true, "-{pid}\n/irgendwo\n5432\n"},
                      LeftoverCase{"InitdbsServerGone", false, "-999999\n/irgendwo\n5432\n"},
                      LeftoverCase{"PidFileCutShort", false, ""},
                      LeftoverCase{"PidFileOfGarbage", false, "kein Prozess\n"}),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) { return info.param.name; });

} // namespace
