/*
 * Shared fixture code for the server tests. It makes a QApplication, resets the window singleton
 * between tests and gives each test a temporary folder and a Machine that records privileged
 * commands and message boxes instead of carrying them out. It connects to, starts and stops
 * PostgreSQL servers. Every server it learns of is handed to a watchdog process, forked once
 * before any server exists, which ends the servers still listed when the test program dies.
 * ServerFixture drives the converter's window through Prepare, Init, Start and CreateDatabase in
 * that order, and checks that what answers on the port is the server on its own data folder.
 * BareServer starts one with the launchers alone.
 */
#include "tests/support/ServerFixture.h"

#include "platform/applescript/AppleScript.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/Shell.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/settings/Settings.h"
#include "server/ServerSupport.h"
#include "wizard/ConvWindow.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tobrinka_test {

namespace {

using Clock = std::chrono::steady_clock;

// The tests' own connections and the programs they start go where the tests say, whatever
// libpq variables the developer's environment holds (as the program's do).  Done before
// main, while there is only one thread.
[[maybe_unused]] const bool kLibpqVariablesForgotten = (ForgetLibpqVariables(), true);

// A process of its own that outlives nothing: it learns the ids of the servers this test
// program starts and, when the program ends in whatever way (its end of the socket
// closes), ends those still listed.  It only reads, parses and signals, which is all a
// child forked from a program with threads may do.
class Watchdog {
public:
    // The one watchdog is made on first use and kept for the program's life. If the socketpair or
    // the fork fails, fd_ stays -1 and Add and Remove then do nothing.
    static Watchdog& Get() {
        static Watchdog dog;
        return dog;
    }
    // Each call writes one line, "+1234\n" or "-1234\n", which Run parses back into its list.
    void Add(long pid) { Send('+', pid); }
    void Remove(long pid) { Send('-', pid); }

private:
    // The parent keeps sv[0] to write and the child reads sv[1]. Both carry SOCK_CLOEXEC so
    // programs the tests start do not inherit the parent's end; an inherited copy would keep the
    // socket open after the test program died, and the watchdog would never see its end.
    Watchdog() {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return;
        pid_t child = ::fork();
        if (child < 0) {
            ::close(sv[0]);
            ::close(sv[1]);
            return;
        }
        // Run never returns, so the child goes no further.
        if (child == 0)
            Run(sv[1], sv[0]);
        ::close(sv[1]);
        fd_ = sv[0];
    }

    // The child makes its own session and points its standard streams at /dev/null. It moves the
    // read end to descriptor 3 and closes everything above, so it keeps none of the test program's
    // descriptors open, such as a listening socket or the parent's end of this pair.
    [[noreturn]] static void Run(int readFd, int writeFdOfParent) {
        ::close(writeFdOfParent);
        ::setsid(); // not ended together with the test program's process group
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::dup2(readFd, 3);
        ::close_range(4, ~0U, 0);
        // At most 256 pids are listed; a '+' beyond that is dropped, and the watchdog will not end
        // that server.
        constexpr int kMax = 256;
        long pids[kMax];
        int count = 0;
        char buf[512];
        long value = 0;
        char op = 0;
        // Reads may split a line anywhere, so op and value persist across reads. For example,
        // "+12" followed by "34\n" lists 1234.
        for (;;) {
            ssize_t n = ::read(3, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means every copy of the writing end is closed: the test program has ended,
            // however it ended.
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i) {
                char c = buf[i];
                if (c == '+' || c == '-') {
                    op = c;
                    value = 0;
                } else if (c >= '0' && c <= '9') {
                    value = value * 10 + (c - '0');
                } else if (c == '\n') {
                    // A pid added twice is listed twice, and one '-' removes only one of the two
                    // entries; a '-' for an unlisted pid changes nothing.
                    if (op == '+' && count < kMax) {
                        pids[count++] = value;
                    } else if (op == '-') {
                        for (int k = 0; k < count; ++k)
                            if (pids[k] == value) {
                                // The last entry moves into the freed slot. Order is lost, which
                                // does not matter because all remaining entries are signalled
                                // alike.
                                pids[k] = pids[--count];
                                break;
                            }
                    }
                    // Any other character is skipped, and a newline clears op, so a line without a
                    // sign lists nothing.
                    op = 0;
                }
            }
        }
        for (int k = 0; k < count; ++k)
            ::kill(static_cast<pid_t>(pids[k]), SIGQUIT); // immediate shutdown
        ::_exit(0);
    }

