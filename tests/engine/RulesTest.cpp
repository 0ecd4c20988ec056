// The engine's rules that need no server: type mapping, field filter, infinities, the
// column list, the insert text builder, the attachments file search, the update builder
// and the behaviour without a connection.

#include "tests/engine/EngineTestSupport.h"

#include "platform/framework/FolderItem.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/settings/Settings.h"
#include "platform/valentina/Valentina.h"
#include "wizard/ConvWindow.h"

#include <gmock/gmock.h>

#include <cmath>
#include <filesystem>
#include <limits>

using namespace engine_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Each test gets a fresh temporary folder with its own Logs and Root folders, and engine and
// window state are reset around it. Log() reads the conversion log back from that Logs folder, and
// Cursor() writes a legacy database and opens a select over one of its tables, so the engine's
// rules can be checked without a PostgreSQL server.
class EngineRules : public ::testing::Test {
protected:
    // The application must exist before any window state is touched, so it is ensured first.
    void SetUp() override {
        tobrinka_test::EnsureApplication();
        tobrinka_test::ResetWindowState();
        ResetEngineState(W());
        // Pointing Logs and Root into this test's temporary folder keeps one test's log entries
        // and attachment files away from every other test.
        W().LogsFolder = GetFolderItem(temp_.MakeFolder("Logs"));
        W().RootFolder = GetFolderItem(temp_.MakeFolder("Root"));
    }
    // This undoes SetUp's resets in reverse order, so state a test leaves in the engine cannot
    // reach the next test.
    void TearDown() override {
        ResetEngineState(W());
        tobrinka_test::ResetWindowState();
    }
    ConvWindow& W() { return tobrinka_test::Window(); }
    std::vector<LogEntry> Log() {
        Ref<FolderItem> file = W().LogsFolder->Child("Conversion_Log.txt");
        // A run that logged nothing has no log file at all; that counts as an empty log, not as a
        // failure.
        if (!file->Exists())
            return {};
        return ParseLog(file->OpenAsTextFile()->ReadAll());
    }
    // A legacy database with these tables, opened; and a cursor over one of them.
    Ref<VCursor> Cursor(const std::vector<LegacyTable>& tables, const std::string& table) {
        // Each call gets a file name of its own (legacy1.qdb, legacy2.qdb, ...), so a test that
        // builds several databases never writes over one it opened before.
        const std::string path = temp_.Path() + "/legacy" + std::to_string(++files_) + ".qdb";
        WriteLegacyDatabase(path, tables);
        // Replacing db_ releases the previously opened database that the fixture held. The key is
        // set before OpenPath because the legacy file is opened with it.
        db_ = std::make_shared<VDatabase>(0);
        db_->UseEncryptionKey(Settings::LegacyKey(), 2);
        db_->OpenPath(path);
        EXPECT_TRUE(db_->IsOpen()) << db_->ErrString();
        Ref<VCursor> cursor = db_->SqlSelect("select ** from " + table, 1, 2, 1);
        // EXPECT rather than ASSERT lets the method return even a null cursor; callers then stop
        // with ASSERT_TRUE(cursor).
        EXPECT_TRUE(cursor) << db_->ErrString();
        return cursor;
    }

    // temp_ is declared before machine_ because machine_ is built from it, and members are
    // initialised in declaration order.
    tobrinka_test::TempDir temp_{"tobrinka-engine-rules"};
    tobrinka_test::TestMachine machine_{temp_};
    // Holds the last opened database for as long as the test uses the cursor taken from it.
    Ref<VDatabase> db_;
    int files_ = 0;
};

// Pairs a legacy type name with the exact column definition ModType must return for it.
struct TypeCase {
    const char* legacy;
    const char* column;
};

