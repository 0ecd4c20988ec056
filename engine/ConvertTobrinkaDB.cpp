// The main legacy database: every table created and filled, then the id fix-ups.

#include "wizard/ConvWindow.h"

#include "engine/EngineSupport.h"
#include "platform/framework/Controls.h"
#include "platform/framework/Database.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/Text.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/settings/Settings.h"
#include "platform/valentina/Valentina.h"
#include "wizard/MediumStatic.h"

#include <array>
#include <utility>

namespace {

// The highest value of a one-row, one-column answer as text; empty for anything else,
// also for the NULL maximum of an empty table.
String SingleMax(const Ref<RecordSet>& result) {
    if (result->RecordCount() != 1 || result->FieldCount() != 1)
        return String();
    Ref<DatabaseField> field = result->Field("max");
    return field ? field->Value().StringValue() : String();
}

} // namespace

void ConvWindow::ConvertTobrinkaDB(const Ref<FolderItem>& /*dataFolder*/) {
    MainText->SetText("Konvertierung läuft ...");
    TempDB->SqlExecute("SET PROPERTY WarningMode TO FALSE");

    const String notFound = "Keine Valentina Datenbank gefunden!";
    // By the folder the run holds: read as its owner, who may not pass the path that led
    // there.
    const Ref<FolderItem> root = LegacyRoot();
    Ref<FolderItem> dataFolder = root ? root->Child("Data") : nullptr;
    Ref<FolderItem> file = dataFolder ? dataFolder->Child("Tobrinka.qdb") : nullptr;
    if (!file) {
        // "Data" is there but is no folder that can be entered: nothing can be converted,
        // and the log says why.
        LogError("ConvertTobrinkaDB", 0, notFound,
                 dataFolder ? dataFolder->Problem(True) : String());
        return;
    }
    if (!file->Exists()) {
        LogError("ConvertTobrinkaDB", 0, notFound, file->Problem(False));
        return;
    }
    TempDB->UseEncryptionKey(Settings::LegacyKey(), engine_detail::kLegacyKeyMode);
    TempDB->Open(file);
    // A wrong key, a damaged or an unreadable file: no table can be read.  That is the one
    // cause to tell; the fix-ups would only fail on the tables that were never made, each
    // with an entry of its own.
    if (TempDB->ErrNumber() != 0) {
        LogError("ConvertTobrinkaDB", TempDB->ErrNumber(), notFound,
                 file->NativePath() + ": " + TempDB->ErrString());
        return;
    }

    const Int32 n = TempDB->TableCount();
    TableProgressBar->SetMaximum(n);
    TableProgressBar->SetValue(0);
    for (Int32 i = 1; i <= n; ++i) {
        if (StopPass())
            return;
        TableProgressText->SetVisible(True);
        Ref<VTable> table = TempDB->Table(i);
        TableProgressText->SetText("Tabelle " + Str(i) + " von " + Str(n) + " (" +
                                   (table ? table->Name() : String()) + ")");
        TableProgressBar->SetValue(i);
        TableProgressBar->Refresh(True);
        CreateTables(i);
        TransferContents(i);
    }
    // Each fix-up asks before each of its statements.
    AlterRecIDColumn();
    AddMaxIDs();
    if (StopPass())
        return;
    TableProgressText->SetText("Hauptdatenbank abgeschlossen!");
}

void ConvWindow::AlterRecIDColumn() {
    // No commit here: the next one, that of the MAXID rows, takes these along.
    static const std::array<std::pair<const char*, const char*>, 3> renames{{
        {"alter table NOTE rename column RECID to ID", "AlterRecIDColumn1"},
        {"alter table ACCOUNT rename column RECID to ID", "AlterRecIDColumn2"},
        {"alter table TEXTMODULE rename column RECID to ID", "AlterRecIDColumn3"},
    }};
    for (const auto& [statement, tag] : renames) {
        if (StopPass())
            return;
        MainDB->SQLExecute(statement);
        if (MainDB->ErrorCode() >= 1)
            engine_detail::TargetFailed(*this, tag, statement);
    }
}

void ConvWindow::AddMaxIDs() {
    using engine_detail::TargetFailed;
    for (const String table : {"NOTE", "ACCOUNT", "TEXTMODULE"}) {
        if (StopPass())
            return;
        Ref<RecordSet> result = MainDB->SQLSelect("select max(id) from " + table);
        if (!result)
            continue;
        const String v = SingleMax(result);
        const String insert = v.empty() ? "insert into MAXID values('" + table + "')"
                                        : "insert into MAXID values('" + table + "'," + v + ")";
        MainDB->SQLExecute(insert);
        if (MainDB->ErrorCode() >= 1)
            TargetFailed(*this, "AddMaxIDs 1 (" + table + ")", insert);
        else
            MainDB->Commit();
    }
    if (StopPass())
        return;

    const String listTag = "AddMaxIDs 2 (L_270HJMQCTCCYQLQCKQ)";
    const String select = "select max(docid) from L_270HJMQCTCCYQLQCKQ";
    Ref<RecordSet> result = MainDB->SQLSelect(select);
    if (!result) {
        TargetFailed(*this, listTag, select);
        return;
    }
    const String v = SingleMax(result);
    const String insert = v.empty() ? String("insert into MAXID values('L_270HJMQCTCCYQLQCKQ')")
                                    : "insert into MAXID values('L_270HJMQCTCCYQLQCKQ'," + v + ")";
    MainDB->SQLExecute(insert);
    if (MainDB->ErrorCode() >= 1) {
        TargetFailed(*this, listTag, insert);
        return;
    }
    const String remove = "delete from maxid where object='L_268_12'";
    MainDB->SQLExecute(remove);
    if (MainDB->ErrorCode() >= 1)
        TargetFailed(*this, "AddMaxIDs 3", remove);
    else
        MainDB->Commit();
}
