// The private server's life: the cluster, the port, the start, the running test, the
// target database and the stop.

#include "wizard/ConvWindow.h"

#include "platform/applescript/AppleScript.h"
#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/HeldFolder.h"
#include "platform/framework/Shell.h"
#include "platform/framework/Text.h"
#include "platform/framework/UniqueFd.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/settings/Settings.h"
#include "server/ServerProcess.h"
#include "server/ServerSupport.h"
#include "wizard/MediumStatic.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace server_detail;

namespace {

const char* const kNoCluster = "Die Datenbank konnte nicht angelegt werden (initdb).";

// The superuser password for initdb, in a file only its owner can read, removed as soon
// as the object goes.  It lies in /tmp, where the account that runs the server reaches it;
// when that account is not ours (we run as root), the file is given to it through its
// descriptor, never by its name, which another program could have put something else at.
// Its name is made of letters and digits only, and carries this program's process id; the
// object holds a lock on it, so that a converter killed while initdb ran leaves a file
// that the next one knows for a leftover, and a live one's, in whatever process id
// namespace, is never taken for one.
class PasswordFile {
public:
    PasswordFile(const String& password, Int64 serverUid, Int64 serverGid) {
        // Nothing is put in a /tmp where others may move our files.
        if (!TmpUnusable().empty())
            return;
        int error = 0;
        tmp_ = held::OpenFolder(TmpFolder(), error);
        if (!tmp_.Valid())
            return;
        SweepLockedFiles(tmp_.Get(), kName, serverUid);
        String name;
        lock_ = MakeLockedFile(tmp_.Get(), kName, name, error); // mode 0600
        if (!lock_.Valid())
            return;
        path_ = TmpFolder() + "/" + name;
        name_ = name;
        const int fd = lock_.Get();
        bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
        if (ok && ::geteuid() == 0 && serverUid >= 0 && serverGid >= 0)
            ok = ::fchown(fd, static_cast<uid_t>(serverUid), static_cast<gid_t>(serverGid)) == 0;
        ok = ok && held::AppendAll(fd, password + "\n") == 0;
        if (!ok) {
            ::unlinkat(tmp_.Get(), name_.c_str(), 0);
            path_.clear();
        }
    }
    ~PasswordFile() {
        if (!path_.empty())
            ::unlinkat(tmp_.Get(), name_.c_str(), 0);
    }
    PasswordFile(const PasswordFile&) = delete;
    PasswordFile& operator=(const PasswordFile&) = delete;

    // Empty when the file could not be written.
    const String& Path() const { return path_; }

private:
    static constexpr const char* kName = "tobrinka-pw-";

    UniqueFd tmp_;
    // Open, and locked, for as long as the object lives.
    UniqueFd lock_;
    String name_;
    String path_;
};

// How a "do shell script" went.
struct ScriptRun {
    bool ok = false;
    Int32 error = 0;
    String brief;
    String source;
};

// Runs a command line as a "do shell script" in a fresh runner of the window and logs a
// failed compile with the script as detail.  A failed run is logged by the caller, which
// knows whether it tries again.
ScriptRun RunScript(ConvWindow& window, const String& commandLine, const String& compileTag) {
    ScriptRun run;
    run.source = ShellScriptSource(commandLine);
    window.VuxAppleScript = std::make_shared<AppleScriptMBS>();
    AppleScriptMBS& script = *window.VuxAppleScript;
    script.Compile(run.source);
    if (script.Lasterror() != 0)
        window.LogError(compileTag, script.Lasterror(), script.Error()->BriefMessage(), run.source);
    script.Execute();
    run.ok = script.Lasterror() == 0;
    if (!run.ok) {
        run.error = script.Lasterror();
        run.brief = script.Error()->BriefMessage();
    }
    return run;
}

// The account option with the blank that separates it from what follows; nothing when the
// programs run as ourselves.
String AccountWords(Int64 uid, Int64 gid) {
    const String option = AccountOption(uid, gid);
    return option.empty() ? option : option + " ";
}

// What only the one-off load needs, given to this run's server on its command line, never
// written into the cluster's own configuration, so that every later start runs with
// durable settings: what speeds up the load (safe only because the conversion ends with a
// clean stop), and no TCP address at all, only a socket in the run's own folder, so that
// nothing else on the machine can take the server's place or reach it while the run lasts.
String LoadSettings(const String& socketFolder) {
    return "-o \"-c synchronous_commit=off -c wal_level=minimal -c max_wal_senders=0 "
           "-c listen_addresses= -c unix_socket_directories=" +
           socketFolder + "\"";
}

// The postmaster's id as the launcher names it once the server it started is ready
// ("server started <id>"); 0 when it names none.
Int64 StartedPid(const String& said) {
    const String head = "server started ";
    const size_t at = said.rfind(head);
    if (at == String::npos)
        return 0;
    char* end = nullptr;
    const long long pid = std::strtoll(said.c_str() + at + head.size(), &end, 10);
    return pid > 0 && end && (*end == '\0' || *end == '\n') ? Int64(pid) : 0;
}

} // namespace

