// The main database pass: table statements, progress, the id column renames and the
// MAXID rows, and the list-table upgrade.

#include "tests/engine/EngineTestSupport.h"

#include "platform/framework/Controls.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include <gmock/gmock.h>

using namespace engine_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

using Rows_t = std::vector<std::vector<std::string>>;

// Wraps an integer as a writer value so the record literals below stay short; I(99) is the integer
// 99 in the legacy table.
VWriterValue I(Int64 v) {
    return VWriterValue::Integer(v);
}
// Wraps a text the same way, moving the string into the value.
VWriterValue T(std::string v) {
    return VWriterValue::Text(std::move(v));
}

// The statement the item list's table is created with. CreateTablesStatements compares the logged
// detail with it character for character and checks its length of 1281. The table it makes has 36
// columns.
const char* const kList270Statement =
    "CREATE TABLE l_270hjmqctccyqlqckq(docid bigint DEFAULT 0,doctype text DEFAULT '',"
    "docinfo text DEFAULT '',creator bigint DEFAULT 0,credate timestamp without time zone "
    "DEFAULT '0002-11-30 00:00:00',moddate timestamp without time zone DEFAULT '0002-11-30 "
    "00:00:00',followup timestamp without time zone DEFAULT '0002-11-30 00:00:00',company "
    "smallint DEFAULT 0,userid bigint DEFAULT 0,private bigint DEFAULT 0,childs boolean DEFAULT "
    "false,attachment boolean DEFAULT false,attinfo text DEFAULT '',attid bigint DEFAULT "
    "0,priority smallint DEFAULT 0,color smallint DEFAULT 0,state smallint DEFAULT 0,locked "
    "smallint DEFAULT 0,mail smallint DEFAULT 0,comments smallint DEFAULT 0,inreplyto text "
    "DEFAULT '',deactivated boolean DEFAULT false,trashed boolean DEFAULT "
    "false,f_2hjmqjjfcqujljum bigint DEFAULT 0,f_3hjmqjxucmlaqmmx date DEFAULT "
    "'0002-11-30',f_4hjmqjssceashcfs date DEFAULT '0002-11-30',f_5hjmqjlhhphxexqp double "
    "precision DEFAULT 0,f_6hjmqxpmkpxuepsy text DEFAULT '',f_7hjmeqtskutlfepp boolean DEFAULT "
    "false,f_8hjmefeylkasxjxu text DEFAULT '',f_9hjmefeluulfpjmx text DEFAULT "
    "'',f_10hjmeacpxeylufse boolean DEFAULT false,f_11hjmemsejmmjmlek text DEFAULT "
    "'',f_12hjmetjplkyyfmmc date DEFAULT '0002-11-30',f_13hjmekfacqjtjphc bigint DEFAULT "
    "0,f_14hjxuesluflmhclm boolean DEFAULT false)";

// Five legacy fields that CreateTablesStatements turns into recid, title, f_3, f_3_c and content:
// the double F_3 becomes bigint, the blob SOURCE becomes the bigint content, and DELETED gets no
// column.
const std::vector<VFieldDef> kNoteFields = {{"TITLE", "VarChar"},
                                            {"F_3", "double"},
                                            {"F_3_C", "VarChar"},
                                            {"DELETED", "bool"},
                                            {"SOURCE", "blob"}};

// The legacy item list and its parent list.
const std::vector<VFieldDef> kList268Fields = {
    {"docid", "long"}, {"F_1", "long"}, {"DELETED", "bool"}};
// Nine fields in the order Item fills them. Index 5 is f_7AAAAAAAA, which
// ItemListBecomesTheFixedTable removes to check records without it.
const std::vector<VFieldDef> kList26812Fields = {
    {"F_4", "long"},    {"F_1", "date"},    {"F_2", "date"},
    {"F_3", "double"},  {"f_5", "VarChar"}, {"f_7AAAAAAAA", "VarChar"},
    {"F_6", "VarChar"}, {"parent", "long"}, {"DELETED", "bool"}};

