// One byte string as one large object of the target database.

#include "wizard/ConvWindow.h"

#include "engine/EngineSupport.h"
#include "platform/framework/Text.h"
#include "platform/postgresql/PostgreSQLDatabase.h"

namespace {

// After a failed step the transaction is aborted on the server; left open, it would make
// every later statement of the conversion fail as well.  Rolling it back keeps the failure
// to this one object.
void AbandonTransaction(PostgreSQLDatabase& db) {
    db.SQLExecute("ROLLBACK");
}

} // namespace

Int32 ConvWindow::WriteLargeObject(const String& bytes) {
    // Asked also while the answers of sent inserts are read, so never StopPass (which may
    // end the program): a pass that has ended writes nothing more.
    if (PassAborted)
        return -1;
    PostgreSQLDatabase& db = *MainDB;
    using engine_detail::TargetFailed;

    db.SQLExecute("BEGIN TRANSACTION");
    if (db.ErrorCode() >= 1) {
        TargetFailed(*this, "WriteLargeObject 1", "");
        return -1;
    }

    const Int32 oid = db.CreateLargeObject();
    // A refused object (a full disk, say) carries the server's reason: that is the entry.
    // Only a number without a failure behind it is told as such.
    if (db.ErrorCode() >= 1) {
        TargetFailed(*this, "WriteLargeObject 2", "");
        AbandonTransaction(db);
        return -1;
    }
    if (oid < 1) {
        TargetFailed(*this, "WriteLargeObject 2", 0, "OID kleiner 1!", "");
        AbandonTransaction(db);
        return -1;
    }

    {
        Ref<PostgreSQLLargeObject> handle = db.OpenLargeObject(oid, False);
        if (!handle) {
            TargetFailed(*this, "WriteLargeObject 3", 0,
                         "LO mit der OID " + Str(oid) + " konnte nicht geöffnet werden", "");
            AbandonTransaction(db);
            return -1;
        }
        if (db.ErrorCode() >= 1) {
            TargetFailed(*this, "WriteLargeObject 3", "");
            AbandonTransaction(db);
            return -1;
        }
        handle->Write(bytes);
        if (db.ErrorCode() >= 1) {
            TargetFailed(*this, "WriteLargeObject 4", "");
            AbandonTransaction(db);
            return -1;
        }
        // The handle stays until the transaction's end, which closes it on the server.
        db.SQLExecute("END TRANSACTION");
        if (db.ErrorCode() >= 1) {
            TargetFailed(*this, "WriteLargeObject 5", "");
            return -1;
        }
    }
    return oid;
}
