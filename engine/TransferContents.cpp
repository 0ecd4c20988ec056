// Record transfer: every record of a legacy table becomes one row of its target table,
// each value converted by the class of its column.

#include "wizard/ConvWindow.h"

#include "engine/EngineSupport.h"
#include "platform/framework/Controls.h"
#include "platform/framework/Database.h"
#include "platform/framework/Graphics.h"
#include "platform/framework/Text.h"
#include "platform/png/Png.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/valentina/Valentina.h"
#include "platform/valentina/ValentinaText.h"
#include "wizard/MediumStatic.h"

#include <cmath>
#include <utility>
#include <vector>

namespace {

constexpr Int64 kTeamBase = 4220000000LL;
constexpr Int64 kGroupBase = 4200000000LL;

// What becomes of one legacy field in the target row.  The class follows from the field's
// name and type and from the table alone, so it is worked out once per table instead of
// once per value.
enum class ValueClass {
    Integer,  // smallint, integer
    Currency, // bigint, a currency field
    Id,       // bigint, USERID or PRIVATE: team and group ids rewritten
    Bigint,
    Double,
    Boolean,
    Timestamp,
    DateOrTime,
    Text, // every text type
    Bytea,
    Pict,
};

struct FieldPlan {
    Int32 index;
    String column;
    ValueClass valueClass;
    Boolean followUp; // a FOLLOWUP timestamp with its placeholder dates
};

struct TablePlan {
    std::weak_ptr<VCursor> cursor;
    String tableName;
    std::vector<FieldPlan> fields;
};

TablePlan& CurrentPlan() {
    static TablePlan plan;
    return plan;
}

// The old program wrote these dates for "no follow-up"; the new one uses its own.
Boolean IsFollowUpPlaceholder(const String& text) {
    return text == "1999-11-30 00:00:00" || text == "0002-11-30 00:00:00" ||
           text == "2000-11-30 00:00:00" || text == "0001-11-30 00:00:00" ||
           text == "6591-12-27 00:00:00";
}

// Team ids carry 4220000000 and group ids 4200000000 on top of their number.
Int64 RewriteId(const Variant& value) {
    const String prefix = ::Left(value.StringValue(), 5);
    const Int64 x = value.Int64Value();
    if (prefix == "42200")
        return (x - kTeamBase) * -1;
    if (prefix == "42000")
        return x - kGroupBase;
    return x;
}

Boolean IsBlobType(const String& type) {
    return TextEquals(type, "blob") || TextEquals(type, "pict");
}

String FieldText(const Ref<VCursor>& cursor, Int32 index) {
    if (index < 1)
        return String();
    Ref<VField> field = cursor->Field(index);
    return field ? field->GetString() : String();
}

Int32 FieldIndex(const Ref<VCursor>& cursor, const String& name) {
    const Int32 count = cursor->FieldCount();
    for (Int32 i = 1; i <= count; ++i)
        if (TextEquals(cursor->Field(i)->Name(), name))
            return i;
    return 0;
}

} // namespace

