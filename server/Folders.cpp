// Where the private server lives: the application's Resources (server programs and
// templates) and, inside the legacy root folder, the data directory and the logs.

#include "wizard/ConvWindow.h"

#include "platform/framework/App.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/HeldFolder.h"
#include "server/ServerSupport.h"
#include "wizard/MediumStatic.h"

#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

void ConvWindow::FindResources() {
    // <app>/bin/TobrinkaConverter -> <app>/Resources.
    Ref<FolderItem> program = App().ExecutableFile();
    Ref<FolderItem> bin = program ? program->Parent() : nullptr;
    Ref<FolderItem> app = bin ? bin->Parent() : nullptr;
    ResourcesFolder = app ? app->Child("Resources") : nullptr;
}

void ConvWindow::FindFolders() {
    FindResources();
    Ref<FolderItem> postgres = ResourcesFolder ? ResourcesFolder->Child("PostgreSQL") : nullptr;
    Ref<FolderItem> version = postgres ? postgres->Child("080402") : nullptr;
    Ref<FolderItem> bin = version ? version->Child("bin") : nullptr;
    if (!bin || !bin->Exists()) {
        MsgBox("Can't find PostgreSQL-Folder!");
        LogError("FindFolders", 0, "Can't find PostgreSQL-Folder!", "");
        Quit(0);
    }
    PostgresFolderPath = bin->ShellPath() + "/";
}

namespace {

// Why an item of the legacy folder cannot be used where this program expects `expected`,
// in German, at length (`brief` in a few words); empty when it can.  It may belong to one
// of two accounts.
String Unusable(const held::Item& item, held::Kind expected, Int64 uidA, Int64 uidB,
                String& brief) {
    const bool folder = expected == held::Kind::Folder;
    switch (item.kind) {
    case held::Kind::Missing:
        if (item.error == 0)
            return String();
        brief = "kann nicht gelesen werden";
        return brief + " (" + held::ErrorText(item.error) + ")";
    case held::Kind::Link:
        brief = "ist ein Verweis";
        return "ist ein Verweis (symbolischer Link) auf einen anderen Ort";
    case held::Kind::Other:
        brief = folder ? "ist kein Ordner" : "ist keine normale Datei";
        return "ist weder ein Ordner noch eine normale Datei";
    case held::Kind::Folder:
    case held::Kind::File:
        if (item.kind != expected) {
            brief = folder ? "ist kein Ordner" : "ist keine Datei";
            return brief;
        }
        if (Int64(item.owner) != uidA && Int64(item.owner) != uidB) {
            brief = "gehört einem anderen Benutzer";
            return brief;
        }
        return String();
    }
    return String();
}

String Refusal(const String& name, const String& why) {
    return "\"" + name + "\" in diesem Tobrinka 7 Ordner " + why +
           ". Es wurde nichts verändert. Bitte verschieben Sie \"" + name +
           "\" an einen anderen Ort und starten Sie die Konvertierung erneut.";
}

// What the folder page's three short lines hold of it.
String Notice(const String& name, const String& brief) {
    return "\"" + name + "\" " + brief + ". Bitte an einen anderen Ort verschieben.";
}

// The files in "Database" that the server reads by path: its configuration.
constexpr const char* kServerConfiguration[] = {"postgresql.conf",     "postgresql.auto.conf",
                                                "pg_hba.conf",         "pg_ident.conf",
                                                "postgresql_old.conf", "postgresql_new.conf"};

// Whether `name` (open as `fd`, at `path`) may not be given to the programs of the run:
// another account may write to it, and could lay a link in it or change it after every
// check, where a program that gets it by path would follow.  `problem` and `notice` say so
// at length and in short, with the way out.
bool WrittenByOthers(int fd, const String& name, const String& path, Int64 account, String& problem,
                     String& notice) {
    const String why = held::OthersWrite(fd, static_cast<uid_t>(account));
    if (why.empty())
        return false;
    problem = "\"" + name + "\" in diesem Tobrinka 7 Ordner " + why +
              ". Die Programme der Konvertierung arbeiten damit über seinen Pfad; andere "
              "Benutzer könnten sie so auf fremde Dateien lenken. Es wurde nichts verändert. "
              "Bitte entziehen Sie den anderen Benutzern das Schreibrecht (chmod go-w \"" +
              path + "\" und setfacl -b \"" + path +
              "\") und starten Sie die Konvertierung erneut.";
    notice = "\"" + name + "\" ist für andere beschreibbar: chmod go-w, setfacl -b.";
    return true;
}

} // namespace

