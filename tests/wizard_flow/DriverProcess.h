#pragma once
// The converter as a program, started the way a user's desktop starts it: the wizard
// driver of this build (with --app naming this build's converter) in a clean environment
// with Debian's default search path and a home of its own, as this process's account or,
// as root, as another account of the machine through runuser.  Every process of one run
// carries a marker in its environment, so that whatever a run leaves behind (a server
// above all) is found afterwards, and ended.

#include "tests/wizard_flow/AccountSupport.h"

#include <libpq-fe.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QProcess;

namespace flow_test {

// This process's own account.
Account Self();
// An existing account of the machine, run through runuser; none when the machine has no
// such account or this process is not root.
std::optional<Account> OtherAccount(const std::string& name);

// Makes `path` a home for one account's converter: the settings with this test program's
// database password and legacy key, preferences naming `dataLocation` (when not empty) in
// "datalocation", and Desktop; everything in it belongs to the account.
void MakeDriverHome(const std::string& path, const Account& who,
                    const std::string& dataLocation = std::string());

// One run of the wizard driver, started when made.
class DriverRun {
public:
    // `options`: further options of the driver ("--server-answer-limit", "5");
    // `environment`: variables ("NAME=value") the driver gets on top of the clean ones.
    DriverRun(const Account& who, const std::string& home, const std::string& pictures,
              int timeLimitSeconds = 300, const std::vector<std::string>& options = {},
              const std::vector<std::string>& environment = {});
    // A run still going is ended, with everything it started.
    ~DriverRun();
    DriverRun(const DriverRun&) = delete;
    DriverRun& operator=(const DriverRun&) = delete;

    // Waits at most `limit` for the driver's end; a driver still running then is ended
    // (and `*exitCode` is -1, as for any end that is not a normal exit).  The report it
    // printed is returned; what went to its standard error is Errors().
    std::string Finish(std::chrono::seconds limit, int* exitCode);
    const std::string& Errors() const { return errors_; }
    // The text every process of this run carries in its environment.
    const std::string& Marker() const { return marker_; }
    // The wizard driver's own process (through runuser, the child that became it), the one
    // a signal meant for the program goes to; 0 when it has already ended.
    long ProgramPid() const;

private:
    std::unique_ptr<QProcess> process_;
    std::string marker_;
    std::string errors_;
};

// A field of the driver's report ("Finished page", "Finished text", "Log entries written"):
// its text, the lines of a field that runs over several joined by "\n"; a field given
// more than once (as "Answered") gives each, one per line.  Empty when the report has none.
std::string ReportField(const std::string& report, const std::string& label);

// Runs `arguments` as `who` in the same clean environment and waits (at most two
// minutes); the exit code, -1 when the program did not end normally.
int RunAs(const Account& who, const std::string& home, const std::vector<std::string>& arguments,
          std::string* output = nullptr);

// Processes that carry `marker` in their environment or name `folder` in their command
// line (none of them ended).
std::vector<long> ProcessesOfRun(const std::string& marker, const std::string& folder);

// Processes still there that carry `marker` in their environment or name `folder` in their
// command line.  A stopping server is given a few seconds to go; whatever is still there
// then is ended, and returned.
std::vector<long> EndLeftovers(const std::string& marker, const std::string& folder);

// One line per item below `folder` (the folder itself as "."), links never followed: its
// path, kind, owner, group, permission bits and, for a file, its size; with `times`, also
// each folder's time of last change, so that an item made and taken away again shows.
std::vector<std::string> Snapshot(const std::string& folder, bool times = false);

// What a whole conversion of a store written by make-legacy-store holds, from the
// generator's summary (JSON): the rows of every table, and the list rows each list table
// links to an attachment.
std::map<std::string, long> ConvertedRows(const std::string& summary);
std::map<std::string, long> ConvertedLinks(const std::string& summary);

// The converted database in `data` opened again, as Tobrinka 8 would: its server started
// by the cluster's owner on the first free port from 9977 (its log in `logFile`), watched,
// and stopped again as `who` through this build's launcher when the object goes, whatever
// happened in between.
class ReopenedDatabase {
public:
    ReopenedDatabase(const Account& who, std::string home, std::string data,
                     const std::string& logFile);
    ~ReopenedDatabase();
    ReopenedDatabase(const ReopenedDatabase&) = delete;
    ReopenedDatabase& operator=(const ReopenedDatabase&) = delete;
    // True when the server runs and "data" answers; Error() says why not.
    bool Open() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    // The first value of a query's answer ("" and a test failure when it fails).
    std::string Value(const std::string& sql) const;
    // Row count of every table of the public schema.
    std::map<std::string, long> Tables() const;
    // The connection to "data" (none when it did not open).
    PGconn* Handle() const;

private:
    Account who_;
    std::string home_;
    std::string data_;
    // The launchers' account option when root starts the server ("" otherwise).
    std::string account_;
    std::string error_;
    long pid_ = 0;
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace flow_test
