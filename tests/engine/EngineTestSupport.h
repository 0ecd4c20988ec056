#pragma once
// What the engine's tests share: legacy files written with the legacy writer, the
// conversion log read back entry by entry, and a fixture that runs one private server
// for a whole test program and gives each test an empty database "data", empty legacy
// folders, an empty log and a fresh connection of the window.

#include "platform/framework/Types.h"
#include "platform/valentina/VWriter.h"
#include "tests/support/ServerFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class ConvWindow;

namespace engine_test {

// One legacy table to write: its name, fields and records (one value per field).
struct LegacyTable {
    std::string name;
    std::vector<VFieldDef> fields;
    std::vector<std::vector<VWriterValue>> records;
};

// Writes a new legacy database file keyed with the program's legacy key; fails the test
// when the writer refuses anything.
void WriteLegacyDatabase(const std::string& path, const std::vector<LegacyTable>& tables);

// One entry of the conversion log.
struct LogEntry {
    std::string tag;
    int number = 0;
    std::string message;
    // The lines after the first, joined by "\n" (the detail, as a rule).
    std::string detail;
};
std::vector<LogEntry> ParseLog(const std::string& text);
// "tag" or "tag #n" of each entry, for comparing whole logs at a glance.
std::vector<std::string> Tags(const std::vector<LogEntry>& entries);

// The bytes of a PNG file of the given size (opaque, with a little pattern).
std::string PngBytes(int width, int height);

// A port on localhost that nothing listens on at the moment of asking.
int FreePort();

// The engine's state of the window back to its start-up values: no legacy database, no
// cursor, row or table name, TempDOCID 1, currentAttDB 0, the pass not ended, and the
// progress controls at 0.
void ResetEngineState(ConvWindow& w);

// Runs `step` with the conversion log made unreachable, so that the first entry ends the
// program there (message box, quit): the window shows the progress of that moment.  True
// when the step was ended that way.
bool RunUntilFirstLogEntry(ConvWindow& w, const std::function<void()>& step);

// Another session's lock on the large objects' pages, so that a large object write of the
// window waits for it and fails once the window's connection gives up (its lock_timeout,
// set here).  A statement time-out short enough to cut a write would also cut any statement
// of a busy machine.  The lock goes when the conversion log first holds `releaseOn` (so a
// later write succeeds), or at Release() or the end of the scope.
class LargeObjectLock {
public:
    LargeObjectLock(ConvWindow& w, tobrinka_test::ServerFixture& server,
                    std::string releaseOn = std::string());
    ~LargeObjectLock();
    LargeObjectLock(const LargeObjectLock&) = delete;
    LargeObjectLock& operator=(const LargeObjectLock&) = delete;
    // True when the lock was taken (else the reason is in Error()).
    bool Held() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    void Release();

private:
    bool Run(const char* sql);
    ConvWindow& w_;
    tobrinka_test::PGconnPtr holder_;
    std::string error_;
    bool released_ = false;
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

class EngineServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // A new private server in place of the test program's one, for a test after one that
    // ended it; nothing is done while it runs.
    static void ReplaceServerIfGone();
    void SetUp() override;
    void TearDown() override;

    // Empties the target database and the legacy folders, removes the log, resets the
    // window's engine state, and connects the window (Connect).
    void Fresh();

    ConvWindow& W();
    tobrinka_test::ServerFixture& Server() { return *server_; }
    std::string DataFolder() const;        // <root>/Data
    std::string AttachmentsFolder() const; // <root>/Attachments
    std::string MainFile() const;          // <root>/Data/Tobrinka.qdb

    // Writes the legacy main database, and the attachments database of number n.
    void WriteMain(const std::vector<LegacyTable>& tables);
    void WriteAttachments(int number, const std::vector<LegacyTable>& tables);
    // Opens the legacy main database into TempDB as the pass does.
    void OpenMain();
    // The steps of the pass on the main database: a new legacy database object, then
    // ConvertTobrinkaDB (tables, records, id fix-ups).
    void ConvertMain();
    // Only the table loop: CreateTables and TransferContents for every legacy table.
    void TransferAllTables();
    // The attachments loop of the pass: one turn per item of "Attachments", until the pass
    // is told to end.
    void TransferAttachments();

    // Rows of a query as texts ("<null>" for NULL); a failed query fails the test.
    std::vector<std::vector<std::string>> Rows(const std::string& sql);
    // The first value of a query; "" when it has no row.
    std::string Value(const std::string& sql);
    // A statement run on the test's own connection; false (no test failure) when it fails.
    bool Execute(const std::string& sql);
    // The bytes of a large object.
    std::string LargeObject(const std::string& oid);
    long LargeObjectCount();

    std::vector<LogEntry> Log();
    std::vector<std::string> LogTags() { return Tags(Log()); }

    tobrinka_test::PGconnPtr connection_;

private:
    static tobrinka_test::ServerFixture* server_;
    static bool up_;
};

} // namespace engine_test
