// The run trusts only what it made itself: its server is the postmaster it started, known
// by its process and not by what the pid file says later; the clean-up of an interrupted
// run signals only processes of the account that runs the server; and the run's socket
// folder, like the one a killed converter left, goes away.

#include "tests/server/ServerTestSupport.h"
#include "tests/support/ServerFixture.h"

#include "platform/framework/UniqueFd.h"
#include "server/ServerProcess.h"
#include "server/ServerSupport.h"
#include "wizard/ConvWindow.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace server_tests;
namespace fs = std::filesystem;

// A copy of a program named "postgres" in the test's folder, which any account may run:
// sleep, or (`shell`) the shell, which takes any further arguments.
std::string PostgresLookalike(const tobrinka_test::TempDir& temp, bool shell = false) {
    const std::string program = temp.MakeFolder(shell ? "shell" : "lookalike") + "/postgres";
    fs::copy_file(shell ? "/bin/sh" : "/bin/sleep", program);
    ::chmod(program.c_str(), 0755);
    return program;
}

// Waits until the process works in `folder`, so that it is what it stands for.
void AwaitIn(pid_t pid, const std::string& folder) {
    std::error_code ec;
    for (int i = 0;
         i < 1000 && !fs::equivalent("/proc/" + std::to_string(pid) + "/cwd", folder, ec); ++i)
        ::usleep(2000);
}

// A child of the test, ended and reaped when the object goes.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        // With whatever it started, while its unreaped leader still keeps the group's id.
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t Pid() const { return pid_; }
    // Whether it still runs: reaped here when it has ended.
    bool Alive() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            // What it started is ended before the group's id could go to anyone else.
            ::kill(-pid_, SIGKILL);
            pid_ = -1;
            status_ = status;
        }
        return pid_ > 0;
    }

    // How it ended (a wait status), once Alive has seen it end.
    int Status() const { return status_; }

private:
    pid_t pid_;
    int status_ = 0;
};

// ---- the pid file changed under the running server -----------------------------------------

struct PidFileCase {
    const char* name;
    bool remove; // removed; else rewritten to name another "postgres" working there
    const char* logSays;
};

void PrintTo(const PidFileCase& c, std::ostream* os) {
    *os << c.name;
}

class PidFileChanged : public ::testing::TestWithParam<PidFileCase> {};

