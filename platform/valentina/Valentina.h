#pragma once
// The legacy database engine.  A legacy database file is an encrypted SQLite file
// (SQLCipher), keyed with the legacy encryption key as a passphrase:
//  - each legacy table is an ordinary table, each field a column declared with its
//    legacy type name ("VarChar", "long", "Unsigned long", "DateTime", "picture", ...);
//  - the record number "RecID" is the rowid; "select ** from T" gives it first, then the
//    declared fields; any other SQL goes to SQLite as written;
//  - values are SQLite values: integers (Booleans 0/1), reals, UTF-8 texts, blobs
//    (picture fields hold image file bytes); dates are stored as "YYYY-MM-DD", times as
//    "HH:MM:SS", date-times as "YYYY-MM-DD HH:MM:SS"; an empty value is NULL.
//
// Errors never throw: the database keeps the number (SQLite's result code, 0 = none) and
// text of its last failure.  Every call of a cursor or a field clears it first, so a
// caller reads VDatabase::ErrNumber right after the call it checks.  Files are only ever read here;
// the writer for tools and tests is VWriter.h.  Cursors stream their records, so memory does not
// grow with a table, and the bytes of blob and picture fields are fetched only when a field is
// read.

#include "platform/framework/Types.h"
#include "platform/framework/Variant.h"

#include <vector>

class FolderItem;
class Picture;
class VTable;
class VCursor;
class VField;
class VBLOB;

namespace valentina_detail {
struct DatabaseState;
struct CursorState;
} // namespace valentina_detail

// The engine as a whole.
namespace Valentina {
// Readies the engine with a page cache of cacheSize bytes for each open database;
// ErrNumber() is 0 afterwards when the engine can be used.
void Init(Int64 cacheSize);
// Failures are reported through error numbers whatever this says; the property is kept
// for callers that set it.
Boolean ThrowExceptions();
void SetThrowExceptions(Boolean value);
Int32 ErrNumber();
String ErrString();
// The file extensions of the engine's files.  A legacy database is one file, so only the
// description extension names anything (the legacy files end in ".qdb"); no file is
// refused for its name.
void SetExtensions(const String& desc, const String& dat, const String& blb, const String& ind);
String DescExtension();
// Nothing is written by this engine, so there is no log to flush.
Boolean FlushEachLog();
void SetFlushEachLog(Boolean value);
Int64 CacheSize();
} // namespace Valentina

class VDatabase {
public:
    // The storage type is recorded only: every database lives in its file.
    explicit VDatabase(Int32 inStorageType = 0);
    ~VDatabase();
    VDatabase(const VDatabase&) = delete;
    VDatabase& operator=(const VDatabase&) = delete;

    Int32 StorageType() const { return storageType_; }

    // "SET PROPERTY WarningMode TO FALSE" is accepted at any time and changes nothing;
    // other statements need an open database, which is read-only.  Gives the number of
    // records changed.
    Int32 SqlExecute(const String& statement);
    // The key for the next Open.  Key mode 2 is the legacy files' mode: the key text is
    // the passphrase; no other mode exists here, so the mode is not examined.
    void UseEncryptionKey(const String& key, Int32 keyMode = 2);
    // Opens the file for reading.  A missing file, a wrong key, a damaged file or one that
    // is no regular file (a named pipe, a socket, a device: refused at once) leaves the
    // database unopened, with no tables and the error number set.
    void Open(const Ref<FolderItem>& file);
    void OpenPath(const String& path);
    void Close();
    Boolean IsOpen() const;

    Int32 TableCount() const;
    // The table at 1-based position index in creation order; none outside 1..TableCount.
    Ref<VTable> Table(Int32 index) const;

    // A forward-only cursor standing on the first record, or none (error number set).  A
    // first record that cannot be read still gives the cursor, with the error number set;
    // its first move goes on after that record.
    // The location, lock and direction arguments are accepted as the legacy calls pass
    // them; every cursor here reads forward and locks nothing.
    Ref<VCursor> SqlSelect(const String& query, Int32 inCursorLocation = 1, Int32 inLockType = 2,
                           Int32 inDirection = 1);