void ConvWindow::TransferContents(Int32 tableIndex) {
    if (StopPass())
        return;
    Ref<VTable> table = TempDB->Table(tableIndex);
    if (!table)
        return;
    tName = TextEquals(table->Name(), "EMAIL") ? String("ATTACHMENT") : table->Name();
    const String name = valentina_text::TableNameAsWritten(table->Name());
    const Boolean listTable = TextEquals(::Left(tName, 2), "L_");

    tCursor = nullptr;
    if (listTable) {
        String statement = "select ** from " + name + " where DELETED='0'";
        tCursor = TempDB->SqlSelect(statement, 1, 2, 1);
        if (TempDB->ErrNumber() > 0)
            LogError("TransferContents 1", TempDB->ErrNumber(), TempDB->ErrString(), statement);
        if (!tCursor) {
            statement = "select ** from " + name;
            tCursor = TempDB->SqlSelect(statement, 1, 2, 1);
            if (TempDB->ErrNumber() > 0)
                LogError("TransferContents 2", TempDB->ErrNumber(), TempDB->ErrString(), statement);
        }
    } else {
        const String statement = "select ** from " + name;
        tCursor = TempDB->SqlSelect(statement, 1, 2, 1);
        if (TempDB->ErrNumber() > 0)
            LogError("TransferContents 3", TempDB->ErrNumber(), TempDB->ErrString(), statement);
    }
    if (!tCursor)
        return;
    // A name the server would cut could put these records into another table; the
    // table's creation has logged it.
    if (!engine_detail::NameTooLong(*this, tCursor).empty()) {
        tCursor = nullptr;
        return;
    }

    // A legacy read that fails is logged with the engine's reason; the records that can
    // be read are still converted, so a failed count does not end the table.
    const String place = "Tabelle: " + table->Name();
    const Int32 n = tCursor->RecordCount();
    const Boolean counted = !engine_detail::LegacyReadFailed(*this, "TransferContents 7", place);
    DSProgressBar->SetMaximum(n);
    DSProgressBar->SetValue(0);
    DSProgressText->SetVisible(True);
    if (counted && n == 0)
        return;
    if (!engine_detail::ReadableRecord(*this, True, "TransferContents 7", place, 1)) {
        tCursor = nullptr;
        return;
    }

    const Boolean userList = TextEquals(tName, "USERLIST");
    if (userList) {
        const String addType = "ALTER TABLE USERLIST add column TYPE text";
        MainDB->SQLExecute(addType);
        if (MainDB->ErrorCode() > 0)
            engine_detail::TargetFailed(*this, "TransferContents 4", addType);
        const String widen = "alter table USERLIST alter column USERID type bigint";
        if (!StopPass()) {
            MainDB->SQLExecute(widen);
            if (MainDB->ErrorCode() > 0)
                engine_detail::TargetFailed(*this, "TransferContents 5", widen);
            else
                MainDB->Commit();
        }
    }

    if (TextEquals(tName, "L_268_12")) {
        Conv268to270(n);
        return;
    }

    // The record text of a list table names the record's document or item; which field
    // that is follows from the table's name, so it is looked up once.
    Int32 labelField = 0;
    if (listTable) {
        const Int64 parts = CountFields(tName, "_");
        if (parts == 2)
            labelField = FieldIndex(tCursor, "docid");
        else if (parts == 3)
            labelField = FieldIndex(tCursor, "itemid");
    }
    const Int32 userIdField = userList ? FieldIndex(tCursor, "USERID") : 0;
    const Int32 groupIdField = userList ? FieldIndex(tCursor, "GROUPID") : 0;
    const String ofTotal = " von " + Str(n);
    const String failedTable = "Tabelle: " + tName;
    // A refused record is named by its legacy record number, which every record has, also
    // where it is no column of the target.
    const Ref<VField> recId = tCursor->Field("RecID");

    // The inserts do not wait for the server's answer, which would cost a round trip per
    // record; each still commits on its own.  A refused one comes back here, with its
    // record number, at the latest when the table is done and before anything else
    // reaches the server, and is logged as if it had failed at once.  A record's large
    // objects are made by its insert; when that fails they are written one by one as
    // usual, and the record goes in with their numbers (-1 for one that failed, logged by
    // the writer).
    MainDB->PipelineInserts(
        [this](const PostgreSQLDatabase::InsertFailure& failure) {
            engine_detail::TargetFailed(*this, "TransferContents 6", failure.code, failure.message,
                                        "Tabelle: " + failure.table + ", RecID " + failure.label);
        },
        [this](const String& bytes) { return Int64(WriteLargeObject(bytes)); });
    Boolean onRecord = True;
    for (Int32 i = 1; onRecord && !StopPass(); ++i) {
        DSProgressBar->SetValue(i);
        DSProgressBar->Refresh(True);
        String text = "Datensatz " + Str(i) + ofTotal;
        if (labelField > 0)
            text += " (" + FieldText(tCursor, labelField) + ")";
        DSProgressText->SetText(text);

        dbSaveContents();
        // A record whose fields could not be read has been logged; an empty row in its
        // place would pass for data.
        if (!DS) {
            onRecord =
                engine_detail::ReadableRecord(*this, False, "TransferContents 7", place, i + 1);
            continue;
        }

        if (userList) {
            const Variant userId =
                userIdField > 0 ? tCursor->Field(userIdField)->Value() : Variant();
            const String u = userId.StringValue();
            if (::Left(u, 5) == "42000") {
                DS->SetColumn("Type", "group");
                const Variant groupId =
                    groupIdField > 0 ? tCursor->Field(groupIdField)->Value() : Variant();
                DS->SetInt64Column("USERID", groupId.Int64Value());
                DS->SetInt64Column("GROUPID", 0);
            } else if (::Left(u, 5) == "42200") {
                DS->SetColumn("Type", "team");
                DS->SetInt64Column("USERID", (userId.Int64Value() - kTeamBase) * -1);
            } else {
                DS->SetColumn("Type", "user");
            }
        }

        const String record = recId ? recId->GetString() : String();
        MainDB->InsertRecord(tName, *DS, record);
        if (MainDB->ErrorCode() > 0)
            engine_detail::TargetFailed(*this, "TransferContents 6",
                                        failedTable + ", RecID " + record);
        else
            MainDB->Commit();
        DS = nullptr;
        onRecord = engine_detail::ReadableRecord(*this, False, "TransferContents 7", place, i + 1);
    }
    MainDB->FinishInserts();
}

