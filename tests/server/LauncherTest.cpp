// The application's server launchers on their own: nothing they run outlives the program
// that ran them, the server settings they take on a start, and a normal account that runs
// them as itself.

#include "tests/server/ServerTestSupport.h"
#include "tests/support/CountingListener.h"
#include "tests/support/ServerFixture.h"

#include "platform/framework/FolderItem.h"
#include "platform/framework/Shell.h"
#include "platform/settings/Settings.h"
#include "server/ServerSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace server_tests;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tobrinka_test::TempDir;

std::string Launcher(const std::string& tool) {
    return tobrinka_test::LauncherPath() + tool;
}

// The processes that work on `path`: their working folder lies there (a server, initdb's
// backends) or their command line names it (initdb, the launchers).
std::vector<long> ProcessesAt(const std::string& path) {
    std::vector<long> found;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            std::stol(name) == ::getpid() || !tobrinka_test::ProcessAlive(std::stol(name)))
            continue;
        std::error_code linkError;
        const std::string cwd = fs::read_symlink(it->path() / "cwd", linkError).string();
        std::string command = ReadFile(it->path().string() + "/cmdline").value_or("");
        for (char& c : command)
            if (c == '\0')
                c = ' ';
        if (cwd.rfind(path, 0) == 0 || command.find(path) != std::string::npos)
            found.push_back(std::stol(name));
    }
    return found;
}

// The id of the initdb that works on `data`, 0 while there is none.
long InitdbAt(const std::string& data) {
    for (long pid : ProcessesAt(data))
        if (ReadFile("/proc/" + std::to_string(pid) + "/comm").value_or("") == "initdb\n")
            return pid;
    return 0;
}

// ---- the caller's end ---------------------------------------------------------------------

struct DeathCase {
    const char* name;
    int msIntoInitdb;  // when the converter is killed, counted from initdb's start
    bool throughShell; // the launcher run by a shell that stays, as a script runs it
};

void PrintTo(const DeathCase& c, std::ostream* os) {
    *os << c.name;
}

class ConverterKilled : public ::testing::TestWithParam<DeathCase> {};

// A converter killed while initdb makes its cluster leaves no server program behind: the
// launcher, initdb and initdb's own server processes all end with it.
TEST_P(ConverterKilled, LeavesNoServerProgramBehind) {
    const DeathCase& c = GetParam();
    TempDir temp("tobrinka-death");
    const tobrinka_test::ServerAccount account = tobrinka_test::ServerAccountFor(0, 0);
    const std::string place = temp.MakeFolder("place");
    tobrinka_test::GiveTo(account, place);
    const std::string data = place + "/data";
    const std::string password = temp.WriteFile("pw", Settings::DatabasePassword() + "\n");
    ::chmod(password.c_str(), 0600);
    tobrinka_test::GiveTo(account, password);

    std::vector<String> argv;
    if (c.throughShell) {
        argv = {"/bin/sh", "-c",
                tobrinka_test::LauncherFolder() + "initdb " +
                    tobrinka_test::AccountOption(account) +
                    " -U tobrinkaserver -E UTF8 --locale=de_DE.UTF-8 --auth=scram-sha-256 "
                    "--pwfile=" +
                    FolderItem(password).ShellPath() + " -D " + FolderItem(data).ShellPath() +
                    "; echo initdb ended"};
    } else {
        argv = {Launcher("initdb")};
        if (const std::string option = tobrinka_test::AccountOption(account); !option.empty())
            argv.push_back(option);
        argv.insert(argv.end(), {"-U", "tobrinkaserver", "-E", "UTF8", "--locale=de_DE.UTF-8",
                                 "--auth=scram-sha-256", "--pwfile", password, "-D", data});
    }

    // The converter: a program that runs initdb the way the converter does and waits.
    const pid_t converter = ::fork();
    ASSERT_GE(converter, 0);
    if (converter == 0) {
        RunCommand(argv);
        ::_exit(0);
    }
    long initdb = 0;
    for (auto deadline = Clock::now() + std::chrono::seconds(60);
         initdb == 0 && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        initdb = InitdbAt(data);
    }
    if (initdb == 0) {
        ::kill(converter, SIGKILL);
        ::waitpid(converter, nullptr, 0);
        FAIL() << "initdb never started";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(c.msIntoInitdb));
    ASSERT_TRUE(tobrinka_test::ProcessAlive(initdb)) << "initdb ended before the converter did";
    ::kill(converter, SIGKILL);
    ::waitpid(converter, nullptr, 0);

    // initdb alone still runs for a good while (more than half a second even on a file
    // system in memory); what ends with the converter is gone in moments: initdb at once,
    // the backends it fed as soon as they read the end of its input.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(tobrinka_test::ProcessAlive(initdb)) << "initdb outlived the converter";
    std::vector<long> left = ProcessesAt(place);
    for (auto deadline = Clock::now() + std::chrono::milliseconds(400);
         !left.empty() && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = ProcessesAt(place);
    }
    EXPECT_EQ(left, std::vector<long>{}) << "processes of the killed converter's initdb";
    for (long pid : left)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Moments, ConverterKilled,
                         ::testing::Values(DeathCase{"At100ms", 100, false},
                                           DeathCase{"At200ms", 200, false},
                                           DeathCase{"At200msUnderAShell", 200, true}),
                         [](const ::testing::TestParamInfo<DeathCase>& info) {
                             return info.param.name;
                         });

