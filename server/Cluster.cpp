// The private server's life: the cluster, the port, the start, the running test, the
// target database and the stop.

#include "wizard/ConvWindow.h"

#include "platform/applescript/AppleScript.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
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

using namespace server_detail;

namespace {

const char* const kNoCluster = "Die Datenbank konnte nicht angelegt werden (initdb).";

// The superuser password for initdb, in a file only its owner can read, removed as soon
// as the object goes.  It lies in /tmp so that the account that runs the server can be
// given it; its name is made of letters and digits only.
class PasswordFile {
public:
    explicit PasswordFile(const String& password) {
        char name[] = "/tmp/tobrinka-pw-XXXXXX";
        UniqueFd fd(::mkstemp(name)); // created with mode 0600
        if (!fd.Valid())
            return;
        path_ = name;
        String line = password + "\n";
        const char* p = line.data();
        size_t left = line.size();
        bool ok = ::fchmod(fd.Get(), S_IRUSR | S_IWUSR) == 0;
        while (ok && left > 0) {
            ssize_t n = ::write(fd.Get(), p, left);
            if (n <= 0) {
                ok = false;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        ok = fd.Close() && ok;
        if (!ok) {
            ::unlink(path_.c_str());
            path_.clear();
        }
    }
    ~PasswordFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    PasswordFile(const PasswordFile&) = delete;
    PasswordFile& operator=(const PasswordFile&) = delete;

    // Empty when the file could not be written.
    const String& Path() const { return path_; }

private:
    String path_;
};

// Runs a command line as a "do shell script" in a fresh runner of the window and logs a
// failed compile and a failed run with the script as detail.  True when the command ran
// and succeeded.
bool RunScript(ConvWindow& window, const String& commandLine, const String& compileTag,
               const String& runTag) {
    const String source = ShellScriptSource(commandLine);
    window.VuxAppleScript = std::make_shared<AppleScriptMBS>();
    AppleScriptMBS& script = *window.VuxAppleScript;
    script.Compile(source);
    if (script.Lasterror() != 0)
        window.LogError(compileTag, script.Lasterror(), script.Error()->BriefMessage(), source);
    script.Execute();
    if (script.Lasterror() == 0)
        return true;
    window.LogError(runTag, script.Lasterror(), script.Error()->BriefMessage(), source);
    return false;
}

String SocketPath(Int32 port) {
    return "/tmp/.s.PGSQL." + Str(port);
}

} // namespace

void ConvWindow::InitDB() {
    if (MainText)
        MainText->SetText("Datenbank wird initialisiert ...");
    // The cluster checks every login: the superuser gets the configured password, handed
    // over in a file (never on a command line), and every connection must give it.
    PasswordFile passwordFile(Settings::DatabasePassword());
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
    const String command = PostgresFolderPath + "initdb -U " + kRole +
                           " -E UTF8 --locale=de_DE.UTF-8 --auth=scram-sha-256 --pwfile=" +
                           FolderItem(passwordFile.Path()).ShellPath() + " -D " +
                           ShellPathOf(DatabaseFolder);
    // Without a cluster there is nothing to start or wait for.
    if (!RunScript(*this, command, "dbFirstInitDB 1", "dbFirstInitDB 2"))
        MarkRunFailed(kNoCluster);
}

void ConvWindow::StartDB() {
    CheckPort();
    if (dbPortForMultiTobrinka != kFirstPort)
        ModifyPostgresConf();
    ConvShell = std::make_shared<Shell>();
    if (MainText)
        MainText->SetText("Datenbank wird gestartet ...");
    const String command = PostgresFolderPath + "pg_ctl -U " + kRole + " --pgdata " +
                           ShellPathOf(DatabaseFolder) + " --log " + ShellPathOf(LogsFolder) +
                           "/PostgreSQL_LOG start";
    // The launcher waits until the server is ready or has ended: a failed start is known
    // here, with the reason in the log entry, and the wizard stops waiting at once.
    if (!RunScript(*this, command, "dbStartLocalServerPt2 1", "dbStartLocalServerPt2 2"))
        MarkRunFailed("Der Datenbank-Server konnte nicht gestartet werden.");
}

Int32 ConvWindow::CheckPort() {
    // A port is taken when anything of any user holds it: a process list shows only one's
    // own sockets, and a server we could not start there would leave us talking to theirs.
    while (PortTaken(dbPortForMultiTobrinka))
        ++dbPortForMultiTobrinka;
    return dbPortForMultiTobrinka;
}

Boolean ConvWindow::dbIsRunning() {
    // Only the server this run started counts: the postmaster its pid file names.
    if (!DatabaseFd.Valid() || OwnPostmaster(DatabaseFd.Get()) == 0)
        return False;
    Shell shell;
    shell.Execute("ps -A | grep postgres");
    // grep ends with 1 when no line matched: an empty list, not a failure.
    const bool emptyList = shell.ErrorCode() == 1 && shell.ReadAll().empty();
    if (shell.ErrorCode() != 0 && !emptyList)
        LogError("dbIsRunning 1", shell.ErrorCode(), shell.ReadAll(), "");
    // The server's own processes alone make six lines.
    if (Split(shell.Result(), "\n").size() < 7)
        return False;

    shell.Execute("ls " + SocketPath(dbPortForMultiTobrinka));
    const String listed = ReplaceAll(shell.Result(), "\n", "");
    if (listed == SocketPath(dbPortForMultiTobrinka))
        return True;
    if (shell.ErrorCode() != 0)
        LogError("dbIsRunning 2", shell.ErrorCode(), shell.ReadAll(), "");
    return False;
}

void ConvWindow::CreateDB() {
    // Nothing is created in a server that is not the one this run started.
    {
        PostgreSQLDatabase probe;
        probe.SetHost("localhost");
        probe.SetPort(dbPortForMultiTobrinka);
        probe.SetDatabaseName("postgres");
        probe.SetUserName(kRole);
        probe.SetPassword(Settings::DatabasePassword());
        if (probe.Connect() && !ConfirmOwnServer(probe))
            return;
    }
    Shell shell;
    shell.TimeOut = 20000;
    // createdb logs in with the password like every other client; it gets it through its
    // own environment only.  It goes the way the check above went: TCP on localhost.
    shell.SetVariable("PGPASSWORD", Settings::DatabasePassword());
    shell.Execute(PostgresFolderPath + "createdb --username=" + kRole +
                  " --host=localhost --port=" + Str(dbPortForMultiTobrinka) + " data");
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
    if (!DatabaseFd.Valid())
        return;
    // The server of this run is stopped by its process id, never through a path that may
    // lead elsewhere by now, and it is stopped for certain.
    String detail;
    const StopResult result = EndServer(DatabaseFd.Get(), detail);
    switch (result) {
    case StopResult::NotStarted:
    case StopResult::Clean:
        return;
    case StopResult::Died:
        // Its loss is in the log already when the pass noticed it.
        if (!PassAborted)
            LogError("dbEngineModule.dbStop", 0, detail, "");
        MarkRunFailed("Der Datenbank-Server wurde nicht ordnungsgemäß beendet; die zuletzt "
                      "übertragenen Daten können fehlen.");
        return;
    case StopResult::Unclean:
    case StopResult::Immediate:
    case StopResult::Killed:
        LogError("dbEngineModule.dbStop", 0, detail, "");
        MarkRunFailed("Der Datenbank-Server wurde nicht ordnungsgemäß beendet; die zuletzt "
                      "übertragenen Daten können fehlen.");
        return;
    case StopResult::Remains:
    case StopResult::NotOurs:
        LogError("dbEngineModule.dbStop", 0, detail, "");
        MarkRunFailed("Der Datenbank-Server konnte nicht beendet werden.");
        return;
    }
}
