// The whole life of the private server, for real, in a legacy root folder whose path holds
// a blank and a single quote.

#include "tests/server/ServerTestSupport.h"
#include "tests/support/ServerFixture.h"

#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/Shell.h"
#include "platform/settings/Settings.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace server_tests;
namespace fs = std::filesystem;

// The password files in /tmp; another converter on the machine may have its own there.
std::set<std::string> PasswordFiles() {
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator("/tmp"))
        if (entry.path().filename().string().rfind("tobrinka-pw-", 0) == 0)
            files.insert(entry.path().string());
    return files;
}

TEST(LifeCycleTest, CreateStartConnectConfigureStop) {
    tobrinka_test::ServerFixture::Options options;
    options.rootName = "Tobrinka Root 'quoted'";
    tobrinka_test::ServerFixture server(options);
    ConvWindow& w = server.Window();
    const std::string data = server.DataPath();

    server.Prepare();
    EXPECT_EQ(w.RootFolderTx->Text(), FolderItem(server.RootPath()).ShellPath());
    EXPECT_NE(w.RootFolderTx->Text().find("Tobrinka\\ Root\\ \\'quoted\\'"), std::string::npos);
    ASSERT_TRUE(w.DatabaseFolder);
    EXPECT_EQ(w.DatabaseFolder->NativePath(), data);

    const std::set<std::string> othersFiles = PasswordFiles();
    w.InitDB();
    EXPECT_EQ(w.MainText->Text(), "Datenbank wird initialisiert ...");
    EXPECT_TRUE(fs::exists(data + "/PG_VERSION")) << server.LogText();
    const std::set<std::string> after = PasswordFiles();
    EXPECT_TRUE(std::includes(othersFiles.begin(), othersFiles.end(), after.begin(), after.end()))
        << "the password file must go right after initdb";

    w.CheckConfFile();
    EXPECT_EQ(ReadFile(data + "/postgresql.conf"), Template("postgresql.conf"));

    // The port the server takes is the first one nothing else holds: 9977 unless another
    // account's server or program has it.
    const int port = tobrinka_test::FirstFreePort(9977);
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(w.MainText->Text(), "Datenbank wird gestartet ...");
    EXPECT_EQ(server.Port(), port);
    EXPECT_TRUE(w.dbIsRunning());

    server.CreateDatabase();
    {
        auto good = tobrinka_test::Connect(server.Port(), "data", Settings::DatabasePassword());
        ASSERT_EQ(PQstatus(good.get()), CONNECTION_OK) << PQerrorMessage(good.get());
        EXPECT_EQ(tobrinka_test::QueryValue(good.get(), "select current_database()"), "data");
        EXPECT_EQ(tobrinka_test::QueryValue(good.get(), "select current_user"), "tobrinkaserver");
        EXPECT_EQ(tobrinka_test::QueryValue(good.get(),
                                            "select pg_encoding_to_char(encoding) from pg_database "
                                            "where datname = 'data'"),
                  "UTF8");
        EXPECT_EQ(tobrinka_test::QueryValue(good.get(), "show port"), std::to_string(port));

        // The login is checked: a wrong password and none are both refused.
        auto wrong =
            tobrinka_test::Connect(server.Port(), "data", Settings::DatabasePassword() + "x");
        EXPECT_NE(PQstatus(wrong.get()), CONNECTION_OK);
        const char* saved = std::getenv("PGPASSWORD");
        std::string savedValue = saved ? saved : "";
        ::unsetenv("PGPASSWORD");
        auto none = tobrinka_test::Connect(server.Port(), "data", std::nullopt);
        EXPECT_NE(PQstatus(none.get()), CONNECTION_OK);
        if (saved)
            ::setenv("PGPASSWORD", savedValue.c_str(), 1);
    }

    w.ModPG_HBA();
    EXPECT_EQ(ReadFile(data + "/pg_hba.conf"), Template("pg_hba.conf"));
    w.ResetConfFile();
    const long pid = server.ServerPid();
    ASSERT_GT(pid, 0);

    w.StopDB();
    EXPECT_EQ(w.MainText->Text(), "Datenbank wird geschlossen ...");
    EXPECT_EQ(w.mPagePanel->Value(), 3);
    for (int i = 0; i < 100 && tobrinka_test::ProcessAlive(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(tobrinka_test::ProcessAlive(pid)) << "the server still runs";
    EXPECT_FALSE(fs::exists("/tmp/.s.PGSQL." + std::to_string(port)));

    const std::string conf = ReadFile(data + "/postgresql.conf").value_or("");
    EXPECT_EQ(conf, Template("postgresql.conf"));
    EXPECT_EQ(conf.rfind("port = 9977", 0), 0u);
    EXPECT_EQ(ReadFile(data + "/pg_hba.conf"), Template("pg_hba.conf"));
    EXPECT_FALSE(fs::exists(data + "/postgresql_old.conf"));
    EXPECT_FALSE(fs::exists(data + "/postgresql_new.conf"));
    EXPECT_TRUE(fs::exists(server.LogsPath() + "/PostgreSQL_LOG"));
    EXPECT_EQ(server.LogText(), "");
    EXPECT_TRUE(server.Machine().MessageBoxes().empty());

    // Servers of other programs may fill the process list; the missing socket decides.
    EXPECT_FALSE(w.dbIsRunning());
}

// The one-off load runs with what only speeds it up, given to that start alone; the cluster
// keeps durable settings in its own files, and every later start runs with them.
TEST(LifeCycleTest, TheLoadRunsRelaxedAndTheClusterStaysDurable) {
    tobrinka_test::ServerFixture server;
    ASSERT_TRUE(server.Up());
    const auto show = [](PGconn* db, const std::string& setting) {
        return tobrinka_test::QueryValue(db, "show " + setting);
    };
    EXPECT_EQ(show(server.Connection(), "synchronous_commit"), "off");
    EXPECT_EQ(show(server.Connection(), "wal_level"), "minimal");
    EXPECT_EQ(show(server.Connection(), "max_wal_senders"), "0");
    EXPECT_EQ(show(server.Connection(), "fsync"), "on");
    const std::string data = server.DataPath();
    for (const char* file : {"/postgresql.conf", "/postgresql.auto.conf"}) {
        const std::string conf = ReadFile(data + file).value_or("");
        for (const char* relaxed : {"synchronous_commit = off", "wal_level = minimal",
                                    "max_wal_senders = 0", "fsync = off"})
            EXPECT_EQ(conf.find(relaxed), std::string::npos) << file << ": " << relaxed;
    }
    const int port = server.Port();
    server.Stop();

    // Started again from its own files, as the user's next program starts it.
    const tobrinka_test::ServerAccount account = tobrinka_test::ServerAccountOf(data);
    const std::string log = server.LogsPath() + "/again.log";
    tobrinka_test::MakeServerLog(account, log);
    Shell shell;
    shell.Execute(tobrinka_test::LauncherFolder() + "pg_ctl " +
                  tobrinka_test::AccountOption(account) + " -D " + FolderItem(data).ShellPath() +
                  " -l " + FolderItem(log).ShellPath() + " start");
    const long pid = tobrinka_test::PostmasterPid(data);
    tobrinka_test::WatchServer(pid);
    ASSERT_EQ(shell.ErrorCode(), 0) << shell.ReadAll();
    {
        auto db = tobrinka_test::Connect(port, "data", Settings::DatabasePassword());
        ASSERT_EQ(PQstatus(db.get()), CONNECTION_OK) << PQerrorMessage(db.get());
        EXPECT_EQ(show(db.get(), "synchronous_commit"), "on");
        EXPECT_EQ(show(db.get(), "wal_level"), "replica");
        EXPECT_EQ(show(db.get(), "max_wal_senders"), "10");
        EXPECT_EQ(show(db.get(), "fsync"), "on");
    }
    shell.Execute(tobrinka_test::LauncherFolder() + "pg_ctl " +
                  tobrinka_test::AccountOption(account) + " -D " + FolderItem(data).ShellPath() +
                  " -w stop");
    EXPECT_EQ(shell.ErrorCode(), 0) << shell.ReadAll();
    tobrinka_test::StopServerNow(pid);
}

} // namespace

namespace {

// A converter killed while initdb ran leaves its password file in /tmp: the next cluster
// made takes such files away, those of converters still running stay.
TEST(LifeCycleTest, PasswordFilesOfEndedConvertersAreTakenAway) {
    tobrinka_test::ServerFixture server;
    ConvWindow& w = server.Window();
    server.Prepare();
    // A process id that is gone: a child that has ended and been waited for.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string stale = "/tmp/tobrinka-pw-" + std::to_string(gone) + "-Ab12Cd";
    const std::string live = "/tmp/tobrinka-pw-" + std::to_string(::getpid()) + "-Ef34Gh";
    for (const std::string& file : {stale, live}) {
        WriteFile(file, "geheim\n");
        ASSERT_EQ(
            ::chown(file.c_str(), static_cast<uid_t>(w.ServerUid), static_cast<gid_t>(w.ServerGid)),
            0);
    }
    w.InitDB();
    EXPECT_TRUE(fs::exists(server.DataPath() + "/PG_VERSION")) << server.LogText();
    EXPECT_FALSE(fs::exists(stale)) << "the file of an ended converter stays";
    EXPECT_TRUE(fs::exists(live)) << "the file of a running converter went";
    fs::remove(live);
    for (const std::string& file : PasswordFiles())
        EXPECT_EQ(file.find("/tmp/tobrinka-pw-" + std::to_string(::getpid()) + "-"),
                  std::string::npos)
            << "this run's own file stays: " << file;
}

} // namespace