// ---- the server's settings on a start -------------------------------------------------------

// Only "-c name=value" pairs of plain names and values reach the server, and only on a
// start; anything else is refused before anything is looked at.
TEST(LauncherSettings, OnlyPlainSettingsOfAStartAreTaken) {
    TempDir temp("tobrinka-settings");
    const tobrinka_test::ServerAccount account = tobrinka_test::ServerAccountFor(0, 0);
    const std::string data = temp.MakeFolder("data");
    tobrinka_test::GiveTo(account, data);
    struct Case {
        const char* name;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"a command", {"-o", "-c a=$(touch " + temp.Path() + "/ran)"}},
        {"a semicolon", {"-o", "-c a=b;touch " + temp.Path() + "/ran"}},
        {"a capital name", {"-o", "-c Port=1"}},
        {"a quote", {"-o", "-c a='b c'"}},
        {"an option that is no setting", {"-o", "-k /tmp"}},
        {"a setting joined to its -c", {"-o", "-cport=1"}},
        {"a -c without its setting", {"-o", "-c a=b -c"}},
        {"two lines", {"-o", "-c a=b\n-c c=d"}},
        {"in one word", {"--options=-c a=b x"}},
        {"with stop", {"-o", "-c a=b", "stop"}},
        // Only the two settings of the run's own connection take more, and only as they
        // are meant: no address but none, one socket folder by its absolute path.
        {"an empty value of another setting", {"-o", "-c port="}},
        {"a path for another setting", {"-o", "-c config_file=/etc/x"}},
        {"a path for the addresses", {"-o", "-c listen_addresses=/tmp"}},
        {"a relative socket folder", {"-o", "-c unix_socket_directories=tmp"}},
        {"a socket folder with ..", {"-o", "-c unix_socket_directories=/tmp/../etc"}},
        {"two socket folders", {"-o", "-c unix_socket_directories=/tmp,/var/tmp"}},
        {"a socket folder with a blank", {"-o", "-c unix_socket_directories=/tmp/a\\ b"}},
        {"an empty socket folder", {"-o", "-c unix_socket_directories="}},
    };
    const std::string log = data + "/log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<String> argv{Launcher("pg_ctl")};
        if (const std::string option = tobrinka_test::AccountOption(account); !option.empty())
            argv.push_back(option);
        argv.insert(argv.end(), {"-D", data, "-l", log});
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        if (argv.back() != "stop")
            argv.push_back("start");
        const CommandResult r = RunCommand(argv);
        EXPECT_NE(r.exitStatus, 0);
        EXPECT_NE(r.output.find("-o"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(temp.Path() + "/ran"));
        EXPECT_FALSE(fs::exists(log));
    }
}