    // A pid of 0 or less is never sent, so a PostmasterPid that found nothing adds nothing.
    // MSG_NOSIGNAL makes a write to a dead watchdog fail with EPIPE instead of raising SIGPIPE in
    // the test program.
    void Send(char op, long pid) {
        if (fd_ < 0 || pid <= 0)
            return;
        std::string line = op + std::to_string(pid) + "\n";
        ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
    }

    int fd_ = -1;
};

// Gives an empty string when the file cannot be opened, which callers cannot tell apart from an
// empty file.
std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

// Uses the offscreen platform unless the environment names one, so tests need no display. argc and
// argv are static because QApplication requires them to stay valid for as long as it lives.
void EnsureApplication() {
    if (QApplication::instance())
        return;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tobrinka-test";
    static char* argv[] = {name, nullptr};
    // Lives until the program ends: the window singleton outlives every test.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

ConvWindow& Window() {
    EnsureApplication();
    return ConvWindow::Instance();
}

// Closes the main database before dropping the pointer, then clears every field a test may have
// set, so each test starts from the same window state.
void ResetWindowState() {
    ConvWindow& w = Window();
    if (w.MainDB)
        w.MainDB->Close();
    w.MainDB = nullptr;
    w.RootFolder = nullptr;
    w.DatabaseFolder = nullptr;
    w.LogsFolder = nullptr;
    w.ResourcesFolder = nullptr;
    w.PostgreSqlFolder = nullptr;
    w.PostgresFolderPath.clear();
    w.dbPortForMultiTobrinka = 9977;
    w.ConvShell = nullptr;
    w.VuxAppleScript = nullptr;
    w.TuneIt = False;
    w.RunFailed = False;
    w.FailureReason.clear();
    w.RunActive = False;
    w.PassWrote = False;
    w.PassLogStart = -1;
    w.RemoveRunSocketFolder();
    w.ForgetRunServer();
    w.RunLock.Reset();
    // The panel's Change handler is taken out around SetValue(0) so that returning to the first
    // page runs no handler, and then it is put back.
    if (w.mPagePanel && w.mPagePanel->Value() != 0) {
        auto change = std::move(w.mPagePanel->Change);
        w.mPagePanel->Change = nullptr;
        w.mPagePanel->SetValue(0);
        w.mPagePanel->Change = std::move(change);
    }
}

// TOBRINKA_APP_DIR is fixed when the tests are built; the path is the converter binary inside that
// folder.
std::string BuildExecutablePath() {
    return std::string(TOBRINKA_APP_DIR) + "/bin/TobrinkaConverter";
}

// ---- TempDir --------------------------------------------------------------------------

TempDir::TempDir(const std::string& prefix) {
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable buffer ending in NUL. It throws
    // on failure, so no test runs without its folder.
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = buf.data();
    // The server runs as "postgres" when the tests run as root: it must reach inside.
    ::chmod(path_.c_str(), 0755);
}

// Errors are dropped because a destructor must not throw; a folder that cannot be removed is left
// behind.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Intermediate folders are created too, and an existing folder is accepted; 0755 lets the server's
// account inside, for the reason given at the constructor.
std::string TempDir::MakeFolder(const std::string& name) const {
    std::string path = path_ + "/" + name;
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), 0755);
    return path;
}

// An existing file is truncated. The file gets the process's default mode, so callers that need
// 0600, as BareServer does, chmod it afterwards.
std::string TempDir::WriteFile(const std::string& name, const std::string& contents) const {
    std::string path = path_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    return path;
}

