/*
 * Builds a synthetic legacy store on disk and returns a JSON summary of what was written. The
 * store has a main database under Data, numbered attachments databases under Attachments, a couple
 * of plain files and, optionally, a preferences file. Generate creates a Generator whose Run
 * checks the options and plans the attachment links. It then writes the main database table by
 * table through the Table and Batch helpers, writes the attachments databases against the list
 * rows chosen earlier, and builds the summary from counts gathered along the way. One seeded
 * Random is shared by all writers, so the values depend on the order in which tables and rows are
 * written. Any exception ends the run and becomes the error of the result.
 */
#include "tools/make-legacy-store/LegacyStore.h"

#include "platform/valentina/VWriter.h"
#include "prefs/PreferencesWrap.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace legacy_store {

namespace {

using V = VWriterValue;

// A failure while writing; caught by Generate and turned into its result.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// SplitMix64: small, fast and the same on every platform, so a seed always gives the
// same store.
class Random {
public:
    // The seed is the whole state, so two generators with the same seed return the same sequence
    // of draws.
    explicit Random(UInt64 seed) : state_(seed) {}
    // Each call adds the fixed increment to the state and mixes the sum. Range reduces a draw with
    // a modulo: Range(1, 3) returns 1 + Next() % 3, that is 1, 2 or 3.
    UInt64 Next() {
        UInt64 z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // lo..hi, both included.
    Int64 Range(Int64 lo, Int64 hi) { return lo + Int64(Next() % UInt64(hi - lo + 1)); }
    // Fills count bytes from 64-bit draws, lowest byte first, eight per draw, and drops the unused
    // bits of a last partial draw. Bytes(10) uses all eight bytes of one draw and the low two of a
    // second; Bytes(0) returns an empty string and uses no draw.
    String Bytes(Int64 count) {
        String out(std::size_t(count), '\0');
        std::size_t i = 0;
        while (i < out.size()) {
            UInt64 r = Next();
            for (int b = 0; b < 8 && i < out.size(); ++b, r >>= 8)
                out[i++] = char(r & 0xFF);
        }
        return out;
    }
    // Picks one of the nine words by the draw modulo the size of the table.
    String Word() {
        static const char* const words[] = {"Angebot", "Rechnung", "Auftrag", "Kunde",  "Termin",
                                            "Projekt", "Notiz",    "Lager",   "Bericht"};
        return words[Next() % (sizeof words / sizeof *words)];
    }

private:
    // Shared by every method. Each draw changes it, so an extra or a missing draw anywhere shifts
    // every later value.
    UInt64 state_;
};

// Texts with every character that tends to break quoting, and letters beyond ASCII.
const String kAwkwardText =
    String("O'Brien sagt \"Hallo\" C:\\Pfad\\Datei; ") + '\0' + " Grüße aus Köln – ÄÖÜß €";
// Both texts are joined with + so that their embedded '\0' characters stay in the String. Inside a
// single literal, the String constructor would stop at the first NUL.
const String kAwkwardText2 =
    String("Zeile 1\nZeile 2\t\\n ''quoted'' \\\\ ") + '\0' + '\0' + " Ελληνικά, 日本語";

// The five FOLLOWUP placeholders the conversion turns into 1904-01-01 12:00:00.
const char* const kFollowUpPlaceholders[] = {"1999-11-30 00:00:00", "0002-11-30 00:00:00",
                                             "2000-11-30 00:00:00", "0001-11-30 00:00:00",
                                             "6591-12-27 00:00:00"};

// Draws a gradient, with red rising along x, green along y and blue fixed to tint modulo 256, and
// encodes it in memory in the given Qt format. For width 24, pixel x 23 gets red 23*255/24 = 244.
// The bytes are returned with their exact size because encoded pictures contain NULs.
String ImageBytes(const char* format, int width, int height, UInt64 tint) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgb(int((x * 255) / width), int((y * 255) / height), int(tint % 256)));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    // When the format has no encoder or the encoder refuses the picture, save returns false and
    // the whole run ends through Failure.
    if (!image.save(&buffer, format))
        throw Failure(String("Cannot encode a picture as ") + format);
    return String(data.constData(), std::size_t(data.size()));
}

String JsonString(const String& text) {
    String out = "\"";
    // Reading each byte as unsigned char stops bytes above 0x7F from comparing as negative, so the
    // c < 0x20 test catches only control bytes.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(char(c));
            }
        }
    }
    return out + "\"";
}

// Counts per main table for the summary. kept is raised only for tables with a DELETED field, and
// hasDeleted tells Summary whether to print it.
struct TableStats {
    String name;
    Int64 records = 0;
    Int64 kept = 0;
    bool hasDeleted = false;
};

// One table of a database being written: values are given by field name, the rest of a
// record stays empty (NULL).
class Table {
public:
    // Creates the table at once, so a Table exists only for a table the writer accepted. The stats
    // vector is reached through a pointer and must outlive the Table.
    Table(VDatabaseWriter& writer, String name, std::vector<VFieldDef> fields,
          std::vector<TableStats>& stats)
        : writer_(writer), name_(std::move(name)), fields_(std::move(fields)) {
        if (!writer_.CreateTable(name_, fields_))
            throw Failure("Cannot create table " + name_ + ": " + writer_.ErrString());
        // Maps each field name to its column, so Row can take values in any order.
        for (std::size_t i = 0; i < fields_.size(); ++i)
            index_[fields_[i].name] = i;
        stats.push_back({name_, 0, 0, index_.count("DELETED") > 0});
        // Keeps an index rather than a reference into stats, because later tables push_back into
        // the same vector and may move its elements.
        statsIndex_ = stats.size() - 1;
        stats_ = &stats;
    }

