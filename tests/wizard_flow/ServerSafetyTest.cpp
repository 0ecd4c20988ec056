// Whole conversions through the real window where the private server meets a hostile or
// crowded machine: folder names a shell would read, servers and programs of other
// accounts on the port, a start that fails at once, a stop that fails.

#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "platform/settings/Settings.h"
#include "tools/wizard-driver/WizardDriver.h"
#include "wizard/Button.h"
#include "wizard/ConvWindow.h"
#include "wizard/Flow.h"
#include "wizard/MediumStatic.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace flow_test;
namespace fs = std::filesystem;

const char* const kMarker = "tobrinka-marker";

wizard_driver::Report Drive(const std::string& pictures) {
    wizard_driver::Options options;
    options.picturesFolder = pictures;
    options.timeLimitSeconds = 300;
    return wizard_driver::Drive(options);
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Entries that waiting for the server may write while it starts; not failures of the pass.
std::vector<LogEntry> PassEntries(const std::string& root) {
    std::vector<LogEntry> entries;
    for (const LogEntry& e : ReadLog(root + "/Logs/Conversion_Log.txt"))
        if (!StartsWith(e.tag, "dbIsRunning"))
            entries.push_back(e);
    return entries;
}

// Where a command from a folder name would have left its marker: the home folders of the
// accounts that run the converter and the server (each name goes there first), and the
// places a shell could have had as working folder.  The homes come from the account
// database, never a fixed path: a folder this account may not look into (another account's
// home) counts as holding no marker, since no account of the run could write there either.
std::vector<std::string> MarkersFound(const Home& home, const std::string& root) {
    std::vector<std::string> folders = {"/", fs::current_path().string(), "/tmp"};
    if (const char* ownHome = std::getenv("HOME"))
        folders.push_back(ownHome);
    if (const passwd* self = ::getpwuid(::geteuid()))
        folders.push_back(self->pw_dir);
    if (const passwd* server = ::getpwnam("postgres"))
        folders.push_back(server->pw_dir);
    struct stat st {};
    if (::stat(root.c_str(), &st) == 0)
        if (const passwd* owner = ::getpwuid(st.st_uid))
            folders.push_back(owner->pw_dir);
    std::vector<std::string> found;
    for (const std::string& folder : folders) {
        std::error_code ec;
        if (fs::exists(folder + "/" + kMarker, ec))
            found.push_back(folder);
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home.Temp().Path(), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == kMarker)
            found.push_back(it->path().string());
    return found;
}

// A clean legacy store in Documents under `name`, found through the preferences.
std::string StoreNamed(const Home& home, const std::string& name) {
    const std::string root = home.Documents() + "/" + name;
    WriteCleanLegacyStore(root);
    home.MakeFolder(root);
    home.WritePreferences(root);
    return root;
}

// ---- folder names ------------------------------------------------------------------------

struct NameCase {
    const char* label;
    const char* name;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class FolderNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FolderNameTest, ConvertsAndRunsNothing) {
    Home home;
    tobrinka_test::EnsureApplication();
    const std::string root = StoreNamed(home, GetParam().name);
    ServerGuard guard(root + "/Database");
    guard.Watch(tobrinka_test::Window());

    const wizard_driver::Report report = Drive(PictureFolder("folder-name"));

    EXPECT_EQ(report.legacyRoot, root);
    EXPECT_EQ(report.finishedTitle, "Konvertierung erfolgreich abgeschlossen");
    for (const LogEntry& e : PassEntries(root))
        ADD_FAILURE() << e.tag << ": " << e.message << "\n" << e.detail;
    EXPECT_TRUE(Exists(root + "/Database/PG_VERSION"));
    EXPECT_EQ(MarkersFound(home, root), std::vector<std::string>{});
    EXPECT_EQ(guard.RunningPid(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FolderNameTest,
    ::testing::Values(NameCase{"CommandSubstitution", "Kunde $(cd; touch tobrinka-marker)"},
                      NameCase{"Backticks", "Kunde `cd; touch tobrinka-marker`"},
                      NameCase{"DoubleQuote", "Kunde \"; cd; touch tobrinka-marker; echo \""},
                      NameCase{"Backslash", "Kunde \\ Rück\\strich\\"},
                      NameCase{"SingleQuote", "Kunde '; cd; touch tobrinka-marker; echo '"},
                      NameCase{"Semicolon", "Kunde; cd; touch tobrinka-marker"},
                      NameCase{"Blanks", "Kunde  mit   Leerzeichen"},
                      NameCase{"Umlauts", "Müller & Söhne Ölgärten"},
                      NameCase{"Cjk", "顧客データ 東京"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; });

TEST(FolderNameTest, ALineBreakIsRefusedBeforeAnythingIsMade) {
    Home home;
    tobrinka_test::EnsureApplication();
    const std::string root = StoreNamed(home, "Kunde\nzweite Zeile");
    const std::vector<std::string> before = Tree(root);
    ConvWindow& w = tobrinka_test::Window();

    w.mPagePanel->SetValue(1);

    EXPECT_FALSE(w.StartButton->Visible());
    EXPECT_NE(w.ErrTx->Text().find("Zeilenumbruch"), std::string::npos) << w.ErrTx->Text();
    EXPECT_EQ(Tree(root), before) << "neither \"Database\" nor \"Logs\" is made";
    EXPECT_FALSE(w.DatabaseFolder);
    EXPECT_FALSE(w.LogsFolder);
}

// ---- what else answers on the port --------------------------------------------------------

// Everything a server holds that a run must not change: its databases and one table of
// its own with its rows.
struct ForeignState {
    std::string databases;
    std::string rows;
    bool operator==(const ForeignState&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ForeignState& s) {
    return os << "databases " << s.databases << ", rows " << s.rows;
}

ForeignState StateOf(const tobrinka_test::BareServer& server) {
    tobrinka_test::PGconnPtr db =
        tobrinka_test::Connect(server.Port(), "postgres", Settings::DatabasePassword());
    return {tobrinka_test::QueryValue(
                db.get(), "select string_agg(datname, ',' order by datname) from pg_database"),
            tobrinka_test::QueryValue(db.get(), "select string_agg(name, ',' order by name) from "
                                                "kunden")};
}

// A cluster of its own, with a table and a row in it, as another user's would be.
void Populate(const tobrinka_test::BareServer& server) {
    tobrinka_test::PGconnPtr db =
        tobrinka_test::Connect(server.Port(), "postgres", Settings::DatabasePassword());
    tobrinka_test::QueryValue(db.get(), "create table kunden(name text)");
    tobrinka_test::QueryValue(db.get(), "insert into kunden values ('fremder Kunde')");
}

// The worst case: another server where the run would look (here the run's port is moved
// under it to that server's at every look).  The run talks only to the socket in its own
// folder: it never finds a server there on that port, writes nothing anywhere, and ends as
// failed once the wait runs out.
TEST(ForeignServerTest, NothingIsWrittenIntoAServerThatIsNotTheRunsOwn) {
    Home home;
    tobrinka_test::EnsureApplication();
    // Away from the port the run takes first, whatever holds 9977 on this machine.
    tobrinka_test::BareServer foreign(tobrinka_test::FirstFreePort(9979));
    ASSERT_TRUE(foreign.Running()) << foreign.Output();
    Populate(foreign);
    const ForeignState before = StateOf(foreign);
    const std::string root = StoreNamed(home, "Kunde");
    ServerGuard guard(root + "/Database");
    ConvWindow& w = tobrinka_test::Window();
    guard.Watch(w);
    std::function<void()> tick = w.OpenDBTimer->Action;
    w.OpenDBTimer->Action = [&w, &foreign, tick] {
        w.dbPortForMultiTobrinka = foreign.Port();
        tick();
    };
    const auto limit = WizardFlow::ServerWaitLimit();
    WizardFlow::SetServerWaitLimit(std::chrono::milliseconds(3000));

    const wizard_driver::Report report = Drive(PictureFolder("foreign-server"));
    WizardFlow::SetServerWaitLimit(limit);

    EXPECT_EQ(report.finishedTitle, "Konvertierung fehlgeschlagen");
    const std::vector<LogEntry> log = PassEntries(root);
    // The run ends as a failed one: its own cluster, holding nothing converted, goes.
    ASSERT_EQ(Tags(log), (std::vector<std::string>{"OpenDBTimer", "EndRun"}));
    EXPECT_FALSE(Exists(root + "/Database"));
    EXPECT_EQ(StateOf(foreign), before);
    EXPECT_TRUE(foreign.Running()) << "the other server is not the run's to stop";
    EXPECT_EQ(guard.RunningPid(), 0) << "the run's own server is stopped";
}

// ---- the pid file changed under the pass --------------------------------------------------

struct PidFileCase {
    const char* name;
    bool remove; // removed; else rewritten to name another process of the server's account
};

void PrintTo(const PidFileCase& c, std::ostream* os) {
    *os << c.name;
}

class PidFileUnderThePass : public ::testing::TestWithParam<PidFileCase> {};

// The folder's owner removes "postmaster.pid", or writes another process's id into it, just
// as the pass begins: the run still stops the server it started (its process gone, its
// control file "shut down" before the mark is written), leaves the other process alone,
// logs the change, and the page does not call it a success.
TEST_P(PidFileUnderThePass, TheRunsServerIsStoppedAndTheRunIsNoSuccess) {
    const PidFileCase& c = GetParam();
    Home home;
    tobrinka_test::EnsureApplication();
    const std::string root = StoreNamed(home, "Kunde");
    const std::string data = root + "/Database";
    ServerGuard guard(data);
    ConvWindow& w = tobrinka_test::Window();
    guard.Watch(w);
    long server = 0;
    pid_t other = -1;
    std::function<void()> tick = w.OpenDBTimer->Action;
    w.OpenDBTimer->Action = [&] {
        if (server == 0 && w.dbIsRunning()) {
            server = w.RunServerPid;
            const std::string pidFile = data + "/postmaster.pid";
            if (c.remove) {
                fs::remove(pidFile);
            } else {
                other = ::fork();
                if (other == 0) {
                    if (::setgid(static_cast<gid_t>(w.ServerGid)) != 0 ||
                        ::setuid(static_cast<uid_t>(w.ServerUid)) != 0)
                        ::_exit(126);
                    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
                    ::_exit(127);
                }
                std::ofstream(pidFile, std::ios::trunc) << other << "\n" << data << "\n";
            }
        }
        tick();
    };

    const wizard_driver::Report report = Drive(PictureFolder("pid-file"));

    ASSERT_GT(server, 0) << wizard_driver::FormatReport(report)
                         << ReadFile(root + "/Logs/Conversion_Log.txt");
    EXPECT_FALSE(tobrinka_test::ProcessAlive(server)) << "the run's server outlived the run";
    EXPECT_NE(report.finishedTitle, "Konvertierung erfolgreich abgeschlossen");
    bool told = false;
    for (const LogEntry& e : PassEntries(root))
        told = told || (e.tag == "dbEngineModule.dbStop" &&
                        e.message.find("postmaster.pid") != std::string::npos);
    EXPECT_TRUE(told) << ReadFile(root + "/Logs/Conversion_Log.txt");
    // A mark stands only beside a cluster that was shut down cleanly.
    if (Exists(data + "/Konvertierung_abgeschlossen.txt")) {
        std::string why;
        const int port = tobrinka_test::StartStoppedCluster(data, root + "/Logs/check.log", &why);
        EXPECT_NE(port, 0) << why;
        const long again = tobrinka_test::PostmasterPid(data);
        if (again > 0)
            tobrinka_test::StopServerNow(again);
        EXPECT_EQ(
            ReadFile(root + "/Logs/check.log").find("database system was not properly shut down"),
            std::string::npos);
    }
    if (other > 0) {
        EXPECT_TRUE(tobrinka_test::ProcessAlive(other))
            << "the process the pid file named was signalled";
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
    }
    EXPECT_EQ(guard.RunningPid(), 0);
}

INSTANTIATE_TEST_SUITE_P(PidFiles, PidFileUnderThePass,
                         ::testing::Values(PidFileCase{"Removed", true},
                                           PidFileCase{"NamesAnotherProcess", false}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Holder { Cluster, Program };

struct HolderCase {
    const char* name;
    Holder holder;
};

void PrintTo(const HolderCase& c, std::ostream* os) {
    *os << c.name;
}

class ForeignHolderTest : public ::testing::TestWithParam<HolderCase> {};

// Another account's cluster or program on the port the run would take (9977, unless
// something else already holds that): the run sees the port taken and converts into its
// own server on the next free port; the other holder keeps what it had.
TEST_P(ForeignHolderTest, TheRunMovesOnAndLeavesItAlone) {
    const HolderCase& c = GetParam();
    if (c.holder == Holder::Program && ::geteuid() != 0)
        GTEST_SKIP() << "only root can hold the port as another account";
    Home home;
    tobrinka_test::EnsureApplication();
    std::optional<tobrinka_test::BareServer> cluster;
    std::optional<tobrinka_test::PortHolder> program;
    ForeignState before;
    const int taken = tobrinka_test::FirstFreePort(9977);
    if (c.holder == Holder::Cluster) {
        cluster.emplace(taken);
        ASSERT_TRUE(cluster->Running()) << cluster->Output();
        Populate(*cluster);
        before = StateOf(*cluster);
    } else {
        program.emplace(AF_INET, taken, true);
        ASSERT_TRUE(program->Listening());
    }
    const int next = tobrinka_test::FirstFreePort(9977);
    ASSERT_GT(next, taken);
    const std::string root = StoreNamed(home, "Kunde");
    ServerGuard guard(root + "/Database");
    ConvWindow& w = tobrinka_test::Window();
    guard.Watch(w);

    const wizard_driver::Report report = Drive(PictureFolder("foreign-holder"));

    EXPECT_EQ(report.finishedTitle, "Konvertierung erfolgreich abgeschlossen");
    EXPECT_EQ(w.dbPortForMultiTobrinka, next);
    EXPECT_EQ(Tags(PassEntries(root)), std::vector<std::string>{});
    if (cluster) {
        EXPECT_EQ(StateOf(*cluster), before);
        EXPECT_TRUE(cluster->Running());
    }
    EXPECT_EQ(guard.RunningPid(), 0);
}

INSTANTIATE_TEST_SUITE_P(Holders, ForeignHolderTest,
                         ::testing::Values(HolderCase{"AnotherAccountsCluster", Holder::Cluster},
                                           HolderCase{"AnotherAccountsProgram", Holder::Program}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the start and the stop --------------------------------------------------------------

// The server refuses its configuration: the start command fails, and the wizard stops
// waiting at once (not after its limit) with the server's own reason in the log.
TEST(ServerStartTest, AFailedStartEndsTheWaitAtOnce) {
    Home home;
    tobrinka_test::EnsureApplication();
    ASSERT_GE(WizardFlow::ServerWaitLimit(), std::chrono::seconds(120));
    // The application with a configuration template the server cannot read.
    const std::string app = home.Temp().MakeFolder("App");
    fs::copy(std::string(TOBRINKA_APP_DIR) + "/Resources", app + "/Resources",
             fs::copy_options::recursive);
    home.Temp().MakeFolder("App/bin");
    WriteFile(app + "/bin/TobrinkaConverter", "");
    WriteFile(app + "/Resources/postgresql.conf",
              ReadFile(app + "/Resources/postgresql.conf") + "no_such_setting = 1\n");
    ::Machine::Current().ExecutablePath = app + "/bin/TobrinkaConverter";
    const std::string root = StoreNamed(home, "Kunde");
    ServerGuard guard(root + "/Database");
    ConvWindow& w = tobrinka_test::Window();
    guard.Watch(w);

    const wizard_driver::Report report = Drive(PictureFolder("start-fails"));

    EXPECT_EQ(report.finishedTitle, "Konvertierung fehlgeschlagen");
    EXPECT_LT(report.seconds, 60.0);
    const std::vector<LogEntry> log = PassEntries(root);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].tag, "dbStartLocalServerPt2 2");
    EXPECT_NE(log[0].message.find("no_such_setting"), std::string::npos)
        << "the server's own reason: " << log[0].message;
    for (const LogEntry& e : log)
        EXPECT_NE(e.tag, "OpenDBTimer");
    EXPECT_FALSE(w.MainDB) << "the pass must not run";
    EXPECT_EQ(guard.RunningPid(), 0);
}

} // namespace
