// Records of the main database: every value class, the id rewrites, the special tables
// EMAIL and USERLIST, failed inserts, pictures and blobs, read back from the server.

#include "tests/engine/EngineTestSupport.h"

#include "platform/framework/Controls.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <limits>

using namespace engine_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

struct ValueCase {
    std::string field;
    std::string type;
    VWriterValue stored;
    std::string expected; // the column's value as the server prints it
    // For currency fields: the companion "<field>_C" is added.
    bool currency = false;
};

VWriterValue I(Int64 v) {
    return VWriterValue::Integer(v);
}
VWriterValue R(double v) {
    return VWriterValue::Real(v);
}
VWriterValue T(std::string v) {
    return VWriterValue::Text(std::move(v));
}

} // namespace

TEST_F(EngineServerTest, EveryValueClassConvertsAsItsColumnSays) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<ValueCase> cases = {
        // smallint and integer
        {"N", "short", I(-12), "-12"},
        {"N", "byte", I(7), "7"},
        {"N", "itemtype", T("12abc"), "12"},
        {"N", "integer", I(123456), "123456"},
        {"N", "selectcurr", T("INF"), "0"},
        {"N", "smallint", T("-INF"), "0"},
        // bigint
        {"N", "long", I(4000000000), "4000000000"},
        {"N", "long long", I(-9007199254740993), "-9007199254740993"},
        {"N", "Unsigned long", I(4294967295), "4294967295"},
        {"N", "conn", T("inf"), "0"},
        // currency: thousandths in, whole units out
        {"F_5", "long", I(1234000), "1234", true},
        {"F_5", "long", I(1234999), "1234", true},
        {"F_5", "curr", I(-1500), "-1", true},
        {"F_5", "long", T("-INF"), "0", true},
        // beyond 32 bits the whole amount stays, as the bigint column holds it
        {"F_5", "long long", I(3000000000000), "3000000000", true},
        {"F_5", "long long", I(-3000000000999), "-3000000000", true},
        // a currency field of another class follows that class; the server rounds
        {"F_5", "double", R(1234.6), "1235", true},
        // team and group ids
        {"PRIVATE", "long", I(4220000003), "-3"},
        {"Private", "long", I(4200000005), "5"},
        {"PRIVATE", "long", I(17), "17"},
        {"USERID", "long", I(4220000000), "0"},
        {"USERID", "long", I(4200000000), "0"},
        // double precision
        {"D", "double", R(2.5), "2.5"},
        {"D", "float", T("-INF"), "0"},
        {"D", "double", R(inf), "0"},
        {"D", "double", R(-inf), "0"},
        {"D", "double", T("inf"), "0"},
        {"D", "double", T("1e300"), "1e+300"},
        // boolean
        {"B", "bool", I(2), "true"},
        {"B", "boolean", I(-1), "true"},
        {"B", "bool", I(0), "false"},
        {"B", "Boolean", VWriterValue::Null(), "false"},
        // timestamps and the follow-up placeholders
        {"FOLLOWUP", "DateTime", T("1999-11-30 00:00:00"), "1904-01-01 12:00:00"},
        {"FOLLOWUP", "DateTime", T("0002-11-30 00:00:00"), "1904-01-01 12:00:00"},
        {"followup", "DateTime", T("2000-11-30 00:00:00"), "1904-01-01 12:00:00"},
        {"FOLLOWUP", "DateTime", T("0001-11-30 00:00:00"), "1904-01-01 12:00:00"},
        {"FOLLOWUP", "DateTime", T("6591-12-27 00:00:00"), "1904-01-01 12:00:00"},
        {"FOLLOWUP", "DateTime", T("2000-11-30 00:00:01"), "2000-11-30 00:00:01"},
        {"MODDATE", "DateTime", T("1999-11-30 00:00:00"), "1999-11-30 00:00:00"},
        {"FOLLOWUP", "date", VWriterValue::Date(1999, 11, 30), "1999-11-30"},
        // dates and times; an empty one keeps the column's default
        {"D", "date", VWriterValue::Null(), "1904-01-01"},
        {"T", "time", VWriterValue::Null(), "00:00:00"},
        {"S", "DateTime", VWriterValue::Null(), "1904-01-01 12:00:00"},
        {"FOLLOWUP", "DateTime", VWriterValue::Null(), "1904-01-01 12:00:00"},
        {"D", "date", VWriterValue::Date(2004, 5, 17), "2004-05-17"},
        {"T", "time", VWriterValue::Time(13, 5, 9), "13:05:09"},
        {"S", "DateTime", VWriterValue::DateTime(2008, 2, 29, 23, 59, 58), "2008-02-29 23:59:58"},
        // texts, with everything an SQL text could trip over
        {"S", "VarChar", T("it's a \\ \"quoted\" text"), "it's a \\ \"quoted\" text"},
        {"S", "text", T(std::string("a\0b", 3)), "a\\000b"},
        {"S", "VarChar", T("Grüße ✓"), "Grüße ✓"},
        {"S", "VarChar", T("'); DROP TABLE v1; --"), "'); DROP TABLE v1; --"},
        {"S", "VarChar", VWriterValue::Null(), ""},
        {"S", "count", I(5), "5"},
        {"S", "no such type", R(1.5), "1.5"},
        {"user", "VarChar", T("a keyword as column"), "a keyword as column"},
    };

    std::vector<LegacyTable> tables;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ValueCase& c = cases[i];
        // A second field keeps the row from being empty when the case's value is left out.
        LegacyTable t{"V" + std::to_string(i + 1),
                      {{c.field, c.type}, {"K", "VarChar"}},
                      {{c.stored, T("k")}}};
        if (c.currency) {
            t.fields.push_back({c.field + "_C", "VarChar"});
            t.records[0].push_back(T("EUR"));
        }
        tables.push_back(std::move(t));
    }
    WriteMain(tables);
    TransferAllTables();
    EXPECT_THAT(Log(), IsEmpty()) << Server().LogText();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ValueCase& c = cases[i];
        std::string column = c.field;
        for (char& ch : column)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const auto rows = Rows("select \"" + column + "\"::text from v" + std::to_string(i + 1));
        ASSERT_EQ(rows.size(), 1u) << "case " << i + 1 << ": " << c.field << " " << c.type;
        EXPECT_EQ(rows[0][0], c.expected) << "case " << i + 1 << ": " << c.field << " " << c.type;
    }
    // A currency field's column is bigint whatever its legacy type.
    EXPECT_EQ(Value("select data_type from information_schema.columns where table_name = "
                    "'v16' and column_name = 'f_5'"),
              "bigint");
}

