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
#include "platform/framework/FolderItem.h"
#include "platform/framework/Text.h"
#include "platform/postgresql/PostgreSQLDatabase.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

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

enum class Contents { Missing, Empty, Cluster, Other };

Contents ContentsOf(const String& folder) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec)))
        return Contents::Missing;
    if (fs::exists(fs::symlink_status(folder + "/base", ec)))
        return Contents::Cluster;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return Contents::Other; // unreadable: nothing to count on
    return it == fs::directory_iterator() ? Contents::Empty : Contents::Other;
}

// The postmaster of a data directory is still there: its pid file names a live process.
bool ServerStillThere(const String& dataFolder) {
    const FolderItem pidFile(dataFolder + "/postmaster.pid");
    if (!pidFile.Exists())
        return false;
    Ref<TextInputStream> in = pidFile.OpenAsTextFile();
    if (!in)
        return true; // cannot tell: better leave the folder alone
    const long pid = std::atol(in->ReadLine().c_str());
    in->Close();
    if (pid <= 0)
        return false;
    // EPERM: the process is there, it only belongs to another account.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// "Database abgebrochen 2026-12-12 22-30-05", made unique with a number if needed.
String AsideName(const String& folder) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
    const String base = "Database abgebrochen " + String(stamp);
    const fs::path parent = fs::path(folder).parent_path();
    String name = base;
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(parent / name, ec)); ++n)
        name = base + " (" + std::to_string(n) + ")";
    return name;
}

// The entries of a folder, read before any of them moves or goes.
std::vector<fs::path> EntriesOf(const fs::path& folder, std::error_code& ec) {
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    return entries;
}

// Every entry of a folder into another folder (made here), the folder itself kept.
std::error_code MoveContents(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const std::vector<fs::path> entries = EntriesOf(from, ec);
    if (!ec)
        fs::create_directory(to, ec);
    for (auto p = entries.begin(); !ec && p != entries.end(); ++p)
        fs::rename(*p, to / p->filename(), ec);
    return ec;
}

std::error_code RemoveContents(const fs::path& folder) {
    std::error_code ec;
    const std::vector<fs::path> entries = EntriesOf(folder, ec);
    for (auto p = entries.begin(); !ec && p != entries.end(); ++p)
        fs::remove_all(*p, ec);
    return ec;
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

// Only a started server needs stopping; pg_ctl on a folder without one only fails.
bool ServerStarted(const ConvWindow& w) {
    return w.DatabaseFolder &&
           FolderItem(w.DatabaseFolder->NativePath() + "/postmaster.pid").Exists();
}

} // namespace

void ConvWindow::MarkRunFailed(const String& reason) {
    if (RunFailed)
        return;
    RunFailed = True;
    FailureReason = reason;
}

Boolean ConvWindow::StopPass() {
    return PassAborted;
}

Boolean ConvWindow::BeginRun() {
    RunFailed = False;
    FailureReason.clear();
    PassLogStart = -1;
    PassWrote = False;
    PassAborted = False;
    DatabaseOutcome.clear();
    RunActive = False;
    if (!RootFolder || !RootFolder->Exists())
        return False;

    auto refuse = [this](const char* notice, const char* box) {
        RunLock.Reset();
        StartButton->SetVisible(False);
        ErrTx->SetText(notice);
        MsgBox(box);
        return False;
    };

    // The lock file is left in place: removing it would let a third program lock a new
    // file while a second still holds the old one.  Close-on-exec, so that no server
    // started by this run inherits the lock and keeps it after the program has gone.
    const String lockPath = RootFolder->NativePath() + "/" + kLockName;
    UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.Valid()) {
        // Readable for the converters of other accounts, whatever the umask.
        struct stat st {};
        if (::fstat(fd.Get(), &st) == 0 && st.st_uid == ::geteuid())
            ::fchmod(fd.Get(), 0644);
    } else {
        fd = UniqueFd(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    }
    if (!fd.Valid())
        return refuse(kNoLockNotice, kNoLock);
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return refuse(kBusyNotice, kBusyBox);
        return refuse(kNoLockNotice, kNoLock);
    }
    RunLock = std::move(fd);

    // Another converter may have finished or begun here since the folder page was shown.
    Ref<FolderItem> database = RootFolder->Child("Database");
    const Contents contents = database ? ContentsOf(database->NativePath()) : Contents::Missing;
    if (contents == Contents::Cluster)
        return refuse(kAlreadyConverted, kAlreadyConverted);
    if (contents == Contents::Other)
        return refuse(kNotEmptyNotice, kNotEmptyBox);
    RunActive = True;
    Designed(*this); // before this run changes the finished page
    return True;
}

Boolean ConvWindow::ReadyFolderForRetry(String& where) {
    const String database = DatabaseFolder ? DatabaseFolder->NativePath() : String();
    where = database;
    if (database.empty()) {
        DatabaseOutcome = "Der Ordner \"Database\" blieb unverändert.";
        return True;
    }
    if (ServerStillThere(database)) {
        DatabaseOutcome =
            "Der Datenbank-Server läuft noch, der Ordner \"Database\" blieb unverändert.";
        return False;
    }
    const bool madeHere = DatabaseMadePath == database;
    std::error_code ec;
    if (PassWrote) {
        // Part of a conversion: kept, but out of the way of the next try.
        const String aside = AsideName(database);
        const fs::path target = fs::path(database).parent_path() / aside;
        if (madeHere)
            fs::rename(database, target, ec);
        else
            ec = MoveContents(database, target); // the folder itself was there before the run
        if (!ec) {
            DatabaseOutcome =
                "Der unvollständige Ordner \"Database\" heißt jetzt \"" + aside + "\".";
            where = target.string();
            return True;
        }
        DatabaseOutcome = "Der Ordner \"Database\" konnte nicht umbenannt werden.";
    } else {
        // Nothing converted: what the run made goes again.
        ec = RemoveContents(database);
        if (!ec && madeHere)
            fs::remove(database, ec);
        if (!ec) {
            DatabaseOutcome = madeHere ? "Der Ordner \"Database\" wurde wieder entfernt."
                                       : "Der Ordner \"Database\" ist wieder leer.";
            return True;
        }
        DatabaseOutcome = "Der Ordner \"Database\" konnte nicht geleert werden.";
    }
    where = database + ": " + ec.message();
    return False;
}

void ConvWindow::EndRun() {
    if (!RunActive)
        return;
    RunActive = False;
    // Counted before this run's own entry below.
    const bool passFailures = PassLogStart >= 0 && LogEntryCount != PassLogStart;
    Boolean ready = True;
    if (RunFailed) {
        // The server has been stopped by now; only then may its folder move.
        String where;
        ready = ReadyFolderForRetry(where);
        LogError("EndRun", 0, FailureReason + " " + DatabaseOutcome, where);
    }
    RunLock.Reset();

    if (!StaticText112111 || !ErrTx111)
        return;
    const DesignedTexts& designed = Designed(*this);
    if (RunFailed) {
        StaticText112111->SetText("Konvertierung fehlgeschlagen");
        ErrTx111->SetText(String(kLogSentence) + "\r\r" + DatabaseOutcome +
                          (ready ? " Sie können die Konvertierung erneut starten." : ""));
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
    if (ServerStarted(*this)) {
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
    MarkRunFailed("Das Programm wurde während der Konvertierung beendet.");
    if (ServerStarted(*this))
        StopServer();
    else if (MainDB)
        MainDB->Close();
    EndRun();
}
