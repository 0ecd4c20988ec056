// The one place that includes SQLCipher's header.  Built with SQLITE_HAS_CODEC so that
// sqlite3_key is declared; the program links libsqlcipher and never libsqlite3.

#include "platform/valentina/SqlCipher.h"

#include "platform/framework/HeldFolder.h"

#include "platform/framework/UniqueFd.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace valentina_sql {

namespace {

// SQLite may log statement texts when it meets trouble; nothing of that belongs on
// stderr or in a file, so the log is dropped here.
void QuietLog(void*, int, const char*) {}

// Every file SQLite opens (the database, its journal) is opened through here: links are
// followed as elsewhere in the program, but never a magic link of /proc, which would lead
// a reader acting for the store's owner (held::ActingAs) into anything this program holds
// a descriptor of (held::OpenNoMagic).
int NoMagicOpen(const char* path, int flags, int mode) {
    int error = 0;
    UniqueFd fd = held::OpenNoMagic(AT_FDCWD, path, flags, static_cast<mode_t>(mode), error);
    if (!fd.Valid()) {
        errno = error;
        return -1;
    }
    return fd.Release();
}

// Puts NoMagicOpen in place of the open of SQLite's file layer; false when the library's
// file layer cannot be told.
bool OpenWithoutMagicLinks() {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    return vfs && vfs->iVersion >= 3 && vfs->xSetSystemCall &&
           vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&NoMagicOpen)) ==
               SQLITE_OK;
}

struct LibraryState {
    bool tried = false;
    int code = 0;
    std::string message;
};

LibraryState& Library() {
    static LibraryState state;
    return state;
}

bool OnlySeparators(const char* tail) {
    if (tail == nullptr)
        return true;
    for (; *tail != '\0'; ++tail) {
        const char c = *tail;
        if (c != ';' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
            return false;
    }
    return true;
}

} // namespace

bool EnsureLibrary(Status& status) {
    LibraryState& lib = Library();
    if (!lib.tried) {
        lib.tried = true;
        // Fails harmlessly when the library was initialised before us.
        sqlite3_config(SQLITE_CONFIG_LOG, &QuietLog, nullptr);
        const int rc = sqlite3_initialize();
        if (rc != SQLITE_OK) {
            lib.code = rc;
            lib.message = sqlite3_errstr(rc);
        } else if (CipherVersion().empty()) {
            lib.code = kError;
            lib.message = "The database library was built without encryption support.";
        } else if (!OpenWithoutMagicLinks()) {
            lib.code = kError;
            lib.message = "The database library's file layer cannot be set up.";
        }
    }
    if (lib.code != 0) {
        status.Set(lib.code, lib.message);
        return false;
    }
    status.Clear();
    return true;
}

std::string CipherVersion() {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (rc != SQLITE_OK)
        return {};
    sqlite3_stmt* rawStmt = nullptr;
    const int prepared =
        sqlite3_prepare_v2(db.get(), "PRAGMA cipher_version", -1, &rawStmt, nullptr);
    std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(rawStmt);
    if (prepared != SQLITE_OK || !stmt || sqlite3_step(stmt.get()) != SQLITE_ROW)
        return {};
    const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

void DbCloser::operator()(sqlite3* db) const noexcept {
    // close_v2 also frees a handle that a failed open left behind.
    sqlite3_close_v2(db);
}

void StmtFinalizer::operator()(sqlite3_stmt* stmt) const noexcept {
    sqlite3_finalize(stmt);
}

std::shared_ptr<Connection> Connection::Open(const std::string& path, OpenMode mode,
                                             const std::string& key, std::int64_t cacheBytes,
                                             Status& status) {
    if (!EnsureLibrary(status))
        return nullptr;
    if (path.empty()) {
        status.Set(kCantOpen, "No database file was given.");
        return nullptr;
    }
    int flags = SQLITE_OPEN_READONLY;
    if (mode == OpenMode::ReadOnly) {
        // SQLite opens without O_NONBLOCK: a named pipe would hold it in open() until
        // something wrote to the pipe, and a device would be read as pages.  Only a regular
        // file, reached through links as SQLite reaches it, is handed over (a folder fails
        // there at once, with the system's own reason).
        struct stat st {};
        const int error = held::StatNoMagic(path, st);
        // A path through a magic link of /proc is no way to a file (held::OpenNoMagic):
        // SQLite itself would follow such a link at the end of the path by its text.
        if (error == ELOOP) {
            status.Set(kCantOpen,
                       "unable to open database file (" + std::string(std::strerror(error)) + ")");
            return nullptr;
        }
        if (error == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            status.Set(kCantOpen,
                       std::string("unable to open database file (not a regular file: a ") +
                           held::KindOf(st.st_mode) + ")");
            return nullptr;
        }
    }
    if (mode == OpenMode::CreateNew) {
        // Claim the name atomically: an empty file is a valid new database, and an
        // existing store is never overwritten.
        const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd.Valid()) {
            status.Set(kCantOpen,
                       "Cannot create the database file: " + std::string(std::strerror(errno)));
            return nullptr;
        }
        flags = SQLITE_OPEN_READWRITE;
    }

    std::shared_ptr<Connection> connection(new Connection());
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    connection->db_.reset(raw);
    if (rc != SQLITE_OK) {
        connection->SetFromHandle(status, rc);
        connection->Close();
        return nullptr;
    }
    if (!key.empty()) {
        const int keyRc = sqlite3_key(connection->db_.get(), key.data(), int(key.size()));
        if (keyRc != SQLITE_OK) {
            // The key itself never goes into the message.
            status.Set(keyRc, "The encryption key could not be applied.");
            connection->Close();
            return nullptr;
        }
    }
    if (cacheBytes > 0) {
        const std::int64_t kib = std::max<std::int64_t>(1, cacheBytes / 1024);
        if (!connection->Execute("PRAGMA cache_size = -" + std::to_string(kib), status)) {
            connection->Close();
            return nullptr;
        }
    }
    // The first read of the schema decrypts page 1: a wrong key, a file that is no
    // database, or a header that claims more pages than the file holds fails here.
    if (!connection->Execute("SELECT count(*) FROM sqlite_master", status)) {
        connection->Close();
        return nullptr;
    }
    status.Clear();
    return connection;
}