    // Builds a full record with one default value per field, fills the named fields, inserts it
    // and returns the id the writer gives. A field named twice keeps its last value. An unknown
    // name, or an id of 0 from Insert, throws, so one bad row ends the run.
    Int64 Row(const std::vector<std::pair<String, V>>& values) {
        std::vector<V> record(fields_.size());
        // A record counts as kept only with DELETED 0, as "where DELETED='0'" selects it.
        bool kept = false;
        for (const auto& [name, value] : values) {
            auto it = index_.find(name);
            if (it == index_.end())
                throw Failure("Table " + name_ + " has no field " + name);
            record[it->second] = value;
            if (name == "DELETED")
                kept = value.kind == V::Kind::Integer && value.integer == 0;
        }
        const Int64 id = writer_.Insert(name_, record);
        if (id == 0)
            throw Failure("Cannot write a record of " + name_ + ": " + writer_.ErrString());
        // Looked up by index on each row, for the reason given at the constructor.
        TableStats& s = (*stats_)[statsIndex_];
        ++s.records;
        if (s.hasDeleted && kept)
            ++s.kept;
        return id;
    }

private:
    VDatabaseWriter& writer_;
    String name_;
    std::vector<VFieldDef> fields_;
    std::map<String, std::size_t> index_;
    std::vector<TableStats>* stats_ = nullptr;
    std::size_t statsIndex_ = 0;
};

// Commits every so many records, so a large store is written in a few big steps.
class Batch {
public:
    // The first transaction begins on construction. The owner must call Commit once after its last
    // Tick, since the class has no destructor that commits.
    explicit Batch(VDatabaseWriter& w) : w_(w) { Begin(); }
    void Tick() {
        // Commits and opens a new transaction on every 20000th tick. After 45000 ticks, two
        // commits have happened and the last 5000 records wait for the final Commit.
        if (++count_ % 20000 == 0) {
            Commit();
            Begin();
        }
    }
    void Commit() {
        if (!w_.CommitTransaction())
            throw Failure("Cannot commit: " + w_.ErrString());
    }

private:
    void Begin() {
        if (!w_.BeginTransaction())
            throw Failure("Cannot begin a transaction: " + w_.ErrString());
    }
    VDatabaseWriter& w_;
    Int64 count_ = 0;
};

// One attachment of an attachments database, and the list row it belongs to.
struct Link {
    String list; // the LIST text: "" stands for 200
    // Set by WriteLists to a kept list row before any attachments database is written; it stays 0
    // until then.
    Int64 docid = 0;
};

// Counts for one attachments database as shown in the summary. number is the database's file
// number, not its position.
struct AttachmentStats {
    Int32 number = 0;
    String file;
    Int64 emails = 0;
    Int64 bytes = 0;
    Int64 empty = 0;
    std::map<String, Int64> links; // target list table -> EMAIL records that point at it
};

class Generator {
public:
    // The Options are held by reference and must outlive the generator. The random source is
    // seeded here, before any table is written.
    explicit Generator(const Options& o) : o_(o), random_(o.seed) {}

    // Checks the options before touching the disk, so bad counts or a missing root leave no
    // folders behind.
    String Run() {
        if (o_.root.empty())
            throw Failure("No legacy root folder was given.");
        if (o_.records < 0 || o_.attachmentDatabases < 0 || o_.emailsPerDatabase < 0 ||
            o_.attachmentSize < 0)
            throw Failure("Counts and sizes cannot be negative.");
        // The limit follows from the numbering in WriteAttachments: the last of 9998 databases, d
        // 9997, gets number 9997 + 2 = 9999, the largest number that four digits hold.
        if (o_.attachmentDatabases > 9998)
            throw Failure("At most 9998 attachments databases fit the numbering.");
        // A path with a trailing separator normalizes to an empty file name, and taking the parent
        // path drops it, so "store/" and "store" give the same root.
        root_ = fs::absolute(o_.root).lexically_normal();
        if (root_.has_filename() == false)
            root_ = root_.parent_path();
        const fs::path data = root_ / "Data";
        const fs::path attachments = root_ / "Attachments";
        // Refuses to add to an existing store instead of mixing old and new files. A root that is
        // absent or empty is accepted.
        if (fs::exists(data) || fs::exists(attachments))
            throw Failure("The folder already holds a legacy store: " + root_.string());
        fs::create_directories(data);
        fs::create_directories(attachments);

        // PlanLinks must run first. WriteLists sizes the list tables from its counts and fills in
        // the link docids, which WriteAttachments then writes.
        PlanLinks();
        WriteMain((data / "Tobrinka.qdb").string());
        // Opening a new ofstream and flushing it leaves an empty file, so s.vdb exists with no
        // content.
        std::ofstream(data / "s.vdb", std::ios::binary).flush();
        WriteAttachments(attachments);
        std::ofstream(attachments / "Info.txt") << "Anhänge der Tobrinka-Datenbank\n";
        if (!o_.preferences.empty())
            WritePreferences();
        return Summary();
    }

private:
    // Every EMAIL of the attachments databases gets a kept list row of its own, so that
    // each one can be linked: LIST cycles through "" (list 200), "200" and "201".
    void PlanLinks() {
        // Widened to Int64 before multiplying, so the product is taken in 64 bits.
        const Int64 total = Int64(o_.attachmentDatabases) * o_.emailsPerDatabase;
        for (Int64 j = 0; j < total; ++j) {
            // For 5 links this gives "", "200", "201", "", "200", so need200_ becomes 4 and
            // need201_ becomes 1. Both "" and "200" are served by list 200.
            const char* list = j % 3 == 0 ? "" : (j % 3 == 1 ? "200" : "201");
            links_.push_back({list, 0});
            if (j % 3 == 2)
                ++need201_;
            else
                ++need200_;
        }
    }

    // Every fifth list row is deleted (k 5, 10, 15 and so on), and WriteLists skips these rows
    // when choosing rows to link.
    static bool DeletedListRow(Int64 k) { return k % 5 == 0; }

