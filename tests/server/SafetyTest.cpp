// The private server hands nothing on: no secret in its environment, and when the program
// runs as root, the launchers run the programs as the account they are told and root
// hands nothing over; the folder's owner runs the server.

#include "tests/server/ServerTestSupport.h"
#include "tests/support/ServerFixture.h"

#include "platform/framework/FolderItem.h"
#include "platform/framework/Shell.h"
#include "platform/settings/Settings.h"
#include "wizard/ConvWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace server_tests;
namespace fs = std::filesystem;
using tobrinka_test::ServerFixture;
using tobrinka_test::TempDir;

constexpr uid_t kNobody = 65534;

// The ids of a process and of all its descendants.
std::vector<long> ProcessTree(long root) {
    std::vector<long> tree{root};
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string stat = ReadFile(entry.path().string() + "/stat").value_or("");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            long parent = 0;
            char state = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
                parent == tree[i])
                tree.push_back(std::stol(name));
        }
    }
    return tree;
}

TEST(ServerSecretsTest, TheRunningServerHoldsNeitherSecret) {
    EnvVar password("TOBRINKA_DB_PASSWORD", "db-secret-5521");
    EnvVar key("TOBRINKA_LEGACY_KEY", "legacy-key-0123456789abcdefghijklmn");
    EnvVar client("PGPASSWORD", "pg-secret-9913");
    ServerFixture server;
    ASSERT_TRUE(server.Up());
    // The password from the environment is the cluster's: createdb and the login used it.
    ASSERT_NE(server.Connection(), nullptr);
    EXPECT_EQ(tobrinka_test::QueryValue(server.Connection(), "select current_database()"), "data");

    const std::vector<long> processes = ProcessTree(server.ServerPid());
    EXPECT_GT(processes.size(), 1u) << "the server's own processes are looked at too";
    for (long pid : processes) {
        const std::optional<std::string> environ =
            ReadFile("/proc/" + std::to_string(pid) + "/environ");
        if (!environ)
            continue; // ended meanwhile
        for (const char* secret : {"db-secret-5521", "legacy-key-0123456789", "pg-secret-9913"})
            EXPECT_EQ(environ->find(secret), std::string::npos) << "process " << pid;
    }
}

// ---- root runs -------------------------------------------------------------------------

// Owner, group and mode of every item below (and of) a folder, links not followed.
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const std::string& top) {
    Snapshot s;
    auto note = [&s](const fs::path& p) {
        struct stat st;
        if (::lstat(p.c_str(), &st) == 0)
            s[p.string()] = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                            std::to_string(st.st_mode & 07777);
    };
    note(top);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        note(it->path());
    return s;
}

// What changed between two snapshots, outside the given paths (and what lies below them).
std::vector<std::string> ChangedOutside(const Snapshot& before, const Snapshot& after,
                                        const std::vector<std::string>& allowed) {
    auto isAllowed = [&](const std::string& path) {
        for (const std::string& a : allowed)
            if (path == a || path.rfind(a + "/", 0) == 0)
                return true;
        return false;
    };
    std::vector<std::string> changed;
    for (const auto& [path, state] : before) {
        auto it = after.find(path);
        if (!isAllowed(path) && (it == after.end() || it->second != state))
            changed.push_back(path + " " + state + " -> " +
                              (it == after.end() ? std::string("gone") : it->second));
    }
    for (const auto& [path, state] : after)
        if (!before.count(path) && !isAllowed(path))
            changed.push_back(path + " new " + state);
    return changed;
}

std::string Launcher(const std::string& tool) {
    return std::string(TOBRINKA_APP_DIR) + "/Resources/PostgreSQL/080402/bin/" + tool;
}

struct Owner {
    uid_t uid;
    mode_t mode;
};

Owner OwnerOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return {st.st_uid, static_cast<mode_t>(st.st_mode & 07777)};
}

