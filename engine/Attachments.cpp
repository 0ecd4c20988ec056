// The numbered attachments databases: each attachment stored as a large object and
// linked to its document row through ATTID.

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

#include <map>
#include <vector>

using engine_detail::Ident;

namespace {

constexpr Int32 kLastAttachmentsFile = 9999;

// The attachment queries find their row by DOCID, and the list tables have no index: each
// query reads the whole table, which makes a file's attachments cost its count times the
// table's size.  After a few such queries on one table, a helper index on its DOCID makes
// the rest cheap.  It serves every attachments file of the pass and is dropped when the
// last file is done, so the target ends as it would without it.
constexpr int kQueriesBeforeIndex = 3;

class DocIdIndexes {
public:
    // The indexes of the pass that writes through `db`; a new connection starts afresh.
    static DocIdIndexes& Of(const Ref<PostgreSQLDatabase>& db) {
        static DocIdIndexes pass;
        if (pass.db_.lock() != db) {
            pass = DocIdIndexes();
            pass.db_ = db;
        }
        return pass;
    }

    // Called after each successful attachment query on a list table (its number).
    void Queried(const String& list) {
        Ref<PostgreSQLDatabase> db = db_.lock();
        if (!db || ++queries_[list] != kQueriesBeforeIndex)
            return;
        const String name = Ident("tobrinka_conversion_docid_" + list);
        db->SQLExecute("CREATE INDEX " + name + " ON " + Ident("L_" + list) + " (docid)");
        if (db->ErrorCode() == 0)
            created_.push_back(name);
    }