TEST_F(EngineServerTest, RecIdStaysOnlyInTheIdTables) {
    const std::vector<VFieldDef> fields = {{"TITLE", "VarChar"}};
    const std::vector<std::vector<VWriterValue>> records = {{T("a")}, {T("b")}};
    WriteMain({{"NOTE", fields, records},
               {"ACCOUNT", fields, records},
               {"TEXTMODULE", fields, records},
               {"OTHER", fields, records}});
    TransferAllTables();
    EXPECT_THAT(Log(), IsEmpty());
    for (const char* table : {"note", "account", "textmodule"})
        EXPECT_EQ(Rows(std::string("select recid, title from ") + table + " order by recid"),
                  (std::vector<std::vector<std::string>>{{"1", "a"}, {"2", "b"}}))
            << table;
    EXPECT_EQ(Rows("select * from other order by title"),
              (std::vector<std::vector<std::string>>{{"a"}, {"b"}}));
}

TEST_F(EngineServerTest, FailedInsertIsLoggedAndTheNextRecordGoesIn) {
    WriteMain({{"T",
                {{"N", "short"}, {"S", "VarChar"}},
                {{I(1), T("one")}, {I(70000), T("two")}, {I(3), T("three")}}}});
    TransferAllTables();
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].tag, "TransferContents 6");
    EXPECT_EQ(log[0].number, PostgreSQLDatabase::kServerError);
    EXPECT_FALSE(log[0].message.empty());
    EXPECT_EQ(log[0].detail, "Tabelle: T, RecID 2");
    EXPECT_EQ(Rows("select n, s from t order by n"),
              (std::vector<std::vector<std::string>>{{"1", "one"}, {"3", "three"}}));
}

