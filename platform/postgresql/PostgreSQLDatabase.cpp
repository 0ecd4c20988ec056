#include "platform/postgresql/PostgreSQLDatabase.h"

#include <libpq-fe.h>
#include <libpq/libpq-fs.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Type OIDs of the built-in types we send or read (fixed in every PostgreSQL release).
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kUnknownOid = 705;
constexpr Oid kNumericOid = 1700;

// Large objects go over the wire in pieces of this size, so neither side has to hold a
// second copy of a big attachment in one message.
constexpr size_t kLargeObjectChunk = 8 * 1024 * 1024;

// Rows kept for sending again while their pipelined inserts wait for an answer: beyond
// this many bytes of large objects the oldest answers are read before the next insert.
constexpr size_t kMaxHeldBytes = 64 * 1024 * 1024;

// Prepared inserts kept per session.  A conversion needs a few per table; the bound only
// keeps a pathological column mix from growing the server's memory without end.
constexpr size_t kMaxPreparedInserts = 1024;

struct ResultClear {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

// Owner of one libpq connection.  PQfinish is due for every handle PQconnectdbParams
// hands out, the failed ones included.
class Connection {
public:
    Connection() = default;
    explicit Connection(PGconn* conn) noexcept : conn_(conn) {}
    Connection(Connection&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            Close();
            conn_ = std::exchange(other.conn_, nullptr);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { Close(); }

    void Close() noexcept {
        if (conn_ != nullptr) {
            PQfinish(conn_);
            conn_ = nullptr;
        }
    }
    PGconn* get() const noexcept { return conn_; }
    bool Open() const noexcept { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

private:
    PGconn* conn_ = nullptr;
};

PostgreSQLDatabase::NoticeHandler& GlobalNoticeHandler() {
    static PostgreSQLDatabase::NoticeHandler handler;
    return handler;
}

void OnNotice(void*, const char* message) {
    const auto& handler = GlobalNoticeHandler();
    if (handler && message != nullptr) {
        String text(message);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        handler(text);
    }
}

String TrimEnd(String text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The server's own words for a failure.  Only the primary message: the context lines
// libpq adds would quote the statement, which may hold values not meant for a log.
String FailureText(PGconn* conn, const PGresult* result) {
    if (result != nullptr) {
        if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) {
            return primary;
        }
    }
    String text = TrimEnd(conn != nullptr ? PQerrorMessage(conn) : "");
    return text.empty() ? String(PostgreSQLDatabase::kNotConnectedMessage) : text;
}

bool AsciiEqualNoCase(const char* a, const String& b) {
    size_t i = 0;
    for (; a[i] != '\0'; ++i) {
        if (i >= b.size()) {
            return false;
        }
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return i == b.size();
}

template <class T> T ParseNumber(const char* text, int length) {
    T value{};
    std::from_chars(text, text + length, value);
    return value;
}

Variant FieldValue(const PGresult* result, int row, int column) {
    if (row < 0 || row >= PQntuples(result) || PQgetisnull(result, row, column)) {
        return Variant();
    }
    const char* text = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    switch (PQftype(result, column)) {
    case kBoolOid:
        return Variant(length > 0 && text[0] == 't');
    case kInt2Oid:
    case kInt4Oid:
        return Variant(ParseNumber<Int32>(text, length));
    case kInt8Oid:
        return Variant(ParseNumber<Int64>(text, length));
    case kOidOid:
        return Variant(ParseNumber<UInt32>(text, length));
    case kFloat4Oid:
    case kFloat8Oid:
    case kNumericOid:
        // strtod also reads the server's "Infinity" and "NaN".
        return Variant(std::strtod(text, nullptr));
    case kByteaOid: {
        size_t size = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
        if (bytes == nullptr) {
            return Variant(String(text, static_cast<size_t>(length)));
        }
        String data(reinterpret_cast<const char*>(bytes), size);
        PQfreemem(bytes);
        return Variant(std::move(data));
    }
    default:
        return Variant(String(text, static_cast<size_t>(length)));
    }
}

class PostgreSQLRecordSet : public RecordSet {
public:
    explicit PostgreSQLRecordSet(Result result) : result_(std::move(result)) {}

    Int32 RecordCount() const override { return result_ ? PQntuples(result_.get()) : 0; }
    Int32 FieldCount() const override { return result_ ? PQnfields(result_.get()) : 0; }

    Ref<DatabaseField> Field(const String& name) const override {
        for (int column = 0; column < FieldCount(); ++column) {
            if (AsciiEqualNoCase(PQfname(result_.get(), column), name)) {
                return MakeField(column);
            }
        }
        return nullptr;
    }

    Ref<DatabaseField> IdxField(Int32 index) const override {
        if (index < 1 || index > FieldCount()) {
            return nullptr;
        }
        return MakeField(index - 1);
    }

    void MoveNext() override {
        if (row_ < RecordCount()) {
            ++row_;
        }
    }
    Boolean EOF() const override { return row_ >= RecordCount(); }
    void Close() override {
        result_.reset();
        row_ = 0;
    }

private:
    Ref<DatabaseField> MakeField(int column) const {
        return std::make_shared<DatabaseField>(PQfname(result_.get(), column),
                                               FieldValue(result_.get(), row_, column));
    }

    Result result_;
    int row_ = 0;
};

void AppendQuotedIdent(String& out, const String& name) {
    out += '"';
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (c == '"') {
            out += "\"\"";
        } else {
            out += c;
        }
    }
    out += '"';
}

Oid ParameterType(DatabaseRecord::Kind kind) {
    switch (kind) {
    case DatabaseRecord::Kind::Integer:
        return kInt4Oid;
    case DatabaseRecord::Kind::Int64:
        return kInt8Oid;
    case DatabaseRecord::Kind::Double:
        return kFloat8Oid;
    case DatabaseRecord::Kind::Boolean:
        return kBoolOid;
    case DatabaseRecord::Kind::LargeObject:
        return kByteaOid;
    case DatabaseRecord::Kind::Text:
        break;
    }
    // Untyped, as a quoted literal: the server reads the text with the input function of
    // the column's own type (a date text into a date column, a number into bigint).
    return kUnknownOid;
}

} // namespace

// An insert sent in pipeline mode whose answer has not been read yet.
struct PendingInsert {
    String table;
    String label; // the caller's name for the row, told with its failure
    // The statement key when the insert's own statement was prepared with it; a failed
    // prepare must not be reused.
    String preparedKey;
    // A failure known when sending; it is reported in its turn, like the server's.
    std::optional<String> failure;
    // The row, when its large objects went with it and can be made another way.
    std::optional<DatabaseRecord> row;
    size_t heldBytes = 0; // of the row's large objects
};

// What the server answered to one pending insert.
struct InsertAnswer {
    std::optional<String> failure;
    bool prepareFailed = false;
};

struct PostgreSQLDatabase::Session {
    explicit Session(PostgreSQLDatabase* owner) : owner(owner) {}

