// The target database driver against a real PostgreSQL 15 server of its own.

#include "platform/postgresql/PostgreSQLDatabase.h"
#include "ThrowawayServer.h"
#include "platform/framework/App.h"
#include "tests/support/CountingListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

ThrowawayServer* gServer = nullptr;

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server_ = std::make_unique<ThrowawayServer>();
        gServer = server_.get();
    }
    void TearDown() override {
        gServer = nullptr;
        server_.reset();
    }

private:
    std::unique_ptr<ThrowawayServer> server_;
};

[[maybe_unused]] auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

const String kNotConnected = "An unknown error has occurred.";

std::shared_ptr<PostgreSQLDatabase> NewDatabase(const String& name = "postgres") {
    auto db = std::make_shared<PostgreSQLDatabase>();
    db->SetHost("localhost");
    db->SetPort(gServer->Port());
    db->SetDatabaseName(name);
    db->SetUserName(ThrowawayServer::kUser);
    db->SetPassword(ThrowawayServer::kPassword);
    return db;
}

// Collects the server's notices for the test that installs it.
class NoticeCollector {
public:
    NoticeCollector() {
        PostgreSQLDatabase::SetNoticeHandler([this](const String& m) { notices.push_back(m); });
    }
    ~NoticeCollector() { PostgreSQLDatabase::SetNoticeHandler(nullptr); }
    std::vector<String> notices;
};

class PostgreSQL : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(gServer, nullptr);
        ASSERT_TRUE(gServer->Running()) << gServer->Failure();
        db = NewDatabase();
        ASSERT_TRUE(db->Connect()) << db->ErrorMessage();
    }

    void Exec(const String& sql) {
        db->SQLExecute(sql);
        ASSERT_EQ(db->ErrorCode(), 0) << sql << ": " << db->ErrorMessage();
    }

    // The first field of the first row as text, or nothing when the select fails.
    std::optional<String> One(const String& sql, PostgreSQLDatabase* on = nullptr) {
        auto rs = (on ? on : db.get())->SQLSelect(sql);
        if (!rs || rs->EOF()) {
            return std::nullopt;
        }
        return rs->IdxField(1)->Value().StringValue();
    }

    bool TableExists(const String& name) {
        return One("select count(*) from pg_class where relname = '" + name + "'") == "1";
    }

    std::shared_ptr<PostgreSQLDatabase> db;
};

// --- Connection --------------------------------------------------------------------------

TEST_F(PostgreSQL, ConnectSetsTheClientEncodingAndLeavesNoError) {
    EXPECT_TRUE(db->IsConnected());
    EXPECT_EQ(db->ErrorCode(), 0);
    EXPECT_FALSE(db->Error());
    EXPECT_EQ(One("show client_encoding"), "UTF8");
}

// libpq's variables around a connection, each case a set of them.  "{port}" in a value
// stands for the server's port, "{dir}" for a folder of the test's own that holds a
// service file for the service "fremd" (as pg_service.conf, and as fremd.conf for
// PGSERVICEFILE) leading to the listener at 127.0.0.2 on the server's port.
struct LibpqCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables;
    // Not connected, with the variable named; else connected to the server it was given.
    const char* refusedFor;
};

void PrintTo(const LibpqCase& c, std::ostream* os) {
    *os << c.name;
}

class LibpqVariables : public PostgreSQL, public ::testing::WithParamInterface<LibpqCase> {};