// The inserts do not wait for their answers: a refused one among many is still logged
// once, with its table and record, before the table's transfer returns, and the records
// after it go in.  Also for the item list, whose records look up their parents between
// inserts and whose target rows have no RecID.
TEST_F(EngineServerTest, RefusedInsertsAmongManyAreLoggedBeforeTheTableIsDone) {
    struct Case {
        std::string table;
        int records;
        std::vector<int> failing;
        std::string tag;
        std::string detail;
        std::string numbers; // the query giving the inserted records' numbers
    };
    const std::vector<Case> cases = {
        {"T",
         1000,
         {1, 500, 501, 1000},
         "TransferContents 6",
         "Tabelle: T",
         "select string_agg(n::text, ',' order by n) from t"},
        {"L_268_12",
         300,
         {150, 300},
         "Conv268to270.1",
         "Tabelle: l_270hjmqctccyqlqckq",
         "select string_agg(docid::text, ',' order by docid) from l_270hjmqctccyqlqckq"},
    };
    std::vector<LegacyTable> tables;
    for (const Case& c : cases) {
        LegacyTable t{c.table, {}, {}};
        auto failing = [&](int i) {
            return std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end();
        };
        if (c.table == "T") {
            t.fields = {{"N", "short"}};
            for (int i = 1; i <= c.records; ++i)
                t.records.push_back({I(failing(i) ? 70000 : i)});
        } else {
            // A date text that is no date is refused by the date column.  Every third
            // record asks for its parent, a query between the inserts.
            t.fields = {{"F_4", "long"},    {"F_1", "date"},    {"F_2", "date"},
                        {"F_3", "double"},  {"f_5", "VarChar"}, {"parent", "long"},
                        {"DELETED", "bool"}};
            for (int i = 1; i <= c.records; ++i)
                t.records.push_back({I(i), VWriterValue::Date(2004, 5, 2),
                                     failing(i) ? T("kein Datum") : VWriterValue::Date(2004, 5, 2),
                                     R(1), T("x"), i % 3 == 0 ? I(7) : VWriterValue::Null(),
                                     VWriterValue::Bool(false)});
        }
        tables.push_back(std::move(t));
    }
    WriteMain(tables);
    OpenMain();

    std::vector<std::string> expectedLog;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.table);
        W().CreateTables(static_cast<Int32>(k + 1));
        W().TransferContents(static_cast<Int32>(k + 1));
        // Nothing else has reached the server yet, and the entries are all there.
        for (int f : c.failing)
            expectedLog.push_back(c.tag + " #3 " + c.detail + ", RecID " + std::to_string(f));
        std::vector<std::string> log;
        for (const auto& e : Log())
            log.push_back(e.tag + " #" + std::to_string(e.number) + " " + e.detail);
        EXPECT_EQ(log, expectedLog) << Server().LogText();
        std::string numbers;
        for (int i = 1; i <= c.records; ++i)
            if (std::find(c.failing.begin(), c.failing.end(), i) == c.failing.end())
                numbers += (numbers.empty() ? "" : ",") + std::to_string(i);
        EXPECT_EQ(Value(c.numbers), numbers);
    }
}

