// Runs that end before their conversion does, met as a user meets them: the converter (the
// wizard driver, which runs the whole wizard as the program does, signals included) ended
// by a signal or killed in the middle of the pass, a second converter on a folder under
// conversion, a cluster left with and without the finished mark, and a server that dies
// in the pass.  Every converter is a child process with a hard time limit, run as the
// legacy folder's owner (as root the unprivileged "nobody", else the current user) in a
// clean environment; after each interruption the next start must convert every record of
// the generated store (counted against the generator's summary) and leave no server
// running.

#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/UniqueFd.h"
#include "platform/settings/Settings.h"
#include "server/ServerSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <map>
#include <memory>
#include <ostream>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace flow_test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Big enough that the pass takes several seconds, so that it can be met in its middle.
const long long kBigStore = 300000;
// The wizard's own give-up, and the test's hard limit on a converter above it: a
// converter that hangs fails the test instead of holding ctest.
const char* const kTimeLimit = "150";
const std::chrono::seconds kHardLimit{240};

const char* const kSucceeded = "Finished page:       Konvertierung erfolgreich abgeschlossen";
const char* const kFailed = "Finished page:       Konvertierung fehlgeschlagen";
const char* const kAlreadyConverted =
    "In diesem Ordner befindet sich bereits eine Tobrinka 8 Datenbank";
const char* const kInterruptedNotice =
    "Folder page notice:  Eine frühere Konvertierung wurde nicht beendet; ihr Ordner "
    "\"Database\" wird beim Start beiseitegelegt.";
const char* const kBusyPage =
    "Answered:            folder page: Dieser Ordner wird gerade von einem anderen Konverter "
    "bearbeitet.";
const char* const kFinishedMark = "Konvertierung_abgeschlossen.txt";
const char* const kDefaultPath = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Who runs the converters: as root the unprivileged "nobody" (every Debian system has it,
// so the tests add no account), else the current user.
struct Account {
    bool switchTo = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

Account TheAccount() {
    Account a;
    a.uid = ::geteuid();
    a.gid = ::getegid();
    if (a.uid == 0) {
        if (const passwd* pw = ::getpwnam("nobody")) {
            a.switchTo = true;
            a.uid = pw->pw_uid;
            a.gid = pw->pw_gid;
        }
    }
    return a;
}

// A process started as the account in a clean environment with Debian's default search
// path for normal users, as a desktop user starts the program; its output goes to `output`.
void PrepareAsAccount(QProcess& p, const Account& a, const std::string& home,
                      const std::string& output) {
    QProcessEnvironment env;
    env.insert("HOME", QString::fromStdString(home));
    env.insert("PATH", kDefaultPath);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LANG", "C.UTF-8");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QString::fromStdString(home));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardOutputFile(QString::fromStdString(output));
    if (a.switchTo) {
        const uid_t uid = a.uid;
        const gid_t gid = a.gid;
        p.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);
        });
    }
}

