// The conversion pass: the legacy main database, then every attachments database, then
// the server's final configuration.  It runs inside one tick of the server timer.

#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/Text.h"
#include "platform/valentina/Valentina.h"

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

} // namespace

void ConvWindow::Run() {
    InitValentinaDB();
    CreateDB();
    // A server that is not this run's own gets nothing, and the pass has nothing to do.
    if (!ConversionFailed)
        Connect();
    if (ConversionFailed)
        return;
    TempDB = std::make_shared<VDatabase>(0);

    Ref<FolderItem> data = ExistingChild(RootFolder, "Data");
    if (!data) {
        MsgBox("Kein Data-Verzeichnis vorhanden");
        LogError("Run 1", 0, "Kein Data-Verzeichnis vorhanden", Reason(RootFolder, "Data"));
        Quit(0);
    }
    ConvertTobrinkaDB(data);

    Ref<FolderItem> attachments = ExistingChild(RootFolder, "Attachments");
    if (!attachments) {
        MsgBox("Kein Attachmentsverzeichnis vorhanden");
        LogError("Run 2", 0, "Kein Attachmentsverzeichnis vorhanden",
                 Reason(RootFolder, "Attachments"));
        Quit(0);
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
    for (Int32 i = 1; i <= n; ++i) {
        Ref<FolderItem> f = FindNextAttDBFile();
        TableProgressText->SetText("Attachments-Datenbank " + Str(i) + " von " + Str(n));
        TableProgressBar->SetValue(i);
        TableProgressBar->Refresh(True);
        if (f && f->Exists()) {
            TempDB = nullptr;
            TransferBLOB(f);
            if (TempDB)
                TempDB->Close();
        }
    }

    ModPG_HBA();
    ResetConfFile();
}
