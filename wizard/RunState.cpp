// One conversion run, from "Konvertierung starten" to its end.  Only one converter may work
// on a legacy folder at a time: the run holds a lock on a file in the folder, which the
// kernel drops when the process ends in any way, so a crash never leaves the folder
// blocked.  A run that does not finish its conversion stops its server and leaves the
// folder so that the next try can start: a "Database" that holds nothing converted is
// taken away, one that holds part of a conversion is set aside under a dated name, and
// the log says which.

#include "wizard/Button.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/Date.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/HeldFolder.h"
#include "platform/framework/Shell.h"
#include "platform/framework/Text.h"
#include "platform/postgresql/PostgreSQLDatabase.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kLockName = ".TobrinkaConverter.lock";

const char* const kBusyNotice = "Dieser Ordner wird gerade von einem anderen Konverter "
                                "bearbeitet.";
const char* const kBusyBox =
    "Dieser Tobrinka 7 Ordner wird gerade von einem anderen Tobrinka Converter konvertiert.\n\n"
    "Es wurde nichts verändert. Bitte warten Sie, bis diese Konvertierung beendet ist.";
const char* const kAlreadyConverted =
    "In diesem Ordner befindet sich bereits eine Tobrinka 8 Datenbank (Ordner \"Database\").";
const char* const kNotEmptyNotice = "Der Ordner \"Database\" ist nicht leer.";
const char* const kNotEmptyBox =
    "Der Ordner \"Database\" in diesem Tobrinka 7 Ordner ist nicht leer, enthält aber keine "
    "Tobrinka 8 Datenbank.\n\nEs wurde nichts verändert. Bitte verschieben Sie den Ordner "
    "\"Database\" an einen anderen Ort und starten Sie die Konvertierung erneut.";
const char* const kNoLockNotice = "Dieser Ordner kann nicht gesperrt werden.";
const char* const kNoLock = "Dieser Tobrinka 7 Ordner kann nicht für die Konvertierung gesperrt "
                            "werden. Es wurde nichts verändert.";

const char* const kLogSentence = "Einzelheiten stehen in der Datei Conversion_Log.txt im Ordner "
                                 "Logs.";

// A "Database" left by this program after a finished conversion carries this file; a
// cluster without it is an interrupted one.  Written only after the server's stop that
// ended the pass.
const char* const kFinishedMark = kFinishedMarkName;
// What the lock file says while a run is under way; emptied when the run has ended.  A
// run killed on the way leaves it behind, and the next one knows what "Database" holds.
const char* const kRunning = "Konvertierung läuft\n";

enum class Contents { Missing, Empty, Finished, Cluster, Other };

Contents ContentsOf(int folder) {
    if (folder < 0)
        return Contents::Missing;
    if (held::Inspect(folder, kFinishedMark).kind != held::Kind::Missing)
        return Contents::Finished;
    if (held::Inspect(folder, "base").kind != held::Kind::Missing)
        return Contents::Cluster;
    std::vector<String> names;
    int error = 0;
    if (!held::Names(folder, names, error))
        return Contents::Other; // unreadable: nothing to count on
    return names.empty() ? Contents::Empty : Contents::Other;
}

// "Database abgebrochen 2026-12-12 22-30-05", made unique with a number if needed.
String AsideName(int root) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
    const String base = "Database abgebrochen " + String(stamp);
    String name = base;
    for (int n = 2; held::Inspect(root, name).kind != held::Kind::Missing; ++n)
        name = base + " (" + std::to_string(n) + ")";
    return name;
}

// Every entry of "Database" into a new folder `to` beside it, "Database" itself kept.
int MoveContents(int root, int database, const String& to) {
    std::vector<String> names;
    int error = 0;
    if (!held::Names(database, names, error))
        return error;
    bool made = false;
    const UniqueFd target = held::OpenChildFolder(root, to, true, made, error, 0700);
    if (!target.Valid())
        return error;
    for (const String& name : names)
        if (::renameat(database, name.c_str(), target.Get(), name.c_str()) != 0)
            return errno;
    return 0;
}

void SayRunning(int lock, bool running) {
    if (lock < 0 || ::ftruncate(lock, 0) != 0 || !running)
        return;
    const String text = kRunning;
    [[maybe_unused]] const ssize_t n = ::pwrite(lock, text.data(), text.size(), 0);
}

