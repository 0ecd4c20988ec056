// libFuzzer target for the legacy engine: arbitrary bytes as a legacy database file, read
// the way the converter reads one: open with the key, then every table through
// "select **", every record, every field as value, as text, as blob and as picture; and
// once more as the conversion does it on a damaged file: the count, then record by
// record with every failure checked and passed over, never going back.
//
// Input layout: byte 0 picks the road, byte 1 is the length n of a statement text in the
// last n bytes, and the bytes between are the file.  The file starts at a fixed place, so
// a new text length leaves its header (and the cipher's salt in it) where it was.
//  - Byte 0 is 0: the file is an encrypted legacy file, opened with the settings' key.
//    Each page carries a checksum, so a mutated page mostly ends at the first read of
//    it; this road covers damaged headers, cut and lengthened files.
//  - Any other byte 0: the file is a plain SQLite image, opened without a key.
//    Everything above the cipher is the same code, and here mutations reach it: odd
//    schemas, names, declared types and values, and pages that fail in the middle of a
//    table.
// The statement text goes through the engine's own statement rules and, when it is a
// "select **" of a bare table, through the open database.

#include "platform/framework/Graphics.h"
#include "platform/framework/Text.h"
#include "platform/framework/Variant.h"
#include "platform/settings/Settings.h"
#include "platform/valentina/VWriter.h"
#include "platform/valentina/Valentina.h"
#include "platform/valentina/ValentinaText.h"

#include <QtGlobal>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

namespace {

namespace fs = std::filesystem;

fs::path folder;
String key;
bool rawKeys = false;
std::map<String, String> rawKeyBySalt;

// The cipher turns the passphrase and the file's salt (its first 16 bytes) into the page
// key with 64000 rounds of PBKDF2-HMAC-SHA1: a tenth of a second under the sanitizers, far
// more than the rest of a run.  A mutated file nearly always keeps its salt, so the page
// key is derived here once per salt and handed over in the cipher's raw form "x'<hex>'",
// which it uses without deriving; every page then reads exactly as with the passphrase.
// LLVMFuzzerInitialize proves that on a file of the writer, else the passphrase is used.
constexpr std::size_t kSaltSize = 16;
constexpr int kKdfRounds = 64000;
constexpr std::size_t kKeySize = 32;

String RawKey(const String& salt) {
    unsigned char derived[kKeySize];
    if (PKCS5_PBKDF2_HMAC_SHA1(key.data(), int(key.size()),
                               reinterpret_cast<const unsigned char*>(salt.data()),
                               int(salt.size()), kKdfRounds, int(kKeySize), derived) != 1)
        return key;
    static const char digits[] = "0123456789abcdef";
    String raw = "x'";
    for (unsigned char b : derived) {
        raw += digits[b >> 4];
        raw += digits[b & 15];
    }
    return raw + "'";
}

String KeyFor(const String& file) {
    if (!rawKeys || file.size() < kSaltSize)
        return key;
    const String salt = file.substr(0, kSaltSize);
    auto found = rawKeyBySalt.find(salt);
    if (found != rawKeyBySalt.end())
        return found->second;
    if (rawKeyBySalt.size() >= 4096)
        rawKeyBySalt.clear();
    return rawKeyBySalt.emplace(salt, RawKey(salt)).first->second;
}

String ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return String(std::istreambuf_iterator<char>(in), {});
}

// True when a file written with the passphrase opens with the raw key of its salt.
bool RawKeysWork() {
    const fs::path probe = folder / "probe.qdb";
    {
        VDatabaseWriter w;
        if (!w.Create(probe.string(), key) || !w.CreateTable("PROBE", {{"A", "long"}}))
            return false;
    }
    rawKeys = true;
    VDatabase db(0);
    db.UseEncryptionKey(KeyFor(ReadAll(probe)), 2);
    db.OpenPath(probe.string());
    rawKeys = db.IsOpen() && db.TableCount() == 1;
    db.Close();
    std::error_code ec;
    fs::remove(probe, ec);
    return rawKeys;
}

