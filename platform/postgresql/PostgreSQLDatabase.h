#pragma once
// The target database driver over libpq.  libpq's header stays out of this header.

#include "platform/framework/Database.h"
#include "platform/framework/Types.h"

#include <chrono>
#include <functional>
#include <memory>

class PostgreSQLLargeObject;

class PostgreSQLDatabase : public Database {
public:
    // Error codes: the server (or libpq on a live connection) rejected the call; the
    // object has no connection.
    // No call waits for the server beyond a signal asking the program to end (EndSignal):
    // the wait ends at once, the call fails with kServerError and a text naming the
    // signal, and the connection is closed, so every later call fails at once with
    // kNotConnected.  Nor does a call wait for a server that gives no sign at all (nothing
    // to read, nothing taken from what is sent, and none of its processes on this machine
    // working: ProgressWatch) for AnswerLimit: it fails the same way, with the text "Der
    // Datenbank-Server antwortet seit 2 Minuten nicht." (the limit in its words), and
    // ServerSilent tells so.  A statement that takes long while the server goes on
    // answering or working has no time limit of its own.
    static constexpr Int32 kServerError = 3;
    static constexpr Int32 kNotConnected = 4;
    static constexpr const char* kNotConnectedMessage = "An unknown error has occurred.";

    PostgreSQLDatabase();
    ~PostgreSQLDatabase() override;

    Int32 Port() const { return port_; }
    void SetPort(Int32 port) { port_ = port; }
    // The account the server must run as, for a connection through a Unix socket (libpq's
    // requirepeer: the kernel tells who holds the socket's other end, and a connection to
    // anyone else is refused before a password is sent).  Empty: not asked.
    String RequirePeer() const { return requirePeer_; }
    void SetRequirePeer(const String& account) { requirePeer_ = account; }

    // Opens the connection (closing an open one first) and then sets the client encoding
    // to UTF-8; after a failed attempt that statement leaves code 4.  True when open.
    Boolean Connect() override;
    void Close() override;
    Boolean IsConnected() const;
    // True once a call gave up on the server because it stopped answering (until the next
    // Connect).
    Boolean ServerSilent() const;
    // How long a call waits for a server that gives no sign: ProgressWatch's silence limit,
    // the one bound of every wait of the program (two minutes unless changed; tests shorten
    // it).  A limit of 0 or less restores the two minutes.
    static constexpr std::chrono::milliseconds kAnswerLimit{120000};
    static std::chrono::milliseconds AnswerLimit();
    static void SetAnswerLimit(std::chrono::milliseconds limit);
    // The text of a call that gave up on a silent server, with the limit in effect.
    static String SilentServerMessage();
    // Why there is no connection, in German words for the log (kNotConnectedMessage says
    // nothing of it): the program is being ended by a signal, the server stopped
    // answering, the server ended the connection (with libpq's words), or the connection
    // was closed by the program or never made.  Empty while connected.
    String NotConnectedReason() const;
    // The password of `user` hashed the way the connected server stores it (libpq's
    // PQencryptPasswordConn), to send instead of the clear text; empty (with ErrorCode set)
    // when there is no connection or the hashing failed.
    String EncryptPassword(const String& password, const String& user);

    void SQLExecute(const String& statement) override;
    // A statement with one parameter, $1, the bytes as a bytea value (sent as they are,
    // so they need no escaping); errors as for SQLExecute.
    void SQLExecuteBytes(const String& statement, const String& bytes);
    // Large object bytes up to this size travel inside one statement; larger ones are
    // written in pieces.
    static constexpr size_t kLargestInlineObject = 8 * 1024 * 1024;
    Ref<RecordSet> SQLSelect(const String& statement) override;
    // One parameterised INSERT per call, prepared once per table and column set.
    // Names are folded to lower case and quoted (QuoteIdent).  A NUL byte in a text
    // value travels as the four characters \000.  While inserts are pipelined (below) and
    // no transaction is open, the call returns without waiting for the server's answer.
    // A large object column's bytes become a new large object inside the insert itself,
    // stored and committed together with its row.
    void InsertRecord(const String& table, const DatabaseRecord& row) override;
    // The same, with what the caller names the row by in its reports (its record number,
    // say): a failure read later from the pipeline comes back with it.  Virtual, as the
    // two-argument one is, so that a stand-in can keep the records to itself.
    virtual void InsertRecord(const String& table, const DatabaseRecord& row, const String& label);
    // Sends COMMIT only when a transaction is open; otherwise nothing goes to the server.
    void Commit() override;

