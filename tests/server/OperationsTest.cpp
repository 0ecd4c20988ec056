// Server operations whose decisions can be shown without a server: the running test on a
// process list of our choosing, the port test against holders of any kind and account, the
// folders, the lock-file test, the last line, and the operations that do nothing.

#include "tests/server/ServerTestSupport.h"
#include "tests/support/ServerFixture.h"

#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/Shell.h"
#include "server/ServerSupport.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <netinet/in.h>
#include <optional>
#include <ostream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace server_tests;
using tobrinka_test::TempDir;

// A window with its logs in a temporary folder and nothing else set.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        tobrinka_test::ResetWindowState();
        logs_ = temp_.MakeFolder("Logs");
        Win().LogsFolder = GetFolderItem(logs_);
    }
    void TearDown() override { tobrinka_test::ResetWindowState(); }
    ConvWindow& Win() { return tobrinka_test::Window(); }
    std::string Log() const { return ReadFile(logs_ + "/Conversion_Log.txt").value_or(""); }

    TempDir temp_;
    std::string logs_;
};

// ---- the running test --------------------------------------------------------------------

struct RunningCase {
    const char* name;
    int processLines; // lines of the process list
    int grepStatus;   // -1: grep's own
    bool socket;      // the socket file is there
    bool expected;
    const char* logged; // tag of the one entry expected, or "" for none
    int number;
};

void PrintTo(const RunningCase& c, std::ostream* os) {
    *os << c.name;
}

class RunningTest : public WindowTest, public ::testing::WithParamInterface<RunningCase> {};

