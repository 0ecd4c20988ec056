#pragma once
// What the wizard flow tests share: a private home with the machine seam pointed into it,
// stand-ins for system commands on PATH, the conversion log read back as entries, and a
// small legacy store that converts without a single failure.

#include "platform/framework/Types.h"
#include "platform/framework/UniqueFd.h"
#include "tests/support/ServerFixture.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ConvWindow;
class QTimer;
class QWidget;
class VDatabaseWriter;

namespace flow_test {

// One entry of Conversion_Log.txt: the tag (method and step, without the number), the
// number (0 when none is written), the message and the detail line (empty when none).
struct LogEntry {
    std::string tag;
    int number = 0;
    std::string message;
    std::string detail;
};
// The entries of a log file; a missing file gives none.  Entries are told apart by their
// "[YYYY-MM-DD HH:MM:SS " opening; any other line is the detail of the entry before it.
std::vector<LogEntry> ReadLog(const std::string& path);
std::vector<std::string> Tags(const std::vector<LogEntry>& entries);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
bool Exists(const std::string& path);
// Every path below `folder`, relative to it, sorted.
std::vector<std::string> Tree(const std::string& folder);

// Commands of the machine replaced for one test: a folder in front of PATH that holds
// small scripts under the commands' names.  Each run is counted.  PATH comes back when the
// object goes.
class FakeCommands {
public:
    explicit FakeCommands(const tobrinka_test::TempDir& dir);
    ~FakeCommands();
    FakeCommands(const FakeCommands&) = delete;
    FakeCommands& operator=(const FakeCommands&) = delete;
    // `body` is /bin/sh script text run after the count.
    void Add(const std::string& name, const std::string& body);
    int Runs(const std::string& name) const;

private:
    std::string bin_;
    std::string savedPath_;
};

// A temporary folder with the seam of tobrinka_test::TestMachine (home with its Desktop and
// Documents, /etc, answered message boxes) and a kernel that reports a sufficient
// shared-memory limit; each reading of the kernel's value is counted.  One per test program run:
// the wizard window is a single instance.
class Home {
public:
    Home();
    const tobrinka_test::TempDir& Temp() const { return temp_; }
    tobrinka_test::TestMachine& Machine() { return *machine_; }
    FakeCommands& Commands() { return *commands_; }
    // What the running kernel reports as kernel.shmmax from now on; none: the reading
    // fails as a missing /proc file does.
    void Kernel(const std::optional<std::string>& value);
    int KernelReads() const { return kernel_->reads; }
    std::string HomePath() const { return temp_.Path() + "/home"; }
    std::string Desktop() const { return HomePath() + "/Desktop"; }
    std::string Documents() const { return HomePath() + "/Documents"; }
    std::string Config() const { return HomePath() + "/.config"; }
    std::string Library() const { return HomePath() + "/.local/share"; }
    std::string Etc() const { return temp_.Path() + "/etc"; }
    // Makes a folder (and its parents) reachable by the server's account.
    std::string MakeFolder(const std::string& path) const;
    // A legacy root in the shape the folder dialog accepts: "Data" with "s.vdb".
    std::string MakeLegacyRoot(const std::string& path) const;
    // The encrypted legacy preferences file naming `location` under "datalocation".
    void WritePreferences(const std::string& location) const;

private:
    tobrinka_test::TempDir temp_{"tobrinka-flow"};
    std::unique_ptr<tobrinka_test::TestMachine> machine_;
    std::unique_ptr<FakeCommands> commands_;
    struct KernelState {
        std::optional<std::string> value;
        int reads = 0;
    };
    std::shared_ptr<KernelState> kernel_ = std::make_shared<KernelState>();
};

// Stops whatever server a data directory still has, whatever happened in the test, and
// hands a server the wizard starts to the fixture's watchdog as soon as it is there.
class ServerGuard {
public:
    explicit ServerGuard(std::string data) : data_(std::move(data)) {}
    ~ServerGuard() { StopIfRunning(); }
    ServerGuard(const ServerGuard&) = delete;
    ServerGuard& operator=(const ServerGuard&) = delete;
    // Watches at every tick of the window's server timer (before the tick's own work).
    void Watch(ConvWindow& w);
    long RunningPid() const;
    // The server the watch saw last under the data directory's path (0: none yet), for a
    // test in which that path comes to lead elsewhere.
    long WatchedPid() const { return watched_; }
    void StopIfRunning();

private:
    std::string data_;
    long watched_ = 0;
};

// Runs the event loop until `done` holds or the time runs out; true when it holds.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Answers the next modal dialogs from a timer while the test runs the code that opens
// them: `answer` gets each modal widget once it shows and returns true when it answered.
class DialogAnswerer {
public:
    explicit DialogAnswerer(std::function<bool(QWidget*)> answer);
    ~DialogAnswerer();
    DialogAnswerer(const DialogAnswerer&) = delete;
    DialogAnswerer& operator=(const DialogAnswerer&) = delete;
    int Answered() const { return answered_; }

private:
    std::unique_ptr<QTimer> timer_;
    int answered_ = 0;
};

// Process ids of every process whose command line mentions `text` (a folder of the test).
std::vector<long> ProcessesMentioning(const std::string& text);

// A legacy main database that converts without one failure: the three id tables, MAXID
// with the row of the old list table, L_268 and its list L_268_12, and an empty
// "Attachments" folder.  `more` may add tables of its own before the file is closed.
void WriteCleanLegacyStore(const std::string& root,
                           const std::function<void(VDatabaseWriter&)>& more = {});

// A copy of the application folder whose server programs can be swapped: every item of
// Resources is a link to the build's, except the launchers named in `replaced` (tool,
// /bin/sh script text).  Gives the path of its program file, for the machine seam's
// ExecutablePath.
std::string AppWithPrograms(const Home& home,
                            const std::vector<std::pair<std::string, std::string>>& replaced);

// The rows WriteCleanLegacyStore's records make, each once, checked on a connection to
// the converted database "data".
void ExpectCleanStoreRows(PGconn* db);

// The converted "Database" of `root` opened again as Tobrinka 8 would: its server started
// by the cluster's owner on the first free port from 9977 (its log Logs/check.log) and
// watched, so that it never outlives the test.  Empty when it runs, else pg_ctl's words;
// connect to "data" on tobrinka_test::PostmasterPort(root + "/Database") then.
std::string StartConverted(const std::string& root);
// Its server stopped again: empty when it stopped, else pg_ctl's words.
std::string StopConverted(const std::string& root);

// settings.ini in `configFolder`/tobrinka-converter with the database password and legacy
// key this test program uses, as a user writes it.
void WriteSettings(const std::string& configFolder);

// The folder for the page pictures of one test, under the build tree.
std::string PictureFolder(const std::string& test);

// This program's working folder, for as long as the object lives: a driver started
// meanwhile starts there.
class WorkingIn {
public:
    explicit WorkingIn(const std::string& folder);
    ~WorkingIn();
    WorkingIn(const WorkingIn&) = delete;
    WorkingIn& operator=(const WorkingIn&) = delete;
    bool Ok() const { return ok_; }

private:
    UniqueFd before_;
    bool ok_ = false;
};

} // namespace flow_test