// The folder's owner removes postmaster.pid, or lays one there that names another
// "postgres" working in "Database": the stop ends the server the run started all the same
// (its process gone, its control file saying it shut down), leaves the other process alone,
// and the log says what became of the pid file.
TEST_P(PidFileChanged, TheRunsOwnServerIsStoppedAndTheChangeLogged) {
    const PidFileCase& c = GetParam();
    tobrinka_test::ServerFixture server;
    ASSERT_TRUE(server.Up());
    ConvWindow& w = server.Window();
    const long pid = server.ServerPid();
    ASSERT_EQ(w.RunServerPid, pid) << "the run knows the postmaster it started";
    EXPECT_FALSE(w.RunServerStopped());
    const std::string pidFile = server.DataPath() + "/postmaster.pid";

    std::unique_ptr<Child> other;
    if (c.remove) {
        ASSERT_TRUE(fs::remove(pidFile));
    } else {
        other = std::make_unique<Child>(
            StartAs(PostgresLookalike(server.Temp()), "postgres", {"60"}, server.DataPath(),
                    static_cast<uid_t>(w.ServerUid), static_cast<gid_t>(w.ServerGid)));
        AwaitIn(other->Pid(), server.DataPath());
        std::ofstream(pidFile, std::ios::trunc) << other->Pid() << "\n"
                                                << server.DataPath() << "\n";
    }
    // The running test still goes by the run's own server.
    EXPECT_TRUE(w.dbIsRunning());

    w.StopDB();
    EXPECT_FALSE(tobrinka_test::ProcessAlive(pid)) << "the run's server outlived the stop";
    EXPECT_FALSE(w.RunFailed) << w.FailureReason;
    EXPECT_TRUE(w.RunServerStopped()) << "ended, its control file saying it shut down";
    const UniqueFd data(::open(server.DataPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(server_detail::ShutDownCleanly(data.Get()));
    const std::vector<LogEntry> entries = ParseLog(server.LogText());
    ASSERT_EQ(entries.size(), 1u) << server.LogText();
    EXPECT_EQ(entries[0].tag, "dbEngineModule.dbStop");
    EXPECT_NE(entries[0].message.find("postmaster.pid"), std::string::npos) << entries[0].message;
    EXPECT_NE(entries[0].message.find(c.logSays), std::string::npos) << entries[0].message;
    if (other) {
        EXPECT_TRUE(other->Alive()) << "the process the pid file named was signalled";
    }
    fs::remove(pidFile);
}

INSTANTIATE_TEST_SUITE_P(PidFiles, PidFileChanged,
                         ::testing::Values(PidFileCase{"Removed", true, "entfernt"},
                                           PidFileCase{"NamesAnotherPostgres", false,
                                                       "nennt jetzt den Prozess"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the clean-up of an interrupted run ----------------------------------------------------

struct Bystander {
    const char* name;
    const char* account; // "server": the account that runs the server; else a name
    bool inFolder;       // works in "Database"; else only its command line names it
    bool ended;          // the clean-up ends it
};

void PrintTo(const Bystander& b, std::ostream* os) {
    *os << b.name;
}

class LeftoverCleanUp : public ::testing::TestWithParam<Bystander> {};

// Processes named postgres that work in "Database" or name it on their command line, as
// the clean-up of an interrupted run meets them: only one of the account that runs the
// server is ended; another account's, and root's, are never signalled.
TEST_P(LeftoverCleanUp, SignalsOnlyTheServerAccountsProcesses) {
    const Bystander& b = GetParam();
    tobrinka_test::ServerFixture server;
    server.Prepare();
    ConvWindow& w = server.Window();
    uid_t uid = static_cast<uid_t>(w.ServerUid);
    gid_t gid = static_cast<gid_t>(w.ServerGid);
    if (std::string(b.account) != "server") {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can run a process as another account";
        const passwd* pw = ::getpwnam(b.account);
        if (!pw)
            GTEST_SKIP() << "the machine lacks the account " << b.account;
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        ASSERT_NE(Int64(uid), w.ServerUid);
    }
    const std::string cwd = b.inFolder ? server.DataPath() : server.Temp().Path();
    // The shell waits for its sleep, its command line naming the folder as a server's does.
    Child bystander(StartAs(
        PostgresLookalike(server.Temp(), true), "postgres",
        {"-c", "sleep 30 </dev/null >/dev/null 2>&1; :", "postgres", "-D", server.DataPath()}, cwd,
        uid, gid));
    AwaitIn(bystander.Pid(), cwd);

    String why, note, detail;
    EXPECT_TRUE(w.EndLeftoverServer(why, note, detail)) << why;
    EXPECT_EQ(!bystander.Alive(), b.ended) << "wait status " << bystander.Status();
}

INSTANTIATE_TEST_SUITE_P(
    Bystanders, LeftoverCleanUp,
    ::testing::Values(Bystander{"ServerAccountInTheFolder", "server", true, true},
                      Bystander{"ServerAccountNamingTheFolder", "server", false, true},
                      Bystander{"NobodyInTheFolder", "nobody", true, false},
                      Bystander{"NobodyNamingTheFolder", "nobody", false, false},
                      Bystander{"RootInTheFolder", "root", true, false},
                      Bystander{"RootNamingTheFolder", "root", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the socket folders ------------------------------------------------------------------

// A process id that no process has at the moment.
long GoneProcess() {
    for (long pid = 4194000; pid > 300000; --pid)
        if (!tobrinka_test::ProcessAlive(pid))
            return pid;
    return 0;
}

// The start takes away the socket folders of converters that are gone for certain: the
// server account's, made as a run makes them, their lock free.  A live converter's, root's
// and another account's stay.  The run's own folder holds its lock while the run lives and
// goes when its server is stopped.
TEST(SocketFolders, AKilledRunsFolderIsTakenAwayByTheNextStartAndTheRunsOwnAtItsStop) {
    tobrinka_test::ServerFixture server;
    server.Prepare();
    server.Init();
    const long gone = GoneProcess();
    ASSERT_GT(gone, 0);
    const ConvWindow& w = server.Window();
    const uid_t serverUid = static_cast<uid_t>(w.ServerUid);
    struct Planted {
        std::string path;
        uid_t owner;
        bool swept;
    };
    std::vector<Planted> planted = {
        {"/tmp/tobrinka-sock-" + std::to_string(gone) + "-test1", serverUid, true},
        {"/tmp/tobrinka-sock-" + std::to_string(::getpid()) + "-test2", serverUid, false}};
    if (::geteuid() == 0) {
        planted.push_back({"/tmp/tobrinka-sock-" + std::to_string(gone) + "-test3", 0, false});
        if (const passwd* nobody = ::getpwnam("nobody"); nobody && nobody->pw_uid != serverUid)
            planted.push_back(
                {"/tmp/tobrinka-sock-" + std::to_string(gone) + "-test4", nobody->pw_uid, false});
    }
    for (const Planted& p : planted) {
        ASSERT_EQ(::mkdir(p.path.c_str(), 0700), 0) << p.path;
        // What a killed run leaves: its lock file, free, and its server's socket lock file.
        for (const std::string file :
             {std::string(server_detail::kRunLockName), std::string(".s.PGSQL.9977.lock")}) {
            std::ofstream(p.path + "/" + file) << gone << "\n";
            ::chown((p.path + "/" + file).c_str(), p.owner, static_cast<gid_t>(-1));
        }
        ::chown(p.path.c_str(), p.owner, static_cast<gid_t>(-1));
    }

    const bool started = server.Start();
    for (const Planted& p : planted) {
        EXPECT_EQ(!fs::exists(p.path), p.swept) << p.path;
        std::error_code ec;
        fs::remove_all(p.path, ec);
    }
    ASSERT_TRUE(started);
    const std::string own = server.Window().RunSocketFolder;
    EXPECT_TRUE(fs::is_directory(own));
    {
        const UniqueFd lock(::open((own + "/" + server_detail::kRunLockName).c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        ASSERT_TRUE(lock.Valid());
        EXPECT_EQ(::flock(lock.Get(), LOCK_EX | LOCK_NB), -1) << "the live run holds its lock";
    }
    server.Stop();
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(server.Window().RunSocketFolder.empty());
}

} // namespace