bool WasRunning(int lock) {
    char text[64] = {};
    const ssize_t n = ::pread(lock, text, sizeof text - 1, 0);
    return n > 0 && String(text, static_cast<size_t>(n)) == kRunning;
}

// The lock file made and locked in one: an unnamed file in the folder, locked before anyone
// else can see it, then given the lock file's name (which fails when the name is taken).
// So the lock file is only ever made by the converter that holds its lock: one that comes
// second makes nothing, and the first can note in its own file that a conversion is under
// way.  Invalid, with `error`, when not made: EEXIST when the name is taken.
UniqueFd MakeLockedLockFile(int root, int& error) {
    UniqueFd fd(::openat(root, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        error = errno;
        return fd;
    }
    // Nobody else can reach the file yet: this lock is never refused.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        return UniqueFd();
    }
    const String self = "/proc/self/fd/" + std::to_string(fd.Get());
    if (::linkat(AT_FDCWD, self.c_str(), root, kLockName, AT_SYMLINK_FOLLOW) != 0) {
        error = errno;
        return UniqueFd();
    }
    return fd;
}

// Whether the server programs may be given the legacy folder's real path: no account but
// root and `account` can change it.  Otherwise the page's short lines name the folder that
// fails, by its full path (a folder's last name alone says nothing of which of the folders
// on a deep path it is), and the way out; the box says it in full.
bool TrustedPath(const String& real, uid_t account, String& notice, String& box) {
    String folder, why;
    if (held::PathTrusted(real, account, folder, why))
        return true;
    const bool foreign = why == "gehört einem anderen Benutzer";
    notice = "\"" + folder + "\"" +
             (foreign ? String(" gehört einem anderen Benutzer. Bitte den Ordner in einen eigenen "
                               "kopieren.")
                      : String(" ist für andere beschreibbar. Bitte Schreibrecht entziehen oder "
                               "Ordner kopieren."));
    box = "Der Ordner \"" + folder + "\" " + why +
          ". Der Datenbank-Server arbeitet mit Pfaden; auf einem Pfad, den andere Benutzer "
          "ändern können, könnte er fremde Dateien verändern. Es wurde nichts verändert.\n\n" +
          (foreign ? String("Bitte kopieren Sie den Tobrinka 7 Ordner in einen Ordner, der "
                            "Ihnen gehört, und wählen Sie die Kopie.")
                   : String("Bitte entziehen Sie den anderen Benutzern das Schreibrecht auf "
                            "diesen Ordner, oder kopieren Sie den Tobrinka 7 Ordner in einen "
                            "Ordner, der nur Ihnen gehört, und wählen Sie die Kopie."));
    return false;
}

// Whether the account that runs the server (`server`, named `name`) can reach the legacy
// folder by its real path: the server programs are given nothing but paths below it, and
// run as that account.  A folder on the way that it may not enter (root's home, 0700, for
// the account "postgres" that runs the server of a folder of root's) would otherwise end
// the run with the server programs' own words; the page's short lines name that folder
// instead, and the box says it in full.
bool ServerReaches(const String& real, Int64 server, Int64 serverGid, String& notice, String& box) {
    String blocked;
    int error = 0;
    {
        held::ActingAs account(static_cast<uid_t>(server), static_cast<gid_t>(serverGid));
        // Every folder from the first below "/" down to the legacy folder itself.
        for (size_t end = real.find('/', 1);; end = real.find('/', end + 1)) {
            const String path = end == String::npos ? real : real.substr(0, end);
            if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
                error = errno;
                blocked = path;
                break;
            }
            if (end == String::npos)
                break;
        }
    }
    if (blocked.empty())
        return true;
    const passwd* entry = ::getpwuid(static_cast<uid_t>(server));
    const String who =
        "\"" + (entry && entry->pw_name ? String(entry->pw_name) : std::to_string(server)) + "\"";
    notice = "Das Konto " + who + " des Datenbank-Servers kann den Ordner \"" + blocked +
             "\" nicht öffnen. Bitte den Tobrinka 7 Ordner an einen anderen Ort kopieren.";
    box = "Der Datenbank-Server dieser Konvertierung läuft mit dem Konto " + who +
          " und erreicht den Tobrinka 7 Ordner \"" + real +
          "\" nur über dessen Pfad. Den Ordner \"" + blocked +
          "\" auf diesem Pfad darf dieses Konto nicht öffnen (" + held::ErrorText(error) +
          "). Es wurde nichts verändert.\n\nBitte kopieren Sie den Tobrinka 7 Ordner an einen "
          "Ort außerhalb von \"" +
          blocked + "\", den das Konto " + who + " erreichen kann, und wählen Sie die Kopie.";
    return false;
}

