/*
 * Runs the wizard driver and helper commands as child processes under a chosen account in a
 * stripped environment. Each process carries a marker variable so that later scans of /proc find
 * it and any process it started. Line builds the argument list (runuser when needed, then env -i,
 * then the command) and Launch starts it with QProcess. DriverRun owns one such process; Finish or
 * the destructor reaps it, and EndLeftovers kills whatever still carries the marker. The rest
 * derives expected rows and links from a generator summary, describes folder trees, and reopens
 * and stops a converted cluster.
 */
#include "tests/wizard_flow/DriverProcess.h"

#include "tests/wizard_flow/FlowSupport.h"

#include "platform/settings/Settings.h"
#include "prefs/PreferencesWrap.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace flow_test {

namespace {

const char* const kDefaultPath = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";
// Variable name that Carrying searches for in each process's environment, as "\0NAME=marker\0".
const char* const kMarkerName = "TOBRINKA_DRIVER_RUN";

std::string LauncherProgram(const std::string& tool) {
    // Builds the path of a tool in the bin folder bundled under the application directory; used
    // for pg_ctl.
    return std::string(TOBRINKA_APP_DIR) + "/Resources/PostgreSQL/080402/bin/" + tool;
}

// The program line that runs `command` as `who` in a clean environment carrying `marker`,
// and `environment` ("NAME=value") on top.
QStringList Line(const Account& who, const std::string& home, const std::string& marker,
                 const std::vector<std::string>& command,
                 const std::vector<std::string>& environment = {}) {
    QStringList line;
    // runuser comes first so that env, and everything it execs, runs as that account.
    if (who.viaRunuser)
        line << "/usr/sbin/runuser"
             << "-u" << QString::fromStdString(who.name) << "--";
    // env -i drops everything inherited, so only these assignments and the caller's extra entries
    // reach the command; env applies assignments in order, so an extra entry naming the same
    // variable wins.
    line << "/usr/bin/env"
         << "-i" << QString::fromStdString("HOME=" + home)
         << QString::fromStdString(std::string("PATH=") + kDefaultPath)
         << "QT_QPA_PLATFORM=offscreen"
         << "LANG=C.UTF-8" << QString::fromStdString(std::string(kMarkerName) + "=" + marker);
    for (const std::string& entry : environment)
        line << QString::fromStdString(entry);
    // The first word that is not NAME=value is the program env execs; the rest are its arguments.
    for (const std::string& part : command)
        line << QString::fromStdString(part);
    return line;
}

// start is asynchronous: the process may not be running yet on return. Separate channels keep the
// driver's report (stdout) apart from its errors.
std::unique_ptr<QProcess> Launch(const QStringList& line) {
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(line.first(), line.mid(1));
    return p;
}

// Only root can hand files to another account; otherwise the files keep this process's owner.
// lchown changes a link itself, not its target.
void Own(const std::string& path, const Account& who) {
    if (::geteuid() == 0)
        ::lchown(path.c_str(), who.uid, who.gid);
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The name the kernel gives a process (its program's, cut to 15 characters).
std::string ProgramName(long pid) {
    // /proc/<pid>/comm ends with a newline, which is cut so callers can compare the name directly.
    std::string name = ReadFile("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

std::string Environment(long pid) {
    std::string text = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    // A leading NUL lets the first variable match the same "\0NAME=value\0" pattern as every later
    // one; environ already ends each entry with NUL.
    return std::string(1, '\0') + text;
}

std::vector<long> Carrying(const std::string& marker, const std::string& folder) {
    // An empty folder skips the command-line search, so the scan finds processes by marker alone.
    std::vector<long> found = folder.empty() ? std::vector<long>() : ProcessesMentioning(folder);
    // NULs on both sides keep marker "/h/a" from matching a process whose marker is "/h/ab".
    const std::string wanted = std::string(1, '\0') + kMarkerName + "=" + marker + '\0';
    std::error_code ec;
    // The error_code overloads stop the loop on a /proc error instead of throwing.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only all-digit names in /proc are process directories.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::stol(name);
        // This test process is skipped, and a pid already found by its command line is not added
        // twice.
        if (pid != ::getpid() && Environment(pid).find(wanted) != std::string::npos &&
            tobrinka_test::ProcessAlive(pid) &&
            std::find(found.begin(), found.end(), pid) == found.end())
            found.push_back(pid);
    }
    return found;
}

} // namespace

Account Self() {
    Account a;
    a.uid = ::geteuid();
    a.gid = ::getegid();
    // With no passwd entry for the uid, name stays empty.
    if (const passwd* pw = ::getpwuid(a.uid))
        a.name = pw->pw_name;
    return a;
}

std::optional<Account> OtherAccount(const std::string& name) {
    // Switching to another account through runuser needs root, so a non-root caller gets none.
    if (::geteuid() != 0)
        return std::nullopt;
    const passwd* pw = ::getpwnam(name.c_str());
    if (!pw)
        return std::nullopt;
    Account a;
    a.name = name;
    a.uid = pw->pw_uid;
    a.gid = pw->pw_gid;
    a.viaRunuser = true;
    return a;
}

void MakeDriverHome(const std::string& path, const Account& who, const std::string& dataLocation) {
    // Also makes path itself and any missing parents.
    fs::create_directories(path + "/Desktop");
    const std::string config = path + "/.config";
    WriteSettings(config);
    if (!dataLocation.empty())
        WriteFile(config + "/Tobrinka Preferences/TobrinkaPreferences.qpre",
                  PreferencesWrap::Wrap(PreferencesWrap::TextTreeDefinition(
                      {{"language", "de"}, {"datalocation", dataLocation}})));
    // Open to the server's account, which must pass through to a legacy folder below.
    ::chmod(path.c_str(), 0755);
    // Ownership is set last, after every file is written, so the settings and preferences belong
    // to the account too.
    Own(path, who);
    for (auto it = fs::recursive_directory_iterator(path); it != fs::recursive_directory_iterator();
         ++it)
        Own(it->path().string(), who);
}

// ---- DriverRun ----------------------------------------------------------------------------

DriverRun::DriverRun(const Account& who, const std::string& home, const std::string& pictures,
                     int timeLimitSeconds, const std::vector<std::string>& options,
                     const std::vector<std::string>& environment)
    : marker_(home) {
    tobrinka_test::EnsureApplication();
    // The driver gets this build's converter, its time limit in seconds and the pictures folder;
    // caller options are appended after these.
    std::vector<std::string> line = {std::string(TOBRINKA_BINARY_DIR) +
                                         "/tools/wizard-driver/wizard-driver",
                                     "--app",
                                     std::string(TOBRINKA_APP_DIR) + "/bin/TobrinkaConverter",
                                     "--time-limit",
                                     std::to_string(timeLimitSeconds),
                                     "--pictures",
                                     pictures};
    line.insert(line.end(), options.begin(), options.end());
    // marker_ is the home path, so runs with different homes carry different markers.
    process_ = Launch(Line(who, home, marker_, line, environment));
}

DriverRun::~DriverRun() {
    // kill reaches only the top process (runuser or env), so the run's other processes are ended
    // by marker first.
    if (process_->state() != QProcess::NotRunning) {
        EndLeftovers(marker_, std::string());
        process_->kill();
        process_->waitForFinished(10000);
    }
}

// Polls every 10 ms, at most 500 times (about 5 s), while the top process lives; returns 0 when no
// process named wizard-driver appears in that time.
long DriverRun::ProgramPid() const {
    const long top = process_->processId();
    // env becomes the driver by exec; runuser starts it as its child.  Either takes a
    // moment after the start.
    for (int i = 0; top > 0 && i < 500 && tobrinka_test::ProcessAlive(top); ++i) {
        if (ProgramName(top) == "wizard-driver")
            return top;
        for (const long child : tobrinka_test::ChildProcesses(top))
            if (ProgramName(child) == "wizard-driver")
                return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

std::string DriverRun::Finish(std::chrono::seconds limit, int* exitCode) {
    // The state check comes first because QProcess::waitForFinished returns false for a process
    // that has already finished, which would count a finished run as timed out.
    const bool ended = process_->state() == QProcess::NotRunning ||
                       process_->waitForFinished(static_cast<int>(
                           std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
    if (!ended) {
        // Whatever it waits on, it is ended: runuser forwards no SIGKILL, so each process
        // of the run is ended by its marker.
        EndLeftovers(marker_, std::string());
        process_->kill();
        process_->waitForFinished(10000);
    }
    *exitCode = ended && process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
    // errors_ accumulates, so calling Finish again adds to what earlier calls read.
    errors_ += process_->readAllStandardError().toStdString();
    std::string report = process_->readAllStandardOutput().toStdString();
    if (!ended)
        report += "(ended by the test after " + std::to_string(limit.count()) + " s)\n";
    return report;
}

std::string ReportField(const std::string& report, const std::string& label) {
    // The report's values start in column 21, continuation lines are indented to it.
    const size_t column = 21;
    // Example: with label "Finished page", the line "Finished page:" padded to column 21 followed
    // by "3" yields "3". A head line shorter than 21 characters is not taken.
    const std::string head = label + ":";
    const std::string indent(column, ' ');
    std::string value;
    bool inField = false;
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        if (end == std::string::npos)
            end = report.size();
        const std::string line = report.substr(start, end - start);
        start = end + 1;
        if (line.compare(0, head.size(), head) == 0 && line.size() >= column) {
            value += (value.empty() ? "" : "\n") + line.substr(column);
            inField = true;
        } else if (inField && line.compare(0, column, indent) == 0) {
            value += "\n" + line.substr(column);
        } else {
            inField = false;
        }
    }
    return value;
}

int RunAs(const Account& who, const std::string& home, const std::vector<std::string>& arguments,
          std::string* output) {
    tobrinka_test::EnsureApplication();
    // The home doubles as the marker, as in DriverRun.
    auto p = Launch(Line(who, home, home, arguments));
    p->setProcessChannelMode(QProcess::MergedChannels);
    // Waits up to 120 s. The wait after kill reaps the killed process before its output is read.
    const bool ended = p->waitForFinished(120000);
    if (!ended)
        p->kill();
    p->waitForFinished(10000);
    if (output)
        *output = p->readAll().toStdString();
    return ended && p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
}

std::vector<long> ProcessesOfRun(const std::string& marker, const std::string& folder) {
    return Carrying(marker, folder);
}

std::vector<long> EndLeftovers(const std::string& marker, const std::string& folder) {
    // Up to 100 polls of 50 ms (about 5 s) let a stopping server leave by itself; only what
    // remains after that gets SIGKILL and is returned.
    std::vector<long> left = Carrying(marker, folder);
    for (int i = 0; i < 100 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = Carrying(marker, folder);
    }
    for (long pid : left)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    return left;
}

// ---- Snapshot -----------------------------------------------------------------------------

std::vector<std::string> Snapshot(const std::string& folder, bool times) {
    std::vector<std::string> lines;
    auto describe = [&](const fs::path& path, const std::string& name) {
        struct stat st {};
        // lstat describes a link itself. An item removed between listing and stat shows as
        // "(gone)".
        if (::lstat(path.c_str(), &st) != 0) {
            lines.push_back(name + " (gone)");
            return;
        }
        char kind = '?';
        if (S_ISDIR(st.st_mode))
            kind = 'd';
        else if (S_ISREG(st.st_mode))
            kind = 'f';
        else if (S_ISLNK(st.st_mode))
            kind = 'l';
        else if (S_ISFIFO(st.st_mode))
            kind = 'p';
        else if (S_ISSOCK(st.st_mode))
            kind = 's';
        char line[160];
        // Example: " f 1000:1000 0644" for a regular file of uid 1000 with mode 644; the 07777
        // mask keeps setuid, setgid and sticky bits.
        std::snprintf(line, sizeof line, " %c %u:%u %04o", kind, unsigned(st.st_uid),
                      unsigned(st.st_gid), unsigned(st.st_mode & 07777));
        std::string text = name + line;
        if (kind == 'f')
            text += " " + std::to_string(st.st_size) + " bytes";
        if (times && kind == 'd')
            text += " changed " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
        lines.push_back(text);
    };
    describe(folder, ".");
    std::error_code ec;
    // An iteration error ends the walk, leaving the lines collected so far.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        describe(it->path(), fs::relative(it->path(), folder).string());
    // Everything after "." is sorted, so "." stays first and the result does not depend on
    // directory order.
    std::sort(lines.begin() + 1, lines.end());
    return lines;
}

// ---- the converted database ---------------------------------------------------------------

std::map<std::string, long> ConvertedRows(const std::string& summaryText) {
    const QJsonObject summary =
        QJsonDocument::fromJson(QByteArray::fromStdString(summaryText)).object();
    std::map<std::string, long> records;
    // Record counts are gathered in a first pass so that ATTACHMENT can add EMAIL's records
    // whichever comes first in the array.
    const QJsonArray tables = summary["main"].toObject()["tables"].toArray();
    for (const QJsonValue& v : tables)
        records[v.toObject()["name"].toString().toStdString()] = v.toObject()["records"].toInt();
    std::map<std::string, long> rows;
    for (const QJsonValue& v : tables) {
        const QJsonObject t = v.toObject();
        const std::string name = t["name"].toString().toStdString();
        const long total = t["records"].toInt();
        if (total == 0)
            continue; // an empty legacy table is not made
        // List tables take only the records not marked deleted.
        const long taken = name.rfind("L_", 0) == 0 ? t["kept"].toInt() : total;
        if (name == "EMAIL")
            rows["email"] = 0; // its records go into ATTACHMENT
        else if (name == "ATTACHMENT")
            rows["attachment"] = taken + records["EMAIL"];
        else if (name == "MAXID")
            // The three id tables and the new list table added, the old list's row taken out.
            rows["maxid"] = taken + 4 - 1;
        else if (name == "L_268_12")
            rows["l_270hjmqctccyqlqckq"] = taken;
        else
            rows[Lower(name)] = taken;
    }
    return rows;
}

std::map<std::string, long> ConvertedLinks(const std::string& summaryText) {
    const QJsonObject summary =
        QJsonDocument::fromJson(QByteArray::fromStdString(summaryText)).object();
    std::map<std::string, long> links;
    // Link counts of the same table from different attachments are summed under the lowercased
    // table name.
    for (const QJsonValue& v : summary["attachments"].toArray()) {
        const QJsonObject per = v.toObject()["links"].toObject();
        for (auto it = per.begin(); it != per.end(); ++it)
            links[Lower(it.key().toStdString())] += it.value().toInt();
    }
    return links;
}

// ---- ReopenedDatabase ---------------------------------------------------------------------

struct ReopenedDatabase::Connection {
    // The libpq connection, closed when the pointer is reset.
    tobrinka_test::PGconnPtr db;
};

ReopenedDatabase::ReopenedDatabase(const Account& who, std::string home, std::string data,
                                   const std::string& logFile)
    : who_(who), home_(std::move(home)), data_(std::move(data)),
      connection_(std::make_unique<Connection>()) {
    // A port of 0 means the start failed; error_ then holds the reason and Open() is false.
    const int port = tobrinka_test::StartStoppedCluster(data_, logFile, &error_);
    // Root names the account the cluster belongs to when it stops it, as the converter does.
    if (!who_.viaRunuser && ::geteuid() == 0)
        account_ = tobrinka_test::AccountOption(tobrinka_test::ServerAccountOf(data_));
    // The pid is read before the port check, so the destructor still stops a postmaster that runs
    // although the start reported failure.
    pid_ = tobrinka_test::PostmasterPid(data_);
    if (port == 0)
        return;
    connection_->db = tobrinka_test::Connect(port, "data", Settings::DatabasePassword());
    // A failed connection sets error_, so Open() is false and Value and Handle refuse.
    if (PQstatus(connection_->db.get()) != CONNECTION_OK)
        error_ = PQerrorMessage(connection_->db.get());
}

ReopenedDatabase::~ReopenedDatabase() {
    // The client connection is closed before the server is asked to stop.
    connection_->db.reset();
    if (pid_ <= 0)
        return;
    std::vector<std::string> stop{LauncherProgram("pg_ctl"), "-D", data_, "-w", "stop"};
    // The account option goes right after the program path, before -D.
    if (!account_.empty())
        stop.insert(stop.begin() + 1, account_);
    RunAs(who_, home_, stop);
    // StopServerNow gets the recorded pid whatever pg_ctl returned.
    tobrinka_test::StopServerNow(pid_);
}

std::string ReopenedDatabase::Value(const std::string& sql) const {
    if (!Open()) {
        // ADD_FAILURE marks the test failed without ending it; the caller gets "".
        ADD_FAILURE() << "no database: " << error_;
        return std::string();
    }
    return tobrinka_test::QueryValue(connection_->db.get(), sql);
}

PGconn* ReopenedDatabase::Handle() const {
    return Open() ? connection_->db.get() : nullptr;
}

std::map<std::string, long> ReopenedDatabase::Tables() const {
    std::map<std::string, long> rows;
    if (!Open())
        return rows;
    const tobrinka_test::PGresultPtr r = tobrinka_test::Exec(
        connection_->db.get(), "select tablename from pg_tables where schemaname='public'");
    // All names are read before counting, so the count queries do not interleave with this result.
    std::vector<std::string> names;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        names.push_back(PQgetvalue(r.get(), i, 0));
    for (const std::string& name : names) {
        // Names are quoted so tables with capitals or unusual characters are counted as stored.
        const std::string count = Value("select count(*) from \"" + name + "\"");
        // -1 marks a table whose count could not be read.
        rows[name] = count.empty() ? -1 : std::stol(count);
    }
    return rows;
}

} // namespace flow_test