// A legacy folder owned by root inside a temporary folder, the program's current folder
// beside it, and a file of root's that no launcher may touch.  The server runs as
// "postgres"; what that account needs is handed to it here, by the test, as the converter
// does before it runs a launcher.
class RootLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root names another account to the launchers";
        account_ = tobrinka_test::ServerAccountFor(0, 0);
        root_ = temp_.MakeFolder("Legacy");
        data_ = temp_.MakeFolder("Legacy/Database");
        logs_ = temp_.MakeFolder("Legacy/Logs");
        cwd_ = temp_.MakeFolder("cwd");
        victim_ = temp_.WriteFile("victim", "root's own\n");
        ::chmod(victim_.c_str(), 0644);
        password_ = temp_.WriteFile("pw", Settings::DatabasePassword() + "\n");
        ::chmod(password_.c_str(), 0600);
        tobrinka_test::GiveTo(account_, data_);
        tobrinka_test::GiveTo(account_, password_);
    }
    void TearDown() override {
        if (long pid = tobrinka_test::PostmasterPid(data_); pid > 0)
            tobrinka_test::StopServerNow(pid);
    }

    std::string Account() const { return tobrinka_test::AccountOption(account_); }

    // Runs a launcher from the folder `cwd_` with the arguments as a list.
    CommandResult Run(const std::string& tool, const std::vector<std::string>& args) {
        std::vector<String> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd_, Launcher(tool)};
        argv.insert(argv.end(), args.begin(), args.end());
        CommandOptions options;
        options.timeoutMs = 120000;
        return RunCommand(argv, options);
    }
    CommandResult InitDB(const std::string& pwfileArgument) {
        return Run("initdb",
                   {Account(), "-U", "tobrinkaserver", "-E", "UTF8", "--locale=de_DE.UTF-8",
                    "--auth=scram-sha-256", pwfileArgument, "-D", data_});
    }
    CommandResult Start() {
        const CommandResult r = Run("pg_ctl", {Account(), "-U", "tobrinkaserver", "--pgdata", data_,
                                               "--log", Log(), "start"});
        if (long pid = tobrinka_test::PostmasterPid(data_); pid > 0)
            tobrinka_test::WatchServer(pid);
        return r;
    }
    void Stop() {
        const long pid = tobrinka_test::PostmasterPid(data_);
        const CommandResult r = Run("pg_ctl", {Account(), "-D", data_, "-w", "stop"});
        EXPECT_EQ(r.exitStatus, 0) << r.output;
        tobrinka_test::StopServerNow(pid);
    }
    std::string Log() const { return logs_ + "/PostgreSQL_LOG"; }
    std::vector<std::string> Changes(const Snapshot& before,
                                     const std::vector<std::string>& allowed) const {
        return ChangedOutside(before, Take(temp_.Path()), allowed);
    }

    TempDir temp_{"tobrinka-root"};
    tobrinka_test::ServerAccount account_;
    std::string root_, data_, logs_, cwd_, victim_, password_;
};

TEST_F(RootLauncherTest, AFileArgumentThatIsNoFileIsRefusedBeforeAnythingChanges) {
    struct Case {
        const char* name;
        std::string argument;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"empty", "--pwfile=", "needs the path of a file"},
        {"folder with slash", "--pwfile=" + cwd_ + "/", "needs the path of a file"},
        {"folder", "--pwfile=" + cwd_, "is a folder"},
        {"dot", "--pwfile=.", "needs the path of a file"}};
    for (const Case& c : cases) {
        const Snapshot before = Take(temp_.Path());
        const CommandResult r = InitDB(c.argument);
        EXPECT_NE(r.exitStatus, 0) << c.name;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << c.name << ": " << r.output;
        EXPECT_EQ(Changes(before, {}), std::vector<std::string>{}) << c.name;
    }
    // And initdb is never run without a password file at all.
    const Snapshot before = Take(temp_.Path());
    const CommandResult r = Run("initdb", {Account(), "-U", "tobrinkaserver", "-D", data_});
    EXPECT_NE(r.exitStatus, 0);
    EXPECT_NE(r.output.find("no password file"), std::string::npos) << r.output;
    EXPECT_EQ(Changes(before, {}), std::vector<std::string>{});
}

