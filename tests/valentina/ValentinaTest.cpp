// The legacy engine on real encrypted files made by its writer.

#include "platform/valentina/Valentina.h"
#include "platform/framework/Graphics.h"
#include "platform/framework/HeldFolder.h"
#include "platform/valentina/VWriter.h"
#include "tests/support/NotAFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const String kKey = "T7-QData-Legacy-Store-Key-20090314";

// A fresh folder per test program run, removed at the end.
class TempFolder {
public:
    TempFolder() {
        String templ = (fs::temp_directory_path() / "valentina-test-XXXXXX").string();
        if (char* made = ::mkdtemp(templ.data()))
            path_ = made;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    String File(const String& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

String ImageBytes(const char* format, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return String(data.constData(), std::size_t(data.size()));
}

String ReadFile(const String& path) {
    std::ifstream in(path, std::ios::binary);
    return String(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const String& path, const String& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Every legacy type name the converter maps, a multi-word one among them, and one that no
// mapping knows.
const std::vector<String> kTypeNames = {
    "VarChar",       "doctype",  "ascii",      "longascii", "char",      "charw",
    "charl",         "text",     "bool",       "boolean",   "long long", "long",
    "Unsigned long", "byte",     "short",      "int",       "ulong",     "double",
    "float",         "curr",     "count",      "vlist",     "conn",      "sconn",
    "empl",          "pers",     "selectcurr", "account",   "itemtype",  "selectdiscount",
    "discounttype",  "time",     "DateTime",   "date",      "picture",   "pict",
    "blob",          "smallint", "integer",    "sound"};

const String kText = String("it's \"quoted\" \\ back") + '\0' + "slash, Grüße ÄÖÜ ß €";

// The shared store of most tests, written once.
class EngineStore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder();
        path_ = folder_->File("Tobrinka.qdb");
        VDatabaseWriter w;
        ASSERT_TRUE(w.Create(path_, kKey)) << w.ErrString();

        std::vector<VFieldDef> types;
        std::vector<VWriterValue> typeRow;
        for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
            types.push_back({"T_" + std::to_string(i), kTypeNames[i]});
            typeRow.push_back(VWriterValue::Null());
        }
        ASSERT_TRUE(w.CreateTable("Zeta", {{"A", "long"}})) << w.ErrString();
        ASSERT_TRUE(w.CreateTable("TYPES", types)) << w.ErrString();
        ASSERT_TRUE(w.Insert("TYPES", typeRow));
        ASSERT_TRUE(w.CreateTable("Values", {{"D", "date"},
                                             {"TM", "time"},
                                             {"DT", "DateTime"},
                                             {"B", "boolean"},
                                             {"L", "long"},
                                             {"U", "Unsigned long"},
                                             {"R", "double"},
                                             {"S", "VarChar"},
                                             {"N", "VarChar"}}))
            << w.ErrString();
        using V = VWriterValue;
        ASSERT_TRUE(w.Insert("Values",
                             {V::Date(2004, 5, 17), V::Time(8, 5, 9),
                              V::DateTime(1999, 11, 30, 0, 0, 0), V::Bool(true), V::Integer(-42),
                              V::Integer(4220000007LL), V::Real(1.5), V::Text(kText), V::Null()}));
        ASSERT_TRUE(
            w.Insert("Values", {V::Date(2, 11, 30), V::Time(23, 59, 59),
                                V::DateTime(6591, 12, 27, 0, 0, 0), V::Bool(false), V::Integer(0),
                                V::Integer(0), V::Real(1e20), V::Text(""), V::Null()}));
        ASSERT_TRUE(
            w.Insert("Values", {V::Null(), V::Null(), V::Null(), V::Integer(2), V::Text("INF"),
                                V::Text("-INF"), V::Real(-std::numeric_limits<double>::infinity()),
                                V::Text("inf"), V::Real(0.1)}));

        ASSERT_TRUE(w.CreateTable("L_200", {{"DOCID", "long"},
                                            {"DELETED", "bool"},
                                            {"TITLE", "VarChar"},
                                            {"Deleted_W", "VarChar"}}));
        ASSERT_TRUE(w.BeginTransaction());
        for (int i = 1; i <= 10; ++i)
            ASSERT_TRUE(w.Insert("L_200", {V::Integer(100 + i), V::Bool(i % 3 == 0),
                                           V::Text("row " + std::to_string(i)), V::Null()}));
        ASSERT_TRUE(w.CommitTransaction());

        big_ = String(3 * 1024 * 1024 + 7, '\0');
        for (std::size_t i = 0; i < big_.size(); ++i)
            big_[i] = char((i * 131) % 251);
        ASSERT_TRUE(w.CreateTable(
            "EMAIL",
            {{"LIST", "VarChar"}, {"SOURCE", "blob"}, {"PIC", "picture"}, {"NOTE", "VarChar"}}));
        ASSERT_TRUE(w.Insert("EMAIL", {V::Text("200"), V::Blob(big_),
                                       V::Blob(ImageBytes("PNG", 7, 5)), V::Text("png")}));
        ASSERT_TRUE(w.Insert("EMAIL", {V::Text(""), V::Blob(""), V::Blob(ImageBytes("JPEG", 9, 4)),
                                       V::Text("jpeg")}));
        ASSERT_TRUE(w.Insert("EMAIL", {V::Null(), V::Null(), V::Blob(""), V::Text("empty")}));
        ASSERT_TRUE(w.Insert(
            "EMAIL", {V::Text("5"), V::Blob("abc"), V::Blob("not a picture"), V::Text("garbage")}));
        ASSERT_TRUE(w.CreateTable("empty", {{"X", "long"}}));
        w.Close();
        Valentina::Init(33554432);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    static Ref<VDatabase> OpenStore() {
        auto db = std::make_shared<VDatabase>(0);
        db->UseEncryptionKey(kKey, 2);
        db->OpenPath(path_);
        return db;
    }

    static TempFolder* folder_;
    static String path_;
    static String big_;
};

TempFolder* EngineStore::folder_ = nullptr;
String EngineStore::path_;
String EngineStore::big_;

TEST_F(EngineStore, EngineStartsReady) {
    Valentina::Init(33554432);
    EXPECT_EQ(Valentina::ErrNumber(), 0) << Valentina::ErrString();
}

TEST_F(EngineStore, TablesComeInCreationOrderWithTheirNames) {
    auto db = OpenStore();
    ASSERT_EQ(db->ErrNumber(), 0) << db->ErrString();
    const std::vector<String> expected = {"Zeta", "TYPES", "Values", "L_200", "EMAIL", "empty"};
    ASSERT_EQ(db->TableCount(), Int32(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(db->Table(Int32(i + 1))->Name(), expected[i]);
    EXPECT_EQ(db->Table(0), nullptr);
    EXPECT_EQ(db->Table(db->TableCount() + 1), nullptr);
}

// Each way of failing to open leaves a database without tables and an error number.
TEST_F(EngineStore, FailedOpensLeaveNoTablesAndAnErrorNumber) {
    TempFolder bad;
    const String good = ReadFile(path_);
    ASSERT_GT(good.size(), 4096u);

    String damagedHeader = good;
    for (std::size_t i = 20; i < 120; ++i)
        damagedHeader[i] = char(damagedHeader[i] ^ 0x5A);
    WriteFile(bad.File("header.qdb"), damagedHeader);
    WriteFile(bad.File("truncated.qdb"), good.substr(0, good.size() / 2));
    WriteFile(bad.File("short.qdb"), good.substr(0, 300));
    WriteFile(bad.File("text.qdb"), "This is not a database at all, only some words.\n");
    {
        // A plain SQLite file is no legacy file either.
        VDatabaseWriter plain;
        ASSERT_TRUE(plain.Create(bad.File("plain.qdb"), ""));
        ASSERT_TRUE(plain.CreateTable("T", {{"A", "long"}}));
    }

    struct Case {
        const char* what;
        String path;
        String key;
        Int32 error;
    };
    const std::vector<Case> cases = {
        {"wrong key", path_, "T7-QData-Legacy-Store-Key-20090315", 26},
        {"no key", path_, "", 26},
        {"damaged header", bad.File("header.qdb"), kKey, 26},
        {"truncated", bad.File("truncated.qdb"), kKey, 11},
        {"cut in the first page", bad.File("short.qdb"), kKey, 26},
        {"a text file", bad.File("text.qdb"), kKey, 26},
        {"plain SQLite file", bad.File("plain.qdb"), kKey, 26},
        {"missing file", bad.File("missing.qdb"), kKey, 14},
        {"a folder", bad.File(""), kKey, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VDatabase db(0);
        db.UseEncryptionKey(c.key, 2);
        db.OpenPath(c.path);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(db.TableCount(), 0);
        EXPECT_EQ(db.Table(1), nullptr);
        if (c.error != 0) {
            EXPECT_EQ(db.ErrNumber(), c.error) << db.ErrString();
        } else {
            EXPECT_GT(db.ErrNumber(), 0);
        }
        EXPECT_FALSE(db.ErrString().empty());
        EXPECT_EQ(db.ErrString().find(kKey), String::npos);
        // Reading an unopened database fails quietly.
        EXPECT_EQ(db.SqlSelect("select ** from Zeta", 1, 2, 1), nullptr);
        EXPECT_GT(db.ErrNumber(), 0);
    }
    VDatabase none(0);
    none.Open(nullptr);
    EXPECT_FALSE(none.IsOpen());
    EXPECT_GT(none.ErrNumber(), 0);
}

// SQLite would open a named pipe and wait for its first page, so a legacy file that is a
// named pipe, a socket or a device is refused before it is handed over, with a reason that
// says what stands there; a link to the real file still opens.
TEST_F(EngineStore, WhatIsNoRegularFileIsRefusedUnopenedAtOnce) {
    using Clock = std::chrono::steady_clock;
    TempFolder bad;
    tobrinka_test::PipeWatch pipe(bad.File("pipe.qdb"));
    ASSERT_TRUE(pipe.Made());
    ASSERT_TRUE(tobrinka_test::MakeSocket(bad.File("socket.qdb")));
    fs::create_symlink("pipe.qdb", bad.File("link.qdb"));
    struct Case {
        const char* what;
        String path;
        const char* kind;
    };
    const Case cases[] = {
        {"named pipe", bad.File("pipe.qdb"), "a named pipe"},
        {"link to a named pipe", bad.File("link.qdb"), "a named pipe"},
        {"socket", bad.File("socket.qdb"), "a socket"},
        {"device", "/dev/null", "a device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VDatabase db(0);
        db.UseEncryptionKey(kKey, 2);
        const auto start = Clock::now();
        db.OpenPath(c.path);
        EXPECT_LT(Clock::now() - start, pipe.Limit()) << "waited on it";
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(db.TableCount(), 0);
        EXPECT_EQ(db.ErrNumber(), 14);
        EXPECT_EQ(db.ErrString(),
                  String("unable to open database file (not a regular file: ") + c.kind + ")");
    }

    fs::create_symlink(path_, bad.File("store link.qdb"));
    VDatabase linked(0);
    linked.UseEncryptionKey(kKey, 2);
    linked.OpenPath(bad.File("store link.qdb"));
    EXPECT_EQ(linked.ErrNumber(), 0) << linked.ErrString();
    EXPECT_EQ(linked.TableCount(), 6);
}

// Read for the store's owner (root acting as "nobody"), a store that the owner could not
// open himself is not opened through a descriptor of the program: not through
// /proc/self/fd, /dev/fd or /proc/thread-self/fd, for none of the descriptors the program
// holds (SQLCipher's own of an open store among them), nor through a link to one.  Root
// reading as himself is refused those ways too; the store's own path still opens.
TEST_F(EngineStore, NoDescriptorOfTheProgramLeadsToAStore) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root reads as another account";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "needs the account nobody";
    TempFolder closed; // 0700, root's
    const String work = closed.File("work");
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    const String store = work + "/Tobrinka.qdb";
    fs::copy_file(path_, store);
    ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
    const String own = "/tmp/valentina-own-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
    ASSERT_EQ(::chown(own.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    // The program holds the folder and, through SQLCipher, the store itself.
    const int folder = ::open(work.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    VDatabase held(0);
    held.UseEncryptionKey(kKey, 2);
    held.OpenPath(store);
    ASSERT_EQ(held.ErrNumber(), 0) << held.ErrString();
    std::vector<String> fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        fds.push_back(entry.path().filename().string());

    const auto opens = [](const String& path) {
        VDatabase db(0);
        db.UseEncryptionKey(kKey, 2);
        db.OpenPath(path);
        return db.IsOpen() || db.TableCount() > 0;
    };
    int laid = 0;
    for (const bool acting : {true, false}) {
        SCOPED_TRACE(acting ? "acting for nobody" : "as root");
        std::optional<held::ActingAs> reader;
        if (acting)
            reader.emplace(nobody->pw_uid, nobody->pw_gid);
        EXPECT_EQ(opens(store), !acting);
        for (const String& fd : fds) {
            for (const char* prefix : {"/proc/self/fd/", "/dev/fd/", "/proc/thread-self/fd/"}) {
                const String way = prefix + fd;
                const String link = own + "/link-" + std::to_string(laid++);
                // The account lays its own links.
                ASSERT_EQ(::symlink(way.c_str(), link.c_str()), 0);
                ASSERT_EQ(::lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
                for (const String& path : {way + "/Tobrinka.qdb", link + "/Tobrinka.qdb"}) {
                    SCOPED_TRACE(path);
                    EXPECT_FALSE(opens(path));
                }
                if (acting)
                    for (const String& path : {way, link}) {
                        SCOPED_TRACE(path);
                        EXPECT_FALSE(opens(path));
                    }
            }
        }
    }
    ::close(folder);
    fs::remove_all(own);
}

TEST_F(EngineStore, WarningModeIsAcceptedBeforeOpen) {
    VDatabase db(0);
    db.SqlExecute("SET PROPERTY WarningMode TO FALSE");
    EXPECT_EQ(db.ErrNumber(), 0) << db.ErrString();
    db.UseEncryptionKey(kKey, 2);
    db.OpenPath(path_);
    EXPECT_EQ(db.ErrNumber(), 0);
    EXPECT_EQ(db.TableCount(), 6);
    // Nothing is ever written into a legacy file.
    db.SqlExecute("delete from Zeta");
    EXPECT_EQ(db.ErrNumber(), 8) << db.ErrString();
}

TEST_F(EngineStore, TypeStringIsTheDeclaredName) {
    auto db = OpenStore();
    auto cursor = db->SqlSelect("select ** from TYPES", 1, 2, 1);
    ASSERT_NE(cursor, nullptr) << db->ErrString();
    ASSERT_EQ(cursor->FieldCount(), Int32(kTypeNames.size() + 1));
    EXPECT_EQ(cursor->Field(1)->Name(), "RecID");
    EXPECT_EQ(cursor->Field(1)->TypeString(), "long");
    for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
        auto f = cursor->Field(Int32(i + 2));
        EXPECT_EQ(f->Name(), "T_" + std::to_string(i));
        EXPECT_EQ(f->TypeString(), kTypeNames[i]);
    }
}

TEST_F(EngineStore, AllFieldsSelectGivesRecIdFirst) {
    auto db = OpenStore();
    for (const char* query : {"select ** from L_200", "SELECT  **  FROM l_200 ;",
                              "select ** from \"L_200\" where 1=1"}) {
        SCOPED_TRACE(query);
        auto cursor = db->SqlSelect(query, 1, 2, 1);
        ASSERT_NE(cursor, nullptr) << db->ErrString();
        ASSERT_EQ(cursor->FieldCount(), 5);
        const std::vector<String> names = {"RecID", "DOCID", "DELETED", "TITLE", "Deleted_W"};
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(cursor->Field(Int32(i + 1))->Name(), names[i]);
        EXPECT_EQ(cursor->RecordCount(), 10);
        Int32 expected = 1;
        for (bool on = cursor->FirstRecord(); on; on = cursor->NextRecord(), ++expected)
            EXPECT_EQ(cursor->Field(1)->GetString(), std::to_string(expected));
        EXPECT_EQ(expected, 11);
    }
}

TEST_F(EngineStore, FieldLookupIgnoresCaseAndFollowsRenames) {
    auto db = OpenStore();
    auto cursor = db->SqlSelect("select ** from EMAIL", 1, 2, 1);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->Field("source"), cursor->Field(3));
    EXPECT_EQ(cursor->Field("Source"), cursor->Field("SOURCE"));
    EXPECT_EQ(cursor->Field("recid"), cursor->Field(1));
    EXPECT_EQ(cursor->Field("nothing"), nullptr);
    EXPECT_EQ(cursor->Field(0), nullptr);
    EXPECT_EQ(cursor->Field(cursor->FieldCount() + 1), nullptr);

    cursor->Field(3)->SetName("CONTENT");
    EXPECT_EQ(cursor->Field("content"), cursor->Field(3));
    EXPECT_EQ(cursor->Field("SOURCE"), nullptr);
    EXPECT_EQ(cursor->BlobField("CONTENT")->ReadData(), big_);
    // A rename belongs to that cursor alone.
    auto other = db->SqlSelect("select ** from EMAIL", 1, 2, 1);
    EXPECT_NE(other->Field("SOURCE"), nullptr);
}

TEST_F(EngineStore, TextFormsAndValues) {
    auto db = OpenStore();
    auto cursor = db->SqlSelect("select ** from Values", 1, 2, 1);
    ASSERT_NE(cursor, nullptr) << db->ErrString();
    ASSERT_EQ(cursor->RecordCount(), 3);

    struct Expect {
        const char* field;
        String text;
        Int32 variantType;
    };
    const std::vector<std::vector<Expect>> records = {
        {{"D", "2004/05/17", Variant::TypeString},
         {"TM", "08:05:09", Variant::TypeString},
         {"DT", "1999-11-30 00:00:00", Variant::TypeString},
         {"B", "1", Variant::TypeInt32},
         {"L", "-42", Variant::TypeInt32},
         {"U", "4220000007", Variant::TypeInt64},
         {"R", "1.5", Variant::TypeDouble},
         {"S", kText, Variant::TypeString},
         {"N", "", Variant::TypeNil}},
        {{"D", "0002/11/30", Variant::TypeString},
         {"TM", "23:59:59", Variant::TypeString},
         {"DT", "6591-12-27 00:00:00", Variant::TypeString},
         {"B", "0", Variant::TypeInt32},
         {"L", "0", Variant::TypeInt32},
         {"R", "100000000000000000000", Variant::TypeDouble},
         {"S", "", Variant::TypeString}},
        {{"D", "", Variant::TypeNil},
         {"B", "2", Variant::TypeInt32},
         {"L", "INF", Variant::TypeString},
         {"U", "-INF", Variant::TypeString},
         {"R", "-INF", Variant::TypeDouble},
         {"S", "inf", Variant::TypeString},
         // A real in a text field is stored as text.
         {"N", "0.1", Variant::TypeString}},
    };
    bool on = cursor->FirstRecord();
    for (std::size_t r = 0; r < records.size(); ++r, on = cursor->NextRecord()) {
        ASSERT_TRUE(on);
        for (const Expect& e : records[r]) {
            SCOPED_TRACE(std::to_string(r + 1) + " " + e.field);
            auto f = cursor->Field(e.field);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->GetString(), e.text);
            const Variant v = f->Value();
            EXPECT_EQ(v.Type(), e.variantType);
            if (e.variantType != Variant::TypeDouble) {
                EXPECT_EQ(v.StringValue(), e.text);
            }
        }
    }
    EXPECT_FALSE(on);
    // The Boolean's number and the 64-bit value survive as numbers.
    cursor->FirstRecord();
    EXPECT_EQ(cursor->Field("U")->Value().Int64Value(), 4220000007LL);
    EXPECT_EQ(cursor->Field("R")->Value().DoubleValue(), 1.5);
    EXPECT_TRUE(cursor->Field("B")->Value().BooleanValue());
}

TEST_F(EngineStore, DeletedFilterSelectsKeptRecords) {
    auto db = OpenStore();
    auto cursor = db->SqlSelect("select ** from L_200 where DELETED='0'", 1, 2, 1);
    ASSERT_NE(cursor, nullptr) << db->ErrString();
    EXPECT_EQ(db->ErrNumber(), 0);
    EXPECT_EQ(cursor->RecordCount(), 7);
    std::vector<String> docids;
    for (bool on = cursor->FirstRecord(); on; on = cursor->NextRecord())
        docids.push_back(cursor->Field("docid")->GetString());
    EXPECT_EQ(docids, (std::vector<String>{"101", "102", "104", "105", "107", "108", "110"}));
}

TEST_F(EngineStore, BlobsAndPicturesReadWhole) {
    auto db = OpenStore();
    auto cursor = db->SqlSelect("select ** from EMAIL", 1, 2, 1);
    ASSERT_NE(cursor, nullptr);
    struct Expect {
        String source;
        int width; // 0: no picture
        int height;
    };
    const std::vector<Expect> records = {{big_, 7, 5}, {"", 9, 4}, {"", 0, 0}, {"abc", 0, 0}};
    bool on = cursor->FirstRecord();
    for (std::size_t r = 0; r < records.size(); ++r, on = cursor->NextRecord()) {
        SCOPED_TRACE(cursor->Field("NOTE")->GetString());
        ASSERT_TRUE(on);
        auto blob = cursor->BlobField("SOURCE");
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(blob->ReadData(), records[r].source);
        EXPECT_EQ(cursor->BlobField(3), blob);
        // Reading the value first does not spend the bytes.
        EXPECT_EQ(cursor->Field("SOURCE")->Value().StringValue(), records[r].source);
        EXPECT_EQ(blob->ReadData(), records[r].source);

        auto picture = std::dynamic_pointer_cast<VPicture>(cursor->Field("PIC"));
        ASSERT_NE(picture, nullptr);
        Ref<Picture> p = picture->ReadPicture();
        if (records[r].width == 0) {
            EXPECT_EQ(p, nullptr);
        } else {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->Width(), records[r].width);
            EXPECT_EQ(p->Height(), records[r].height);
        }
    }
    EXPECT_FALSE(on);
    // Any field can be read as a blob: its stored bytes.
    cursor->FirstRecord();
    EXPECT_EQ(cursor->BlobField("NOTE")->ReadData(), "png");
    EXPECT_EQ(cursor->BlobField("nothing"), nullptr);
}

TEST_F(EngineStore, FailingSelectGivesNoCursorAndAnErrorNumber) {
    auto db = OpenStore();
    const std::vector<String> failing = {
        "select ** from NOSUCH", "select ** from Zeta where DELETED='0'",
        "select from where",     "select * from Zeta; select * from L_200",
        "delete from Zeta",      "",
    };
    for (const String& q : failing) {
        SCOPED_TRACE(q);
        EXPECT_EQ(db->SqlSelect(q, 1, 2, 1), nullptr);
        EXPECT_GT(db->ErrNumber(), 0);
        EXPECT_FALSE(db->ErrString().empty());
        // The next call that succeeds clears the error.
        EXPECT_NE(db->SqlSelect("select ** from Zeta", 1, 2, 1), nullptr);
        EXPECT_EQ(db->ErrNumber(), 0);
    }
}

TEST_F(EngineStore, CursorsStreamForwardAndRestart) {
    auto db = OpenStore();
    auto cursor = db->SqlSelect("select DOCID, TITLE from L_200 where DOCID > 107", 1, 2, 1);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->FieldCount(), 2);
    EXPECT_EQ(cursor->Field(1)->TypeString(), "long");
    EXPECT_EQ(cursor->RecordCount(), 3);
    EXPECT_EQ(cursor->Field("TITLE")->GetString(), "row 8");
    EXPECT_TRUE(cursor->NextRecord());
    EXPECT_TRUE(cursor->NextRecord());
    EXPECT_EQ(cursor->Field(1)->GetString(), "110");
    // Past the end the cursor stays there: it never wraps around to the start.
    EXPECT_FALSE(cursor->NextRecord());
    EXPECT_FALSE(cursor->NextRecord());
    EXPECT_TRUE(cursor->Field(1)->Value().IsNull());
    EXPECT_EQ(cursor->Field(1)->GetString(), "");
    EXPECT_TRUE(cursor->FirstRecord());
    EXPECT_EQ(cursor->Field(1)->GetString(), "108");
    EXPECT_EQ(cursor->RecordCount(), 3);

    auto empty = db->SqlSelect("select ** from empty", 1, 2, 1);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->RecordCount(), 0);
    EXPECT_FALSE(empty->FirstRecord());
    EXPECT_EQ(empty->FieldCount(), 2);
    EXPECT_TRUE(empty->Field(2)->Value().IsNull());
}

// A table is counted once per open file, and each select counts its own records: the
// kept records of a list table are not its records, and a file opened next is counted
// afresh on the same object.
TEST_F(EngineStore, CountsBelongToTheirSelectAndTheOpenFile) {
    TempFolder folder;
    const String other = folder.File("Other.qdb");
    {
        VDatabaseWriter w;
        ASSERT_TRUE(w.Create(other, kKey)) << w.ErrString();
        ASSERT_TRUE(w.CreateTable("L_200", {{"DOCID", "long"}, {"DELETED", "bool"}}));
        for (int i = 1; i <= 4; ++i)
            ASSERT_TRUE(w.Insert("L_200", {VWriterValue::Integer(i), VWriterValue::Bool(i == 1)}));
        w.Close();
    }
    auto db = OpenStore();
    const struct {
        String path;
        Int32 all;
        Int32 kept;
    } files[] = {{path_, 10, 7}, {other, 4, 3}, {path_, 10, 7}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.path);
        db->OpenPath(file.path);
        ASSERT_TRUE(db->IsOpen());
        for (int round = 0; round < 2; ++round) {
            auto all = db->SqlSelect("select ** from L_200", 1, 2, 1);
            auto kept = db->SqlSelect("select ** from l_200 where DELETED='0'", 1, 2, 1);
            ASSERT_NE(all, nullptr);
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(all->RecordCount(), file.all);
            EXPECT_EQ(kept->RecordCount(), file.kept);
        }
    }
}

TEST_F(EngineStore, CloseEndsCursorsWithoutHarm) {
    auto db = OpenStore();
    auto cursor = db->SqlSelect("select ** from EMAIL", 1, 2, 1);
    ASSERT_NE(cursor, nullptr);
    auto field = cursor->Field("NOTE");
    auto blob = cursor->BlobField("SOURCE");
    db->Close();
    EXPECT_FALSE(db->IsOpen());
    EXPECT_EQ(db->TableCount(), 0);
    EXPECT_FALSE(cursor->NextRecord());
    EXPECT_EQ(field->GetString(), "");
    EXPECT_EQ(blob->ReadData(), "");
    // Opening again works on the same object.
    db->OpenPath(path_);
    EXPECT_EQ(db->TableCount(), 6);
}

TEST_F(EngineStore, WriterRefusesWhatTheEngineCouldNotRead) {
    VDatabaseWriter w;
    EXPECT_FALSE(w.Create(path_, kKey)) << "an existing store must not be overwritten";
    EXPECT_EQ(w.ErrNumber(), 14);

    TempFolder folder;
    ASSERT_TRUE(w.Create(folder.File("w.qdb"), kKey));
    struct Case {
        const char* what;
        String table;
        std::vector<VFieldDef> fields;
    };
    const std::vector<Case> cases = {
        {"record number as field", "T1", {{"recid", "long"}}},
        {"type with a quote", "T2", {{"A", "long'"}}},
        {"type with a bracket", "T3", {{"A", "long)"}}},
        {"empty type", "T4", {{"A", ""}}},
        {"no fields", "T5", {}},
        {"internal name", "sqlite_x", {{"A", "long"}}},
        {"duplicate field ignoring case", "T6", {{"F_1", "date"}, {"f_1", "long"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(w.CreateTable(c.table, c.fields));
        EXPECT_GT(w.ErrNumber(), 0);
    }
    ASSERT_TRUE(w.CreateTable("T", {{"A", "long"}, {"B", "VarChar"}}));
    EXPECT_FALSE(w.CreateTable("t", {{"A", "long"}}));
    EXPECT_EQ(w.Insert("T", {VWriterValue::Integer(1)}), 0);
    EXPECT_EQ(w.Insert("nothing", {VWriterValue::Integer(1)}), 0);
    EXPECT_EQ(w.Insert("T", {VWriterValue::Integer(1), VWriterValue::Text("x")}), 1);
}

// A table name is outside input: a legacy file may hold one as long as SQLite allows, and
// the converter asks for its records with the name quoted in "select **".
TEST(EngineFormat, VeryLongTableNameReads) {
    TempFolder folder;
    const String path = folder.File("long.qdb");
    const String name = "Lang \"" + String(300000, 'n');
    {
        VDatabaseWriter w;
        ASSERT_TRUE(w.Create(path, kKey)) << w.ErrString();
        ASSERT_TRUE(w.CreateTable(name, {{"A", "VarChar"}})) << w.ErrString();
        ASSERT_EQ(w.Insert(name, {VWriterValue::Text("eins")}), 1) << w.ErrString();
    }
    VDatabase db(0);
    db.UseEncryptionKey(kKey, 2);
    db.OpenPath(path);
    ASSERT_EQ(db.TableCount(), 1) << db.ErrString();
    EXPECT_TRUE(db.Table(1)->Name() == name);
    String quoted = "\"";
    for (char c : name)
        quoted += c == '"' ? String("\"\"") : String(1, c);
    auto cursor = db.SqlSelect("select ** from " + quoted + "\"", 1, 2, 1);
    ASSERT_NE(cursor, nullptr) << db.ErrString();
    EXPECT_EQ(cursor->RecordCount(), 1);
    EXPECT_EQ(cursor->Field("A")->GetString(), "eins");
}

// The file format is plain SQLCipher with the key as passphrase, so the SQLCipher program
// can write a store that the engine reads.
TEST(EngineFormat, StoreWrittenByTheSqlcipherProgramOpens) {
    const QString program = QStandardPaths::findExecutable("sqlcipher");
    if (program.isEmpty())
        GTEST_SKIP() << "the sqlcipher program is not installed";
    TempFolder folder;
    const String path = folder.File("cli.qdb");
    QProcess p;
    p.start(program, {QString::fromStdString(path)});
    ASSERT_TRUE(p.waitForStarted());
    const String script = "PRAGMA key = '" + kKey +
                          "';\n"
                          "CREATE TABLE NOTE (TITLE VarChar, AMOUNT long long, DAY date);\n"
                          "INSERT INTO NOTE VALUES ('eins', 9000000000, '2009-03-14');\n";
    p.write(script.data(), qint64(script.size()));
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    VDatabase db(0);
    db.UseEncryptionKey(kKey, 2);
    db.OpenPath(path);
    ASSERT_EQ(db.ErrNumber(), 0) << db.ErrString();
    ASSERT_EQ(db.TableCount(), 1);
    auto cursor = db.SqlSelect("select ** from NOTE", 1, 2, 1);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->Field("amount")->TypeString(), "long long");
    EXPECT_EQ(cursor->Field("RecID")->GetString(), "1");
    EXPECT_EQ(cursor->Field("TITLE")->GetString(), "eins");
    EXPECT_EQ(cursor->Field("AMOUNT")->Value().Int64Value(), 9000000000LL);
    EXPECT_EQ(cursor->Field("DAY")->GetString(), "2009/03/14");
}

} // namespace

// A page of an encrypted file damaged as a failing disk leaves it: in a table's records,
// in a record's overflow pages, in a blob read on demand.  Every read that meets the
// damage fails with the error number set and the record number in the text, never with
// zeros passed off as data; the cursor goes on with the next readable record and never
// goes back; and a new cursor on the file reads normally again.
TEST(EngineDamage, ReadsPastADamagedPageAndSaysWhere) {
    struct Case {
        const char* name;
        int records;
        std::size_t size; // of each record's text or blob
        const char* type; // of the field that holds it
    };
    const Case cases[] = {
        {"records", 300, 150, "VarChar"},
        {"overflow", 50, 3000, "VarChar"},
        {"blob", 30, 5000, "blob"},
    };
    Valentina::Init(33554432);
    const auto content = [](int n, std::size_t size) {
        String text = "record " + std::to_string(n) + " ";
        while (text.size() < size)
            text += char('a' + (text.size() * 7 + std::size_t(n)) % 26);
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const String path = folder.File("damaged.qdb");
        VDatabaseWriter w;
        ASSERT_TRUE(w.Create(path, kKey));
        ASSERT_TRUE(w.CreateTable("A", {{"N", "long"}, {"BODY", c.type}}));
        ASSERT_TRUE(w.BeginTransaction());
        for (int n = 1; n <= c.records; ++n) {
            const String body = content(n, c.size);
            ASSERT_TRUE(w.Insert("A", {VWriterValue::Integer(n), String(c.type) == "blob"
                                                                     ? VWriterValue::Blob(body)
                                                                     : VWriterValue::Text(body)}));
        }
        ASSERT_TRUE(w.CommitTransaction());
        w.Close();
        const long pages = long(fs::file_size(path) / 1024);
        {
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp((pages / 2 - 1) * 1024 + 300);
            const String junk(300, '\x5a');
            file.write(junk.data(), std::streamsize(junk.size()));
        }

        VDatabase db(0);
        db.UseEncryptionKey(kKey, 2);
        db.OpenPath(path);
        ASSERT_TRUE(db.IsOpen()) << db.ErrString();
        auto cursor = db.SqlSelect("select ** from A", 1, 2, 1);
        ASSERT_NE(cursor, nullptr) << db.ErrString();
        (void)cursor->RecordCount(); // may fail: then the error says so and the walk goes on
        int failures = 0;
        std::vector<Int64> arrived;
        const auto readable = [&](Boolean first) {
            Boolean on = first ? cursor->FirstRecord() : cursor->NextRecord();
            while (!on && db.ErrNumber() != 0) {
                EXPECT_NE(db.ErrString().find("RecID"), String::npos) << db.ErrString();
                ++failures;
                on = cursor->NextRecord();
            }
            return on;
        };
        for (Boolean on = readable(True); on; on = readable(False)) {
            const Int64 id = cursor->Field("RecID")->Value().Int64Value();
            const String body = cursor->BlobField("BODY")->ReadData();
            if (db.ErrNumber() != 0) {
                EXPECT_TRUE(body.empty());
                EXPECT_NE(db.ErrString().find("(RecID " + std::to_string(id) + ")"), String::npos)
                    << db.ErrString();
                ++failures;
                continue;
            }
            EXPECT_EQ(body, content(int(id), c.size)) << id;
            EXPECT_TRUE(arrived.empty() || id > arrived.back()) << id;
            arrived.push_back(id);
        }
        EXPECT_GE(failures, 1);
        EXPECT_LT(arrived.size(), std::size_t(c.records));
        ASSERT_FALSE(arrived.empty());
        EXPECT_EQ(arrived.back(), c.records) << "the damage ended the stream";

        // The file's reader has let go of the damage: a new cursor reads from the start.
        auto again = db.SqlSelect("select N from A where N <= 3", 1, 2, 1);
        ASSERT_NE(again, nullptr) << db.ErrString();
        EXPECT_EQ(again->Field(1)->GetString(), "1");
        EXPECT_EQ(db.ErrNumber(), 0);
    }
}

// Every page of a small file damaged in turn, and the file read in the ways the conversion
// reads it, one after the other on the same open file: each table streamed whole; three
// cursors taking turns, two of them on the same table, so that one may meet the damage
// that another has read; and each table streamed after a first pass that read every
// record without its long values, so that most records come from pages already in
// memory.  Whichever page is damaged, no record is ever given with bytes other than its
// own: a record arrives whole or its read fails with its record numbers in the error
// text, and no record is passed over without a failure.
TEST(EngineDamage, NoPageIsPassedOffAsData) {
    constexpr long kPage = 1024;
    // Texts and blobs of these sizes fit their record's page or run into one or more
    // overflow pages, so that a record shares its pages with the next ones or not.
    const std::size_t kBodySizes[] = {40, 700, 1500, 2600};
    const std::size_t kDataSizes[] = {0, 300, 2000, 3500};
    const auto content = [](Int64 n, std::size_t size, char salt) {
        String bytes = std::to_string(n) + salt;
        while (bytes.size() < size)
            bytes += char('a' + (bytes.size() * 7 + std::size_t(n) + std::size_t(salt)) % 26);
        return bytes.substr(0, size);
    };
    const auto body = [&](Int64 n) { return content(n, kBodySizes[n % 4], 'b'); };
    const auto data = [&](Int64 n) { return content(n, kDataSizes[(n + 1) % 4], 'd'); };
    const std::map<String, int> records = {{"A", 16}, {"B", 6}};

    Valentina::Init(33554432);
    TempFolder folder;
    const String sound = folder.File("sound.qdb");
    {
        VDatabaseWriter w;
        ASSERT_TRUE(w.Create(sound, kKey)) << w.ErrString();
        for (const auto& [table, count] : records) {
            ASSERT_TRUE(
                w.CreateTable(table, {{"N", "long"}, {"BODY", "VarChar"}, {"DATA", "blob"}}));
            for (Int64 n = 1; n <= count; ++n)
                ASSERT_EQ(w.Insert(table, {VWriterValue::Integer(n), VWriterValue::Text(body(n)),
                                           VWriterValue::Blob(data(n))}),
                          n)
                    << w.ErrString();
        }
    }
    const String good = ReadFile(sound);
    const long pages = long(good.size()) / kPage;

    // A cursor on one table and what it has given so far.
    struct Walk {
        explicit Walk(String t) : table(std::move(t)) {}
        String table;
        Ref<VCursor> cursor;
        bool started = false;
        bool ended = false;
        Int64 last = 0;
        int arrived = 0;
        int failures = 0;
    };
    enum class Way { Stream, TakingTurns, AfterAFirstPass };
    const std::pair<Way, const char*> ways[] = {{Way::Stream, "stream"},
                                                {Way::TakingTurns, "taking turns"},
                                                {Way::AfterAFirstPass, "after a first pass"}};
    for (long page = 1; page <= pages; ++page) {
        String damaged = good;
        for (long i = 300; i < 600; ++i)
            damaged[std::size_t((page - 1) * kPage + i)] ^= char(0x5A);
        const String path = folder.File("damaged.qdb");
        WriteFile(path, damaged);
        VDatabase db(0);
        db.UseEncryptionKey(kKey, 2);
        db.OpenPath(path);
        if (!db.IsOpen()) {
            EXPECT_NE(db.ErrNumber(), 0);
            continue;
        }
        for (const auto& [way, wayName] : ways) {
            SCOPED_TRACE("page " + std::to_string(page) + ", " + wayName);
            if (way == Way::AfterAFirstPass) {
                for (const auto& [table, count] : records) {
                    auto first = db.SqlSelect("select N from " + table, 1, 2, 1);
                    for (Int32 moves = 0; first && moves < 4 * count; ++moves) {
                        (void)first->Field(1)->GetString();
                        if (!first->NextRecord() && db.ErrNumber() == 0)
                            break;
                    }
                }
            }
            // Moves the cursor once and reads its record; false when it has ended.
            const auto move = [&](Walk& w) {
                if (!w.cursor) {
                    w.cursor = db.SqlSelect("select ** from " + w.table, 1, 2, 1);
                    if (!w.cursor) {
                        EXPECT_NE(db.ErrNumber(), 0);
                        ++w.failures;
                        w.ended = true;
                        return false;
                    }
                }
                const Boolean on = w.started ? w.cursor->NextRecord() : w.cursor->FirstRecord();
                w.started = true;
                if (!on) {
                    if (db.ErrNumber() == 0) {
                        w.ended = true;
                        return false;
                    }
                    const String message = db.ErrString();
                    EXPECT_TRUE(message.find("(RecID ") != String::npos ||
                                message.find("(records") != String::npos)
                        << message;
                    ++w.failures;
                    return true;
                }
                const Int64 id = w.cursor->Field("RecID")->Value().Int64Value();
                const String n = w.cursor->Field("N")->GetString();
                const String text = w.cursor->Field("BODY")->GetString();
                const String bytes = w.cursor->BlobField("DATA")->ReadData();
                if (db.ErrNumber() != 0) {
                    EXPECT_NE(db.ErrString().find("(RecID " + std::to_string(id) + ")"),
                              String::npos)
                        << db.ErrString();
                    ++w.failures;
                    return true;
                }
                EXPECT_GT(id, w.last);
                w.last = id;
                EXPECT_EQ(n, std::to_string(id));
                EXPECT_EQ(text, body(id)) << w.table << " " << id;
                EXPECT_EQ(bytes, data(id)) << w.table << " " << id;
                ++w.arrived;
                return true;
            };
            // A stream that failed on every record would still end after this many moves.
            const auto moves = [&](const Walk& w) { return w.arrived + w.failures; };
            const auto bound = [&](const Walk& w) { return 4 * records.at(w.table); };
            std::vector<Walk> walks;
            if (way == Way::TakingTurns) {
                walks = {Walk("A"), Walk("A"), Walk("B")};
                for (bool moved = true; moved;) {
                    moved = false;
                    for (Walk& w : walks)
                        if (!w.ended && moves(w) < bound(w))
                            moved = move(w) || moved;
                }
            } else {
                walks = {Walk("A"), Walk("B")};
                for (Walk& w : walks)
                    while (moves(w) < bound(w) && move(w)) {
                    }
            }
            for (const Walk& w : walks) {
                EXPECT_TRUE(w.ended) << w.table << ": the stream did not end";
                if (w.arrived < records.at(w.table)) {
                    EXPECT_GE(w.failures, 1) << w.table << ": records passed over without a word";
                }
            }
        }
    }
}
