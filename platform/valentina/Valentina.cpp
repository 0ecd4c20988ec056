#include "platform/valentina/Valentina.h"

#include "platform/framework/FolderItem.h"
#include "platform/valentina/SqlCipher.h"
#include "platform/valentina/ValentinaText.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <regex>

using valentina_sql::Connection;
using valentina_sql::OpenMode;
using valentina_sql::QuoteIdentifier;
using valentina_sql::Statement;
using valentina_sql::Status;
using valentina_sql::Step;
using valentina_sql::ValueType;

namespace {

struct EngineSettings {
    Int64 cacheSize = 0;
    Boolean throwExceptions = True;
    Boolean flushEachLog = True;
    String descExtension;
    Status status;
};

EngineSettings& Engine() {
    static EngineSettings settings;
    return settings;
}

// Fetched values up to this size are kept until the cursor moves on.
constexpr std::size_t kCachedBytes = 1024 * 1024;

// The record number's field, as the legacy engine names and types it.
const char* const kRecIdName = "RecID";
const char* const kRecIdType = "long";

// Blob and picture fields of a "select **" cursor are not part of the streamed row:
// their bytes are fetched by record number only when the field is read.
bool IsLazyType(const String& type) {
    const String t = valentina_text::AsciiLower(type);
    return t == "blob" || t == "picture" || t == "pict";
}

Ref<VField> MakeField(const std::shared_ptr<valentina_detail::CursorState>& state, Int32 column,
                      const String& name, const String& type) {
    const String t = valentina_text::AsciiLower(type);
    if (t == "picture" || t == "pict")
        return std::make_shared<VPicture>(state, column, name, type);
    if (t == "blob")
        return std::make_shared<VBLOB>(state, column, name, type);
    return std::make_shared<VField>(state, column, name, type);
}

// Wipes a key text before its memory is given back.
void Wipe(String& secret) {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

} // namespace

namespace valentina_detail {

struct DatabaseState {
    std::shared_ptr<Connection> connection;
    Status status;
    String key;
    std::vector<Ref<VTable>> tables;
    // Record counts of the open file by the statement that counted them.  A count reads
    // the whole table, and the files are only ever read, so a table asked for twice (the
    // conversion creates its target table and then transfers it) is counted once.
    std::map<String, Int64> counts;

    ~DatabaseState() { Wipe(key); }
};

// One stored value, copied out of a statement.
struct Cell {
    ValueType type = ValueType::Null;
    Int64 integer = 0;
    double real = 0.0;
    String bytes;
};

struct ColumnSource {
    Int32 statementColumn = -1; // position in the streamed row; -1 for a fetched column
    String fetchSql;            // for a fetched column: its value by record number
    std::unique_ptr<Statement> fetch;
    std::optional<Cell> cached; // the fetched value of the current record
};

struct FieldInfo {
    String name;
    String type;
};

struct CursorState {
    std::shared_ptr<DatabaseState> db;
    std::vector<FieldInfo> fieldInfos; // the cursor's fields, in order
    std::shared_ptr<Connection> connection;
    std::unique_ptr<Statement> main;
    String sql;                        // the streamed query
    String resumeSql;                  // the same, only records with a record number above ?1
    String probeSql;                   // the first record number above ?1 that the query gives
    String countSql;                   // counts the records without reading them
    std::unique_ptr<Statement> health; // see Sound
    String fallbackSql;                // counted by stepping when countSql cannot run
    // The connection's count of pages read when Sound last found the file sound; none
    // before the first check and after the cursor's statements were released or
    // prepared anew, so that the next check asks the file again.
    std::optional<std::int64_t> soundAt;
    Int32 recIdColumn = -1;
    std::vector<ColumnSource> columns;
    std::optional<Int64> count;
    bool onRecord = false;
    bool fresh = true; // standing on the first record, not yet moved
    bool atEnd = false;
    // The record number of the last record the stream gave.
    std::optional<Int64> lastRecId;
    // After a failed read: the stream goes on after this record number, or ends when
    // there is none.
    bool broken = false;
    std::optional<Int64> resumeAfter;
    std::optional<Int64> floor; // the highest resumeAfter so far

    void Fail(const Status& s) { db->status = s; }
    void Clear() { db->status.Clear(); }