    // Writes all main tables into one file under the given key. The fixed order also fixes the
    // order of the summary's table list and of the random draws. Only NOTE and the list tables
    // tick the batch; the other tables go into whichever transaction is open.
    void WriteMain(const String& path) {
        VDatabaseWriter w;
        if (!w.Create(path, o_.key))
            throw Failure("Cannot create " + path + ": " + w.ErrString());
        Batch batch(w);
        WriteNote(w, batch);
        WriteAccount(w);
        WriteTextModule(w);
        WriteMaxIdAndUsers(w);
        WriteMailTables(w);
        WriteLists(w, batch);
        WriteL268(w);
        WriteTypes(w);
        // ARCHIVE is created with no rows, so its summary entry shows 0 records and 0 kept.
        Table archive(w, "ARCHIVE", {{"TITLE", "VarChar"}, {"DELETED", "bool"}}, tables_);
        // The final Commit covers the records written since the last 20000th tick. Close comes
        // after it, and its outcome is checked through ErrNumber.
        batch.Commit();
        w.Close();
        if (w.ErrNumber() != 0)
            throw Failure("Cannot close " + path + ": " + w.ErrString());
    }

    // Writes eight hand-made NOTE records, then records/2 random ones. The random records fill a
    // subset of the fields and leave TITLE_W, OID, LASTSYNC, Inf and AttFile empty.
    void WriteNote(VDatabaseWriter& w, Batch& batch) {
        Table t(w, "NOTE",
                {{"TITLE", "VarChar"},
                 {"BODY", "text"},
                 {"AMOUNT", "double"},
                 {"COUNTER", "long"},
                 {"F_3", "double"},
                 {"F_3_C", "VarChar"},
                 {"PRIVATE", "Unsigned long"},
                 {"USERID", "Unsigned long"},
                 {"FOLLOWUP", "DateTime"},
                 {"CREDATE", "date"},
                 {"DELETED", "bool"},
                 {"SOURCE", "blob"},
                 {"Inf", "VarChar"},
                 {"AttFile", "VarChar"},
                 {"OID", "long"},
                 {"LASTSYNC", "DateTime"},
                 {"FLAG", "bool"},
                 {"TITLE_W", "VarChar"},
                 {"SORT_L", "long"}},
                tables_);
        // The cases first: awkward texts, both currency classes, id rewrites, every
        // FOLLOWUP placeholder, infinities written as text into numeric fields.
        const Int64 privates[] = {4220000003LL, 4200000005LL, 17, 4220000000LL, 0};
        const char* infinities[] = {"INF", "-INF", "inf", nullptr, nullptr};
        // Row i takes entry i of privates, infinities and kFollowUpPlaceholders, so each
        // placeholder appears once. Row 0 also carries both awkward texts.
        for (int i = 0; i < 5; ++i) {
            std::vector<std::pair<String, V>> row = {
                {"TITLE", V::Text(i == 0 ? kAwkwardText : "Notiz " + std::to_string(i + 1))},
                {"BODY", V::Text(i == 0 ? kAwkwardText2 : random_.Word())},
                {"F_3", V::Real(1234000.0 * (i + 1))},
                {"F_3_C", V::Text("EUR")},
                {"PRIVATE", V::Integer(privates[i])},
                {"USERID", V::Integer(815)},
                {"FOLLOWUP", V::Text(kFollowUpPlaceholders[i])},
                {"CREDATE", V::Date(2004, 5, 17 + i)},
                {"DELETED", V::Bool(false)},
                {"SOURCE", V::Blob(random_.Bytes(40 + i))},
                {"Inf", V::Text("weg")},
                {"AttFile", V::Text("anhang.pdf")},
                {"OID", V::Integer(12345)},
                {"LASTSYNC", V::DateTime(2009, 3, 14, 12, 0, 0)},
                {"FLAG", V::Bool(true)},
                {"TITLE_W", V::Text("breit")},
                {"SORT_L", V::Integer(i)}};
            // For i 0, 1 and 2, AMOUNT takes infinities[i] and COUNTER takes infinities[(i + 1) %
            // 3]: "INF" with "-INF", "-INF" with "inf", and "inf" with "INF". Rows 3 and 4 hold
            // plain numbers, AMOUNT 7.5 and 10.0.
            if (infinities[i]) {
                row.push_back({"AMOUNT", V::Text(infinities[i])});
                row.push_back({"COUNTER", V::Text(infinities[(i + 1) % 3])});
            } else {
                row.push_back({"AMOUNT", V::Real(2.5 * i)});
                row.push_back({"COUNTER", V::Integer(i)});
            }
            t.Row(row);
        }
        // One second past a placeholder is a real date; an all-empty record; a deleted one.
        t.Row({{"TITLE", V::Text("Folgetermin")},
               {"FOLLOWUP", V::Text("2000-11-30 00:00:01")},
               {"DELETED", V::Bool(false)},
               {"SOURCE", V::Blob("")}});
        // Only TITLE is set, so every other field stays empty, DELETED included, and the record is
        // not counted as kept.
        t.Row({{"TITLE", V::Text("Leer")}});
        t.Row({{"TITLE", V::Text("Gelöscht")}, {"DELETED", V::Bool(true)}});

        // The bulk takes half of records, rounded down, and WriteLists writes at least the other
        // half. With records 7, this writes 3 notes here and at least 4 rows in L_200.
        const Int64 bulk = o_.records / 2;
        for (Int64 k = 1; k <= bulk; ++k) {
            // About one bulk note in four gets a PRIVATE value from 4200000000 to 4200000049,
            // taken from k modulo 50; the rest get 0. Days stop at 28, so every month gives a
            // valid date.
            t.Row({{"TITLE", V::Text(random_.Word() + " " + std::to_string(k))},
                   {"BODY", V::Text(random_.Word() + " " + random_.Word())},
                   {"AMOUNT", V::Real(double(random_.Range(-100000, 100000)) / 100.0)},
                   {"COUNTER", V::Integer(random_.Range(0, 1000))},
                   {"F_3", V::Real(double(random_.Range(0, 5000)) * 1000.0)},
                   {"F_3_C", V::Text("EUR")},
                   {"PRIVATE", V::Integer(random_.Range(0, 3) == 0 ? 4200000000LL + k % 50 : 0)},
                   {"USERID", V::Integer(random_.Range(1, 900))},
                   {"FOLLOWUP",
                    V::DateTime(int(random_.Range(2000, 2010)), int(random_.Range(1, 12)),
                                int(random_.Range(1, 28)), int(random_.Range(0, 23)), 0, 0)},
                   {"CREDATE", V::Date(int(random_.Range(1995, 2009)), int(random_.Range(1, 12)),
                                       int(random_.Range(1, 28)))},
                   {"DELETED", V::Bool(false)},
                   {"SOURCE", V::Blob(random_.Bytes(random_.Range(32, 256)))},
                   {"FLAG", V::Bool(random_.Range(0, 1) == 1)}});
            // Ticks once per bulk record. The eight records written before the loop go into the
            // first transaction without ticks.
            batch.Tick();
        }
    }