// Builds one item record in the order of kList26812Fields. Only F_4, the day of F_1 in May 2004,
// the kind in F_6, the parent and DELETED vary. F_2 is always 2005-01-02, F_3 is 1.5, f_5 is
// "memo" and f_7AAAAAAAA is "info".
std::vector<VWriterValue> Item(Int64 f4, int day, const std::string& kind, VWriterValue parent,
                               bool deleted = false) {
    return {I(f4),
            VWriterValue::Date(2004, 5, day),
            VWriterValue::Date(2005, 1, 2),
            VWriterValue::Real(1.5),
            T("memo"),
            T("info"),
            T(kind),
            std::move(parent),
            VWriterValue::Bool(deleted)};
}

} // namespace

// The statements CreateTables sends, seen in full where the server refuses them (the
// table is already there): the list form with ATTID and the fixed 1281-character one.
TEST_F(EngineServerTest, CreateTablesStatements) {
    // One record whose values line up with kNoteFields: text, real, text, bool, blob.
    const std::vector<std::vector<VWriterValue>> one = {{T("t"), VWriterValue::Real(1), T("EUR"),
                                                         VWriterValue::Bool(false),
                                                         VWriterValue::Blob("x")}};
    // Three tables get one record each and EMPTY gets none. Only three tables come out of the
    // first pass, so EMPTY makes no table, and l_268_12 is created as l_270hjmqctccyqlqckq.
    WriteMain({{"NOTE", kNoteFields, one},
               {"L_200", kNoteFields, one},
               {"l_268_12", kNoteFields, one},
               {"EMPTY", kNoteFields, {}}});
    // CreateTables reads the main database, so it has to be opened before the loop; each index
    // from 1 to 4 handles one of the four tables.
    OpenMain();
    for (Int32 i = 1; i <= 4; ++i)
        W().CreateTables(i);
    // On the first pass every table is new, so nothing is logged. The server log is printed only
    // if this fails.
    EXPECT_THAT(Log(), IsEmpty()) << Server().LogText();
    EXPECT_EQ(Rows("select table_name from information_schema.tables where table_schema = "
                   "'public' order by 1"),
              (Rows_t{{"l_200"}, {"l_270hjmqctccyqlqckq"}, {"note"}}));
    // NOTE keeps a leading recid column, while l_200 has none and gets ATTID at its end, as the
    // logged statements further down show.
    EXPECT_EQ(Rows("select column_name, data_type, column_default from "
                   "information_schema.columns where table_name = 'note' order by "
                   "ordinal_position"),
              (Rows_t{{"recid", "bigint", "0"},
                      {"title", "text", "''::text"},
                      {"f_3", "bigint", "0"},
                      {"f_3_c", "text", "''::text"},
                      {"content", "bigint", "0"}}));
    EXPECT_EQ(Value("select count(*) from information_schema.columns where table_name = "
                    "'l_270hjmqctccyqlqckq'"),
              "36");

    // Again: every table exists now, so each statement comes back in the log.
    for (Int32 i = 1; i <= 4; ++i)
        W().CreateTables(i);
    // Each table that exists is refused once. EMPTY made no table and adds no entry, so there are
    // three entries, not four.
    const auto log = Log();
    ASSERT_EQ(log.size(), 3u);
    for (const auto& e : log) {
        EXPECT_EQ(e.tag, "CreateTables");
        EXPECT_EQ(e.number, PostgreSQLDatabase::kServerError);
    }
    // The generated statement quotes each column and writes "default" in lower case. The fixed
    // item-list statement does neither, as log[2] shows.
    EXPECT_EQ(log[0].detail, R"(CREATE TABLE "note"("recid" bigint default 0, "title" text )"
                             R"(default '', "f_3" bigint default 0, "f_3_c" text default '', )"
                             R"("content" bigint default 0))");
    EXPECT_EQ(log[1].detail, R"(CREATE TABLE "l_200"("title" text default '', "f_3" bigint )"
                             R"(default 0, "f_3_c" text default '', "content" bigint default )"
                             R"(0,ATTID bigint default 0))");
    EXPECT_EQ(log[2].detail, kList270Statement);
    EXPECT_EQ(log[2].detail.size(), 1281u);
}

