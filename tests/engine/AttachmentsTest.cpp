// The attachments databases: large objects linked to their list rows, once.

#include "tests/engine/EngineTestSupport.h"

#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/valentina/Valentina.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include <gmock/gmock.h>

using namespace engine_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Rows_t = std::vector<std::vector<std::string>>;

VWriterValue I(Int64 v) {
    return VWriterValue::Integer(v);
}
VWriterValue T(std::string v) {
    return VWriterValue::Text(std::move(v));
}
VWriterValue B(std::string v) {
    return VWriterValue::Blob(std::move(v));
}

const std::vector<VFieldDef> kListFields = {
    {"DOCID", "long"}, {"NAME", "VarChar"}, {"DELETED", "bool"}};
const std::vector<VFieldDef> kMailFields = {
    {"LIST", "VarChar"}, {"DOCID", "long"}, {"SOURCE", "blob"}};

std::vector<VWriterValue> Doc(Int64 id) {
    return {I(id), T("doc " + std::to_string(id)), VWriterValue::Bool(false)};
}

} // namespace

TEST_F(EngineServerTest, AttachmentsAreLinkedOnce) {
    WriteMain({{"L_200", kListFields, {Doc(1), Doc(2), Doc(3), Doc(4)}},
               {"L_300", kListFields, {Doc(7)}}});
    TransferAllTables();
    ASSERT_THAT(Log(), IsEmpty()) << Server().LogText();
    ASSERT_TRUE(Execute("update l_200 set attid = 12345 where docid = 4"));

    WriteAttachments(1, {{"EMAIL",
                          kMailFields,
                          {{T(""), I(1), B("first")},
                           {T("300"), I(7), B("seven")},
                           {T("200"), I(2), B("")},
                           {T("200"), I(99), B("no such row")},
                           {T("200"), I(4), B("already linked")}}}});
    WriteAttachments(3, {{"EMAIL", kMailFields, {{VWriterValue::Null(), I(3), B("third")}}}});
    TransferAttachments();
    // The two attachments that find no row to link are not dropped without a word.
    const auto log = Log();
    ASSERT_EQ(log.size(), 2u) << Server().LogText();
    EXPECT_EQ(log[0].tag, "SelectBLOB");
    EXPECT_EQ(log[0].message, "Anhang nicht übernommen, keine Zeile mit dieser DOCID: 99");
    EXPECT_EQ(log[0].detail, "Tabelle: L_200");
    EXPECT_EQ(log[1].message, "Anhang nicht übernommen, die Zeile ist bereits verknüpft: DOCID 4");
    EXPECT_EQ(log[1].detail, "Tabelle: L_200");

    const auto rows = Rows("select docid, attid from l_200 order by docid");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(LargeObject(rows[0][1]), "first"); // an empty LIST means 200
    EXPECT_NE(rows[1][1], "0");                  // an empty SOURCE: an empty object
    EXPECT_EQ(LargeObject(rows[1][1]), "");
    EXPECT_EQ(LargeObject(rows[2][1]), "third"); // from the third file, past the gap
    EXPECT_EQ(rows[3][1], "12345");              // linked before: left alone
    EXPECT_EQ(LargeObject(Value("select attid from l_300")), "seven");
    EXPECT_EQ(LargeObjectCount(), 4);
    // Nothing of the linking stays behind in the schema.
    EXPECT_EQ(Value("select count(*) from pg_indexes where schemaname = 'public'"), "0");
    EXPECT_EQ(W().DSProgressText->Text(), "Datensatz 1 von 1");
    EXPECT_EQ(W().DSProgressBar->Maximum(), 1);
    EXPECT_EQ(W().DSProgressBar->Value(), 1);

    // A second pass over the same files finds every row linked and writes nothing, and
    // says so for each attachment.
    const Rows_t before = Rows("select docid, attid from l_200 order by docid");
    TransferAttachments();
    EXPECT_EQ(Rows("select docid, attid from l_200 order by docid"), before);
    EXPECT_EQ(LargeObjectCount(), 4);
    EXPECT_EQ(Log().size(), 2u + 6u);
}

// One object per attachment, whatever its size and however many rows its document has;
// a document's rows all point to it.
TEST_F(EngineServerTest, EachAttachmentIsOneObjectForAllRowsOfItsDocument) {
    std::string big(9 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 151) >> 2);
    WriteMain({{"L_200", kListFields, {Doc(1), Doc(1), Doc(2), Doc(3)}}});
    TransferAllTables();
    WriteAttachments(
        1,
        {{"EMAIL",
          kMailFields,
          {{T("200"), I(1), B("twice")}, {T("200"), I(2), B(big)}, {T("200"), I(3), B("small")}}}});
    TransferAttachments();
    EXPECT_THAT(Log(), IsEmpty()) << Server().LogText();
    const auto rows = Rows("select docid, attid from l_200 order by docid, attid");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][1], rows[1][1]);
    EXPECT_EQ(LargeObject(rows[0][1]), "twice");
    EXPECT_TRUE(LargeObject(rows[2][1]) == big);
    EXPECT_EQ(LargeObject(rows[3][1]), "small");
    EXPECT_EQ(LargeObjectCount(), 3);
}