Connection::~Connection() {
    Close();
}

void Connection::Close() noexcept {
    // Finalize what is still open on this handle so the file really closes now; the
    // statements' owners see them as invalid from here on.
    std::vector<Statement*> live;
    live.swap(live_);
    for (Statement* s : live)
        s->Finalize();
    db_.reset();
}

void Connection::SetFromHandle(Status& status, int code) const {
    const char* msg = db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(code);
    std::string text = msg ? msg : "";
    // "unable to open database file" alone does not say whether the file is missing,
    // closed to this user or behind a broken link: the system's reason does.
    const int primary = code & 0xff;
    if (db_ && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR)) {
        if (const int err = sqlite3_system_errno(db_.get()); err != 0)
            text += " (" + std::string(std::strerror(err)) + ")";
    }
    status.Set(code, std::move(text));
}

bool Connection::Execute(const std::string& sql, Status& status) {
    if (!db_) {
        status.Set(kMisuse, "The database is not open.");
        return false;
    }
    // Step through every statement of the text, discarding rows.
    const char* cursor = sql.c_str();
    while (cursor && *cursor) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(db_.get(), cursor, -1, &raw, &tail);
        std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(raw);
        if (rc != SQLITE_OK) {
            SetFromHandle(status, rc);
            return false;
        }
        if (stmt) {
            int stepRc;
            while ((stepRc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            }
            if (stepRc != SQLITE_DONE) {
                SetFromHandle(status, stepRc);
                return false;
            }
        }
        cursor = tail;
    }
    status.Clear();
    return true;
}

std::unique_ptr<Statement> Connection::Prepare(const std::string& sql, Status& status) {
    if (!db_) {
        status.Set(kMisuse, "The database is not open.");
        return nullptr;
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_.get(), sql.c_str(), int(sql.size()), &raw, &tail);
    std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(raw);
    if (rc != SQLITE_OK) {
        SetFromHandle(status, rc);
        return nullptr;
    }
    if (!stmt) {
        status.Set(kError, "The statement is empty.");
        return nullptr;
    }
    if (!OnlySeparators(tail)) {
        status.Set(kError, "Only one statement can be run at a time.");
        return nullptr;
    }
    status.Clear();
    return std::unique_ptr<Statement>(new Statement(shared_from_this(), stmt.release()));
}

std::int64_t Connection::LastInsertRowid() const {
    return db_ ? sqlite3_last_insert_rowid(db_.get()) : 0;
}

int Connection::Changes() const {
    return db_ ? sqlite3_changes(db_.get()) : 0;
}