// Progress at a given moment: the first log entry ends the step there (the log cannot be
// written), so the controls show what they showed at that record or table.
TEST_F(EngineServerTest, ProgressTexts) {
    // Makes n records whose first field is base + i and whose X is i. The record at position
    // failing gets 70000 instead, which is beyond a 16-bit short, so its insert is the first
    // failure.
    auto records = [](int n, int failing, Int64 base) {
        std::vector<std::vector<VWriterValue>> r;
        for (int i = 1; i <= n; ++i)
            r.push_back({I(base + i), I(i == failing ? 70000 : i), VWriterValue::Bool(false)});
        return r;
    };
    // For each table, the first field name ("docid", "itemid") decides what the bases 100, 500 and
    // 900 show up as in the expected texts.
    WriteMain(
        {{"L_200", {{"docid", "long"}, {"X", "short"}, {"DELETED", "bool"}}, records(10, 3, 100)},
         {"L_5_7", {{"itemid", "long"}, {"X", "short"}, {"DELETED", "bool"}}, records(10, 3, 500)},
         {"NOTE", {{"docid", "long"}, {"X", "short"}, {"DELETED", "bool"}}, records(10, 3, 900)}});
    OpenMain();
    // Each insert's answer read within its own call: the failing record's entry then stops
    // the step at that record.
    W().MainDB->SetPipelineDepth(1);
    // For L_200 and L_5_7, the key of the failing record appears in parentheses (100 + 3 = 103,
    // 500 + 3 = 503). NOTE shows only the position.
    const char* expected[] = {"Datensatz 3 von 10 (103)", "Datensatz 3 von 10 (503)",
                              "Datensatz 3 von 10"};
    // Each table is created before it is transferred, because TransferContents inserts into a
    // table that must already exist.
    for (Int32 i = 1; i <= 3; ++i) {
        W().CreateTables(i);
        // RunUntilFirstLogEntry reports whether a log entry stopped the call. The controls are
        // then read as they stood at the third record.
        EXPECT_TRUE(RunUntilFirstLogEntry(W(), [&] { W().TransferContents(i); })) << i;
        EXPECT_EQ(W().DSProgressText->Text(), expected[i - 1]);
        EXPECT_EQ(W().DSProgressBar->Maximum(), 10);
        EXPECT_EQ(W().DSProgressBar->Value(), 3);
    }

    // Table progress: stopped in the second of three tables.
    Fresh();
    // Three one-record tables. Creating table b beforehand makes B's CreateTables fail, so the
    // first log entry comes in table 2 of 3.
    WriteMain({{"A", {{"X", "short"}}, {{I(1)}}},
               {"B", {{"X", "short"}}, {{I(1)}}},
               {"C", {{"X", "short"}}, {{I(1)}}}});
    ASSERT_TRUE(Execute("create table b (x int)"));
    EXPECT_TRUE(RunUntilFirstLogEntry(W(), [&] { ConvertMain(); }));
    // The main text is set before any table is handled and still shows the running state when the
    // pass stops.
    EXPECT_EQ(W().MainText->Text(), "Konvertierung läuft ...");
    EXPECT_EQ(W().TableProgressText->Text(), "Tabelle 2 von 3 (B)");
    EXPECT_TRUE(W().TableProgressText->Visible());
    EXPECT_EQ(W().TableProgressBar->Maximum(), 3);
    EXPECT_EQ(W().TableProgressBar->Value(), 2);

    // And to the end: the last texts stay.
    Fresh();
    // With no failure, the pass ends on B's two records. The record texts keep the last table's "2
    // von 2", and the table bar rests at 2 of 2.
    WriteMain({{"A", {{"X", "short"}}, {{I(1)}}}, {"B", {{"X", "short"}}, {{I(1)}, {I(2)}}}});
    ConvertMain();
    EXPECT_EQ(W().TableProgressText->Text(), "Hauptdatenbank abgeschlossen!");
    EXPECT_EQ(W().TableProgressBar->Value(), 2);
    EXPECT_EQ(W().DSProgressText->Text(), "Datensatz 2 von 2");
    EXPECT_EQ(W().DSProgressBar->Maximum(), 2);
    EXPECT_EQ(W().DSProgressBar->Value(), 2);
}