// The finished page as designed: the texts a successful run shows.  Taken from the window
// before the first run changes them.
struct DesignedTexts {
    String title;
    String text;
};

DesignedTexts& Designed(ConvWindow& w) {
    static DesignedTexts texts{w.StaticText112111->Text(), w.ErrTx111->Text()};
    return texts;
}

} // namespace

void ConvWindow::MarkRunFailed(const String& reason) {
    if (RunFailed)
        return;
    RunFailed = True;
    FailureReason = reason;
}

void ConvWindow::EndRunsOnSignals() {
    WatchEndSignals([](Int32 signal) {
        // Inside a modal dialog of a run the quit unwinds that run's handler, which ends
        // the run on its way out.
        if (HandlerDepth() <= 1 && Exists())
            Instance().AbandonRun();
        Quit(128 + signal);
    });
}

Boolean ConvWindow::StopPass() {
    if (const Int32 signal = EndSignal())
        Quit(128 + signal);
    return PassAborted;
}

Boolean ConvWindow::HoldFolder(String& notice, String& box) {
    const String path = RootFolder ? RootFolder->NativePath() : String();
    if (RunLock.Valid() && RootFd.Valid() && RootPathHeld == path) {
        // Held since "Weiter": its path is looked at again, as it stands now.
        int error = 0;
        const String real = held::RealPathOf(RootFd.Get(), error);
        if (real != RootRealPath)
            notice = box = "Der Ordner \"" + path + "\" wurde verschoben.";
        else if (TrustedPath(real, static_cast<uid_t>(FolderUid), notice, box) &&
                 ServerReaches(real, ServerUid, ServerGid, notice, box))
            return True;
        ReleaseFolder();
        return False;
    }
    ReleaseFolder();
    int error = 0;
    UniqueFd root = held::OpenFolder(path, error);
    if (!root.Valid()) {
        notice = error == ENOTDIR ? "\"" + path + "\" ist kein Ordner."
                                  : "Der Ordner \"" + path + "\" kann nicht geöffnet werden (" +
                                        held::ErrorText(error) + ").";
        box = notice;
        return False;
    }
    struct stat st {};
    if (::fstat(root.Get(), &st) != 0) {
        notice = box = kNoLockNotice;
        return False;
    }
    // As root the folder's owner does the file work, and runs the server unless root owns
    // the folder (then the server account does).
    Int64 folderUid = ::geteuid();
    Int64 folderGid = ::getegid();
    Int64 serverUid = folderUid;
    Int64 serverGid = folderGid;
    if (::geteuid() == 0) {
        // The owner's own group, not the folder's: a folder of his may carry any group,
        // root's among them.
        folderUid = serverUid = st.st_uid;
        const passwd* owner = ::getpwuid(st.st_uid);
        folderGid = serverGid = owner ? owner->pw_gid : st.st_gid;
        if (st.st_uid == 0) {
            if (const passwd* pw = ::getpwnam("postgres")) {
                serverUid = pw->pw_uid;
                serverGid = pw->pw_gid;
            }
        }
    }

    // The server programs can only be given paths, and act on whatever stands there when
    // they run: the folder's real path must be one that no other account can change.
    const String real = held::RealPathOf(root.Get(), error);
    if (real.empty()) {
        notice = box = "Der Ordner \"" + path + "\" kann nicht geöffnet werden (" +
                       held::ErrorText(error) + ").";
        return False;
    }
    if (!TrustedPath(real, static_cast<uid_t>(folderUid), notice, box) ||
        !ServerReaches(real, serverUid, serverGid, notice, box))
        return False;

    // The lock file is left in place: removing it would let a third program lock a new
    // file while a second still holds the old one.  Never a link, never a FIFO; close-on-
    // exec, so that no server started by this run inherits the lock.
    UniqueFd fd;
    bool locked = false;
    {
        held::ActingAs owner(folderUid, folderGid);
        fd = MakeLockedLockFile(root.Get(), error);
        locked = fd.Valid();
        // The name is taken (by the file earlier runs left, or by a converter that was
        // quicker): that file is locked.  A file system without unnamed files, or a folder
        // this account cannot write to, takes the file as it is, made if need be.
        if (!locked)
            fd = held::OpenChildFile(root.Get(), kLockName, O_RDWR | O_CREAT, 0644, error);
        if (!fd.Valid() && (error == EACCES || error == EROFS))
            fd = held::OpenChildFile(root.Get(), kLockName, O_RDONLY, 0, error);
        // Readable for the converters of other accounts, whatever the umask.
        if (fd.Valid() && ::fstat(fd.Get(), &st) == 0 && Int64(st.st_uid) == folderUid)
            ::fchmod(fd.Get(), 0644);
    }
    if (!fd.Valid()) {
        if (error == ELOOP || error == ENXIO || error == EISDIR) {
            // The page's short lines name it and the way out; the box says it in full.
            notice = String("\"") + kLockName +
                     "\" ist keine normale Datei. Bitte an einen anderen Ort verschieben.";
            box = String("\"") + kLockName +
                  "\" in diesem Tobrinka 7 Ordner ist keine normale Datei. Es wurde nichts "
                  "verändert. Bitte verschieben Sie \"" +
                  kLockName + "\" an einen anderen Ort und starten Sie die Konvertierung erneut.";
        } else {
            notice = kNoLockNotice;
            box = String(kNoLock) + " (" + held::ErrorText(error) + ")";
        }
        return False;
    }
    if (!locked && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        notice = busy ? kBusyNotice : kNoLockNotice;
        box = busy ? kBusyBox : kNoLock;
        return False;
    }
    RunLock = std::move(fd);
    RootFd = std::move(root);
    RootPathHeld = path;
    RootRealPath = real;
    FolderUid = folderUid;
    FolderGid = folderGid;
    ServerUid = serverUid;
    ServerGid = serverGid;
    return True;
}