void ConvWindow::InitDB() {
    if (MainText)
        MainText->SetText("Datenbank wird initialisiert ...");
    // The cluster checks every login: the superuser gets the configured password, handed
    // over in a file (never on a command line), and every connection must give it.
    PasswordFile passwordFile(Settings::DatabasePassword(), ServerUid, ServerGid);
    // Without the file the cluster would be made with no password, or initdb pointed at
    // no file at all: it is not run.
    if (passwordFile.Path().empty()) {
        LogError("dbFirstInitDB 2", 0,
                 "Die Passwortdatei für den Datenbank-Server konnte in /tmp nicht angelegt "
                 "werden; die Datenbank wird nicht erstellt.",
                 "");
        MarkRunFailed(kNoCluster);
        return;
    }
    const String command =
        PostgresFolderPath + "initdb " + AccountWords(ServerUid, ServerGid) + "-U " + kRole +
        " -E UTF8 --locale=de_DE.UTF-8 --auth=scram-sha-256 --pwfile=" +
        FolderItem(passwordFile.Path()).ShellPath() + " -D " + ShellPathOf(DatabaseFolder);
    const ScriptRun run = RunScript(*this, command, "dbFirstInitDB 1");
    if (run.ok)
        return;
    LogError("dbFirstInitDB 2", run.error, run.brief, run.source);
    // initdb cut short because the program was asked to end: the run ends for that signal,
    // and says so, at the caller's next look (StopPass).
    if (EndSignal() != 0)
        return;
    // Without a cluster there is nothing to start or wait for.
    MarkRunFailed(kNoCluster);
}

void ConvWindow::StartDB() {
    // A configuration file that failed the run (CheckConfFile) is not read by a server.
    if (RunFailed)
        return;
    CheckPort();
    if (dbPortForMultiTobrinka != kFirstPort)
        ModifyPostgresConf();
    if (RunFailed)
        return;
    ConvShell = std::make_shared<Shell>();
    if (MainText)
        MainText->SetText("Datenbank wird gestartet ...");
    // A new start: the server is known only once it has started.
    ForgetRunServer();
    if (!MakeRunSocketFolder()) {
        MarkRunFailed("Der Datenbank-Server konnte nicht gestartet werden.");
        return;
    }
    // The run's server takes no TCP address, so no other program can hold its port against
    // it: the port only names its socket, in a folder nobody else can write to.
    const String command = PostgresFolderPath + "pg_ctl " + AccountWords(ServerUid, ServerGid) +
                           "-U " + kRole + " --pgdata " + ShellPathOf(DatabaseFolder) + " --log " +
                           ShellPathOf(LogsFolder) + "/PostgreSQL_LOG " +
                           LoadSettings(FolderItem(RunSocketFolder).ShellPath()) + " start";
    // The launcher waits until the server is ready or has ended: a failed start is known
    // here, with the reason in the log entry, and the wizard stops waiting at once.
    const ScriptRun run = RunScript(*this, command, "dbStartLocalServerPt2 1");
    if (run.ok) {
        // The run knows its server from here on by the postmaster the launcher started;
        // one still starting is taken by the running test once it is up.
        TakeRunServer(StartedPid(VuxAppleScript->Result()));
        return;
    }
    LogError("dbStartLocalServerPt2 2", run.error, run.brief, run.source);
    // Cut short because the program was asked to end: the run ends for that signal, and
    // says so, at the caller's next look (StopPass); a server that came up meanwhile is
    // stopped then.
    if (EndSignal() != 0)
        return;
    MarkRunFailed("Der Datenbank-Server konnte nicht gestartet werden.");
}

Int32 ConvWindow::CheckPort() {
    // The port the cluster keeps for daily use, where its owner will start it: one that
    // anything of any user holds is passed over (a process list shows only one's own
    // sockets).
    while (PortTaken(dbPortForMultiTobrinka))
        ++dbPortForMultiTobrinka;
    return dbPortForMultiTobrinka;
}

Boolean ConvWindow::dbIsRunning() {
    // Only the server this run started counts: the postmaster taken at its start (or, for
    // one that was still starting then, the one its pid file names once it is up), and
    // only its socket in the run's own folder.
    if (!TakeRunServer(0) || !OwnServerRunning() || RunSocketFolder.empty())
        return False;
    Shell shell;
    shell.Execute("ps -A | grep postgres");
    // grep ends with 1 when no line matched: an empty list, not a failure.
    const bool emptyList = shell.ErrorCode() == 1 && shell.ReadAll().empty();
    if (shell.ErrorCode() != 0 && !emptyList)
        LogProbeFailure("dbIsRunning 1", shell.ErrorCode(), shell.ReadAll());
    // The server's own processes alone make six lines.
    if (Split(shell.Result(), "\n").size() < 7)
        return False;

    const String socket = RunSocketFolder + "/.s.PGSQL." + Str(dbPortForMultiTobrinka);
    shell.Execute("ls " + FolderItem(socket).ShellPath());
    const String listed = ReplaceAll(shell.Result(), "\n", "");
    if (listed == socket) {
        EndProbeFailures();
        return True;
    }
    if (shell.ErrorCode() != 0)
        LogProbeFailure("dbIsRunning 2", shell.ErrorCode(), shell.ReadAll());
    return False;
}