    // A damaged page of an encrypted file puts the file's reader into an error state that
    // lasts while any statement on it is still active: every later read of any table
    // would fail too.  So after a failure every statement of the cursor lets go of the
    // file before anything else is read.
    void ReleaseStatements() {
        soundAt.reset();
        if (main)
            main->Reset();
        for (auto& c : columns) {
            c.cached.reset();
            if (c.fetch)
                c.fetch->Reset();
        }
    }

    // The first record number above `after` that the query gives: a value, none at the
    // end, or an error when that part of the file cannot be read either.
    Step Probe(Int64 after, Int64& found) {
        Status s;
        auto probe = connection->Prepare(probeSql, s);
        if (!probe || !probe->BindInt64(1, after, s))
            return Step::Error;
        const Step step = probe->Next(s);
        if (step == Step::Row)
            found = probe->Int64(0);
        return step;
    }

    // A record of a "select **" cursor could not be read.  The stream goes on after the
    // damage where the file still allows it: a record whose own bytes are damaged is
    // skipped alone; when the damage hides the record numbers too, the next readable one
    // is searched further on.  The message says which records were passed over.
    void Broke(Status s, std::optional<Int64> failedRecord) {
        ReleaseStatements();
        onRecord = false;
        fresh = false;
        broken = true;
        resumeAfter.reset();
        if (recIdColumn < 0 || probeSql.empty()) {
            atEnd = true;
            Fail(s);
            return;
        }
        const Int64 last = lastRecId.value_or(std::numeric_limits<Int64>::min());
        const String after = lastRecId ? " after RecID " + std::to_string(*lastRecId) : "";
        Int64 next = 0;
        if (failedRecord) {
            resumeAfter = *failedRecord;
            s.message += " (RecID " + std::to_string(*failedRecord) + ")";
        } else if (const Step step = Probe(last, next); step == Step::Row) {
            resumeAfter = next;
            s.message += " (RecID " + std::to_string(next) + ")";
        } else if (step == Step::Done) {
            s.message += " (records" + after + ")";
        } else {
            // Record numbers of the legacy files count up from 1: look further on in
            // growing steps for the first one that can be read again.
            std::optional<Int64> resume;
            for (Int64 d = 1; d > 0 && d <= (Int64(1) << 40); d *= 2) {
                if (last > std::numeric_limits<Int64>::max() - d)
                    break;
                const Step further = Probe(last + d, next);
                if (further == Step::Done)
                    break;
                if (further == Step::Row) {
                    resume = next;
                    break;
                }
            }
            if (resume) {
                resumeAfter = *resume - 1;
                s.message += " (records" + after + " before RecID " + std::to_string(*resume) + ")";
            } else {
                s.message += " (records" + after + ")";
            }
        }
        // Every failure must move the stream on; a file whose record numbers are out of
        // order could otherwise lead it back to the same damage again and again.
        if (resumeAfter && floor && *resumeAfter <= *floor)
            resumeAfter.reset();
        if (resumeAfter)
            floor = resumeAfter;
        else
            atEnd = true;
        Fail(s);
    }

    // A page of an encrypted file that fails its check is handed on as zeros, and only
    // the next read of the file fails: a record read from it looks whole.  So after each
    // read the file is asked for a page once more; if that fails, the record just read
    // holds damaged bytes.
    // The check is needed only when a page was read from the file since the file was last
    // found sound: a page fails its check only as it is read and decrypted, and the error
    // state it leaves lasts, with the failed page in the cache, until no statement holds
    // a page any more, when the whole cache is dropped.  Most records come from pages
    // already read for the records before them, so most checks end here.  The count is
    // taken before asking, so that a page the question itself reads is looked at by the
    // next check.
    bool Sound(Status& s) {
        const std::int64_t read = connection->PagesRead();
        if (read >= 0 && soundAt == read)
            return true;
        soundAt.reset();
        if (!health) {
            health = connection->Prepare("SELECT 1 FROM sqlite_master LIMIT 1", s);
            if (!health)
                return false;
        }
        // Reset after every use, so it starts from the top here.
        const Step step = health->Next(s);
        health->Reset();
        if (step == Step::Error)
            return false;
        if (read >= 0)
            soundAt = read;
        return true;
    }