// ---- TestMachine ------------------------------------------------------------------------

TestMachine::TestMachine(const TempDir& dir) {
    // A server of an earlier test that was killed must not keep its port from this one.
    ForgetDeadServerSockets();
    ::Machine& m = ::Machine::Current();
    m.ExecutablePath = BuildExecutablePath();
    m.SetHome(dir.MakeFolder("home"));
    m.EtcRoot = dir.MakeFolder("etc");
    dir.WriteFile("etc/sysctl.conf", "kernel.shmmax=2147483647\n");
    // The lambdas capture this copy of state_, not this, so what they record lands in the state
    // the fixture later reads.
    auto state = state_;
    m.MessageBox = [state](const String& text) { state->boxes.push_back(text); };
    m.RunPrivileged = [state](const String& command) {
        state->privileged.push_back(command);
        // Every privileged command is recorded and answered as refused with exit status 1, so no
        // test runs anything with administrator rights.
        CommandResult refused;
        refused.exitStatus = 1;
        refused.errorOutput = "tests run nothing with administrator rights";
        return refused;
    };
    // A command that exits with failure, and a Launch that reports success without starting
    // anything.
    m.RestartCommand = "false";
    m.Launch = [](const String&) { return True; };
    // The kernel's default limit, whatever this machine has.
    m.ReadKernelShmmax = [](String& value) -> Int32 {
        value = "18446744073692774399\n";
        return 0;
    };
}

// ---- libpq -------------------------------------------------------------------------------

namespace {

// lstat, so a link bearing the socket's name does not count; only a real socket item does.
bool SocketThere(const std::string& folder, int port) {
    struct stat st {};
    return ::lstat((folder + "/.s.PGSQL." + std::to_string(port)).c_str(), &st) == 0 &&
           S_ISSOCK(st.st_mode);
}

} // namespace

// Without one from this program, the first tobrinka-sock- folder in /tmp holding a socket for the
// port wins, in the directory's order. An empty result makes Connect fall back to TCP on
// localhost.
std::string RunSocketFolder(int port) {
    // This program's own run first: two converters on two folders may use one port.
    if (ConvWindow::Exists()) {
        const std::string own = ConvWindow::Instance().RunSocketFolder;
        if (!own.empty() && SocketThere(own, port))
            return own;
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/tmp", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string().rfind("tobrinka-sock-", 0) == 0 &&
            SocketThere(it->path().string(), port))
            return it->path().string();
    }
    return std::string();
}

// The fifth line of postmaster.pid, where PostgreSQL writes its socket directory; empty when the
// file is missing or shorter than five lines.
std::string SocketFolderOf(const std::string& dataDirectory) {
    std::ifstream in(dataDirectory + "/postmaster.pid");
    std::string line;
    for (int i = 0; i < 5; ++i)
        if (!std::getline(in, line))
            return std::string();
    return line;
}

PGconnPtr Connect(int port, const std::string& database,
                  const std::optional<std::string>& password) {
    const std::string folder = RunSocketFolder(port);
    return ConnectAt(folder.empty() ? std::string("localhost") : folder, port, database, password);
}

// keys and values are parallel arrays ending in nullptr. The final 0 tells libpq to take dbname as
// a plain name rather than a connection string. The user is always tobrinkaserver, with a
// ten-second connect timeout.
PGconnPtr ConnectAt(const std::string& host, int port, const std::string& database,
                    const std::optional<std::string>& password) {
    const std::string portText = std::to_string(port);
    std::vector<const char*> keys = {"host", "port", "dbname", "user", "connect_timeout"};
    std::vector<const char*> values = {host.c_str(), portText.c_str(), database.c_str(),
                                       "tobrinkaserver", "10"};
    if (password) {
        keys.push_back("password");
        values.push_back(password->c_str());
    } else {
        // Neither a password file nor anything else may answer for the test.
        keys.push_back("passfile");
        values.push_back("/dev/null");
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    return PGconnPtr(PQconnectdbParams(keys.data(), values.data(), 0));
}

// Gives the first column of the first row. The result is empty both when no row comes back and
// after a recorded failure; for SQL NULL, libpq's PQgetvalue also gives an empty string.
std::string QueryValue(PGconn* connection, const std::string& sql) {
    if (!connection || PQstatus(connection) != CONNECTION_OK) {
        ADD_FAILURE() << "no connection for: " << sql;
        return std::string();
    }
    const PGresultPtr result = Exec(connection, sql);
    ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result.get());
        return std::string();
    }
    if (PQntuples(result.get()) == 0 || PQnfields(result.get()) == 0)
        return std::string();
    return PQgetvalue(result.get(), 0, 0);
}