// Every legacy type name the engine maps, in the order of its table.
const TypeCase kTypeCases[] = {
    {"VarChar", "text default ''"},
    {"doctype", "text default ''"},
    {"ascii", "text default ''"},
    {"longascii", "text default ''"},
    {"char", "text default ''"},
    {"charw", "text default ''"},
    {"charl", "text default ''"},
    {"text", "text default ''"},
    {"bool", "boolean default false"},
    {"boolean", "boolean default false"},
    {"long long", "bigint default 0"},
    {"long", "bigint default 0"},
    {"Unsigned long", "bigint default 0"},
    {"byte", "smallint default 0"},
    {"short", "smallint default 0"},
    {"int", "bigint default 0"},
    {"ulong", "bigint default 0"},
    {"double", "double precision default 0"},
    {"float", "double precision default 0"},
    {"curr", "bigint default 0"},
    {"count", "text default ''"},
    {"vlist", "text default ''"},
    {"conn", "bigint default 0"},
    {"sconn", "bigint default 0"},
    {"empl", "bigint default 0"},
    {"pers", "bigint default 0"},
    {"selectcurr", "integer default 0"},
    {"account", "bigint default 0"},
    {"itemtype", "smallint default 0"},
    {"selectdiscount", "bigint default 0"},
    {"discounttype", "smallint default 0"},
    {"time", "time default '00:00:00.00'"},
    {"DateTime", "timestamp default '1904-01-01 12:00:00'"},
    {"date", "date default '1904-01-01'"},
    {"picture", "integer default 0"},
    {"pict", "bigint default 0"},
    {"blob", "bigint default 0"},
    {"smallint", "integer default 0"},
    {"integer", "integer default 0"},
};

// Only ASCII letters change and all other bytes stay as they are. Upper and Lower give each legacy
// type name its all-upper and all-lower spellings.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

TEST_F(EngineRules, ModTypeMapsEveryLegacyTypeIgnoringCase) {
    // If a type is added to or dropped from the engine's table, this count fails until kTypeCases
    // is brought in line.
    ASSERT_EQ(std::size(kTypeCases), 39u);
    for (const TypeCase& c : kTypeCases) {
        // For example, "Unsigned long", "UNSIGNED LONG" and "unsigned long" must all map to
        // "bigint default 0".
        for (const std::string& name : {std::string(c.legacy), Upper(c.legacy), Lower(c.legacy)})
            EXPECT_EQ(W().ModType(name), c.column) << name;
    }
    // Names outside the table, near misses among them, are texts.
    for (const char* name : {"money", "", "long  long", "integer ", "pictures", "VarChar2"})
        EXPECT_EQ(W().ModType(name), "text default ''") << '"' << name << '"';
}

TEST_F(EngineRules, ExcludeKeepsOnlyFieldsThatBecomeColumns) {
    struct Case {
        const char* table;
        const char* field;
        bool kept;
    };
    // Cases that differ by one character, such as INF and INFO, DELETED and DELETED_AT, or NAME_W
    // and _W1, show that whole names and suffixes are matched, not prefixes. RecID is kept only in
    // the tables whose ids stay.
    const Case cases[] = {
        {"NOTE", "Inf", false},       {"NOTE", "INF", false},          {"NOTE", "AttFile", false},
        {"NOTE", "oid", false},       {"NOTE", "NAME_W", false},       {"NOTE", "name_w", false},
        {"NOTE", "DELETED", false},   {"NOTE", "LastSync", false},     {"NOTE", "flag", false},
        {"NOTE", "NAME_L", false},    {"NOTE", "x_l", false},          {"NOTE", "RecID", true},
        {"account", "RECID", true},   {"TextModule", "recid", true},   {"L_200", "RecID", false},
        {"USERLIST", "RecID", false}, {"NOTE", "TITLE", true},         {"NOTE", "_W1", true},
        {"NOTE", "W", true},          {"NOTE", "INFO", true},          {"NOTE", "DELETED_AT", true},
        {"NOTE", "SOURCE", true},     {"ATTACHMENT", "CONTENT", true}, {"NOTE", "user", true},
    };
    for (const Case& c : cases) {
        // Exclude's answer depends on the current table: RecID is true for NOTE, account and
        // TextModule but false for L_200 and USERLIST. So tName must be set before each call.
        W().tName = c.table;
        EXPECT_EQ(W().Exclude(c.field), c.kept) << c.table << "." << c.field;
    }
}

