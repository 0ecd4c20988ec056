// Runs that do not finish a conversion, through the real window and server: each ends on
// the failed finished page with no server left, "Database" taken away, set aside or left
// as it was before the run, the log saying where, and the folder's lock free; then a
// second run on the same folder converts.

#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "tools/wizard-driver/WizardDriver.h"
#include "wizard/Button.h"
#include "wizard/ConvWindow.h"
#include "wizard/Flow.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/file.h>
#include <vector>

namespace {

using namespace flow_test;
namespace fs = std::filesystem;

enum class Fault {
    NoData,          // "Run 1"
    NoDataEarlierDb, // "Run 1" with an empty "Database" made before the run
    NoAttachments,   // "Run 2", after the main database went over
    ServerSilent,    // the server never answers
    InitdbFails,     // the cluster cannot be made
    StartFails,      // the server cannot be started
    WrongKey,        // the main database does not open: nothing converted
    ServerLost,      // the server killed in the middle of the pass
};
enum class Left { Gone, Aside, Empty };

struct FailCase {
    const char* name;
    Fault fault;
    Left database;
    const char* tag; // an entry the fault writes
};

void PrintTo(const FailCase& c, std::ostream* out) {
    *out << c.name;
}

// Ends a server as a crash would: every process of it killed, its pid file left behind.
void KillServer(long postmaster) {
    std::vector<long> children;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string stat = ReadFile(it->path().string() + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        long ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 &&
            ppid == postmaster)
            children.push_back(std::stol(it->path().filename().string()));
    }
    for (long pid : children)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    ::kill(static_cast<pid_t>(postmaster), SIGKILL);
}