Ref<FolderItem> ConvWindow::LegacyRoot() const {
    if (RootFd.Valid() && !RootRealPath.empty())
        return std::make_shared<FolderItem>(RootRealPath);
    return RootFolder;
}

Boolean ConvWindow::InterruptedRunLeft() {
    if (!DatabaseFd.Valid() || !RunLock.Valid())
        return False;
    const Contents contents = ContentsOf(DatabaseFd.Get());
    return contents == Contents::Cluster ||
           (contents == Contents::Other && WasRunning(RunLock.Get()));
}

void ConvWindow::ReleaseFolder() {
    DatabaseFd.Reset();
    LogsFd.Reset();
    RootFd.Reset();
    RunLock.Reset();
    RootPathHeld.clear();
    RootRealPath.clear();
}

// Puts aside the "Database" of a conversion that never ended: its server stopped first
// when one of ours still runs on it.  False, with `why`, when that cannot be done.
static bool SetAsideInterrupted(ConvWindow& w, String& aside, String& why) {
    held::ActingAs owner(w.FolderUid, w.FolderGid);
    aside = AsideName(w.RootFd.Get());
    if (const int error = held::RenameChild(w.RootFd.Get(), "Database", aside)) {
        why = "Der Ordner \"Database\" konnte nicht umbenannt werden (" + held::ErrorText(error) +
              ").";
        return false;
    }
    w.DatabaseFd.Reset();
    return true;
}