// EPERM from kill means the process exists but belongs to another account, so it still counts as
// alive.
bool ProcessAlive(long pid) {
    if (pid <= 0)
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    // A zombie has ended; only its parent has not looked yet.
    std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the last ')', because the command name in /proc stat may itself
    // contain ')'; for example, "12 (a) b) Z 1" is a zombie. An unreadable stat counts as gone and
    // a malformed one as alive.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return !stat.empty();
    return stat[close + 2] != 'Z';
}

// Scans every /proc entry and reads the state and parent pid after the last ')' of its stat;
// entries whose stat cannot be read or parsed are skipped.
std::vector<long> ChildProcesses(long parent) {
    std::vector<long> children;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string stat = ReadFileText(it->path().string() + "/stat");
        const auto close = stat.rfind(')');
        long ppid = 0;
        char state = 0;
        if (close != std::string::npos &&
            std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
            children.push_back(std::stol(it->path().filename().string()));
    }
    return children;
}

// Looks for regular files in /tmp, owned by this account, named .s.PGSQL.<something>.lock, whose
// leading number is a pid that no longer runs. It removes both the socket and the lock. For
// example, .s.PGSQL.9977.lock holding a dead pid takes .s.PGSQL.9977 with it.
void ForgetDeadServerSockets() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/tmp", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string prefix = ".s.PGSQL.";
        const std::string suffix = ".lock";
        if (name.rfind(prefix, 0) != 0 || name.size() <= prefix.size() + suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        // atol reads the leading number of the first line; an unreadable or non-numeric lock gives
        // 0 and is left alone.
        const long pid = std::atol(ReadFileText(it->path().string()).c_str());
        if (pid <= 0 || ProcessAlive(pid))
            continue;
        const std::string lock = it->path().string();
        ::unlink(lock.substr(0, lock.size() - suffix.size()).c_str());
        ::unlink(lock.c_str());
    }
}

// The first line of postmaster.pid is the postmaster's pid; 0 when the file is missing or does not
// start with a number.
long PostmasterPid(const std::string& dataDirectory) {
    std::ifstream in(dataDirectory + "/postmaster.pid");
    long pid = 0;
    if (in >> pid)
        return pid;
    return 0;
}

// The fourth line holds the port; 0 when the file has fewer lines.
int PostmasterPort(const std::string& dataDirectory) {
    std::ifstream in(dataDirectory + "/postmaster.pid");
    std::string line;
    for (int i = 0; i < 4; ++i)
        if (!std::getline(in, line))
            return 0;
    return std::atoi(line.c_str());
}

// No upper bound: it counts up until PortTaken reports a port free.
int FirstFreePort(int from) {
    // Free as the converter itself judges it: nothing on the loopback, no socket files.
    int port = from;
    while (server_detail::PortTaken(port))
        ++port;
    return port;
}

