/*
 * Provides the shared helpers for the wizard flow tests: files, logs, folders, fake programs,
 * processes and a legacy store to convert. Home sets up a temporary machine, prepends a fake-bin
 * folder to PATH and stubs the kernel shared-memory read, so the converter runs against test data.
 * ServerGuard wraps the window's OpenDBTimer so that any postmaster started for the Database
 * folder is noted and can later be stopped. ReadLog splits the conversion log into tagged entries
 * for assertions, and AppWithPrograms builds an app folder whose PostgreSQL programs can be
 * swapped for failing scripts.
 */
#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/Shell.h"
#include "platform/settings/Settings.h"
#include "platform/valentina/VWriter.h"
#include "prefs/PreferencesWrap.h"
#include "wizard/ConvWindow.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace flow_test {

// Each tick first looks up the postmaster for data_, passes a newly seen pid to WatchServer once
// and remembers it in watched_, then runs the timer's own action. Call this before the timer
// fires, or an early server is not watched.
void ServerGuard::Watch(ConvWindow& w) {
    // The old action is copied before it is replaced, so the wrapper calls it rather than itself.
    std::function<void()> tick = w.OpenDBTimer->Action;
    w.OpenDBTimer->Action = [this, tick] {
        if (long pid = tobrinka_test::PostmasterPid(data_); pid > 0 && pid != watched_) {
            tobrinka_test::WatchServer(pid);
            watched_ = pid;
        }
        tick();
    };
}

// A pid file whose process is gone, as after a crash, counts as no server and yields 0.
long ServerGuard::RunningPid() const {
    const long pid = tobrinka_test::PostmasterPid(data_);
    return pid > 0 && tobrinka_test::ProcessAlive(pid) ? pid : 0;
}

// Both are checked because the pid named by data_ and the last pid seen by Watch can differ, for
// example after the pid file is removed.
void ServerGuard::StopIfRunning() {
    if (long pid = RunningPid())
        tobrinka_test::StopServerNow(pid);
    if (watched_ > 0 && tobrinka_test::ProcessAlive(watched_))
        tobrinka_test::StopServerNow(watched_);
}

// A missing or unreadable file gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Parent folders are made first. On failure ASSERT_TRUE only returns from this function; the
// caller goes on.
void WriteFile(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    ASSERT_TRUE(out.good()) << path;
}

// symlink_status makes a dangling symlink count as existing. Errors give false.
bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Folders and files alike, as paths relative to folder and sorted, so results compare directly. A
// missing folder gives an empty list.
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        out.push_back(fs::relative(it->path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<LogEntry> ReadLog(const std::string& path) {
    // A head is a bracketed timestamp, a tag, an optional " #n" and then the message. The lazy tag
    // stops before " #n", so "dbFirstInitDB 2 #3] x" gives tag "dbFirstInitDB 2", number 3 and
    // message "x". Without " #n" the number is 0.
    static const std::regex head(
        R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} (.*?)( #(\d+))?\] (.*)$)");
    std::vector<LogEntry> entries;
    std::istringstream in(ReadFile(path));
    std::string line;
    bool continued = false; // the entry has a line after its first
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, head)) {
            LogEntry e;
            e.tag = m[1];
            e.number = m[3].matched ? std::atoi(m[3].str().c_str()) : 0;
            e.message = m[4];
            entries.push_back(e);
            continued = false;
        } else if (!entries.empty()) {
            std::string& d = entries.back().detail;
            // Only the second and later lines get a newline in front, so lines "a" and "b" give
            // detail "a\nb".
            d += (continued ? "\n" : "") + line;
            continued = true;
        }
    }
    return entries;
}

std::vector<std::string> Tags(const std::vector<LogEntry>& entries) {
    std::vector<std::string> tags;
    for (const LogEntry& e : entries)
        tags.push_back(e.tag);
    return tags;
}

// ---- FakeCommands ---------------------------------------------------------------------

FakeCommands::FakeCommands(const tobrinka_test::TempDir& dir) {
    // Child processes that look programs up on PATH find scripts in fake-bin before the real ones.
    // If PATH is unset, a fallback is used, and the destructor restores that fallback rather than
    // leaving PATH unset.
    bin_ = dir.MakeFolder("fake-bin");
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "/usr/bin:/bin";
    ::setenv("PATH", (bin_ + ":" + savedPath_).c_str(), 1);
}

FakeCommands::~FakeCommands() {
    ::setenv("PATH", savedPath_.c_str(), 1);
}

