// Operations the wizard's flow does not reach, against a running server: the lock-file
// test, a configuration reload, login roles and the last line of the server's log.

#include "tests/server/ServerTestSupport.h"
#include "tests/support/ServerFixture.h"

#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/settings/Settings.h"
#include "wizard/ConvWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <thread>

namespace {

using namespace server_tests;
using tobrinka_test::Connect;
using tobrinka_test::QueryValue;

// Each test starts with the run's server up; a failed Up() in SetUp is fatal, so the test body
// never runs against a server that did not start.
class RunningServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Up()); }

    // The window's connection to "data", as the conversion has it.
    void ConnectMainDB() {
        // Builds the same connection the conversion uses: the host is the run's socket folder, not
        // a TCP address, and the peer must be the server account. MainDB is set only after Connect
        // succeeds, because the ASSERT returns early, so a failed connect leaves it as it was.
        auto db = std::make_shared<PostgreSQLDatabase>();
        db->SetHost(server_.Window().RunSocketFolder);
        db->SetRequirePeer(server_.Window().ServerAccountName());
        db->SetPort(server_.Port());
        db->SetDatabaseName("data");
        db->SetUserName("tobrinkaserver");
        db->SetPassword(Settings::DatabasePassword());
        ASSERT_TRUE(db->Connect()) << db->ErrorMessage();
        server_.Window().MainDB = db;
    }

    tobrinka_test::ServerFixture server_;
};

TEST_F(RunningServerTest, LockFileNamesTheRunningServer) {
    // The lock-file check must follow the server: true while it runs, false once Stop has ended
    // it.
    EXPECT_TRUE(server_.Window().CheckForPostmasterPID());
    server_.Stop();
    EXPECT_FALSE(server_.Window().CheckForPostmasterPID());
}

TEST_F(RunningServerTest, ReloadTakesTheChangedConfiguration) {
    {
        auto before = Connect(server_.Port(), "data", Settings::DatabasePassword());
        // The value is checked first, so that a later "7MB" can only come from the reload.
        ASSERT_NE(QueryValue(before.get(), "show work_mem"), "7MB");
    }
    // Appended last, so this line takes precedence over any earlier work_mem in the file.
    std::ofstream(server_.DataPath() + "/postgresql.conf", std::ios::app) << "work_mem = '7MB'\n";
    server_.Window().pg_ctl_reload();
    std::string value;
    // The reload is not waited for, so each pass opens a new connection and asks again: 100 tries
    // 50 ms apart, about five seconds, ending early once "7MB" is seen.
    for (int i = 0; i < 100 && value != "7MB"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto after = Connect(server_.Port(), "data", Settings::DatabasePassword());
        value = QueryValue(after.get(), "show work_mem");
    }
    EXPECT_EQ(value, "7MB");
    EXPECT_EQ(server_.LogText(), "");
}

// One role request and what pg_roles must show afterwards. An unquoted name folds to lower case
// ("Reader2" is kept as "reader2"), and every case in the table with a password expects login.
struct RoleCase {
    const char* name;
    const char* role;
    const char* options;
    const char* password;
    const char* storedName; // as the server keeps it
    bool canLogIn;
    bool createdb;
};

void PrintTo(const RoleCase& c, std::ostream* os) {
    *os << c.name;
}

class RoleTest : public RunningServerTest, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(RoleTest, CreatesExactlyTheRoleAsked) {
    const RoleCase& c = GetParam();
    ConnectMainDB();
    server_.Window().dbCreateRole(c.role, c.options, c.password);
    EXPECT_EQ(server_.Window().MainDB->ErrorCode(), 0) << server_.Window().MainDB->ErrorMessage();

