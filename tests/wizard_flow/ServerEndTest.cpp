// The run's server ends when the run ends, met through the converter as a program (the
// wizard driver, which runs the whole wizard as the program does, signals included): the
// conversion's own backend killed in the pass, the postmaster frozen just as the stop
// begins, the whole server frozen in the pass and the converter told to end, the
// converter killed while initdb makes the cluster and started again at once, two
// converters on two folders started together, the whole server frozen in the pass with
// nobody telling the converter (it gives up once its answer limit is over), and initdb
// frozen with the converter told to end.  After each, no process of the run is left
// and no finished mark lies beside a server that did not stop cleanly, and the next start
// converts every record of the generated store, counted against the generator's summary
// in the converted cluster opened again on the port it really uses.
//
// The converters run as this process's account; as root, the killed-in-initdb case also
// runs them as "nobody" (through runuser), where the server programs need no change of
// account.

#include "tests/wizard_flow/DriverProcess.h"
#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/UniqueFd.h"
#include "platform/settings/Settings.h"
#include "tools/make-legacy-store/LegacyStore.h"
#include "wizard/ConvWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace flow_test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const char* const kSucceeded = "Konvertierung erfolgreich abgeschlossen";
const char* const kWithErrors = "Konvertierung mit Fehlern abgeschlossen";
const char* const kFailed = "Konvertierung fehlgeschlagen";
const char* const kAsidePrefix = "Database abgebrochen ";

// A pass of several seconds here, so that it can be met in its middle.
const long long kLongPass = 200000;
// Enough that the stop after the pass has a checkpoint to write.
const long long kMiddlePass = 100000;
// The store the generator writes by default: the run is over in seconds.
const long long kSmallStore = 400;
// The driver's own give-up, above every wait of the converter.
const int kDriverLimit = 400;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- processes ---------------------------------------------------------------------------

std::string ProcFile(long pid, const char* name) {
    return ReadFile("/proc/" + std::to_string(pid) + "/" + name);
}

