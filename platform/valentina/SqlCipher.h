#pragma once
// A small owner layer over SQLCipher for the legacy engine and its writer.  Only
// SqlCipher.cpp sees the C header; everything else talks to these classes, so no other
// translation unit can call into the C library past the handle owners.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace valentina_sql {

// The outcome of a call: the SQLite result code (0 = success) and its text.
struct Status {
    int code = 0;
    std::string message;
    bool Ok() const { return code == 0; }
    void Clear() {
        code = 0;
        message.clear();
    }
    void Set(int c, std::string m) {
        code = c;
        message = std::move(m);
    }
};

// SQLite's primary result codes that this layer reports on its own.
inline constexpr int kError = 1;
inline constexpr int kCantOpen = 14;
inline constexpr int kMisuse = 21;
inline constexpr int kNotADb = 26;

// Readies the library once: SQLite's own log goes to a quiet handler of ours (it could
// quote statements), then the library is initialised and checked to carry the cipher.
bool EnsureLibrary(Status& status);

// The version text of the cipher; empty when the library has none.
std::string CipherVersion();

enum class OpenMode {
    ReadOnly,  // an existing file; nothing is ever written to it
    CreateNew, // a file that must not exist yet
};

class Statement;

// Deleters that give each C handle its owner where it is created.
struct DbCloser {
    void operator()(sqlite3* db) const noexcept;
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept;
};

// One open database file.  Statements keep their connection alive; Close() finalizes
// every statement still open on it first, so closing never waits for their owners.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Opens the file, keys it with the passphrase (when not empty) and proves the key by
    // reading the schema: a wrong key or a damaged header is seen here, not later.
    // cacheBytes <= 0 keeps SQLite's default page cache.  For reading, anything but a
    // regular file or folder (a named pipe, a socket, a device) is refused unopened
    // with kCantOpen, never waited on.
    static std::shared_ptr<Connection> Open(const std::string& path, OpenMode mode,
                                            const std::string& key, std::int64_t cacheBytes,
                                            Status& status);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Close() noexcept;
    bool IsOpen() const { return db_ != nullptr; }

    // Runs statements that give no rows.
    bool Execute(const std::string& sql, Status& status);
    // One statement; anything after it other than blanks and semicolons is refused.
    std::unique_ptr<Statement> Prepare(const std::string& sql, Status& status);

    std::int64_t LastInsertRowid() const;
    int Changes() const;
    // How many pages the connection has read from its files so far: SQLite's count of
    // page cache misses, which rises before every page that is read and decrypted (the
    // cipher keeps memory-mapped reading off, so no page reaches a statement past it).
    // Only ever compared for equality; -1 when it cannot be told.
    std::int64_t PagesRead() const;

private:
    friend class Statement;
    Connection() = default;
    void SetFromHandle(Status& status, int code) const;

    std::unique_ptr<sqlite3, DbCloser> db_;
    std::vector<Statement*> live_;
};

enum class Step { Row, Done, Error };
enum class ValueType { Null, Integer, Real, Text, Blob };

class Statement {
public:
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // False when the connection was closed under it.
    bool Valid() const { return stmt_ != nullptr; }

    bool BindNull(int index, Status& status);
    bool BindInt64(int index, std::int64_t value, Status& status);
    bool BindDouble(int index, double value, Status& status);
    bool BindText(int index, std::string_view value, Status& status);
    bool BindBlob(int index, std::string_view value, Status& status);

    Step Next(Status& status);
    // Back to before the first row; bindings stay.
    void Reset() noexcept;

    int ColumnCount() const;
    std::string ColumnName(int column) const;
    // The declared type of a table column; empty for expressions.
    std::string ColumnDeclType(int column) const;
    ValueType Type(int column) const;
    std::int64_t Int64(int column) const;
    double Double(int column) const;
    // The stored bytes of a text or blob (texts may hold NUL bytes); a number's bytes are
    // SQLite's own text form, which callers avoid by looking at Type first.
    std::string Bytes(int column) const;

private:
    friend class Connection;
    Statement(std::shared_ptr<Connection> connection, sqlite3_stmt* stmt);
    void Finalize() noexcept;
    bool Bound(int code, Status& status);

    std::shared_ptr<Connection> connection_;
    std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt_;
};

// A name as an SQL identifier: between double quotes, inner quotes doubled.
std::string QuoteIdentifier(std::string_view name);

} // namespace valentina_sql