TEST_F(EngineRules, CheckInfTurnsInfinitiesIntoZero) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Variant in;
        bool zero;
    };
    // The cases show that a text is zeroed when it contains "inf" in any case anywhere ("1inf2",
    // and also after non-ASCII or past 40 characters), but not when the letters are split ("in
    // f"). NaN, 1e308 and -0.0 are kept as they are.
    const Case cases[] = {
        {Variant("-INF"), true},
        {Variant("INF"), true},
        {Variant("inf"), true},
        {Variant("-inf"), true},
        {Variant("Infinity"), true},
        {Variant("1inf2"), true},
        {Variant(inf), true},
        {Variant(-inf), true},
        {Variant("12"), false},
        {Variant("-5.5"), false},
        {Variant(Int32(7)), false},
        {Variant(Int64(1) << 40), false},
        {Variant(2.5), false},
        {Variant(""), false},
        {Variant(), false},
        // Numbers that print without "inf", and texts that are not plain ASCII or that are
        // long, with and without it (blob bytes among them).
        {Variant(std::numeric_limits<double>::quiet_NaN()), false},
        {Variant(1e308), false},
        {Variant(-0.0), false},
        {Variant(Currency::FromRaw(123456)), false},
        {Variant("Grüße, iNf"), true},
        {Variant("Grüße"), false},
        {Variant(String("\xff\xfe\x80 INF\x01")), true},
        {Variant(String("\xff\xfe\x80 in f")), false},
        {Variant(String(40, 'x') + "-INF"), true},
        {Variant(String(40, 'x')), false},
    };
    for (const Case& c : cases) {
        const Variant out = W().CheckInf(c.in);
        // A zeroed value must come back as an Int32 0, whatever type went in.
        if (c.zero) {
            EXPECT_EQ(out.Type(), Variant::TypeInt32) << c.in.StringValue();
            EXPECT_EQ(out.Int32Value(), 0) << c.in.StringValue();
        } else {
            // A value that is not an infinity must come back with its type and printed text
            // unchanged.
            EXPECT_EQ(out.Type(), c.in.Type()) << c.in.StringValue();
            EXPECT_EQ(out.StringValue(), c.in.StringValue());
        }
    }
    // What the callers make of it: no infinity reaches a number column.
    EXPECT_EQ(W().CheckInf(Variant("-INF")).DoubleValue(), 0.0);
    // A double infinity read back as a double is 0, so it can never reach a double precision
    // column as inf.
    EXPECT_FALSE(std::isinf(W().CheckInf(Variant(inf)).DoubleValue()));
}

