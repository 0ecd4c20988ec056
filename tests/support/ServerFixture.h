#pragma once
// The shared fixture of every test that needs the private PostgreSQL server for real.
//
//   tobrinka_test::ServerFixture server;          // a legacy root folder in /tmp
//   ASSERT_TRUE(server.Up());                     // prepare, initdb, start, createdb
//   PGconn* db = server.Connection();             // "data" as tobrinkaserver
//   ... server.Window() is the wizard window with RootFolder, DatabaseFolder, ...
//   // the destructor stops the server and removes the folder, whatever happened
//
// The steps of Up() are there one by one for tests that look between them.  The server's
// life goes through the window's own operations (CreateDBFolders, FindFolders, InitDB,
// CheckConfFile, StartDB, dbIsRunning, CreateDB, StopDB).  A watchdog process stops
// every server a test program started when that program ends in any way, even killed.
// Tests that start servers register with `LOCK pgserver`.

#include "platform/framework/App.h"
#include "platform/framework/Types.h"

#include <libpq-fe.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class ConvWindow;
class FolderItem;

namespace tobrinka_test {

// The offscreen QApplication of the test program, made on first use (never destroyed).
void EnsureApplication();
// The wizard window, after EnsureApplication.
ConvWindow& Window();
// Puts the window's shared state back to its start-up values: folders none, paths empty,
// port 9977, no connection, shell or script runner, page 0 (without the page handler).
void ResetWindowState();

// <build>/app/bin/TobrinkaConverter: what the program file is in tests.
std::string BuildExecutablePath();

// A folder under /tmp that the account "postgres" can reach (mode 0755), removed with
// everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "tobrinka-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    // Makes a sub-folder (mode 0755) and gives its path.
    std::string MakeFolder(const std::string& name) const;
    // Writes a file (and gives its path).
    std::string WriteFile(const std::string& name, const std::string& contents) const;

private:
    std::string path_;
};