void FakeCommands::Add(const std::string& name, const std::string& body) {
    const std::string path = bin_ + "/" + name;
    // The script appends a line to name.runs before running the body, so Runs counts every call,
    // even when the body fails.
    WriteFile(path, "#!/bin/sh\necho run >> '" + bin_ + "/" + name + ".runs'\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

int FakeCommands::Runs(const std::string& name) const {
    const std::string text = ReadFile(bin_ + "/" + name + ".runs");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// ---- Home ---------------------------------------------------------------------------------

Home::Home() {
    // The machine and the fake commands are both built over temp_, then the kernel value is
    // stubbed and Desktop and Documents are made.
    machine_ = std::make_unique<tobrinka_test::TestMachine>(temp_);
    commands_ = std::make_unique<FakeCommands>(temp_);
    Kernel("18446744073692774399");
    MakeFolder(Desktop());
    MakeFolder(Documents());
}

void Home::Kernel(const std::optional<std::string>& value) {
    // The reader captures the shared kernel_ by value, so a later Kernel call changes what it
    // returns, and reads are counted there.
    kernel_->value = value;
    auto kernel = kernel_;
    ::Machine::Current().ReadKernelShmmax = [kernel](String& text) -> Int32 {
        ++kernel->reads;
        // With no value set, the reader reports ENOENT. Otherwise the value is returned with a
        // trailing newline.
        if (!kernel->value)
            return ENOENT;
        text = *kernel->value + "\n";
        return 0;
    };
}

std::string Home::MakeFolder(const std::string& path) const {
    fs::create_directories(path);
    // Every folder from the temporary folder down must be open to the server's account.
    for (fs::path p = path; p.string().size() > temp_.Path().size(); p = p.parent_path())
        ::chmod(p.c_str(), 0755);
    return path;
}

std::string Home::MakeLegacyRoot(const std::string& path) const {
    MakeFolder(path + "/Data");
    WriteFile(path + "/Data/s.vdb", "");
    return path;
}

void Home::WritePreferences(const std::string& location) const {
    const std::string definition =
        PreferencesWrap::TextTreeDefinition({{"language", "de"}, {"datalocation", location}});
    WriteFile(Config() + "/Tobrinka Preferences/TobrinkaPreferences.qpre",
              PreferencesWrap::Wrap(definition));
}

// ---- event loop helpers -------------------------------------------------------------------

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // done is checked before the deadline, so a condition already true returns true even with a
    // zero limit. Each wait processes events for at most 20 ms.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

DialogAnswerer::DialogAnswerer(std::function<bool(QWidget*)> answer)
    : timer_(std::make_unique<QTimer>()) {
    timer_->setInterval(20);
    // Every 20 ms the active modal widget, if any, is offered to answer; only true returns are
    // counted. The timer is owned here, so destroying the answerer stops it.
    QObject::connect(timer_.get(), &QTimer::timeout, [this, answer] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (answer(modal))
                ++answered_;
        }
    });
    timer_->start();
}

DialogAnswerer::~DialogAnswerer() = default;

// ---- processes ---------------------------------------------------------------------------

std::vector<long> ProcessesMentioning(const std::string& text) {
    std::vector<long> pids;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only numeric /proc entries are processes. Their NUL-separated arguments are joined with
        // spaces, so text can span arguments.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = ReadFile(it->path().string() + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(text) != std::string::npos && tobrinka_test::ProcessAlive(std::stol(name)))
            pids.push_back(std::stol(name));
    }
    return pids;
}

// ---- a store without failures ------------------------------------------------------------

void WriteCleanLegacyStore(const std::string& root,
                           const std::function<void(VDatabaseWriter&)>& more) {
    using V = VWriterValue;
    // Data holds an empty s.vdb and Tobrinka.qdb, written with Settings::LegacyKey; Attachments is
    // left empty. The row counts, NOTE 2, ACCOUNT 1 and TEXTMODULE 1, are the ones
    // ExpectCleanStoreRows checks.
    fs::create_directories(root + "/Data");
    fs::create_directories(root + "/Attachments");
    WriteFile(root + "/Data/s.vdb", "");
    VDatabaseWriter w;
    ASSERT_TRUE(w.Create(root + "/Data/Tobrinka.qdb", Settings::LegacyKey())) << w.ErrString();
    ASSERT_TRUE(w.CreateTable("NOTE", {{"TITLE", "VarChar"}}));
    w.Insert("NOTE", {V::Text("Erste Notiz")});
    w.Insert("NOTE", {V::Text("Zweite Notiz")});
    ASSERT_TRUE(w.CreateTable("ACCOUNT", {{"NAME", "VarChar"}}));
    w.Insert("ACCOUNT", {V::Text("Kasse")});
    ASSERT_TRUE(w.CreateTable("TEXTMODULE", {{"NAME", "VarChar"}}));
    w.Insert("TEXTMODULE", {V::Text("Gruß")});
    ASSERT_TRUE(w.CreateTable("MAXID", {{"OBJECT", "VarChar"}, {"MAXID", "long"}}));
    // MAXID gives each list table its highest id: 1 for L_268 and 701 for L_268_12, the same as
    // the DOCID and ITEMID written below.
    w.Insert("MAXID", {V::Text("L_268"), V::Integer(1)});
    w.Insert("MAXID", {V::Text("L_268_12"), V::Integer(701)});
    ASSERT_TRUE(w.CreateTable("L_268", {{"DOCID", "long"}, {"F_1", "long"}, {"DELETED", "bool"}}));
    w.Insert("L_268", {V::Integer(1), V::Integer(101), V::Bool(false)});
    ASSERT_TRUE(w.CreateTable("L_268_12", {{"ITEMID", "long"},
                                           {"DELETED", "bool"},
                                           {"F_1", "date"},
                                           {"F_2", "date"},
                                           {"F_3", "double"},
                                           {"F_4", "long"},
                                           {"f_5", "VarChar"},
                                           {"F_6", "VarChar"},
                                           {"parent", "long"}}));
    w.Insert("L_268_12", {V::Integer(701), V::Bool(false), V::Date(2004, 5, 17),
                          V::Date(2009, 3, 14), V::Real(12.5), V::Integer(4701),
                          V::Text("Position 701"), V::Text("1"), V::Integer(1)});
    // more can add tables or rows while the writer is still open, before Close.
    if (more)
        more(w);
    w.Close();
    ASSERT_EQ(w.ErrNumber(), 0) << w.ErrString();
    // Folders and the store are opened up so the server's account can read them.
    for (const char* folder : {"", "/Data", "/Attachments"})
        ::chmod((root + folder).c_str(), 0755);
    ::chmod((root + "/Data/Tobrinka.qdb").c_str(), 0644);
}

