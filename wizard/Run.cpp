// The conversion pass: the legacy main database, then every attachments database, then
// the server's final configuration.  It runs inside one tick of the server timer.  A pass
// that cannot go on (a missing folder, no target connection, a main database that does
// not open, the server lost) marks the run failed and ends; the end of the run then
// readies the folder for another try.

#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/HeldFolder.h"
#include "platform/framework/Text.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/valentina/Valentina.h"

#include <optional>

namespace {

// The framework hands out an item for any name inside an existing folder, so a folder
// that is not there has to be told by its existence.
Ref<FolderItem> ExistingChild(const Ref<FolderItem>& folder, const String& name) {
    Ref<FolderItem> child = folder ? folder->Child(name) : nullptr;
    return child && child->Exists() ? child : nullptr;
}

// Why a child folder that is there cannot be used (a broken link, a loop of links, no
// permission), for the log; empty when it is simply missing.
String Reason(const Ref<FolderItem>& folder, const String& name) {
    Ref<FolderItem> child = folder ? folder->Child(name) : nullptr;
    return child ? child->Problem(True) : String();
}

// A server that went away mid-pass (killed, crashed) turns every later statement into a
// failure; the pass is then a failed one, not one "mit Fehlern".  libpq notices a lost
// server only when it talks to it, so it is asked once.
bool ConnectionLost(const Ref<PostgreSQLDatabase>& db) {
    // A signal asking the program to end closes the connection at its next wait on the
    // server; that is no lost server, and StopPass ends the run for the signal.
    if (EndSignal() != 0)
        return false;
    if (!db || !db->IsConnected())
        return true;
    db->SQLExecute("SELECT 1");
    return !db->IsConnected();
}

} // namespace

void ConvWindow::Run() {
    InitValentinaDB();
    CreateDB();
    // A signal that cut createdb short ends the run here, not at the first record.
    StopPass();
    // A server that is not this run's own gets nothing, and the pass has nothing to do.
    if (!RunFailed)
        Connect();
    if (RunFailed)
        return;
    // Started as root, the legacy store ("Data", "Attachments" and wherever a link in them
    // leads) is read with the rights of the folder's owner: what he could not read himself
    // is not read, and the log says why.  It is reached by the folder the run holds, never
    // by the path that led there, which may pass through root's own folders.
    std::optional<held::ActingAs> reader(std::in_place, FolderUid, FolderGid);
    const Ref<FolderItem> root = LegacyRoot();
    TempDB = std::make_shared<VDatabase>(0);

    Ref<FolderItem> data = ExistingChild(root, "Data");
    if (!data) {
        MsgBox("Kein Data-Verzeichnis vorhanden");
        LogError("Run 1", 0, "Kein Data-Verzeichnis vorhanden", Reason(root, "Data"));
        MarkRunFailed("Kein Data-Verzeichnis vorhanden.");
        return;
    }
    if (ConnectionLost(MainDB)) {
        // Every table and record would only fail one by one.
        MarkRunFailed("Keine Verbindung zur Datenbank \"data\".");
    }
    if (RunFailed)
        return; // whoever marked it (the server's checks too) said why
    // From here on the target may hold part of the conversion.
    PassWrote = True;
    ConvertTobrinkaDB(data);
    if (!TempDB->IsOpen() || TempDB->TableCount() == 0) {
        // A wrong key or a damaged file: nothing was converted.
        PassWrote = False;
        MarkRunFailed("Die Hauptdatenbank Tobrinka.qdb konnte nicht geöffnet werden.");
        return;
    }
    if (StopPass() || ConnectionLost(MainDB)) {
        MarkRunFailed(kConnectionLost);
        return;
    }

    Ref<FolderItem> attachments = ExistingChild(root, "Attachments");
    if (!attachments) {
        MsgBox("Kein Attachmentsverzeichnis vorhanden");
        LogError("Run 2", 0, "Kein Attachmentsverzeichnis vorhanden", Reason(root, "Attachments"));
        MarkRunFailed("Kein Attachmentsverzeichnis vorhanden.");
        return;
    }
    // A folder that is there but cannot be listed would look empty: every attachment
    // would be skipped without a word.
    if (const String problem = attachments->Problem(True); !problem.empty())
        LogError("Run 2", 0, "Kein Attachmentsverzeichnis vorhanden", problem);
    // One turn per item of the folder: each asks for the next numbered file, so gaps in
    // the numbering are skipped and surplus turns find nothing.
    TableProgressBar->SetValue(0);
    Int32 n = attachments->Count();
    TableProgressBar->SetMaximum(n);
    currentAttDB = 1;
    for (Int32 i = 1; i <= n && !StopPass(); ++i) {
        Ref<FolderItem> f = FindNextAttDBFile();
        TableProgressText->SetText("Attachments-Datenbank " + Str(i) + " von " + Str(n));
        TableProgressBar->SetValue(i);
        TableProgressBar->Refresh(True);
        if (f && f->Exists()) {
            TempDB = nullptr;
            TransferBLOB(f);
            if (TempDB)
                TempDB->Close();
            if (ConnectionLost(MainDB)) {
                MarkRunFailed(kConnectionLost);
                return;
            }
        }
    }
    if (StopPass()) {
        MarkRunFailed(kConnectionLost);
        return;
    }

    // The templates of the server's final configuration are the program's own: read with
    // its own rights, not the owner's.
    reader.reset();
    ModPG_HBA();
    ResetConfFile();
}
