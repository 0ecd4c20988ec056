// Legacy files damaged as real disks damage them: a page of a table, of a record's
// overflow chain, of an attachment's bytes; a main database that cannot be opened; a
// "Data" folder that is a broken link.  Each gives its log entry with the engine's or the
// system's reason, no record becomes an empty row, no attachment an empty object, and
// every undamaged table arrives whole.

#include "tests/engine/EngineTestSupport.h"

#include "platform/framework/FolderItem.h"
#include "platform/valentina/Valentina.h"
#include "wizard/ConvWindow.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>

using namespace engine_test;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

namespace {

// The page size of the legacy files (the cipher's default).
constexpr long kPage = 1024;

VWriterValue I(Int64 v) {
    return VWriterValue::Integer(v);
}
VWriterValue T(std::string v) {
    return VWriterValue::Text(std::move(v));
}

long Pages(const std::string& path) {
    return static_cast<long>(fs::file_size(path)) / kPage;
}

// Overwrites bytes in the middle of page `page` (1-based), as a failing disk would.
void DamagePage(const std::string& path, long page) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.good()) << path;
    file.seekp((page - 1) * kPage + 200);
    std::string junk(400, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<char>((i * 151 + 7) & 0xff);
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    ASSERT_TRUE(file.good());
}

// The text of record n: long enough to span `size` bytes, its number at the start.
std::string RecordText(int n, std::size_t size) {
    std::string text = "record " + std::to_string(n) + " ";
    while (text.size() < size)
        text += static_cast<char>('a' + (text.size() * 7 + n) % 26);
    return text;
}

// The record numbers that the entries of the log say were passed over: "(RecID n)",
// or every number between "after RecID a" and "before RecID b".
bool NamedAsLost(const std::vector<LogEntry>& log, long n) {
    static const std::regex single(R"(\(RecID (\d+)\))");
    static const std::regex range(R"(records after RecID (\d+) before RecID (\d+))");
    static const std::regex tail(R"(records after RecID (\d+)\))");
    for (const LogEntry& e : log) {
        std::smatch m;
        if (std::regex_search(e.message, m, single) && std::stol(m[1]) == n)
            return true;
        if (std::regex_search(e.message, m, range) && std::stol(m[1]) < n && n < std::stol(m[2]))
            return true;
        if (std::regex_search(e.message, m, tail) && std::stol(m[1]) < n)
            return true;
    }
    return false;
}

struct DamageCase {
    const char* name;
    int records;
    std::size_t size; // of each record's text; above a page it runs into overflow pages
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

class DamagedTable : public EngineServerTest, public ::testing::WithParamInterface<DamageCase> {};

} // namespace