// A variable that would send the connection elsewhere, or change its session, keeps it
// from being made at all; those of the parameters it gives itself change nothing.  Either
// way nothing reaches the listener where the variables lead.
TEST_P(LibpqVariables, SendNoConnectionElsewhere) {
    const LibpqCase& c = GetParam();
    const int port = gServer->Port();
    tobrinka_test::CountingListener elsewhere("127.0.0.2", port);
    ASSERT_TRUE(elsewhere.Listening());
    char folder[] = "/tmp/tobrinka-libpq-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string service =
        "[fremd]\nhostaddr=127.0.0.2\nport=" + std::to_string(port) + "\nsslmode=disable\n";
    std::ofstream(dir + "/pg_service.conf") << service;
    std::ofstream(dir + "/fremd.conf") << service;
    std::ofstream(dir + "/pgpass") << "*:*:*:*:falsch\n";
    ::chmod((dir + "/pgpass").c_str(), 0600);

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const auto& [name, pattern] : c.variables) {
        std::string value = pattern;
        for (const auto& [key, by] :
             {std::pair<std::string, std::string>{"{port}", std::to_string(port)}, {"{dir}", dir}})
            if (const size_t at = value.find(key); at != std::string::npos)
                value.replace(at, key.size(), by);
        const char* old = std::getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    auto other = NewDatabase();
    const bool connected = other->Connect();
    for (const auto& [name, value] : saved) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::filesystem::remove_all(dir);

    if (c.refusedFor != nullptr) {
        EXPECT_FALSE(connected);
        EXPECT_NE(other->ErrorMessage().find(c.refusedFor), String::npos) << other->ErrorMessage();
    } else {
        ASSERT_TRUE(connected) << other->ErrorMessage();
        EXPECT_EQ(One("select current_database() || ' ' || current_user", other.get()),
                  "postgres " + String(ThrowawayServer::kUser));
        EXPECT_EQ(One("show client_encoding", other.get()), "UTF8");
        EXPECT_EQ(One("show default_transaction_read_only", other.get()), "off");
    }
    EXPECT_EQ(elsewhere.Stop(), 0) << "connections that reached the listener";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibpqVariables,
    ::testing::Values(LibpqCase{"HostAddress", {{"PGHOSTADDR", "127.0.0.2"}}, "PGHOSTADDR"},
                      LibpqCase{"ServiceFile",
                                {{"PGSERVICE", "fremd"}, {"PGSERVICEFILE", "{dir}/fremd.conf"}},
                                "PGSERVICE"},
                      LibpqCase{"SystemServiceFile",
                                {{"PGSERVICE", "fremd"}, {"PGSYSCONFDIR", "{dir}"}},
                                "PGSERVICE"},
                      LibpqCase{"SessionOptions",
                                {{"PGOPTIONS", "-c default_transaction_read_only=on"}},
                                "PGOPTIONS"},
                      LibpqCase{"TimeZone", {{"PGTZ", "Pacific/Chatham"}}, "PGTZ"},
                      LibpqCase{"ParametersTheConnectionGives",
                                {{"PGHOST", "127.0.0.2"},
                                 {"PGPORT", "{port}"},
                                 {"PGUSER", "fremd"},
                                 {"PGDATABASE", "template1"},
                                 {"PGPASSWORD", "falsch"},
                                 {"PGPASSFILE", "{dir}/pgpass"},
                                 {"PGSSLMODE", "require"},
                                 {"PGGSSENCMODE", "require"},
                                 {"PGCHANNELBINDING", "require"},
                                 {"PGTARGETSESSIONATTRS", "standby"},
                                 {"PGCLIENTENCODING", "LATIN1"},
                                 {"PGCONNECT_TIMEOUT", "30"}},
                                nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PostgreSQL, FailedConnectionsLeaveCode4AndEveryCallFailsTheSameWay) {
    struct Case {
        const char* what;
        void (*change)(PostgreSQLDatabase&);
    };
    const Case cases[] = {
        {"no server on the port",
         [](PostgreSQLDatabase& d) { d.SetPort(ThrowawayServer::FreePort()); }},
        {"wrong password", [](PostgreSQLDatabase& d) { d.SetPassword("738"); }},
        {"missing database", [](PostgreSQLDatabase& d) { d.SetDatabaseName("data"); }},
        // Spliced into a connection string this would name the database "postgres".
        {"database name holding options",
         [](PostgreSQLDatabase& d) { d.SetDatabaseName("nosuchdb' dbname='postgres"); }},
        {"database name as a URI",
         [](PostgreSQLDatabase& d) { d.SetDatabaseName("postgresql://localhost/postgres"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto other = NewDatabase();
        c.change(*other);
        EXPECT_FALSE(other->Connect());
        EXPECT_FALSE(other->IsConnected());
        EXPECT_EQ(other->ErrorCode(), 4);
        EXPECT_EQ(other->ErrorMessage(), kNotConnected);

        other->SQLExecute("select 1");
        EXPECT_EQ(other->ErrorCode(), 4);
        EXPECT_EQ(other->SQLSelect("select 1"), nullptr);
        EXPECT_EQ(other->ErrorCode(), 4);
        DatabaseRecord row;
        row.SetIntegerColumn("a", 1);
        other->InsertRecord("t", row);
        EXPECT_EQ(other->ErrorCode(), 4);
        other->Commit();
        EXPECT_EQ(other->ErrorCode(), 4);
        EXPECT_EQ(other->CreateLargeObject(), 0);
        EXPECT_EQ(other->ErrorCode(), 4);
        EXPECT_EQ(other->OpenLargeObject(1, False), nullptr);
        EXPECT_EQ(other->ErrorMessage(), kNotConnected);
    }
}

TEST_F(PostgreSQL, ConnectingTwiceGivesAFreshWorkingSession) {
    Exec("create table twice (a integer)");
    DatabaseRecord row;
    row.SetIntegerColumn("a", 1);
    db->InsertRecord("twice", row);
    ASSERT_EQ(db->ErrorCode(), 0);

    // The new session knows none of the old one's prepared inserts.
    ASSERT_TRUE(db->Connect());
    EXPECT_EQ(db->ErrorCode(), 0);
    db->InsertRecord("twice", row);
    EXPECT_EQ(db->ErrorCode(), 0) << db->ErrorMessage();
    EXPECT_EQ(One("select count(*) from twice"), "2");
    EXPECT_EQ(One("show client_encoding"), "UTF8");
}

TEST_F(PostgreSQL, CloseLeavesAnUnconnectedObject) {
    db->Close();
    EXPECT_FALSE(db->IsConnected());
    db->SQLExecute("select 1");
    EXPECT_EQ(db->ErrorCode(), 4);
    EXPECT_EQ(db->ErrorMessage(), kNotConnected);
    db->Close(); // closing twice is harmless
}

// --- Statements and errors -----------------------------------------------------------------

TEST_F(PostgreSQL, RejectedStatementsGiveCode3AndTheNextCallClearsIt) {
    Exec("create table if not exists victim (a integer)");
    const char* rejected[] = {
        "selec 1",
        "select * from no_such_table",
        "insert into victim values ('not a number')",
        // One call runs one statement: nothing after the first may run.
        "select 1; drop table victim",
    };
    for (const char* sql : rejected) {
        SCOPED_TRACE(sql);
        db->SQLExecute(sql);
        EXPECT_EQ(db->ErrorCode(), 3);
        EXPECT_TRUE(db->Error());
        EXPECT_FALSE(db->ErrorMessage().empty());
        // The message is the server's own, without context lines quoting the statement.
        EXPECT_EQ(db->ErrorMessage().find("LINE"), String::npos) << db->ErrorMessage();

        EXPECT_EQ(db->SQLSelect(sql), nullptr);
        EXPECT_EQ(db->ErrorCode(), 3);

        db->SQLExecute("select 1");
        EXPECT_EQ(db->ErrorCode(), 0);
        EXPECT_EQ(db->ErrorMessage(), "");
    }
    EXPECT_TRUE(TableExists("victim"));
}

TEST_F(PostgreSQL, RecordSetsGiveTypedValuesByNameAndPosition) {
    auto rs = db->SQLSelect("select 7::int4 as i, 5000000000::int8 as big, 2.5::float8 as d, "
                            "true as b, 'wählen'::text as t, null::text as n, "
                            "'\\x00ff41'::bytea as bytes, 42::oid as o, max(x) from "
                            "(values (3), (9)) v(x)");
    ASSERT_NE(rs, nullptr) << db->ErrorMessage();
    EXPECT_EQ(rs->RecordCount(), 1);
    EXPECT_EQ(rs->FieldCount(), 9);
    EXPECT_EQ(rs->Field("i")->Value().Type(), Variant::TypeInt32);
    EXPECT_EQ(rs->Field("I")->Value().Int32Value(), 7);
    EXPECT_EQ(rs->Field("big")->Value().Type(), Variant::TypeInt64);
    EXPECT_EQ(rs->Field("big")->Value().Int64Value(), 5000000000);
    EXPECT_EQ(rs->Field("d")->Value().Type(), Variant::TypeDouble);
    EXPECT_EQ(rs->Field("d")->Value().DoubleValue(), 2.5);
    EXPECT_EQ(rs->Field("b")->Value().Type(), Variant::TypeBoolean);
    EXPECT_TRUE(rs->Field("b")->Value().BooleanValue());
    EXPECT_EQ(rs->Field("t")->StringValue(), "wählen");
    EXPECT_TRUE(rs->Field("n")->Value().IsNull());
    EXPECT_EQ(rs->Field("bytes")->StringValue(), String("\0\xff"
                                                        "A",
                                                        3));
    EXPECT_EQ(rs->Field("o")->Value().Type(), Variant::TypeUInt32);
    EXPECT_EQ(rs->Field("MAX")->Value().Int32Value(), 9);
    EXPECT_EQ(rs->IdxField(2)->Name(), "big");
    EXPECT_EQ(rs->IdxField(0), nullptr);
    EXPECT_EQ(rs->IdxField(10), nullptr);
    EXPECT_EQ(rs->Field("nosuchfield"), nullptr);
}

TEST_F(PostgreSQL, RecordSetsAreReadForwardToTheEnd) {
    auto rs = db->SQLSelect("select g from generate_series(1, 3) g");
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->RecordCount(), 3);
    std::vector<Int32> seen;
    for (; !rs->EOF(); rs->MoveNext()) {
        seen.push_back(rs->Field("g")->Value().Int32Value());
    }
    EXPECT_EQ(seen, (std::vector<Int32>{1, 2, 3}));
    rs->MoveNext(); // past the end stays at the end
    EXPECT_TRUE(rs->EOF());
    EXPECT_TRUE(rs->Field("g")->Value().IsNull());
    rs->Close();
    EXPECT_EQ(rs->RecordCount(), 0);

    // An aggregate over an empty table answers one row whose value is nil, read as "".
    Exec("create table empty_one (id bigint)");
    auto max = db->SQLSelect("select max(id) from empty_one");
    ASSERT_NE(max, nullptr);
    EXPECT_EQ(max->RecordCount(), 1);
    EXPECT_EQ(max->Field("max")->Value().StringValue(), "");
    // A statement without rows still gives an (empty) set.
    auto none = db->SQLSelect("create table made_by_select (a int)");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->RecordCount(), 0);
    EXPECT_TRUE(none->EOF());
}

// --- Inserts -------------------------------------------------------------------------------

TEST_F(PostgreSQL, TrickyTextsArriveUnchanged) {
    Exec("create table if not exists victim (a integer)");
    Exec("create table texts (id integer, t text)");
    struct Case {
        const char* what;
        String text;
        String stored;
    };
    const Case cases[] = {
        {"single quote", "it's", "it's"},
        {"backslash", "C:\\Daten\\neu", "C:\\Daten\\neu"},
        {"double quote", "say \"hi\"", "say \"hi\""},
        {"all three together", "'\\\"", "'\\\""},
        {"NUL byte becomes \\000", String("a\0b\0", 4), "a\\000b\\000"},
        {"text that looks escaped", "\\000 and \\x41 and E'x'", "\\000 and \\x41 and E'x'"},
        {"non-ASCII", "wählen – ✓ 𝄞", "wählen – ✓ 𝄞"},
        {"line ends and tabs", "a\r\nb\tc", "a\r\nb\tc"},
        {"SQL", "x'); drop table victim; --", "x'); drop table victim; --"},
        {"empty", "", ""},
    };
    Int32 id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DatabaseRecord row;
        row.SetIntegerColumn("ID", ++id);
        row.SetColumn("T", c.text);
        db->InsertRecord("TEXTS", row);
        ASSERT_EQ(db->ErrorCode(), 0) << db->ErrorMessage();
        EXPECT_EQ(One("select t from texts where id = " + std::to_string(id)), c.stored);
    }
    EXPECT_TRUE(TableExists("victim"));

    // Bytes that are no UTF-8 are refused by the server as a quoted literal would be.
    DatabaseRecord bad;
    bad.SetColumn("t", "\xff\xfe");
    db->InsertRecord("texts", bad);
    EXPECT_EQ(db->ErrorCode(), 3);
}

TEST_F(PostgreSQL, ParametersAreTypedAsTheLiteralsOfAnInsertWouldBe) {
    struct Case {
        const char* what;
        const char* columnType;
        void (*set)(DatabaseRecord&);
        std::optional<String> stored; // none: the server refuses the row
    };
    const Case cases[] = {
        {"a Double into bigint is rounded", "bigint",
         [](DatabaseRecord& r) { r.SetDoubleColumn("c", 3.7); }, "4"},
        {"a negative Double into bigint is rounded", "bigint",
         [](DatabaseRecord& r) { r.SetDoubleColumn("c", -2.6); }, "-3"},
        {"a legacy date text into date", "date",
         [](DatabaseRecord& r) { r.SetColumn("c", "2004/05/17"); }, "2004-05-17"},
        {"a timestamp text", "timestamp",
         [](DatabaseRecord& r) { r.SetColumn("c", "1904-01-01 12:00:00"); }, "1904-01-01 12:00:00"},
        {"a time text", "time", [](DatabaseRecord& r) { r.SetColumn("c", "13:45:07"); },
         "13:45:07"},
        {"a number text into bigint", "bigint",
         [](DatabaseRecord& r) { r.SetColumn("c", "4200000012"); }, "4200000012"},
        {"a number text into a text column stays text", "text",
         [](DatabaseRecord& r) { r.SetColumn("c", "0012"); }, "0012"},
        {"Int64 maximum", "bigint",
         [](DatabaseRecord& r) { r.SetInt64Column("c", std::numeric_limits<Int64>::max()); },
         "9223372036854775807"},
        {"a team id", "bigint", [](DatabaseRecord& r) { r.SetInt64Column("c", -7); }, "-7"},
        {"Int32 minimum", "integer",
         [](DatabaseRecord& r) { r.SetIntegerColumn("c", std::numeric_limits<Int32>::min()); },
         "-2147483648"},
        {"an Int32 into smallint", "smallint",
         [](DatabaseRecord& r) { r.SetIntegerColumn("c", 123); }, "123"},
        {"an Int32 OID into bigint", "bigint",
         [](DatabaseRecord& r) { r.SetIntegerColumn("c", -1); }, "-1"},
        {"Boolean true", "boolean", [](DatabaseRecord& r) { r.SetBooleanColumn("c", True); },
         "true"},
        {"Boolean false", "boolean", [](DatabaseRecord& r) { r.SetBooleanColumn("c", False); },
         "false"},
        {"a Double keeps its digits", "double precision",
         [](DatabaseRecord& r) { r.SetDoubleColumn("c", 0.1); }, "0.1"},
        {"a huge Double", "double precision",
         [](DatabaseRecord& r) { r.SetDoubleColumn("c", 1e300); }, "1e+300"},
        {"an empty text into date fails", "date", [](DatabaseRecord& r) { r.SetColumn("c", ""); },
         std::nullopt},
        {"a rebuilt day 0 fails", "date", [](DatabaseRecord& r) { r.SetColumn("c", "2004-05-0"); },
         std::nullopt},
        {"a decimal text into bigint fails, as a quoted literal does", "bigint",
         [](DatabaseRecord& r) { r.SetColumn("c", "3.7"); }, std::nullopt},
        {"an Int64 beyond integer fails", "integer",
         [](DatabaseRecord& r) { r.SetInt64Column("c", 5000000000); }, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const String table = "typed_" + std::to_string(++n);
        Exec("create table " + table + " (c " + c.columnType + ")");
        DatabaseRecord row;
        c.set(row);
        db->InsertRecord(table, row);
        if (c.stored) {
            ASSERT_EQ(db->ErrorCode(), 0) << db->ErrorMessage();
            EXPECT_EQ(One("select c::text from " + table), *c.stored);
        } else {
            EXPECT_EQ(db->ErrorCode(), 3);
            EXPECT_EQ(One("select count(*) from " + table), "0");
        }
    }
}

TEST_F(PostgreSQL, NamesFromLegacyDataOnlyEverNameSomething) {
    Exec("create table if not exists victim (a integer)");
    const String names[] = {
        "user",
        "select",
        "Order",
        "we\"ird",
        "with blank",
        "semi;colon",
        "x\" (a) values (1); drop table victim; --",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const String table = PostgreSQLDatabase::QuoteIdent(name);
        Exec("create table " + table + " (" + table + " text, plain integer)");
        DatabaseRecord row;
        row.SetColumn(name, "v");
        row.SetIntegerColumn("PLAIN", 1);
        db->InsertRecord(name, row);
        ASSERT_EQ(db->ErrorCode(), 0) << db->ErrorMessage();
        EXPECT_EQ(One("select " + table + " from " + table), "v");
    }
    EXPECT_TRUE(TableExists("victim"));
    EXPECT_EQ(PostgreSQLDatabase::QuoteIdent("NOTE"), "\"note\"");
    EXPECT_EQ(PostgreSQLDatabase::QuoteIdent("Ä\"b"), "\"Ä\"\"b\"");

    // Folding matches the server's: a table made with bare upper-case names takes rows
    // whose names are spelled in any case.
    Exec("create table NOTE (RECID bigint, Title text)");
    DatabaseRecord row;
    row.SetInt64Column("RecID", 1);
    row.SetColumn("TITLE", "x");
    db->InsertRecord("NOTE", row);
    EXPECT_EQ(db->ErrorCode(), 0) << db->ErrorMessage();
    EXPECT_EQ(One("select title from note where recid = 1"), "x");
}

TEST_F(PostgreSQL, ARowWithoutColumnsSendsNothing) {
    // Sent as "DEFAULT VALUES" this row would break the NOT NULL rule.
    Exec("create table strict_one (a integer not null)");
    NoticeCollector notices;
    DatabaseRecord empty;
    db->SQLExecute("selec 1"); // an old error must not survive the call
    db->InsertRecord("strict_one", empty);
    EXPECT_EQ(db->ErrorCode(), 0);
    db->InsertRecord("no_such_table", empty);
    EXPECT_EQ(db->ErrorCode(), 0);
    EXPECT_EQ(One("select count(*) from strict_one"), "0");

    auto unconnected = NewDatabase();
    unconnected->InsertRecord("strict_one", empty);
    EXPECT_EQ(unconnected->ErrorCode(), 0);
}

TEST_F(PostgreSQL, InsertsArePreparedOncePerTableAndColumnSet) {
    Exec("create table prepared_one (a bigint, b text)");
    Exec("create table prepared_two (a bigint, b text)");
    const auto prepared = [&] { return One("select count(*) from pg_prepared_statements"); };
    const auto insert = [&](const String& table, bool withB, bool asInt32) {
        DatabaseRecord row;
        if (asInt32) {
            row.SetIntegerColumn("a", 1);
        } else {
            row.SetInt64Column("a", 1);
        }
        if (withB) {
            row.SetColumn("b", "x");
        }
        db->InsertRecord(table, row);
        ASSERT_EQ(db->ErrorCode(), 0) << db->ErrorMessage();
    };
    for (int i = 0; i < 3; ++i) {
        insert("prepared_one", true, false);
    }
    EXPECT_EQ(prepared(), "1");
    insert("PREPARED_ONE", true, false); // the same table in other spelling: another text
    insert("prepared_one", false, false);
    insert("prepared_one", true, true);
    insert("prepared_two", true, false);
    insert("prepared_one", true, false);
    EXPECT_EQ(prepared(), "5");
    EXPECT_EQ(One("select count(*) from prepared_one"), "7");

    // A failed prepare is not kept: once the table exists, the same row goes in.
    DatabaseRecord row;
    row.SetInt64Column("a", 1);
    db->InsertRecord("late_table", row);
    EXPECT_EQ(db->ErrorCode(), 3);
    Exec("create table late_table (a bigint)");
    db->InsertRecord("late_table", row);
    EXPECT_EQ(db->ErrorCode(), 0) << db->ErrorMessage();
}

// --- Transactions and notices --------------------------------------------------------------

TEST_F(PostgreSQL, CommitSendsCommitOnlyInsideATransaction) {
    Exec("create table committed (a integer)");
    auto other = NewDatabase();
    ASSERT_TRUE(other->Connect());
    NoticeCollector notices;
    DatabaseRecord row;
    row.SetIntegerColumn("a", 1);

    // Autocommit: a COMMIT now would draw the warning "no transaction in progress".
    db->InsertRecord("committed", row);
    db->Commit();
    EXPECT_EQ(db->ErrorCode(), 0);
    EXPECT_TRUE(notices.notices.empty()) << notices.notices.front();
    EXPECT_EQ(One("select count(*) from committed", other.get()), "1");

    Exec("BEGIN TRANSACTION");
    db->InsertRecord("committed", row);
    EXPECT_EQ(One("select count(*) from committed", other.get()), "1");
    db->Commit();
    EXPECT_EQ(db->ErrorCode(), 0);
    EXPECT_EQ(One("select count(*) from committed", other.get()), "2");
    EXPECT_TRUE(notices.notices.empty());

    // A failed transaction is ended by Commit, and the connection is usable again.
    Exec("BEGIN TRANSACTION");
    db->InsertRecord("committed", row);
    db->SQLExecute("selec 1");
    db->InsertRecord("committed", row);
    EXPECT_EQ(db->ErrorCode(), 3); // the transaction is aborted
    db->Commit();
    EXPECT_EQ(db->ErrorCode(), 0);
    db->InsertRecord("committed", row);
    EXPECT_EQ(db->ErrorCode(), 0) << db->ErrorMessage();
    EXPECT_EQ(One("select count(*) from committed", other.get()), "3");
}

TEST_F(PostgreSQL, NoticesGoToTheHandlerNeverToStderr) {
    NoticeCollector notices;
    ::testing::internal::CaptureStderr();
    Exec("DO $$ BEGIN RAISE NOTICE 'hello %', 42; END $$");
    Exec("END TRANSACTION"); // outside a transaction: a warning
    const String stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stderrText, "");
    ASSERT_EQ(notices.notices.size(), 2u);
    EXPECT_NE(notices.notices[0].find("hello 42"), String::npos) << notices.notices[0];

    // Without a handler they are dropped, still not printed.
    PostgreSQLDatabase::SetNoticeHandler(nullptr);
    ::testing::internal::CaptureStderr();
    Exec("DO $$ BEGIN RAISE NOTICE 'quiet'; END $$");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// --- Pipelined inserts ---------------------------------------------------------------------

// Collects what the pipeline hands back, with the number of the insert being sent at the
// time (0 once the sending is over).
struct FailureLog {
    struct Entry {
        PostgreSQLDatabase::InsertFailure failure;
        int during;
    };
    PostgreSQLDatabase::InsertFailureHandler Handler() {
        return [this](const PostgreSQLDatabase::InsertFailure& f) {
            entries.push_back({f, sending});
        };
    }
    std::vector<Entry> entries;
    int sending = 0;
};

class PipelinedInserts : public PostgreSQL {
protected:
    // Rows 1..n into a smallint column, each labelled with its number; the rows in
    // `failing` carry a number beyond smallint, which the server refuses.
    void Send(const String& table, int n, const std::vector<int>& failing, FailureLog& log) {
        for (int i = 1; i <= n; ++i) {
            DatabaseRecord row;
            const bool fails = std::find(failing.begin(), failing.end(), i) != failing.end();
            row.SetIntegerColumn("n", fails ? 70000 + i : i);
            log.sending = i;
            db->InsertRecord(table, row, std::to_string(i));
            // A pipelined insert returns before its answer: never with the server's error.
            ASSERT_EQ(db->ErrorCode(), 0) << "insert " << i << ": " << db->ErrorMessage();
        }
        log.sending = 0;
    }

    // The message a waiting insert of the same refused row gets.
    String RefusedMessage(const String& table) {
        DatabaseRecord row;
        row.SetIntegerColumn("n", 70000);
        db->InsertRecord(table, row);
        EXPECT_EQ(db->ErrorCode(), 3);
        return db->ErrorMessage();
    }

    // The numbers in the table as one text, for comparing at a glance.
    String Numbers(const String& table, PostgreSQLDatabase* on = nullptr) {
        return One("select coalesce(string_agg(n::text, ',' order by n), '') from " + table, on)
            .value_or("<failed>");
    }

    static String Expected(int n, const std::vector<int>& failing) {
        String text;
        for (int i = 1; i <= n; ++i) {
            if (std::find(failing.begin(), failing.end(), i) == failing.end()) {
                text += (text.empty() ? "" : ",") + std::to_string(i);
            }
        }
        return text;
    }
};

TEST_F(PipelinedInserts, EachRefusedInsertComesBackOnceInOrderAndTheOthersGoIn) {
    struct Case {
        Int32 depth;
        int rows;
        std::vector<int> failing;
    };
    const Case cases[] = {
        {256, 600, {300}},            // one in the middle of many
        {256, 600, {1, 2, 599, 600}}, // at both ends, the last read only at the finish
        {4, 50, {10, 11, 12, 13, 14, 30}},
        {1, 20, {5, 20}}, // each answer read within its own call
        {1000, 40, {}},
    };
    int number = 0;
    for (const auto& c : cases) {
        const String table = "piped_" + std::to_string(++number);
        SCOPED_TRACE(table);
        Exec("create table " + table + " (n smallint)");
        const String refused = RefusedMessage(table);
        FailureLog log;
        db->SetPipelineDepth(c.depth);
        db->PipelineInserts(log.Handler());
        Send(table, c.rows, c.failing, log);
        db->FinishInserts();

        ASSERT_EQ(log.entries.size(), c.failing.size());
        for (size_t k = 0; k < c.failing.size(); ++k) {
            const auto& e = log.entries[k];
            EXPECT_EQ(e.failure.table, table);
            EXPECT_EQ(e.failure.label, std::to_string(c.failing[k])) << "the row it was sent as";
            EXPECT_EQ(e.failure.code, PostgreSQLDatabase::kServerError);
            EXPECT_EQ(e.failure.message, refused);
            // No later than the send that fills the pipeline behind it, else at the finish.
            const int bound = c.failing[k] + c.depth - 1;
            if (bound <= c.rows) {
                EXPECT_GE(e.during, c.failing[k]) << "failure " << k;
                EXPECT_LE(e.during, bound) << "failure " << k;
            }
        }
        EXPECT_EQ(Numbers(table), Expected(c.rows, c.failing));
        // Back to waiting inserts: a refused row shows at once again.
        RefusedMessage(table);
        EXPECT_EQ(log.entries.size(), c.failing.size());
    }
}

// Whatever uses the connection while inserts wait for their answers runs after them, sees
// their rows, and comes after their failures have been reported.
TEST_F(PipelinedInserts, EveryOtherCallReadsTheWaitingAnswersFirst) {
    auto other = NewDatabase();
    ASSERT_TRUE(other->Connect());
    struct Case {
        const char* what;
        // Runs the call; returns what it saw of the rows, where it can tell.
        std::optional<String> (*call)(PostgreSQLDatabase& db, const String& table);
    };
    const Case cases[] = {
        {"SQLSelect",
         [](PostgreSQLDatabase& d, const String& t) -> std::optional<String> {
             auto rs = d.SQLSelect("select count(*) from " + t);
             return rs ? std::optional<String>(rs->IdxField(1)->StringValue()) : std::nullopt;
         }},
        {"SQLExecute",
         [](PostgreSQLDatabase& d, const String& t) -> std::optional<String> {
             d.SQLExecute("create table " + t + "_seen as select count(*) as c from " + t);
             auto rs = d.SQLSelect("select c from " + t + "_seen");
             return rs ? std::optional<String>(rs->IdxField(1)->StringValue()) : std::nullopt;
         }},
        {"CreateLargeObject",
         [](PostgreSQLDatabase& d, const String&) -> std::optional<String> {
             EXPECT_GT(d.CreateLargeObject(), 0) << d.ErrorMessage();
             return std::nullopt;
         }},
        {"FinishInserts",
         [](PostgreSQLDatabase& d, const String&) -> std::optional<String> {
             d.FinishInserts();
             return std::nullopt;
         }},
        {"Close",
         [](PostgreSQLDatabase& d, const String&) -> std::optional<String> {
             d.Close();
             return std::nullopt;
         }},
        {"Connect",
         [](PostgreSQLDatabase& d, const String&) -> std::optional<String> {
             EXPECT_TRUE(d.Connect());
             return std::nullopt;
         }},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(db->IsConnected() || db->Connect());
        const String table = "waiting_" + std::to_string(++number);
        Exec("create table " + table + " (n smallint)");
        FailureLog log;
        db->SetPipelineDepth(1000);
        db->PipelineInserts(log.Handler());
        Send(table, 100, {60}, log);
        // Commit has nothing to commit and need not wait for the answers.
        db->Commit();
        EXPECT_EQ(db->ErrorCode(), 0);
        EXPECT_TRUE(log.entries.empty());

        const auto seen = c.call(*db, table);
        EXPECT_EQ(log.entries.size(), 1u);
        if (seen) {
            EXPECT_EQ(*seen, "99");
        }
        EXPECT_EQ(Numbers(table, other.get()), Expected(100, {60}));
        db->FinishInserts();
        EXPECT_EQ(log.entries.size(), 1u);
    }
}

TEST_F(PipelinedInserts, InsideATransactionInsertsWaitForTheirAnswer) {
    Exec("create table in_tx (n smallint)");
    FailureLog log;
    db->PipelineInserts(log.Handler());
    Exec("BEGIN TRANSACTION");
    DatabaseRecord good;
    good.SetIntegerColumn("n", 1);
    db->InsertRecord("in_tx", good);
    EXPECT_EQ(db->ErrorCode(), 0);
    DatabaseRecord bad;
    bad.SetIntegerColumn("n", 70000);
    db->InsertRecord("in_tx", bad);
    EXPECT_EQ(db->ErrorCode(), 3); // the caller learns of it before its next statement
    db->InsertRecord("in_tx", good);
    EXPECT_EQ(db->ErrorCode(), 3); // the transaction is aborted
    db->Commit();
    EXPECT_EQ(db->ErrorCode(), 0);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(Numbers("in_tx"), "");

    // After the transaction inserts are pipelined again.
    db->InsertRecord("in_tx", bad);
    EXPECT_EQ(db->ErrorCode(), 0);
    db->FinishInserts();
    EXPECT_EQ(log.entries.size(), 1u);
}

TEST_F(PipelinedInserts, AStatementTheServerRefusesGivesItsOwnReasonForEveryRow) {
    DatabaseRecord row;
    row.SetIntegerColumn("n", 1);
    db->InsertRecord("not_yet", row);
    ASSERT_EQ(db->ErrorCode(), 3);
    const String reason = db->ErrorMessage();

    FailureLog log;
    db->PipelineInserts(log.Handler());
    for (int i = 0; i < 3; ++i) {
        db->InsertRecord("not_yet", row);
        EXPECT_EQ(db->ErrorCode(), 0);
    }
    Exec("create table not_yet (n smallint)");
    db->InsertRecord("not_yet", row);
    db->InsertRecord("not_yet", row);
    db->FinishInserts();
    ASSERT_EQ(log.entries.size(), 3u);
    for (const auto& e : log.entries) {
        EXPECT_EQ(e.failure.message, reason);
        EXPECT_EQ(e.failure.table, "not_yet");
    }
    EXPECT_EQ(Numbers("not_yet"), "1,1");
}

TEST_F(PipelinedInserts, AHandlerThatThrowsLeavesTheLaterFailuresDue) {
    Exec("create table thrown (n smallint)");
    struct Stop {};
    int calls = 0;
    db->SetPipelineDepth(1000);
    db->PipelineInserts([&](const PostgreSQLDatabase::InsertFailure&) {
        if (++calls == 1) {
            throw Stop{};
        }
    });
    FailureLog unused;
    Send("thrown", 10, {3, 7}, unused);
    EXPECT_THROW(db->SQLSelect("select 1"), Stop);
    EXPECT_EQ(calls, 1);
    db->FinishInserts();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Numbers("thrown"), Expected(10, {3, 7}));
}

TEST_F(PipelinedInserts, WithoutAConnectionTheInsertFailsAtOnce) {
    auto unconnected = NewDatabase();
    FailureLog log;
    unconnected->PipelineInserts(log.Handler());
    DatabaseRecord row;
    row.SetIntegerColumn("n", 1);
    unconnected->InsertRecord("anything", row);
    EXPECT_EQ(unconnected->ErrorCode(), 4);
    EXPECT_EQ(unconnected->ErrorMessage(), kNotConnected);
    unconnected->FinishInserts();
    EXPECT_TRUE(log.entries.empty());
}

// --- Large objects -------------------------------------------------------------------------

String Pattern(size_t size) {
    String bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}

TEST_F(PostgreSQL, LargeObjectsHoldExactlyTheBytesWritten) {
    String allBytes;
    for (int b = 0; b < 256; ++b) {
        allBytes += static_cast<char>(b);
    }
    const std::pair<const char*, String> cases[] = {
        {"empty", ""},
        {"text", "PNG? no: plain text"},
        {"every byte value", allBytes},
        {"larger than one piece on the wire", Pattern(20 * 1024 * 1024 + 17)},
    };
    std::vector<Int32> oids;
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        Exec("BEGIN TRANSACTION");
        const Int32 oid = db->CreateLargeObject();
        ASSERT_GT(oid, 0) << db->ErrorMessage();
        EXPECT_EQ(db->ErrorCode(), 0);
        auto handle = db->OpenLargeObject(oid, False);
        ASSERT_NE(handle, nullptr) << db->ErrorMessage();
        EXPECT_EQ(db->ErrorCode(), 0);
        handle->Write(bytes);
        EXPECT_EQ(db->ErrorCode(), 0) << db->ErrorMessage();
        Exec("END TRANSACTION");
        handle.reset(); // released after its transaction, as the engine does
        EXPECT_EQ(db->ErrorCode(), 0);
        auto rs = db->SQLSelect("select lo_get(" + std::to_string(oid) + ")");
        ASSERT_NE(rs, nullptr) << db->ErrorMessage();
        EXPECT_TRUE(rs->IdxField(1)->StringValue() == bytes);
        oids.push_back(oid);
    }
    for (size_t i = 1; i < oids.size(); ++i) {
        EXPECT_NE(oids[i], oids[i - 1]);
    }
}

TEST_F(PostgreSQL, LargeObjectFailuresAreReported) {
    // Opening an object that does not exist.
    Exec("BEGIN TRANSACTION");
    EXPECT_EQ(db->OpenLargeObject(987654, False), nullptr);
    EXPECT_EQ(db->ErrorCode(), 3);
    db->Commit();

    // A write that the server refuses: the handle was opened for reading only.
    Exec("BEGIN TRANSACTION");
    const Int32 oid = db->CreateLargeObject();
    auto readOnly = db->OpenLargeObject(oid, True);
    ASSERT_NE(readOnly, nullptr);
    readOnly->Write("bytes");
    EXPECT_EQ(db->ErrorCode(), 3);
    EXPECT_FALSE(db->ErrorMessage().empty());
    db->Commit();
    readOnly.reset();

    // An empty write sends nothing and so cannot fail.
    Exec("BEGIN TRANSACTION");
    auto again = db->OpenLargeObject(db->CreateLargeObject(), True);
    ASSERT_NE(again, nullptr);
    again->Write("");
    EXPECT_EQ(db->ErrorCode(), 0);
    Exec("END TRANSACTION");
}

TEST_F(PostgreSQL, AHandleFromAnEndedTransactionNeverTouchesANewerObject) {
    Exec("BEGIN TRANSACTION");
    const Int32 first = db->CreateLargeObject();
    auto stale = db->OpenLargeObject(first, False);
    ASSERT_NE(stale, nullptr);
    stale->Write("first");
    Exec("END TRANSACTION");

    // The server hands out the same descriptor number again in the next transaction.
    Exec("BEGIN TRANSACTION");
    const Int32 second = db->CreateLargeObject();
    auto fresh = db->OpenLargeObject(second, False);
    ASSERT_NE(fresh, nullptr);
    stale->Write("overwrite"); // must not land in the second object
    EXPECT_EQ(db->ErrorCode(), 3);
    stale.reset();    // must not close the second object's descriptor
    Exec("select 1"); // clears the error: Write itself only ever sets one
    fresh->Write("second");
    EXPECT_EQ(db->ErrorCode(), 0) << db->ErrorMessage();
    Exec("END TRANSACTION");
    fresh.reset();

    EXPECT_EQ(One("select convert_from(lo_get(" + std::to_string(first) + "), 'UTF8')"), "first");
    EXPECT_EQ(One("select convert_from(lo_get(" + std::to_string(second) + "), 'UTF8')"), "second");
}

TEST_F(PostgreSQL, AHandleOutlivingItsDatabaseIsHarmless) {
    Exec("BEGIN TRANSACTION");
    auto handle = db->OpenLargeObject(db->CreateLargeObject(), False);
    ASSERT_NE(handle, nullptr);
    db->Close();
    handle->Write("x");
    EXPECT_EQ(db->ErrorCode(), 4);
    db.reset();
    handle->Write("y"); // no database left to report to; nothing happens
    handle.reset();
}

// --- Waits on a server that no longer answers -------------------------------------------------

// Stops processes (SIGSTOP) until the object goes, and lets them go on (SIGCONT) then, or
// earlier through Thaw.
class Frozen {
public:
    explicit Frozen(std::vector<pid_t> pids) : pids_(std::move(pids)) {
        for (const pid_t pid : pids_) {
            EXPECT_EQ(::kill(pid, SIGSTOP), 0) << "process " << pid;
        }
    }
    ~Frozen() { Thaw(); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
    void Thaw() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGCONT);
        }
    }