Boolean ConvWindow::BeginRun() {
    RunFailed = False;
    FailureReason.clear();
    PassLogStart = -1;
    PassWrote = False;
    PassAborted = False;
    DatabaseOutcome.clear();
    RunActive = False;
    ForgetRunServer();
    if (!RootFolder || !RootFolder->Exists())
        return False;

    // A refused start lets go of the folder: another converter may take it.  The box says
    // in full what the page's lines may have to say in short.
    auto refuse = [this](const String& notice, const String& box) {
        ReleaseFolder();
        StartButton->SetVisible(False);
        ShowFolderNotice(notice);
        MsgBox(box);
        return False;
    };

    // The lock first: while another converter works here, nothing else is looked at.
    String notice, box;
    if (!HoldFolder(notice, box))
        return refuse(notice, box);
    // The folders as they stand now, not as the folder page saw them.  Every check that can
    // refuse the start comes before anything is made.
    if (!InspectRunFolders())
        return refuse(FolderNotice, FolderProblem);
    // The program's own files the server needs, read with the program's own rights: one
    // that cannot be read is named now, not by the server programs' words halfway through.
    if (const String problem = ProgramFilesProblem(notice); !problem.empty())
        return refuse(notice, problem + " Es wurde nichts verändert.");

    // A run that never ended (its lock file says so) may have left its server, or initdb's
    // helpers, working in "Database": they are ended for certain before anything else, so
    // that nothing of theirs writes into what this run makes.  What was done is logged
    // once the log has its folder.
    String why, note, noteDetail;
    if (WasRunning(RunLock.Get()) || InterruptedRunLeft()) {
        if (!EndLeftoverServer(why, note, noteDetail))
            return refuse(why, why + " Es wurde nichts verändert.");
    }
    const Contents contents = ContentsOf(DatabaseFd.Get());
    if (contents == Contents::Finished)
        return refuse(kAlreadyConverted, kAlreadyConverted);
    String aside;
    if (InterruptedRunLeft()) {
        // A conversion that did not end: set aside, and this one starts anew.
        if (!SetAsideInterrupted(*this, aside, why))
            return refuse(why, why + " Es wurde nichts verändert.");
    } else if (contents == Contents::Other) {
        return refuse(kNotEmptyNotice, kNotEmptyBox);
    }
    CreateDBFolders(False);
    if (!FolderProblem.empty())
        return refuse(FolderNotice, FolderProblem);
    if (!note.empty())
        LogError("BeginRun", 0, note, noteDetail);
    if (!aside.empty())
        LogError("BeginRun", 0,
                 "Eine frühere Konvertierung in diesem Ordner wurde nicht beendet. Ihr Ordner "
                 "\"Database\" heißt jetzt \"" +
                     aside + "\"; die Konvertierung beginnt neu.",
                 RootPathHeld + "/" + aside);
    SayRunning(RunLock.Get(), true);
    RunActive = True;
    Designed(*this); // before this run changes the finished page
    return True;
}

Boolean ConvWindow::ReadyFolderForRetry(String& where) {
    const String database = DatabaseFolder ? DatabaseFolder->NativePath() : String();
    where = database;
    if (database.empty() || !RootFd.Valid() || !DatabaseFd.Valid()) {
        DatabaseOutcome = "Der Ordner \"Database\" blieb unverändert.";
        return True;
    }
    if (OwnServerRunning()) {
        DatabaseOutcome =
            "Der Datenbank-Server läuft noch, der Ordner \"Database\" blieb unverändert.";
        return False;
    }
    const bool madeHere = DatabaseMadePath == database;
    // Everything below is done where the folder stands, never through a link, and with
    // no more rights than the folder's owner has.
    held::ActingAs owner(FolderUid, FolderGid);
    const int root = RootFd.Get();
    int error = 0;
    if (PassWrote) {
        // Part of a conversion: kept, but out of the way of the next try.
        const String aside = AsideName(root);
        error = madeHere ? held::RenameChild(root, "Database", aside)
                         : MoveContents(root, DatabaseFd.Get(), aside);
        if (error == 0) {
            DatabaseOutcome =
                "Der unvollständige Ordner \"Database\" heißt jetzt \"" + aside + "\".";
            where = RootPathHeld + "/" + aside;
            DatabaseFd.Reset();
            return True;
        }
        DatabaseOutcome = "Der Ordner \"Database\" konnte nicht umbenannt werden.";
    } else {
        // Nothing converted: what the run made goes again.
        error = held::RemoveContents(DatabaseFd.Get());
        if (error == 0 && madeHere) {
            DatabaseFd.Reset();
            error = ::unlinkat(root, "Database", AT_REMOVEDIR) == 0 ? 0 : errno;
        }
        if (error == 0) {
            DatabaseOutcome = madeHere ? "Der Ordner \"Database\" wurde wieder entfernt."
                                       : "Der Ordner \"Database\" ist wieder leer.";
            return True;
        }
        DatabaseOutcome = "Der Ordner \"Database\" konnte nicht geleert werden.";
    }
    where = database + ": " + held::ErrorText(error);
    return False;
}

