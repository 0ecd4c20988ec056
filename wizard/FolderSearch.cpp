// Where the legacy data lies: the automatic search of the usual places, the folder dialog,
// and the preparation of a found folder before the kernel check.

#include "wizard/Button.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include "platform/applescript/AppleScript.h"
#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/HeldFolder.h"
#include "platform/framework/SelectFolderDialog.h"
#include "prefs/Preferences.h"

#include <QWidget>

#include <utility>

namespace {

const char* const kNotFound = "Es konnte keine Tobrinka 7 Datenbank gefunden werden!";
const char* const kLineBreakInPath =
    "Der Pfad dieses Ordners enthält einen Zeilenumbruch und kann nicht verwendet werden. "
    "Bitte benennen Sie den Ordner um oder wählen Sie einen anderen.";
const char* const kAlreadyConverted =
    "In diesem Ordner befindet sich bereits eine Tobrinka 8 Datenbank (Ordner \"Database\").";
const char* const kInterrupted = "Eine frühere Konvertierung wurde nicht beendet; ihr Ordner "
                                 "\"Database\" wird beim Start beiseitegelegt.";

Boolean IsThere(const Ref<FolderItem>& item) {
    return item && item->Exists();
}

Boolean IsFolder(const Ref<FolderItem>& item) {
    return item && item->Directory();
}

const char* const kPreferencesUnread =
    "„TobrinkaPreferences.qpre“ ist keine normale Datei und wurde nicht gelesen.";

String NotAFolder(const Ref<FolderItem>& item) {
    return "„" + item->NativePath() + "“ ist kein Ordner.";
}

// What the last automatic search met that the user must hear of when it finds no folder:
// the first place that is there but is no folder (a "datalocation" naming a file), and a
// preferences file that was refused unread.
struct SearchNotes {
    Ref<FolderItem> notAFolder;
    String preferences;
};

SearchNotes& Notes() {
    static SearchNotes notes;
    return notes;
}

// Only a folder can hold the legacy data.  A place that is there but is no folder is
// passed over as a missing one is, and remembered so that the page can say why.
Boolean Usable(const Ref<FolderItem>& item) {
    if (IsFolder(item))
        return True;
    if (IsThere(item) && !Notes().notAFolder)
        Notes().notAFolder = item;
    return False;
}

Ref<FolderItem> ChildOf(const Ref<FolderItem>& folder, const String& name) {
    return folder ? folder->Child(name) : nullptr;
}

// Whether a label's lines hold its whole text (long words broken anywhere).
Boolean Fits(const MediumStatic& label) {
    const QWidget* widget = label.Widget();
    return widget == nullptr || widget->heightForWidth(label.Width()) <= label.Height();
}

// The text with every quoted path ("/a/b/c" or „/a/b/c“) cut to its last name ("c").
String WithLastNames(const String& text) {
    String out;
    size_t from = 0;
    for (;;) {
        size_t open = String::npos;
        String close;
        for (const auto& [opening, closing] : {std::pair<String, String>{"\"", "\""}, {"„", "“"}}) {
            const size_t at = text.find(opening + "/", from);
            if (at < open) {
                open = at + opening.size();
                close = closing;
            }
        }
        const size_t end = open == String::npos ? String::npos : text.find(close, open);
        if (end == String::npos)
            return out + text.substr(from);
        const String path = text.substr(open, end - open);
        const size_t slash = path.find_last_of('/');
        out += text.substr(from, open - from) +
               (path == "/" || slash == String::npos ? path : path.substr(slash + 1));
        from = end;
    }
}

} // namespace

void ConvWindow::FindRootFolder() {
    Notes() = SearchNotes();
    Ref<FolderItem> musterDB = ChildOf(SpecialFolder::Desktop(), "MusterDB");
    if (Usable(musterDB)) {
        RootFolder = musterDB;
        tRootFound = True;
    }

    if (!tRootFound) {
        String location = mModule::PreferencesRead("datalocation");
        Notes().preferences = mModule::PreferencesNotice();
        if (!location.empty()) {
            RootFolder = GetFolderItem(location);
            if (Usable(RootFolder))
                tRootFound = True;
        }
    }

    if (!tRootFound) {
        if (Ref<FolderItem> library = DomainLibraryFolderMBS(kUserDomain)) {
            RootFolder = library->Child("Tobrinka");
            if (Usable(RootFolder))
                tRootFound = True;
        }
    }

    Ref<FolderItem> documents = SpecialFolder::Documents();
    if (!tRootFound) {
        RootFolder = ChildOf(documents, "Tobrinka 6");
        if (Usable(RootFolder))
            tRootFound = True;
    }

    // The last place is taken untested; the page handler looks at it like any other.
    if (!tRootFound) {
        RootFolder = ChildOf(documents, "Tobrinka");
        Usable(RootFolder);
    }
}