private:
    std::vector<pid_t> pids_;
};

// From another thread: SIGTERM to this process after `delay`.  Should the call under test
// still wait long after that, the frozen server is let go on, so that the call ends (and
// the test fails) instead of hanging.
class LateSignal {
public:
    LateSignal(std::chrono::milliseconds delay, Frozen& frozen)
        : thread_([this, delay, &frozen] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (ended_.wait_for(lock, delay, [this] { return done_; })) {
                  return;
              }
              ::kill(::getpid(), SIGTERM);
              if (!ended_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) {
                  frozen.Thaw();
              }
          }) {}
    ~LateSignal() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }
    LateSignal(const LateSignal&) = delete;
    LateSignal& operator=(const LateSignal&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_; // last: starts once the rest is made
};

pid_t PostmasterPid() {
    std::ifstream in(gServer->Folder() + "/data/postmaster.pid");
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

// Signals that ask the program to end are noted as the program notes them, and forgotten
// again after each test; the test program's own handling of them comes back at the end.
class EndSignalWaits : public PostgreSQL {
protected:
    void SetUp() override {
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            ::sigaction(kSignals[i], nullptr, &saved_[i]);
        }
        WatchEndSignals([](Int32) {});
        ResetEndSignal();
        PostgreSQL::SetUp();
    }
    void TearDown() override {
        ResetEndSignal();
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            ::sigaction(kSignals[i], &saved_[i], nullptr);
        }
    }

    void EveryWaitOnAFrozenServerEnds(bool bySignal, const String& ended);

    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction saved_[std::size(kSignals)]{};
};