void ConvWindow::CreateDB() {
    // Every connection of the run goes to the socket in the run's own folder and requires
    // the server account at the other end: the kernel vouches for who answers, and neither
    // the password nor a record reaches anyone else.
    const String peer = ServerAccountName();
    if (RunSocketFolder.empty() || peer.empty()) {
        LogError("CreateDB", 0,
                 "Der Datenbank-Server dieser Konvertierung ist nicht erreichbar; die Datenbank "
                 "\"data\" wird nicht angelegt.",
                 "");
        return;
    }
    // Nothing is created in a server that is not the one this run started.
    {
        PostgreSQLDatabase probe;
        probe.SetHost(RunSocketFolder);
        probe.SetRequirePeer(peer);
        probe.SetPort(dbPortForMultiTobrinka);
        probe.SetDatabaseName("postgres");
        probe.SetUserName(kRole);
        probe.SetPassword(Settings::DatabasePassword());
        if (probe.Connect() && !ConfirmOwnServer(probe))
            return;
    }
    Shell shell;
    // A signal asking the program to end cuts this wait short too, time-out or not.
    shell.TimeOut = 20000;
    // createdb logs in with the password like every other client; it gets it through its
    // own environment only.  It goes the way the check above went: the run's socket, the
    // server account required at its end.  Host, port and user are on its command line,
    // and no other libpq variable reaches it (neither through Shell nor the launcher):
    // a PGHOSTADDR or PGSERVICE would otherwise win over --host.
    shell.SetVariable("PGPASSWORD", Settings::DatabasePassword());
    shell.SetVariable("PGREQUIREPEER", peer);
    shell.Execute(PostgresFolderPath + "createdb " + AccountWords(ServerUid, ServerGid) +
                  "--username=" + kRole + " --host=" + FolderItem(RunSocketFolder).ShellPath() +
                  " --port=" + Str(dbPortForMultiTobrinka) + " data");
    if (shell.ErrorCode() != 0)
        LogError("CreateDB", 0, shell.ReadAll(), "");
}

Boolean ConvWindow::ConfirmOwnServer(PostgreSQLDatabase& db) {
    String shown;
    if (ServesDataDirectory(db, DatabaseFolder, shown))
        return True;
    LogError("Connect", 0,
             "Der Datenbank-Server auf Port " + Str(dbPortForMultiTobrinka) +
                 " ist nicht der dieser Konvertierung (sein Datenverzeichnis: \"" + shown +
                 "\"); es wird nichts in ihn geschrieben.",
             "");
    db.Close();
    MarkRunFailed("Der Datenbank-Server auf Port " + Str(dbPortForMultiTobrinka) +
                  " ist nicht der dieser Konvertierung.");
    return False;
}

void ConvWindow::StopDB() {
    StopServer();
    if (mPagePanel)
        mPagePanel->SetValue(3);
}

void ConvWindow::StopServer() {
    if (MainDB)
        MainDB->Close();
    ConvShell = std::make_shared<Shell>();
    if (MainText)
        MainText->SetText("Datenbank wird geschlossen ...");
    if (!DatabaseFd.Valid()) {
        RemoveRunSocketFolder();
        return;
    }
    // The server of this run is stopped by its process, never through a path that may
    // lead elsewhere by now, and it is stopped for certain.  Once the run knows its
    // postmaster, that one alone is stopped, whatever the pid file says by now.
    String detail, pidFileNote;
    const StopResult result = RunServerPid != 0 ? EndKnownServer(DatabaseFd.Get(), RunServer(),
                                                                 ServerUid, detail, pidFileNote)
                                                : EndServer(DatabaseFd.Get(), ServerUid, detail);
    // Nobody talks to the run's server any more.
    RemoveRunSocketFolder();
    if (!pidFileNote.empty())
        LogError("dbEngineModule.dbStop", 0, pidFileNote, "");
    if (result == StopResult::NotStarted || result == StopResult::Clean)
        return;
    // A server that died before, whose loss the pass noticed, is in the log already.
    if (result != StopResult::Died || !PassAborted)
        LogError("dbEngineModule.dbStop", 0, detail, "");
    // Without a clean stop the last records the server took may not be on disk.
    MarkRunFailed(result == StopResult::Remains || result == StopResult::NotOurs
                      ? "Der Datenbank-Server konnte nicht beendet werden."
                      : "Der Datenbank-Server wurde nicht ordnungsgemäß beendet; die zuletzt "
                        "übertragenen Daten können fehlen.");
}