    // Covers picture, currency and boolean fields. The rows are: one with both pictures; a
    // JPEG-only row with a text infinity in a double field; a row with an empty picture, "inf" in
    // a long field and ACTIVE 2; and a row with only a name.
    void WriteAccount(VDatabaseWriter& w) {
        Table t(w, "ACCOUNT",
                {{"NAME", "VarChar"},
                 {"PHOTO", "picture"},
                 {"LOGO", "pict"},
                 {"BALANCE", "curr"},
                 {"F_5", "long"},
                 {"F_5_C", "VarChar"},
                 {"PRICE", "double"},
                 {"PRICE_C", "VarChar"},
                 {"F_6", "double"},
                 {"ACTIVE", "boolean"},
                 {"PRIVATE", "Unsigned long"},
                 {"DELETED", "bool"}},
                tables_);
        // Each picture is encoded once and shared between rows. Its blue tint comes from the seed,
        // so another seed gives different picture bytes.
        const String png = ImageBytes("PNG", 24, 16, o_.seed);
        const String jpeg = ImageBytes("JPEG", 20, 12, o_.seed + 1);
        t.Row({{"NAME", V::Text("Müller & Söhne")},
               {"PHOTO", V::Blob(png)},
               {"LOGO", V::Blob(jpeg)},
               {"BALANCE", V::Integer(1500000)},
               {"F_5", V::Integer(1234 * 1000)},
               {"F_5_C", V::Text("EUR")},
               {"PRICE", V::Real(9.99)},
               {"PRICE_C", V::Text("USD")},
               {"F_6", V::Real(2.5)},
               {"ACTIVE", V::Bool(true)},
               {"PRIVATE", V::Integer(4220000003LL)},
               {"DELETED", V::Bool(false)}});
        t.Row({{"NAME", V::Text("JPEG-Kunde")},
               {"PHOTO", V::Blob(jpeg)},
               {"F_5", V::Integer(-5000)},
               {"F_5_C", V::Text("CHF")},
               {"F_6", V::Text("-INF")},
               {"ACTIVE", V::Integer(0)},
               {"PRIVATE", V::Integer(4200000005LL)},
               {"DELETED", V::Bool(false)}});
        t.Row({{"NAME", V::Text("Ohne Bild")},
               {"PHOTO", V::Blob("")},
               {"F_5", V::Text("inf")},
               {"ACTIVE", V::Integer(2)},
               {"PRIVATE", V::Integer(17)},
               {"DELETED", V::Bool(false)}});
        t.Row({{"NAME", V::Text("Leeres Feld")}, {"DELETED", V::Bool(false)}});
        // A picture in a format that no image library here reads: kept as it is, logged.
        if (o_.problemCases)
            t.Row({{"NAME", V::Text("Kaputtes Bild")},
                   {"PHOTO", V::Blob("GIF? no, just bytes")},
                   {"DELETED", V::Bool(true)}});
    }

    // Writes three text modules, the last one deleted, so TEXTMODULE reports 3 records and at most
    // 2 kept.
    void WriteTextModule(VDatabaseWriter& w) {
        Table t(w, "TEXTMODULE",
                {{"NAME", "VarChar"}, {"BODY", "text"}, {"KIND", "short"}, {"DELETED", "bool"}},
                tables_);
        t.Row({{"NAME", V::Text("Gruß")},
               {"BODY", V::Text("Mit freundlichen Grüßen")},
               {"KIND", V::Integer(1)},
               {"DELETED", V::Bool(false)}});
        t.Row({{"NAME", V::Text("Zitat")},
               {"BODY", V::Text(kAwkwardText)},
               {"KIND", V::Integer(2)},
               {"DELETED", V::Bool(false)}});
        t.Row({{"NAME", V::Text("Alt")}, {"KIND", V::Integer(3)}, {"DELETED", V::Bool(true)}});
    }