    // Keeps the count of ended transactions current; a large object descriptor lives only
    // as long as the transaction it was opened in.
    void Track() {
        const PGTransactionStatusType status =
            conn.get() != nullptr ? PQtransactionStatus(conn.get()) : PQTRANS_UNKNOWN;
        const bool open = status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
        if (inTransaction && !open) {
            ++transaction;
        }
        inTransaction = open;
    }

    void Reset(Connection next) {
        conn = std::move(next);
        prepared.clear();
        ForgetLastStatement();
        waiting.clear();
        answered.clear();
        heldBytes = 0;
        ++transaction;
        inTransaction = false;
    }

    void ForgetLastStatement() {
        lastTable.clear();
        lastColumns.clear();
        lastStatement.clear();
    }

    PostgreSQLDatabase* owner;
    Connection conn;
    UInt64 transaction = 0;
    bool inTransaction = false;
    // Insert statement names by table and typed column list.
    std::unordered_map<String, String> prepared;
    UInt64 nextStatement = 0;
    // The last insert's statement, found again without building its key: a bulk load
    // sends the same table and columns record after record.
    String lastTable;
    std::vector<std::pair<DatabaseRecord::Kind, String>> lastColumns;
    String lastStatement;
    // Pipelined inserts in the order sent.
    std::deque<PendingInsert> waiting;
    // Answers read ahead of their turn, while a row before them is sent again.
    std::deque<std::pair<PendingInsert, InsertAnswer>> answered;
    size_t heldBytes = 0; // large object bytes of the rows held in waiting
    // Reused by every insert, so that a row's parameters cost no allocations of their own.
    std::vector<const char*> values;
    std::vector<String> escaped;
    std::vector<int> lengths;
    std::vector<int> formats;
};

namespace {

// Has the writer make each large object of the row that holds at least `from` bytes, and
// puts the object's number (-1 for a lost one) in its place.
void WriteObjects(DatabaseRecord& row, const PostgreSQLDatabase::LargeObjectWriter& write,
                  size_t from) {
    for (size_t i = 0; i < row.Entries().size(); ++i) {
        const DatabaseRecord::Entry& entry = row.Entries()[i];
        if (entry.kind == DatabaseRecord::Kind::LargeObject && entry.value.size() >= from) {
            // The name is known, so setting it keeps the entry in its place.
            const String name = entry.name;
            row.SetInt64Column(name, write(entry.value));
        }
    }
}

// Reads the answers to one pipelined insert, up to and including its sync point.  Each
// command's results end with a null result; more nulls than commands mean that nothing
// more will come (a lost connection), and the insert counts as failed.
InsertAnswer ReadAnswer(PGconn* conn, const PendingInsert& insert) {
    InsertAnswer answer;
    answer.failure = insert.failure;
    if (conn == nullptr) {
        if (!answer.failure) {
            answer.failure = String(PostgreSQLDatabase::kNotConnectedMessage);
        }
        return answer;
    }
    const bool prepares = !insert.preparedKey.empty();
    const int commands = prepares ? 2 : 1;
    int ended = 0;
    for (;;) {
        Result result(PQgetResult(conn));
        if (!result) {
            if (++ended > commands || PQstatus(conn) == CONNECTION_BAD) {
                if (!answer.failure) {
                    answer.failure = FailureText(conn, nullptr);
                }
                return answer;
            }
            continue;
        }
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_PIPELINE_SYNC) {
            return answer;
        }
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            continue;
        }
        if (prepares && ended == 0) {
            answer.prepareFailed = true;
        }
        // After the first failure the rest of the insert is skipped by the server; the
        // first failure is the one to tell.
        if (!answer.failure) {
            answer.failure = FailureText(conn, result.get());
        }
    }
}

} // namespace