// A record the server refuses is lost to the target, and its entry says which one: its
// legacy record number, whether the refusal is read at once or later from the waiting
// answers, after its large objects were made once more, in a table that keeps RecID as a
// column and in one that does not (where deleted records make it differ from the count).
TEST_F(EngineServerTest, RefusedRecordsAreNamedByTheirRecId) {
    using V = VWriterValue;
    const V good = T("gut");
    struct Case {
        LegacyTable table;
        std::vector<int> refused; // RecIDs
        int arrived;              // rows in the target
    };
    const std::vector<Case> cases = {
        {{"ZEDGE",
          {{"TITLE", "VarChar"}, {"DAY", "date"}, {"STAMP", "DateTime"}},
          {{good, V::Date(2004, 5, 2), V::DateTime(2004, 5, 2, 8, 0, 0)},
           {T("ung\xfcltig"), V::Date(2004, 5, 2), V::DateTime(2004, 5, 2, 8, 0, 0)},
           {good, V::Null(), V::Null()},
           {good, T(""), V::DateTime(2004, 5, 2, 8, 0, 0)},
           {good, T("garbage"), V::DateTime(2004, 5, 2, 8, 0, 0)},
           {good, V::Date(2004, 5, 2), T("garbage")},
           {good, V::Date(2004, 2, 30), V::DateTime(2004, 5, 2, 8, 0, 0)},
           {good, V::Date(2004, 5, 2), V::DateTime(2004, 5, 2, 8, 0, 0)}}},
         {2, 4, 5, 6, 7},
         3},
        {{"NOTE", {{"N", "short"}}, {{I(1)}, {I(70000)}, {I(3)}}}, {2}, 2},
        {{"L_5",
          {{"docid", "long"}, {"N", "short"}, {"DELETED", "bool"}},
          {{I(1), I(1), V::Bool(false)},
           {I(2), I(2), V::Bool(true)},
           {I(3), I(70000), V::Bool(false)},
           {I(4), I(4), V::Bool(false)}}},
         {3},
         2},
        {{"PAPER",
          {{"N", "short"}, {"SOURCE", "blob"}},
          {{I(1), V::Blob("a")}, {I(70000), V::Blob("b")}}},
         {2},
         1},
    };
    std::vector<LegacyTable> tables;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        tables.push_back(c.table);
        for (int recId : c.refused)
            expected.push_back("TransferContents 6 #3 Tabelle: " + c.table.name + ", RecID " +
                               std::to_string(recId));
    }
    WriteMain(tables);
    TransferAllTables();

    std::vector<std::string> log;
    for (const auto& e : Log())
        log.push_back(e.tag + " #" + std::to_string(e.number) + " " + e.detail);
    EXPECT_EQ(log, expected) << Server().LogText();
    for (const Case& c : cases) {
        std::string target = c.table.name;
        std::transform(target.begin(), target.end(), target.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        EXPECT_EQ(Value("select count(*) from " + target), std::to_string(c.arrived)) << target;
    }
}

TEST_F(EngineServerTest, UserListGetsTypesAndRewrittenIds) {
    WriteMain({{"USERLIST",
                {{"USERID", "long"}, {"GROUPID", "long"}, {"NAME", "VarChar"}},
                {{I(4200000012), I(12), T("group")},
                 {I(4220000007), I(3), T("team")},
                 {I(4220000000), I(0), T("team zero")},
                 {I(815), I(4), T("user")}}}});
    TransferAllTables();
    EXPECT_THAT(Log(), IsEmpty()) << Server().LogText();
    EXPECT_EQ(Rows("select name, type, userid, groupid from userlist order by name"),
              (std::vector<std::vector<std::string>>{{"group", "group", "12", "0"},
                                                     {"team", "team", "-7", "3"},
                                                     {"team zero", "team", "0", "0"},
                                                     {"user", "user", "815", "4"}}));
    EXPECT_EQ(Value("select data_type from information_schema.columns where table_name = "
                    "'userlist' and column_name = 'userid'"),
              "bigint");
}

TEST_F(EngineServerTest, EmptyTablesMakeNothing) {
    WriteMain({{"USERLIST", {{"USERID", "long"}, {"GROUPID", "long"}}, {}},
               {"NOTE", {{"TITLE", "VarChar"}}, {}}});
    OpenMain();
    for (Int32 i = 1; i <= 2; ++i) {
        W().DSProgressBar->SetMaximum(5);
        W().DSProgressBar->SetValue(5);
        W().DSProgressText->SetVisible(False);
        W().DSProgressText->SetText("before");
        W().CreateTables(i);
        W().TransferContents(i);
        EXPECT_EQ(W().DSProgressBar->Maximum(), 0);
        EXPECT_EQ(W().DSProgressBar->Value(), 0);
        EXPECT_TRUE(W().DSProgressText->Visible());
        EXPECT_EQ(W().DSProgressText->Text(), "before");
    }
    EXPECT_EQ(Value("select count(*) from information_schema.tables where table_schema = "
                    "'public'"),
              "0");
    EXPECT_THAT(Log(), IsEmpty());
}