void ConvWindow::dbSaveContents() {
    DS = std::make_shared<DatabaseRecord>();

    TablePlan& plan = CurrentPlan();
    if (plan.cursor.lock() != tCursor || plan.tableName != tName) {
        plan.cursor = tCursor;
        plan.tableName = tName;
        plan.fields.clear();
        const Boolean attachment = TextEquals(tName, "ATTACHMENT");
        const Int32 count = tCursor->FieldCount();
        for (Int32 i = 1; i <= count; ++i) {
            Ref<VField> field = tCursor->Field(i);
            String column = field->Name();
            if (TextEquals(column, "SOURCE"))
                column = "CONTENT";
            if (!Exclude(column))
                continue;
            String type;
            // Blob fields hold bytes, not numbers: everywhere they become large objects
            // as the content of ATTACHMENT does, their column holding the OID.
            if ((TextEquals(column, "CONTENT") && attachment) || IsBlobType(field->TypeString()))
                type = "bytea";
            else if (TextEquals(field->TypeString(), "picture"))
                type = "pict";
            else
                type = ModType(field->TypeString());
            const String k = NthField(type, " ", 1);

            FieldPlan fp{i, column, ValueClass::Text, False};
            if (TextEquals(k, "smallint") || TextEquals(k, "integer"))
                fp.valueClass = ValueClass::Integer;
            else if (TextEquals(k, "bigint")) {
                if (CheckCurrency(tCursor, i))
                    fp.valueClass = ValueClass::Currency;
                else if (TextEquals(column, "USERID") || TextEquals(column, "PRIVATE"))
                    fp.valueClass = ValueClass::Id;
                else
                    fp.valueClass = ValueClass::Bigint;
            } else if (TextEquals(k, "double"))
                fp.valueClass = ValueClass::Double;
            else if (TextEquals(k, "boolean"))
                fp.valueClass = ValueClass::Boolean;
            else if (TextEquals(k, "timestamp")) {
                fp.valueClass = ValueClass::Timestamp;
                fp.followUp = TextEquals(column, "FOLLOWUP");
            } else if (TextEquals(k, "date") || TextEquals(k, "time"))
                fp.valueClass = ValueClass::DateOrTime;
            else if (TextEquals(k, "bytea"))
                fp.valueClass = ValueClass::Bytea;
            else if (TextEquals(k, "pict"))
                fp.valueClass = ValueClass::Pict;
            plan.fields.push_back(std::move(fp));
        }
    }

    // Every read of the legacy engine is checked: a record with a field that cannot be
    // read is logged and gives no row (DS none), never a row of empty values.
    const auto readFailed = [this](const FieldPlan& fp) {
        if (TempDB->ErrNumber() == 0)
            return false;
        LogError("dbSaveContents", TempDB->ErrNumber(), TempDB->ErrString(),
                 "Tabelle: " + tName + ", Feld " + tCursor->Field(fp.index)->Name());
        DS = nullptr;
        return true;
    };
    for (const FieldPlan& fp : plan.fields) {
        const String& c = fp.column;
        if (fp.valueClass == ValueClass::Bytea) {
            String bytes = tCursor->BlobField(fp.index)->ReadData();
            if (readFailed(fp))
                return;
            if (bytes.empty())
                DS->SetIntegerColumn(c, 0);
            else
                DS->SetLargeObjectColumn(c, std::move(bytes));
            continue;
        }
        if (fp.valueClass == ValueClass::Pict) {
            auto picture = std::dynamic_pointer_cast<VPicture>(tCursor->Field(fp.index));
            String bytes = picture ? picture->ReadData() : String();
            if (readFailed(fp))
                return;
            if (bytes.empty())
                continue; // no picture: the column keeps its default
            // Decoded from the bytes at hand: a large picture is not fetched a second time.
            PngExporter exporter;
            exporter.SetIgnoreMask(True);
            String png = exporter.SaveToString(VPicture::Decode(bytes));
            if (!png.empty()) {
                DS->SetLargeObjectColumn(c, std::move(png));
                continue;
            }
            // A picture format this program cannot read: its bytes are kept as they are,
            // so nothing of it is lost, and the log says which picture stayed unconverted.
            DS->SetLargeObjectColumn(c, std::move(bytes));
            Ref<VField> recId = tCursor->Field("RecID");
            LogError("dbSaveContents", 0,
                     "Bild nicht lesbar, unverändert als Large Object gespeichert",
                     "Tabelle: " + tName + ", Feld " + picture->Name() + ", RecID " +
                         (recId ? recId->GetString() : String()));
            continue;
        }

        const Variant v = tCursor->Field(fp.index)->Value();
        if (readFailed(fp))
            return;
        switch (fp.valueClass) {
        case ValueClass::Integer:
            DS->SetIntegerColumn(c, CheckInf(v).Int32Value());
            break;
        case ValueClass::Currency: {
            const double d = CheckInf(v).DoubleValue();
            // Amounts are stored in thousandths; the whole number is kept in 64 bits, as
            // the column is, so large amounts are not clipped to 32 bits.
            DS->SetInt64Column(c, Variant(d / 1000.0).Int64Value());
            break;
        }
        case ValueClass::Id:
            DS->SetInt64Column(c, RewriteId(v));
            break;
        case ValueClass::Bigint:
            DS->SetInt64Column(c, CheckInf(v).Int64Value());
            break;
        case ValueClass::Double:
            DS->SetDoubleColumn(c, CheckInf(v).DoubleValue());
            break;
        case ValueClass::Boolean:
            DS->SetBooleanColumn(c, v.Int32Value() != 0);
            break;
        case ValueClass::Timestamp: {
            // An empty date is no text the server can read; the record would be lost
            // for it.  The column's default is the program's own "no date".
            if (v.IsNull())
                break;
            const String text = v.StringValue();
            if (fp.followUp && IsFollowUpPlaceholder(text))
                DS->SetColumn(c, "1904-01-01 12:00:00");
            else
                DS->SetColumn(c, text);
            break;
        }
        case ValueClass::DateOrTime:
            if (!v.IsNull())
                DS->SetColumn(c, v.StringValue());
            break;
        case ValueClass::Text:
            DS->SetColumn(c, v.StringValue());
            break;
        case ValueClass::Bytea:
        case ValueClass::Pict:
            break;
        }
    }
}

Variant ConvWindow::CheckInf(const Variant& value) {
    switch (value.Type()) {
    case Variant::TypeInt32:
    case Variant::TypeInt64:
    case Variant::TypeUInt32:
    case Variant::TypeCurrency:
    case Variant::TypeBoolean:
    case Variant::TypeNil:
        // Their text is a plain number, "True"/"False" or empty: never an infinity.
        return value;
    case Variant::TypeDouble:
        // A double's text is "INF" or "-INF" for the infinities and holds no "inf" for any
        // other number, so the number tells without making and searching the text.
        return std::isinf(value.DoubleValue()) ? Variant(Int32(0)) : value;
    default:
        break;
    }
    // Only a text can read as an infinity here.
    const String text = value.StringValue();
    // "-INF" is four characters, each at most four bytes: a longer text never equals it.
    if (text.size() <= 16 && TextEquals(text, "-INF"))
        return Variant(Int32(0));
    if (InStr(text, "inf") > 0)
        return Variant(Int32(0));
    return value;
}
