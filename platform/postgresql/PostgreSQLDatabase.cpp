#include "platform/postgresql/PostgreSQLDatabase.h"

#include "platform/framework/App.h"

#include <libpq-fe.h>
#include <libpq/libpq-fs.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <poll.h>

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

// Owner of one libpq connection.  PQfinish is due for every handle PQconnectStartParams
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

// ---- Where a connection goes ------------------------------------------------------------

// libpq fills every parameter a connection does not give (or gives empty) from its
// variables: PGHOSTADDR takes the connection to a TCP address past the socket and the
// peer check, PGSERVICE to whatever a service file names, PGOPTIONS changes the session.
// An empty value cannot override them, so the program removes them at its start
// (ForgetLibpqVariables); a connection that still meets one is not made at all.
//
// The variables in the environment that would set a parameter of a connection that gives
// `given` itself, or a setting of its session, by name.  connect_timeout only bounds the
// wait for the server, never where it goes, and is left to the caller.
std::vector<String> StrayLibpqVariables(const std::vector<const char*>& given) {
    std::vector<String> stray;
    auto set = [](const char* name) {
        const char* value = name != nullptr ? std::getenv(name) : nullptr;
        return value != nullptr && value[0] != '\0';
    };
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> defaults(PQconndefaults(),
                                                                          PQconninfoFree);
    for (auto* option = defaults.get(); option != nullptr && option->keyword != nullptr; ++option) {
        const String keyword = option->keyword;
        if (keyword == "connect_timeout" || !set(option->envvar) ||
            std::any_of(given.begin(), given.end(),
                        [&](const char* k) { return k != nullptr && keyword == k; })) {
            continue;
        }
        stray.emplace_back(option->envvar);
    }
    // Sent to the server as settings of the session (date style, time zone, optimizer).
    for (const char* name : {"PGDATESTYLE", "PGTZ", "PGGEQO"}) {
        if (set(name)) {
            stray.emplace_back(name);
        }
    }
    return stray;
}

// ---- Waiting for the server -------------------------------------------------------------
// libpq's blocking calls wait in poll() without a limit and without an ear for anything
// else: a server whose processes hang would hold the program there for good, deaf to a
// SIGTERM.  So every call here talks to the server through libpq's non-blocking API and
// waits in one place, Drive, which also listens to the pipe of the signals that ask the
// program to end, and gives up on a server that has given no sign for the answer limit.

using Clock = std::chrono::steady_clock;

// Ended: a signal asked the program to end.  Silent: the server gave no sign for the
// answer limit.  TimedOut: the caller's own deadline passed.
enum class Waited { Ready, Failed, TimedOut, Ended, Silent };

std::chrono::milliseconds& AnswerLimitSetting() {
    static std::chrono::milliseconds limit = PostgreSQLDatabase::kAnswerLimit;
    return limit;
}

// What a step asks for before it is run again: poll's events for the socket (POLLIN,
// POLLOUT or both), or that it is done or has failed.
constexpr int kStepDone = 0;
constexpr int kStepFailed = -1;

// Runs `step` until it is done, waiting between its runs until the connection's socket is
// ready for what it asked.  The step is given the events poll saw on the socket (none on
// its first run and after a signal woke the wait).  A signal asking the program to end
// ends the wait at once (also one that arrived before it began); the pipe it writes to
// wakes the poll even when another thread took the signal.  A statement may take as long
// as it takes while the server goes on reading or answering; a server that gives no sign
// at all (the socket neither readable nor writable as asked) for the answer limit ends
// the wait.  `deadline`, when given, sets a limit of its own, and the step may move it on.
template <class Step>
Waited Drive(PGconn* conn, Step&& step, const Clock::time_point* deadline = nullptr) {
    short seen = 0;
    const Clock::duration silence = AnswerLimitSetting();
    Clock::time_point heard = Clock::now();
    for (;;) {
        if (EndSignal() != 0) {
            return Waited::Ended;
        }
        const int wanted = step(seen);
        if (wanted == kStepDone) {
            return Waited::Ready;
        }
        const int socket = PQsocket(conn);
        if (wanted < 0 || socket < 0) {
            return Waited::Failed;
        }
        const Clock::time_point now = Clock::now();
        auto left = std::chrono::ceil<std::chrono::milliseconds>(heard + silence - now).count();
        if (left <= 0) {
            return Waited::Silent;
        }
        // Whichever limit comes first ends the poll; the next turn tells which it was.
        if (deadline != nullptr) {
            const auto own = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
            if (own <= 0) {
                return Waited::TimedOut;
            }
            left = std::min(left, own);
        }
        const int timeout = static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
        pollfd fds[2] = {{socket, static_cast<short>(wanted), 0}, {EndSignalFd(), POLLIN, 0}};
        // The signal pipe is only looked at, never read: the event loop drains it later.
        const int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR && errno != EAGAIN) {
            return Waited::Failed;
        }
        seen = ready > 0 ? fds[0].revents : 0;
        if (seen != 0) {
            heard = Clock::now();
        }
    }
}