// Each case lists the legacy tables, the log tags expected after ConvertMain, and the maxid rows
// sorted by object.
TEST_F(EngineServerTest, IdRenamesAndMaxIds) {
    std::vector<std::vector<VWriterValue>> notes;
    for (int i = 1; i <= 1500; ++i)
        notes.push_back({T("note " + std::to_string(i))});
    const std::vector<VFieldDef> title = {{"TITLE", "VarChar"}};
    // The legacy MAXID rows. In the complete case the L_268_12 row is replaced by one for
    // L_270HJMQCTCCYQLQCKQ counting its two items. OTHER is kept with 5 in every case.
    const LegacyTable maxid{"MAXID",
                            {{"OBJECT", "VarChar"}, {"MAXID", "long"}},
                            {{T("L_268_12"), I(99)}, {T("OTHER"), I(5)}}};
    const LegacyTable list268{
        "L_268", kList268Fields, {{I(10), I(111), VWriterValue::Bool(false)}}};
    const LegacyTable list26812{
        "L_268_12", kList26812Fields, {Item(1, 17, "1", I(10)), Item(2, 18, "1", I(10))}};

    struct Case {
        const char* name;
        std::vector<LegacyTable> tables;
        std::vector<std::string> log;
        Rows_t maxid;
    };
    // 1500 notes give NOTE's maxid 1500. An empty NOTE logs AlterRecIDColumn1 and leaves no NOTE
    // row. A NOTE whose one record fails (70000 in a short) logs TransferContents 6 and gets 0.
    // Without L_268_12, AddMaxIDs 2 fails on the missing list table, and the legacy 99 stays.
    const std::vector<Case> cases = {
        {"complete",
         {maxid,
          {"NOTE", title, notes},
          {"ACCOUNT", title, {{T("a")}, {T("b")}}},
          {"TEXTMODULE", title, {{T("t")}}},
          list268,
          list26812},
         {},
         {{"ACCOUNT", "2"},
          {"L_270HJMQCTCCYQLQCKQ", "2"},
          {"NOTE", "1500"},
          {"OTHER", "5"},
          {"TEXTMODULE", "1"}}},
        {"empty NOTE",
         {maxid,
          {"NOTE", title, {}},
          {"ACCOUNT", title, {{T("a")}}},
          {"TEXTMODULE", title, {{T("t")}}},
          list268,
          list26812},
         {"AlterRecIDColumn1 #3"},
         {{"ACCOUNT", "1"}, {"L_270HJMQCTCCYQLQCKQ", "2"}, {"OTHER", "5"}, {"TEXTMODULE", "1"}}},
        {"NOTE without rows",
         {maxid,
          {"NOTE", {{"N", "short"}}, {{I(70000)}}},
          {"ACCOUNT", title, {{T("a")}}},
          {"TEXTMODULE", title, {{T("t")}}},
          list268,
          list26812},
         {"TransferContents 6 #3"},
         {{"ACCOUNT", "1"},
          {"L_270HJMQCTCCYQLQCKQ", "2"},
          {"NOTE", "0"},
          {"OTHER", "5"},
          {"TEXTMODULE", "1"}}},
        {"no L_268_12",
         {maxid,
          {"NOTE", title, {{T("n")}}},
          {"ACCOUNT", title, {{T("a")}}},
          {"TEXTMODULE", title, {{T("t")}}}},
         {"AddMaxIDs 2 (L_270HJMQCTCCYQLQCKQ) #3"},
         {{"ACCOUNT", "1"},
          {"L_268_12", "99"},
          {"NOTE", "1"},
          {"OTHER", "5"},
          {"TEXTMODULE", "1"}}},
    };
    // Fresh resets the server between cases, so a table or log entry from one case cannot reach
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        WriteMain(c.tables);
        ConvertMain();
        EXPECT_EQ(LogTags(), c.log) << Server().LogText();
        EXPECT_EQ(Rows("select object, maxid from maxid order by object"), c.maxid);
        // Even the cases with a log entry finish the pass, so the final table text is shown every
        // time.
        EXPECT_EQ(W().TableProgressText->Text(), "Hauptdatenbank abgeschlossen!");
    }
    // The renamed column of the complete case.
    Fresh();
    // The complete case is run again to look at the table contents: NOTE's ids reach 1500, and no
    // table keeps a recid column after the rename.
    WriteMain(cases[0].tables);
    ConvertMain();
    EXPECT_EQ(Value("select max(id) from note"), "1500");
    EXPECT_EQ(Value("select count(*) from information_schema.columns where column_name = "
                    "'recid'"),
              "0");
    const auto log = Log();
    EXPECT_THAT(log, IsEmpty());

    // The entries that name their statements.
    Fresh();
    // The "no L_268_12" case: the logged detail is the max query on the list table that was never
    // created.
    WriteMain(cases[3].tables);
    ConvertMain();
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].detail, "select max(docid) from L_270HJMQCTCCYQLQCKQ");
    Fresh();
    // The "empty NOTE" case: the logged detail is the rename statement itself.
    WriteMain(cases[1].tables);
    ConvertMain();
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].detail, "alter table NOTE rename column RECID to ID");
}