std::string CommandLine(long pid) {
    std::string text = ProcFile(pid, "cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// The fields of /proc/<pid>/stat after the program name: [0] is the state, [19] the start
// time.  Empty when the process is gone.
std::vector<std::string> StatFields(long pid) {
    const std::string stat = ProcFile(pid, "stat");
    const size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos)
        return fields;
    size_t at = close + 2;
    while (at < stat.size()) {
        size_t end = stat.find(' ', at);
        if (end == std::string::npos)
            end = stat.size();
        fields.push_back(stat.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

char State(long pid) {
    const std::vector<std::string> f = StatFields(pid);
    return f.empty() || f[0].empty() ? 0 : f[0][0];
}

// Seconds since the machine started, on the clock that process start times count on.
double BootSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A process as it was seen: its id with its start time, so that the id taken again by
// another program is never mistaken for it (nor signalled).
struct Seen {
    long pid = 0;
    std::string start;
    std::string what;
};

Seen See(long pid) {
    const std::vector<std::string> f = StatFields(pid);
    return Seen{pid, f.size() > 19 ? f[19] : std::string(), CommandLine(pid)};
}

bool StillThere(const Seen& s) {
    if (s.pid <= 0 || !tobrinka_test::ProcessAlive(s.pid))
        return false;
    const std::vector<std::string> f = StatFields(s.pid);
    return f.size() > 19 && f[19] == s.start;
}

std::string Describe(const std::vector<Seen>& seen) {
    std::string out;
    for (const Seen& s : seen) {
        const char state = StillThere(s) ? State(s.pid) : 0;
        out += "  " + std::to_string(s.pid) + (state ? std::string(" [") + state + "]" : "") +
               ": " + s.what + "\n";
    }
    return out;
}

// Children of a process, from the kernel's own list: quick enough to ask every
// millisecond.
std::vector<long> Children(long pid) {
    std::vector<long> out;
    const std::string text = ProcFile(pid, ("task/" + std::to_string(pid) + "/children").c_str());
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            out.push_back(std::atol(text.substr(at, end - at).c_str()));
        at = end + 1;
    }
    return out;
}

// The postmaster that serves `data`: postmaster.pid names it (a positive id; initdb's
// single-user server writes its own negated) and it is the server program on that folder.
long ServingPostmaster(const std::string& data) {
    const long pid = tobrinka_test::PostmasterPid(data);
    if (pid <= 0 || !tobrinka_test::ProcessAlive(pid))
        return 0;
    const std::string line = CommandLine(pid);
    return Contains(line, "postgres") && Contains(line, data) ? pid : 0;
}

// Whether the process is a postmaster on `data` (the server program with "-D <data>"),
// whether or not its pid file is written yet.
bool IsServerOn(long pid, const std::string& data) {
    std::string name = ProcFile(pid, "comm");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name == "postgres" && Contains(CommandLine(pid), " -D " + data + " ");
}

// The backend that serves the conversion's connection to the database "data"; the test
// itself never connects while a run goes on.  0 when there is none.
long ConversionBackend(long postmaster) {
    if (postmaster <= 0)
        return 0;
    for (const long child : Children(postmaster))
        if (CommandLine(child).rfind("postgres: tobrinkaserver data ", 0) == 0)
            return child;
    return 0;
}

// Whether `ancestor` is `pid` or one of its parents, grandparents, ...
bool DescendsFrom(long pid, long ancestor) {
    for (int i = 0; i < 64 && pid > 1; ++i) {
        if (pid == ancestor)
            return true;
        const std::vector<std::string> f = StatFields(pid);
        if (f.size() < 2)
            return false;
        pid = std::atol(f[1].c_str());
    }
    return false;
}

bool Among(const Seen& s, const std::vector<Seen>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](const Seen& l) { return l.pid == s.pid && l.start == s.start; });
}

// The programs a killed run left working: those there at the kill, and the steps of
// making or starting its cluster they took afterwards (they carry the run's marker, or
// name its folder).  A server of the run is apart: one whose start had begun before the
// kill may still come up after it (the last step before it becomes the server cannot be
// undone), so it is noted as the run's server, not as a program that went on.  A new run
// on the same folder carries the same marker; its programs are told apart as its driver's
// descendants (or those of a program of its seen before), and its first one is noted with
// what of the killed run still worked then, its servers included.
class KilledRunPrograms {
public:
    // `servers`: postmasters on the folder at the kill, which outlive it by design;
    // `killedAt`: the kill on the clock of BootSeconds.
    KilledRunPrograms(std::string marker, std::string data, std::vector<Seen> atKill,
                      std::vector<long> servers, double killedAt)
        : marker_(std::move(marker)), data_(std::move(data)), all_(std::move(atKill)),
          servers_(std::move(servers)), killedAt_(killedAt) {
        for (const long pm : servers_)
            serversSeen_.push_back(See(pm));
    }
    ~KilledRunPrograms() {
        for (const Seen& s : Working())
            ::kill(static_cast<pid_t>(s.pid), SIGKILL);
        for (const Seen& s : Servers())
            tobrinka_test::StopServerNow(s.pid);
    }
    KilledRunPrograms(const KilledRunPrograms&) = delete;
    KilledRunPrograms& operator=(const KilledRunPrograms&) = delete;

    // One look; `newDriver`: the new run's driver, 0 while there is none.
    void Look(long newDriver) {
        for (const long pid : ProcessesOfRun(marker_, data_)) {
            const Seen s = See(pid);
            if (s.start.empty() || Among(s, new_) ||
                std::any_of(servers_.begin(), servers_.end(),
                            [&](long pm) { return DescendsFrom(pid, pm); }))
                continue;
            if (newDriver > 0 && OfNewRun(pid, newDriver)) {
                new_.push_back(s);
                if (!firstNew_ && Contains(s.what, data_)) {
                    firstNew_ = s;
                    atFirstNew_ = Working();
                    for (const Seen& server : Servers())
                        atFirstNew_.push_back(server);
                }
                continue;
            }
            if (IsServerOn(pid, data_)) {
                // The killed run's server, seen at the kill as the step that was to become
                // it, or come up afterwards.
                servers_.push_back(pid);
                serversSeen_.push_back(s);
                continue;
            }
            if (Among(s, all_))
                continue;
            {
                all_.push_back(s);
                // A step of making or starting the cluster (not a helper that a dying program
                // ran on its way out), started after the parent-death signals have had their
                // moment to go down the line (a shell may fork once more before its own
                // comes).
                const double started = std::atof(s.start.c_str()) / double(::sysconf(_SC_CLK_TCK));
                if (WorksOnCluster(pid) && started - killedAt_ > kSignalsDown) {
                    Seen told = s;
                    told.what += "(started " + std::to_string(long((started - killedAt_) * 1000)) +
                                 " ms after the kill, to 10 ms)";
                    late_.push_back(told);
                }
            }
        }
    }
    std::vector<Seen> Working() const {
        std::vector<Seen> working;
        for (const Seen& s : all_)
            if (StillThere(s) && !Among(s, serversSeen_))
                working.push_back(s);
        return working;
    }
    // The killed run's servers that are still there.
    std::vector<Seen> Servers() const {
        std::vector<Seen> there;
        for (const Seen& s : serversSeen_)
            if (StillThere(s))
                there.push_back(s);
        return there;
    }
    const std::vector<Seen>& Late() const { return late_; }
    // The new run's first program on the folder.
    const std::optional<Seen>& FirstNew() const { return firstNew_; }
    const std::vector<Seen>& AtFirstNew() const { return atFirstNew_; }

private:
    static constexpr double kSignalsDown = 0.1; // seconds

    bool WorksOnCluster(long pid) const {
        std::string name = ProcFile(pid, "comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        return name == "postgres" || name == "initdb" || name == "pg_ctl" || name == "createdb" ||
               Contains(CommandLine(pid), data_);
    }
    bool OfNewRun(long pid, long newDriver) const {
        if (DescendsFrom(pid, newDriver))
            return true;
        return std::any_of(new_.begin(), new_.end(), [&](const Seen& n) {
            return StillThere(n) && DescendsFrom(pid, n.pid);
        });
    }

    std::string marker_;
    std::string data_;
    std::vector<Seen> all_;
    std::vector<long> servers_;
    std::vector<Seen> serversSeen_;
    double killedAt_ = 0;
    std::vector<Seen> late_;
    std::vector<Seen> new_;
    std::optional<Seen> firstNew_;
    std::vector<Seen> atFirstNew_;
};

// The processes the test has frozen (SIGSTOP); whatever of them the run has not ended is
// killed when the object goes, so that no frozen server outlives a failed test.
class Frozen {
public:
    Frozen() = default;
    ~Frozen() {
        for (const Seen& s : seen_)
            if (StillThere(s))
                ::kill(static_cast<pid_t>(s.pid), SIGKILL);
    }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;

    // Stops the process; true when it is held (stopped, not ended) afterwards.
    bool Freeze(long pid) {
        const Seen s = See(pid);
        if (s.start.empty() || ::kill(static_cast<pid_t>(pid), SIGSTOP) != 0)
            return false;
        seen_.push_back(s);
        for (int i = 0; i < 200; ++i) {
            if (State(pid) == 'T')
                return StillThere(s);
            std::this_thread::sleep_for(milliseconds(1));
        }
        return false;
    }
    // The postmaster first, so that it makes no new child, then each child.
    bool FreezeServer(long postmaster) {
        if (!Freeze(postmaster))
            return false;
        bool all = true;
        for (const long child : Children(postmaster))
            all = Freeze(child) && all;
        return all;
    }
    const std::vector<Seen>& Processes() const { return seen_; }
    std::vector<Seen> StillHeld() const {
        std::vector<Seen> left;
        for (const Seen& s : seen_)
            if (StillThere(s))
                left.push_back(s);
        return left;
    }

private:
    std::vector<Seen> seen_;
};

// Every process of the servers that run on a data folder while the object lives, noted
// every few milliseconds on a thread of its own: each postmaster (handed to the watchdog
// at once) and each child it starts.  A server's children cannot be told by the run's
// marker (the server writes its process titles over its environment) nor by a path in
// their command line; this is how the test finds them again.  Whatever of them is still
// there when the object goes is killed.
class ServerWatch {
public:
    explicit ServerWatch(std::string data) : data_(std::move(data)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                Look();
                std::this_thread::sleep_for(milliseconds(5));
            }
        });
    }
    ~ServerWatch() {
        Stop();
        for (const Seen& s : noted_)
            if (StillThere(s))
                ::kill(static_cast<pid_t>(s.pid), SIGKILL);
        for (const long pid : postmasters_)
            tobrinka_test::UnwatchServer(pid);
    }
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // After Stop.
    std::vector<Seen> Left() const {
        std::vector<Seen> left;
        for (const Seen& s : noted_)
            if (StillThere(s))
                left.push_back(s);
        return left;
    }
    size_t Postmasters() const { return postmasters_.size(); }

private:
    void Note(long pid) {
        for (const Seen& s : noted_)
            if (s.pid == pid && StillThere(s))
                return;
        const Seen s = See(pid);
        if (!s.start.empty())
            noted_.push_back(s);
    }
    void Look() {
        const long pm = ServingPostmaster(data_);
        if (pm <= 0)
            return;
        if (std::find(postmasters_.begin(), postmasters_.end(), pm) == postmasters_.end()) {
            tobrinka_test::WatchServer(pm);
            postmasters_.push_back(pm);
        }
        Note(pm);
        for (const long child : Children(pm))
            Note(child);
    }

    std::string data_;
    std::atomic<bool> stop_{false};
    std::vector<Seen> noted_;
    std::vector<long> postmasters_;
    std::thread thread_;
};

// ---- the legacy folder ---------------------------------------------------------------------