PostgreSQLDatabase::PostgreSQLDatabase() : session_(std::make_shared<Session>(this)) {}

PostgreSQLDatabase::~PostgreSQLDatabase() {
    // Inserts already sent go in as promised, though nobody is left to hear of failures.
    try {
        ReadInserts(0, false);
    } catch (...) {
    }
}

void PostgreSQLDatabase::SetNoticeHandler(NoticeHandler handler) {
    GlobalNoticeHandler() = std::move(handler);
}

String PostgreSQLDatabase::QuoteIdent(const String& name) {
    String out;
    out.reserve(name.size() + 2);
    AppendQuotedIdent(out, name);
    return out;
}

Boolean PostgreSQLDatabase::IsConnected() const {
    return session_->conn.Open();
}

String PostgreSQLDatabase::EncryptPassword(const String& password, const String& user) {
    ClearError();
    if (!Ready())
        return String();
    std::unique_ptr<char, decltype(&PQfreemem)> hashed(
        PQencryptPasswordConn(session_->conn.get(), password.c_str(), user.c_str(), nullptr),
        PQfreemem);
    if (!hashed) {
        SetServerError(TrimEnd(PQerrorMessage(session_->conn.get())));
        return String();
    }
    return String(hashed.get());
}

bool PostgreSQLDatabase::Ready() {
    if (!session_->conn.Open()) {
        SetError(kNotConnected, kNotConnectedMessage);
        return false;
    }
    return true;
}

void PostgreSQLDatabase::SetServerError(const String& message) {
    SetError(kServerError, message);
}