// Without a main database there is nothing the fix-ups could work on: the one entry says
// why, and none of them runs to fail on a table that was never made.
TEST_F(EngineServerTest, MissingMainDatabaseIsOneEntryAndNoFixUp) {
    // Nothing is written with WriteMain, so no main database exists for ConvertMain.
    ConvertMain();
    const auto log = Log();
    EXPECT_THAT(Tags(log), ElementsAre("ConvertTobrinkaDB"));
    ASSERT_EQ(log.size(), 1u);
    // The single entry is the only result. No table is made and the table bar's maximum stays 0,
    // because no table count was ever taken.
    EXPECT_EQ(log[0].message, "Keine Valentina Datenbank gefunden!");
    EXPECT_EQ(Value("select count(*) from pg_tables where schemaname = 'public'"), "0");
    EXPECT_EQ(W().TableProgressBar->Maximum(), 0);
}

// Two parents: docid 10 with F_1 111 and docid 20 with F_1 -222. Items point to them, to none, to
// an unknown 99, or to a text. One item is deleted, and one is dated the first of May.
TEST_F(EngineServerTest, ItemListBecomesTheFixedTable) {
    const LegacyTable parents{
        "L_268",
        kList268Fields,
        {{I(10), I(111), VWriterValue::Bool(false)}, {I(20), I(-222), VWriterValue::Bool(false)}}};
    const LegacyTable items{"L_268_12",
                            kList26812Fields,
                            {Item(5, 17, "2", I(20)), Item(6, 18, "5", VWriterValue::Null()),
                             Item(7, 19, "3", I(99)), Item(8, 20, "4", I(10)),
                             Item(9, 21, "1", T("20 or 1=1")),
                             Item(10, 22, "1", I(10), /*deleted*/ true), Item(11, 1, "1", I(10)),
                             Item(12, 23, "1", I(10))}};
    // TransferAllTables creates and fills the list table without the rest of the main pass.
    WriteMain({parents, items});
    TransferAllTables();

    // The first of May is rebuilt as the last day of April: every record arrives.
    EXPECT_THAT(Log(), IsEmpty()) << Server().LogText();
    // The deleted item 10 is dropped, so seven rows come out, numbered 1 to 7 in record order,
    // with F_4 kept in f_2. f_13 takes the parent's F_1: 20 gives -222, 10 gives 111, and a null,
    // unknown or non-numeric parent gives 0. Kind "1" and kind "2" give the same doctype, but only
    // kind "2" sets f_7; kind "5" gives an empty doctype.
    EXPECT_EQ(Rows("select docid, doctype, f_7hjmeqtskutlfepp, f_12hjmetjplkyyfmmc, "
                   "f_13hjmekfacqjtjphc, state, f_2hjmqjjfcqujljum, f_3hjmqjxucmlaqmmx, "
                   "f_4hjmqjssceashcfs, f_5hjmqjlhhphxexqp, f_6hjmqxpmkpxuepsy, "
                   "f_11hjmemsejmmjmlek, company from l_270hjmqctccyqlqckq order by docid"),
              (Rows_t{
                  {"1", "313HJMQLUMLAPXSPMC", "t", "2004-05-16", "-222", "4", "5", "2004-05-17",
                   "2005-01-02", "1.5", "memo", "info", "0"},
                  {"2", "", "f", "2004-05-17", "0", "4", "6", "2004-05-18", "2005-01-02", "1.5",
                   "memo", "info", "0"},
                  {"3", "316HJMEFQUKUELFKFM", "f", "2004-05-18", "0", "4", "7", "2004-05-19",
                   "2005-01-02", "1.5", "memo", "info", "0"},
                  {"4", "317HJMEMPQKLTTAHUX", "f", "2004-05-19", "111", "4", "8", "2004-05-20",
                   "2005-01-02", "1.5", "memo", "info", "0"},
                  {"5", "313HJMQLUMLAPXSPMC", "f", "2004-05-20", "0", "4", "9", "2004-05-21",
                   "2005-01-02", "1.5", "memo", "info", "0"},
                  {"6", "313HJMQLUMLAPXSPMC", "f", "2004-04-30", "111", "4", "11", "2004-05-01",
                   "2005-01-02", "1.5", "memo", "info", "0"},
                  {"7", "313HJMQLUMLAPXSPMC", "f", "2004-05-22", "111", "4", "12", "2004-05-23",
                   "2005-01-02", "1.5", "memo", "info", "0"},
              }));
    // TempDOCID is one past the last number handed out: seven rows leave it at 8.
    EXPECT_EQ(W().TempDOCID, 8);
    EXPECT_EQ(W().DSProgressText->Text(), "Datensatz 7 von 7");
    // The parent table was not touched by the parent queries.
    EXPECT_EQ(Value("select count(*) from l_268"), "2");

    // Without the field f_7AAAAAAAA every record is of the first kind, whatever F_6 says.
    Fresh();
    // Index 5 is f_7AAAAAAAA, so both the field and its value are removed to keep the record
    // aligned with its fields.
    std::vector<VFieldDef> fields = kList26812Fields;
    fields.erase(fields.begin() + 5);
    std::vector<VWriterValue> record = Item(1, 17, "4", I(10));
    record.erase(record.begin() + 5);
    WriteMain({{"L_268_12", fields, {record, record}}});
    TransferAllTables();
    EXPECT_THAT(Log(), IsEmpty()) << Server().LogText();
    // Both records have kind "4", yet they get the first kind's doctype. f_11 is empty without the
    // field, and f_13 is 0 because no L_268 table was written.
    EXPECT_EQ(Rows("select docid, doctype, f_11hjmemsejmmjmlek, f_13hjmekfacqjtjphc from "
                   "l_270hjmqctccyqlqckq order by docid"),
              (Rows_t{{"1", "313HJMQLUMLAPXSPMC", "", "0"}, {"2", "313HJMQLUMLAPXSPMC", "", "0"}}));
}