// What one case works with.
struct Waiting {
    std::shared_ptr<PostgreSQLDatabase> db;
    Int32 oid = 0;
    Ref<PostgreSQLLargeObject> object;
    std::vector<PostgreSQLDatabase::InsertFailure> failures; // from the pipeline
    int objectsWritten = 0;                                  // by the pipeline's writer
};

// Every call that waits on a frozen server: its wait ends (at the signal, or once the server
// has been silent for the answer limit) with `ended` as the call's failure, the connection
// is closed, and nothing waits again.  `bySignal`: a SIGTERM ends the waits; otherwise the
// signal comes only long after the limit, as a safety net.
void EndSignalWaits::EveryWaitOnAFrozenServerEnds(bool bySignal, const String& ended) {
    Exec("create table if not exists frozen_rows (n integer)");
    Exec("create table if not exists frozen_objects (n integer, o oid)");
    const auto row = [](int n) {
        DatabaseRecord r;
        r.SetIntegerColumn("n", n);
        return r;
    };
    struct Case {
        const char* what;
        // Made ready while the server still answers.
        std::function<void(Waiting&)> prepare;
        // The call that waits, and what it left behind.
        std::function<void(Waiting&)> call;
        std::function<void(Waiting&)> check;
        bool connected = true; // false: the call opens the connection
    };
    const auto failedAsEnded = [&ended](Waiting& w) {
        EXPECT_EQ(w.db->ErrorCode(), PostgreSQLDatabase::kServerError);
        EXPECT_EQ(w.db->ErrorMessage(), ended);
    };
    const auto nothing = [](Waiting&) {};
    // Three inserts into a pipeline three deep: the third waits for the first's answer.
    const auto pipelined = [&ended](bool objects) -> Case {
        const String table = objects ? "frozen_objects" : "frozen_rows";
        const auto make = [objects](int n) {
            DatabaseRecord r;
            r.SetIntegerColumn("n", n);
            if (objects) {
                r.SetLargeObjectColumn("o", "bytes of " + std::to_string(n));
            }
            return r;
        };
        return {objects ? "the pipelined insert of rows with large objects"
                        : "the pipelined insert",
                [table, make](Waiting& w) {
                    // The statement is prepared beforehand: the inserts below wait only because
                    // the pipeline is full.
                    w.db->InsertRecord(table, make(0));
                    ASSERT_EQ(w.db->ErrorCode(), 0) << w.db->ErrorMessage();
                    w.db->SetPipelineDepth(3);
                    w.db->PipelineInserts(
                        [&w](const PostgreSQLDatabase::InsertFailure& failure) {
                            w.failures.push_back(failure);
                        },
                        [&w](const String&) -> Int64 {
                            ++w.objectsWritten;
                            return -1;
                        });
                },
                [table, make](Waiting& w) {
                    for (int n = 1; n <= 3; ++n) {
                        w.db->InsertRecord(table, make(n), std::to_string(n));
                        EXPECT_EQ(w.db->ErrorCode(), 0) << w.db->ErrorMessage();
                    }
                },
                [&ended](Waiting& w) {
                    ASSERT_FALSE(w.failures.empty()) << "the insert that waited told of its end";
                    // The others can no longer be answered: they are told at once.
                    w.db->FinishInserts();
                    ASSERT_EQ(w.failures.size(), 3u);
                    for (size_t k = 0; k < w.failures.size(); ++k) {
                        EXPECT_EQ(w.failures[k].label, std::to_string(k + 1));
                        EXPECT_EQ(w.failures[k].code, PostgreSQLDatabase::kServerError);
                        EXPECT_EQ(w.failures[k].message, ended);
                    }
                    EXPECT_EQ(w.objectsWritten, 0);
                }};
    };
    const Case cases[] = {
        {"connect", nothing, [](Waiting& w) { EXPECT_FALSE(w.db->Connect()); }, failedAsEnded,
         false},
        {"a statement", nothing, [](Waiting& w) { w.db->SQLExecute("select 1"); }, failedAsEnded},
        {"a query", nothing, [](Waiting& w) { EXPECT_EQ(w.db->SQLSelect("select 1"), nullptr); },
         failedAsEnded},
        {"the hashing of a password", nothing,
         [](Waiting& w) { EXPECT_EQ(w.db->EncryptPassword("secret", "someone"), ""); },
         failedAsEnded},
        pipelined(false),
        // A row whose insert failed with its large objects is not made again by the writer
        // once the connection is gone.
        pipelined(true),
        {"making a large object", [](Waiting& w) { w.db->SQLExecute("BEGIN TRANSACTION"); },
         [](Waiting& w) { EXPECT_EQ(w.db->CreateLargeObject(), 0); }, failedAsEnded},
        {"opening a large object",
         [](Waiting& w) {
             w.db->SQLExecute("BEGIN TRANSACTION");
             w.oid = w.db->CreateLargeObject();
             ASSERT_GT(w.oid, 0) << w.db->ErrorMessage();
         },
         [](Waiting& w) { EXPECT_EQ(w.db->OpenLargeObject(w.oid, False), nullptr); },
         failedAsEnded},
        {"a large object write",
         [](Waiting& w) {
             w.db->SQLExecute("BEGIN TRANSACTION");
             w.object = w.db->OpenLargeObject(w.db->CreateLargeObject(), False);
             ASSERT_NE(w.object, nullptr) << w.db->ErrorMessage();
         },
         // More than the socket's buffers take: the wait is also one to send.
         [](Waiting& w) { w.object->Write(Pattern(20 * 1024 * 1024)); }, failedAsEnded},
        {"commit",
         [&row](Waiting& w) {
             w.db->SQLExecute("BEGIN TRANSACTION");
             w.db->InsertRecord("frozen_rows", row(9));
             ASSERT_EQ(w.db->ErrorCode(), 0) << w.db->ErrorMessage();
         },
         [](Waiting& w) { w.db->Commit(); }, failedAsEnded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetEndSignal();
        Waiting w;
        w.db = NewDatabase();
        std::vector<pid_t> pids = {PostmasterPid()};
        ASSERT_GT(pids[0], 0);
        if (c.connected) {
            ASSERT_TRUE(w.db->Connect()) << w.db->ErrorMessage();
            const auto backend = One("select pg_backend_pid()", w.db.get());
            ASSERT_TRUE(backend);
            pids.push_back(static_cast<pid_t>(std::stol(*backend)));
            c.prepare(w);
            if (HasFatalFailure()) {
                return;
            }
        }
        std::chrono::steady_clock::duration took{};
        const std::chrono::milliseconds expected =
            bySignal ? std::chrono::milliseconds(300) : PostgreSQLDatabase::AnswerLimit();
        {
            Frozen frozen(pids);
            const LateSignal signal(bySignal ? expected : std::chrono::seconds(20), frozen);
            const auto start = std::chrono::steady_clock::now();
            c.call(w);
            took = std::chrono::steady_clock::now() - start;
            c.check(w);
            EXPECT_FALSE(w.db->IsConnected());
            EXPECT_EQ(w.db->ServerSilent(), !bySignal);

            // Nothing waits again: a later call fails at once as unconnected.
            w.db->SQLExecute("select 1");
            EXPECT_EQ(w.db->ErrorCode(), PostgreSQLDatabase::kNotConnected);
            EXPECT_EQ(w.db->ErrorMessage(), kNotConnected);
        }
        // It waited for the frozen server until the signal or the limit, and not much longer.
        EXPECT_GE(took, expected - std::chrono::milliseconds(50));
        EXPECT_LT(took, expected + std::chrono::seconds(4));
        w.object.reset();
        w.db.reset();
    }

    // The server, going on, serves a new connection.
    ResetEndSignal();
    auto after = NewDatabase();
    ASSERT_TRUE(after->Connect()) << after->ErrorMessage();
    EXPECT_EQ(One("select 1", after.get()), "1");
    EXPECT_FALSE(after->ServerSilent());
}

TEST_F(EndSignalWaits, EveryWaitOnAFrozenServerEndsAtTheSignalAndClosesTheConnection) {
    EveryWaitOnAFrozenServerEnds(true, "Abgebrochen: das Programm wurde durch SIGTERM beendet.");
}

// A server that gives no sign holds no call beyond the answer limit (two minutes, shortened
// here): the call fails saying so.
TEST_F(EndSignalWaits, EveryWaitOnASilentServerEndsAtTheAnswerLimit) {
    EXPECT_EQ(PostgreSQLDatabase::AnswerLimit(), std::chrono::minutes(2));
    EXPECT_EQ(PostgreSQLDatabase::SilentServerMessage(),
              "Der Datenbank-Server antwortet seit 2 Minuten nicht.");
    struct Limit {
        Limit() { PostgreSQLDatabase::SetAnswerLimit(std::chrono::seconds(1)); }
        ~Limit() { PostgreSQLDatabase::SetAnswerLimit(std::chrono::milliseconds(0)); }
    } limit;
    EveryWaitOnAFrozenServerEnds(false, "Der Datenbank-Server antwortet seit 1 Sekunde nicht.");
}

// Only a server silent for the whole limit is given up on: a slow answer within it is taken.
TEST_F(EndSignalWaits, AnAnswerWithinTheLimitIsTaken) {
    struct Limit {
        Limit() { PostgreSQLDatabase::SetAnswerLimit(std::chrono::seconds(2)); }
        ~Limit() { PostgreSQLDatabase::SetAnswerLimit(std::chrono::milliseconds(0)); }
    } limit;
    auto slow = NewDatabase();
    ASSERT_TRUE(slow->Connect()) << slow->ErrorMessage();
    EXPECT_EQ(One("select pg_sleep(1.5)::text || 'done'", slow.get()), "done");
    EXPECT_TRUE(slow->IsConnected());
    EXPECT_FALSE(slow->ServerSilent());
}

// libpq's connect_timeout still holds for a server that accepts no connection, and without
// one the wait has no limit but the end signal.
TEST_F(EndSignalWaits, ConnectingKeepsTheConnectTimeout) {
    struct Variable {
        Variable() {
            const char* old = std::getenv("PGCONNECT_TIMEOUT");
            saved = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
            ::setenv("PGCONNECT_TIMEOUT", "2", 1);
        }
        ~Variable() {
            if (saved) {
                ::setenv("PGCONNECT_TIMEOUT", saved->c_str(), 1);
            } else {
                ::unsetenv("PGCONNECT_TIMEOUT");
            }
        }
        std::optional<std::string> saved;
    };
    auto other = NewDatabase();
    std::chrono::steady_clock::duration took{};
    {
        const Variable timeout;
        Frozen frozen({PostmasterPid()});
        // Only a safety net here: a wait without limit would end at the signal.
        const LateSignal signal(std::chrono::seconds(15), frozen);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(other->Connect());
        took = std::chrono::steady_clock::now() - start;
    }
    EXPECT_EQ(EndSignal(), 0) << "the connect waited until the signal";
    EXPECT_EQ(other->ErrorCode(), PostgreSQLDatabase::kNotConnected);
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(10));
}

} // namespace