// Returns the port the server was started on, or 0 with the reason in *why; why must not be null.
int StartStoppedCluster(const std::string& dataDirectory, const std::string& logFile,
                        std::string* why) {
    // pg_ctl hands both paths to /bin/sh inside double quotes.
    for (const std::string& path : {dataDirectory, logFile})
        if (path.find_first_of("\"$`\\") != std::string::npos) {
            *why = "a path pg_ctl cannot pass to its shell: " + path;
            return 0;
        }
    struct stat data {};
    if (::stat(dataDirectory.c_str(), &data) != 0) {
        *why = "no data directory " + dataDirectory;
        return 0;
    }
    std::vector<String> line;
    if (::geteuid() == 0) {
        // The server never runs as root: as the owner, whose log it must be able to write.
        const int fd =
            ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        const bool given = fd >= 0 && ::fchown(fd, data.st_uid, data.st_gid) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!given) {
            *why = "could not make the server log " + logFile + " for the cluster's owner";
            return 0;
        }
        // setpriv takes on the owner's uid and gid and drops supplementary groups before pg_ctl
        // runs.
        line = {"/usr/bin/setpriv", "--reuid=" + std::to_string(data.st_uid),
                "--regid=" + std::to_string(data.st_gid), "--clear-groups", "--"};
    }
    // From "/": the owner may not be allowed into the folder the tests run in.
    for (const std::string& part :
         {std::string("/usr/bin/env"), std::string("-C"), std::string("/"),
          std::string(TOBRINKA_PG_BINDIR) + "/pg_ctl", std::string("-D"), dataDirectory,
          std::string("-l"), logFile, std::string("-w")})
        line.push_back(part);
    // A port free a moment ago may be taken before the server binds it: then the next.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // For example, 9977 is free here but taken before the server binds it. pg_ctl then fails,
        // FirstFreePort(9977) now gives 9978, and the next attempt uses that port.
        const int port = FirstFreePort(9977);
        std::vector<String> start = line;
        for (const std::string& part :
             {std::string("-o"), "-p " + std::to_string(port), std::string("start")})
            start.push_back(part);
        CommandOptions options;
        options.timeoutMs = 120000;
        const CommandResult result = RunCommand(start, options);
        // Watched before the exit status is checked, so a server that came up although pg_ctl
        // reported failure, as on a timeout, is still ended with the program.
        if (const long pid = PostmasterPid(dataDirectory); pid > 0 && ProcessAlive(pid))
            WatchServer(pid);
        if (result.exitStatus == 0)
            return port;
        *why = "pg_ctl start: " + result.output + "\n--- server log ---\n" + ReadFileText(logFile);
        if (FirstFreePort(port) == port)
            break; // the port is still free: it was not what failed
    }
    return 0;
}

void WatchServer(long pid) {
    Watchdog::Get().Add(pid);
}

void UnwatchServer(long pid) {
    Watchdog::Get().Remove(pid);
}

// SIGQUIT first, polling every 20 ms for up to 15 seconds, then SIGKILL. The pid comes off the
// watchdog's list in either case.
void StopServerNow(long pid) {
    if (pid <= 0)
        return;
    ::kill(static_cast<pid_t>(pid), SIGQUIT);
    auto deadline = Clock::now() + std::chrono::seconds(15);
    while (ProcessAlive(pid) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ProcessAlive(pid))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    Watchdog::Get().Remove(pid);
}

// ---- PortHolder ---------------------------------------------------------------------------