// Run as root, a launcher runs nothing without the account named, and never as root.
TEST_F(RootLauncherTest, TheAccountMustBeNamedAndIsNeverRoot) {
    struct Case {
        const char* name;
        std::vector<std::string> account; // the words given
        const char* said;
    };
    const std::vector<Case> cases = {
        {"none", {}, "must be named"},
        {"root", {"--account=0:0"}, "does not run as root"},
        {"root with postgres's group",
         {"--account=0:" + std::to_string(account_.gid)},
         "does not run as root"},
        {"a name", {"--account=postgres"}, "numeric ids"},
        {"no group", {"--account=" + std::to_string(account_.uid)}, "numeric ids"},
        {"a negative id", {"--account=-1:0"}, "numeric ids"},
        {"too long", {"--account=12345678901:1"}, "numeric ids"},
        {"no value", {"--account"}, "numeric ids"},
        {"nobody's id", {"--account=4000000123:4000000123"}, "no account with the id"},
        {"two accounts", {Account(), "--account=65534:65534"}, "twice with different accounts"},
    };
    for (const char* tool : {"initdb", "pg_ctl", "createdb"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tool) + ", " + c.name);
            std::vector<std::string> args = c.account;
            if (std::string(tool) == "initdb")
                args.insert(args.end(), {"-U", "tobrinkaserver", "--pwfile=" + password_, "-D",
                                         data_ + "/cluster"});
            else if (std::string(tool) == "pg_ctl")
                args.insert(args.end(), {"--pgdata", data_, "--log", Log(), "start"});
            else
                args.insert(args.end(), {"--port=1", "data"});
            const Snapshot before = Take(temp_.Path());
            const CommandResult r = Run(tool, args);
            EXPECT_NE(r.exitStatus, 0);
            EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
            EXPECT_EQ(Changes(before, {}), std::vector<std::string>{});
        }
    }
}

TEST_F(RootLauncherTest, ALinkInPlaceOfTheLogIsRefused) {
    ASSERT_EQ(InitDB("--pwfile=" + password_).exitStatus, 0);
    ASSERT_EQ(::symlink(victim_.c_str(), Log().c_str()), 0);
    const Snapshot before = Take(temp_.Path());
    const CommandResult r = Start();
    EXPECT_NE(r.exitStatus, 0);
    EXPECT_NE(r.output.find("symbolic link"), std::string::npos) << r.output;
    EXPECT_EQ(tobrinka_test::PostmasterPid(data_), 0) << "no server was started";
    EXPECT_EQ(Changes(before, {}), std::vector<std::string>{});
    EXPECT_EQ(OwnerOf(victim_).uid, 0u);
    EXPECT_EQ(OwnerOf(victim_).mode, 0644u);
    EXPECT_EQ(ReadFile(victim_), "root's own\n");
}