// Ends a server as a crash would: held still, its children noted, the postmaster killed
// before them (so that the converter's connection, which dies with its backend, finds the
// server gone and not merely held), then every child; its pid file left behind.
void KillServer(long postmaster) {
    ::kill(static_cast<pid_t>(postmaster), SIGSTOP);
    const std::vector<long> children = tobrinka_test::ChildProcesses(postmaster);
    ::kill(static_cast<pid_t>(postmaster), SIGKILL);
    for (int i = 0; i < 1000 && tobrinka_test::ProcessAlive(postmaster); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (const long child : children)
        ::kill(static_cast<pid_t>(child), SIGKILL);
    tobrinka_test::ForgetDeadServerSockets();
}

bool LockIsFree(const std::string& root) {
    const UniqueFd fd(::open((root + "/.TobrinkaConverter.lock").c_str(), O_RDONLY | O_CLOEXEC));
    return fd.Valid() && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0;
}

std::vector<std::string> AsideFolders(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().rfind("Database abgebrochen ", 0) == 0)
            out.push_back(entry.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> TopLevel(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The entries by tag and message, each with its count, for a failure message.
std::string Kinds(const std::vector<LogEntry>& entries) {
    std::map<std::string, long> counts;
    for (const LogEntry& e : entries)
        ++counts[e.tag + ": " + e.message];
    std::string out;
    for (const auto& [kind, count] : counts)
        out += std::to_string(count) + " x " + kind + "\n";
    return out;
}

// A home whose Desktop holds the legacy folder "MusterDB" with a store written by
// make-legacy-store, and whose settings name the database password and legacy key of this
// test program; everything in it belongs to the account.  Whatever the test left running
// on it is ended when the object goes.
class Place {
public:
    explicit Place(long long records) {
        tobrinka_test::EnsureApplication();
        who_ = TheAccount();
        home_ = temp_.MakeFolder("home");
        fs::create_directories(home_ + "/Desktop");
        WriteSettings(home_ + "/.config");
        // The generator reads the legacy key from the same settings.
        const std::string summary = temp_.Path() + "/summary.json";
        QProcess generator;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home_));
        generator.setProcessEnvironment(env);
        generator.setProcessChannelMode(QProcess::MergedChannels);
        generator.start(QString::fromStdString(std::string(TOBRINKA_BINARY_DIR) +
                                               "/tools/make-legacy-store/make-legacy-store"),
                        {"--root", QString::fromStdString(Root()), "--records",
                         QString::number(records), "--summary", QString::fromStdString(summary)});
        if (!generator.waitForFinished(300000) || generator.exitStatus() != QProcess::NormalExit ||
            generator.exitCode() != 0) {
            problem_ = "make-legacy-store: " + generator.readAll().toStdString();
            return;
        }
        QFile file(QString::fromStdString(summary));
        if (file.open(QIODevice::ReadOnly))
            summary_ = QJsonDocument::fromJson(file.readAll()).object();
        if (summary_.isEmpty())
            problem_ = "no summary from make-legacy-store";
        ::chown(home_.c_str(), who_.uid, who_.gid);
        for (auto it = fs::recursive_directory_iterator(home_);
             it != fs::recursive_directory_iterator(); ++it)
            ::lchown(it->path().c_str(), who_.uid, who_.gid);
    }
    ~Place() {
        // Servers first, the clean way, then anything else of the test's runs.
        std::vector<std::string> clusters = AsideFolders(Root());
        clusters.push_back(Data());
        for (const std::string& data : clusters) {
            const long pid = tobrinka_test::PostmasterPid(data);
            if (pid > 0 && tobrinka_test::ProcessAlive(pid))
                tobrinka_test::StopServerNow(pid);
        }
        for (long pid : ProcessesMentioning(home_))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    const std::string& Problem() const { return problem_; }
    const Account& Who() const { return who_; }
    const std::string& Home() const { return home_; }
    std::string Root() const { return home_ + "/Desktop/MusterDB"; }
    std::string Data() const { return Root() + "/Database"; }
    std::string Log() const { return Root() + "/Logs/Conversion_Log.txt"; }
    const QJsonObject& Summary() const { return summary_; }

    // Runs one of the application's server programs as the account and waits; its exit
    // status.
    int ServerProgram(const std::string& name, const QStringList& arguments) const {
        QProcess p;
        PrepareAsAccount(p, who_, home_, temp_.Path() + "/" + name + ".out");
        p.start(QString::fromStdString(tobrinka_test::LauncherPath() + name), arguments);
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished(10000);
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private:
    tobrinka_test::TempDir temp_{"tobrinka-interrupt"};
    Account who_;
    std::string home_;
    QJsonObject summary_;
    std::string problem_;
};

// One start of the converter as a program, from "Weiter" to its end.
class Converter {
public:
    Converter(const Place& place, const std::string& name)
        : output_(place.Home() + "/report-" + name + ".txt") {
        PrepareAsAccount(process_, place.Who(), place.Home(), output_);
        process_.start(QString::fromStdString(std::string(TOBRINKA_BINARY_DIR) +
                                              "/tools/wizard-driver/wizard-driver"),
                       {"--time-limit", kTimeLimit, "--pictures",
                        QString::fromStdString(place.Home() + "/pictures-" + name)});
        if (process_.waitForStarted(30000))
            pid_ = process_.processId();
    }
    ~Converter() {
        if (Running())
            ::kill(static_cast<pid_t>(pid_), SIGKILL);
        process_.waitForFinished(10000);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    long Pid() const { return pid_; }
    bool Running() const { return pid_ > 0 && tobrinka_test::ProcessAlive(pid_); }
    // Waits for the end within the hard limit (a converter still there then is killed and
    // the test fails); its report, and its exit status in `exitCode` (-1: killed).
    std::string Finish(int* exitCode) {
        if (!process_.waitForFinished(int(std::chrono::milliseconds(kHardLimit).count()))) {
            ADD_FAILURE() << "the converter did not end within " << kHardLimit.count() << " s";
            ::kill(static_cast<pid_t>(pid_), SIGKILL);
            process_.waitForFinished(10000);
        }
        *exitCode = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        return ReadFile(output_);
    }

private:
    QProcess process_;
    std::string output_;
    long pid_ = 0;
};

// Rows of a table, -1 while it cannot be counted (no database, no table yet).
long Rows(PGconn* db, const std::string& table) {
    const tobrinka_test::PGresultPtr r = tobrinka_test::Exec(db, "select count(*) from " + table);
    return PQresultStatus(r.get()) == PGRES_TUPLES_OK ? std::atol(PQgetvalue(r.get(), 0, 0)) : -1;
}

// Waits until the converter's pass is writing records: the run's server is there (handed
// to the watchdog at once, so that no test leaves it behind) and NOTE, the first large
// table, has rows.  The server is asked on the port it really listens on: another
// account's server on 9977 moves the run to the next free one.  False when the converter
// ended first or the time ran out.
bool PassUnderWay(const Place& place, const Converter& converter) {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    long watched = 0;
    while (Clock::now() < deadline && converter.Running()) {
        const long pid = tobrinka_test::PostmasterPid(place.Data());
        if (pid > 0 && pid != watched && tobrinka_test::ProcessAlive(pid)) {
            tobrinka_test::WatchServer(pid);
            watched = pid;
        }
        if (const int port = tobrinka_test::PostmasterPort(place.Data()); watched > 0 && port > 0) {
            tobrinka_test::PGconnPtr db =
                tobrinka_test::Connect(port, "data", Settings::DatabasePassword());
            if (PQstatus(db.get()) == CONNECTION_OK && Rows(db.get(), "note") > 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// No process of the test's runs (converters, servers) is left; whatever is gets ended,
// so that the next test finds the machine as it was.
void ExpectNothingLeft(const Place& place) {
    // A server stopping gives its processes a moment to go.
    auto left = ProcessesMentioning(place.Home());
    for (int i = 0; i < 200 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = ProcessesMentioning(place.Home());
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the runs are still there";
    for (long pid : left)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// The converted cluster started again by its owner, as the user's next program would, and
// each table compared with the generator's summary: every record arrived, once.
void ExpectEveryRecord(const Place& place) {
    const std::string data = place.Data();
    std::string why;
    const int port =
        tobrinka_test::StartStoppedCluster(data, place.Root() + "/Logs/check.log", &why);
    const long pid = tobrinka_test::PostmasterPid(data);
    ASSERT_NE(port, 0) << why;
    {
        tobrinka_test::PGconnPtr db =
            tobrinka_test::Connect(port, "data", Settings::DatabasePassword());
        ASSERT_EQ(PQstatus(db.get()), CONNECTION_OK) << PQerrorMessage(db.get());
        long mails = 0;
        long attachments = 0;
        for (const QJsonValue& v : place.Summary()["main"].toObject()["tables"].toArray()) {
            const QJsonObject t = v.toObject();
            const std::string name = t["name"].toString().toStdString();
            const long records = t["records"].toInt();
            if (name == "EMAIL") {
                // Mails become attachments.
                mails = records;
                EXPECT_EQ(Rows(db.get(), "email"), 0);
                continue;
            }
            if (name == "ATTACHMENT") {
                attachments = records;
                continue;
            }
            if (records == 0)
                continue;
            const std::string target = name == "L_268_12" ? "l_270hjmqctccyqlqckq" : Lower(name);
            const long rows = Rows(db.get(), "\"" + target + "\"");
            if (name == "MAXID") {
                // Three id tables and the new list added, the old list's row removed.
                EXPECT_EQ(rows, records + 3) << name;
                continue;
            }
            // Lists keep only their records not marked deleted.
            const long expected =
                t.contains("kept") && name.rfind("L_", 0) == 0 ? t["kept"].toInt() : records;
            EXPECT_EQ(rows, expected) << name;
        }
        EXPECT_EQ(Rows(db.get(), "attachment"), attachments + mails);
        // Every mail of the attachments databases is linked to its list row.
        std::map<std::string, long> links;
        for (const QJsonValue& v : place.Summary()["attachments"].toArray()) {
            const QJsonObject byTable = v.toObject()["links"].toObject();
            for (auto it = byTable.begin(); it != byTable.end(); ++it)
                links[Lower(it.key().toStdString())] += it.value().toInt();
        }
        EXPECT_FALSE(links.empty());
        for (const auto& [table, count] : links)
            EXPECT_EQ(Rows(db.get(), table + " where attid > 0"), count) << table;
    }
    EXPECT_EQ(place.ServerProgram("pg_ctl",
                                  {"-D", QString::fromStdString(data), "-m", "fast", "-w", "stop"}),
              0);
    if (pid > 0 && tobrinka_test::ProcessAlive(pid))
        tobrinka_test::StopServerNow(pid);
}

// The next start on the folder: it converts, every record arrives, and nothing of it is
// left running.  Its report.
std::string ConvertAgain(const Place& place, const std::string& name) {
    std::string report;
    int exitCode = 0;
    {
        Converter next(place, name);
        report = next.Finish(&exitCode);
    }
    EXPECT_EQ(exitCode, 0) << report;
    EXPECT_TRUE(Contains(report, kSucceeded)) << report;
    EXPECT_TRUE(Exists(place.Data() + "/" + kFinishedMark));
    ExpectNothingLeft(place);
    if (Contains(report, kSucceeded)) {
        ExpectEveryRecord(place);
        ExpectNothingLeft(place);
    }
    return report;
}

// "Database" of an interrupted run set aside under its dated name, whole: exactly one
// such folder, holding the cluster without the finished mark.
std::string ExpectOneAside(const Place& place) {
    const std::vector<std::string> aside = AsideFolders(place.Root());
    EXPECT_EQ(aside.size(), 1u);
    if (aside.empty())
        return std::string();
    EXPECT_TRUE(Exists(aside[0] + "/base")) << "the part converted is kept";
    EXPECT_FALSE(Exists(aside[0] + "/" + kFinishedMark));
    return aside[0];
}

struct EndSignal {
    const char* name;
    int number;
};

void PrintTo(const EndSignal& s, std::ostream* out) {
    *out << s.name;
}

class EndedBySignal : public ::testing::TestWithParam<EndSignal> {};

// The program closed from the desktop, by the terminal or by its session in the middle of
// the pass: it stops its server, ends the run as a failed one and lets go of the folder.
TEST_P(EndedBySignal, EndsTheRunFailedAndTheNextStartConvertsEveryRecord) {
    const EndSignal& s = GetParam();
    Place place(kBigStore);
    ASSERT_EQ(place.Problem(), "");

    std::string report;
    int exitCode = 0;
    {
        Converter converter(place, "ended");
        ASSERT_TRUE(PassUnderWay(place, converter)) << converter.Finish(&exitCode);
        ASSERT_EQ(::kill(static_cast<pid_t>(converter.Pid()), s.number), 0);
        report = converter.Finish(&exitCode);
    }

    EXPECT_NE(exitCode, 0) << report;
    EXPECT_TRUE(Contains(report, "Exit code:           " + std::to_string(128 + s.number)))
        << report;
    EXPECT_FALSE(Contains(report, "erfolgreich")) << report;
    ExpectNothingLeft(place);
    EXPECT_TRUE(LockIsFree(place.Root()));
    EXPECT_FALSE(Exists(place.Data()));
    const std::string aside = ExpectOneAside(place);
    const std::vector<LogEntry> entries = ReadLog(place.Log());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().tag, "EndRun");
    EXPECT_TRUE(Contains(entries.back().message, s.name)) << entries.back().message;
    EXPECT_EQ(entries.back().detail, aside) << "the log says where \"Database\" went";
    // Whatever step the signal cut short says why, in German: never the driver's bare text
    // for a connection that is not there.
    for (const LogEntry& e : entries)
        EXPECT_FALSE(Contains(e.message, "An unknown error has occurred.")) << e.tag;

    ConvertAgain(place, "again");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal,
                         ::testing::Values(EndSignal{"SIGTERM", SIGTERM},
                                           EndSignal{"SIGINT", SIGINT},
                                           EndSignal{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// Killed outright (a crash, a power cut of the program alone): the server, in a session of
// its own, outlives it, and the folder holds a cluster without the finished mark.  The
// next start says so, stops that server, sets the cluster aside and converts anew.
TEST(KilledConverter, TheNextStartStopsItsServerSetsItAsideAndConvertsEveryRecord) {
    Place place(kBigStore);
    ASSERT_EQ(place.Problem(), "");

    long server = 0;
    int exitCode = 0;
    {
        Converter converter(place, "killed");
        ASSERT_TRUE(PassUnderWay(place, converter)) << converter.Finish(&exitCode);
        server = tobrinka_test::PostmasterPid(place.Data());
        ASSERT_EQ(::kill(static_cast<pid_t>(converter.Pid()), SIGKILL), 0);
        converter.Finish(&exitCode);
    }
    EXPECT_EQ(exitCode, -1);
    EXPECT_TRUE(tobrinka_test::ProcessAlive(server)) << "the server was expected to outlive it";
    EXPECT_TRUE(Exists(place.Data() + "/base"));
    EXPECT_FALSE(Exists(place.Data() + "/" + kFinishedMark));
    EXPECT_TRUE(LockIsFree(place.Root()));
    // Left running, it takes no connection of anyone: no TCP address, its socket in a
    // folder that only the server's account may enter.
    const std::string sockets = tobrinka_test::SocketFolderOf(place.Data());
    struct stat folder {};
    ASSERT_EQ(::lstat(sockets.c_str(), &folder), 0) << sockets;
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, place.Who().uid);
    EXPECT_FALSE(server_detail::PortTaken(tobrinka_test::PostmasterPort(place.Data())));

    const std::string report = ConvertAgain(place, "after-kill");
    EXPECT_FALSE(Exists(sockets)) << "the killed run's socket folder is taken away";

    EXPECT_TRUE(Contains(report, kInterruptedNotice)) << report;
    EXPECT_FALSE(Contains(report, kAlreadyConverted)) << report;
    EXPECT_FALSE(tobrinka_test::ProcessAlive(server)) << "the server left behind still runs";
    const std::string aside = ExpectOneAside(place);
    const std::vector<LogEntry> entries = ReadLog(place.Log());
    const auto begin = std::find_if(entries.begin(), entries.end(),
                                    [](const LogEntry& e) { return e.tag == "BeginRun"; });
    ASSERT_NE(begin, entries.end()) << Kinds(entries);
    EXPECT_EQ(begin->detail, aside);
}

// A second converter started while a conversion runs on the folder is told so on the
// folder page, never that the folder holds a converted database, and changes nothing; the
// first converts every record once.
TEST(SecondConverter, MeetsTheLockWhileAConversionRunsAndChangesNothing) {
    Place place(kBigStore);
    ASSERT_EQ(place.Problem(), "");
    const std::string lockFile = place.Root() + "/.TobrinkaConverter.lock";

    int firstCode = 0;
    Converter first(place, "first");
    ASSERT_TRUE(PassUnderWay(place, first)) << first.Finish(&firstCode);
    const std::vector<std::string> before = TopLevel(place.Root());
    const std::string lockBefore = ReadFile(lockFile);

    int secondCode = 0;
    std::string second;
    {
        Converter converter(place, "second");
        second = converter.Finish(&secondCode);
    }
    const bool firstStillRuns = first.Running();

    EXPECT_NE(secondCode, 0) << second;
    EXPECT_TRUE(Contains(second, kBusyPage)) << second;
    EXPECT_FALSE(Contains(second, kAlreadyConverted)) << second;
    EXPECT_FALSE(Contains(second, "Finished page:")) << second;
    EXPECT_EQ(TopLevel(place.Root()), before);
    if (firstStillRuns) {
        EXPECT_EQ(ReadFile(lockFile), lockBefore) << "the lock file tells the next start about "
                                                     "the run under way";
    }

    const std::string report = first.Finish(&firstCode);
    EXPECT_EQ(firstCode, 0) << report;
    EXPECT_TRUE(Contains(report, kSucceeded)) << report;
    EXPECT_TRUE(ReadLog(place.Log()).empty()) << Kinds(ReadLog(place.Log()));
    ExpectNothingLeft(place);
    if (Contains(report, kSucceeded))
        ExpectEveryRecord(place);
    ExpectNothingLeft(place);
}

// Only the finished mark makes a cluster a converted database: with it the start is
// hidden and nothing changes; without it (a run ended by a power cut after its server had
// gone) it is set aside and the store converted anew.
TEST(LeftCluster, WithTheFinishedMarkIsKeptWithoutItIsSetAsideAndConvertedAnew) {
    Place place(400);
    ASSERT_EQ(place.Problem(), "");
    ConvertAgain(place, "first");
    ASSERT_TRUE(Exists(place.Data() + "/" + kFinishedMark));
    const std::vector<std::string> converted = Tree(place.Data());

    std::string report;
    int exitCode = 0;
    {
        Converter converter(place, "converted");
        report = converter.Finish(&exitCode);
    }
    EXPECT_TRUE(
        Contains(report, std::string("Answered:            folder page: ") + kAlreadyConverted))
        << report;
    EXPECT_FALSE(Contains(report, "Finished page:")) << report;
    EXPECT_EQ(Tree(place.Data()), converted);
    EXPECT_TRUE(AsideFolders(place.Root()).empty());
    ExpectNothingLeft(place);

    ASSERT_TRUE(fs::remove(place.Data() + "/" + kFinishedMark));
    report = ConvertAgain(place, "unmarked");

    EXPECT_TRUE(Contains(report, kInterruptedNotice)) << report;
    const std::string aside = ExpectOneAside(place);
    const std::vector<LogEntry> entries = ReadLog(place.Log());
    const auto begin = std::find_if(entries.begin(), entries.end(),
                                    [](const LogEntry& e) { return e.tag == "BeginRun"; });
    ASSERT_NE(begin, entries.end()) << Kinds(entries);
    EXPECT_EQ(begin->detail, aside);
}

// The server killed in the middle of the pass: the run ends failed with one entry about
// the loss (not one per record that could no longer be written), no server is left, and
// the next start converts every record.
TEST(ServerLost, EndsTheRunFailedWithOneEntryAndTheNextStartConvertsEveryRecord) {
    Place place(kBigStore);
    ASSERT_EQ(place.Problem(), "");

    std::string report;
    int exitCode = 0;
    {
        Converter converter(place, "lost");
        ASSERT_TRUE(PassUnderWay(place, converter)) << converter.Finish(&exitCode);
        KillServer(tobrinka_test::PostmasterPid(place.Data()));
        report = converter.Finish(&exitCode);
    }

    EXPECT_TRUE(Contains(report, kFailed)) << report;
    ExpectNothingLeft(place);
    EXPECT_TRUE(LockIsFree(place.Root()));
    EXPECT_FALSE(Exists(place.Data()));
    ExpectOneAside(place);
    const std::vector<LogEntry> entries = ReadLog(place.Log());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().tag, "EndRun");
    EXPECT_LE(entries.size(), 2u) << "one entry about the lost server before the run's end, "
                                  << entries.size() << " in all:\n"
                                  << Kinds(entries);

    ConvertAgain(place, "after-loss");
}

} // namespace
