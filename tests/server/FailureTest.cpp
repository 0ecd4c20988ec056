// Failures of the server operations, each logged as its place says, and the flow going on.

#include "tests/server/ServerTestSupport.h"
#include "tests/support/ServerFixture.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "platform/settings/Settings.h"
#include "server/ServerSupport.h"
#include "wizard/ConvWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <thread>

#include <csignal>
#include <unistd.h>

namespace {

using namespace server_tests;
namespace fs = std::filesystem;
using tobrinka_test::ServerFixture;

struct FailureCase {
    const char* name;
    // Brings the window to the failure; gives the detail expected with the entry ("" for
    // none).
    std::function<std::string(ServerFixture&)> provoke;
    const char* tag;
    bool withNumber; // the entry shows an error number
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, LogsOneEntryAndGoesOn) {
    const FailureCase& c = GetParam();
    ServerFixture server;
    const std::string detail = c.provoke(server);
    const auto entries = ParseLog(server.LogText());
    ASSERT_EQ(entries.size(), 1u) << server.LogText();
    EXPECT_EQ(entries[0].tag, c.tag);
    EXPECT_EQ(entries[0].number > 0, c.withNumber) << server.LogText();
    if (!detail.empty()) {
        EXPECT_NE(server.LogText().find("\n" + detail + "\n"), std::string::npos)
            << server.LogText();
    }
    EXPECT_EQ(server.LogText().find(Settings::DatabasePassword() + "\n"), std::string::npos)
        << "the password must never reach the log";
}

// The script a server command becomes, as the log shows it.
std::string ScriptOf(const std::string& commandTail) {
    return server_detail::ShellScriptSource(tobrinka_test::Window().PostgresFolderPath +
                                            commandTail);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(FailureCase{"CreateDBWhenDataExists",
                                  [](ServerFixture& s) {
                                      EXPECT_TRUE(s.Up());
                                      EXPECT_EQ(s.LogText(), "");
                                      s.Window().CreateDB();
                                      return std::string();
                                  },
                                  "CreateDB", false},
                      FailureCase{"InitdbOnAFolderThatIsNotEmpty",
                                  [](ServerFixture& s) {
                                      s.Prepare();
                                      WriteFile(s.DataPath() + "/stray", "x");
                                      s.Window().InitDB();
                                      return std::string();
                                  },
                                  "dbFirstInitDB 2", true},
                      FailureCase{"StartWithoutACluster",
                                  [](ServerFixture& s) {
                                      s.Prepare();
                                      s.Window().CheckConfFile();
                                      s.Window().StartDB();
                                      const std::string account = server_detail::AccountOption(
                                          s.Window().ServerUid, s.Window().ServerGid);
                                      return ScriptOf(
                                          "pg_ctl " + (account.empty() ? "" : account + " ") +
                                          "-U tobrinkaserver --pgdata " +
                                          FolderItem(s.DataPath()).ShellPath() + " --log " +
                                          FolderItem(s.LogsPath()).ShellPath() +
                                          "/PostgreSQL_LOG -o \"-c synchronous_commit=off -c "
                                          "wal_level=minimal -c max_wal_senders=0 -c "
                                          "listen_addresses= -c unix_socket_directories=" +
                                          s.Window().RunSocketFolder + "\" start");
                                  },
                                  "dbStartLocalServerPt2 2", true},
                      // A server that ended on its own (killed) left its pid file: its
                      // end was no stop, and the run cannot count on its last records.
                      FailureCase{"StopOfAServerThatEndedOnItsOwn",
                                  [](ServerFixture& s) {
                                      if (!s.Up())
                                          return std::string();
                                      const long pid = s.ServerPid();
                                      for (const long child : tobrinka_test::ChildProcesses(pid))
                                          ::kill(static_cast<pid_t>(child), SIGKILL);
                                      ::kill(static_cast<pid_t>(pid), SIGKILL);
                                      while (tobrinka_test::ProcessAlive(pid))
                                          ::usleep(10000);
                                      tobrinka_test::ForgetDeadServerSockets();
                                      // Only what the stop logs.
                                      fs::remove(s.LogsPath() + "/Conversion_Log.txt");
                                      s.Window().StopDB();
                                      EXPECT_EQ(s.Window().mPagePanel->Value(), 3);
                                      EXPECT_TRUE(s.Window().RunFailed);
                                      return std::string();
                                  },
                                  "dbEngineModule.dbStop", false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(FailureTest, MissingProgramsFolderEndsTheProgram) {
    ServerFixture server;
    // An application folder whose Resources hold no server programs.
    const std::string app = server.Temp().MakeFolder("App");
    server.Temp().MakeFolder("App/bin");
    server.Temp().MakeFolder("App/Resources");
    server.Temp().WriteFile("App/bin/TobrinkaConverter", "");
    Machine::Current().ExecutablePath = app + "/bin/TobrinkaConverter";

    ConvWindow& w = server.Window();
    w.RootFolder = server.Root();
    w.CreateDBFolders(False);
    try {
        w.FindFolders();
        ADD_FAILURE() << "FindFolders went on without the server programs";
    } catch (const QuitRequest& quit) {
        EXPECT_EQ(quit.Code(), 0);
    }
    EXPECT_EQ(server.Machine().MessageBoxes(),
              std::vector<std::string>{"Can't find PostgreSQL-Folder!"});
    const auto entries = ParseLog(server.LogText());
    ASSERT_EQ(entries.size(), 1u) << server.LogText();
    EXPECT_EQ(entries[0].tag, "FindFolders");
    EXPECT_EQ(entries[0].number, 0);
    EXPECT_EQ(entries[0].message, "Can't find PostgreSQL-Folder!");
    EXPECT_EQ(entries[0].rest, "");
    EXPECT_EQ(w.PostgresFolderPath, "");
    ResetQuit();
}

TEST(FailureTest, ClosedFolderIsSaidInPlainWords) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root hands the server to the account postgres";
    // A root folder below a folder closed to everyone else, as /root is: the server
    // account cannot reach it, and the folder is refused in German, naming the closed
    // folder, before anything is made and before initdb could say it in its own words.
    ServerFixture server;
    const std::string closed = server.Temp().MakeFolder("closed");
    fs::permissions(closed, fs::perms::owner_all);
    const std::string root = server.Temp().MakeFolder("closed/Root");
    ConvWindow& w = server.Window();
    w.RootFolder = GetFolderItem(root);
    w.CreateDBFolders(False);
    EXPECT_NE(w.FolderProblem.find("\"" + closed + "\""), std::string::npos) << w.FolderProblem;
    EXPECT_NE(w.FolderProblem.find("postgres"), std::string::npos) << w.FolderProblem;
    EXPECT_NE(w.FolderNotice.find("nicht öffnen"), std::string::npos) << w.FolderNotice;
    EXPECT_FALSE(fs::exists(root + "/Database"));
    EXPECT_FALSE(fs::exists(root + "/Logs"));
    // Nothing was opened on anyone's behalf.
    EXPECT_EQ(fs::status(closed).permissions() & fs::perms::all, fs::perms::owner_all);
    w.ReleaseFolder();
}

// Whether an initdb runs whose command line names `data`.
bool InitdbRunsOn(const std::string& data) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string dir = it->path().string();
        if (ReadFile(dir + "/comm") != "initdb\n")
            continue;
        std::string line = ReadFile(dir + "/cmdline").value_or("");
        for (char& c : line)
            c = c == '\0' ? ' ' : c;
        if (line.find(data) != std::string::npos)
            return true;
    }
    return false;
}

// Asked to end (SIGINT, from the terminal) while initdb makes the cluster: initdb is ended
// with the program and its last words are about the signal it got; the entry names the
// converter's signal in German.
TEST(FailureTest, InitdbEndedBySignalNamesTheSignal) {
    struct sigaction saved {};
    ::sigaction(SIGINT, nullptr, &saved);
    WatchEndSignals([](Int32) {});
    ResetEndSignal();
    ServerFixture server;
    server.Prepare();
    std::atomic<bool> over{false};
    std::atomic<bool> sent{false};
    std::thread asker([&] {
        while (!over) {
            if (InitdbRunsOn(server.DataPath())) {
                ::kill(::getpid(), SIGINT);
                sent = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    server.Window().InitDB();
    over = true;
    asker.join();
    ResetEndSignal();
    ::sigaction(SIGINT, &saved, nullptr);
    ASSERT_TRUE(sent) << "initdb was never seen running";

    const auto entries = ParseLog(server.LogText());
    ASSERT_EQ(entries.size(), 1u) << server.LogText();
    EXPECT_EQ(entries[0].tag, "dbFirstInitDB 2");
    EXPECT_EQ(entries[0].message,
              "initdb wurde durch das Signal SIGINT beendet: das Programm soll beendet werden.");
}

} // namespace