// A list table whose records are all deleted is no empty table: it is made, and none of
// its records is converted.
TEST_F(EngineServerTest, AListTableOfDeletedRecordsIsMadeEmpty) {
    WriteMain({{"L_300",
                {{"DOCID", "long"}, {"DELETED", "bool"}},
                {{I(1), VWriterValue::Bool(true)}, {I(2), VWriterValue::Bool(true)}}}});
    TransferAllTables();
    EXPECT_THAT(Log(), IsEmpty()) << Server().LogText();
    EXPECT_EQ(Value("select count(*) from l_300"), "0");
    EXPECT_EQ(W().DSProgressBar->Maximum(), 0);
}

TEST_F(EngineServerTest, EmailRecordsGoIntoAttachmentWithTheirBytes) {
    const std::vector<VFieldDef> mail = {
        {"LIST", "VarChar"}, {"DOCID", "long"}, {"SOURCE", "blob"}, {"SUBJECT", "VarChar"}};
    const std::string binary("\0\x01\xff'\\\"end", 9);
    WriteMain({{"ATTACHMENT", mail, {{T("200"), I(1), VWriterValue::Blob("own"), T("a")}}},
               {"EMAIL",
                mail,
                {{T("200"), I(2), VWriterValue::Blob("mail one"), T("m1")},
                 {T("200"), I(3), VWriterValue::Blob(""), T("m2")},
                 {T("200"), I(4), VWriterValue::Blob(binary), T("m3")}}}});
    TransferAllTables();
    EXPECT_THAT(Log(), IsEmpty()) << Server().LogText();

    const auto rows = Rows("select subject, content from attachment order by docid");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(LargeObject(rows[0][1]), "own");
    EXPECT_EQ(LargeObject(rows[1][1]), "mail one");
    EXPECT_EQ(rows[2][1], "0"); // an empty SOURCE makes no object
    EXPECT_TRUE(LargeObject(rows[3][1]) == binary);
    EXPECT_EQ(LargeObjectCount(), 3);
    // The table made for EMAIL itself stays empty.
    EXPECT_EQ(Value("select count(*) from email"), "0");
}

TEST_F(EngineServerTest, EmailWithoutAttachmentTableLogsEveryRecord) {
    WriteMain({{"EMAIL",
                {{"DOCID", "long"}, {"SOURCE", "blob"}},
                {{I(1), VWriterValue::Blob("one")}, {I(2), VWriterValue::Blob("two")}}}});
    TransferAllTables();
    const auto log = Log();
    ASSERT_EQ(log.size(), 2u);
    for (std::size_t k = 0; k < log.size(); ++k) {
        EXPECT_EQ(log[k].tag, "TransferContents 6");
        EXPECT_EQ(log[k].number, PostgreSQLDatabase::kServerError);
        EXPECT_EQ(log[k].detail, "Tabelle: ATTACHMENT, RecID " + std::to_string(k + 1));
    }
    // The objects of the lost records stay behind without a reference.
    EXPECT_EQ(LargeObjectCount(), 2);
}

TEST_F(EngineServerTest, PicturesBecomePngLargeObjects) {
    // A picture in a format no image library here reads keeps its bytes unchanged as its
    // large object, and the log names it.  A JPEG is read and becomes PNG like any other.
    const std::string pict = std::string("PICT\0\x11\x02\xff", 8) + "old picture format";
    QImage photo(5, 4, QImage::Format_RGB32);
    photo.fill(qRgb(200, 30, 30));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(photo.save(&buffer, "JPEG"));
    WriteMain({{"PICS",
                {{"NAME", "VarChar"}, {"P", "picture"}},
                {{T("png"), VWriterValue::Blob(PngBytes(13, 7))},
                 {T("empty"), VWriterValue::Null()},
                 {T("garbage"), VWriterValue::Blob(pict)},
                 {T("jpeg"), VWriterValue::Blob(jpeg.toStdString())}}}});
    TransferAllTables();
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u) << Server().LogText();
    EXPECT_EQ(log[0].tag, "dbSaveContents");
    EXPECT_EQ(log[0].number, 0);
    EXPECT_EQ(log[0].detail, "Tabelle: PICS, Feld P, RecID 3");
    const auto rows = Rows("select name, p from pics order by name");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"empty", "0"}));
    ASSERT_EQ(rows[1][0], "garbage");
    EXPECT_TRUE(LargeObject(rows[1][1]) == pict);
    ASSERT_EQ(rows[2][0], "jpeg");
    const std::string fromJpeg = LargeObject(rows[2][1]);
    EXPECT_EQ(fromJpeg.substr(0, 8), "\x89PNG\r\n\x1a\n") << "the JPEG was not made PNG";
    ASSERT_EQ(rows[3][0], "png");
    const std::string png = LargeObject(rows[3][1]);
    ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    QImage image;
    ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()),
                                   static_cast<int>(png.size()), "PNG"));
    EXPECT_EQ(image.width(), 13);
    EXPECT_EQ(image.height(), 7);
    EXPECT_EQ(image.pixel(3, 2), qRgb(60, 60, 128));
    EXPECT_EQ(LargeObjectCount(), 3);
}