namespace {

// Binds to the loopback address of the given family and listens with a backlog of one; returns the
// descriptor, or -1 on any failure.
int ListenOnLoopback(int family, int port) {
    int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // As a server binds: the closed connections of a server that was there before (waiting
    // out their time) do not keep the port from the holder.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    int rc;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        // IPV6_V6ONLY keeps the IPv6 socket from also claiming the IPv4 port, so each family can
        // be held separately.
        const int only = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Without otherAccount the port is held by this process. Otherwise a forked child changes account,
// listens and reports over a pipe.
PortHolder::PortHolder(int family, int port, bool otherAccount) {
    if (!otherAccount) {
        fd_ = ListenOnLoopback(family, port);
        listening_ = fd_ >= 0;
        return;
    }
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    child_ = ::fork();
    if (child_ == 0) {
        // Only async-signal-safe calls in the child of a program with threads.
        ::close(ready[0]);
        // Any failure exits without writing, so the parent's read then meets end-of-file and
        // listening_ stays false.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ListenOnLoopback(family, port) < 0)
            ::_exit(1);
        char ok = 1;
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    listening_ = child_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
}

// SIGKILL and waitpid, so no zombie remains and the port is let go.
PortHolder::~PortHolder() {
    if (fd_ >= 0)
        ::close(fd_);
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
}

// ---- the server's account ----------------------------------------------------------------

ServerAccount ServerAccountFor(uid_t owner, gid_t group) {
    // When not root, the server runs as this account. As root it runs as the folder's owner when
    // that is not root, otherwise as the account postgres. For example, root testing a folder
    // owned by uid 1000 gets 1000, and it throws when postgres is missing.
    if (::geteuid() != 0)
        return {::geteuid(), ::getegid()};
    if (owner != 0)
        return {owner, group};
    const passwd* pw = ::getpwnam("postgres");
    if (!pw)
        throw std::runtime_error("there is no account \"postgres\" to run a server of root's");
    return {pw->pw_uid, pw->pw_gid};
}

ServerAccount ServerAccountOf(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        throw std::runtime_error("cannot look at " + folder);
    return ServerAccountFor(st.st_uid, st.st_gid);
}

// Empty when not root, so the launchers get no account text; otherwise "--account=uid:gid".
std::string AccountOption(const ServerAccount& account) {
    if (::geteuid() != 0)
        return std::string();
    return "--account=" + std::to_string(account.uid) + ":" + std::to_string(account.gid);
}

// lchown, so a link itself is given and not its target; it does nothing unless the tests run as
// root.
void GiveTo(const ServerAccount& account, const std::string& path) {
    if (::geteuid() == 0 && ::lchown(path.c_str(), account.uid, account.gid) != 0)
        throw std::runtime_error("cannot give " + path + " to the server's account");
}

// O_EXCL: an existing log is kept as it is and not given again; any other failure to create it
// throws.
void MakeServerLog(const ServerAccount& account, const std::string& path) {
    if (::geteuid() != 0)
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return;
        throw std::runtime_error("cannot make the server log " + path);
    }
    const bool given = ::fchown(fd, account.uid, account.gid) == 0;
    ::close(fd);
    if (!given)
        throw std::runtime_error("cannot give the server log " + path + " to its account");
}

// ---- BareServer ---------------------------------------------------------------------------

std::string LauncherFolder() {
    // The shell-quoted folder with a trailing slash, for building command lines; LauncherPath
    // gives the same folder unquoted.
    return FolderItem(std::string(TOBRINKA_APP_DIR) + "/Resources/PostgreSQL/080402/bin")
               .ShellPath() +
           "/";
}

std::string LauncherPath() {
    return std::string(TOBRINKA_APP_DIR) + "/Resources/PostgreSQL/080402/bin/";
}

// Runs initdb and then pg_ctl start through the launchers. On initdb failure it keeps the shell's
// output in output_ and starts nothing.
BareServer::BareServer(int port) : account_(ServerAccountFor(0, 0)), port_(port) {
    // A server of an earlier test that was killed must not keep its port from this one.
    ForgetDeadServerSockets();
    // What the account that runs the server needs is its own before a launcher runs: the
    // launchers hand nothing over.
    const std::string option = AccountOption(account_);
    const std::string data = temp_.MakeFolder("data");
    const std::string logs = temp_.MakeFolder("logs");
    // The password file is 0600 and given to the server's account, and it is removed right after
    // initdb whether or not initdb succeeded.
    const std::string passwordFile = temp_.WriteFile("pw", Settings::DatabasePassword() + "\n");
    ::chmod(passwordFile.c_str(), 0600);
    for (const std::string& path : {data, logs, passwordFile})
        GiveTo(account_, path);
    Shell shell;
    shell.Execute(LauncherFolder() + "initdb " + option +
                  " -U tobrinkaserver -E UTF8 --locale=de_DE.UTF-8 --auth=scram-sha-256 --pwfile=" +
                  FolderItem(passwordFile).ShellPath() + " -D " + FolderItem(data).ShellPath());
    std::filesystem::remove(passwordFile);
    if (shell.ErrorCode() != 0) {
        output_ = shell.ReadAll();
        return;
    }
    std::string conf = ReadFileText(std::string(TOBRINKA_APP_DIR) + "/Resources/postgresql.conf");
    const std::string from = "port = 9977";
    // Only the first "port = 9977" in the shipped configuration is replaced; without it the
    // configuration is copied unchanged.
    if (size_t at = conf.find(from); at != std::string::npos)
        conf.replace(at, from.size(), "port = " + std::to_string(port));
    std::ofstream(data + "/postgresql.conf", std::ios::binary | std::ios::trunc) << conf;
    shell.Execute(LauncherFolder() + "pg_ctl " + option + " --pgdata " +
                  FolderItem(data).ShellPath() + " --log " +
                  FolderItem(logs + "/server.log").ShellPath() + " -w start");
    // Read and watched even when pg_ctl reported failure, so a server that did start is still
    // ended; a pid of 0 is never sent to the watchdog.
    pid_ = PostmasterPid(data);
    WatchServer(pid_);
    if (shell.ErrorCode() != 0)
        output_ = shell.ReadAll();
}

// Asks pg_ctl to stop and waits up to 30 seconds. StopServerNow then signals whatever is left and
// takes the pid off the watchdog's list.
BareServer::~BareServer() {
    if (pid_ <= 0)
        return;
    Shell shell;
    shell.Execute(LauncherFolder() + "pg_ctl " + AccountOption(account_) + " -D " +
                  FolderItem(DataPath()).ShellPath() + " stop");
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (ProcessAlive(pid_) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    StopServerNow(pid_);
}

// ---- ServerFixture -----------------------------------------------------------------------

ServerFixture::ServerFixture() : ServerFixture(Options()) {}

// The application comes before the window reset, which needs it, and the folder comes before the
// TestMachine, whose home and etc folders live in it.
ServerFixture::ServerFixture(Options options) : options_(std::move(options)) {
    // A server of an earlier test that was killed must not keep its port from this one.
    ForgetDeadServerSockets();
    EnsureApplication();
    Watchdog::Get(); // forked before any server exists
    temp_ = std::make_unique<TempDir>("tobrinka-test");
    machine_ = std::make_unique<TestMachine>(*temp_);
    rootPath_ = temp_->MakeFolder(options_.rootName);
    ResetQuit();
    ResetWindowState();
}

// After Stop, any server that postmaster.pid still names is ended, including one that Start never
// noted.
ServerFixture::~ServerFixture() {
    try {
        Stop();
    } catch (...) {
        // A quit or a failure while stopping must not hide the test's own result; the
        // server is ended below in any case.
    }
    if (long pid = PostmasterPid(DataPath()); pid > 0 && ProcessAlive(pid))
        StopServerNow(pid);
    try {
        ResetWindowState();
    } catch (...) {
    }
    ResetQuit();
}

ConvWindow& ServerFixture::Window() {
    return tobrinka_test::Window();
}

Ref<FolderItem> ServerFixture::Root() const {
    return GetFolderItem(rootPath_);
}

Int32 ServerFixture::Port() {
    return Window().dbPortForMultiTobrinka;
}

void ServerFixture::Prepare() {
    ConvWindow& w = Window();
    w.RootFolder = Root();
    w.CreateDBFolders(False);
    w.FindFolders();
}

void ServerFixture::Init() {
    Window().InitDB();
    Window().CheckConfFile();
}

// Each new pid is watched once. After a restart the new pid is added, and the old one stays listed
// until something removes it.
void ServerFixture::NoteServer() {
    long pid = PostmasterPid(DataPath());
    if (pid > 0 && pid != serverPid_) {
        serverPid_ = pid;
        WatchServer(pid);
    }
}

// Polls dbIsRunning every 50 ms for up to startTimeoutSeconds; for example, 2.5 gives a 2500 ms
// deadline. NoteServer runs before, during and after the wait, so the pid is known even on a
// timeout.
bool ServerFixture::Start() {
    ConvWindow& w = Window();
    w.StartDB();
    NoteServer();
    auto deadline = Clock::now() + std::chrono::milliseconds(
                                       static_cast<long>(options_.startTimeoutSeconds * 1000));
    while (Clock::now() < deadline) {
        if (w.dbIsRunning()) {
            NoteServer();
            return AnswersFromOwnServer();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    NoteServer();
    ADD_FAILURE() << "the server did not start within " << options_.startTimeoutSeconds
                  << " s\n--- server log ---\n"
                  << ServerLogText() << "\n--- conversion log ---\n"
                  << LogText();
    return false;
}

// When no login is possible, shown holds the error text, equivalent fails on it, and the check
// reports a foreign server.
bool ServerFixture::AnswersFromOwnServer() {
    // What answers on the port must be the server on this test's folder; any other
    // server on the machine would make the test pass or fail on data it never wrote.
    PGconnPtr check = Connect(Port(), "postgres", Settings::DatabasePassword());
    std::string shown = PQstatus(check.get()) == CONNECTION_OK
                            ? QueryValue(check.get(), "show data_directory")
                            : std::string("(no login: ") + PQerrorMessage(check.get()) + ")";
    std::error_code ec;
    if (std::filesystem::equivalent(shown, DataPath(), ec))
        return true;
    ADD_FAILURE() << "a server that is not this test's answers on port " << Port()
                  << " (its data directory: " << shown << "; this test's: " << DataPath()
                  << "). Run the server tests apart from other servers (as root they run in "
                     "a network namespace of their own), or stop that server.";
    return false;
}

void ServerFixture::CreateDatabase() {
    Window().CreateDB();
}

// Stops at a failed Start without creating the database.
bool ServerFixture::Up() {
    Prepare();
    Init();
    if (!Start())
        return false;
    CreateDatabase();
    return true;
}

// The test's own connection is closed first. StopDB runs only when Prepare has set the window's
// folders; without a pid, or when the server is already gone, nothing is signalled.
void ServerFixture::Stop() {
    connection_.reset();
    long pid = serverPid_ ? serverPid_ : PostmasterPid(DataPath());
    if (pid <= 0 || !ProcessAlive(pid)) {
        serverPid_ = 0;
        return;
    }
    ConvWindow& w = Window();
    if (w.DatabaseFolder && !w.PostgresFolderPath.empty())
        w.StopDB();
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (ProcessAlive(pid) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A server still alive after 30 seconds is signalled; one that ended only comes off the
    // watchdog's list.
    if (ProcessAlive(pid))
        StopServerNow(pid);
    else
        Watchdog::Get().Remove(pid);
    serverPid_ = 0;
}

// Made on first call and cached, even when it failed; a failure is reported once and the same
// connection is returned again.
PGconn* ServerFixture::Connection() {
    if (!connection_) {
        connection_ = Connect(Port(), "data", Settings::DatabasePassword());
        if (PQstatus(connection_.get()) != CONNECTION_OK)
            ADD_FAILURE() << "connection to \"data\" failed: " << PQerrorMessage(connection_.get());
        else if (std::error_code ec; !std::filesystem::equivalent(
                     QueryValue(connection_.get(), "show data_directory"), DataPath(), ec))
            ADD_FAILURE() << "the server on port " << Port() << " is not this test's";
    }
    return connection_.get();
}

// Both logs are read from the window's logs folder; they are empty when the file is missing.
std::string ServerFixture::LogText() const {
    return ReadFileText(LogsPath() + "/Conversion_Log.txt");
}

std::string ServerFixture::ServerLogText() const {
    return ReadFileText(LogsPath() + "/PostgreSQL_LOG");
}

} // namespace tobrinka_test