    // The stream gave a row: the cursor stands on it when its bytes are sound.
    bool Took() {
        Status s;
        if (!Sound(s)) {
            Broke(s,
                  recIdColumn >= 0 ? std::optional<Int64>(main->Int64(recIdColumn)) : std::nullopt);
            return false;
        }
        onRecord = true;
        if (recIdColumn >= 0)
            lastRecId = main->Int64(recIdColumn);
        return true;
    }

    // Moves to the next record of the stream.
    bool Advance() {
        for (auto& c : columns)
            c.cached.reset();
        fresh = false;
        if (broken) {
            broken = false;
            if (!atEnd && resumeAfter) {
                Status s;
                soundAt.reset();
                main = connection->Prepare(resumeSql, s);
                if (!main || !main->BindInt64(1, *resumeAfter, s)) {
                    main.reset();
                    atEnd = true;
                    onRecord = false;
                    Fail(s);
                    return false;
                }
            }
        }
        if (atEnd || !main) {
            onRecord = false;
            return false;
        }
        Status s;
        const Step step = main->Next(s);
        if (step == Step::Row)
            return Took();
        onRecord = false;
        if (step == Step::Error) {
            Broke(s, std::nullopt);
            return false;
        }
        atEnd = true;
        return false;
    }

    bool Restart() {
        broken = false;
        resumeAfter.reset();
        floor.reset();
        lastRecId.reset();
        soundAt.reset();
        Status s;
        main = connection->Prepare(sql, s);
        if (!main) {
            atEnd = true;
            onRecord = false;
            Fail(s);
            return false;
        }
        atEnd = false;
        return Advance();
    }

    Cell Read(Int32 column) {
        Cell cell;
        if (!onRecord || column < 0 || column >= Int32(columns.size()))
            return cell;
        ColumnSource& source = columns[std::size_t(column)];
        if (source.statementColumn >= 0)
            return ReadFrom(*main, source.statementColumn);
        if (source.cached)
            return *source.cached;
        Status s;
        if (!source.fetch) {
            soundAt.reset();
            source.fetch = connection->Prepare(source.fetchSql, s);
            if (!source.fetch) {
                Fail(s);
                return cell;
            }
        }
        source.fetch->Reset();
        const Int64 recId = main->Int64(recIdColumn);
        if (!source.fetch->BindInt64(1, recId, s)) {
            Fail(s);
            return cell;
        }
        Step step = source.fetch->Next(s);
        if (step == Step::Row) {
            cell = ReadFrom(*source.fetch, 0);
            if (!Sound(s))
                step = Step::Error;
        }
        if (step == Step::Error) {
            // The record stands, but its bytes are damaged: the stream goes on after it.
            Broke(s, recId);
            return Cell();
        }
        source.fetch->Reset();
        // Keep a small value for the next read of the same record (the conversion reads a
        // field's value and then its blob); a large one is fetched again instead of being
        // held twice.
        if (cell.bytes.size() <= kCachedBytes)
            source.cached = cell;
        return cell;
    }

    static Cell ReadFrom(const Statement& stmt, Int32 column) {
        Cell cell;
        cell.type = stmt.Type(column);
        switch (cell.type) {
        case ValueType::Integer:
            cell.integer = stmt.Int64(column);
            break;
        case ValueType::Real:
            cell.real = stmt.Double(column);
            break;
        case ValueType::Text:
        case ValueType::Blob:
            cell.bytes = stmt.Bytes(column);
            break;
        case ValueType::Null:
            break;
        }
        return cell;
    }

    Int64 Count() {
        if (count)
            return *count;
        // Only while the database still has the file open that this cursor reads.
        const bool sameFile = db->connection == connection;
        if (sameFile) {
            if (const auto known = db->counts.find(countSql); known != db->counts.end()) {
                count = known->second;
                return *count;
            }
        }
        soundAt.reset();
        Status s;
        if (auto stmt = connection->Prepare(countSql, s)) {
            const Step step = stmt->Next(s);
            if (step == Step::Row) {
                count = stmt->Int64(0);
                if (sameFile)
                    db->counts.emplace(countSql, *count);
                return *count;
            }
            if (step == Step::Error)
                return CountFailed(s);
        }
        // A statement that cannot be wrapped in a count is counted by running it again,
        // one record at a time.
        Int64 n = 0;
        auto stmt = connection->Prepare(fallbackSql, s);
        if (!stmt) {
            Fail(s);
            return 0;
        }
        Step step;
        while ((step = stmt->Next(s)) == Step::Row)
            ++n;
        if (step == Step::Error)
            return CountFailed(s);
        if (sameFile)
            db->counts.emplace(countSql, n);
        count = n;
        return n;
    }