// Blob fields hold bytes, wherever they are: each non-empty one becomes a large object
// holding exactly its bytes, an empty one 0; the column stays bigint.  Nothing of it
// passes through the number conversion ("2009 Besprechung" is no 2009).
TEST_F(EngineServerTest, BlobFieldsBecomeLargeObjectsInEveryTable) {
    const std::string binary("\0\x01\xff'\\\"INF end", 13);
    const std::vector<VFieldDef> fields = {
        {"TITLE", "VarChar"}, {"SOURCE", "blob"}, {"EXTRA", "blob"}, {"LOGO", "pict"}};
    WriteMain({{"NOTE",
                fields,
                {{T("a"), VWriterValue::Blob("2009 Besprechung"), VWriterValue::Blob(binary),
                  VWriterValue::Blob(PngBytes(4, 4))},
                 {T("b"), VWriterValue::Blob(""), VWriterValue::Null(), VWriterValue::Null()},
                 {T("c"), VWriterValue::Blob("inf"), VWriterValue::Blob("-INF"),
                  VWriterValue::Blob("42 bytes")}}}});
    TransferAllTables();
    EXPECT_THAT(Log(), IsEmpty()) << Server().LogText();
    for (const char* column : {"content", "extra", "logo"})
        EXPECT_EQ(Value(std::string("select data_type from information_schema.columns where "
                                    "table_name = 'note' and column_name = '") +
                        column + "'"),
                  "bigint")
            << column;
    const auto rows = Rows("select title, content, extra, logo from note order by title");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(LargeObject(rows[0][1]), "2009 Besprechung");
    EXPECT_TRUE(LargeObject(rows[0][2]) == binary);
    EXPECT_TRUE(LargeObject(rows[0][3]) == PngBytes(4, 4));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"b", "0", "0", "0"}));
    EXPECT_EQ(LargeObject(rows[2][1]), "inf");
    EXPECT_EQ(LargeObject(rows[2][2]), "-INF");
    EXPECT_EQ(LargeObject(rows[2][3]), "42 bytes");
    EXPECT_EQ(LargeObjectCount(), 6);
}