// The column list of a table.  Names are folded to lower case and quoted, so a keyword or
// a quote in a legacy name can only ever name a column.
TEST_F(EngineRules, TransferFieldsBuildsTheColumnList) {
    // The same fields are used for NOTE and L_200. The two expected lists differ only in the
    // leading "recid" column, which NOTE keeps and the list table does not. In both, DELETED is
    // dropped, SOURCE becomes a bigint "content" column, and F_3 with its companion becomes bigint
    // even though its type is double.
    const std::vector<VFieldDef> noteFields = {{"TITLE", "VarChar"},
                                               {"F_3", "double"},
                                               {"F_3_C", "VarChar"},
                                               {"DELETED", "bool"},
                                               {"SOURCE", "blob"}};
    struct Case {
        std::string table;
        std::vector<VFieldDef> fields;
        std::string expected;
    };
    // The MISC case shows that fields ending in _W or _L, and Flag, are dropped; that an embedded
    // quote is doubled inside the quoted name; and that a type's case does not matter
    // ("DATETIME").
    const Case cases[] = {
        {"NOTE", noteFields,
         R"("recid" bigint default 0, "title" text default '', "f_3" bigint default 0, )"
         R"("f_3_c" text default '', "content" bigint default 0)"},
        {"L_200", noteFields,
         R"("title" text default '', "f_3" bigint default 0, "f_3_c" text default '', )"
         R"("content" bigint default 0)"},
        // In ATTACHMENT the content is always an OID, whatever the field's type.
        {"ATTACHMENT",
         {{"source", "VarChar"}, {"NAME", "VarChar"}},
         R"("content" bigint default 0, "name" text default '')"},
        {"MEMO", {{"Source", "VarChar"}}, R"("content" text default '')"},
        // Currency needs "F_" and the companion; anything else is typed by its type.
        {"PRICES",
         {{"F_7", "VarChar"},
          {"F_7_C", "VarChar"},
          {"F_8", "VarChar"},
          {"X_9", "double"},
          {"X_9_C", "VarChar"}},
         R"("f_7" bigint default 0, "f_7_c" text default '', "f_8" text default '', )"
         R"("x_9" double precision default 0, "x_9_c" text default '')"},
        {"MISC",
         {{"user", "VarChar"},
          {"NAME_W", "VarChar"},
          {"name_l", "long"},
          {"Flag", "bool"},
          {"a \"b\"; c", "Boolean"},
          {"WHEN", "DATETIME"}},
         R"("user" text default '', "a ""b""; c" boolean default false, )"
         R"("when" timestamp default '1904-01-01 12:00:00')"},
        {"ONLYDROPPED", {{"DELETED", "bool"}, {"OID", "long"}}, ""},
    };
    for (const Case& c : cases) {
        std::vector<VWriterValue> record;
        // Every field holds the text "1" whatever its type, because only names and types feed the
        // column list.
        for (std::size_t i = 0; i < c.fields.size(); ++i)
            record.push_back(VWriterValue::Text("1")); // the list reads no values
        Ref<VCursor> cursor = Cursor({{c.table, c.fields, {record}}}, c.table);
        ASSERT_TRUE(cursor);
        // tName is set after Cursor() so the current table is the one whose list is built.
        W().tName = c.table;
        EXPECT_EQ(W().TransferFields(cursor), c.expected) << c.table;
    }
}

TEST_F(EngineRules, CheckCurrencyNeedsThePrefixAndTheCompanion) {
    Ref<VCursor> cursor =
        Cursor({{"T",
                 {{"F_1", "long"},
                  {"F_1_C", "VarChar"},
                  {"f_2", "long"},
                  {"f_2_c", "VarChar"},
                  {"F_3", "long"},
                  {"G_4", "long"},
                  {"G_4_C", "VarChar"}},
                 {{VWriterValue::Integer(1), VWriterValue::Text("EUR"), VWriterValue::Integer(2),
                   VWriterValue::Text("EUR"), VWriterValue::Integer(3), VWriterValue::Integer(4),
                   VWriterValue::Text("EUR")}}}},
               "T");
    ASSERT_TRUE(cursor);
    // Field 1 is RecID.
    const bool expected[] = {false, true, false, true, false, false, false, false};
    for (Int32 k = 1; k <= cursor->FieldCount(); ++k)
        EXPECT_EQ(W().CheckCurrency(cursor, k), expected[k - 1]) << cursor->Field(k)->Name();
}

TEST_F(EngineRules, InsertTextBuilderWorkedExample) {
    // The worked example, traced: 'it's' becomes 'it"s' (the single quote turns into a double
    // quote), 5 stays unquoted, the currency amount 1234567 becomes 1.234567, EUR is quoted, and
    // DELETED appears in neither list.
    Ref<VCursor> cursor = Cursor(
        {{"T",
          {{"A", "VarChar"},
           {"B", "long"},
           {"F_1", "long"},
           {"F_1_C", "VarChar"},
           {"DELETED", "bool"}},
          {{VWriterValue::Text("it's"), VWriterValue::Integer(5), VWriterValue::Integer(1234567),
            VWriterValue::Text("EUR"), VWriterValue::Bool(true)}}}},
        "T");
    ASSERT_TRUE(cursor);
    W().tName = "T";
    // Both lists are preset to "old" so the test can show that MakeValue replaces them rather than
    // appending.
    W().tCol = "old";
    W().tValue = "old";
    W().MakeValue(cursor);
    EXPECT_EQ(W().tCol, "'A','B','F_1','F_1_C'");
    EXPECT_EQ(W().tValue, "'it\"s',5,1.234567,'EUR'");
    // A second call starts both lists again.
    W().MakeValue(cursor);
    EXPECT_EQ(W().tCol, "'A','B','F_1','F_1_C'");
    EXPECT_THAT(machine_.MessageBoxes(), IsEmpty());
}