// ---- the caller's lifeline ------------------------------------------------------------------

// A start whose caller has ended (its lifeline shows its end) starts no server; with the
// caller there, the start names the postmaster it started.  The server listens only where
// it was told: no TCP address, its socket in the folder given.
TEST(LauncherLifeline, NoServerIsStartedOnceTheCallerHasEnded) {
    TempDir temp("tobrinka-lifeline");
    const tobrinka_test::ServerAccount account = tobrinka_test::ServerAccountFor(0, 0);
    const std::string place = temp.MakeFolder("place");
    tobrinka_test::GiveTo(account, place);
    const std::string data = place + "/data";
    const std::string sockets = place + "/sockets";
    const std::string log = place + "/server.log";
    const std::string password = temp.WriteFile("pw", Settings::DatabasePassword() + "\n");
    ::chmod(password.c_str(), 0600);
    tobrinka_test::GiveTo(account, password);
    std::vector<String> own{};
    if (const std::string option = tobrinka_test::AccountOption(account); !option.empty())
        own.push_back(option);
    const auto launcher = [&](const std::string& tool, std::vector<String> words) {
        words.insert(words.begin(), own.begin(), own.end());
        words.insert(words.begin(), Launcher(tool));
        return words;
    };
    CommandOptions options;
    options.timeoutMs = 120000;
    const CommandResult made =
        RunCommand(launcher("initdb", {"-U", "tobrinkaserver", "--auth=scram-sha-256",
                                       "--pwfile=" + password, "-D", data}),
                   options);
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    ASSERT_EQ(::mkdir(sockets.c_str(), 0700), 0);
    tobrinka_test::GiveTo(account, sockets);
    const std::vector<String> start =
        launcher("pg_ctl", {"-D", data, "-l", log, "-o",
                            "-c listen_addresses= -c unix_socket_directories=" + sockets, "start"});

    // A pipe whose write end is closed: the caller is gone.  A command gets no descriptor of
    // ours but the lifeline, so a shell makes that pipe and hands it on.
    std::vector<String> goneStart{"/bin/bash", "-c",
                                  "exec {ended}< <(:); wait $!; "
                                  "TOBRINKA_LIFELINE_FD=$ended exec \"$@\"",
                                  "bash"};
    goneStart.insert(goneStart.end(), start.begin(), start.end());
    const CommandResult refused = RunCommand(goneStart, options);
    EXPECT_NE(refused.exitStatus, 0) << refused.output;
    EXPECT_NE(refused.output.find("has ended"), std::string::npos) << refused.output;
    EXPECT_EQ(tobrinka_test::PostmasterPid(data), 0) << "a server was started";

    // The program's own lifeline, as the converter hands it; a caller that left one more
    // descriptor open (a script's "exec 7<file") hands that on to the launcher too.
    const std::string secret = temp.WriteFile("secret", "nur fuer den Aufrufer\n");
    ::chmod(secret.c_str(), 0600);
    CommandOptions alive = options;
    alive.lifelineVariable = "TOBRINKA_LIFELINE_FD";
    std::vector<String> leftOpen{"/bin/bash", "-c", "exec 7<\"$0\"; exec \"$@\"", secret};
    leftOpen.insert(leftOpen.end(), start.begin(), start.end());
    const CommandResult started = RunCommand(leftOpen, alive);
    const long pid = tobrinka_test::PostmasterPid(data);
    if (pid > 0)
        tobrinka_test::WatchServer(pid);
    ASSERT_EQ(started.exitStatus, 0) << started.output << ReadFile(log).value_or("");
    EXPECT_NE(started.output.find("server started " + std::to_string(pid)), std::string::npos)
        << started.output;
    EXPECT_EQ(tobrinka_test::SocketFolderOf(data), sockets);
    const int port = tobrinka_test::PostmasterPort(data);
    EXPECT_FALSE(server_detail::PortTaken(port)) << "the server listens on a TCP address";
    EXPECT_TRUE(fs::exists(sockets + "/.s.PGSQL." + std::to_string(port)));
    // The lifeline is the launcher's to look at, not the server's.
    const std::string environment =
        ReadFile("/proc/" + std::to_string(pid) + "/environ").value_or("");
    EXPECT_EQ(environment.find("TOBRINKA_LIFELINE_FD"), std::string::npos);
    // Nor any descriptor the launcher was not meant to hand on: the server has standard
    // input, output and error, and what it opened itself.
    struct stat given {};
    ASSERT_EQ(::stat(secret.c_str(), &given), 0);
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(fds)) {
        struct stat st {};
        ++seen;
        EXPECT_FALSE(::stat(entry.path().c_str(), &st) == 0 && st.st_dev == given.st_dev &&
                     st.st_ino == given.st_ino)
            << "the server holds the caller's file as " << entry.path().filename().string();
    }
    EXPECT_GT(seen, 2) << "the server's descriptors could not be listed";

    const CommandResult stopped = RunCommand(launcher("pg_ctl", {"-D", data, "-w", "stop"}));
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.output;
    tobrinka_test::StopServerNow(pid);
}