std::string AppWithPrograms(const Home& home,
                            const std::vector<std::pair<std::string, std::string>>& replaced) {
    // Resources entries other than PostgreSQL are symlinked into the app. PostgreSQL's bin gets
    // links to initdb, pg_ctl and createdb. create_symlink throws if the links already exist, so
    // call this once per Home.
    const std::string real = std::string(TOBRINKA_APP_DIR) + "/Resources";
    const std::string app = home.MakeFolder(home.Temp().Path() + "/app");
    home.MakeFolder(app + "/bin");
    const std::string bin = home.MakeFolder(app + "/Resources/PostgreSQL/080402/bin");
    for (const auto& entry : fs::directory_iterator(real))
        if (entry.path().filename() != "PostgreSQL")
            fs::create_symlink(entry.path(),
                               app + "/Resources/" + entry.path().filename().string());
    for (const char* tool : {"initdb", "pg_ctl", "createdb"})
        fs::create_symlink(real + "/PostgreSQL/080402/bin/" + tool, bin + "/" + tool);
    for (const auto& [tool, script] : replaced) {
        // The symlink is removed first so WriteFile makes a new script instead of writing through
        // the link into the real program.
        fs::remove(bin + "/" + tool);
        WriteFile(bin + "/" + tool, "#!/bin/sh\n" + script + "\n");
        fs::permissions(bin + "/" + tool, fs::perms(0755));
    }
    return app + "/bin/TobrinkaConverter";
}

void ExpectCleanStoreRows(PGconn* db) {
    EXPECT_EQ(tobrinka_test::QueryValue(db, "select count(*) from note"), "2");
    EXPECT_EQ(tobrinka_test::QueryValue(db, "select count(*) from account"), "1");
    EXPECT_EQ(tobrinka_test::QueryValue(db, "select count(*) from textmodule"), "1");
    EXPECT_EQ(tobrinka_test::QueryValue(db, "select count(*) from l_270hjmqctccyqlqckq"), "1");
}

// A result of 0 from StartStoppedCluster is taken as failure and its reason is returned. Success
// gives an empty string.
std::string StartConverted(const std::string& root) {
    std::string why;
    if (tobrinka_test::StartStoppedCluster(root + "/Database", root + "/Logs/check.log", &why) == 0)
        return why;
    return "";
}

std::string StopConverted(const std::string& root) {
    const std::string data = root + "/Database";
    Shell shell;
    // -w makes pg_ctl wait until the server has stopped. Its output is returned only when it
    // fails.
    shell.Execute(tobrinka_test::LauncherFolder() + "pg_ctl " +
                  tobrinka_test::AccountOption(tobrinka_test::ServerAccountOf(data)) + " -D " +
                  FolderItem(data).ShellPath() + " -w stop");
    return shell.ErrorCode() == 0 ? "" : "pg_ctl stop: " + shell.ReadAll();
}

void WriteSettings(const std::string& configFolder) {
    std::filesystem::create_directories(configFolder + "/tobrinka-converter");
    const std::string ini = configFolder + "/tobrinka-converter/settings.ini";
    WriteFile(ini, "DatabasePassword=" + Settings::DatabasePassword() +
                       "\nLegacyKey=" + Settings::LegacyKey() + "\n");
    // Readable by its owner alone, as the converter requires.
    ::chmod(ini.c_str(), 0600);
}

std::string PictureFolder(const std::string& test) {
    return std::string(TOBRINKA_BINARY_DIR) + "/test-pictures/wizard_flow/" + test;
}

// An O_PATH handle keeps the old folder, so the destructor can go back with fchdir even if that
// folder's path has changed. ok_ is false if either open or chdir fails.
WorkingIn::WorkingIn(const std::string& folder)
    : before_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    ok_ = before_.Valid() && ::chdir(folder.c_str()) == 0;
}

WorkingIn::~WorkingIn() {
    if (before_.Valid()) {
        [[maybe_unused]] const int back = ::fchdir(before_.Get());
    }
}

} // namespace flow_test
