// The server's configuration files in the data directory: the templates from Resources,
// the chosen port while the conversion runs, and 9977 again at its end.

#include "wizard/ConvWindow.h"

#include "platform/framework/FolderItem.h"
#include "platform/framework/HeldFolder.h"
#include "platform/framework/Text.h"
#include "server/ServerSupport.h"

using namespace server_detail;

namespace {

Ref<FolderItem> ChildOf(const Ref<FolderItem>& folder, const String& name) {
    return folder ? folder->Child(name) : nullptr;
}

Boolean Holds(const Ref<FolderItem>& folder, const String& name) {
    Ref<FolderItem> item = ChildOf(folder, name);
    return item && item->Exists();
}

void DeleteChild(const Ref<FolderItem>& folder, const String& name) {
    if (Ref<FolderItem> item = ChildOf(folder, name))
        item->Delete();
}

void RenameChild(const Ref<FolderItem>& folder, const String& from, const String& to) {
    if (Ref<FolderItem> item = ChildOf(folder, from))
        item->SetName(to);
}

void CopyInto(const Ref<FolderItem>& from, const String& name, const Ref<FolderItem>& to) {
    Ref<FolderItem> item = ChildOf(from, name);
    if (item && to)
        item->CopyFileTo(to);
}

String ReadWhole(const Ref<FolderItem>& folder, const String& name) {
    Ref<FolderItem> item = ChildOf(folder, name);
    Ref<TextInputStream> in = item ? item->OpenAsTextFile() : nullptr;
    if (!in)
        return String();
    String text = in->ReadAll();
    in->Close();
    return text;
}

const String kConf = "postgresql.conf";
const String kOld = "postgresql_old.conf";
const String kNew = "postgresql_new.conf";
const String kHba = "pg_hba.conf";

// A configuration left over from an interrupted run is put back first.
void RestoreOld(const Ref<FolderItem>& data) {
    if (Holds(data, kOld)) {
        DeleteChild(data, kConf);
        RenameChild(data, kOld, kConf);
    }
}

} // namespace

void ConvWindow::CheckConfFile() {
    // The data directory is the server account's: nothing in it is done with more rights.
    held::ActingAs owner(ServerUid, ServerGid);
    if (Holds(DatabaseFolder, kConf))
        DeleteChild(DatabaseFolder, kConf);
    if (Holds(ResourcesFolder, kConf))
        CopyInto(ResourcesFolder, kConf, DatabaseFolder);
}

void ConvWindow::ModifyPostgresConf() {
    // The data directory is the server account's: nothing in it is done with more rights.
    held::ActingAs owner(ServerUid, ServerGid);
    RestoreOld(DatabaseFolder);
    if (!Holds(DatabaseFolder, kConf)) {
        CopyInto(ResourcesFolder, kConf, DatabaseFolder);
        return;
    }
    String text = ReadWhole(DatabaseFolder, kConf);
    // A file with comments is initdb's, not the template: take the template instead.
    if (InStr(text, "#") > 0) {
        DeleteChild(DatabaseFolder, kConf);
        CopyInto(ResourcesFolder, kConf, DatabaseFolder);
        text = ReadWhole(DatabaseFolder, kConf);
    }
    text = ReplaceAll(text, "port = " + Str(kFirstPort), "port = " + Str(dbPortForMultiTobrinka));
    RenameChild(DatabaseFolder, kConf, kOld);
    Ref<FolderItem> conf = ChildOf(DatabaseFolder, kConf);
    if (Ref<TextOutputStream> out = conf ? conf->CreateTextFile() : nullptr) {
        out->Write(text);
        out->Close();
    }
}

void ConvWindow::ModPG_HBA() {
    // The data directory is the server account's: nothing in it is done with more rights.
    held::ActingAs owner(ServerUid, ServerGid);
    if (Holds(DatabaseFolder, kHba))
        DeleteChild(DatabaseFolder, kHba);
    CopyInto(ResourcesFolder, kHba, DatabaseFolder);
}

void ConvWindow::ResetConfFile() {
    // The data directory is the server account's: nothing in it is done with more rights.
    held::ActingAs owner(ServerUid, ServerGid);
    RestoreOld(DatabaseFolder);
    Ref<FolderItem> conf = ChildOf(DatabaseFolder, kConf);
    Ref<TextInputStream> in = conf ? conf->OpenAsTextFile() : nullptr;
    if (!in)
        return;
    String first = in->ReadLine();
    if (!TextEquals(::Left(first, 4), "port"))
        return;
    const String portLine = "port = " + Str(kFirstPort);
    if (TextEquals(ReplaceAll(first, "\r", ""), portLine))
        return;

    DeleteChild(DatabaseFolder, kNew);
    Ref<FolderItem> fresh = ChildOf(DatabaseFolder, kNew);
    Ref<TextOutputStream> out = fresh ? fresh->CreateTextFile() : nullptr;
    if (!out)
        return;
    out->Write(portLine + "\r\n");
    while (!in->EOF())
        out->Write(in->ReadLine() + "\r\n");
    out->Close();
    in->Close();
    DeleteChild(DatabaseFolder, kConf);
    RenameChild(DatabaseFolder, kNew, kConf);
}