// ---- a normal account ------------------------------------------------------------------------

// A normal account (as root: "nobody", with Debian's search path and nothing else in its
// environment) runs the launchers as itself on a folder of its own: no account named is
// needed, its own is taken, any other refused; what is made is its own.
TEST(LauncherAccount, ANormalAccountRunsTheProgramsAsItselfOnly) {
    const bool root = ::geteuid() == 0;
    const uid_t uid = root ? 65534 : ::geteuid();
    const gid_t gid = root ? 65534 : ::getegid();
    const std::string own = "--account=" + std::to_string(uid) + ":" + std::to_string(gid);
    TempDir temp("tobrinka-account");
    const std::string place = temp.MakeFolder("place");
    const std::string data = place + "/data";
    const std::string log = place + "/server.log";
    const std::string password = temp.WriteFile("pw", Settings::DatabasePassword() + "\n");
    ::chmod(password.c_str(), 0600);
    if (root) {
        ASSERT_EQ(::chown(place.c_str(), uid, gid), 0);
        ASSERT_EQ(::chown(password.c_str(), uid, gid), 0);
    }
    // The launcher as the account, from a clean environment.
    const auto run = [&](const std::vector<std::string>& words,
                         const std::vector<std::string>& environment = {}) {
        std::vector<String> argv;
        if (root)
            argv = {"/usr/sbin/runuser", "-u", "nobody", "--"};
        argv.insert(argv.end(),
                    {"/usr/bin/env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/tmp"});
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.insert(argv.end(), words.begin(), words.end());
        CommandOptions options;
        options.timeoutMs = 120000;
        return RunCommand(argv, options);
    };

    const std::vector<std::string> initdb = {Launcher("initdb"),
                                             "-U",
                                             "tobrinkaserver",
                                             "-E",
                                             "UTF8",
                                             "--locale=de_DE.UTF-8",
                                             "--auth=scram-sha-256",
                                             "--pwfile=" + password,
                                             "-D",
                                             data};
    for (const std::string& other :
         {std::string("--account=0:0"),
          "--account=" + std::to_string(uid + 1) + ":" + std::to_string(gid)}) {
        std::vector<std::string> words = initdb;
        words.insert(words.begin() + 1, other);
        const CommandResult r = run(words);
        EXPECT_NE(r.exitStatus, 0) << other;
        EXPECT_NE(r.output.find("cannot run the programs as"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(data)) << other;
    }
    const CommandResult made = run(initdb);
    ASSERT_EQ(made.exitStatus, 0) << made.output;

    int port = 9977;
    while (server_detail::PortTaken(port))
        ++port;
    WriteFile(data + "/postgresql.conf", Replaced(Template("postgresql.conf"), "port = 9977",
                                                  "port = " + std::to_string(port)));
    // libpq's variables of the account's own (a server reads PGPORT and PGDATA too) stay
    // with the launcher.
    const CommandResult started = run({Launcher("pg_ctl"), own, "-D", data, "-l", log, "-o",
                                       "-c synchronous_commit=off", "start"},
                                      {"PGPORT=1", "PGDATA=/nonexistent", "PGOPTIONS=-c geqo=off"});
    const long pid = tobrinka_test::PostmasterPid(data);
    if (pid > 0)
        tobrinka_test::WatchServer(pid);
    ASSERT_EQ(started.exitStatus, 0) << started.output << ReadFile(log).value_or("");
    const std::string serverEnvironment =
        std::string(1, '\0') + ReadFile("/proc/" + std::to_string(pid) + "/environ").value_or("");
    EXPECT_EQ(serverEnvironment.find(std::string("\0PG", 3)), std::string::npos)
        << "the server was given a variable of libpq's";
    struct stat st {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(pid)).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid) << "the server runs as the account";
    ASSERT_EQ(::lstat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const CommandResult created =
        run({Launcher("createdb"), own, "--username=tobrinkaserver", "--host=localhost",
             "--port=" + std::to_string(port), "data"},
            {"PGPASSWORD=" + Settings::DatabasePassword()});
    EXPECT_EQ(created.exitStatus, 0) << created.output;
    {
        auto db = tobrinka_test::Connect(port, "data", Settings::DatabasePassword());
        ASSERT_EQ(PQstatus(db.get()), CONNECTION_OK) << PQerrorMessage(db.get());
        EXPECT_EQ(tobrinka_test::QueryValue(db.get(), "show synchronous_commit"), "off");
    }

    // The account with libpq's variables of its own that would send createdb elsewhere or
    // change its session: it goes where its command line says all the same, and only there.
    {
        tobrinka_test::CountingListener elsewhere("127.0.0.2", port);
        ASSERT_TRUE(elsewhere.Listening());
        const std::string services = temp.WriteFile(
            "services", "[fremd]\nhostaddr=127.0.0.2\nport=" + std::to_string(port) + "\n");
        ::chmod(services.c_str(), 0644);
        const CommandResult redirected =
            run({Launcher("createdb"), own, "--username=tobrinkaserver", "--host=localhost",
                 "--port=" + std::to_string(port), "data2"},
                {"PGPASSWORD=" + Settings::DatabasePassword(), "PGHOSTADDR=127.0.0.2",
                 "PGSERVICE=fremd", "PGSERVICEFILE=" + services, "PGSSLMODE=require",
                 "PGOPTIONS=-c default_transaction_read_only=on"});
        EXPECT_EQ(redirected.exitStatus, 0) << redirected.output;
        EXPECT_EQ(elsewhere.Stop(), 0) << "createdb's connections at 127.0.0.2";
        auto db = tobrinka_test::Connect(port, "postgres", Settings::DatabasePassword());
        EXPECT_EQ(tobrinka_test::QueryValue(
                      db.get(), "select count(*) from pg_database where datname = 'data2'"),
                  "1");
    }

    const CommandResult refused = run({Launcher("pg_ctl"), "--account=0:0", "-D", data, "stop"});
    EXPECT_NE(refused.exitStatus, 0);
    EXPECT_TRUE(tobrinka_test::ProcessAlive(pid));
    const CommandResult stopped = run({Launcher("pg_ctl"), "-D", data, "-w", "stop"});
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.output;
    tobrinka_test::StopServerNow(pid);
}

} // namespace