void PostgreSQLDatabase::ReadInserts(size_t keep, bool report) {
    Session& session = *session_;
    PGconn* conn = session.conn.get();
    const auto leavePipeline = [&session, conn] {
        if (session.waiting.empty() && conn != nullptr &&
            PQpipelineStatus(conn) != PQ_PIPELINE_OFF) {
            PQexitPipelineMode(conn);
            session.Track();
        }
    };
    // A row sent again is alone on the connection; the answers read ahead of it are told
    // after it, by the reading that made it.
    if (redoing_) {
        leavePipeline();
        return;
    }
    const auto takeAnswer = [&session, conn] {
        InsertAnswer answer = ReadAnswer(conn, session.waiting.front());
        PendingInsert done = std::move(session.waiting.front());
        session.waiting.pop_front();
        session.heldBytes -= done.heldBytes;
        if (answer.prepareFailed) {
            auto found = session.prepared.find(done.preparedKey);
            if (found != session.prepared.end()) {
                if (found->second == session.lastStatement) {
                    session.ForgetLastStatement();
                }
                session.prepared.erase(found);
            }
        }
        session.answered.emplace_back(std::move(done), std::move(answer));
    };
    for (;;) {
        if (session.answered.empty()) {
            if (session.waiting.size() <= keep) {
                break;
            }
            takeAnswer();
            // A row to send again goes before everything sent behind it, so those answers
            // are read now and told after it; the connection is then free for the writer.
            const auto& [insert, answer] = session.answered.back();
            if (answer.failure && insert.row && writeObject_ && report) {
                while (!session.waiting.empty()) {
                    takeAnswer();
                }
                leavePipeline();
            }
        }
        auto [insert, answer] = std::move(session.answered.front());
        session.answered.pop_front();
        if (!answer.failure || !report) {
            continue;
        }
        if (insert.row && writeObject_) {
            Redo(insert.table, insert.label, std::move(*insert.row));
        } else {
            Report(InsertFailure{std::move(insert.table), kServerError, *answer.failure,
                                 std::move(insert.label)});
        }
    }
    leavePipeline();
}

void PostgreSQLDatabase::Report(InsertFailure failure) {
    if (onInsertFailure_) {
        // A copy: the handler may replace the one held here while it runs.
        const InsertFailureHandler handler = onInsertFailure_;
        handler(failure);
    }
}

void PostgreSQLDatabase::Redo(const String& table, const String& label, DatabaseRecord row) {
    // Nothing of the row was stored: its objects are made by the writer, which tells of
    // its own failures, and the row goes in with their numbers (-1 for a lost one).
    const LargeObjectWriter write = writeObject_;
    struct Alone {
        bool& flag;
        explicit Alone(bool& f) : flag(f) { flag = true; }
        ~Alone() { flag = false; }
    };
    {
        const Alone alone(redoing_);
        WriteObjects(row, write, 0);
        InsertRecord(table, row, label);
    }
    if (ErrorCode() >= 1) {
        InsertFailure failure{table, ErrorCode(), ErrorMessage(), label};
        ClearError();
        Report(std::move(failure));
    }
    ClearError();
}

void PostgreSQLDatabase::PipelineInserts(InsertFailureHandler onFailure, LargeObjectWriter writer) {
    ReadInserts(0);
    onInsertFailure_ = std::move(onFailure);
    writeObject_ = std::move(writer);
}

void PostgreSQLDatabase::FinishInserts() {
    ReadInserts(0);
    onInsertFailure_ = nullptr;
    writeObject_ = nullptr;
}

Boolean PostgreSQLDatabase::Connect() {
    ReadInserts(0);
    ClearError();
    session_->Reset(Connection());

    const String port = std::to_string(port_);
    const String host = Host();
    const String user = UserName();
    const String database = DatabaseName();
    // Keyword/value pairs: a password or name with blanks or quotes needs no escaping,
    // and expand_dbname 0 keeps a database name from being read as connection options.
    const char* keywords[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char* values[] = {host.c_str(), port.c_str(),       database.c_str(),
                            user.c_str(), Password().c_str(), nullptr};
    Connection conn(PQconnectdbParams(keywords, values, 0));
    const bool ok = conn.Open();
    if (ok) {
        PQsetNoticeProcessor(conn.get(), &OnNotice, nullptr);
        session_->Reset(std::move(conn));
    }
    // A failed attempt's half-made handle is finished when conn goes out of scope.

    // Texts travel as UTF-8.  After a failed attempt this meets no connection and leaves
    // code 4, which is what callers report.
    SQLExecute("SET client_encoding TO 'UTF8'");
    return ok;
}

void PostgreSQLDatabase::Close() {
    ReadInserts(0);
    session_->Reset(Connection());
}

void PostgreSQLDatabase::SQLExecute(const String& statement) {
    ReadInserts(0);
    ClearError();
    if (!Ready()) {
        return;
    }
    // The extended protocol runs exactly one statement: text appended to a statement can
    // never start a second one.
    Result result(PQexecParams(session_->conn.get(), statement.c_str(), 0, nullptr, nullptr,
                               nullptr, nullptr, 0));
    session_->Track();
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
        SetServerError(FailureText(session_->conn.get(), result.get()));
    }
}