// What the account needs and root kept is not handed over: the launcher says so and
// changes nothing, and once the test has given it, the account makes and changes only its
// own things.
TEST_F(RootLauncherTest, NothingChangesHandsAndTheAccountMakesItsOwnFiles) {
    struct Refusal {
        const char* name;
        std::function<void()> keep; // what root keeps
        bool initdbFirst;           // the cluster is made before the start is tried
        const char* said;
    };
    const auto toRoot = [](const std::string& path) { ::lchown(path.c_str(), 0, 0); };
    const std::vector<Refusal> refusals = {
        {"the data directory", [&] { toRoot(data_); }, false, "does not belong to"},
        {"the password file", [&] { toRoot(password_); }, false, "cannot read the password"},
        {"the folder of the log", [] {}, true, "could not make the log file"},
        {"the log", [&] { WriteFile(Log(), "root's log\n"); }, true, "belongs to another account"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data_);
        fs::create_directory(data_);
        fs::remove(Log());
        tobrinka_test::GiveTo(account_, data_);
        tobrinka_test::GiveTo(account_, password_);
        if (c.initdbFirst) {
            ASSERT_EQ(InitDB("--pwfile=" + password_).exitStatus, 0);
        }
        c.keep();
        const Snapshot before = Take(temp_.Path());
        const CommandResult r = c.initdbFirst ? Start() : InitDB("--pwfile=" + password_);
        EXPECT_NE(r.exitStatus, 0);
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
        EXPECT_EQ(tobrinka_test::PostmasterPid(data_), 0) << "no server was started";
        EXPECT_EQ(Changes(before, {}), std::vector<std::string>{});
    }

    const tobrinka_test::ServerAccount postgres = account_;
    for (bool logExists : {false, true}) {
        SCOPED_TRACE(logExists ? "the log exists" : "the log is made");
        fs::remove_all(data_);
        fs::create_directory(data_);
        fs::remove(Log());
        tobrinka_test::GiveTo(postgres, data_);
        tobrinka_test::GiveTo(postgres, password_);
        if (logExists) {
            WriteFile(Log(), "earlier run\n");
            tobrinka_test::GiveTo(postgres, Log());
            ::chmod(Log().c_str(), 0644);
        } else {
            // The account makes its log itself: the folder is given to it.
            tobrinka_test::GiveTo(postgres, logs_);
        }
        const Snapshot before = Take(temp_.Path());

        const CommandResult init = InitDB("--pwfile=" + password_);
        ASSERT_EQ(init.exitStatus, 0) << init.output;
        const CommandResult start = Start();
        ASSERT_EQ(start.exitStatus, 0) << start.output;
        EXPECT_TRUE(tobrinka_test::ProcessAlive(tobrinka_test::PostmasterPid(data_)));
        Stop();

        // Within the data directory initdb and the server make what they make; outside it
        // only the log is new or changed, and all of it is the account's.
        EXPECT_EQ(Changes(before, {data_, Log()}), std::vector<std::string>{});
        for (const auto& [path, state] : Take(data_))
            EXPECT_EQ(state.rfind(std::to_string(postgres.uid) + ":", 0), 0u)
                << path << " " << state;
        EXPECT_EQ(OwnerOf(Log()).uid, postgres.uid);
        EXPECT_EQ(OwnerOf(Log()).mode, 0600u);
        EXPECT_EQ(OwnerOf(password_).uid, postgres.uid);
        if (logExists) {
            EXPECT_EQ(ReadFile(Log())->rfind("earlier run\n", 0), 0u) << "appended to";
        }
        EXPECT_EQ(OwnerOf(victim_).uid, 0u);
        EXPECT_EQ(OwnerOf(cwd_).uid, 0u);
    }
}

// As root, on a folder that belongs to a normal account: the server runs as that account,
// and what the run made belongs to it.
TEST(RootRunTest, AFolderOfANormalAccountStaysThatAccounts) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a root run hands the server to another account";
    ServerFixture server;
    ASSERT_EQ(::chown(server.RootPath().c_str(), kNobody, kNobody), 0);
    ASSERT_TRUE(server.Up());
    struct stat st {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(server.ServerPid())).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody) << "the server runs as the folder's owner";
    server.Window().LogError("RootRunTest", 0, "a log entry, so that the log exists", "");
    server.Stop();

    const Snapshot after = Take(server.RootPath());
    for (const auto& [path, state] : after) {
        if (path == server.RootPath())
            continue;
        EXPECT_EQ(state.rfind(std::to_string(kNobody) + ":", 0), 0u) << path << " " << state;
    }
    EXPECT_TRUE(after.count(server.LogsPath() + "/Conversion_Log.txt"));
    EXPECT_TRUE(after.count(server.LogsPath() + "/PostgreSQL_LOG"));
    EXPECT_EQ(OwnerOf(server.LogsPath() + "/PostgreSQL_LOG").mode, 0600u);
}

} // namespace