    auto admin = Connect(server_.Port(), "data", Settings::DatabasePassword());
    // Makes a SQL literal by doubling single quotes, so o'brien "x" becomes 'o''brien "x"'.
    const std::string name = "'" + Replaced(c.storedName, "'", "''") + "'";
    EXPECT_EQ(QueryValue(admin.get(), "select count(*) from pg_roles where rolname = " + name),
              "1");
    // Both flags come back in one value, for example "true,false" for "clerk".
    EXPECT_EQ(QueryValue(admin.get(),
                         "select rolcanlogin::text || ',' || rolcreatedb::text from pg_roles "
                         "where rolname = " +
                             name),
              std::string(c.canLogIn ? "true" : "false") + "," + (c.createdb ? "true" : "false"));
    // Nothing else happened: the target database is still there.
    EXPECT_EQ(QueryValue(admin.get(), "select count(*) from pg_database where datname = 'data'"),
              "1");
    // Logs in through the socket folder with the stored name and the password, which proves the
    // password was kept as given. With expand_dbname 0, "data" is taken as a plain database name.
    if (c.canLogIn) {
        const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
        const std::string port = std::to_string(server_.Port());
        const std::string host = server_.Window().RunSocketFolder;
        const char* values[] = {host.c_str(), port.c_str(), "data",
                                c.storedName, c.password,   nullptr};
        tobrinka_test::PGconnPtr login(PQconnectdbParams(keys, values, 0));
        EXPECT_EQ(PQstatus(login.get()), CONNECTION_OK) << PQerrorMessage(login.get());
    }
}

// The last case puts a statement into the name; the pg_database check above shows that "data"
// survived it.
INSTANTIATE_TEST_SUITE_P(
    Roles, RoleTest,
    ::testing::Values(RoleCase{"NameOnly", "reader", "", "", "reader", false, false},
                      RoleCase{"NameFoldsLikeABareName", "Reader2", "", "", "reader2", false,
                               false},
                      RoleCase{"PasswordGivesLogin", "clerk", "", "s3cret", "clerk", true, false},
                      RoleCase{"OptionsFollow", "maker", "CREATEDB", "pw", "maker", true, true},
                      RoleCase{"QuotesInNameAndPassword", "o'brien \"x\"", "", "pa'ss\\word",
                               "o'brien \"x\"", true, false},
                      RoleCase{"NameCannotEndTheStatement", "x; drop database data; --", "", "",
                               "x; drop database data; --", false, false}),
    [](const ::testing::TestParamInfo<RoleCase>& info) { return info.param.name; });

// A statement the server refuses is written to its log: the password in it must already
// be hashed.  The role is made, and its login works, only when the statement is sound.
TEST_F(RunningServerTest, ARefusedRoleStatementLeavesNoPasswordInTheServersLog) {
    ConnectMainDB();
    const std::string password = "Klartext-7341";
    // The unknown option makes the statement fail. The second call with the same name must then
    // succeed, which shows the refused call left no "clerk" behind.
    server_.Window().dbCreateRole("clerk", "NO_SUCH_OPTION", password);
    EXPECT_NE(server_.Window().MainDB->ErrorCode(), 0);
    server_.Window().dbCreateRole("clerk", "", password);
    EXPECT_EQ(server_.Window().MainDB->ErrorCode(), 0) << server_.Window().MainDB->ErrorMessage();

    const std::string log = server_.ServerLogText();
    // The refusal reaches the server's log, but the plain password must not appear anywhere in it.
    EXPECT_NE(log.find("NO_SUCH_OPTION"), std::string::npos) << "the refusal was logged:\n" << log;
    EXPECT_EQ(log.find(password), std::string::npos) << log;
    const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const std::string port = std::to_string(server_.Port());
    const std::string host = server_.Window().RunSocketFolder;
    const char* values[] = {host.c_str(), port.c_str(), "data", "clerk", password.c_str(), nullptr};
    tobrinka_test::PGconnPtr login(PQconnectdbParams(keys, values, 0));
    EXPECT_EQ(PQstatus(login.get()), CONNECTION_OK) << PQerrorMessage(login.get());
}

TEST_F(RunningServerTest, LastLineOfTheServersLog) {
    std::string log = server_.ServerLogText();
    ASSERT_FALSE(log.empty());
    // Trailing newlines are dropped so that the expected line is the last one with text. With no
    // newline left, rfind gives npos, npos + 1 wraps to 0, and the whole text is expected.
    while (!log.empty() && log.back() == '\n')
        log.pop_back();
    const std::string expected = log.substr(log.rfind('\n') + 1);
    EXPECT_EQ(server_.Window().GetLastLine(log), expected);
    // GetLastLine writes exactly one entry to the window's own log, with the line as its message.
    const auto entries = ParseLog(server_.LogText());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].tag, "Aktuelle Zeile");
    EXPECT_EQ(entries[0].message, expected);
}

} // namespace