// The helper index on a list table's DOCID is made once for the whole pass and serves
// every later file; after the last file the schema holds no index again.
TEST_F(EngineServerTest, DocIdHelperIndexServesTheWholePass) {
    WriteMain({{"L_200", kListFields, {Doc(1), Doc(2), Doc(3), Doc(4), Doc(5), Doc(6)}}});
    TransferAllTables();
    WriteAttachments(
        1,
        {{"EMAIL",
          kMailFields,
          {{T("200"), I(1), B("one")}, {T("200"), I(2), B("two")}, {T("200"), I(3), B("three")}}}});
    WriteAttachments(2, {{"EMAIL", kMailFields, {{T("200"), I(4), B("four")}}}});
    WriteAttachments(
        4, {{"EMAIL", kMailFields, {{T("200"), I(5), B("five")}, {T("200"), I(6), B("six")}}}});

    const std::string indexes =
        "select coalesce(string_agg(indexrelid::text, ','), '') from pg_index "
        "where indrelid = 'l_200'::regclass";
    ConvWindow& w = W();
    const Int32 turns = w.RootFolder->Child("Attachments")->Count();
    w.currentAttDB = 1;
    std::vector<std::string> after; // the indexes on l_200 after each file
    for (Int32 i = 1; i <= turns; ++i) {
        Ref<FolderItem> f = w.FindNextAttDBFile();
        if (!f)
            continue;
        w.TempDB = nullptr;
        w.TransferBLOB(f);
        w.TempDB->Close();
        after.push_back(Value(indexes));
    }
    ASSERT_EQ(after.size(), 3u);
    EXPECT_NE(after[0], "");       // made during the first file
    EXPECT_EQ(after[1], after[0]); // the same one still serves the second
    EXPECT_EQ(after[2], "");       // gone after the last
    EXPECT_EQ(Value("select count(*) from pg_indexes where schemaname = 'public'"), "0");
    EXPECT_THAT(Log(), IsEmpty()) << Server().LogText();
    const auto rows = Rows("select docid, attid from l_200 order by docid");
    ASSERT_EQ(rows.size(), 6u);
    const char* bytes[] = {"one", "two", "three", "four", "five", "six"};
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(LargeObject(rows[i][1]), bytes[i]) << "docid " << rows[i][0];
}

TEST_F(EngineServerTest, AttachmentProblemsAreLoggedAndSkipped) {
    WriteMain({{"L_200", kListFields, {Doc(1), Doc(2)}}});
    TransferAllTables();
    WriteAttachments(1, {{"EMAIL",
                          kMailFields,
                          {{T("201"), I(1), B("list never made")},
                           {T("200; DROP TABLE l_200"), I(1), B("list with SQL")},
                           {T("200"), T("1 OR 1=1"), B("docid with SQL")},
                           {T("200"), I(2), B("fine")}}}});
    TransferAttachments();
    const auto log = Log();
    EXPECT_THAT(Tags(log), ElementsAre("SelectBLOB #3", "SelectBLOB", "SelectBLOB"));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].detail, R"(select docid from "l_201" where DOCID=1 and ATTID=0)");
    EXPECT_EQ(log[1].message, "Ungültige Listennummer: 200; DROP TABLE l_200");
    EXPECT_EQ(log[2].message, "Ungültige DOCID: 1 OR 1=1");
    EXPECT_EQ(Rows("select docid, attid = 0 from l_200 order by docid"),
              (Rows_t{{"1", "t"}, {"2", "f"}}));
    EXPECT_EQ(LargeObjectCount(), 1);

    // The progress text counts the records of EMAIL.
    Fresh();
    WriteMain({{"L_200", kListFields, {Doc(1)}}});
    TransferAllTables();
    WriteAttachments(
        1, {{"EMAIL",
             kMailFields,
             {{T("200"), I(1), B("a")}, {T("x"), I(1), B("b")}, {T("200"), I(1), B("c")}}}});
    EXPECT_TRUE(RunUntilFirstLogEntry(W(), [&] { TransferAttachments(); }));
    EXPECT_EQ(W().DSProgressText->Text(), "Datensatz 2 von 3");
    EXPECT_EQ(W().DSProgressBar->Maximum(), 3);
    EXPECT_EQ(W().DSProgressBar->Value(), 2);
}

TEST_F(EngineServerTest, FailedLargeObjectMarksTheRowWithMinusOne) {
    WriteMain({{"L_200", kListFields, {Doc(1), Doc(2)}}});
    TransferAllTables();
    WriteAttachments(
        1, {{"EMAIL", kMailFields, {{T("200"), I(1), B("lost")}, {T("200"), I(2), B("ok")}}}});

    // The first object's write fails on a lock; once that is logged the lock goes.
    {
        LargeObjectLock lock(W(), Server(), "WriteLargeObject 4");
        ASSERT_TRUE(lock.Held()) << lock.Error();
        TransferAttachments();
    }

    EXPECT_THAT(LogTags(), ElementsAre("WriteLargeObject 4 #3")) << Server().LogText();
    const auto rows = Rows("select docid, attid from l_200 order by docid");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], "-1");
    EXPECT_EQ(LargeObject(rows[1][1]), "ok");
    EXPECT_EQ(LargeObjectCount(), 1);
}