// A damaged page in the middle of table B: the tables before and after arrive whole; of B
// every record that can be read arrives unchanged, and every one that cannot is named by
// an entry carrying the engine's own message and the table.
TEST_P(DamagedTable, LogsWhatItCannotReadAndConvertsTheRest) {
    const DamageCase& c = GetParam();
    const std::vector<VFieldDef> fields = {{"N", "long"}, {"BODY", "text"}};
    const LegacyTable before{"A", fields, {{I(1), T("a1")}, {I(2), T("a2")}}};
    LegacyTable damaged{"B", fields, {}};
    for (int n = 1; n <= c.records; ++n)
        damaged.records.push_back({I(n), T(RecordText(n, c.size))});
    const LegacyTable after{"C", fields, {{I(1), T("c1")}, {I(2), T("c2")}, {I(3), T("c3")}}};

    // Where B lies in the file: the same tables written without it and with it.
    WriteMain({before});
    const long first = Pages(MainFile()) + 1;
    fs::remove(MainFile());
    WriteMain({before, damaged});
    const long last = Pages(MainFile());
    fs::remove(MainFile());
    WriteMain({before, damaged, after});
    DamagePage(MainFile(), (first + last) / 2);

    TransferAllTables();
    const auto log = Log();
    ASSERT_FALSE(log.empty()) << "a damaged table must not pass for a whole one";
    for (const LogEntry& e : log) {
        EXPECT_EQ(e.tag, "TransferContents 7") << e.message;
        EXPECT_GT(e.number, 0);
        EXPECT_FALSE(e.message.empty());
        EXPECT_EQ(e.detail.rfind("Tabelle: B", 0), 0u) << e.detail;
    }

    EXPECT_EQ(Rows("select n, body from a order by n"),
              (std::vector<std::vector<std::string>>{{"1", "a1"}, {"2", "a2"}}));
    EXPECT_EQ(Rows("select n, body from c order by n"),
              (std::vector<std::vector<std::string>>{{"1", "c1"}, {"2", "c2"}, {"3", "c3"}}));
    // No empty rows: each row of B is a record of B, unchanged.
    std::set<long> arrived;
    for (const auto& row : Rows("select n, body from b")) {
        const long n = std::stol(row[0]);
        ASSERT_TRUE(n >= 1 && n <= c.records) << row[0];
        EXPECT_EQ(row[1], RecordText(static_cast<int>(n), c.size)) << n;
        arrived.insert(n);
    }
    EXPECT_FALSE(arrived.empty());
    EXPECT_LT(arrived.size(), std::size_t(c.records));
    for (long n = 1; n <= c.records; ++n) {
        if (!arrived.count(n)) {
            EXPECT_TRUE(NamedAsLost(log, n)) << "record " << n << " vanished without a trace";
        }
    }
    // The records after the damage are read again.
    EXPECT_TRUE(arrived.count(c.records)) << "the transfer stopped at the damage";
    EXPECT_GT(W().LogEntryCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Pages, DamagedTable,
                         ::testing::Values(DamageCase{"TablePage", 300, 150},
                                           DamageCase{"OverflowChain", 50, 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A damaged page in the bytes of an attachment: that attachment is logged and its row
// marked as lost (-1), never linked to an empty object; the attachments after it are
// linked with their bytes.
TEST_F(EngineServerTest, DamagedAttachmentIsLoggedAndTheNextOnesAreLinked) {
    const std::vector<VFieldDef> list = {{"DOCID", "long"}, {"DELETED", "bool"}};
    std::vector<std::vector<VWriterValue>> docs;
    const int count = 8;
    for (int d = 1; d <= count; ++d)
        docs.push_back({I(d), VWriterValue::Bool(false)});
    WriteMain({{"L_200", list, docs}});
    TransferAllTables();
    ASSERT_THAT(Log(), IsEmpty());

    std::vector<std::vector<VWriterValue>> mails;
    for (int d = 1; d <= count; ++d)
        mails.push_back({T("200"), I(d), VWriterValue::Blob(RecordText(d, 6000))});
    WriteAttachments(
        1, {{"EMAIL", {{"LIST", "VarChar"}, {"DOCID", "long"}, {"SOURCE", "blob"}}, mails}});
    const std::string file = AttachmentsFolder() + "/Attachments-0001.qdb";
    DamagePage(file, Pages(file) / 2);
    TransferAttachments();

    const auto log = Log();
    ASSERT_FALSE(log.empty());
    for (const LogEntry& e : log) {
        EXPECT_EQ(e.tag, "SelectBLOB");
        EXPECT_GT(e.number, 0);
    }
    int lost = 0;
    for (const auto& row : Rows("select docid, attid from l_200 order by docid")) {
        const int d = std::stoi(row[0]);
        if (row[1] == "-1") {
            ++lost;
            bool named = false;
            for (const LogEntry& e : log)
                named = named ||
                        e.detail ==
                            "Datei: Attachments-0001.qdb, Tabelle: EMAIL, L_200, DOCID " + row[0] ||
                        NamedAsLost(log, d);
            EXPECT_TRUE(named) << "DOCID " << d;
            continue;
        }
        ASSERT_NE(row[1], "0") << "DOCID " << d << " was dropped without a trace";
        EXPECT_EQ(LargeObject(row[1]), RecordText(d, 6000)) << d;
    }
    EXPECT_GE(lost, 1);
    EXPECT_EQ(Value("select attid > 0 from l_200 where docid = " + std::to_string(count)), "t");
}

// A main database that cannot be opened (a wrong key among the causes), or a "Data" that
// cannot be entered: one entry with the message the program always gave and the engine's
// or the system's reason, and nothing after it that would only fail for the same cause
// (the fix-ups on tables that were never made).
TEST_F(EngineServerTest, UnopenableMainDatabaseSaysWhyOnce) {
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* reason;        // part of the detail
        const char* key = nullptr; // the legacy key the pass is given; none: the built-in one
    };
    const std::vector<Case> cases = {
        {"wrong key",
         [this] {
             WriteMain({{"NOTE", {{"N", "long"}}, {{I(1)}}}});
         },
         "file is encrypted or is not a database", "T7-QData-Legacy-Store-Key-20090315"},
        {"damaged header",
         [this] {
             WriteMain({{"A", {{"N", "long"}}, {{I(1)}}}});
             DamagePage(MainFile(), 1);
         },
         "not a database"},
        {"a folder", [this] { fs::create_directory(MainFile()); }, "Is a directory"},
        {"loop of links", [this] { fs::create_symlink(MainFile(), MainFile()); },
         "Too many levels of symbolic links"},
        {"broken link",
         [this] { fs::create_symlink("/nonexistent/disk/Tobrinka.qdb", MainFile()); },
         "No such file or directory"},
        {"Data a loop of links",
         [this] {
             fs::remove_all(DataFolder());
             fs::create_symlink(DataFolder(), DataFolder());
         },
         "Too many levels of symbolic links"},
        {"Data a broken link",
         [this] {
             fs::remove_all(DataFolder());
             fs::create_symlink("/nonexistent/disk/Data", DataFolder());
         },
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.make();
        {
            const char* const name = "TOBRINKA_LEGACY_KEY";
            const char* const was = std::getenv(name);
            const std::optional<std::string> saved =
                was ? std::optional<std::string>(was) : std::nullopt;
            if (c.key)
                ::setenv(name, c.key, 1);
            ConvertMain();
            if (saved)
                ::setenv(name, saved->c_str(), 1);
            else
                ::unsetenv(name);
        }
        const auto log = Log();
        ASSERT_EQ(log.size(), 1u) << Server().LogText();
        EXPECT_EQ(log[0].tag, "ConvertTobrinkaDB");
        EXPECT_EQ(log[0].message, "Keine Valentina Datenbank gefunden!");
        EXPECT_NE(log[0].detail.find(c.reason), std::string::npos) << log[0].detail;
        EXPECT_EQ(W().TempDB->TableCount(), 0);
        EXPECT_EQ(Value("select count(*) from pg_tables where schemaname = 'public'"), "0");
    }
}

// An attachments file that cannot be opened, or that is a link to nowhere, is no file
// without attachments: its entry carries the engine's or the system's reason and the
// file, and the next file is still read.
TEST_F(EngineServerTest, UnopenableAttachmentsFileSaysWhyAndTheNextIsRead) {
    const std::vector<VFieldDef> list = {{"DOCID", "long"}, {"DELETED", "bool"}};
    WriteMain(
        {{"L_200", list, {{I(1), VWriterValue::Bool(false)}, {I(2), VWriterValue::Bool(false)}}}});
    TransferAllTables();
    const std::vector<VFieldDef> mail = {
        {"LIST", "VarChar"}, {"DOCID", "long"}, {"SOURCE", "blob"}};
    WriteAttachments(1, {{"EMAIL", mail, {{T("200"), I(1), VWriterValue::Blob("one")}}}});
    WriteAttachments(3, {{"EMAIL", mail, {{T("200"), I(2), VWriterValue::Blob("two")}}}});
    const std::string file = AttachmentsFolder() + "/Attachments-0001.qdb";
    DamagePage(file, 1);
    // And one that points to a disk that is not there.
    const std::string dangling = AttachmentsFolder() + "/Attachments-0004.qdb";
    fs::create_symlink("/nonexistent/disk/Attachments-0004.qdb", dangling);
    TransferAttachments();

    const auto log = Log();
    ASSERT_EQ(log.size(), 2u) << Server().LogText();
    EXPECT_EQ(log[0].tag, "TransferBLOB");
    EXPECT_GT(log[0].number, 0);
    EXPECT_NE(log[0].message.find("not a database"), std::string::npos) << log[0].message;
    EXPECT_EQ(log[0].detail, file);
    EXPECT_EQ(log[1].tag, "FindNextAttDBFile");
    EXPECT_EQ(log[1].detail, dangling + ": No such file or directory");
    EXPECT_EQ(Rows("select docid, attid = 0 from l_200 order by docid"),
              (std::vector<std::vector<std::string>>{{"1", "t"}, {"2", "f"}}));
    EXPECT_EQ(LargeObject(Value("select attid from l_200 where docid = 2")), "two");
}