void ConvWindow::EndRun() {
    if (!RunActive) {
        RemoveRunSocketFolder();
        return;
    }
    RunActive = False;
    // Counted before this run's own entries below.
    const bool passFailures = PassLogStart >= 0 && LogEntryCount != PassLogStart;
    if (!RunFailed && !PendingLog.empty() && !FlushLog())
        MarkRunFailed("Das Protokoll Conversion_Log.txt konnte nicht geschrieben werden.");
    // The conversion is finished only when the run's own server has ended and its control
    // file says it shut down cleanly: never beside a server that still runs or crashed.
    if (!RunFailed && !RunServerStopped())
        MarkRunFailed("Der Datenbank-Server dieser Konvertierung wurde nicht ordnungsgemäß "
                      "beendet.");
    // Nobody is to reach the run's server any more, whatever became of it.
    RemoveRunSocketFolder();
    if (!RunFailed) {
        // Only now, with the server stopped, is the conversion finished; until this file
        // is there, the next start takes the folder for an interrupted one.
        int error = EBADF;
        if (DatabaseFd.Valid()) {
            held::ActingAs owner(FolderUid, FolderGid);
            UniqueFd mark = held::OpenChildFile(DatabaseFd.Get(), kFinishedMark,
                                                O_WRONLY | O_CREAT | O_EXCL, 0644, error);
            if (mark.Valid()) {
                const String text = Date().SQLDateTime() + " " +
                                    (passFailures ? "Konvertierung mit Fehlern abgeschlossen"
                                                  : "Konvertierung erfolgreich abgeschlossen") +
                                    "\n";
                error = held::AppendAll(mark.Get(), text);
                if (error == 0 && ::fsync(mark.Get()) != 0)
                    error = errno;
                if (error == 0 && !mark.Close())
                    error = errno;
                if (error != 0)
                    ::unlinkat(DatabaseFd.Get(), kFinishedMark, 0);
            }
        }
        if (error != 0)
            MarkRunFailed(String("Der Abschluss der Konvertierung konnte nicht in \"Database/") +
                          kFinishedMark + "\" vermerkt werden (" + held::ErrorText(error) + ").");
    }
    Boolean ready = True;
    if (RunFailed) {
        // The server has been stopped by now; only then may its folder move.
        String where;
        ready = ReadyFolderForRetry(where);
        LogError("EndRun", 0, FailureReason + " " + DatabaseOutcome, where);
    }
    SayRunning(RunLock.Get(), false);
    ReleaseFolder();
    // What the log could not take goes in full where the program was started from, for
    // whoever follows up.
    for (const String& entry : PendingLog)
        std::fputs(entry.c_str(), stderr);

    if (!StaticText112111 || !ErrTx111)
        return;
    const DesignedTexts& designed = Designed(*this);
    // Entries the log could not take are shown here rather than lost.
    String unwritten;
    if (!PendingLog.empty() || LostLogEntries > 0) {
        unwritten = "\r\rDas Protokoll Conversion_Log.txt konnte nicht geschrieben werden (" +
                    LogProblem + "); " + Str(Int64(PendingLog.size()) + LostLogEntries) +
                    " Einträge fehlen darin. Die ersten davon:\r";
        for (size_t i = 0; i < PendingLog.size() && i < 5; ++i)
            unwritten += PendingLog[i];
    }
    // A log that lacks entries is not pointed to as if it told everything.
    const String logSentence = unwritten.empty()
                                   ? String(kLogSentence)
                                   : String("Das Protokoll Conversion_Log.txt im Ordner Logs ist "
                                            "unvollständig.");
    if (RunFailed) {
        StaticText112111->SetText("Konvertierung fehlgeschlagen");
        ErrTx111->SetText(logSentence + "\r\r" + DatabaseOutcome +
                          (ready ? " Sie können die Konvertierung erneut starten." : "") +
                          unwritten);
    } else if (passFailures) {
        StaticText112111->SetText("Konvertierung mit Fehlern abgeschlossen");
        ErrTx111->SetText(String(kLogSentence) + "\r\r" +
                          "Die bestehende Datenbank von Tobrinka 7 ist unverändert.");
    } else {
        StaticText112111->SetText(designed.title);
        ErrTx111->SetText(designed.text);
    }
}

void ConvWindow::EndRunAtOnce() {
    if (RunServerPid != 0 || ServerPidFilePresent()) {
        StopDB();
    } else {
        if (MainDB)
            MainDB->Close();
        mPagePanel->SetValue(3);
    }
}

void ConvWindow::AbandonRun() {
    if (!RunActive)
        return;
    const Int32 signal = EndSignal();
    MarkRunFailed(signal != 0 ? "Das Programm wurde während der Konvertierung durch " +
                                    SignalName(signal) + " beendet."
                              : String("Das Programm wurde während der Konvertierung beendet."));
    if (RunServerPid != 0 || ServerPidFilePresent())
        StopServer();
    else if (MainDB)
        MainDB->Close();
    EndRun();
}