Boolean ConvWindow::InspectRunFolders() {
    if (!RootFolder)
        return False;
    if (RootFolderTx)
        RootFolderTx->SetText(RootFolder->ShellPath());
    DatabaseFolder = RootFolder->Child("Database");
    LogsFolder = RootFolder->Child("Logs");
    DatabaseFd.Reset();
    LogsFd.Reset();
    FolderProblem.clear();
    FolderNotice.clear();
    // Nothing is looked at before this program holds the folder's lock.
    if (!HoldFolder(FolderNotice, FolderProblem))
        return False;
    // The run's server socket lies in /tmp: one where others may move our folders is
    // refused before anything is made.
    if (const String why = server_detail::TmpUnusable(); !why.empty()) {
        FolderProblem = why;
        FolderNotice = "\"" + server_detail::TmpFolder() +
                       "\" ist unsicher (Sticky-Bit fehlt oder fremder Besitzer).";
        return False;
    }
    // The server programs get the path that was checked when the lock was taken.
    DatabaseFolder = std::make_shared<FolderItem>(RootRealPath + "/Database");
    LogsFolder = std::make_shared<FolderItem>(RootRealPath + "/Logs");

    // "Database" and "Logs" are real folders of ours or absent, and so are the two logs;
    // anything else is refused before a single thing is written.
    held::ActingAs owner(FolderUid, FolderGid);
    const int root = RootFd.Get();
    String brief;
    for (const char* name : {"Database", "Logs"}) {
        const String why =
            Unusable(held::Inspect(root, name), held::Kind::Folder, FolderUid, ServerUid, brief);
        if (!why.empty()) {
            FolderProblem = Refusal(name, why);
            FolderNotice = Notice(name, brief);
            return False;
        }
    }
    int error = 0;
    bool made = false;
    LogsFd = held::OpenChildFolder(root, "Logs", false, made, error);
    for (const char* file : {"Conversion_Log.txt", "PostgreSQL_LOG"}) {
        if (!LogsFd.Valid())
            break;
        const String why = Unusable(held::Inspect(LogsFd.Get(), file), held::Kind::File, FolderUid,
                                    ServerUid, brief);
        if (!why.empty()) {
            FolderProblem = Refusal(String("Logs/") + file, why);
            FolderNotice = Notice(String("Logs/") + file, brief);
            LogsFd.Reset();
            return False;
        }
    }
    DatabaseFd = held::OpenChildFolder(root, "Database", false, made, error);
    // The folders and the files in them that a program of the run gets by path: written to
    // by no other account, by mode or by ACL, as the legacy folder itself.
    struct Given {
        const int folder;
        const char* folderName;
        std::vector<const char*> files;
    };
    const Given given[] = {{LogsFd.Get(), "Logs", {"Conversion_Log.txt", "PostgreSQL_LOG"}},
                           {DatabaseFd.Get(), "Database",
                            std::vector<const char*>(std::begin(kServerConfiguration),
                                                     std::end(kServerConfiguration))}};
    for (const Given& g : given) {
        if (g.folder < 0)
            continue;
        const String folderPath = RootRealPath + "/" + g.folderName;
        bool refused = WrittenByOthers(g.folder, g.folderName, folderPath, FolderUid, FolderProblem,
                                       FolderNotice);
        for (const char* file : g.files) {
            if (refused)
                break;
            if (held::Inspect(g.folder, file).kind == held::Kind::Missing)
                continue;
            const UniqueFd fd = held::OpenChildFile(g.folder, file, O_RDONLY, 0, error);
            const String name = String(g.folderName) + "/" + file;
            if (!fd.Valid()) {
                FolderProblem =
                    Refusal(name, "kann nicht gelesen werden (" + held::ErrorText(error) + ")");
                FolderNotice = Notice(name, "kann nicht gelesen werden");
                refused = true;
            } else {
                refused = WrittenByOthers(fd.Get(), name, folderPath + "/" + file, FolderUid,
                                          FolderProblem, FolderNotice);
            }
        }
        if (refused) {
            LogsFd.Reset();
            DatabaseFd.Reset();
            return False;
        }
    }
    return True;
}

