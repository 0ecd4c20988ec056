// Where the private server lives: the application's Resources (server programs and
// templates) and, inside the legacy root folder, the data directory and the logs.

#include "wizard/ConvWindow.h"

#include "platform/framework/App.h"
#include "platform/framework/FolderItem.h"
#include "server/ServerSupport.h"
#include "wizard/MediumStatic.h"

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

void ConvWindow::CreateDBFolders(Boolean /*showPath*/) {
    if (!RootFolder)
        return;
    if (RootFolderTx)
        RootFolderTx->SetText(RootFolder->ShellPath());
    // Made for the legacy folder's owner even when the program runs as root, so that the
    // owner can read and remove them afterwards.
    DatabaseFolder = RootFolder->Child("Database");
    if (DatabaseFolder && !DatabaseFolder->Exists()) {
        DatabaseFolder->CreateAsFolder();
        server_detail::GiveToOwnerOf(DatabaseFolder, RootFolder);
        // Remembered so that a failed run may take away again what it made.
        if (DatabaseFolder->LastErrorCode() == 0)
            DatabaseMadePath = DatabaseFolder->NativePath();
    }
    LogsFolder = RootFolder->Child("Logs");
    if (LogsFolder && !LogsFolder->Exists()) {
        LogsFolder->CreateAsFolder();
        server_detail::GiveToOwnerOf(LogsFolder, RootFolder);
    }
}
