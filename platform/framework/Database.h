#pragma once
// The framework's database classes: a connection (Database), a row to insert
// (DatabaseRecord) and the answer of a query (RecordSet with its DatabaseField values).
// The connection itself is provided by a database driver (PostgreSQLDatabase).

#include "platform/framework/Types.h"
#include "platform/framework/Variant.h"

#include <vector>

// One row to insert: an ordered list of named, typed values.  Setting a name the row
// already holds (names compared without regard to case, as the server folds them)
// replaces its value and kind but keeps its place, so every name occurs once.
class DatabaseRecord {
public:
    enum class Kind { Text, Integer, Int64, Double, Boolean, LargeObject };

    struct Entry {
        String name;
        Kind kind;
        // The value as text: the text itself for Kind::Text, decimal for the integers,
        // the shortest exact decimal (or "Infinity", "-Infinity", "NaN") for Double,
        // "true"/"false" for Boolean, the bytes themselves for LargeObject.
        String value;
    };

    void SetColumn(const String& name, const String& value);
    void SetIntegerColumn(const String& name, Int32 value);
    void SetInt64Column(const String& name, Int64 value);
    void SetDoubleColumn(const String& name, double value);
    void SetBooleanColumn(const String& name, Boolean value);
    // The column receives the number of a new large object holding these bytes, made by
    // the driver together with the row.
    void SetLargeObjectColumn(const String& name, String bytes);

    // The text form of a column's value; empty when the row does not hold the name.
    String Column(const String& name) const;
    Boolean HasColumn(const String& name) const;
    Int32 FieldCount() const { return static_cast<Int32>(entries_.size()); }

    // The columns in the order of their first setting (for the database drivers).
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    static constexpr std::size_t kTypicalColumns = 16;
    void Set(const String& name, Kind kind, String value);
    std::vector<Entry> entries_;
};

// One field of the current row of a record set.  Value() is nil for SQL NULL.
class DatabaseField {
public:
    DatabaseField(String name, Variant value);
    String Name() const { return name_; }
    Variant Value() const { return value_; }
    String StringValue() const;

private:
    String name_;
    Variant value_;
};

// The rows a query answered, read forward from the first.
class RecordSet {
public:
    virtual ~RecordSet();
    virtual Int32 RecordCount() const = 0;
    virtual Int32 FieldCount() const = 0;
    // The field of the current row by name (case ignored); none when there is no such
    // column.  On a set without a current row (EOF) the value is nil.
    virtual Ref<DatabaseField> Field(const String& name) const = 0;
    // The field by its 1-based position; none outside 1..FieldCount.
    virtual Ref<DatabaseField> IdxField(Int32 index) const = 0;
    virtual void MoveNext() = 0;
    virtual Boolean EOF() const = 0;
    virtual void Close() = 0;
};

// A database connection.  Errors are polled: every call that talks to the database
// first clears ErrorCode/ErrorMessage and sets them when it fails (code > 0).
class Database {
public:
    Database() = default;
    virtual ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    String Host() const { return host_; }
    void SetHost(const String& host) { host_ = host; }
    String DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const String& name) { databaseName_ = name; }
    String UserName() const { return userName_; }
    void SetUserName(const String& name) { userName_ = name; }
    // Write-only from outside: a password is never read back for display or logs.
    void SetPassword(const String& password) { password_ = password; }

    virtual Boolean Connect() = 0;
    virtual void Close() = 0;
    virtual void SQLExecute(const String& statement) = 0;
    // None when the statement fails.
    virtual Ref<RecordSet> SQLSelect(const String& statement) = 0;
    // Writes exactly the columns the row holds; a row without columns sends nothing.
    virtual void InsertRecord(const String& table, const DatabaseRecord& row) = 0;
    virtual void Commit() = 0;

    Boolean Error() const { return errorCode_ > 0; }
    Int32 ErrorCode() const { return errorCode_; }
    String ErrorMessage() const { return errorMessage_; }

protected:
    const String& Password() const { return password_; }
    void ClearError();
    void SetError(Int32 code, const String& message);

private:
    String host_;
    String databaseName_;
    String userName_;
    String password_;
    Int32 errorCode_ = 0;
    String errorMessage_;
};