Boolean ConvWindow::ShowFolderNotice(const String& notice) {
    ErrTx->SetText(notice);
    if (Fits(*ErrTx))
        return True;
    ErrTx->SetText(WithLastNames(notice));
    return False;
}

String ConvWindow::RootFolderNotice() const {
    if (IsFolder(RootFolder))
        return String();
    // The red line holds three short lines: the one thing that explains the miss, the
    // not-found sentence only when nothing does.
    const SearchNotes& notes = Notes();
    if (notes.notAFolder)
        return NotAFolder(notes.notAFolder);
    if (!notes.preferences.empty())
        return kPreferencesUnread;
    return kNotFound;
}

void ConvWindow::FindRootF() {
    StartButton->SetVisible(False);
    ErrTx->SetText(kNotFound);

    SelectFolderDialog dialog;
    dialog.SetActionButtonCaption("Wählen");
    dialog.SetTitle("Wo befindet sich Ihre Tobrinka Datenbank-Datei?");
    dialog.SetInitialDirectory(SpecialFolder::Documents());
    RootFolder = dialog.ShowModal();

    Boolean accepted = False;
    if (IsThere(RootFolder)) {
        if (Ref<FolderItem> data = RootFolder->Child("Data")) {
            if (data->Exists()) {
                // A legacy root: its "Data" folder carries the marker.
                accepted = IsThere(data->Child("s.vdb"));
            } else if (IsThere(RootFolder->Child("s.vdb"))) {
                // The user picked the "Data" folder itself.  The file system's root has
                // no folder above it to be the legacy root.
                if (Ref<FolderItem> parent = RootFolder->Parent()) {
                    RootFolder = parent;
                    accepted = True;
                }
            }
        }
    }

    if (accepted) {
        RootFolderTx->SetText(RootFolder->ShellPath());
        ErrTx->SetText("");
        StartButton->SetVisible(True);
        mPagePanel->Refresh(True);
        PreStart();
    } else {
        // A file chosen where a folder belongs: say so rather than that nothing was found.
        ErrTx->SetText(IsThere(RootFolder) && !IsFolder(RootFolder) ? NotAFolder(RootFolder)
                                                                    : String(kNotFound));
        StartButton->SetVisible(False);
        RootFolderTx->SetText("");
        tRootFound = False;
        mPagePanel->Refresh(True);
    }
}

void ConvWindow::PreStart() {
    // A root that is there but is no folder can take nothing of ours; the page says so.
    if (!IsFolder(RootFolder))
        return;
    // No server program, log or shell line can carry a line break safely: such a folder
    // is refused before anything is made in it.
    if (RootFolder->NativePath().find('\n') != String::npos) {
        DatabaseFolder = nullptr;
        LogsFolder = nullptr;
        tRootFound = False;
        StartButton->SetVisible(False);
        ErrTx->SetText(kLineBreakInPath);
        return;
    }
    // While a run is under way its folders stay as the run settled them.  Otherwise the
    // folder's lock comes first (InspectRunFolders takes it): while another converter works
    // here, nothing is looked at, and the user is told why.  Nothing is made before the
    // start has passed every check.
    if (!RunActive) {
        if (!InspectRunFolders()) {
            ReleaseFolder();
            StartButton->SetVisible(False);
            SetVisible(True);
            // No start follows whose box could say what the page's lines cannot hold.
            if (!ShowFolderNotice(FolderNotice))
                MsgBox(FolderProblem);
            return;
        }
    }
    FindFolders();
    SetVisible(False);
    CheckSysCtl();
}

void ConvWindow::OpenPt2() {
    SetVisible(True);
    if (!IsThere(DatabaseFolder) || !DatabaseFd.Valid() || !FolderProblem.empty())
        return;
    if (held::Inspect(DatabaseFd.Get(), kFinishedMarkName).kind != held::Kind::Missing) {
        StartButton->SetVisible(False);
        ErrTx->SetText(kAlreadyConverted);
    } else if (InterruptedRunLeft()) {
        // Not a converted database: the next start sets it aside and begins anew.
        ErrTx->SetText(kInterrupted);
        if (tRootFound)
            StartButton->SetVisible(True);
    } else if (tRootFound) {
        StartButton->SetVisible(True);
        ErrTx->SetText("");
    }
}
