// A pass that cannot go on in the middle of a table or of the attachments: told to end, it
// ends at the next record without a further entry; with its server gone (killed, or
// stopped at once), the loss is one entry, not one per record that could no longer be
// written, and the run is a failed one.

#include "tests/engine/EngineTestSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include <gmock/gmock.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace engine_test;
using ::testing::IsEmpty;

namespace {

namespace fs = std::filesystem;

const char* const kLost = "Die Verbindung zum Datenbank-Server ist abgebrochen.";
const char* const kMark = "tobrinka-test-mark";

VWriterValue I(Int64 v) {
    return VWriterValue::Integer(v);
}
VWriterValue T(std::string v) {
    return VWriterValue::Text(std::move(v));
}

// Runs `action` in the middle of the pass, in the program's own thread: when the row whose
// `column` is `value` goes into `table` (by INSERT or UPDATE, as `event` says), the server
// sends a notice, which the program reads with that row's answer.  The table is armed now,
// or as soon as the pass makes it.
class RowMark {
public:
    RowMark(PGconn* db, const std::string& table, const std::string& event,
            const std::string& column, long value, std::function<void()> action)
        : db_(db), action_(std::move(action)) {
        const std::string trigger = "CREATE TRIGGER tobrinka_test_mark BEFORE " + event +
                                    " ON public." + table +
                                    " FOR EACH ROW EXECUTE FUNCTION tobrinka_test_mark()";
        Run("CREATE FUNCTION tobrinka_test_mark() RETURNS trigger LANGUAGE plpgsql AS $$ "
            "BEGIN IF NEW." +
            column + " = " + std::to_string(value) + " THEN RAISE NOTICE '" + kMark +
            "'; END IF; RETURN NEW; END $$");
        Run("CREATE FUNCTION tobrinka_test_arm() RETURNS event_trigger LANGUAGE plpgsql AS $$ "
            "DECLARE r record; BEGIN FOR r IN SELECT * FROM pg_event_trigger_ddl_commands() LOOP "
            "IF r.object_identity = 'public." +
            table + "' THEN EXECUTE '" + trigger + "'; END IF; END LOOP; END $$");
        Run("CREATE EVENT TRIGGER tobrinka_test_arm ON ddl_command_end WHEN TAG IN ('CREATE "
            "TABLE') EXECUTE FUNCTION tobrinka_test_arm()");
        Run("DO $$ BEGIN IF to_regclass('public." + table + "') IS NOT NULL THEN EXECUTE '" +
            trigger + "'; END IF; END $$");
        PostgreSQLDatabase::SetNoticeHandler([this](const String& message) {
            if (!fired_ && message.find(kMark) != String::npos) {
                fired_ = true;
                action_();
            }
        });
    }
    ~RowMark() {
        PostgreSQLDatabase::SetNoticeHandler(nullptr);
        // The server may be gone; then so is everything made here.
        if (PQstatus(db_) == CONNECTION_OK) {
            tobrinka_test::Exec(db_, "DROP EVENT TRIGGER IF EXISTS tobrinka_test_arm");
            tobrinka_test::Exec(db_, "DROP FUNCTION IF EXISTS tobrinka_test_arm()");
            tobrinka_test::Exec(db_, "DROP FUNCTION IF EXISTS tobrinka_test_mark() CASCADE");
        }
    }
    RowMark(const RowMark&) = delete;
    RowMark& operator=(const RowMark&) = delete;
    bool Fired() const { return fired_; }

private:
    void Run(const std::string& sql) {
        const tobrinka_test::PGresultPtr r = tobrinka_test::Exec(db_, sql);
        EXPECT_EQ(PQresultStatus(r.get()), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(db_);
    }
    PGconn* db_;
    std::function<void()> action_;
    bool fired_ = false;
};

// Where the pass is when it has to end.
enum class Where {
    Table,     // a table of many records, tables before and after it
    ItemList,  // the records of the old item list
    Attachment // the first of two attachments files
};

struct Store {
    std::string table; // the target table that is being filled
    std::string event;
    std::string column;
    long markAt;
    int records; // of that table, or of the attachments file
};

const std::vector<VFieldDef> kListFields = {
    {"DOCID", "long"}, {"NAME", "VarChar"}, {"DELETED", "bool"}};
const std::vector<VFieldDef> kItemFields = {{"F_4", "long"},
                                            {"F_1", "date"},
                                            {"F_2", "date"},
                                            {"F_3", "double"},
                                            {"f_5", "VarChar"},
                                            {"F_6", "VarChar"},
                                            {"f_7AAAAAAAA", "VarChar"},
                                            {"parent", "long"},
                                            {"DELETED", "bool"}};

// Writes the legacy store for `where` into the legacy folder `root`; the mark lies well
// inside it, more than a full pipeline of inserts from either end.
Store WriteStore(const std::string& root, Where where) {
    const auto writeMain = [&root](const std::vector<LegacyTable>& tables) {
        WriteLegacyDatabase(root + "/Data/Tobrinka.qdb", tables);
    };
    auto small = [](const std::string& name) {
        return LegacyTable{name, {{"N", "long"}}, {{I(1)}, {I(2)}, {I(3)}}};
    };
    switch (where) {
    case Where::Table: {
        LegacyTable big{"BIG", {{"N", "long"}, {"S", "VarChar"}}, {}};
        for (int i = 1; i <= 20000; ++i)
            big.records.push_back({I(i), T("Datensatz " + std::to_string(i))});
        writeMain({small("FIRST"), big, small("LAST")});
        return {"big", "INSERT", "n", 1000, 20000};
    }
    case Where::ItemList: {
        LegacyTable items{"L_268_12", kItemFields, {}};
        for (int i = 1; i <= 3000; ++i)
            items.records.push_back({I(i), VWriterValue::Date(2004, 5, 2),
                                     VWriterValue::Date(2004, 5, 3), VWriterValue::Real(1.5),
                                     T("memo"), T("1"), T("info"), VWriterValue::Null(),
                                     VWriterValue::Bool(false)});
        writeMain({small("FIRST"), items, small("LAST")});
        return {"l_270hjmqctccyqlqckq", "INSERT", "docid", 1000, 3000};
    }
    case Where::Attachment: {
        LegacyTable list{"L_200", kListFields, {}};
        LegacyTable mails{
            "EMAIL", {{"LIST", "VarChar"}, {"DOCID", "long"}, {"SOURCE", "blob"}}, {}};
        for (int i = 1; i <= 1500; ++i) {
            list.records.push_back({I(i), T("doc"), VWriterValue::Bool(false)});
            mails.records.push_back(
                {T("200"), I(i), VWriterValue::Blob("Anhang " + std::to_string(i))});
        }
        writeMain({list});
        WriteLegacyDatabase(root + "/Attachments/Attachments-0001.qdb", {mails});
        // A second file, which an ended pass never begins.
        LegacyTable more{"EMAIL", mails.fields, {{T("200"), I(1501), VWriterValue::Blob("x")}}};
        WriteLegacyDatabase(root + "/Attachments/Attachments-0002.qdb", {more});
        return {"l_200", "UPDATE", "docid", 500, 1500};
    }
    }
    return {};
}

// The main database, then (for an attachments case) the attachments databases, as the pass
// goes; the mark is armed for the attachments only after the main database.
void RunPass(Where where, const std::function<void()>& arm,
             const std::function<void()>& convertMain,
             const std::function<void()>& transferAttachments) {
    if (where != Where::Attachment)
        arm();
    convertMain();
    if (where == Where::Attachment) {
        arm();
        transferAttachments();
    }
}

// What the table progress shows while the table of the mark is transferred.
std::string TableShown(Where where) {
    return where == Where::Table ? "Tabelle 2 von 3 (BIG)" : "Tabelle 2 von 3 (L_268_12)";
}

const char* WhereName(Where where) {
    switch (where) {
    case Where::Table:
        return "Table";
    case Where::ItemList:
        return "ItemList";
    case Where::Attachment:
        return "Attachment";
    }
    return "";
}

// The server's processes: the postmaster and its children.
std::vector<long> ServerProcesses(long postmaster) {
    std::vector<long> pids = tobrinka_test::ChildProcesses(postmaster);
    pids.insert(pids.begin(), postmaster);
    return pids;
}

// The processes still there after waiting up to `seconds` for them to end.
std::vector<long> Outliving(const std::vector<long>& pids, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<long> left;
    do {
        left.clear();
        for (long pid : pids)
            if (tobrinka_test::ProcessAlive(pid))
                left.push_back(pid);
        if (!left.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (!left.empty() && std::chrono::steady_clock::now() < deadline);
    return left;
}

} // namespace

// ---- told to end ---------------------------------------------------------------------------

// Told to end (as the program is when asked to quit) at a record in the middle: every
// record sent up to then goes in, the pass ends at the next one, and nothing more is
// logged, made or read: no later table, no fix-up, no second attachments file.
TEST_F(EngineServerTest, APassToldToEndStopsAtTheNextRecord) {
    for (Where where : {Where::Table, Where::ItemList, Where::Attachment}) {
        SCOPED_TRACE(WhereName(where));
        Fresh();
        ConvWindow& w = W();
        const Store store = WriteStore(Server().RootPath(), where);
        int at = 0;
        std::size_t before = 0; // entries of the main database's fix-ups
        std::unique_ptr<RowMark> mark;
        RunPass(
            where,
            [&] {
                before = Log().size();
                mark = std::make_unique<RowMark>(connection_.get(), store.table, store.event,
                                                 store.column, store.markAt, [&] {
                                                     w.PassAborted = True;
                                                     at = w.DSProgressBar->Value();
                                                 });
            },
            [this] { ConvertMain(); }, [this] { TransferAttachments(); });
        ASSERT_TRUE(mark->Fired());
        mark.reset();

        EXPECT_EQ(Log().size(), before) << Server().LogText();
        EXPECT_GE(at, store.markAt);
        EXPECT_LT(at, store.records);
        EXPECT_EQ(w.DSProgressBar->Value(), at);
        EXPECT_EQ(w.DSProgressBar->Maximum(), store.records);
        const std::string count = where == Where::Attachment
                                      ? "select count(*) from l_200 where attid <> 0"
                                      : "select count(*) from " + store.table;
        EXPECT_EQ(Value(count), std::to_string(at));
        if (where != Where::Attachment) {
            EXPECT_EQ(w.TableProgressText->Text(), TableShown(where));
            EXPECT_EQ(Value("select count(*) from pg_tables where tablename = 'last'"), "0");
        }
        EXPECT_FALSE(w.RunFailed) << "told to end, the pass does not decide how the run went";
    }
}

// ---- the server gone ----------------------------------------------------------------------

enum class End { Killed, StoppedAtOnce };

struct LostCase {
    const char* name;
    Where where;
    End end;
};

void PrintTo(const LostCase& c, std::ostream* out) {
    *out << c.name;
}

class ServerGone : public EngineServerTest, public ::testing::WithParamInterface<LostCase> {
protected:
    // Each case ends the server; the next one needs a new one.
    void SetUp() override {
        ReplaceServerIfGone();
        EngineServerTest::SetUp();
        W().RunFailed = False;
        W().FailureReason.clear();
    }
    void TearDown() override {
        W().RunFailed = False;
        W().FailureReason.clear();
        W().PassAborted = False;
        EngineServerTest::TearDown();
    }
};

TEST_P(ServerGone, IsOneEntryAndAFailedRun) {
    const LostCase& c = GetParam();
    ConvWindow& w = W();
    const Store store = WriteStore(Server().RootPath(), c.where);
    const long postmaster = Server().ServerPid();
    ASSERT_GT(postmaster, 0);
    std::vector<long> processes;
    std::size_t before = 0; // entries of the main database's fix-ups
    std::unique_ptr<RowMark> mark;
    RunPass(
        c.where,
        [&] {
            before = Log().size();
            mark = std::make_unique<RowMark>(connection_.get(), store.table, store.event,
                                             store.column, store.markAt, [&] {
                                                 processes = ServerProcesses(postmaster);
                                                 ::kill(static_cast<pid_t>(postmaster),
                                                        c.end == End::Killed ? SIGKILL : SIGQUIT);
                                                 // Without their postmaster the server's
                                                 // processes end on their own, the one
                                                 // serving the pass at its next wait for
                                                 // the program: the server is gone here.
                                                 Outliving(processes, 20);
                                             });
        },
        [this] { ConvertMain(); }, [this] { TransferAttachments(); });
    ASSERT_TRUE(mark->Fired());
    mark.reset();

    // The pass has returned, and no process of the server may outlive it; one that does is
    // ended here all the same, so that the test leaves none.
    const std::vector<long> left = Outliving(processes, 20);
    for (long pid : left)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_THAT(left, IsEmpty()) << "a server process outlived the pass";

    const auto log = Log();
    ASSERT_EQ(log.size(), before + 1) << Server().LogText();
    EXPECT_GE(log.back().number, 1);
    EXPECT_TRUE(w.PassAborted);
    EXPECT_TRUE(w.RunFailed);
    EXPECT_EQ(w.FailureReason, kLost);
    // Ended in the middle: the rest of the records, tables and files were not tried.
    EXPECT_LT(w.DSProgressBar->Value(), store.records);
    EXPECT_EQ(w.DSProgressBar->Maximum(), store.records);
    if (c.where != Where::Attachment) {
        EXPECT_EQ(w.TableProgressText->Text(), TableShown(c.where));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerGone,
    ::testing::Values(LostCase{"KilledInATable", Where::Table, End::Killed},
                      LostCase{"StoppedAtOnceInATable", Where::Table, End::StoppedAtOnce},
                      LostCase{"KilledInTheItemList", Where::ItemList, End::Killed},
                      LostCase{"KilledInTheAttachments", Where::Attachment, End::Killed},
                      LostCase{"StoppedAtOnceInTheAttachments", Where::Attachment,
                               End::StoppedAtOnce}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a large object cut short -------------------------------------------------------------

namespace {

struct ObjectCutCase {
    const char* name;
    bool signal;      // the program is asked to end (SIGTERM)
    bool closedFirst; // the connection is closed before the object is begun, as the end of
                      // a run closes it
    const char* said; // part of the entry's message
};

} // namespace

// An attachment whose writing meets a connection that is being or has been ended: its one
// entry says why in German (the signal by name, or a connection the program closed), never
// the driver's bare "An unknown error has occurred.".
TEST_F(EngineServerTest, AnObjectCutShortSaysWhyInGerman) {
    const ObjectCutCase cases[] = {
        {"the wait cut short by the signal", true, false, "SIGTERM"},
        {"closed when the signal came", true, true,
         "Die Verbindung zum Datenbank-Server wurde getrennt, weil das Programm durch SIGTERM "
         "beendet wird."},
        {"closed by the program", false, true,
         "Keine Verbindung zum Datenbank-Server: sie wurde vom Programm geschlossen"},
    };
    struct sigaction saved {};
    ::sigaction(SIGTERM, nullptr, &saved);
    WatchEndSignals([](Int32) {});
    for (const ObjectCutCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetEndSignal();
        Fresh();
        ConvWindow& w = W();
        if (c.closedFirst)
            w.MainDB->Close();
        if (c.signal)
            ::raise(SIGTERM);
        EXPECT_EQ(w.WriteLargeObject("Anhang"), -1);
        ResetEndSignal();
        const auto log = Log();
        ASSERT_EQ(log.size(), 1u) << Server().LogText();
        EXPECT_EQ(log[0].tag, "WriteLargeObject 1");
        EXPECT_NE(log[0].message.find(c.said), std::string::npos) << log[0].message;
        EXPECT_EQ(log[0].message.find("unknown error"), std::string::npos) << log[0].message;
        w.RunFailed = False;
        w.FailureReason.clear();
    }
    ::sigaction(SIGTERM, &saved, nullptr);
}