    // A part of the table cannot be read, so its records cannot be counted.  The stream
    // lets go of the file as well (see ReleaseStatements); the next FirstRecord starts it
    // again.
    Int64 CountFailed(const Status& s) {
        ReleaseStatements();
        onRecord = false;
        fresh = false;
        atEnd = false;
        Fail(s);
        return 0;
    }
};

} // namespace valentina_detail

namespace {

// A value as it is stored: numbers in plain decimal, texts and blobs as their bytes.
String CellBytes(valentina_detail::Cell cell) {
    switch (cell.type) {
    case ValueType::Null:
        return String();
    case ValueType::Integer:
        return std::to_string(cell.integer);
    case ValueType::Real:
        return valentina_text::PlainDecimal(cell.real);
    case ValueType::Text:
    case ValueType::Blob:
        return std::move(cell.bytes);
    }
    return String();
}

} // namespace

using valentina_detail::Cell;
using valentina_detail::ColumnSource;
using valentina_detail::CursorState;
using valentina_detail::DatabaseState;

// --- Valentina ---------------------------------------------------------------------

namespace Valentina {

void Init(Int64 cacheSize) {
    EngineSettings& engine = Engine();
    engine.cacheSize = cacheSize;
    valentina_sql::EnsureLibrary(engine.status);
}

Boolean ThrowExceptions() {
    return Engine().throwExceptions;
}
void SetThrowExceptions(Boolean value) {
    Engine().throwExceptions = value;
}
Int32 ErrNumber() {
    return Engine().status.code;
}
String ErrString() {
    return Engine().status.message;
}

void SetExtensions(const String& desc, const String&, const String&, const String&) {
    Engine().descExtension = desc;
}

String DescExtension() {
    return Engine().descExtension;
}
Boolean FlushEachLog() {
    return Engine().flushEachLog;
}
void SetFlushEachLog(Boolean value) {
    Engine().flushEachLog = value;
}
Int64 CacheSize() {
    return Engine().cacheSize;
}

} // namespace Valentina

// --- VDatabase ---------------------------------------------------------------------

VDatabase::VDatabase(Int32 inStorageType)
    : storageType_(inStorageType), state_(std::make_shared<DatabaseState>()) {}

VDatabase::~VDatabase() = default;

Int32 VDatabase::SqlExecute(const String& statement) {
    state_->status.Clear();
    if (valentina_text::IsWarningModeProperty(statement))
        return 0;
    if (!state_->connection) {
        state_->status.Set(valentina_sql::kMisuse, "The database is not open.");
        return 0;
    }
    // Whatever the statement did, counts taken before it no longer hold for certain.
    state_->counts.clear();
    if (!state_->connection->Execute(statement, state_->status))
        return 0;
    return state_->connection->Changes();
}

void VDatabase::UseEncryptionKey(const String& key, Int32) {
    Wipe(state_->key);
    state_->key = key;
}

void VDatabase::Open(const Ref<FolderItem>& file) {
    if (!file) {
        Close();
        state_->status.Set(valentina_sql::kCantOpen, "No database file was given.");
        return;
    }
    OpenPath(file->NativePath());
}

void VDatabase::OpenPath(const String& path) {
    Close();
    auto connection =
        Connection::Open(path, OpenMode::ReadOnly, state_->key, Engine().cacheSize, state_->status);
    if (!connection)
        return;
    Status s;
    auto list = connection->Prepare("SELECT name FROM sqlite_master WHERE type = 'table' "
                                    "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid",
                                    s);
    std::vector<Ref<VTable>> tables;
    Step step = Step::Error;
    if (list) {
        while ((step = list->Next(s)) == Step::Row)
            tables.push_back(std::make_shared<VTable>(list->Bytes(0)));
    }
    list.reset();
    if (step != Step::Done) {
        connection->Close();
        state_->status = s;
        return;
    }
    state_->connection = std::move(connection);
    state_->tables = std::move(tables);
    state_->status.Clear();
}

void VDatabase::Close() {
    state_->status.Clear();
    if (state_->connection)
        state_->connection->Close();
    state_->connection.reset();
    state_->tables.clear();
    state_->counts.clear();
}

Boolean VDatabase::IsOpen() const {
    return state_->connection != nullptr;
}

Int32 VDatabase::TableCount() const {
    return Int32(state_->tables.size());
}

Ref<VTable> VDatabase::Table(Int32 index) const {
    if (index < 1 || index > TableCount())
        return nullptr;
    return state_->tables[std::size_t(index - 1)];
}

Int32 VDatabase::ErrNumber() const {
    return state_->status.code;
}
String VDatabase::ErrString() const {
    return state_->status.message;
}

Ref<VCursor> VDatabase::SqlSelect(const String& query, Int32, Int32, Int32) {
    Status& status = state_->status;
    status.Clear();
    if (!state_->connection) {
        status.Set(valentina_sql::kMisuse, "The database is not open.");
        return nullptr;
    }
    auto state = std::make_shared<CursorState>();
    state->db = state_;
    state->connection = state_->connection;

    std::vector<valentina_detail::FieldInfo>& fieldInfos = state->fieldInfos;
    String sql;

    const String body = valentina_text::TrimStatementEnd(query);
    valentina_text::AllFieldsSelect all;
    if (valentina_text::ParseAllFieldsSelect(body, all)) {
        // Resolve the table as the legacy engine does: without regard to case.
        String table = all.table;
        for (const auto& t : state_->tables)
            if (valentina_text::AsciiLower(t->Name()) == valentina_text::AsciiLower(all.table))
                table = t->Name();
        const String from = " FROM " + QuoteIdentifier(table) + all.rest;

        Status s;
        auto info =
            state_->connection->Prepare("PRAGMA table_info(" + QuoteIdentifier(table) + ")", s);
        if (info) {
            while (info->Next(s) == Step::Row)
                fieldInfos.push_back({info->Bytes(1), info->Bytes(2)});
        }
        if (fieldInfos.empty()) {
            // Not a table here: let SQLite word the error.
            sql = "SELECT rowid, * FROM " + all.tableAsWritten + all.rest;
        } else {
            sql = "SELECT rowid";
            state->recIdColumn = 0;
            state->columns.push_back({0, {}, nullptr, std::nullopt});
            Int32 position = 1;
            for (const auto& field : fieldInfos) {
                ColumnSource source;
                if (IsLazyType(field.type)) {
                    sql += ", NULL";
                    source.fetchSql = "SELECT " + QuoteIdentifier(field.name) + " FROM " +
                                      QuoteIdentifier(table) + " WHERE rowid = ?1";
                } else {
                    sql += ", " + QuoteIdentifier(field.name);
                    source.statementColumn = position;
                }
                ++position;
                state->columns.push_back(std::move(source));
            }
            sql += from;
            // The record number leads every row, so a stream broken by a damaged record
            // can be taken up again after it.
            state->resumeSql = "SELECT * FROM (" + sql + ") WHERE rowid > ?1";
            state->probeSql = "SELECT rowid FROM (" + sql + ") WHERE rowid > ?1 LIMIT 1";
            fieldInfos.insert(fieldInfos.begin(),
                              valentina_detail::FieldInfo{kRecIdName, kRecIdType});
        }
        state->countSql = "SELECT count(*) FROM (SELECT 1" + from + ")";
        state->fallbackSql = "SELECT 1" + from;
    } else {
        sql = body;
        state->countSql = "SELECT count(*) FROM (" + body + ")";
        state->fallbackSql = body;
    }

    state->sql = sql;
    state->main = state_->connection->Prepare(sql, status);
    if (!state->main)
        return nullptr;
    if (fieldInfos.empty()) {
        state->columns.clear();
        for (Int32 i = 0; i < state->main->ColumnCount(); ++i) {
            fieldInfos.push_back({state->main->ColumnName(i), state->main->ColumnDeclType(i)});
            state->columns.push_back({i, {}, nullptr, std::nullopt});
        }
    }
    // Stand on the first record; a statement that fails at once gives no cursor.
    Status s;
    const Step first = state->main->Next(s);
    if (first == Step::Error) {
        // Let go of the file before anything else reads it (see ReleaseStatements).
        state->main.reset();
        status = s;
        return nullptr;
    }
    // A first record with damaged bytes: the cursor is given with the error set, and its
    // first move goes on after that record.
    if (first == Step::Row)
        state->Took();
    state->atEnd = state->atEnd || first == Step::Done;

    auto cursor = std::make_shared<VCursor>(state);
    return cursor;
}

// --- VCursor -----------------------------------------------------------------------

VCursor::VCursor(std::shared_ptr<CursorState> state) : state_(std::move(state)) {
    fields_.reserve(state_->fieldInfos.size());
    for (std::size_t i = 0; i < state_->fieldInfos.size(); ++i)
        fields_.push_back(
            MakeField(state_, Int32(i), state_->fieldInfos[i].name, state_->fieldInfos[i].type));
    blobViews_.resize(fields_.size());
}

VCursor::~VCursor() = default;

Int32 VCursor::RecordCount() {
    state_->Clear();
    const Int64 n = state_->Count();
    return n > std::numeric_limits<Int32>::max() ? std::numeric_limits<Int32>::max() : Int32(n);
}

Int32 VCursor::FieldCount() const {
    return Int32(fields_.size());
}

Boolean VCursor::FirstRecord() {
    state_->Clear();
    if (state_->fresh)
        return state_->onRecord;
    // Nothing could be read yet: starting again would meet the same damage.
    if (state_->broken && !state_->lastRecId)
        return state_->Advance();
    return state_->Restart();
}

Boolean VCursor::NextRecord() {
    state_->Clear();
    return state_->Advance();
}

Int32 VCursor::IndexOf(const String& name) const {
    const String wanted = valentina_text::AsciiLower(name);
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (valentina_text::AsciiLower(fields_[i]->Name()) == wanted)
            return Int32(i);
    return -1;
}

Ref<VField> VCursor::Field(Int32 index) const {
    if (index < 1 || index > FieldCount())
        return nullptr;
    return fields_[std::size_t(index - 1)];
}

Ref<VField> VCursor::Field(const String& name) const {
    const Int32 i = IndexOf(name);
    return i < 0 ? nullptr : fields_[std::size_t(i)];
}

Ref<VBLOB> VCursor::BlobField(Int32 index) const {
    if (index < 1 || index > FieldCount())
        return nullptr;
    const std::size_t i = std::size_t(index - 1);
    if (auto blob = std::dynamic_pointer_cast<VBLOB>(fields_[i]))
        return blob;
    if (!blobViews_[i])
        blobViews_[i] =
            std::make_shared<VBLOB>(state_, Int32(i), fields_[i]->Name(), fields_[i]->TypeString());
    return blobViews_[i];
}

Ref<VBLOB> VCursor::BlobField(const String& name) const {
    const Int32 i = IndexOf(name);
    return i < 0 ? nullptr : BlobField(i + 1);
}

// --- VField ------------------------------------------------------------------------

VField::VField(std::shared_ptr<CursorState> state, Int32 column, String name, String typeString)
    : state_(std::move(state)), column_(column), name_(std::move(name)),
      typeString_(std::move(typeString)) {}

VField::~VField() = default;

Variant VField::Value() const {
    state_->Clear();
    Cell cell = state_->Read(column_);
    switch (cell.type) {
    case ValueType::Null:
        return Variant();
    case ValueType::Integer:
        if (cell.integer >= std::numeric_limits<Int32>::min() &&
            cell.integer <= std::numeric_limits<Int32>::max())
            return Variant(Int32(cell.integer));
        return Variant(cell.integer);
    case ValueType::Real:
        return Variant(cell.real);
    case ValueType::Text:
        return Variant(valentina_text::TextForType(std::move(cell.bytes), typeString_));
    case ValueType::Blob:
        return Variant(std::move(cell.bytes));
    }
    return Variant();
}

String VField::GetString() const {
    state_->Clear();
    Cell cell = state_->Read(column_);
    if (cell.type == ValueType::Text)
        return valentina_text::TextForType(std::move(cell.bytes), typeString_);
    return CellBytes(std::move(cell));
}

String VField::StoredBytes() const {
    state_->Clear();
    return CellBytes(state_->Read(column_));
}