void PostgreSQLDatabase::SQLExecuteBytes(const String& statement, const String& bytes) {
    ReadInserts(0);
    ClearError();
    if (!Ready()) {
        return;
    }
    const Oid type = kByteaOid;
    const char* value = bytes.data();
    const int length = static_cast<int>(bytes.size());
    const int format = 1;
    Result result(PQexecParams(session_->conn.get(), statement.c_str(), 1, &type, &value, &length,
                               &format, 0));
    session_->Track();
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        SetServerError(FailureText(session_->conn.get(), result.get()));
    }
}

Ref<RecordSet> PostgreSQLDatabase::SQLSelect(const String& statement) {
    ReadInserts(0);
    ClearError();
    if (!Ready()) {
        return nullptr;
    }
    Result result(PQexecParams(session_->conn.get(), statement.c_str(), 0, nullptr, nullptr,
                               nullptr, nullptr, 0));
    session_->Track();
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        SetServerError(FailureText(session_->conn.get(), result.get()));
        return nullptr;
    }
    return std::make_shared<PostgreSQLRecordSet>(std::move(result));
}

void PostgreSQLDatabase::InsertRecord(const String& table, const DatabaseRecord& row) {
    InsertRecord(table, row, String());
}

void PostgreSQLDatabase::InsertRecord(const String& table, const DatabaseRecord& row,
                                      const String& label) {
    ClearError();
    const auto& entries = row.Entries();
    if (entries.empty()) {
        return;
    }
    Session& session = *session_;
    if (!session.conn.Open()) {
        // Failures of inserts sent earlier come first, as they would have had each waited.
        ReadInserts(0);
        SetError(kNotConnected, kNotConnectedMessage);
        return;
    }
    // An object too large for one message is made by the writer first (in a transaction
    // of its own, so not inside one the caller has opened); the row then holds its number.
    if (writeObject_ && !session.inTransaction) {
        const auto large = [](const DatabaseRecord::Entry& entry) {
            return entry.kind == DatabaseRecord::Kind::LargeObject &&
                   entry.value.size() > kLargestInlineObject;
        };
        if (std::any_of(entries.begin(), entries.end(), large)) {
            DatabaseRecord sent = row;
            WriteObjects(sent, writeObject_, kLargestInlineObject + 1);
            InsertRecord(table, sent, label);
            return;
        }
    }
    // Inside a transaction an insert's failure aborts it, and the caller has to know
    // before its next statement: such inserts wait for their answer.  So does a row sent
    // again after its large objects failed.
    const bool pipelined = onInsertFailure_ && !session.inTransaction && !redoing_;
    if (!pipelined) {
        ReadInserts(0);
        ClearError(); // a handler run by the reading may have used this object
    }
    PGconn* conn = session.conn.get();
    const int count = static_cast<int>(entries.size());

    // The statement: the last one again, a prepared one, or a new one.
    bool same = session.lastTable == table && session.lastColumns.size() == entries.size() &&
                !session.lastStatement.empty();
    for (size_t i = 0; same && i < entries.size(); ++i) {
        same = session.lastColumns[i].first == entries[i].kind &&
               session.lastColumns[i].second == entries[i].name;
    }
    String key;
    String statement; // the prepared statement's name; empty when sent unprepared
    String sql;       // the text, when it has to be sent
    std::vector<Oid> types;
    if (same) {
        statement = session.lastStatement;
    } else {
        // The key tells statements apart by table, column names and kinds; lengths keep
        // names with any bytes from running into each other.
        key = std::to_string(table.size()) + ':' + table;
        for (const auto& entry : entries) {
            key += static_cast<char>('0' + static_cast<int>(entry.kind));
            key += std::to_string(entry.name.size()) + ':' + entry.name;
        }
        auto found = session.prepared.find(key);
        if (found != session.prepared.end()) {
            statement = found->second;
            key.clear();
        } else {
            sql = "INSERT INTO ";
            AppendQuotedIdent(sql, table);
            sql += " (";
            String placeholders;
            types.reserve(entries.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                if (i > 0) {
                    sql += ',';
                    placeholders += ',';
                }
                AppendQuotedIdent(sql, entries[i].name);
                const String parameter = '$' + std::to_string(i + 1);
                // The object is made by the statement, so it is committed (or not) with
                // its row.
                if (entries[i].kind == DatabaseRecord::Kind::LargeObject) {
                    placeholders += "pg_catalog.lo_from_bytea(0," + parameter + ')';
                } else {
                    placeholders += parameter;
                }
                types.push_back(ParameterType(entries[i].kind));
            }
            sql += ") VALUES (" + placeholders + ')';
            if (session.prepared.size() < kMaxPreparedInserts) {
                statement = "tobrinka_insert_" + std::to_string(++session.nextStatement);
                session.prepared.emplace(key, statement);
            } else {
                key.clear(); // sent with its text each time
            }
        }
        if (!statement.empty()) {
            session.lastTable = table;
            session.lastColumns.clear();
            for (const auto& entry : entries) {
                session.lastColumns.emplace_back(entry.kind, entry.name);
            }
            session.lastStatement = statement;
        }
    }

    // A NUL byte cannot travel inside a text; it arrives as the four characters \000.
    // Large object bytes travel as they are (binary), everything else as text.
    auto& values = session.values;
    auto& escaped = session.escaped;
    auto& lengths = session.lengths;
    auto& formats = session.formats;
    values.clear();
    escaped.clear();
    lengths.clear();
    formats.clear();
    size_t objectBytes = 0;
    bool objects = false;
    for (const auto& entry : entries) {
        const bool object = entry.kind == DatabaseRecord::Kind::LargeObject;
        objects = objects || object;
        if (object) {
            objectBytes += entry.value.size();
            values.push_back(entry.value.data());
        } else if (entry.kind == DatabaseRecord::Kind::Text &&
                   entry.value.find('\0') != String::npos) {
            String text;
            text.reserve(entry.value.size() + 8);
            for (char c : entry.value) {
                if (c == '\0') {
                    text += "\\000";
                } else {
                    text += c;
                }
            }
            escaped.push_back(std::move(text));
            values.push_back(nullptr); // filled below, once escaped has stopped moving
        } else {
            values.push_back(entry.value.c_str());
        }
    }
    for (size_t i = 0, e = 0; i < entries.size(); ++i) {
        if (values[i] == nullptr) {
            values[i] = escaped[e++].c_str();
        }
    }
    if (objects) {
        for (const auto& entry : entries) {
            const bool object = entry.kind == DatabaseRecord::Kind::LargeObject;
            lengths.push_back(object ? static_cast<int>(entry.value.size()) : 0);
            formats.push_back(object ? 1 : 0);
        }
    }

    // Parse (for a new statement), bind and execute, then a sync point: the insert is a
    // transaction of its own, committed there, exactly as a waiting insert is.
    const int* parameterLengths = objects ? lengths.data() : nullptr;
    const int* parameterFormats = objects ? formats.data() : nullptr;
    PendingInsert pending{table, label, key, std::nullopt, std::nullopt, 0};
    bool synced = false;
    if (PQpipelineStatus(conn) != PQ_PIPELINE_OFF || PQenterPipelineMode(conn) == 1) {
        bool complete = true;
        if (!key.empty()) {
            complete =
                PQsendPrepare(conn, statement.c_str(), sql.c_str(), count, types.data()) == 1;
        }
        if (complete && !statement.empty()) {
            complete = PQsendQueryPrepared(conn, statement.c_str(), count, values.data(),
                                           parameterLengths, parameterFormats, 0) == 1;
        } else if (complete) {
            complete = PQsendQueryParams(conn, sql.c_str(), count, types.data(), values.data(),
                                         parameterLengths, parameterFormats, 0) == 1;
        }
        if (!complete) {
            // Whatever part went out is closed by the sync point and skipped when read.
            pending.failure = FailureText(conn, nullptr);
        }
        synced = PQpipelineSync(conn) == 1;
    }
    if (!synced) {
        // The insert cannot be told apart from what follows (the connection is lost, as a
        // rule): it fails here, after the failures of those sent before it.
        const String message = FailureText(conn, nullptr);
        if (!key.empty()) {
            session.prepared.erase(key);
            session.ForgetLastStatement();
        }
        ReadInserts(0);
        SetServerError(message);
        return;
    }
    if (pipelined && objects && writeObject_) {
        pending.row = row;
        pending.heldBytes = objectBytes;
        session.heldBytes += objectBytes;
    }
    session.waiting.push_back(std::move(pending));

    if (!pipelined) {
        const InsertAnswer answer = ReadAnswer(conn, session.waiting.front());
        PendingInsert done = std::move(session.waiting.front());
        session.waiting.pop_front();
        if (answer.prepareFailed) {
            session.prepared.erase(done.preparedKey);
            session.ForgetLastStatement();
        }
        ReadInserts(0); // leaves pipeline mode
        if (answer.failure) {
            SetServerError(*answer.failure);
        }
        return;
    }
    // A statement is reused only once the server has taken it: an insert sent behind a
    // failed prepare would fail for that, not for its own reason.
    if (!key.empty()) {
        ReadInserts(0);
    } else if (session.waiting.size() >= static_cast<size_t>(pipelineDepth_)) {
        ReadInserts(static_cast<size_t>(pipelineDepth_) - 1);
    }
    while (session.heldBytes > kMaxHeldBytes && !session.waiting.empty()) {
        ReadInserts(session.waiting.size() - 1);
    }
}