// One step of an exchange on an open connection: reads what has arrived, sends what waits
// in libpq's buffer, and (with `answer`) goes on until an answer can be taken with
// PQgetResult without blocking.  While output is stuck the socket is watched for input
// too: a server that cannot send its answers stops reading.
int Exchange(PGconn* conn, short seen, bool answer) {
    if ((seen & POLLNVAL) != 0) {
        return kStepFailed;
    }
    if ((seen & (POLLIN | POLLERR | POLLHUP)) != 0 && PQconsumeInput(conn) == 0) {
        return kStepFailed;
    }
    const int flushed = PQflush(conn);
    if (flushed < 0) {
        return kStepFailed;
    }
    if (flushed > 0) {
        return POLLIN | POLLOUT;
    }
    return answer && PQisBusy(conn) == 1 ? POLLIN : kStepDone;
}

// libpq's connect_timeout in effect for the connection (from its parameters or
// PGCONNECT_TIMEOUT): none for 0 or unset, at least 2 seconds as libpq makes it; false
// for a value libpq would refuse.
bool ConnectTimeout(PGconn* conn, std::optional<std::chrono::seconds>& timeout) {
    timeout.reset();
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfo(conn),
                                                                         PQconninfoFree);
    for (auto* option = options.get(); option != nullptr && option->keyword != nullptr; ++option) {
        if (String(option->keyword) != "connect_timeout" || option->val == nullptr) {
            continue;
        }
        String text = TrimEnd(option->val);
        size_t from = 0;
        while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) {
            ++from;
        }
        if (from == text.size()) {
            return true;
        }
        int seconds = 0;
        const auto [end, error] =
            std::from_chars(text.data() + from, text.data() + text.size(), seconds);
        if (error != std::errc() || end != text.data() + text.size()) {
            return false;
        }
        if (seconds > 0) {
            timeout = std::chrono::seconds(std::max(seconds, 2));
        }
    }
    return true;
}

// Takes a connection started with PQconnectStartParams to the end of its start.  As with
// libpq's own wait, connect_timeout counts for each address tried; when it runs out the
// attempt fails (libpq would go on to the next address of the host name).
Waited Establish(PGconn* conn) {
    if (conn == nullptr || PQstatus(conn) == CONNECTION_BAD) {
        return Waited::Failed;
    }
    std::optional<std::chrono::seconds> timeout;
    if (!ConnectTimeout(conn, timeout)) {
        return Waited::Failed;
    }
    Clock::time_point deadline = Clock::now() + timeout.value_or(std::chrono::seconds(0));
    String attempt = String(PQhost(conn) != nullptr ? PQhost(conn) : "") + '\n' +
                     (PQhostaddr(conn) != nullptr ? PQhostaddr(conn) : "");
    // A fresh start waits for the socket to become writable, as after PGRES_POLLING_WRITING.
    PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
    bool first = true;
    const Waited waited = Drive(
        conn,
        [&](short) {
            if (!first) {
                polled = PQconnectPoll(conn);
            }
            first = false;
            if (timeout) {
                String now = String(PQhost(conn) != nullptr ? PQhost(conn) : "") + '\n' +
                             (PQhostaddr(conn) != nullptr ? PQhostaddr(conn) : "");
                if (now != attempt) {
                    attempt = std::move(now);
                    deadline = Clock::now() + *timeout;
                }
            }
            switch (polled) {
            case PGRES_POLLING_READING:
                return int{POLLIN};
            case PGRES_POLLING_WRITING:
                return int{POLLOUT};
            case PGRES_POLLING_OK:
                return kStepDone;
            default:
                return kStepFailed;
            }
        },
        timeout ? &deadline : nullptr);
    if (waited != Waited::Ready) {
        return waited;
    }
    // From here on a statement's bytes wait in libpq's buffer rather than block the send.
    if (PQstatus(conn) != CONNECTION_OK || PQsetnonblocking(conn, 1) != 0) {
        return Waited::Failed;
    }
    return Waited::Ready;
}