// The rebuilt item date is the calendar day before the legacy date, across months, leap
// days and years; no date leaves the column's default, as empty date and number fields
// leave theirs, instead of a text the server refuses.  A date text the server cannot read
// at all still makes its record's insert fail, and that is logged.
TEST_F(EngineServerTest, ItemDatesAreTheCalendarDayBefore) {
    // One legacy item and, in dates, the space-joined columns expected for it; an empty dates
    // means the server refused the record's insert and no row exists.
    struct Case {
        VWriterValue date;   // F_1, which is also f_1
        VWriterValue second; // F_2
        VWriterValue number; // F_3
        std::string dates;   // f_3 (F_1), f_12 (rebuilt), f_4 (F_2), f_5 (F_3); "" refused
    };
    using V = VWriterValue;
    // The day before is checked across a month end, the leap day 2004-02-29, the 28th in 2005 and
    // the year end. Null and empty text keep the defaults 0002-11-30 and 0. Text that is not a
    // date, including the impossible 2004/02/30, is refused.
    const std::vector<Case> cases = {
        {V::Date(2004, 5, 17), V::Date(2005, 1, 2), V::Real(1.5),
         "2004-05-17 2004-05-16 2005-01-02 1.5"},
        {V::Date(2004, 5, 1), V::Date(2005, 1, 2), V::Real(1.5),
         "2004-05-01 2004-04-30 2005-01-02 1.5"},
        {V::Date(2004, 3, 1), V::Date(2005, 1, 2), V::Real(1.5),
         "2004-03-01 2004-02-29 2005-01-02 1.5"},
        {V::Date(2005, 3, 1), V::Date(2005, 1, 2), V::Real(1.5),
         "2005-03-01 2005-02-28 2005-01-02 1.5"},
        {V::Date(2005, 1, 1), V::Date(2005, 1, 2), V::Real(1.5),
         "2005-01-01 2004-12-31 2005-01-02 1.5"},
        {V::Null(), V::Null(), V::Null(), "0002-11-30 0002-11-30 0002-11-30 0"},
        {V::Text(""), V::Text(""), V::Text(""), "0002-11-30 0002-11-30 0002-11-30 0"},
        {V::Text("kein Datum"), V::Date(2005, 1, 2), V::Real(1.5), ""},
        {V::Text("2004/02/30"), V::Date(2005, 1, 2), V::Real(1.5), ""},
    };
    // Every record has F_4 1, kind "1" and a null parent, so only the three tested fields differ
    // between cases.
    std::vector<std::vector<VWriterValue>> records;
    for (const Case& c : cases)
        records.push_back({I(1), c.date, c.second, c.number, T("memo"), T("info"), T("1"),
                           VWriterValue::Null(), VWriterValue::Bool(false)});
    WriteMain({{"L_268_12", kList26812Fields, records}});
    TransferAllTables();

    std::vector<std::string> refused;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A row's docid is its position in cases plus one, because refused records still use up
        // their number.
        const std::string docid = std::to_string(i + 1);
        const std::string row =
            Value("select concat_ws(' ', f_3hjmqjxucmlaqmmx, f_12hjmetjplkyyfmmc, "
                  "f_4hjmqjssceashcfs, f_5hjmqjlhhphxexqp) from l_270hjmqctccyqlqckq where "
                  "docid = " +
                  docid);
        EXPECT_EQ(row, cases[i].dates) << "case " << docid;
        // The legacy records are numbered as written, as the new rows are.
        if (cases[i].dates.empty())
            refused.push_back("Tabelle: l_270hjmqctccyqlqckq, RecID " + docid);
    }
    std::vector<std::string> details;
    // Every entry has to come from the same conversion step, Conv268to270.1. The details must list
    // exactly the refused records, in order.
    for (const auto& e : Log()) {
        EXPECT_EQ(e.tag, "Conv268to270.1");
        details.push_back(e.detail);
    }
    EXPECT_EQ(details, refused) << Server().LogText();
}