std::int64_t Connection::PagesRead() const {
    int current = 0;
    int highwater = 0;
    if (!db_ || sqlite3_db_status(db_.get(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highwater, 0) !=
                    SQLITE_OK)
        return -1;
    // SQLite keeps the count in an int: taken as unsigned it wraps without ever turning
    // into -1.
    return std::int64_t(static_cast<unsigned int>(current));
}

Statement::Statement(std::shared_ptr<Connection> connection, sqlite3_stmt* stmt)
    : connection_(std::move(connection)), stmt_(stmt) {
    connection_->live_.push_back(this);
}

Statement::~Statement() {
    if (stmt_) {
        auto& live = connection_->live_;
        live.erase(std::remove(live.begin(), live.end(), this), live.end());
    }
    Finalize();
}

void Statement::Finalize() noexcept {
    stmt_.reset();
}

bool Statement::Bound(int code, Status& status) {
    if (code == SQLITE_OK) {
        status.Clear();
        return true;
    }
    connection_->SetFromHandle(status, code);
    return false;
}

bool Statement::BindNull(int index, Status& status) {
    if (!stmt_)
        return Bound(SQLITE_MISUSE, status);
    return Bound(sqlite3_bind_null(stmt_.get(), index), status);
}

bool Statement::BindInt64(int index, std::int64_t value, Status& status) {
    if (!stmt_)
        return Bound(SQLITE_MISUSE, status);
    return Bound(sqlite3_bind_int64(stmt_.get(), index, value), status);
}

bool Statement::BindDouble(int index, double value, Status& status) {
    if (!stmt_)
        return Bound(SQLITE_MISUSE, status);
    return Bound(sqlite3_bind_double(stmt_.get(), index, value), status);
}

bool Statement::BindText(int index, std::string_view value, Status& status) {
    if (!stmt_)
        return Bound(SQLITE_MISUSE, status);
    // With an explicit length a NUL byte inside the text is kept.
    return Bound(sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(),
                                     SQLITE_TRANSIENT, SQLITE_UTF8),
                 status);
}

bool Statement::BindBlob(int index, std::string_view value, Status& status) {
    if (!stmt_)
        return Bound(SQLITE_MISUSE, status);
    if (value.empty())
        return Bound(sqlite3_bind_zeroblob(stmt_.get(), index, 0), status);
    return Bound(
        sqlite3_bind_blob64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT),
        status);
}

Step Statement::Next(Status& status) {
    if (!stmt_) {
        status.Set(kMisuse, "The database was closed.");
        return Step::Error;
    }
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) {
        status.Clear();
        return Step::Row;
    }
    if (rc == SQLITE_DONE) {
        status.Clear();
        return Step::Done;
    }
    connection_->SetFromHandle(status, rc);
    return Step::Error;
}

void Statement::Reset() noexcept {
    if (stmt_)
        sqlite3_reset(stmt_.get());
}

int Statement::ColumnCount() const {
    return stmt_ ? sqlite3_column_count(stmt_.get()) : 0;
}

std::string Statement::ColumnName(int column) const {
    const char* name = stmt_ ? sqlite3_column_name(stmt_.get(), column) : nullptr;
    return name ? std::string(name) : std::string();
}

std::string Statement::ColumnDeclType(int column) const {
    const char* type = stmt_ ? sqlite3_column_decltype(stmt_.get(), column) : nullptr;
    return type ? std::string(type) : std::string();
}

ValueType Statement::Type(int column) const {
    if (!stmt_)
        return ValueType::Null;
    switch (sqlite3_column_type(stmt_.get(), column)) {
    case SQLITE_INTEGER:
        return ValueType::Integer;
    case SQLITE_FLOAT:
        return ValueType::Real;
    case SQLITE_TEXT:
        return ValueType::Text;
    case SQLITE_BLOB:
        return ValueType::Blob;
    default:
        return ValueType::Null;
    }
}

std::int64_t Statement::Int64(int column) const {
    return stmt_ ? sqlite3_column_int64(stmt_.get(), column) : 0;
}

double Statement::Double(int column) const {
    return stmt_ ? sqlite3_column_double(stmt_.get(), column) : 0.0;
}

std::string Statement::Bytes(int column) const {
    if (!stmt_)
        return {};
    const void* data = sqlite3_column_type(stmt_.get(), column) == SQLITE_BLOB
                           ? sqlite3_column_blob(stmt_.get(), column)
                           : static_cast<const void*>(sqlite3_column_text(stmt_.get(), column));
    const int size = sqlite3_column_bytes(stmt_.get(), column);
    if (data == nullptr || size <= 0)
        return {};
    return std::string(static_cast<const char*>(data), std::size_t(size));
}

std::string QuoteIdentifier(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back('"');
    for (char c : name) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

} // namespace valentina_sql