    // MAXID gets one row per listed name, each with a random value from 1 to 999. USERLIST then
    // gets six fixed users.
    void WriteMaxIdAndUsers(VDatabaseWriter& w) {
        Table maxid(w, "MAXID", {{"OBJECT", "VarChar"}, {"MAXID", "long"}}, tables_);
        for (const char* object : {"L_200", "L_201", "L_200_5", "L_268", "L_268_12", "USERLIST"})
            maxid.Row({{"OBJECT", V::Text(object)}, {"MAXID", V::Integer(random_.Range(1, 999))}});

        Table users(w, "USERLIST",
                    {{"USERID", "Unsigned long"},
                     {"GROUPID", "long"},
                     {"NAME", "VarChar"},
                     {"LOGIN_W", "VarChar"},
                     {"DELETED", "bool"}},
                    tables_);
        struct User {
            Int64 id;
            Int64 group;
            const char* name;
        };
        // The users mix small ids with large ones, and include zero and nonzero GROUPIDs.
        const User list[] = {
            {815, 0, "Anna Benutzer"},           {4200000012LL, 12, "Gruppe Vertrieb"},
            {4220000007LL, 0, "Team Nord"},      {4220000000LL, 0, "Team Null"},
            {4200000003LL, 3, "Gruppe Technik"}, {816, 12, "Bernd Benutzer"}};
        for (const User& u : list)
            users.Row({{"USERID", V::Integer(u.id)},
                       {"GROUPID", V::Integer(u.group)},
                       {"NAME", V::Text(u.name)},
                       {"LOGIN_W", V::Text("x")},
                       {"DELETED", V::Bool(false)}});
    }

    // ATTACHMENT comes before EMAIL: the records of EMAIL are written into the table made
    // for ATTACHMENT, which must exist by then.
    void WriteMailTables(VDatabaseWriter& w) {
        // Both tables are created from this one field list, so they have identical columns.
        const std::vector<VFieldDef> fields = {
            {"LIST", "VarChar"}, {"DOCID", "long"}, {"FILENAME", "VarChar"}, {"SOURCE", "blob"}};
        Table attachment(w, "ATTACHMENT", fields, tables_);
        attachment.Row({{"LIST", V::Text("200")},
                        {"DOCID", V::Integer(1)},
                        {"FILENAME", V::Text("vertrag.pdf")},
                        {"SOURCE", V::Blob(random_.Bytes(700))}});
        attachment.Row({{"LIST", V::Text("201")},
                        {"DOCID", V::Integer(2)},
                        {"FILENAME", V::Text("leer.txt")},
                        {"SOURCE", V::Blob("")}});
        // The EMAIL rows use the three LIST forms, "", "200" and "201", with a filled SOURCE, an
        // empty one and a random 1500-byte one.
        Table email(w, "EMAIL", fields, tables_);
        email.Row({{"LIST", V::Text("")},
                   {"DOCID", V::Integer(1)},
                   {"FILENAME", V::Text("mail-1.eml")},
                   {"SOURCE", V::Blob("From: a@example.org\r\nSubject: Grüße\r\n\r\nHallo\r\n")}});
        email.Row({{"LIST", V::Text("200")},
                   {"DOCID", V::Integer(2)},
                   {"FILENAME", V::Text("mail-2.eml")},
                   {"SOURCE", V::Blob("")}});
        email.Row({{"LIST", V::Text("201")},
                   {"DOCID", V::Integer(3)},
                   {"FILENAME", V::Text("mail-3.eml")},
                   {"SOURCE", V::Blob(random_.Bytes(1500))}});
    }

    // Writes L_200 and L_201, picks the kept row that each planned link points at, and then adds
    // the L_200_5 items. Each list table grows past its base size until it has enough kept rows
    // for its links.
    void WriteLists(VDatabaseWriter& w, Batch& batch) {
        Table l200(w, "L_200",
                   {{"DOCID", "long"},
                    {"TITLE", "VarChar"},
                    {"DELETED", "bool"},
                    {"USERID", "Unsigned long"},
                    {"PRIVATE", "Unsigned long"},
                    {"CREATOR", "long"},
                    {"CREDATE", "DateTime"},
                    {"FOLLOWUP", "date"},
                    {"ATTINFO", "VarChar"},
                    {"PRIO", "short"}},
                   tables_);
        // The kept rows that the attachments link to come first, then the bulk.
        std::vector<Int64> kept200;
        const Int64 share = o_.records - o_.records / 2;
        Int64 k = 0;
        // Stops only when both the share of records and the number of kept rows needed are
        // reached. With share 4 and need200_ 6, rows 1 to 7 are written: row 5 is deleted, leaving
        // 1, 2, 3, 4, 6 and 7 kept.
        while (k < share || Int64(kept200.size()) < need200_) {
            ++k;
            const bool deleted = DeletedListRow(k);
            // User ids depend on k. A multiple of 7 gets 4220000000 plus k modulo 9; otherwise a
            // multiple of 11 gets 4200000000 plus k modulo 5; any other row gets 800 plus k modulo
            // 40. So k 14 gives 4220000005, k 22 gives 4200000002 and k 3 gives 803.
            const Int64 user = k % 7 == 0 ? 4220000000LL + k % 9
                                          : (k % 11 == 0 ? 4200000000LL + k % 5 : 800 + k % 40);
            l200.Row(
                {{"DOCID", V::Integer(k)},
                 {"TITLE",
                  V::Text(k == 1 ? kAwkwardText : random_.Word() + " " + std::to_string(k))},
                 {"DELETED", V::Bool(deleted)},
                 {"USERID", V::Integer(user)},
                 {"PRIVATE", V::Integer(k % 13 == 0 ? 4220000000LL + 3 : 0)},
                 {"CREATOR", V::Integer(random_.Range(1, 900))},
                 {"CREDATE", V::DateTime(int(random_.Range(2000, 2009)), int(random_.Range(1, 12)),
                                         int(random_.Range(1, 28)), 9, 30, 0)},
                 // A FOLLOWUP of class date is never rewritten, placeholder or not.
                 {"FOLLOWUP", k == 2 ? V::Date(2000, 11, 30) : V::Date(2008, 1, 1 + int(k % 28))},
                 {"ATTINFO", V::Text("")},
                 {"PRIO", V::Integer(k % 4)}});
            if (!deleted)
                kept200.push_back(k);
            batch.Tick();
        }

        Table l201(w, "L_201", {{"DOCID", "long"}, {"TITLE", "VarChar"}, {"DELETED", "bool"}},
                   tables_);
        std::vector<Int64> kept201;
        k = 0;
        // Writes at least six rows, of which row 5 is deleted. Further rows are added only when
        // need201_ is larger than the five kept.
        while (k < 6 || Int64(kept201.size()) < need201_) {
            ++k;
            const bool deleted = DeletedListRow(k);
            l201.Row({{"DOCID", V::Integer(k)},
                      {"TITLE", V::Text("Vorgang " + std::to_string(k))},
                      {"DELETED", V::Bool(deleted)}});
            if (!deleted)
                kept201.push_back(k);
            batch.Tick();
        }
        std::size_t next200 = 0, next201 = 0;
        // Links take kept rows in order: list 201 links from kept201, and both "" and "200" links
        // from kept200. No kept row is linked twice, and the loops above made each vector at least
        // as long as its share of links_.
        for (Link& link : links_)
            link.docid = link.list == "201" ? kept201[next201++] : kept200[next200++];

        Table items(w, "L_200_5",
                    {{"ITEMID", "long"},
                     {"DOCID", "long"},
                     {"DELETED", "bool"},
                     {"AMOUNT", "double"},
                     {"UNITS", "integer"},
                     {"NOTE_L", "VarChar"}},
                    tables_);
        // Twelve items spread over DOCID 1 to 4 by 1 + i % 4, with every fourth item deleted. Item
        // 3 holds "INF" as AMOUNT text and item 5 holds "inf" as UNITS text.
        for (Int64 i = 1; i <= 12; ++i)
            items.Row({{"ITEMID", V::Integer(500 + i)},
                       {"DOCID", V::Integer(1 + i % 4)},
                       {"DELETED", V::Bool(i % 4 == 0)},
                       {"AMOUNT", i == 3 ? V::Text("INF") : V::Real(double(i) * 1.25)},
                       {"UNITS", i == 5 ? V::Text("inf") : V::Integer(i)},
                       {"NOTE_L", V::Text("lang")}});
    }