std::vector<std::string> AsideFolders(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(kAsidePrefix, 0) == 0)
            out.push_back(it->path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A home whose Desktop holds the legacy folder "MusterDB" with a generated store, all of
// it the account's; the settings name this test program's password and key.  Whatever
// server of its folders a failed test left is ended when the object goes.
class Place {
public:
    Place(long long records, const Account& who, const std::string& name = "home") : who_(who) {
        tobrinka_test::EnsureApplication();
        home_ = temp_.Path() + "/" + name;
        legacy_store::Options options;
        options.root = Root();
        options.records = records;
        options.key = Settings::LegacyKey();
        const legacy_store::Result generated = legacy_store::Generate(options);
        if (!generated.ok)
            problem_ = "make-legacy-store: " + generated.error;
        summary_ = generated.summary;
        MakeDriverHome(home_, who_);
    }
    ~Place() {
        std::vector<std::string> clusters = AsideFolders(Root());
        clusters.push_back(Data());
        for (const std::string& data : clusters)
            if (const long pid = ServingPostmaster(data)) {
                for (const long child : Children(pid))
                    ::kill(static_cast<pid_t>(child), SIGCONT);
                ::kill(static_cast<pid_t>(pid), SIGCONT);
                tobrinka_test::StopServerNow(pid);
            }
        for (const long pid : ProcessesMentioning(home_))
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
    std::string Lock() const { return Root() + "/.TobrinkaConverter.lock"; }
    const std::string& Summary() const { return summary_; }

    std::unique_ptr<DriverRun> Start(const std::string& name,
                                     const std::vector<std::string>& options = {}) const {
        return std::make_unique<DriverRun>(who_, home_, home_ + "/pictures-" + name, kDriverLimit,
                                           options);
    }
    // What the runs made goes again; the store stays.
    void Clean() const {
        for (const auto& entry : fs::directory_iterator(Root())) {
            const std::string item = entry.path().filename().string();
            if (item != "Data" && item != "Attachments")
                fs::remove_all(entry.path());
        }
    }

private:
    tobrinka_test::TempDir temp_{"tobrinka-server-end"};
    Account who_;
    std::string home_;
    std::string summary_;
    std::string problem_;
};

// ---- what every case checks ---------------------------------------------------------------

// No process of the run is left: none carries its marker or names its folder (a stopping
// server is given a few seconds).
void ExpectNothingLeft(const std::string& marker, const Place& place) {
    std::vector<long> left = ProcessesOfRun(marker, place.Root());
    for (int i = 0; i < 100 && !left.empty(); ++i) {
        std::this_thread::sleep_for(milliseconds(50));
        left = ProcessesOfRun(marker, place.Root());
    }
    std::vector<Seen> seen;
    for (const long pid : left)
        seen.push_back(See(pid));
    const std::vector<long> ended = EndLeftovers(marker, place.Root());
    EXPECT_TRUE(ended.empty()) << ended.size() << " processes of the run were still there\n"
                               << Describe(seen);
}

// No process of the run's servers is left: every one the watch saw has ended (a moment
// given to a stopping server).
void ExpectServerGone(ServerWatch& watch) {
    watch.Stop();
    std::vector<Seen> left = watch.Left();
    for (int i = 0; i < 100 && !left.empty(); ++i) {
        std::this_thread::sleep_for(milliseconds(50));
        left = watch.Left();
    }
    EXPECT_TRUE(left.empty()) << "processes of the run's server outlived the run:\n"
                              << Describe(left);
}

// No "Database" of the folder, set aside or not, carries the finished mark.
void ExpectNoFinishedMark(const Place& place) {
    std::vector<std::string> clusters = AsideFolders(place.Root());
    clusters.push_back(place.Data());
    for (const std::string& data : clusters)
        EXPECT_FALSE(Exists(data + "/" + kFinishedMarkName))
            << data << " is marked finished, though its server did not stop cleanly";
}

// The run ended as a failed one, and says so: the finished page, a status that is not 0,
// the log's last entry, and its "Database" set aside whole without the finished mark.
void ExpectFailedRun(const Place& place, const std::string& report, int exitCode) {
    EXPECT_EQ(ReportField(report, "Finished page"), kFailed) << report;
    EXPECT_NE(ReportField(report, "Exit code"), "0") << "a run that did not finish ended with "
                                                        "status 0\n"
                                                     << report;
    EXPECT_NE(exitCode, 0) << report;
    ExpectNoFinishedMark(place);
    EXPECT_FALSE(Exists(place.Data())) << "the failed run's \"Database\" was left in place";
    const std::vector<std::string> aside = AsideFolders(place.Root());
    ASSERT_EQ(aside.size(), 1u) << "one \"Database abgebrochen ...\" expected";
    EXPECT_TRUE(Exists(aside[0] + "/base")) << "the part converted is kept";
    const std::vector<LogEntry> entries = ReadLog(place.Log());
    ASSERT_FALSE(entries.empty()) << "the log says nothing about the failed run";
    EXPECT_EQ(entries.back().tag, "EndRun") << entries.back().message;
    EXPECT_FALSE(entries.back().message.empty()) << "the log's last entry does not say why";
    EXPECT_EQ(entries.back().detail, aside[0]) << "the log says where \"Database\" went";
}

// The converted cluster opened again as its owner, on the port it uses, and every table
// compared with the generator's summary.
void ExpectEveryRecord(const Place& place) {
    const ReopenedDatabase db(place.Who(), place.Home(), place.Data(),
                              place.Root() + "/Logs/check.log");
    ASSERT_TRUE(db.Open()) << db.Error();
    EXPECT_EQ(db.Tables(), ConvertedRows(place.Summary()));
    for (const auto& [table, count] : ConvertedLinks(place.Summary()))
        EXPECT_EQ(db.Value("select count(*) from " + table + " where attid > 0"),
                  std::to_string(count))
            << table;
}

// A whole run to its end: it converts, says so, marks "Database" finished and leaves
// nothing running; every record is there.
void ExpectConverted(const Place& place, const std::string& report, int exitCode,
                     const std::string& marker, ServerWatch& watch) {
    EXPECT_EQ(exitCode, 0) << report;
    EXPECT_EQ(ReportField(report, "Finished page"), kSucceeded) << report << ReadFile(place.Log());
    EXPECT_TRUE(Exists(place.Data() + "/" + kFinishedMarkName));
    ExpectNothingLeft(marker, place);
    ExpectServerGone(watch);
    if (ReportField(report, "Finished page") == kSucceeded) {
        ExpectEveryRecord(place);
        ExpectNothingLeft(marker, place); // the reopened server has stopped
    }
}

void ConvertAgain(const Place& place, const std::string& name) {
    SCOPED_TRACE("the next start");
    std::string report;
    int exitCode = 0;
    std::string marker;
    ServerWatch watch(place.Data());
    {
        const auto run = place.Start(name);
        marker = run->Marker();
        report = run->Finish(seconds(kDriverLimit + 60), &exitCode);
    }
    ExpectConverted(place, report, exitCode, marker, watch);
}

// Waits until the pass writes: the run's server is up and the conversion's backend is
// there.  The postmaster's id, 0 when the driver ended first or two minutes went by.
long PassUnderWay(const Place& place, long driver) {
    const auto deadline = Clock::now() + seconds(120);
    while (Clock::now() < deadline && tobrinka_test::ProcessAlive(driver)) {
        const long postmaster = ServingPostmaster(place.Data());
        if (ConversionBackend(postmaster) > 0)
            return postmaster;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return 0;
}

// ---- 1. the conversion's backend killed ---------------------------------------------------

// The backend that serves the conversion killed two seconds into the pass (the server
// restarts its other processes, the conversion's connection is gone): the run ends and
// says how, no process of it stays, and the next start converts every record.
TEST(ServerEnd, TheConversionsBackendKilledInThePassEndsTheRunAndTheNextStartConverts) {
    Place place(kLongPass, Self());
    ASSERT_EQ(place.Problem(), "");

    std::string report;
    int exitCode = 0;
    std::string marker;
    ServerWatch watch(place.Data());
    {
        const auto run = place.Start("backend-killed");
        marker = run->Marker();
        const long driver = run->ProgramPid();
        const long pm = PassUnderWay(place, driver);
        ASSERT_GT(pm, 0) << "the pass never began\n" << run->Finish(seconds(60), &exitCode);
        std::this_thread::sleep_for(seconds(2));
        const long backend = ConversionBackend(pm);
        ASSERT_GT(backend, 0) << "the pass was over within 2 s: the store is too small\n"
                              << run->Finish(seconds(60), &exitCode);
        ASSERT_EQ(::kill(static_cast<pid_t>(backend), SIGKILL), 0);
        report = run->Finish(seconds(kDriverLimit + 60), &exitCode);
    }
    EXPECT_FALSE(Contains(report, "ended by the test")) << report;
    ExpectNothingLeft(marker, place);
    ExpectServerGone(watch);

    const std::string title = ReportField(report, "Finished page");
    ASSERT_TRUE(title == kFailed || title == kWithErrors)
        << "the run did not say that the conversion went wrong\n"
        << report;
    const std::vector<LogEntry> entries = ReadLog(place.Log());
    EXPECT_FALSE(entries.empty()) << "the log says nothing of the lost connection";
    if (title == kFailed) {
        ExpectFailedRun(place, report, exitCode);
    } else {
        // Converted with errors: only a server that stopped cleanly leaves the mark.  The
        // user moves the incomplete database away before the next try.
        EXPECT_TRUE(Exists(place.Data() + "/" + kFinishedMarkName)) << report;
        fs::rename(place.Data(), place.Root() + "/Database unvollständig");
    }

    ConvertAgain(place, "after-backend-killed");
}

// ---- 2. the postmaster frozen as the stop begins ------------------------------------------

// The postmaster frozen the moment the pass lets go of its connection, so that the stop
// that follows cannot end it: the fast stop waits its time out, the immediate stop cannot
// end it either, and the server is killed.  Such a run is a failed one, without the
// finished mark, and the next start converts every record.
TEST(ServerEnd, APostmasterFrozenAsTheStopBeginsIsKilledAndTheRunFailsWithoutTheMark) {
    Place place(kMiddlePass, Self());
    ASSERT_EQ(place.Problem(), "");

    std::string report;
    int exitCode = 0;
    std::string marker;
    ServerWatch watch(place.Data());
    Frozen frozen;
    Clock::time_point frozenAt;
    {
        const auto run = place.Start("frozen-at-stop", {"--server-answer-limit", "6"});
        marker = run->Marker();
        const long driver = run->ProgramPid();
        const long pm = PassUnderWay(place, driver);
        ASSERT_GT(pm, 0) << "the pass never began\n" << run->Finish(seconds(60), &exitCode);
        // The pass holds its connection to the end; its backend goes when the converter
        // closes it to stop the server.  Asked every millisecond (the stop's checkpoint
        // after a pass this size takes far longer), and gone only at two looks in a row,
        // so that a list read while it changes is not taken for the end.
        const auto deadline = Clock::now() + seconds(240);
        bool held = false;
        int missed = 0;
        while (Clock::now() < deadline && tobrinka_test::ProcessAlive(driver)) {
            missed = ConversionBackend(pm) == 0 ? missed + 1 : 0;
            if (missed == 2) {
                held = frozen.Freeze(pm);
                frozenAt = Clock::now();
                break;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_TRUE(held) << "the postmaster could not be frozen before it ended\n"
                          << run->Finish(seconds(60), &exitCode);
        ASSERT_EQ(tobrinka_test::PostmasterPid(place.Data()), pm)
            << "the server had stopped before it was frozen";
        report = run->Finish(seconds(kDriverLimit + 60), &exitCode);
    }
    const double after = std::chrono::duration<double>(Clock::now() - frozenAt).count();
    EXPECT_FALSE(Contains(report, "ended by the test")) << report;
    ExpectNothingLeft(marker, place);
    ExpectServerGone(watch);
    EXPECT_TRUE(frozen.StillHeld().empty()) << "the frozen postmaster outlived the run";
    // The fast stop is waited for until the server has been silent for the limit (6 s
    // here), and ended then: the immediate stop's seconds, the kill.
    EXPECT_GE(after, 5.5) << "the run ended " << after << " s after the freeze";
    EXPECT_LE(after, 6.0 + 10 + 10 + 30) << "the run ended " << after << " s after the freeze";

    ExpectFailedRun(place, report, exitCode);

    ConvertAgain(place, "after-frozen-at-stop");
}

// The server paused at its stop, again and again, each pause shorter than the silence
// limit (6 s here) and all of them far longer: it works on between them, is waited for, and
// the run converts every record.
TEST(ServerEnd, AServerPausedInStepsAtItsStopIsWaitedForAndTheRunConverts) {
    Place place(kMiddlePass, Self());
    ASSERT_EQ(place.Problem(), "");

    std::string report;
    int exitCode = 0;
    std::string marker;
    ServerWatch watch(place.Data());
    Frozen frozen;
    double paused = 0;
    {
        const auto run = place.Start("paused-at-stop", {"--server-answer-limit", "6"});
        marker = run->Marker();
        const long driver = run->ProgramPid();
        const long pm = PassUnderWay(place, driver);
        ASSERT_GT(pm, 0) << "the pass never began\n" << run->Finish(seconds(60), &exitCode);
        // As the stop begins (the pass's backend gone at two looks in a row).
        const auto deadline = Clock::now() + seconds(240);
        int missed = 0;
        while (Clock::now() < deadline && tobrinka_test::ProcessAlive(driver) && missed < 2) {
            missed = ConversionBackend(pm) == 0 ? missed + 1 : 0;
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_EQ(missed, 2) << run->Finish(seconds(60), &exitCode);
        const auto start = Clock::now();
        for (int step = 0; step < 3 && tobrinka_test::ProcessAlive(pm); ++step) {
            frozen.FreezeServer(pm);
            std::this_thread::sleep_for(seconds(4));
            for (const Seen& s : frozen.Processes())
                ::kill(static_cast<pid_t>(s.pid), SIGCONT);
            std::this_thread::sleep_for(milliseconds(300));
        }
        paused = std::chrono::duration<double>(Clock::now() - start).count();
        report = run->Finish(seconds(kDriverLimit + 60), &exitCode);
    }
    EXPECT_GE(paused, 4.0);
    ExpectConverted(place, report, exitCode, marker, watch);
}

// ---- 3. the server frozen, the converter told to end --------------------------------------

// The postmaster and every child of it frozen in the middle of the pass, so that the
// conversion waits on a server that never answers; then SIGTERM to the converter: it ends
// within seconds with a status that is not 0, the server killed, and the next start
// converts every record.
TEST(ServerEnd, AFrozenServerAndSIGTERMEndTheRunWithinSecondsAndTheNextStartConverts) {
    Place place(kLongPass, Self());
    ASSERT_EQ(place.Problem(), "");

    std::string report;
    int exitCode = 0;
    std::string marker;
    ServerWatch watch(place.Data());
    Frozen frozen;
    double took = 0;
    {
        const auto run = place.Start("frozen-sigterm");
        marker = run->Marker();
        const long driver = run->ProgramPid();
        const long pm = PassUnderWay(place, driver);
        ASSERT_GT(pm, 0) << "the pass never began\n" << run->Finish(seconds(60), &exitCode);
        std::this_thread::sleep_for(milliseconds(1500));
        ASSERT_GT(ConversionBackend(pm), 0) << "the pass was over within 1.5 s\n"
                                            << run->Finish(seconds(60), &exitCode);
        ASSERT_TRUE(frozen.FreezeServer(pm)) << Describe(frozen.Processes());
        // The conversion now waits on its frozen backend.
        std::this_thread::sleep_for(seconds(1));
        ASSERT_TRUE(tobrinka_test::ProcessAlive(driver));
        const auto signalled = Clock::now();
        ASSERT_EQ(::kill(static_cast<pid_t>(driver), SIGTERM), 0);
        report = run->Finish(seconds(90), &exitCode);
        took = std::chrono::duration<double>(Clock::now() - signalled).count();
    }
    EXPECT_LE(took, 20.0) << "the converter took " << took << " s to end after SIGTERM\n" << report;
    EXPECT_FALSE(Contains(report, "ended by the test")) << report;
    EXPECT_NE(exitCode, 0) << report;
    EXPECT_FALSE(Contains(report, "erfolgreich")) << report;
    ExpectNothingLeft(marker, place);
    ExpectServerGone(watch);
    EXPECT_TRUE(frozen.StillHeld().empty()) << "frozen processes of the server outlived the run\n"
                                            << Describe(frozen.StillHeld());
    ExpectNoFinishedMark(place);
    const std::vector<LogEntry> entries = ReadLog(place.Log());
    ASSERT_FALSE(entries.empty()) << "the log says nothing about the ended run";
    EXPECT_EQ(entries.back().tag, "EndRun");
    EXPECT_TRUE(Contains(entries.back().message, "SIGTERM")) << entries.back().message;

    ConvertAgain(place, "after-frozen-sigterm");
}

// ---- 4. killed while initdb makes the cluster ---------------------------------------------

// A server of a killed run that is still there takes no connection of anyone: once it has
// written its pid file (waited for, not timed), that file names no TCP address and a
// socket folder that only the server's own account may enter.
void ExpectReachableByNoOne(const Seen& server, const std::string& data) {
    std::vector<std::string> lines;
    for (const auto until = Clock::now() + seconds(60); StillThere(server) && Clock::now() < until;
         std::this_thread::sleep_for(milliseconds(20))) {
        lines.clear();
        std::istringstream in(ReadFile(data + "/postmaster.pid"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        if (lines.size() >= 6 && std::atol(lines[0].c_str()) == server.pid)
            break;
    }
    if (!StillThere(server))
        return; // nothing left to reach
    ASSERT_GE(lines.size(), 6u) << "the killed run's server wrote no pid file";
    EXPECT_EQ(lines[5], "") << "the killed run's server listens on a TCP address";
    struct stat folder {};
    if (::lstat(lines[4].c_str(), &folder) != 0) {
        // Taken away meanwhile: a converter of the server account that started since (a
        // test running beside this one) sweeps a killed run's socket folder, and the socket
        // went with it.  Nobody can reach the server then either.
        EXPECT_EQ(errno, ENOENT) << lines[4];
        return;
    }
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u) << lines[4];
    struct stat process {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(server.pid)).c_str(), &process), 0);
    EXPECT_EQ(folder.st_uid, process.st_uid) << "the socket folder is the server account's";
}

struct InitdbKill {
    const char* name;
    int milliseconds;       // after "Konvertierung starten", or after the server's start began
    const char* account;    // empty: this process's own
    bool fromStart = false; // counted from the moment the launcher starts the server
};

void PrintTo(const InitdbKill& c, std::ostream* out) {
    *out << c.name;
}

class KilledInInitdb : public ::testing::TestWithParam<InitdbKill> {};

// The converter killed outright a moment after "Konvertierung starten", while initdb makes
// the cluster or while its server starts, and started again at once: no program of the
// killed run goes on writing (initdb dies with it), nothing of it starts a server once it
// is dead, a server whose start had begun takes no connection and is stopped by the new
// start before anything else, and the new start converts every record.
TEST_P(KilledInInitdb, NoProgramOfTheKilledRunStaysAndTheNextStartConverts) {
    const InitdbKill& c = GetParam();
    std::optional<Account> who = Self();
    if (*c.account) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the converter is run as \"" << c.account
                         << "\" through runuser";
        who = OtherAccount(c.account);
        if (!who)
            GTEST_SKIP() << "the machine lacks the account " << c.account;
    }
    Place place(kSmallStore, *who);
    ASSERT_EQ(place.Problem(), "");

    std::vector<Seen> atKill;
    std::vector<long> servers;
    double killedAtBoot = 0;
    std::string marker;
    ServerWatch watch(place.Data());
    {
        const auto run = place.Start("killed");
        marker = run->Marker();
        const long driver = run->ProgramPid();
        ASSERT_GT(driver, 0);
        // The start writes the run's note into the lock file before initdb is run.
        const auto deadline = Clock::now() + seconds(60);
        bool started = false;
        while (!started && Clock::now() < deadline && tobrinka_test::ProcessAlive(driver)) {
            started = !ReadFile(place.Lock()).empty();
            if (!started)
                std::this_thread::sleep_for(milliseconds(1));
        }
        int ignored = 0;
        ASSERT_TRUE(started) << "the conversion was not started\n"
                             << run->Finish(seconds(60), &ignored);
        if (c.fromStart) {
            // The launcher that starts the server ("pg_ctl ... start") is there.
            bool starting = false;
            while (!starting && Clock::now() < deadline && tobrinka_test::ProcessAlive(driver)) {
                for (const long pid : ProcessesOfRun(marker, place.Root()))
                    starting = starting || (Contains(CommandLine(pid), "/pg_ctl ") &&
                                            Contains(CommandLine(pid), " start"));
                if (!starting)
                    std::this_thread::sleep_for(milliseconds(1));
            }
            ASSERT_TRUE(starting) << "the server's start was never seen\n"
                                  << run->Finish(seconds(60), &ignored);
        }
        std::this_thread::sleep_for(milliseconds(c.milliseconds));
        ASSERT_EQ(::kill(static_cast<pid_t>(driver), SIGKILL), 0);
        killedAtBoot = BootSeconds();
        // What of the run is there right after the kill (looked at afterwards, so that
        // nothing the converter started while the test looked goes unseen), a server
        // aside: it outlives a killed converter until the next start stops it, and its
        // pid file may not be written yet.
        for (const long pid : ProcessesOfRun(marker, place.Root())) {
            if (IsServerOn(pid, place.Data()))
                servers.push_back(pid);
            else if (pid != driver)
                atKill.push_back(See(pid));
        }
        atKill.erase(std::remove_if(atKill.begin(), atKill.end(),
                                    [&](const Seen& s) {
                                        return std::any_of(
                                            servers.begin(), servers.end(),
                                            [&](long pm) { return DescendsFrom(s.pid, pm); });
                                    }),
                     atKill.end());
        int exitCode = 0;
        run->Finish(seconds(30), &exitCode);
        EXPECT_NE(exitCode, 0); // killed; through runuser, its status 137
    }
    EXPECT_FALSE(Exists(place.Data() + "/" + kFinishedMarkName));
    SCOPED_TRACE("there at the kill:\n" + Describe(atKill) + "postmaster.pid then: \"" +
                 ReadFile(place.Data() + "/postmaster.pid") + "\"");

    // initdb, pg_ctl and createdb die with the converter: all that was working is gone
    // within a second (before initdb could have finished its work), and starts nothing
    // more.
    KilledRunPrograms killed(marker, place.Data(), atKill, servers, killedAtBoot);
    const auto killedAt = Clock::now();
    do {
        killed.Look(0);
        std::this_thread::sleep_for(milliseconds(2));
    } while (!killed.Working().empty() && Clock::now() - killedAt < seconds(1));
    EXPECT_TRUE(killed.Working().empty())
        << "programs of the killed run did not end with it (1 s after the kill):\n"
        << Describe(killed.Working());
    // A server whose start had begun before the kill may be there: it takes no connection
    // (no TCP address; its socket in a folder of the server account's alone), and the next
    // start stops it before anything else (below).
    for (const Seen& server : killed.Servers())
        ExpectReachableByNoOne(server, place.Data());

    // Started again at once: it runs nothing on "Database" while a program of the killed
    // run still works there, and converts every record.
    std::string report;
    int exitCode = 0;
    {
        const auto run = place.Start("again");
        const long again = run->ProgramPid();
        const auto begun = Clock::now();
        while (!killed.FirstNew() && tobrinka_test::ProcessAlive(again) &&
               Clock::now() - begun < seconds(120)) {
            killed.Look(again);
            std::this_thread::sleep_for(milliseconds(2));
        }
        if (killed.FirstNew()) {
            // The killed run's server among them: it is stopped before anything else.
            EXPECT_TRUE(killed.AtFirstNew().empty())
                << "the new run ran " << killed.FirstNew()->what
                << " while these of the killed run still worked on \"Database\":\n"
                << Describe(killed.AtFirstNew());
        }
        report = run->Finish(seconds(kDriverLimit + 60), &exitCode);
    }
    EXPECT_TRUE(killed.Late().empty())
        << "programs of the killed run went on after the kill and started:\n"
        << Describe(killed.Late());
    ExpectConverted(place, report, exitCode, marker, watch);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, KilledInInitdb,
    ::testing::Values(InitdbKill{"After150ms", 150, ""}, InitdbKill{"After250ms", 250, ""},
                      InitdbKill{"After350ms", 350, ""}, InitdbKill{"After450ms", 450, ""},
                      // Around the server's start on a fast machine.
                      InitdbKill{"After600ms", 600, ""}, InitdbKill{"After800ms", 800, ""},
                      // In the server's start itself.
                      InitdbKill{"AtTheStart", 0, "", true},
                      InitdbKill{"AtTheStartAfter10ms", 10, "", true},
                      InitdbKill{"AtTheStartAfter30ms", 30, "", true},
                      InitdbKill{"AtTheStartAfter60ms", 60, "", true},
                      InitdbKill{"AtTheStartAsNobody", 0, "nobody", true},
                      InitdbKill{"AtTheStartAfter30msAsNobody", 30, "nobody", true},
                      InitdbKill{"After150msAsNobody", 150, "nobody"},
                      InitdbKill{"After300msAsNobody", 300, "nobody"},
                      InitdbKill{"After450msAsNobody", 450, "nobody"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- 5. two converters on two folders -----------------------------------------------------

// Two converters on two folders started together, three times: both ask for the first
// port at the same moment and may both take it, since each server listens only on a socket
// in its own run's folder; each run talks to its own server, and both convert every
// record.
TEST(ServerEnd, TwoConvertersOnTwoFoldersStartedTogetherBothConvertEveryRecord) {
    const Place places[2] = {Place(20000, Self(), "first"), Place(20000, Self(), "second")};
    for (const Place& p : places)
        ASSERT_EQ(p.Problem(), "");
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const Place& p : places)
            p.Clean();
        std::string reports[2];
        int codes[2] = {0, 0};
        std::string markers[2];
        ServerWatch first(places[0].Data());
        ServerWatch second(places[1].Data());
        ServerWatch* watches[2] = {&first, &second};
        {
            std::unique_ptr<DriverRun> runs[2];
            for (int i = 0; i < 2; ++i) {
                runs[i] = places[i].Start("round-" + std::to_string(round));
                markers[i] = runs[i]->Marker();
            }
            for (int i = 0; i < 2; ++i)
                reports[i] = runs[i]->Finish(seconds(kDriverLimit + 60), &codes[i]);
        }
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "first folder" : "second folder");
            ExpectConverted(places[i], reports[i], codes[i], markers[i], *watches[i]);
        }
    }
}

// ---- 6. the server silent, nobody telling the converter anything --------------------------

// The postmaster and every child of it frozen in the middle of the pass, and nothing else:
// the converter gives up on the silent server by itself once its answer limit (shortened
// here to 5 s) is over, says so in the log, stops the server (which takes the stop's whole
// escalation, since the frozen server answers no stop either) and ends the run as a failed
// one; the next start converts every record.
TEST(ServerEnd, ASilentServerFailsTheRunAfterTheAnswerLimitAndTheNextStartConverts) {
    Place place(kLongPass, Self());
    ASSERT_EQ(place.Problem(), "");
    const double limit = 5;

    std::string report;
    int exitCode = 0;
    std::string marker;
    ServerWatch watch(place.Data());
    Frozen frozen;
    double took = 0;
    {
        const auto run = place.Start("silent", {"--server-answer-limit", "5"});
        marker = run->Marker();
        const long driver = run->ProgramPid();
        const long pm = PassUnderWay(place, driver);
        ASSERT_GT(pm, 0) << "the pass never began\n" << run->Finish(seconds(60), &exitCode);
        std::this_thread::sleep_for(milliseconds(1500));
        ASSERT_GT(ConversionBackend(pm), 0) << "the pass was over within 1.5 s\n"
                                            << run->Finish(seconds(60), &exitCode);
        ASSERT_TRUE(frozen.FreezeServer(pm)) << Describe(frozen.Processes());
        const auto frozenAt = Clock::now();
        report = run->Finish(seconds(kDriverLimit + 60), &exitCode);
        took = std::chrono::duration<double>(Clock::now() - frozenAt).count();
    }
    // The limit; the server found silent is not waited for again at the stop: the immediate
    // stop's seconds and the kill.
    EXPECT_GE(took, limit) << report;
    EXPECT_LE(took, limit + 60 + 10 + 10 + 20)
        << "the run ended " << took << " s after the freeze\n"
        << report;
    EXPECT_FALSE(Contains(report, "ended by the test")) << report;
    ExpectNothingLeft(marker, place);
    ExpectServerGone(watch);
    EXPECT_TRUE(frozen.StillHeld().empty()) << "frozen processes of the server outlived the run\n"
                                            << Describe(frozen.StillHeld());
    ExpectFailedRun(place, report, exitCode);
    const std::string silent = "Der Datenbank-Server antwortet seit 5 Sekunden nicht.";
    const std::vector<LogEntry> entries = ReadLog(place.Log());
    const auto said = std::count_if(entries.begin(), entries.end(),
                                    [&](const LogEntry& e) { return e.message == silent; });
    EXPECT_EQ(said, 1) << "one entry says that the server did not answer";
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(Contains(entries.back().message, silent)) << entries.back().message;

    ConvertAgain(place, "after-silent");
}

// ---- 7. initdb frozen, the converter told to end ------------------------------------------

// initdb frozen while it makes the cluster (as a program that hangs is), then SIGTERM to
// the converter: it ends within seconds, initdb and what it started with it, and nothing
// of the run is left (no server, no "Database", the lock free); the next start converts.
TEST(ServerEnd, AFrozenInitdbAndSIGTERMEndTheRunWithinSecondsAndTheNextStartConverts) {
    Place place(kSmallStore, Self());
    ASSERT_EQ(place.Problem(), "");

    std::string report;
    int exitCode = 0;
    std::string marker;
    ServerWatch watch(place.Data());
    Frozen frozen;
    double took = 0;
    {
        const auto run = place.Start("frozen-initdb");
        marker = run->Marker();
        const long driver = run->ProgramPid();
        ASSERT_GT(driver, 0);
        // initdb of this run: a descendant of the driver, caught while it works.
        long initdb = 0;
        const auto deadline = Clock::now() + seconds(60);
        while (initdb == 0 && Clock::now() < deadline && tobrinka_test::ProcessAlive(driver)) {
            for (const long pid : ProcessesOfRun(marker, place.Root())) {
                std::string name = ProcFile(pid, "comm");
                if (!name.empty() && name.back() == '\n')
                    name.pop_back();
                if (name == "initdb" && DescendsFrom(pid, driver)) {
                    initdb = pid;
                    break;
                }
            }
        }
        ASSERT_GT(initdb, 0) << "initdb was not met\n" << run->Finish(seconds(60), &exitCode);
        ASSERT_TRUE(frozen.Freeze(initdb)) << "initdb ended before it could be frozen";
        // The converter now waits on the frozen initdb.
        std::this_thread::sleep_for(seconds(1));
        ASSERT_TRUE(tobrinka_test::ProcessAlive(driver));
        ASSERT_EQ(State(initdb), 'T');
        const auto signalled = Clock::now();
        ASSERT_EQ(::kill(static_cast<pid_t>(driver), SIGTERM), 0);
        report = run->Finish(seconds(90), &exitCode);
        took = std::chrono::duration<double>(Clock::now() - signalled).count();
    }
    EXPECT_LE(took, 20.0) << "the converter took " << took << " s to end after SIGTERM\n" << report;
    EXPECT_FALSE(Contains(report, "ended by the test")) << report;
    EXPECT_NE(exitCode, 0) << report;
    EXPECT_EQ(ReportField(report, "Exit code"), std::to_string(128 + SIGTERM)) << report;
    EXPECT_FALSE(Contains(report, "erfolgreich")) << report;
    ExpectNothingLeft(marker, place);
    ExpectServerGone(watch);
    EXPECT_EQ(watch.Postmasters(), 0u) << "a server was started after the signal";
    EXPECT_TRUE(frozen.StillHeld().empty()) << "the frozen initdb outlived the run\n"
                                            << Describe(frozen.StillHeld());
    // Nothing had been converted: "Database" is gone again, and the folder is free.
    EXPECT_FALSE(Exists(place.Data()));
    EXPECT_TRUE(AsideFolders(place.Root()).empty());
    {
        const UniqueFd lock(::open(place.Lock().c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(lock.Valid() && ::flock(lock.Get(), LOCK_EX | LOCK_NB) == 0)
            << "the folder's lock is still held";
    }
    const std::vector<LogEntry> entries = ReadLog(place.Log());
    ASSERT_FALSE(entries.empty()) << "the log says nothing about the ended run";
    EXPECT_EQ(entries.back().tag, "EndRun");
    EXPECT_TRUE(Contains(entries.back().message, "SIGTERM")) << entries.back().message;

    ConvertAgain(place, "after-frozen-initdb");
}

// ---- 8. a postmaster frozen before its pid file, the converter told to end ---------------

// The server the launcher starts, frozen before it wrote its pid file (the converter does
// not know it yet), then SIGTERM to the converter: the server goes with the run, nothing of
// it is left, and the next start converts.  (Caught a moment later, after its pid file, the
// same must hold.)
TEST(ServerEnd, APostmasterFrozenBeforeItsPidFileGoesWithTheRunAtSIGTERM) {
    Place place(kSmallStore, Self());
    ASSERT_EQ(place.Problem(), "");

    std::string report;
    int exitCode = 0;
    std::string marker;
    ServerWatch watch(place.Data());
    Frozen frozen;
    {
        const auto run = place.Start("frozen-before-pid-file");
        marker = run->Marker();
        const long driver = run->ProgramPid();
        ASSERT_GT(driver, 0);
        // The launcher's step that becomes the server: it names the server program and the
        // data folder.
        long server = 0;
        const auto deadline = Clock::now() + seconds(120);
        while (server == 0 && Clock::now() < deadline && tobrinka_test::ProcessAlive(driver))
            for (const long pid : ProcessesOfRun(marker, place.Root())) {
                const std::string line = ProcFile(pid, "cmdline");
                if (Contains(line, "bin/postgres") && Contains(line, place.Data()) &&
                    DescendsFrom(pid, driver)) {
                    server = pid;
                    break;
                }
            }
        ASSERT_GT(server, 0) << "the server's start was not met\n"
                             << run->Finish(seconds(60), &exitCode);
        ASSERT_TRUE(frozen.Freeze(server)) << "the server ended before it could be frozen";
        std::this_thread::sleep_for(milliseconds(500));
        ASSERT_TRUE(tobrinka_test::ProcessAlive(driver));
        ASSERT_EQ(::kill(static_cast<pid_t>(driver), SIGTERM), 0);
        report = run->Finish(seconds(90), &exitCode);
    }
    EXPECT_FALSE(Contains(report, "ended by the test")) << report;
    EXPECT_EQ(ReportField(report, "Exit code"), std::to_string(128 + SIGTERM)) << report;
    ExpectNoFinishedMark(place);
    ExpectNothingLeft(marker, place);
    ExpectServerGone(watch);
    EXPECT_TRUE(frozen.StillHeld().empty()) << "the frozen server outlived the run\n"
                                            << Describe(frozen.StillHeld());

    ConvertAgain(place, "after-frozen-before-pid-file");
}

// ---- 9. initdb silent, the converter left alone ---------------------------------------------

struct SilentInitdb {
    const char* name;
    // A FIFO laid by the folder's owner in place of "Database/postgresql.conf" while initdb
    // runs (initdb then waits to write it for good); else initdb frozen.
    bool fifo;
};

void PrintTo(const SilentInitdb& c, std::ostream* out) {
    *out << c.name;
}

class InitdbSilent : public ::testing::TestWithParam<SilentInitdb> {};

// initdb that shows no sign of work holds the run only for the silence limit (6 s here):
// then it is ended with what it started, the log says so in German, the window's run fails
// by itself, nothing of the run is left, and the next start converts every record.
TEST_P(InitdbSilent, EndsTheRunAfterTheLimitAndTheNextStartConverts) {
    const SilentInitdb& c = GetParam();
    Place place(kSmallStore, Self());
    ASSERT_EQ(place.Problem(), "");

    std::string report;
    int exitCode = 0;
    std::string marker;
    ServerWatch watch(place.Data());
    Frozen frozen;
    double took = 0;
    {
        const auto run =
            place.Start(std::string("silent-initdb-") + c.name, {"--server-answer-limit", "6"});
        marker = run->Marker();
        const long driver = run->ProgramPid();
        ASSERT_GT(driver, 0);
        Clock::time_point heldAt;
        const auto deadline = Clock::now() + seconds(120);
        long initdb = 0;
        while (initdb == 0 && Clock::now() < deadline && tobrinka_test::ProcessAlive(driver))
            for (const long pid : ProcessesOfRun(marker, place.Root())) {
                std::string name = ProcFile(pid, "comm");
                if (name == "initdb\n" && DescendsFrom(pid, driver)) {
                    initdb = pid;
                    break;
                }
            }
        ASSERT_GT(initdb, 0) << "initdb was not met\n" << run->Finish(seconds(60), &exitCode);
        ASSERT_TRUE(frozen.Freeze(initdb)) << "initdb ended before it could be frozen";
        if (c.fifo) {
            // initdb let go in small steps until it has made its folders (an earlier FIFO
            // would only make it refuse a folder that is not empty); held while the FIFO is
            // laid in place of the empty configuration it makes first, so that it cannot
            // write the real one before.
            const std::string conf = place.Data() + "/postgresql.conf";
            bool laid = false, late = false;
            while (!laid && !late && Clock::now() < deadline) {
                struct stat data {
                }, written{};
                if (Exists(place.Data() + "/global") && ::stat(place.Data().c_str(), &data) == 0) {
                    if (::stat(conf.c_str(), &written) == 0 && written.st_size > 0) {
                        // A slow machine let it write its configuration within a step: it
                        // stays frozen, which it must survive the same way.
                        std::cerr << "initdb was past its configuration; it stays frozen\n";
                        late = true;
                        break;
                    }
                    ::unlink(conf.c_str());
                    ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0);
                    // The owner's, as if the owner had laid it.
                    ASSERT_EQ(::chown(conf.c_str(), data.st_uid, data.st_gid), 0);
                    laid = true;
                }
                ::kill(static_cast<pid_t>(initdb), SIGCONT);
                if (laid)
                    break;
                std::this_thread::sleep_for(milliseconds(2));
                ASSERT_TRUE(frozen.Freeze(initdb)) << "initdb ended before its folders were made";
            }
            ASSERT_TRUE(laid || late) << "initdb's folders never appeared";
        }
        heldAt = Clock::now();
        report = run->Finish(seconds(kDriverLimit + 60), &exitCode);
        took = std::chrono::duration<double>(Clock::now() - heldAt).count();
    }
    EXPECT_GE(took, 5.5) << report;
    EXPECT_LE(took, 6.0 + 40) << "the run ended " << took << " s after initdb was held\n" << report;
    EXPECT_FALSE(Contains(report, "ended by the test")) << report;
    EXPECT_EQ(ReportField(report, "Finished page"), kFailed) << report;
    EXPECT_NE(exitCode, 0) << report;
    ExpectNoFinishedMark(place);
    ExpectNothingLeft(marker, place);
    ExpectServerGone(watch);
    EXPECT_EQ(watch.Postmasters(), 0u) << "a server was started without a cluster";
    EXPECT_TRUE(frozen.StillHeld().empty()) << "the frozen initdb outlived the run\n"
                                            << Describe(frozen.StillHeld());
    const std::vector<LogEntry> entries = ReadLog(place.Log());
    const auto said = std::count_if(entries.begin(), entries.end(), [](const LogEntry& e) {
        return e.tag == "dbFirstInitDB 2" &&
               Contains(e.message, "das Programm initdb zeigte seit") &&
               Contains(e.message, "(6 Sekunden) kein Lebenszeichen mehr") &&
               Contains(e.message, "beendet");
    });
    EXPECT_EQ(said, 1) << "one entry says that initdb was silent and ended\n" << report;

    ConvertAgain(place, std::string("after-silent-initdb-") + c.name);
}

INSTANTIATE_TEST_SUITE_P(Ways, InitdbSilent,
                         ::testing::Values(SilentInitdb{"fifo", true},
                                           SilentInitdb{"frozen", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