// The run's own postmaster as the running test knows it: a process named "postgres" that
// works in the run's "Database", runs as the account that runs the server and that the
// pid file there names.  (A copy of sleep under that name stands in for it; as root it
// runs as "nobody", since the server never runs as root.)
class StandInPostmaster {
public:
    explicit StandInPostmaster(const TempDir& temp) {
        const std::string data = temp.MakeFolder("Database");
        const std::string program = temp.MakeFolder("server") + "/postgres";
        std::filesystem::copy_file("/bin/sleep", program);
        ::chmod(program.c_str(), 0755);
        const tobrinka_test::ServerAccount account =
            ::geteuid() == 0 ? tobrinka_test::ServerAccount{65534, 65534}
                             : tobrinka_test::ServerAccount{::geteuid(), ::getegid()};
        tobrinka_test::Window().ServerUid = account.uid;
        tobrinka_test::Window().ServerGid = account.gid;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 ||
                                     ::setuid(account.uid) != 0))
                ::_exit(126);
            if (::chdir(data.c_str()) == 0)
                ::execl(program.c_str(), "postgres", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        temp.WriteFile("Database/postmaster.pid", std::to_string(pid_) + "\n" + data + "\n");
        // Until the child has gone into the folder, and become "postgres" (it goes into the
        // folder before its exec), it is no server there.
        const std::string proc = "/proc/" + std::to_string(pid_);
        for (int i = 0; i < 5000 && !(std::filesystem::equivalent(proc + "/cwd", data) &&
                                      ReadFile(proc + "/comm").value_or("") == "postgres\n");
             ++i)
            ::usleep(2000);
        tobrinka_test::Window().DatabaseFd =
            UniqueFd(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    ~StandInPostmaster() {
        tobrinka_test::Window().DatabaseFd.Reset();
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

TEST_P(RunningTest, CountsTheProcessListThenLooksForTheSocket) {
    const RunningCase& c = GetParam();
    // ps and grep of our own, found first on the PATH: ps prints the lines asked for, grep
    // filters for real and may end with a status of our choosing.
    const std::string bin = temp_.MakeFolder("bin");
    temp_.WriteFile("bin/ps", "#!/bin/sh\ni=0\nwhile [ $i -lt \"$FAKE_PS_LINES\" ]; do\n"
                              "  echo \"  $((100 + i)) ?        00:00:00 postgres\"\n"
                              "  i=$((i + 1))\ndone\n");
    temp_.WriteFile("bin/grep", "#!/bin/sh\n/bin/grep \"$@\"\ns=$?\n"
                                "[ \"$FAKE_GREP_STATUS\" -ge 0 ] && exit \"$FAKE_GREP_STATUS\"\n"
                                "exit $s\n");
    std::filesystem::permissions(bin + "/ps", std::filesystem::perms::owner_all);
    std::filesystem::permissions(bin + "/grep", std::filesystem::perms::owner_all);
    EnvVar path("PATH", bin + ":" + std::getenv("PATH"));
    EnvVar lines("FAKE_PS_LINES", std::to_string(c.processLines));
    EnvVar status("FAKE_GREP_STATUS", std::to_string(c.grepStatus));

    // The run's socket folder, this test's own; a plain file stands for the socket.
    const int port = 19977;
    Win().RunSocketFolder = temp_.MakeFolder("socket");
    const std::string socketPath = Win().RunSocketFolder + "/.s.PGSQL." + std::to_string(port);
    if (c.socket)
        WriteFile(socketPath, "");
    Win().dbPortForMultiTobrinka = port;
    const StandInPostmaster postmaster(temp_);

    const bool running = Win().dbIsRunning();

    EXPECT_EQ(running, c.expected);
    auto entries = ParseLog(Log());
    if (std::string(c.logged).empty()) {
        EXPECT_TRUE(entries.empty()) << Log();
    } else {
        ASSERT_EQ(entries.size(), 1u) << Log();
        EXPECT_EQ(entries[0].tag, c.logged);
        EXPECT_EQ(entries[0].number, c.number);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ProcessLists, RunningTest,
    ::testing::Values(
        // Nothing named postgres: grep finds nothing, which is no failure of the list.
        RunningCase{"NoProcessesIsFalseWithoutEntry", 0, -1, true, false, "", 0},
        RunningCase{"FiveLinesIsFalseWithoutTheSocketTest", 5, -1, true, false, "", 0},
        RunningCase{"SixLinesAndTheSocketIsTrue", 6, -1, true, true, "", 0},
        RunningCase{"ManyLinesAndTheSocketIsTrue", 12, -1, true, true, "", 0},
        RunningCase{"SixLinesWithoutTheSocketIsFalseAndLogged", 6, -1, false, false,
                    "dbIsRunning 2", 2},
        RunningCase{"FailedListIsLoggedAndItsLinesStillCount", 6, 2, true, true, "dbIsRunning 1",
                    2},
        RunningCase{"FailedShortListIsLoggedAndFalse", 2, 2, true, false, "dbIsRunning 1", 2}),
    [](const ::testing::TestParamInfo<RunningCase>& info) { return info.param.name; });

// A server that never comes up makes the running test fail at every tick of the wait: the
// failure is logged once when it first comes, and once more with its count when the wait
// ends (here: the server is found), not once per tick.
TEST_F(WindowTest, ARepeatedFailureOfTheRunningTestIsLoggedOnceWithItsCount) {
    const std::string bin = temp_.MakeFolder("bin");
    temp_.WriteFile("bin/ps", "#!/bin/sh\ni=0\nwhile [ $i -lt 6 ]; do\n"
                              "  echo \"  $((100 + i)) ?        00:00:00 postgres\"\n"
                              "  i=$((i + 1))\ndone\n");
    std::filesystem::permissions(bin + "/ps", std::filesystem::perms::owner_all);
    EnvVar path("PATH", bin + ":" + std::getenv("PATH"));
    const int port = 19977;
    Win().RunSocketFolder = temp_.MakeFolder("socket");
    Win().dbPortForMultiTobrinka = port;
    const StandInPostmaster postmaster(temp_);

    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(Win().dbIsRunning());
    EXPECT_EQ(ParseLog(Log()).size(), 1u) << Log();
    WriteFile(Win().RunSocketFolder + "/.s.PGSQL." + std::to_string(port), "");
    EXPECT_TRUE(Win().dbIsRunning());

    const auto entries = ParseLog(Log());
    ASSERT_EQ(entries.size(), 2u) << Log();
    EXPECT_EQ(entries[0].tag, "dbIsRunning 2");
    EXPECT_EQ(entries[1].tag, "dbIsRunning 2");
    EXPECT_NE(entries[1].message.find("(5 Versuche in Folge)"), std::string::npos) << Log();
    EXPECT_EQ(entries[1].message.substr(0, entries[0].message.size()), entries[0].message);
}

// ---- the port test -------------------------------------------------------------------------

// What holds a port, whoever it belongs to.
enum class Holder {
    Nothing,
    Ipv4Listener,
    Ipv6Listener,
    OtherAccountsListener,
    SocketFile,
    SocketLockFile
};

struct PortCase {
    const char* name;
    Holder holder;
    bool taken;
};

void PrintTo(const PortCase& c, std::ostream* os) {
    *os << c.name;
}

class PortTakenTest : public WindowTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortTakenTest, AnyHolderOfAnyAccountMovesToTheNextPort) {
    const PortCase& c = GetParam();
    if (c.holder == Holder::OtherAccountsListener && ::geteuid() != 0)
        GTEST_SKIP() << "only root can hold a port as another account";
    // Two free ports in a row, far from the server's.
    int port = 19977;
    while (server_detail::PortTaken(port) || server_detail::PortTaken(port + 1))
        port += 2;
    const std::string socketPath = "/tmp/.s.PGSQL." + std::to_string(port);
    std::optional<tobrinka_test::PortHolder> listener;
    switch (c.holder) {
    case Holder::Nothing:
        break;
    case Holder::Ipv4Listener:
        listener.emplace(AF_INET, port, false);
        break;
    case Holder::Ipv6Listener:
        listener.emplace(AF_INET6, port, false);
        if (!listener->Listening())
            GTEST_SKIP() << "no IPv6 loopback here";
        break;
    case Holder::OtherAccountsListener:
        listener.emplace(AF_INET, port, true);
        break;
    case Holder::SocketFile:
        WriteFile(socketPath, "");
        break;
    case Holder::SocketLockFile:
        WriteFile(socketPath + ".lock", "");
        break;
    }
    if (listener) {
        ASSERT_TRUE(listener->Listening());
    }

    Win().dbPortForMultiTobrinka = port;
    const Int32 chosen = Win().CheckPort();
    std::filesystem::remove(socketPath);
    std::filesystem::remove(socketPath + ".lock");

    EXPECT_EQ(chosen, c.taken ? port + 1 : port);
    EXPECT_EQ(Win().dbPortForMultiTobrinka, chosen);
    EXPECT_EQ(Log(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Holders, PortTakenTest,
    ::testing::Values(PortCase{"FreePortIsKept", Holder::Nothing, false},
                      PortCase{"AnyProgramOnIpv4", Holder::Ipv4Listener, true},
                      PortCase{"AnyProgramOnIpv6", Holder::Ipv6Listener, true},
                      PortCase{"AnotherAccountsProgram", Holder::OtherAccountsListener, true},
                      PortCase{"AServersSocketFile", Holder::SocketFile, true},
                      PortCase{"AServersSocketLockFile", Holder::SocketLockFile, true}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return info.param.name; });

// ---- folders --------------------------------------------------------------------------------

TEST_F(WindowTest, FoldersOfTheServerInARootWithBlanks) {
    tobrinka_test::TestMachine machine(temp_);
    const std::string root = temp_.MakeFolder("Legacy Root 'x'");
    ConvWindow& w = Win();
    w.RootFolder = GetFolderItem(root);
    w.CreateDBFolders(False);
    EXPECT_EQ(w.RootFolderTx->Text(), FolderItem(root).ShellPath());
    EXPECT_NE(w.RootFolderTx->Text().find("Legacy\\ Root\\ \\'x\\'"), std::string::npos);
    ASSERT_TRUE(w.DatabaseFolder && w.LogsFolder);
    EXPECT_EQ(w.DatabaseFolder->NativePath(), root + "/Database");
    EXPECT_EQ(w.LogsFolder->NativePath(), root + "/Logs");
    EXPECT_TRUE(std::filesystem::is_directory(root + "/Database"));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/Logs"));

    // A second run keeps what is there.
    WriteFile(root + "/Database/keep", "x");
    WriteFile(root + "/Logs/Conversion_Log.txt", "old entry\n");
    w.CreateDBFolders(False);
    EXPECT_EQ(ReadFile(root + "/Database/keep").value_or(""), "x");
    EXPECT_EQ(ReadFile(root + "/Logs/Conversion_Log.txt").value_or(""), "old entry\n");

    w.FindFolders();
    const std::string app = TOBRINKA_APP_DIR;
    ASSERT_TRUE(w.ResourcesFolder);
    EXPECT_EQ(w.ResourcesFolder->NativePath(), app + "/Resources");
    EXPECT_EQ(w.PostgresFolderPath,
              FolderItem(app + "/Resources/PostgreSQL/080402/bin").ShellPath() + "/");
    EXPECT_TRUE(machine.MessageBoxes().empty());
}

// ---- the lock file ----------------------------------------------------------------------------

struct PidCase {
    const char* name;
    std::optional<std::string> firstLine; // nothing: no postmaster.pid
    bool sameDirectory;
    bool expected;
};

void PrintTo(const PidCase& c, std::ostream* os) {
    *os << c.name;
}

class PostmasterPidTest : public WindowTest, public ::testing::WithParamInterface<PidCase> {};

TEST_P(PostmasterPidTest, AnswersForALiveProcessOnThisDirectoryOnly) {
    const PidCase& c = GetParam();
    const std::string data = temp_.MakeFolder("Data Dir");
    const std::string other = temp_.MakeFolder("Other");
    Win().DatabaseFolder = GetFolderItem(data);
    if (c.firstLine) {
        std::string first = *c.firstLine;
        if (first == "@SELF@")
            first = std::to_string(::getpid());
        WriteFile(data + "/postmaster.pid",
                  first + "\n" + (c.sameDirectory ? data : other) + "\n1700000000\n9977\n");
    }
    ::chdir(temp_.Path().c_str());
    EXPECT_EQ(Win().CheckForPostmasterPID(), c.expected);
    EXPECT_FALSE(std::filesystem::exists(temp_.Path() + "/PWNED"));
    ::chdir("/");
    EXPECT_EQ(Log(), "");
}

INSTANTIATE_TEST_SUITE_P(
    LockFiles, PostmasterPidTest,
    ::testing::Values(PidCase{"NoLockFile", std::nullopt, true, false},
                      PidCase{"LiveProcessOnThisDirectory", "@SELF@", true, true},
                      PidCase{"LiveProcessOnAnotherDirectory", "@SELF@", false, false},
                      // A lock file left by a server that died names no process.
                      PidCase{"ProcessThatIsGone", "2147483646", true, false},
                      PidCase{"NotAProcessNumber", "1; touch PWNED", true, false},
                      PidCase{"EmptyFirstLine", "", true, false}),
    [](const ::testing::TestParamInfo<PidCase>& info) { return info.param.name; });

// ---- the last line -------------------------------------------------------------------------

struct LastLineCase {
    const char* name;
    const char* text;
    const char* last;
};

void PrintTo(const LastLineCase& c, std::ostream* os) {
    *os << c.name;
}

class LastLineTest : public WindowTest, public ::testing::WithParamInterface<LastLineCase> {};

TEST_P(LastLineTest, GivesAndLogsTheTextAfterTheLastLineEnd) {
    EXPECT_EQ(Win().GetLastLine(GetParam().text), GetParam().last);
    auto entries = ParseLog(Log());
    ASSERT_EQ(entries.size(), 1u) << Log();
    EXPECT_EQ(entries[0].tag, "Aktuelle Zeile");
    EXPECT_EQ(entries[0].number, 0);
    EXPECT_EQ(entries[0].message, GetParam().last);
    EXPECT_EQ(entries[0].rest, "");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LastLineTest,
    ::testing::Values(LastLineCase{"NoLineEnd", "just one line", "just one line"},
                      LastLineCase{"LinesWithLf", "first\nsecond\nthird", "third"},
                      LastLineCase{"LinesWithCr", "first\rsecond", "second"},
                      LastLineCase{"LinesWithCrLf", "first\r\nsecond", "second"},
                      LastLineCase{"EndsInALineEnd", "first\nsecond\n", ""},
                      LastLineCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<LastLineCase>& info) { return info.param.name; });

// ---- operations that do nothing ------------------------------------------------------------

TEST_F(WindowTest, EmptyOperationsReturnAtOnceAndChangeNothing) {
    ConvWindow& w = Win();
    w.dbPortForMultiTobrinka = 9981;
    w.PostgresFolderPath = "/nowhere/";
    EXPECT_FALSE(w.dbAuthUsersChk("tobrinkaserver"));
    EXPECT_FALSE(w.dbAuthChkFile());
    EXPECT_FALSE(w.dbAuthMethChk());
    w.dbAuthStart();
    w.dbAuthUsersMng("tobrinkaserver");
    EXPECT_EQ(w.dbPortForMultiTobrinka, 9981);
    EXPECT_EQ(w.PostgresFolderPath, "/nowhere/");
    EXPECT_FALSE(w.ConvShell);
    EXPECT_FALSE(w.VuxAppleScript);
    EXPECT_FALSE(w.MainDB);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(logs_),
                            std::filesystem::directory_iterator()),
              0);
}

// ---- stop without a server's folder ----------------------------------------------------------

TEST_F(WindowTest, StopWithoutProgramsFolderRunsNothingAndShowsTheLastPage) {
    tobrinka_test::TestMachine machine(temp_);
    ConvWindow& w = Win();
    w.DatabaseFolder = GetFolderItem(temp_.MakeFolder("Database"));
    w.PostgresFolderPath = "";
    w.StopDB();
    ASSERT_TRUE(w.ConvShell);
    EXPECT_EQ(w.ConvShell->ErrorCode(), 0);
    EXPECT_EQ(w.ConvShell->Result(), "");
    EXPECT_EQ(w.MainText->Text(), "Datenbank wird geschlossen ...");
    EXPECT_EQ(w.mPagePanel->Value(), 3);
    EXPECT_EQ(Log(), "");
}

} // namespace