    // Writes six parents and the L_268_12 items that point at them through parent. The items cover
    // a parent with no row (99), a deleted parent (6), empty F_6, parent and F_1 values, and a
    // deleted item.
    void WriteL268(VDatabaseWriter& w) {
        Table parents(w, "L_268",
                      {{"DOCID", "long"},
                       {"F_1", "long"},
                       {"COMPANY", "long"},
                       {"DELETED", "bool"},
                       {"TITLE", "VarChar"}},
                      tables_);
        for (Int64 d = 1; d <= 6; ++d)
            parents.Row({{"DOCID", V::Integer(d)},
                         {"F_1", V::Integer(100 + d)},
                         {"COMPANY", V::Integer(d % 2)},
                         // The last parent is deleted, so links to it find nothing.
                         {"DELETED", V::Bool(d == 6)},
                         {"TITLE", V::Text("Projekt " + std::to_string(d))}});

        std::vector<VFieldDef> fields = {{"ITEMID", "long"}, {"DELETED", "bool"}, {"F_1", "date"},
                                         {"F_2", "date"},    {"F_3", "double"},   {"F_4", "long"},
                                         {"f_5", "VarChar"}, {"F_6", "VarChar"}};
        // Table maps values by name, so each row can add the optional value after the others
        // wherever its column sits.
        if (o_.withF7)
            fields.push_back({"f_7AAAAAAAA", "VarChar"});
        fields.push_back({"parent", "long"});
        Table items(w, "L_268_12", fields, tables_);
        struct Item {
            const char* f6;       // nullptr: empty
            Int64 parent;         // 0: empty
            int year, month, day; // F_1; year 0: empty
            bool deleted;
        };
        const Item list[] = {
            {"1", 1, 2004, 5, 17, false},
            {"2", 2, 2010, 12, 31, false},
            {"3", 3, 2007, 7, 2, false},
            {"4", 6, 2006, 6, 15, false},
            {"5", 99, 2005, 2, 28, false},
            {nullptr, 0, 2003, 3, 10, false},
            // The first of a month: its rebuilt date is the last day of the month before.
            {"1", 1, 2008, 3, 1, false},
            // No date: the rebuilt date keeps its default.
            {"2", 2, 0, 0, 0, false},
            {"3", 3, 2001, 1, 20, true},
        };
        // Pre-incremented, so the first item gets ITEMID 701 and F_4 4701.
        Int64 itemId = 700;
        for (const Item& it : list) {
            std::vector<std::pair<String, V>> row = {
                {"ITEMID", V::Integer(++itemId)},
                {"DELETED", V::Bool(it.deleted)},
                {"F_1", it.year ? V::Date(it.year, it.month, it.day) : V::Null()},
                {"F_2", V::Date(2009, 3, 14)},
                {"F_3", V::Real(12.5)},
                {"F_4", V::Integer(4000 + itemId)},
                {"f_5", V::Text("Position " + std::to_string(itemId))},
                {"F_6", it.f6 ? V::Text(it.f6) : V::Null()},
                {"parent", it.parent ? V::Integer(it.parent) : V::Null()}};
            if (o_.withF7)
                row.push_back({"f_7AAAAAAAA", V::Text("Info " + std::to_string(itemId))});
            items.Row(row);
        }
        // A date text the server refuses: that item's insert fails and is logged.
        if (o_.problemCases) {
            // This row also leaves F_3, F_4, f_5 and parent empty.
            std::vector<std::pair<String, V>> row = {{"ITEMID", V::Integer(++itemId)},
                                                     {"DELETED", V::Bool(false)},
                                                     {"F_1", V::Date(2006, 6, 6)},
                                                     {"F_2", V::Text("kein Datum")},
                                                     {"F_6", V::Text("1")}};
            if (o_.withF7)
                row.push_back({"f_7AAAAAAAA", V::Text("Info " + std::to_string(itemId))});
            items.Row(row);
        }
    }