TEST_F(EngineRules, InsertTextBuilderTrashedSourceAndInf) {
    // TRASHED is written as 'false' whatever its text. In the blob, the quote becomes a double
    // quote and the backslash stays. The INF text goes in unquoted, and the date is written as
    // yyyy/mm/dd.
    Ref<VCursor> cursor =
        Cursor({{"T",
                 {{"TRASHED", "VarChar"}, {"SOURCE", "blob"}, {"N", "double"}, {"D", "date"}},
                 {{VWriterValue::Text("yes 'really'"), VWriterValue::Blob("a'b\\c"),
                   VWriterValue::Text("INF"), VWriterValue::Date(2004, 5, 17)}}}},
               "T");
    ASSERT_TRUE(cursor);
    W().tName = "T";
    W().MakeValue(cursor);
    EXPECT_EQ(W().tCol, "'TRASHED','SOURCE','N','D'");
    EXPECT_EQ(W().tValue, "'false','a\"b\\c',INF,'2004/05/17'");
    // The value INF shows the box once and is written unchanged.
    EXPECT_THAT(machine_.MessageBoxes(), ElementsAre("hier"));
}

// The search tries numbers upward from currentAttDB, looking only for files named with four digits
// and .qdb. A find leaves the counter one past it: 1 is found and gives 2; 2 is skipped and 3 is
// found, giving 4. The unpadded name, the .qdbx folder and notes.txt are never taken. When nothing
// is left, the counter is set to 10000.
TEST_F(EngineRules, FindNextAttDBFileSkipsGapsAndForeignItems) {
    const std::string att = temp_.MakeFolder("Root/Attachments");
    temp_.WriteFile("Root/Attachments/Attachments-0001.qdb", "x");
    temp_.WriteFile("Root/Attachments/Attachments-0003.qdb", "x");
    temp_.WriteFile("Root/Attachments/notes.txt", "x");
    temp_.WriteFile("Root/Attachments/Attachments-3.qdb", "x");
    temp_.MakeFolder("Root/Attachments/Attachments-0004.qdbx");
    W().currentAttDB = 1;

    Ref<FolderItem> first = W().FindNextAttDBFile();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->NativePath(), att + "/Attachments-0001.qdb");
    EXPECT_EQ(W().currentAttDB, 2);
    Ref<FolderItem> second = W().FindNextAttDBFile();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->NativePath(), att + "/Attachments-0003.qdb");
    EXPECT_EQ(W().currentAttDB, 4);
    EXPECT_FALSE(W().FindNextAttDBFile());
    EXPECT_EQ(W().currentAttDB, 10000);
    // Past the last number every call answers none at once.
    temp_.WriteFile("Root/Attachments/Attachments-0005.qdb", "x");
    EXPECT_FALSE(W().FindNextAttDBFile());
    EXPECT_EQ(W().currentAttDB, 10000);
}

TEST_F(EngineRules, FindNextAttDBFileWithoutAttachmentsFolder) {
    // Without an Attachments folder, the first call already ends the search at 10000.
    W().currentAttDB = 1;
    EXPECT_FALSE(W().FindNextAttDBFile());
    EXPECT_EQ(W().currentAttDB, 10000);
}