void PostgreSQLDatabase::Commit() {
    // Pipelined inserts are sent outside any transaction and each commits at its own sync
    // point: there is nothing to commit, and no reason to wait for their answers.
    if (!session_->waiting.empty()) {
        ClearError();
        Ready();
        return;
    }
    ReadInserts(0);
    ClearError();
    if (!Ready()) {
        return;
    }
    // After a statement in autocommit there is nothing to commit, and a COMMIT would only
    // cost a round trip and a warning.
    session_->Track();
    if (!session_->inTransaction) {
        return;
    }
    Result result(
        PQexecParams(session_->conn.get(), "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0));
    session_->Track();
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        SetServerError(FailureText(session_->conn.get(), result.get()));
    }
}

Int32 PostgreSQLDatabase::CreateLargeObject() {
    ReadInserts(0);
    ClearError();
    if (!Ready()) {
        return 0;
    }
    const Oid oid = lo_creat(session_->conn.get(), INV_READ | INV_WRITE);
    session_->Track();
    if (oid == InvalidOid) {
        SetServerError(FailureText(session_->conn.get(), nullptr));
        return 0;
    }
    return static_cast<Int32>(oid);
}

Ref<PostgreSQLLargeObject> PostgreSQLDatabase::OpenLargeObject(Int32 oid, Boolean readOnly) {
    ReadInserts(0);
    ClearError();
    if (!Ready()) {
        return nullptr;
    }
    const int fd = lo_open(session_->conn.get(), static_cast<Oid>(oid),
                           readOnly ? INV_READ : INV_READ | INV_WRITE);
    session_->Track();
    if (fd < 0) {
        SetServerError(FailureText(session_->conn.get(), nullptr));
        return nullptr;
    }
    return Ref<PostgreSQLLargeObject>(
        new PostgreSQLLargeObject(session_, fd, session_->transaction));
}

PostgreSQLLargeObject::PostgreSQLLargeObject(std::weak_ptr<PostgreSQLDatabase::Session> session,
                                             int fd, UInt64 transaction)
    : session_(std::move(session)), fd_(fd), transaction_(transaction) {}

PostgreSQLLargeObject::~PostgreSQLLargeObject() {
    // Once its transaction has ended the server has closed the descriptor, and the same
    // number may already name another object's descriptor: leave it alone then.
    auto session = session_.lock();
    if (session && session->conn.Open() && session->inTransaction &&
        session->transaction == transaction_) {
        lo_close(session->conn.get(), fd_);
        session->Track();
    }
}

void PostgreSQLLargeObject::Write(const String& data) {
    auto session = session_.lock();
    if (!session) {
        return; // the database object is gone; nobody is left to tell
    }
    PostgreSQLDatabase* owner = session->owner;
    owner->ReadInserts(0);
    if (!session->conn.Open()) {
        owner->SetError(PostgreSQLDatabase::kNotConnected,
                        PostgreSQLDatabase::kNotConnectedMessage);
        return;
    }
    if (session->transaction != transaction_ || !session->inTransaction) {
        owner->SetServerError("large object descriptor " + std::to_string(fd_) +
                              " was closed when its transaction ended");
        return;
    }
    PGconn* conn = session->conn.get();
    for (size_t offset = 0; offset < data.size();) {
        const size_t length = std::min(kLargeObjectChunk, data.size() - offset);
        const int written = lo_write(conn, fd_, data.data() + offset, length);
        session->Track();
        if (written < 0 || static_cast<size_t>(written) != length) {
            owner->SetServerError(FailureText(conn, nullptr));
            return;
        }
        offset += length;
    }
}