    // Every type name the conversion maps, three of them in another case, and one that it
    // does not know.
    void WriteTypes(VDatabaseWriter& w) {
        struct Type {
            const char* name;
            V value;
        };
        // An 8x8 picture with its own tint, seed + 2, so its bytes differ from the account
        // pictures.
        const String png = ImageBytes("PNG", 8, 8, o_.seed + 2);
        const std::vector<Type> types = {
            {"VarChar", V::Text("Text")},
            {"doctype", V::Text("313HJMQLUMLAPXSPMC")},
            {"ascii", V::Text("ascii")},
            {"longascii", V::Text("lang")},
            {"char", V::Text("c")},
            {"charw", V::Text("w")},
            {"charl", V::Text("l")},
            {"text", V::Text(kAwkwardText)},
            {"bool", V::Bool(true)},
            {"boolean", V::Bool(false)},
            {"long long", V::Integer(9000000000LL)},
            {"long", V::Integer(-7)},
            {"Unsigned long", V::Integer(4000000000LL)},
            {"byte", V::Integer(255)},
            {"short", V::Integer(-300)},
            {"int", V::Integer(123456)},
            {"ulong", V::Integer(4000000001LL)},
            {"double", V::Real(3.25)},
            {"float", V::Real(0.5)},
            {"curr", V::Integer(1234000)},
            {"count", V::Text("17")},
            {"vlist", V::Text("a;b;c")},
            {"conn", V::Integer(11)},
            {"sconn", V::Integer(12)},
            {"empl", V::Integer(13)},
            {"pers", V::Integer(14)},
            {"selectcurr", V::Integer(3)},
            {"account", V::Integer(15)},
            {"itemtype", V::Integer(2)},
            {"selectdiscount", V::Integer(16)},
            {"discounttype", V::Integer(1)},
            {"time", V::Time(13, 45, 0)},
            {"DateTime", V::DateTime(2008, 2, 29, 23, 59, 58)},
            {"date", V::Date(2008, 2, 29)},
            {"picture", V::Blob(png)},
            {"pict", V::Blob(png)},
            {"blob", V::Blob(random_.Bytes(64))},
            {"smallint", V::Integer(12)},
            {"integer", V::Integer(34)},
            {"TEXT", V::Text("GROSS")},
            {"Boolean", V::Bool(true)},
            {"DATETIME", V::DateTime(2001, 9, 9, 1, 46, 40)},
            {"sound", V::Text("unbekannter Typ")},
        };
        // Fields and values are built in the same loop, so TYPES has one column per entry, in list
        // order, and the first row fills every one of them.
        std::vector<VFieldDef> fields;
        std::vector<std::pair<String, V>> row;
        for (std::size_t i = 0; i < types.size(); ++i) {
            // The running number keeps names distinct, even for types that differ only in case.
            // Spaces become underscores: entry 11, "long long", becomes V11_long_long.
            String name = String("V") + std::to_string(i + 1) + "_" + types[i].name;
            for (char& c : name)
                if (c == ' ')
                    c = '_';
            fields.push_back({name, types[i].name});
            row.push_back({name, types[i].value});
        }
        // The table is created only after the loop, because its fields come from the list.
        Table t(w, "TYPES", fields, tables_);
        t.Row(row);
        t.Row({}); // every field empty: the target's defaults
    }

    // Writes one file per attachments database, each with its own writer, batch and EMAIL table.
    // It consumes links_ in order across all files, so every planned link is written exactly once.
    // Table counts go into a throwaway vector, and the summary uses AttachmentStats instead.
    void WriteAttachments(const fs::path& folder) {
        std::size_t nextLink = 0;
        for (Int32 d = 0; d < o_.attachmentDatabases; ++d) {
            // 1, 3, 4, ...: number 2 is missing, as after a deleted attachments file.
            const Int32 number = d == 0 ? 1 : d + 2;
            char name[64];
            std::snprintf(name, sizeof name, "Attachments-%04d.qdb", number);
            const String path = (folder / name).string();
            AttachmentStats stats;
            stats.number = number;
            stats.file = String("Attachments/") + name;

            VDatabaseWriter w;
            if (!w.Create(path, o_.key))
                throw Failure("Cannot create " + path + ": " + w.ErrString());
            std::vector<TableStats> ignored;
            Batch batch(w);
            Table email(w, "EMAIL",
                        {{"LIST", "VarChar"},
                         {"DOCID", "long"},
                         {"FILENAME", "VarChar"},
                         {"SOURCE", "blob"},
                         {"RECEIVED", "DateTime"}},
                        ignored);
            for (Int32 e = 0; e < o_.emailsPerDatabase; ++e) {
                // nextLink reaches links_.size() exactly with the last email, because PlanLinks
                // made one link per database and email.
                const Link& link = links_[nextLink++];
                // One empty attachment in the first database.
                const bool empty = d == 0 && e == 1;
                // Sizes run from attachmentSize/2 to attachmentSize/2 + attachmentSize, so 1000
                // gives 500 to 1500. An attachmentSize of 0 still gives 1 byte; only the planned
                // empty attachment has 0 bytes.
                const Int64 size =
                    empty ? 0
                          : std::max<Int64>(
                                1, o_.attachmentSize / 2 +
                                       random_.Range(0, std::max<Int64>(0, o_.attachmentSize)));
                // RECEIVED cycles the month by e % 12 and the day by e % 28, so the date is valid
                // for any number of emails.
                email.Row({{"LIST", V::Text(link.list)},
                           {"DOCID", V::Integer(link.docid)},
                           {"FILENAME", V::Text("anhang-" + std::to_string(number) + "-" +
                                                std::to_string(e + 1) + ".bin")},
                           {"SOURCE", V::Blob(random_.Bytes(size))},
                           {"RECEIVED", V::DateTime(2009, 1 + e % 12, 1 + e % 28, 8, 0, 0)}});
                batch.Tick();
                ++stats.emails;
                stats.bytes += size;
                stats.empty += empty ? 1 : 0;
                // Both "" and "200" are counted under L_200, matching how WriteLists linked them.
                ++stats.links[link.list == "201" ? "L_201" : "L_200"];
            }
            // A second attachment for a list row that the first one links already: it is
            // not linked, and the log says so.
            if (o_.problemCases && d + 1 == o_.attachmentDatabases && !links_.empty()) {
                const String twice = "zweimal verknüpft";
                // Copies the first planned link, so the last database holds a second email for a
                // list row that is already linked. The email is counted in emails and bytes but
                // not in links or empty.
                email.Row({{"LIST", V::Text(links_.front().list)},
                           {"DOCID", V::Integer(links_.front().docid)},
                           {"FILENAME", V::Text("doppelt.bin")},
                           {"SOURCE", V::Blob(twice)},
                           {"RECEIVED", V::DateTime(2009, 1, 1, 8, 0, 0)}});
                ++stats.emails;
                stats.bytes += Int64(twice.size());
            }
            // Each file's last transaction is committed before Close, and the outcome of Close is
            // read through ErrNumber.
            batch.Commit();
            w.Close();
            if (w.ErrNumber() != 0)
                throw Failure("Cannot close " + path + ": " + w.ErrString());
            attachments_.push_back(std::move(stats));
        }
    }