// The seam for tests: the program file is the build's, the user's folders and /etc lie in
// `dir` (with a sysctl.conf and a kernel value that pass the kernel check), message boxes are
// answered at once and recorded, privileged runs are refused and recorded, nothing is launched and
// no restart is possible.  The previous seam comes back when the object goes.
class TestMachine {
public:
    explicit TestMachine(const TempDir& dir);
    const std::vector<std::string>& MessageBoxes() const { return state_->boxes; }
    const std::vector<std::string>& PrivilegedCommands() const { return state_->privileged; }

private:
    struct State {
        std::vector<std::string> boxes;
        std::vector<std::string> privileged;
    };
    MachineScope scope_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct PGconnCloser {
    void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
using PGconnPtr = std::unique_ptr<PGconn, PGconnCloser>;

struct PGresultCloser {
    void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using PGresultPtr = std::unique_ptr<PGresult, PGresultCloser>;
// A statement's answer, owned from the moment it arrives.
inline PGresultPtr Exec(PGconn* connection, const std::string& sql) {
    return PGresultPtr(PQexec(connection, sql.c_str()));
}

// A connection to `database` on `port` as tobrinkaserver (never none; check PQstatus).
// No password at all when `password` is nothing.  While a run lasts its server listens
// only on a socket in the run's own folder: the folder of this program's run when its
// socket for `port` is there, else any run's folder in /tmp that has one, else TCP on
// localhost (a converted cluster opened again).
PGconnPtr Connect(int port, const std::string& database,
                  const std::optional<std::string>& password);
// The same on `host` (a socket folder, or a host name).
PGconnPtr ConnectAt(const std::string& host, int port, const std::string& database,
                    const std::optional<std::string>& password);
// The run's socket folder that holds the socket for `port` (see Connect); "" when none.
std::string RunSocketFolder(int port);
// The socket folder a running server of this data directory names in its postmaster.pid
// (its fifth line), "" when there is none.
std::string SocketFolderOf(const std::string& dataDirectory);
// The first value of a query's answer; a failure is a test failure and gives "".
std::string QueryValue(PGconn* connection, const std::string& sql);
// True while a process with this id exists and is not a zombie.
bool ProcessAlive(long pid);
// The processes whose parent is `parent` (a postmaster's backends and helpers).
std::vector<long> ChildProcesses(long parent);
// Removes the socket and lock files in /tmp that a server of this account left when it was
// killed (the lock names a process that is gone), as the server itself would at its next
// start; without this they would keep their port taken for the tests after.
void ForgetDeadServerSockets();

class ServerFixture {
public:
    struct Options {
        // Name of the legacy root folder inside the temporary folder.
        std::string rootName = "Tobrinka Root";
        // Seconds Start() waits for dbIsRunning.
        double startTimeoutSeconds = 60;
    };

    ServerFixture();
    explicit ServerFixture(Options options);
    ~ServerFixture();
    ServerFixture(const ServerFixture&) = delete;
    ServerFixture& operator=(const ServerFixture&) = delete;

    // RootFolder = the legacy root folder, then CreateDBFolders(False) and FindFolders.
    void Prepare();
    // InitDB, then CheckConfFile.
    void Init();
    // StartDB, then dbIsRunning asked every 50 ms until True, then the server that answers
    // on the port is checked to be the one on this test's folder.  False (and a test
    // failure saying why, with the server's log) when the time runs out or another
    // server answers.
    bool Start();
    // CreateDB: the database "data".
    void CreateDatabase();
    // Prepare, Init, Start and CreateDatabase; True when the server runs.
    bool Up();
    // StopDB (it closes MainDB and shows the finished page), then waits until the server
    // has gone; a server that stays is ended at once.  Does nothing when none was started.
    void Stop();

    ConvWindow& Window();
    TestMachine& Machine() { return *machine_; }
    const TempDir& Temp() const { return *temp_; }
    // Native path of the legacy root folder, of its "Database" and "Logs".
    const std::string& RootPath() const { return rootPath_; }
    std::string DataPath() const { return rootPath_ + "/Database"; }
    std::string LogsPath() const { return rootPath_ + "/Logs"; }
    Ref<FolderItem> Root() const;
    // The window's dbPortForMultiTobrinka.
    Int32 Port();
    // The postmaster's process id once started, else 0.
    long ServerPid() const { return serverPid_; }
    // A connection to "data" as tobrinkaserver with the configured password, made on first
    // use and kept until Stop().
    PGconn* Connection();
    // The conversion log ("Conversion_Log.txt"), "" when there is none.
    std::string LogText() const;
    // The server's own log ("PostgreSQL_LOG"), "" when there is none.
    std::string ServerLogText() const;

private:
    void NoteServer();
    bool AnswersFromOwnServer();

    Options options_;
    std::unique_ptr<TempDir> temp_;
    std::unique_ptr<TestMachine> machine_;
    std::string rootPath_;
    long serverPid_ = 0;
    PGconnPtr connection_;
};

// The account a test's server programs run as.
struct ServerAccount {
    uid_t uid = 0;
    gid_t gid = 0;
};
// The account the converter would run the server as for a folder that belongs to
// `owner`:`group`: the test's own account when it is not root; as root the owner, or the
// account "postgres" when root owns the folder.
ServerAccount ServerAccountFor(uid_t owner, gid_t group);
// The same for the owner of an existing folder.
ServerAccount ServerAccountOf(const std::string& folder);
// The launchers' option that names the account ("--account=UID:GID"): needed when the
// tests run as root; empty for a normal account, which runs the programs as itself.
std::string AccountOption(const ServerAccount& account);
// Gives a file or folder the tests made to the account (only root can; a normal account's
// own things stay as they are).
void GiveTo(const ServerAccount& account, const std::string& path);
// A log file for a server the tests start themselves in a folder the account may not
// write (one of root's): made empty and given to the account when the tests run as root
// and it is not there yet, as the converter does for its own server's log.
void MakeServerLog(const ServerAccount& account, const std::string& path);

// A server of ours started without the window, to hold a port or to compare with: the
// application's launchers run initdb (superuser tobrinkaserver with the configured
// password, scram-sha-256) in a folder of its own (as root the account "postgres"'s, as
// for a folder of root's), the template "postgresql.conf" goes in with `port`, and pg_ctl
// starts it and waits.  Stopped (and watched until then) like the fixture's server.
class BareServer {
public:
    explicit BareServer(int port);
    ~BareServer();
    BareServer(const BareServer&) = delete;
    BareServer& operator=(const BareServer&) = delete;
    // True when initdb and the start succeeded; Output() says what went wrong otherwise.
    bool Running() const { return pid_ > 0 && ProcessAlive(pid_); }
    const std::string& Output() const { return output_; }
    int Port() const { return port_; }
    long Pid() const { return pid_; }
    std::string DataPath() const { return temp_.Path() + "/data"; }

private:
    TempDir temp_{"tobrinka-bare"};
    ServerAccount account_;
    int port_;
    long pid_ = 0;
    std::string output_;
};

// A program that is no server holding a TCP port on the loopback (AF_INET or AF_INET6):
// in this process, or, for another account, in a child that has become "nobody" first
// (only root can do that).  Let go when the object goes.
class PortHolder {
public:
    PortHolder(int family, int port, bool otherAccount);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool Listening() const { return listening_; }

private:
    int fd_ = -1;
    int child_ = -1;
    bool listening_ = false;
};

// The folder of the application's server launchers, with a trailing "/", as a shell path
// (for a command line that a shell reads).
std::string LauncherFolder();
// The same folder as it is named, for a program started without a shell.
std::string LauncherPath();

// Stops the server whose postmaster has this id at once (SIGQUIT) and waits for its end,
// also when it was started outside a fixture; the watchdog forgets it.
void StopServerNow(long pid);
// Hands a server the fixture did not start (a second one for a port test) to the
// watchdog, so that it is stopped even when the test program dies.
void WatchServer(long pid);
// The watchdog forgets a server that is known to have ended, so that its id, taken again by
// another program, is never signalled.
void UnwatchServer(long pid);
// The process id in a data directory's postmaster.pid, 0 when there is none.
long PostmasterPid(const std::string& dataDirectory);
// The port a server of this data directory listens on while it runs (the fourth line of
// its postmaster.pid), 0 when there is none.  For a converter run as a program of its own:
// another account's server on 9977 moves it to another port.
int PostmasterPort(const std::string& dataDirectory);

// The first port from `from` on that nothing of any account holds: no program listens on
// it on the loopback (IPv4 or IPv6) and no server's socket or lock file for it lies in
// /tmp.  From 9977 it is the port a converter started now takes.
int FirstFreePort(int from = 9977);

// A stopped cluster (a finished conversion) started again by the account that owns its
// data directory, with the machine's PostgreSQL programs, as that user would open it: on
// the first free port from 9977, since the port its configuration names may be another
// account's.  Its server log goes to `logFile`; the server is handed to the watchdog.
// Gives the port, or 0 and in `why` what went wrong.  Stop it with pg_ctl stop as usual.
int StartStoppedCluster(const std::string& dataDirectory, const std::string& logFile,
                        std::string* why);

} // namespace tobrinka_test