// The text of a call that an end signal cut short.
String EndedText() {
    return "Abgebrochen: das Programm wurde durch " + SignalName(EndSignal()) + " beendet.";
}

// The text of a call that gave up on a server that stopped answering.
String SilentText() {
    const auto limit = AnswerLimitSetting();
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
    String span;
    if (seconds % 60 == 0) {
        const auto minutes = seconds / 60;
        span = std::to_string(minutes) + (minutes == 1 ? " Minute" : " Minuten");
    } else {
        span = std::to_string(seconds) + (seconds == 1 ? " Sekunde" : " Sekunden");
    }
    return "Der Datenbank-Server antwortet seit " + span + " nicht.";
}

// The one value of a query's answer, or none when the answer is anything else.
const char* OnlyValue(const PGresult* result) {
    if (result == nullptr || PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) != 1 ||
        PQnfields(result) != 1 || PQgetisnull(result, 0, 0)) {
        return nullptr;
    }
    return PQgetvalue(result, 0, 0);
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
        closedBecause.clear();
        silent = false;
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

    // Sends what waits in libpq's buffer and, with `answer`, waits until an answer can be
    // taken with PQgetResult without blocking.  True also when libpq has found the
    // connection broken: it then answers at once from what it had read, as the server's
    // last words.  False when the wait was cut short by a signal asking the program to
    // end, or the connection is in a state nothing more can be read from without risk of
    // waiting for good: the connection is closed then, so that no later call waits again,
    // and `closedBecause` says why.
    bool Await(bool answer = true) {
        PGconn* c = conn.get();
        if (c == nullptr) {
            return false;
        }
        const Waited waited =
            Drive(c, [c, answer](short seen) { return Exchange(c, seen, answer); });
        if (waited == Waited::Ready) {
            return true;
        }
        if (waited == Waited::Failed && PQstatus(c) == CONNECTION_BAD && PQsocket(c) < 0) {
            return true;
        }
        silent = waited == Waited::Silent;
        Abandon(waited == Waited::Ended    ? EndedText()
                : waited == Waited::Silent ? SilentText()
                                           : FailureText(c, nullptr));
        return false;
    }

    void Abandon(String why) {
        conn.Close();
        closedBecause = std::move(why);
        Track();
    }

    // Runs one statement as PQexecParams would (the last of its results), but waiting
    // through Await.  None when it could not be sent or the wait was cut short.
    Result Execute(const char* sql, int count = 0, const Oid* types = nullptr,
                   const char* const* values = nullptr, const int* lengths = nullptr,
                   const int* formats = nullptr) {
        if (conn.get() == nullptr ||
            PQsendQueryParams(conn.get(), sql, count, types, values, lengths, formats, 0) != 1) {
            return nullptr;
        }
        Result last;
        while (Await()) {
            Result next(PQgetResult(conn.get()));
            if (!next) {
                return last;
            }
            last = std::move(next);
            const ExecStatusType status = PQresultStatus(last.get());
            if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH ||
                PQstatus(conn.get()) == CONNECTION_BAD) {
                return last;
            }
        }
        return nullptr;
    }

    // Why a call failed: the server's words, libpq's, or why the connection was closed.
    String Failure(const PGresult* result) const {
        if (conn.get() == nullptr &&
            (result == nullptr || PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) == nullptr)) {
            return closedBecause.empty() ? String(PostgreSQLDatabase::kNotConnectedMessage)
                                         : closedBecause;
        }
        return FailureText(conn.get(), result);
    }

    PostgreSQLDatabase* owner;
    Connection conn;
    // Why this object closed the connection itself; told by the calls still under way
    // then and by the pipelined inserts whose answers can no longer come.
    String closedBecause;
    // The connection was closed because the server stopped answering.
    bool silent = false;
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
InsertAnswer ReadAnswer(PostgreSQLDatabase::Session& session, const PendingInsert& insert) {
    InsertAnswer answer;
    answer.failure = insert.failure;
    const bool prepares = !insert.preparedKey.empty();
    const int commands = prepares ? 2 : 1;
    int ended = 0;
    for (;;) {
        PGconn* conn = session.conn.get();
        if (conn == nullptr || !session.Await()) {
            if (!answer.failure) {
                answer.failure = session.Failure(nullptr);
            }
            return answer;
        }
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

Boolean PostgreSQLDatabase::ServerSilent() const {
    return session_->silent;
}

std::chrono::milliseconds PostgreSQLDatabase::AnswerLimit() {
    return AnswerLimitSetting();
}

void PostgreSQLDatabase::SetAnswerLimit(std::chrono::milliseconds limit) {
    AnswerLimitSetting() = limit > std::chrono::milliseconds(0) ? limit : kAnswerLimit;
}

String PostgreSQLDatabase::SilentServerMessage() {
    return SilentText();
}

String PostgreSQLDatabase::EncryptPassword(const String& password, const String& user) {
    ReadInserts(0);
    ClearError();
    if (!Ready())
        return String();
    // Left to choose the method, libpq would ask the server with a blocking query; asked
    // here, the question waits like every other one.
    const Result shown = session_->Execute("show password_encryption");
    session_->Track();
    if (!shown || PQresultStatus(shown.get()) != PGRES_TUPLES_OK) {
        SetServerError(session_->Failure(shown.get()));
        return String();
    }
    const char* method = OnlyValue(shown.get());
    if (method == nullptr) {
        SetServerError("unexpected shape of result set returned for SHOW");
        return String();
    }
    std::unique_ptr<char, decltype(&PQfreemem)> hashed(
        PQencryptPasswordConn(session_->conn.get(), password.c_str(), user.c_str(), method),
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
    // The connection is looked up afresh each time: a wait cut short closes it.
    const auto leavePipeline = [&session] {
        PGconn* conn = session.conn.get();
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
    const auto takeAnswer = [&session] {
        InsertAnswer answer = ReadAnswer(session, session.waiting.front());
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
        // With the connection gone nothing can be sent again: the failure is told as it is.
        if (insert.row && writeObject_ && session.conn.Open()) {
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
    // Everything that decides where and how the connection goes is given here, so that
    // none of it comes from libpq's variables.  Our servers offer neither SSL nor GSSAPI;
    // a socket is never encrypted.
    const bool socket = !host.empty() && host.front() == '/';
    std::vector<std::pair<const char*, String>> parameters = {
        {"host", host},
        {"port", port},
        {"dbname", database},
        {"user", user},
        {"password", Password()},
        {"sslmode", socket ? "disable" : "prefer"},
        {"gssencmode", "disable"},
        {"channel_binding", "prefer"},
        {"target_session_attrs", "any"},
        {"client_encoding", "UTF8"}};
    if (!requirePeer_.empty()) {
        parameters.emplace_back("requirepeer", requirePeer_);
    }
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    // A parameter given empty counts as not given: libpq takes its variable's value.
    std::vector<const char*> given;
    for (const auto& [keyword, value] : parameters) {
        keywords.push_back(keyword);
        values.push_back(value.c_str());
        if (!value.empty()) {
            given.push_back(keyword);
        }
    }
    // libpq looks for a password file only when no password is given.
    if (!Password().empty()) {
        given.push_back("passfile");
    }
    const std::vector<String> stray = StrayLibpqVariables(given);
    if (!stray.empty()) {
        String names;
        for (const String& name : stray) {
            names += (names.empty() ? "" : ", ") + name;
        }
        SetServerError("Es wird keine Verbindung zum Datenbank-Server aufgebaut: die Umgebung "
                       "enthält libpq-Variablen (" +
                       names + "), die sie an einen anderen Ort lenken oder verändern könnten.");
        return False;
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    Connection conn(PQconnectStartParams(keywords.data(), values.data(), 0));
    if (conn.get() != nullptr) {
        PQsetNoticeProcessor(conn.get(), &OnNotice, nullptr);
    }
    const Waited waited = Establish(conn.get());
    // A failed attempt's half-made handle is finished when conn goes out of scope.
    if (waited == Waited::Ended) {
        SetServerError(EndedText());
        return False;
    }
    if (waited == Waited::Silent) {
        session_->silent = true;
        SetServerError(SilentText());
        return False;
    }
    if (waited == Waited::Ready) {
        session_->Reset(std::move(conn));
    }

    // Texts travel as UTF-8.  After a failed attempt this meets no connection and leaves
    // code 4, which is what callers report.
    SQLExecute("SET client_encoding TO 'UTF8'");
    // Open unless the statement's wait was cut short, which closes the connection.
    return session_->conn.Open();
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
    const Result result = session_->Execute(statement.c_str());
    session_->Track();
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
        SetServerError(session_->Failure(result.get()));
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
    const Result result = session_->Execute(statement.c_str(), 1, &type, &value, &length, &format);
    session_->Track();
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        SetServerError(session_->Failure(result.get()));
    }
}

Ref<RecordSet> PostgreSQLDatabase::SQLSelect(const String& statement) {
    ReadInserts(0);
    ClearError();
    if (!Ready()) {
        return nullptr;
    }
    Result result = session_->Execute(statement.c_str());
    session_->Track();
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        SetServerError(session_->Failure(result.get()));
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
        const InsertAnswer answer = ReadAnswer(session, session.waiting.front());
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
    // The insert's bytes leave libpq's buffer before the call returns, as with a blocking
    // send: a server that takes no more holds the call here.  Cut short, the connection is
    // closed, and every insert still waiting has failed: they are told now.
    if (!session.Await(false)) {
        ReadInserts(0);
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
    const Result result = session_->Execute("COMMIT");
    session_->Track();
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        SetServerError(session_->Failure(result.get()));
    }
}

// Large objects go through the server's SQL functions, not libpq's lo_* calls: those use
// the fast-path protocol, which can only block.  Same functions on the server, same
// descriptors, valid until the transaction ends.

Int32 PostgreSQLDatabase::CreateLargeObject() {
    ReadInserts(0);
    ClearError();
    if (!Ready()) {
        return 0;
    }
    const Result result = session_->Execute("select pg_catalog.lo_creat(-1)");
    session_->Track();
    const char* value = OnlyValue(result.get());
    const UInt32 oid =
        value != nullptr ? ParseNumber<UInt32>(value, static_cast<int>(std::strlen(value))) : 0;
    if (oid == InvalidOid) {
        SetServerError(session_->Failure(result.get()));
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
    const String object = std::to_string(static_cast<Oid>(oid));
    const String mode = std::to_string(readOnly ? INV_READ : INV_READ | INV_WRITE);
    const Oid types[] = {kOidOid, kInt4Oid};
    const char* values[] = {object.c_str(), mode.c_str()};
    const Result result = session_->Execute("select pg_catalog.lo_open($1, $2)", 2, types, values);
    session_->Track();
    const char* value = OnlyValue(result.get());
    if (value == nullptr) {
        SetServerError(session_->Failure(result.get()));
        return nullptr;
    }
    const int fd = ParseNumber<Int32>(value, static_cast<int>(std::strlen(value)));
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
        const String descriptor = std::to_string(fd_);
        const Oid type = kInt4Oid;
        const char* value = descriptor.c_str();
        session->Execute("select pg_catalog.lo_close($1)", 1, &type, &value);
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
    // The bytes travel as they are (binary), in pieces.
    const String descriptor = std::to_string(fd_);
    const Oid types[] = {kInt4Oid, kByteaOid};
    const int formats[] = {0, 1};
    for (size_t offset = 0; offset < data.size();) {
        const size_t length = std::min(kLargeObjectChunk, data.size() - offset);
        const char* values[] = {descriptor.c_str(), data.data() + offset};
        const int lengths[] = {0, static_cast<int>(length)};
        const Result result = session->Execute("select pg_catalog.lowrite($1, $2)", 2, types,
                                               values, lengths, formats);
        session->Track();
        const char* written = OnlyValue(result.get());
        if (written == nullptr ||
            ParseNumber<Int64>(written, static_cast<int>(std::strlen(written))) !=
                static_cast<Int64>(length)) {
            owner->SetServerError(session->Failure(result.get()));
            return;
        }
        offset += length;
    }
}