    Int32 ErrNumber() const;
    String ErrString() const;

private:
    Int32 storageType_;
    std::shared_ptr<valentina_detail::DatabaseState> state_;
};

class VTable {
public:
    // Made by VDatabase when it opens a file.
    explicit VTable(String name) : name_(std::move(name)) {}
    // The stored name, case kept.
    String Name() const { return name_; }

private:
    String name_;
};

class VCursor {
public:
    // Made by VDatabase::SqlSelect.
    explicit VCursor(std::shared_ptr<valentina_detail::CursorState> state);
    ~VCursor();
    VCursor(const VCursor&) = delete;
    VCursor& operator=(const VCursor&) = delete;

    // Counted by the database, not by reading the records; 0 with the error number set
    // when a part of the table cannot be read.
    Int32 RecordCount();
    Int32 FieldCount() const;
    // Each gives True when the cursor then stands on a record.  FirstRecord starts the
    // stream again unless it still stands on the first record.  A record that cannot be
    // read (a damaged file) gives False with the error number set, its record number in
    // the error text; the next NextRecord goes on with the first readable record after
    // the damage, or gives False at the end.  A field read that fails does the same for
    // the current record.
    Boolean FirstRecord();
    Boolean NextRecord();

    // The field at 1-based position index, or by name without regard to case (none when
    // absent).  The same field object is given each time; it reads the current record.
    Ref<VField> Field(Int32 index) const;
    Ref<VField> Field(const String& name) const;
    // The field as a blob: blob and picture fields are blobs already; any other field
    // gives a blob view of its stored bytes.
    Ref<VBLOB> BlobField(Int32 index) const;
    Ref<VBLOB> BlobField(const String& name) const;

private:
    Int32 IndexOf(const String& name) const;

    std::shared_ptr<valentina_detail::CursorState> state_;
    std::vector<Ref<VField>> fields_;
    mutable std::vector<Ref<VBLOB>> blobViews_;
};

class VField {
public:
    // Made by VCursor: the field reads column `column` of its cursor's current record.
    VField(std::shared_ptr<valentina_detail::CursorState> state, Int32 column, String name,
           String typeString);
    virtual ~VField();
    VField(const VField&) = delete;
    VField& operator=(const VField&) = delete;

    String Name() const { return name_; }
    // Later lookups by name through the same cursor find the field under the new name.
    void SetName(const String& name) { name_ = name; }
    // The declared legacy type name, as written ("long long", "Unsigned long").
    String TypeString() const { return typeString_; }

    // Nil for an empty value or no current record; integers as Int32 (Int64 beyond its
    // range), reals as Double, texts and bytes as String.  Booleans stay the numbers 1
    // and 0, and a date reads "YYYY/MM/DD", so the value's text is the field's text.
    Variant Value() const;
    // The value as text: "" when empty; numbers in plain decimal ("INF"/"-INF" for
    // infinite reals); dates "YYYY/MM/DD", times "HH:MM:SS", date-times
    // "YYYY-MM-DD HH:MM:SS"; texts and bytes as stored.
    String GetString() const;

protected:
    // The stored bytes of the current value: a text's or a blob's bytes, a number's text.
    String StoredBytes() const;

private:
    std::shared_ptr<valentina_detail::CursorState> state_;
    Int32 column_;
    String name_;
    String typeString_;
};

class VBLOB : public VField {
public:
    using VField::VField;
    // All bytes of the current value; the empty text when there are none.
    String ReadData() const { return StoredBytes(); }
};

class VPicture : public VBLOB {
public:
    using VBLOB::VBLOB;
    // The picture the field's image file bytes hold (PNG, JPEG, BMP, ...); none when the
    // field is empty or its bytes are no picture.
    Ref<Picture> ReadPicture() const;
    // The picture that image file bytes already read from such a field hold; none as above.
    static Ref<Picture> Decode(const String& bytes);
};