void ConvWindow::CreateDBFolders(Boolean /*showPath*/) {
    if (!InspectRunFolders())
        return;
    held::ActingAs owner(FolderUid, FolderGid);
    const int root = RootFd.Get();
    int error = 0;
    bool made = false;
    if (!LogsFd.Valid())
        LogsFd = held::OpenChildFolder(root, "Logs", true, made, error, 0755);
    if (!LogsFd.Valid()) {
        FolderNotice = "Der Ordner \"Logs\" konnte nicht angelegt werden.";
        FolderProblem =
            "Der Ordner \"Logs\" konnte nicht angelegt werden (" + held::ErrorText(error) + ").";
        return;
    }
    bool databaseMade = false;
    if (!DatabaseFd.Valid())
        DatabaseFd = held::OpenChildFolder(root, "Database", true, databaseMade, error, 0700);
    if (!DatabaseFd.Valid()) {
        FolderNotice = "Der Ordner \"Database\" konnte nicht angelegt werden.";
        FolderProblem = "Der Ordner \"Database\" konnte nicht angelegt werden (" +
                        held::ErrorText(error) + ").";
        return;
    }
    // Remembered so that a failed run may take away again what it made.
    if (databaseMade)
        DatabaseMadePath = DatabaseFolder->NativePath();
    if (const String why = HandOverToServer(); !why.empty()) {
        FolderNotice = "Der Ordner \"Database\" kann nicht vorbereitet werden.";
        FolderProblem = why;
    }
}

String ConvWindow::HandOverToServer() {
    // The server account makes everything of the server's itself.  Only where it may not
    // write (root's legacy folder, whose server runs as another account) are its empty data
    // directory and its empty log made here, through the held folders, and given to it by
    // descriptor before anything is in them.
    const bool otherAccount = ServerUid != FolderUid;
    struct stat st {};
    if (otherAccount && ::fstat(DatabaseFd.Get(), &st) == 0 && Int64(st.st_uid) == FolderUid) {
        std::vector<String> names;
        int error = 0;
        if (!held::Names(DatabaseFd.Get(), names, error) || !names.empty())
            return "Der Ordner \"Database\" ist nicht leer und gehört nicht dem Konto des "
                   "Datenbank-Servers.";
        if (::fchown(DatabaseFd.Get(), static_cast<uid_t>(ServerUid),
                     static_cast<gid_t>(ServerGid)) != 0 ||
            ::fchmod(DatabaseFd.Get(), 0700) != 0)
            return "Der Ordner \"Database\" konnte dem Konto des Datenbank-Servers nicht "
                   "übergeben werden (" +
                   held::ErrorText(errno) + ").";
    }
    int error = 0;
    UniqueFd log = held::OpenChildFile(LogsFd.Get(), "PostgreSQL_LOG", O_WRONLY | O_CREAT | O_EXCL,
                                       0600, error);
    if (log.Valid() && otherAccount &&
        ::fchown(log.Get(), static_cast<uid_t>(ServerUid), static_cast<gid_t>(ServerGid)) != 0)
        error = errno;
    // One that is there already is used as it stands; InspectRunFolders looked at it.
    if (error != 0 && error != EEXIST)
        return "Das Protokoll des Datenbank-Servers konnte nicht angelegt werden (" +
               held::ErrorText(error) + ").";
    return String();
}