    // The pass is over: the target keeps none of the helper indexes.
    void DropAll() {
        if (Ref<PostgreSQLDatabase> db = db_.lock())
            for (const String& name : created_)
                db->SQLExecute("DROP INDEX IF EXISTS " + name);
        *this = DocIdIndexes();
    }

private:
    std::weak_ptr<PostgreSQLDatabase> db_;
    std::map<String, int> queries_;
    std::vector<String> created_;
};

// The attachments file being read, so that an entry about one of its records names the
// file as well: several files hold an EMAIL table.
String& ReadingFile() {
    static String name;
    return name;
}

String AttachmentsFileName(Int32 number) {
    return "Attachments-" + Format(number, "0000") + ".qdb";
}

// The number of an attachments file from its name; 0 for any other name.
Int32 AttachmentsFileNumber(const String& name) {
    const String prefix = "Attachments-";
    const String suffix = ".qdb";
    if (name.size() != prefix.size() + 4 + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const String digits = name.substr(prefix.size(), 4);
    for (char ch : digits)
        if (ch < '0' || ch > '9')
            return 0;
    return Int32(Val(digits));
}

// True unless a numbered attachments file after this one waits in its folder.
Boolean IsLastAttachmentsFile(const Ref<FolderItem>& file) {
    const Int32 number = file ? AttachmentsFileNumber(file->Name()) : 0;
    Ref<FolderItem> folder = number > 0 ? file->Parent() : nullptr;
    for (Int32 k = number + 1; folder && k <= kLastAttachmentsFile; ++k) {
        Ref<FolderItem> later = folder->Child(AttachmentsFileName(k));
        if (later && later->Exists())
            return False;
    }
    return True;
}

// Drops the helper indexes of the pass when the transfer of its last file ends.
class IndexesEnd {
public:
    IndexesEnd(const Ref<PostgreSQLDatabase>& db, Boolean last) : db_(db), last_(last) {}
    ~IndexesEnd() {
        if (last_)
            DocIdIndexes::Of(db_).DropAll();
    }
    IndexesEnd(const IndexesEnd&) = delete;
    IndexesEnd& operator=(const IndexesEnd&) = delete;

private:
    Ref<PostgreSQLDatabase> db_;
    Boolean last_;
};

String TextOf(const Ref<VCursor>& cursor, const String& name) {
    Ref<VField> field = cursor->Field(name);
    return field ? field->GetString() : String();
}

// Links an attachment's bytes to the rows of its document with one statement: the large
// object is made by the update itself (once, however many rows the document has), so the
// object and its link are committed together.  False when that failed, or when the bytes
// are too large for one statement; nothing is left behind then.
Boolean LinkInOneStatement(PostgreSQLDatabase& db, const String& table, const String& docId,
                           const String& bytes) {
    if (bytes.size() > PostgreSQLDatabase::kLargestInlineObject)
        return False;
    db.SQLExecuteBytes("update " + Ident(table) + " set " + Ident("ATTID") +
                           "=(select pg_catalog.lo_from_bytea(0,$1)) where DOCID=" + docId,
                       bytes);
    return db.ErrorCode() < 1;
}

} // namespace

Ref<FolderItem> ConvWindow::FindNextAttDBFile() {
    // By the folder the run holds, as the pass reads the rest of the store.
    const Ref<FolderItem> root = LegacyRoot();
    Ref<FolderItem> folder = root ? root->Child("Attachments") : nullptr;
    for (Int32 k = currentAttDB; k <= kLastAttachmentsFile; ++k) {
        Ref<FolderItem> file = folder ? folder->Child(AttachmentsFileName(k)) : nullptr;
        currentAttDB = currentAttDB + 1;
        if (file && file->Exists())
            return file;
        // A file that is there but cannot be reached (a broken link, a loop of links)
        // would otherwise be passed over as a gap in the numbering.
        if (const String problem = file ? file->Problem(False) : String(); !problem.empty())
            LogError("FindNextAttDBFile", 0, "Attachments-Datenbank nicht lesbar", problem);
    }
    return nullptr;
}

void ConvWindow::TransferBLOB(const Ref<FolderItem>& attFile) {
    // The files are transferred in the order of their numbers; after the last one, however
    // it ends, the helper indexes have done their work.
    const IndexesEnd end(MainDB, IsLastAttachmentsFile(attFile));

    TempDB = std::make_shared<VDatabase>(0);
    TempDB->UseEncryptionKey(Settings::LegacyKey(), engine_detail::kLegacyKeyMode);
    TempDB->Open(attFile);
    // A file that cannot be opened (closed to this user, damaged, another key) holds
    // attachments that would otherwise be missed without a word.
    if (TempDB->ErrNumber() != 0) {
        LogError("TransferBLOB", TempDB->ErrNumber(), TempDB->ErrString(),
                 attFile ? attFile->NativePath() : String());
        return;
    }
    // One pass over EMAIL per file: a second one could only write large objects again
    // for rows whose link update failed.
    ReadingFile() = attFile ? attFile->Name() : String();
    SelectBLOB();
    ReadingFile().clear();
}

void ConvWindow::SelectBLOB() {
    const String select = "select ** from EMAIL";
    tCursor = TempDB->SqlSelect(select, 1, 2, 1);
    // A file without attachments table holds nothing to link; a first record that cannot
    // be read is passed over by the cursor.
    if (TempDB->ErrNumber() > 0)
        LogError("SelectBLOB", TempDB->ErrNumber(), TempDB->ErrString(), select);
    if (!tCursor)
        return;
    // Every legacy read is checked: a part of the file that cannot be read is logged with
    // the engine's reason, and the attachments that can be read are still linked.
    const Int32 n = tCursor->RecordCount();
    const String place =
        (ReadingFile().empty() ? String() : "Datei: " + ReadingFile() + ", ") + "Tabelle: EMAIL";
    const Boolean counted = !engine_detail::LegacyReadFailed(*this, "SelectBLOB", place);
    DSProgressBar->SetValue(0);
    DSProgressBar->SetMaximum(n);
    const String ofTotal = " von " + Str(n);
    DocIdIndexes& indexes = DocIdIndexes::Of(MainDB);

    Boolean onRecord =
        (!counted || n > 0) && engine_detail::ReadableRecord(*this, True, "SelectBLOB", place, 1);
    for (Int32 i = 1; onRecord && !StopPass(); ++i) {
        DSProgressBar->SetValue(i);
        DSProgressBar->Refresh(True);
        DSProgressText->SetText("Datensatz " + Str(i) + ofTotal);

        const String record = place + ", Datensatz " + Str(i);
        String list = TextOf(tCursor, "LIST");
        Boolean unreadable = engine_detail::LegacyReadFailed(*this, "SelectBLOB", record);
        const String docId = unreadable ? String() : TextOf(tCursor, "DOCID");
        if (unreadable || engine_detail::LegacyReadFailed(*this, "SelectBLOB", record)) {
            onRecord = engine_detail::ReadableRecord(*this, False, "SelectBLOB", place, i + 1);
            continue;
        }
        if (list.empty())
            list = "200";

        // LIST names a table and DOCID is spliced into the query, and both come from the
        // legacy file: only plain numbers may pass, anything else could turn the query
        // into SQL of its own.
        if (!engine_detail::IsListNumber(list) || !engine_detail::IsPlainInteger(docId)) {
            const String wouldBe =
                "select docid from L_" + list + " where DOCID=" + docId + " and ATTID=0";
            LogError("SelectBLOB", 0,
                     engine_detail::IsListNumber(list) ? "Ungültige DOCID: " + docId
                                                       : "Ungültige Listennummer: " + list,
                     wouldBe);
            onRecord = engine_detail::ReadableRecord(*this, False, "SelectBLOB", place, i + 1);
            continue;
        }

        const String table = "L_" + list;
        const String query =
            "select docid from " + Ident(table) + " where DOCID=" + docId + " and ATTID=0";
        Ref<RecordSet> found = MainDB->SQLSelect(query);
        if (MainDB->ErrorCode() >= 1)
            engine_detail::TargetFailed(*this, "SelectBLOB", query);
        else
            indexes.Queried(list);
        if (found && found->RecordCount() > 0) {
            Ref<VBLOB> source = tCursor->BlobField("SOURCE");
            const String bytes = source ? source->ReadData() : String();
            // Bytes that cannot be read are no empty attachment: the row is marked as
            // lost (-1) and the log says which one.
            const Boolean unreadable = engine_detail::LegacyReadFailed(
                *this, "SelectBLOB", place + ", " + table + ", DOCID " + docId);
            // When the one statement cannot do it, the object is written step by step
            // and linked after, each step logged when it fails.  Also -1 is written then:
            // the row shows that its attachment was lost.
            if (unreadable || !LinkInOneStatement(*MainDB, table, docId, bytes)) {
                const Int32 oid = unreadable ? -1 : WriteLargeObject(bytes);
                dbRSqlUpdate(table, "ATTID", Str(oid), "where DOCID=" + docId, True);
            }
        } else if (found) {
            // The attachment has no row left to link to; its bytes stay unconverted, so
            // the log says so.
            const String anyRow = "select attid from " + Ident(table) + " where DOCID=" + docId;
            Ref<RecordSet> any = MainDB->SQLSelect(anyRow);
            const Boolean linked = any && any->RecordCount() > 0;
            if (!any && MainDB->ErrorCode() >= 1)
                engine_detail::TargetFailed(*this, "SelectBLOB", anyRow);
            else
                LogError("SelectBLOB", 0,
                         linked
                             ? "Anhang nicht übernommen, die Zeile ist bereits verknüpft: DOCID " +
                                   docId
                             : "Anhang nicht übernommen, keine Zeile mit dieser DOCID: " + docId,
                         "Tabelle: " + table);
        }
        onRecord = engine_detail::ReadableRecord(*this, False, "SelectBLOB", place, i + 1);
    }
}

void ConvWindow::dbRSqlUpdate(const String& table, const String& columns, const String& values,
                              const String& condition, Boolean commit) {
    if (StopPass())
        return;
    if (CountFields(columns, ",") != CountFields(values, ","))
        return;
    auto rebuild = [](const String& list) {
        String joined;
        const Int64 count = CountFields(list, ",");
        for (Int64 i = 1; i <= count; ++i) {
            const String field = NthField(list, ",", i);
            if (joined.empty())
                joined = field;
            else
                joined += "," + field;
        }
        return joined;
    };
    const String cols = rebuild(columns);
    const String vals = rebuild(values);
    const Int64 count = CountFields(cols, ",");
    if (count != CountFields(vals, ","))
        return;

    // The column names are quoted like every other name; the values are this program's
    // own numbers.  PostgreSQL rejects the parenthesised form for a single column, so one
    // column is written as a plain assignment, with the same effect.
    String statement;
    if (count == 1) {
        statement = "update " + Ident(table) + " set " + Ident(cols) + "=" + vals + " " + condition;
    } else {
        String quoted;
        for (Int64 i = 1; i <= count; ++i) {
            if (i > 1)
                quoted += ",";
            quoted += Ident(NthField(cols, ",", i));
        }
        statement = "update " + Ident(table) + " set (" + quoted + ")=(" + vals + ") " + condition;
    }

    MainDB->SQLExecute(statement);
    if (MainDB->ErrorCode() < 1) {
        if (commit)
            MainDB->Commit();
    } else {
        engine_detail::TargetFailed(*this, "dbRSqlUpdate", statement);
    }
}