TEST_F(EngineRules, UpdateBuilderNeedsListsOfOneLength) {
    // Because the database never connects, each statement that is sent fails and is logged with
    // its full text; that log entry is how the test reads what was built.
    W().MainDB = std::make_shared<PostgreSQLDatabase>(); // never connected: every call fails
    struct Case {
        const char* columns;
        const char* values;
        const char* statement; // nullptr: nothing is sent
    };
    // Lists of different lengths send and log nothing. An empty leading entry is dropped, so
    // ",ATTID" works like "ATTID". One column gives the plain set form and several give the tuple
    // form. Names are lowered and quoted, while the where clause passes through unchanged.
    const Case cases[] = {
        {"ATTID,DOCID", "5", nullptr},
        {"ATTID", "5,6", nullptr},
        {"ATTID", "5", R"(update "l_200" set "attid"=5 where DOCID=1)"},
        {",ATTID", ",5", R"(update "l_200" set "attid"=5 where DOCID=1)"},
        {"ATTID,STATE", "5,6", R"(update "l_200" set ("attid","state")=(5,6) where DOCID=1)"},
    };
    for (const Case& c : cases) {
        // Removing the log file first leaves only this case's entry in Log().
        std::filesystem::remove(W().LogsFolder->NativePath() + "/Conversion_Log.txt");
        // A failure without connection ends the pass it happens in: each case is a pass of
        // its own.
        W().PassAborted = False;
        W().dbRSqlUpdate("L_200", c.columns, c.values, "where DOCID=1", True);
        const auto log = Log();
        if (!c.statement) {
            EXPECT_THAT(log, IsEmpty()) << c.columns << " / " << c.values;
        } else {
            ASSERT_EQ(log.size(), 1u) << c.columns;
            EXPECT_EQ(log[0].tag, "dbRSqlUpdate");
            EXPECT_EQ(log[0].number, PostgreSQLDatabase::kNotConnected);
            EXPECT_EQ(log[0].detail, c.statement);
        }
    }
}

TEST_F(EngineRules, ConnectWithoutServerLogsOnceAndLeavesAnObject) {
    // FreePort supplies a port that no server listens on. The expected message shows the attempt
    // stops even earlier, because no socket folder is known.
    W().dbPortForMultiTobrinka = FreePort();
    W().Connect();
    ASSERT_TRUE(W().MainDB);
    EXPECT_FALSE(W().MainDB->IsConnected());
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].tag, "Connect");
    EXPECT_EQ(log[0].number, 4);
    // Without the run's socket folder nothing is tried, and the entry says why in German.
    EXPECT_EQ(log[0].message, "Connection failed: keine Verbindung aufgebaut, denn der "
                              "Socket-Ordner des eigenen Servers dieses Laufs ist nicht bekannt "
                              "(der Server wurde nicht gestartet).");
    EXPECT_EQ(log[0].detail, "");
    // Even a failed Connect keeps the object it made, with the port it was given.
    EXPECT_EQ(W().MainDB->Port(), W().dbPortForMultiTobrinka);

    // A second call replaces the object; the first one is released.
    std::weak_ptr<PostgreSQLDatabase> first = W().MainDB;
    W().Connect();
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(Log().size(), 2u);
}

TEST_F(EngineRules, LargeObjectWithoutConnectionFailsAtTheFirstStep) {
    W().MainDB = std::make_shared<PostgreSQLDatabase>();
    // Without a connection, -1 is returned and only step 1 is logged, with number 4.
    EXPECT_EQ(W().WriteLargeObject("bytes"), -1);
    EXPECT_THAT(Tags(Log()), ElementsAre("WriteLargeObject 1 #4"));
}

TEST_F(EngineRules, InitValentinaDBReadiesTheEngine) {
    W().InitValentinaDB();
    EXPECT_EQ(Valentina::ErrNumber(), 0);
    // The cache is 33554432 bytes, that is 32 × 1024 × 1024, 32 MiB.
    EXPECT_EQ(Valentina::CacheSize(), 33554432);
    EXPECT_EQ(Valentina::DescExtension(), "qdb");
    EXPECT_FALSE(Valentina::ThrowExceptions());
    EXPECT_FALSE(Valentina::FlushEachLog());
    EXPECT_THAT(machine_.MessageBoxes(), IsEmpty());
    EXPECT_THAT(Log(), IsEmpty());
}