// Enough to see every kind of record; a damaged file cannot make the walk long.
constexpr Int32 kMaxRecords = 200;

// Qt's image decoders complain about every damaged picture; that is expected here.
void QuietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

void RemoveFolder() {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void ReadField(const VCursor& cursor, Int32 index) {
    const Ref<VField> field = cursor.Field(index);
    Check(field != nullptr);
    Check(cursor.Field(field->Name()) != nullptr);
    const Variant value = field->Value();
    const String text = field->GetString();
    (void)value.StringValue();
    const Ref<VBLOB> blob = cursor.BlobField(index);
    Check(blob != nullptr);
    const String bytes = blob->ReadData();
    // An empty value reads as nothing in every form.
    if (value.IsNull())
        Check(text.empty() && bytes.empty());
    if (auto picture = std::dynamic_pointer_cast<VPicture>(blob)) {
        if (Ref<Picture> p = picture->ReadPicture())
            Check(p->Width() > 0 && p->Height() > 0);
    }
}

void Walk(VDatabase& db, const String& statement) {
    Ref<VCursor> cursor = db.SqlSelect(statement, 1, 2, 1);
    if (!cursor) {
        Check(db.ErrNumber() != 0);
        return;
    }
    (void)cursor->RecordCount();
    const Int32 fields = cursor->FieldCount();
    Check(cursor->Field(0) == nullptr && cursor->Field(fields + 1) == nullptr);
    Int32 records = 0;
    for (Boolean on = cursor->FirstRecord(); on && records < kMaxRecords;
         on = cursor->NextRecord(), ++records) {
        for (Int32 i = 1; i <= fields; ++i)
            ReadField(*cursor, i);
    }
    // A second pass starts the stream again; past the end every field reads empty.
    if (cursor->FirstRecord() && fields > 0)
        ReadField(*cursor, 1);
    for (Int32 steps = 0; cursor->NextRecord();)
        if (++steps > kMaxRecords)
            return;
    for (Int32 i = 1; i <= fields; ++i)
        Check(cursor->Field(i)->Value().IsNull());
}

// The conversion's own way through a table: the count, then each record, a record that
// cannot be reached or read logged (here: checked to carry a number and a text) and passed
// over with the next move.  The stream must never stall: every failure moves it on; and
// in an encrypted file, where damage cannot leave a readable page out of order, it never
// goes back: record numbers only grow.
void ConvertWalk(VDatabase& db, const String& statement, bool ordered) {
    Ref<VCursor> cursor = db.SqlSelect(statement, 1, 2, 1);
    const auto failed = [&db] {
        if (db.ErrNumber() == 0)
            return false;
        Check(!db.ErrString().empty());
        return true;
    };
    if (!cursor) {
        Check(failed());
        return;
    }
    (void)failed(); // a first record that cannot be read still gives the cursor
    const Int32 n = cursor->RecordCount();
    if (failed())
        Check(n == 0);
    const Int32 fields = cursor->FieldCount();
    Int32 failures = 0;
    const auto readable = [&](Boolean first) {
        Boolean on = first ? cursor->FirstRecord() : cursor->NextRecord();
        while (!on && failed()) {
            Check(++failures <= 4 * kMaxRecords);
            on = cursor->NextRecord();
        }
        return on;
    };
    Int64 last = std::numeric_limits<Int64>::min();
    Int32 records = 0;
    for (Boolean on = readable(True); on && records < kMaxRecords; on = readable(False)) {
        ++records;
        const Ref<VField> recId = cursor->Field("RecID");
        if (ordered && recId && TextEquals(cursor->Field(1)->Name(), "RecID")) {
            const Int64 id = recId->Value().Int64Value();
            Check(!failed());
            Check(id > last);
            last = id;
        }
        for (Int32 i = 1; i <= fields; ++i) {
            const Ref<VBLOB> blob = cursor->BlobField(i);
            const String bytes = blob->ReadData();
            // A failed read gives nothing and ends the record.
            if (failed()) {
                Check(bytes.empty());
                break;
            }
            (void)cursor->Field(i)->GetString();
            if (failed())
                break;
        }
    }
}

void Statements(const String& text, VDatabase& db) {
    const String trimmed = valentina_text::TrimStatementEnd(text);
    Check(trimmed.size() <= text.size() && text.compare(0, trimmed.size(), trimmed) == 0);
    (void)valentina_text::IsWarningModeProperty(text);
    Check(valentina_text::AsciiLower(text).size() == text.size());
    for (const char* type : {"date", "Date", "time", "DateTime", "VarChar"})
        (void)valentina_text::TextForType(text, type);
    if (text.size() >= sizeof(double)) {
        double real;
        std::memcpy(&real, text.data(), sizeof real);
        (void)valentina_text::PlainDecimal(real);
    }

    valentina_text::AllFieldsSelect all;
    if (!valentina_text::ParseAllFieldsSelect(trimmed, all))
        return;
    Check(!all.table.empty() && !all.tableAsWritten.empty());
    if (all.tableAsWritten.front() == '"')
        Check(valentina_text::TableNameAsWritten(all.table) == all.tableAsWritten ||
              all.tableAsWritten == "\"" + all.table + "\"");
    // Only the table part comes from the input: what follows a name is SQL as written,
    // which could keep a fuzzer busy with any query SQLite can run.
    if (valentina_text::TrimStatementEnd(all.rest).find_first_not_of(" \t\n\r\f\v") == String::npos)
        Walk(db, trimmed);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    String templ = (fs::temp_directory_path() / "legacy-fuzz-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr)
        std::abort();
    folder = templ;
    std::atexit(RemoveFolder);
    qInstallMessageHandler(QuietMessages);
    key = Settings::LegacyKey();
    Valentina::Init(4 * 1024 * 1024);
    if (Valentina::ErrNumber() != 0)
        std::abort();
    if (!RawKeysWork())
        std::fprintf(stderr, "legacy_fuzz: the cipher's key derivation differs from ours; "
                             "every encrypted input derives its key (slow)\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const bool encrypted = data[0] == 0;
    const std::size_t textSize = std::min<std::size_t>(data[1], size - 2);
    const String bytes(reinterpret_cast<const char*>(data + 2), size - 2 - textSize);
    const String text(reinterpret_cast<const char*>(data + size - textSize), textSize);

    const fs::path file = folder / "legacy.qdb";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }

    {
        VDatabase db(0);
        db.SqlExecute("SET PROPERTY WarningMode TO FALSE");
        db.UseEncryptionKey(encrypted ? KeyFor(bytes) : String(), 2);
        db.OpenPath(file.string());
        if (db.IsOpen()) {
            Check(db.ErrNumber() == 0);
            Check(db.Table(0) == nullptr && db.Table(db.TableCount() + 1) == nullptr);
            for (Int32 i = 1; i <= db.TableCount(); ++i) {
                const String name = db.Table(i)->Name();
                const String written = valentina_text::TableNameAsWritten(name);
                Walk(db, "select ** from " + written);
                ConvertWalk(db, "select ** from " + written, encrypted);
                if (valentina_text::AsciiLower(name.substr(0, 2)) == "l_") {
                    Walk(db, "select ** from " + written + " where DELETED='0'");
                    ConvertWalk(db, "select ** from " + written + " where DELETED='0'", encrypted);
                }
            }
        } else {
            // An unopened database has no tables and says why.
            Check(db.TableCount() == 0 && db.ErrNumber() != 0);
        }
        Statements(text, db);
        db.Close();
        Check(!db.IsOpen() && db.TableCount() == 0);
    }

    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        fs::remove(file.string() + suffix, ec);
    return 0;
}