    // Writes a preferences file in a fixed subfolder of the given folder, with the store root as
    // its data location and fixed language and user values, wrapped by PreferencesWrap.
    void WritePreferences() {
        const fs::path folder = fs::absolute(o_.preferences) / "Tobrinka Preferences";
        fs::create_directories(folder);
        preferencesFile_ = (folder / "TobrinkaPreferences.qpre").string();
        const String definition = PreferencesWrap::TextTreeDefinition(
            {{"language", "de"}, {"datalocation", root_.string()}, {"lastuser", "Anna"}});
        // trunc replaces any existing file at that path instead of appending to it.
        std::ofstream out(preferencesFile_, std::ios::binary | std::ios::trunc);
        const String bytes = PreferencesWrap::Wrap(definition);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        // The stream state reflects both the open and the write, so a failure in either throws.
        if (!out)
            throw Failure("Cannot write " + preferencesFile_);
    }

    // Writes the summary as JSON by hand, passing every text taken from the store or the paths
    // through JsonString. The main total adds up the records of all main tables. kept appears only
    // for tables with a DELETED field, and preferences is null when no file was written.
    String Summary() const {
        String j = "{\n";
        j += "  \"seed\": " + std::to_string(o_.seed) + ",\n";
        j += "  \"root\": " + JsonString(root_.string()) + ",\n";
        j += "  \"main\": {\n    \"file\": \"Data/Tobrinka.qdb\",\n";
        Int64 total = 0;
        for (const TableStats& t : tables_)
            total += t.records;
        j += "    \"records\": " + std::to_string(total) + ",\n";
        j += "    \"tables\": [\n";
        for (std::size_t i = 0; i < tables_.size(); ++i) {
            const TableStats& t = tables_[i];
            j += "      {\"name\": " + JsonString(t.name) +
                 ", \"records\": " + std::to_string(t.records);
            if (t.hasDeleted)
                j += ", \"kept\": " + std::to_string(t.kept);
            // The last entry gets no trailing comma, since JSON allows none there.
            j += i + 1 < tables_.size() ? "},\n" : "}\n";
        }
        j += "    ]\n  },\n";
        j += "  \"attachments\": [\n";
        for (std::size_t i = 0; i < attachments_.size(); ++i) {
            const AttachmentStats& a = attachments_[i];
            j += "    {\"file\": " + JsonString(a.file) +
                 ", \"number\": " + std::to_string(a.number) +
                 ", \"emails\": " + std::to_string(a.emails) +
                 ", \"bytes\": " + std::to_string(a.bytes) +
                 ", \"empty\": " + std::to_string(a.empty) + ", \"links\": {";
            bool first = true;
            // std::map orders the link tables by name, so L_200 comes before L_201.
            for (const auto& [table, count] : a.links) {
                j += (first ? "" : ", ") + JsonString(table) + ": " + std::to_string(count);
                first = false;
            }
            j += i + 1 < attachments_.size() ? "}},\n" : "}}\n";
        }
        j += "  ],\n";
        j += "  \"otherItems\": [\"Attachments/Info.txt\"],\n";
        j += "  \"preferences\": " +
             (preferencesFile_.empty() ? String("null") : JsonString(preferencesFile_)) + "\n";
        j += "}\n";
        return j;
    }

    const Options& o_;
    Random random_;
    fs::path root_;
    // Holds one entry per attachments email: filled by PlanLinks, given docids by WriteLists and
    // read by WriteAttachments.
    std::vector<Link> links_;
    // The number of kept rows that L_200 and L_201 must provide for the links, counted by
    // PlanLinks.
    Int64 need200_ = 0;
    Int64 need201_ = 0;
    // Counts for the main database only, in the order the tables were created.
    std::vector<TableStats> tables_;
    std::vector<AttachmentStats> attachments_;
    String preferencesFile_;
};

} // namespace

// Any std::exception from the run ends it and leaves its message in error; this covers both
// Failure and errors from the filesystem calls. ok is set only after Run returns. Files written
// before a failure stay on disk.
Result Generate(const Options& options) {
    Result result;
    try {
        Generator generator(options);
        result.summary = generator.Run();
        result.ok = True;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

} // namespace legacy_store