    // ---- Pipelined inserts ----------------------------------------------------------
    // A bulk load of one insert per record would spend most of its time waiting for each
    // answer.  Pipelined, InsertRecord sends its statement and returns at once; the insert
    // still runs and commits on its own, in the order sent, exactly as if it had waited.
    // A failure known before anything is sent (no connection) still shows in ErrorCode at
    // once, after the failures of the inserts sent before it.  The server's answers are
    // read when PipelineDepth inserts wait, before any other call uses the connection, and
    // by FinishInserts; each insert the server refused is handed to the handler, in the
    // order the inserts were sent, with the code and message InsertRecord would have set
    // and the label it was given.
    // Inside a transaction (opened with SQLExecute) inserts wait for their answer as usual.
    struct InsertFailure {
        String table; // as given to InsertRecord
        Int32 code;
        String message;
        String label; // as given to InsertRecord; empty when none was
    };
    using InsertFailureHandler = std::function<void(const InsertFailure& failure)>;
    // Makes one large object of the bytes, step by step and in a transaction of its own,
    // and answers its number, or -1 after it has told of the failure itself.
    using LargeObjectWriter = std::function<Int64(const String& bytes)>;
    // Starts pipelining with this handler (after reading the answers still due to the
    // previous one).  The handler may use this object; when it throws, the failure it
    // was given is done with and the others stay due.
    // With a writer, a row whose large objects cannot be made with it is not lost: its
    // objects are made once more by the writer (-1 for one that fails) and the row is
    // sent again and waits for its answer; only a failure of that insert reaches the
    // handler.  The answers behind it are read first and told after it, so failures come
    // in the order the rows were sent.  Once the connection is gone (lost, or closed by a
    // signal asking the program to end) nothing is sent again: the failure is told as it
    // is.  Objects too large to travel inside one insert are made by the writer before
    // their row is sent.
    void PipelineInserts(InsertFailureHandler onFailure, LargeObjectWriter writer = nullptr);
    // Reads every answer still due, reporting failures, and makes inserts wait again.
    void FinishInserts();
    // How many inserts may wait for their answer at once (at least 1; 1 reads each answer
    // before InsertRecord returns, so a failure is reported within its own call).
    Int32 PipelineDepth() const { return pipelineDepth_; }
    void SetPipelineDepth(Int32 depth) { pipelineDepth_ = depth < 1 ? 1 : depth; }

    // The OID of a new, empty large object; 0 on failure.
    Int32 CreateLargeObject();
    // Opens a large object inside the current transaction; none on failure.
    Ref<PostgreSQLLargeObject> OpenLargeObject(Int32 oid, Boolean readOnly);

    // A name from outside (legacy table or column) as an SQL identifier: folded to lower
    // case as the server folds a bare name, then double-quoted with inner quotes doubled,
    // so it can only ever name something.
    static String QuoteIdent(const String& name);

    // Where the server's notices and warnings go (never stderr).  Without a handler they
    // are dropped.  One handler for the process.
    using NoticeHandler = std::function<void(const String& message)>;
    static void SetNoticeHandler(NoticeHandler handler);

    struct Session;

private:
    friend class PostgreSQLLargeObject;
    // Checks the connection before a call; sets code 4 and answers false without one.
    bool Ready();
    void SetServerError(const String& message);
    // Reads the answers of waiting inserts, oldest first, until at most `keep` wait, and
    // hands each failure to the handler (or drops it when `report` is false).  With none
    // left waiting the connection leaves pipeline mode, ready for any other call.
    void ReadInserts(size_t keep, bool report = true);
    // Tells the handler of a failed insert (a copy of it: it may replace the one held).
    void Report(InsertFailure failure);
    // The way of a row whose insert failed with its large objects: see PipelineInserts.
    void Redo(const String& table, const String& label, DatabaseRecord row);

    Int32 port_ = 5432;
    String requirePeer_;
    Int32 pipelineDepth_ = 256;
    InsertFailureHandler onInsertFailure_; // set while inserts are pipelined
    LargeObjectWriter writeObject_;        // optional, while inserts are pipelined
    bool redoing_ = false;                 // a row sent again waits for its answer
    std::shared_ptr<Session> session_;
};

// An open large object.  Releasing the last reference closes it, unless the transaction
// it was opened in has already ended (the server closed it then).
class PostgreSQLLargeObject {
public:
    ~PostgreSQLLargeObject();
    PostgreSQLLargeObject(const PostgreSQLLargeObject&) = delete;
    PostgreSQLLargeObject& operator=(const PostgreSQLLargeObject&) = delete;

    // Writes all bytes at the current position (the start for a fresh handle).  Sets the
    // database's error only when it fails; an empty text writes nothing.
    void Write(const String& data);

private:
    friend class PostgreSQLDatabase;
    PostgreSQLLargeObject(std::weak_ptr<PostgreSQLDatabase::Session> session, int fd,
                          UInt64 transaction);
    std::weak_ptr<PostgreSQLDatabase::Session> session_;
    int fd_;
    UInt64 transaction_;
};