// A record's large objects go in with its insert.  When that insert fails, the record
// is not lost and its log says what happened, in the order the records came: an object
// that cannot be written leaves -1 and the writer's entry, a refused value the insert's.
TEST_F(EngineServerTest, FailedInsertsWithLargeObjectsAreRedoneInTheirOrder) {
    WriteMain({{"NOTE",
                {{"N", "short"}, {"SOURCE", "blob"}},
                {{I(1), VWriterValue::Blob("lost")},
                 {I(2), VWriterValue::Blob("second")},
                 {I(70000), VWriterValue::Blob("refused")},
                 {I(70001), VWriterValue::Null()},
                 {I(5), VWriterValue::Blob("fifth")}}}});
    {
        // Held until the first object write has failed and been logged.
        LargeObjectLock lock(W(), Server(), "WriteLargeObject 4");
        ASSERT_TRUE(lock.Held()) << lock.Error();
        TransferAllTables();
    }
    EXPECT_THAT(LogTags(), ElementsAre("WriteLargeObject 4 #3", "TransferContents 6 #3",
                                       "TransferContents 6 #3"))
        << Server().LogText();
    const auto rows = Rows("select n, content from note order by n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][1], "-1");
    EXPECT_EQ(LargeObject(rows[1][1]), "second");
    EXPECT_EQ(LargeObject(rows[2][1]), "fifth");
    // The refused record's object was written on its own before its row was refused,
    // as any object is; nothing else was made.
    EXPECT_EQ(LargeObjectCount(), 3);
}

// An object too large for one message is written in pieces, before its row.
TEST_F(EngineServerTest, LargeObjectsOfAnySizeKeepTheirBytes) {
    std::string big(9 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131) >> 3);
    WriteMain({{"NOTE",
                {{"N", "short"}, {"SOURCE", "blob"}},
                {{I(1), VWriterValue::Blob("small")},
                 {I(2), VWriterValue::Blob(big)},
                 {I(3), VWriterValue::Blob("after")}}}});
    TransferAllTables();
    EXPECT_THAT(Log(), IsEmpty()) << Server().LogText();
    const auto rows = Rows("select n, content from note order by n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(LargeObject(rows[0][1]), "small");
    EXPECT_TRUE(LargeObject(rows[1][1]) == big);
    EXPECT_EQ(LargeObject(rows[2][1]), "after");
    EXPECT_EQ(LargeObjectCount(), 3);
}

TEST_F(EngineServerTest, ListTablesSkipDeletedRecordsUnlessTheFilterFails) {
    WriteMain({{"L_200",
                {{"DOCID", "long"}, {"DELETED", "bool"}},
                {{I(1), VWriterValue::Bool(false)},
                 {I(2), VWriterValue::Bool(true)},
                 {I(3), VWriterValue::Bool(false)}}},
               // Without the field DELETED the filtered select fails: everything is read.
               {"L_5", {{"DOCID", "long"}}, {{I(1)}, {I(2)}}}});
    TransferAllTables();
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u) << Server().LogText();
    EXPECT_EQ(log[0].tag, "TransferContents 1");
    EXPECT_GT(log[0].number, 0);
    EXPECT_EQ(log[0].detail, "select ** from L_5 where DELETED='0'");
    EXPECT_EQ(Rows("select docid, attid from l_200 order by docid"),
              (std::vector<std::vector<std::string>>{{"1", "0"}, {"3", "0"}}));
    EXPECT_EQ(Rows("select docid from l_5 order by docid"),
              (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
}

// PostgreSQL cuts names to 63 bytes: two legacy tables with the same long start would
// become one.  A table whose name, or the name of one of its columns, would be cut is not
// transferred, and the log names it in full; the tables around it arrive.
TEST_F(EngineServerTest, NamesTheServerWouldCutAreLoggedNotMerged) {
    const std::string start(60, 'x');
    const std::string first = "T" + start + "_first";
    const std::string second = "T" + start + "_second";
    const std::string column = "C" + start + "_column";
    const std::string fits = "T" + std::string(62, 'y'); // 63 bytes: kept whole
    const std::vector<VFieldDef> fields = {{"S", "VarChar"}};
    WriteMain({{first, fields, {{T("one")}}},
               {second, fields, {{T("two")}, {T("three")}}},
               {"WIDE", {{"S", "VarChar"}, {column, "long"}}, {{T("w"), I(1)}}},
               {fits, fields, {{T("kept")}}}});
    TransferAllTables();

    const auto log = Log();
    ASSERT_EQ(log.size(), 3u) << Server().LogText();
    const std::string names[] = {first, second, column};
    const std::string tables[] = {first, second, "WIDE"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].tag, "CreateTables");
        EXPECT_NE(log[i].message.find(names[i]), std::string::npos) << log[i].message;
        EXPECT_EQ(log[i].detail, "Tabelle: " + tables[i]);
    }
    const std::string kept = "t" + std::string(62, 'y');
    EXPECT_EQ(Rows("select table_name from information_schema.tables where table_schema = "
                   "'public'"),
              (std::vector<std::vector<std::string>>{{kept}}));
    EXPECT_EQ(Value("select s from \"" + kept + "\""), "kept");
}