// Kills the server the first time the record bar paints in the second table or later: a
// paint of Refresh(True) happens inside the pass, at the latest at each table's end.
class KillerInThePass : public QObject {
public:
    KillerInThePass(ConvWindow& w, std::string data) : w_(w), data_(std::move(data)) {
        w_.DSProgressBar->Widget()->installEventFilter(this);
    }
    ~KillerInThePass() override { w_.DSProgressBar->Widget()->removeEventFilter(this); }
    bool Killed() const { return killed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!killed_ && event->type() == QEvent::Paint && w_.TableProgressBar->Value() >= 2) {
            if (long pid = tobrinka_test::PostmasterPid(data_); pid > 0) {
                KillServer(pid);
                killed_ = true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ConvWindow& w_;
    std::string data_;
    bool killed_ = false;
};

bool LockIsFree(const std::string& root) {
    const int fd = ::open((root + "/.TobrinkaConverter.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

std::vector<std::string> AsideFolders(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().rfind("Database abgebrochen ", 0) == 0)
            out.push_back(entry.path().string());
    return out;
}

wizard_driver::Report DriveOnce(const std::string& pictures) {
    ResetQuit();
    tobrinka_test::ResetWindowState();
    wizard_driver::Options options;
    options.picturesFolder = pictures;
    options.timeLimitSeconds = 300;
    return wizard_driver::Drive(options);
}

class FailedRun : public ::testing::TestWithParam<FailCase> {};

TEST_P(FailedRun, LeavesTheFolderReadyForAnotherTry) {
    const FailCase& c = GetParam();
    Home home;
    tobrinka_test::EnsureApplication();
    const std::string root = home.Desktop() + "/MusterDB";
    WriteCleanLegacyStore(root);
    home.MakeFolder(root);
    const std::string data = root + "/Database";
    ServerGuard guard(data);
    ConvWindow& w = tobrinka_test::Window();
    guard.Watch(w);
    const std::string log = root + "/Logs/Conversion_Log.txt";
    const char* savedKey = std::getenv("TOBRINKA_LEGACY_KEY");
    const std::string key = savedKey ? savedKey : "";
    std::unique_ptr<KillerInThePass> killer;

    switch (c.fault) {
    case Fault::NoData:
        fs::remove_all(root + "/Data");
        break;
    case Fault::NoDataEarlierDb:
        fs::remove_all(root + "/Data");
        home.MakeFolder(data);
        break;
    case Fault::NoAttachments:
        fs::remove_all(root + "/Attachments");
        break;
    case Fault::ServerSilent:
        home.Commands().Add("ps", "echo ' 4711 ?        00:00:00 postgres'");
        WizardFlow::SetServerWaitLimit(std::chrono::milliseconds(2000));
        break;
    case Fault::InitdbFails:
        ::Machine::Current().ExecutablePath =
            AppWithPrograms(home, {{"initdb", "echo 'initdb: kein Platz' >&2; exit 1"}});
        break;
    case Fault::StartFails:
        ::Machine::Current().ExecutablePath = AppWithPrograms(
            home, {{"pg_ctl", "for a; do last=$a; done\n"
                              "[ \"$last\" = start ] && { echo 'pg_ctl: kaputt' >&2; exit 1; }\n"
                              "exec '" +
                                  std::string(TOBRINKA_APP_DIR) +
                                  "/Resources/PostgreSQL/080402/bin/pg_ctl' \"$@\""}});
        WizardFlow::SetServerWaitLimit(std::chrono::milliseconds(2000));
        break;
    case Fault::WrongKey:
        ::setenv("TOBRINKA_LEGACY_KEY", "not-the-key-the-store-was-written-with", 1);
        break;
    case Fault::ServerLost:
        killer = std::make_unique<KillerInThePass>(w, data);
        break;
    }

    const wizard_driver::Report first = DriveOnce(PictureFolder(std::string("failed-") + c.name));

    EXPECT_EQ(first.pagesSeen, (std::vector<Int32>{0, 1, 2, 3}));
    EXPECT_EQ(first.finishedTitle, "Konvertierung fehlgeschlagen");
    EXPECT_FALSE(first.timedOut);
    if (killer) {
        EXPECT_TRUE(killer->Killed()) << "the pass ended before the server could be killed";
    }
    EXPECT_TRUE(ProcessesMentioning(root).empty()) << "a server of the run is still there";
    EXPECT_EQ(guard.RunningPid(), 0);
    EXPECT_TRUE(LockIsFree(root));

    const std::vector<std::string> aside = AsideFolders(root);
    switch (c.database) {
    case Left::Gone:
        EXPECT_FALSE(Exists(data));
        EXPECT_TRUE(aside.empty());
        break;
    case Left::Empty:
        EXPECT_TRUE(Exists(data));
        EXPECT_TRUE(Tree(data).empty());
        EXPECT_TRUE(aside.empty());
        break;
    case Left::Aside:
        EXPECT_FALSE(Exists(data));
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(Exists(aside[0] + "/base")) << "the part converted is kept";
        break;
    }
    const std::vector<LogEntry> entries = ReadLog(log);
    const std::vector<std::string> tags = Tags(entries);
    EXPECT_NE(std::find(tags.begin(), tags.end(), c.tag), tags.end()) << c.tag;
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().tag, "EndRun");
    EXPECT_EQ(entries.back().detail, c.database == Left::Aside ? aside.at(0) : data)
        << "the log says where \"Database\" went";
    // Why the run failed and what became of "Database" are two sentences.
    const std::string& ended = entries.back().message;
    const auto said = ended.find(" Der ");
    ASSERT_NE(said, std::string::npos) << ended;
    EXPECT_EQ(ended[said - 1], '.') << ended;
    if (c.fault == Fault::WrongKey) {
        // The store that does not open is the one cause: told once, and nothing that
        // needed it was tried and logged after it.
        EXPECT_EQ(tags, (std::vector<std::string>{"ConvertTobrinkaDB", "EndRun"}));
        for (const LogEntry& e : entries)
            EXPECT_EQ(e.message.find("existiert nicht"), std::string::npos) << e.message;
    }

    // The fault mended, the same folder converts.
    killer.reset();
    ::Machine::Current().ExecutablePath = tobrinka_test::BuildExecutablePath();
    WizardFlow::SetServerWaitLimit(std::chrono::milliseconds(120000));
    fs::remove(home.Temp().Path() + "/fake-bin/ps");
    if (savedKey)
        ::setenv("TOBRINKA_LEGACY_KEY", key.c_str(), 1);
    else
        ::unsetenv("TOBRINKA_LEGACY_KEY");
    if (!Exists(root + "/Data") || !Exists(root + "/Attachments")) {
        fs::remove_all(root + "/Data");
        WriteCleanLegacyStore(root);
    }

    const wizard_driver::Report second = DriveOnce(PictureFolder(std::string("retry-") + c.name));

    EXPECT_EQ(second.pagesSeen, (std::vector<Int32>{0, 1, 2, 3}));
    EXPECT_EQ(second.finishedTitle, "Konvertierung erfolgreich abgeschlossen");
    EXPECT_TRUE(Exists(data + "/base"));
    EXPECT_EQ(guard.RunningPid(), 0);
    EXPECT_TRUE(ProcessesMentioning(root).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedRun,
    ::testing::Values(
        FailCase{"NoData", Fault::NoData, Left::Gone, "Run 1"},
        FailCase{"NoDataIntoAnEarlierEmptyDatabase", Fault::NoDataEarlierDb, Left::Empty, "Run 1"},
        FailCase{"NoAttachments", Fault::NoAttachments, Left::Aside, "Run 2"},
        FailCase{"ServerNeverAnswers", Fault::ServerSilent, Left::Gone, "OpenDBTimer"},
        FailCase{"InitdbFails", Fault::InitdbFails, Left::Gone, "dbFirstInitDB 2"},
        FailCase{"StartFails", Fault::StartFails, Left::Gone, "dbStartLocalServerPt2 2"},
        FailCase{"WrongLegacyKey", Fault::WrongKey, Left::Gone, "EndRun"},
        FailCase{"ServerLostMidPass", Fault::ServerLost, Left::Aside, "EndRun"}),
    [](const auto& info) { return std::string(info.param.name); });

// A "Database" that holds something else than a cluster was not made by a run: the start
// says so and touches nothing, also the lock comes free again.
TEST(FailedRunStart, LeavesAForeignDatabaseUntouched) {
    Home home;
    tobrinka_test::EnsureApplication();
    const std::string root = home.Desktop() + "/MusterDB";
    WriteCleanLegacyStore(root);
    WriteFile(root + "/Database/Notizen.txt", "meins");
    ConvWindow& w = tobrinka_test::Window();

    const wizard_driver::Report report = DriveOnce(PictureFolder("foreign-database"));

    EXPECT_EQ(report.pagesSeen, (std::vector<Int32>{0, 1}));
    EXPECT_EQ(Tree(root + "/Database"), std::vector<std::string>{"Notizen.txt"});
    EXPECT_EQ(ReadFile(root + "/Database/Notizen.txt"), "meins");
    ASSERT_EQ(home.Machine().MessageBoxes().size(), 1u);
    EXPECT_NE(home.Machine().MessageBoxes()[0].find("nicht leer"), std::string::npos);
    EXPECT_FALSE(w.StartButton->Visible());
    EXPECT_FALSE(Exists(root + "/Logs/Conversion_Log.txt"));
    EXPECT_TRUE(LockIsFree(root));
}

} // namespace
