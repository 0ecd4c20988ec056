// Target tables: one per non-empty legacy table, its columns typed by fixed rules.

#include "wizard/ConvWindow.h"

#include "engine/EngineSupport.h"
#include "platform/framework/Text.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/valentina/Valentina.h"
#include "platform/valentina/ValentinaText.h"

#include <array>
#include <utility>

using engine_detail::Ident;

namespace {

// The item list of the old address book becomes this fixed table; its names are already
// lower case and its statement never carries legacy data.
const char* const kCreateList270 =
    "CREATE TABLE l_270hjmqctccyqlqckq("
    "docid bigint DEFAULT 0,"
    "doctype text DEFAULT '',"
    "docinfo text DEFAULT '',"
    "creator bigint DEFAULT 0,"
    "credate timestamp without time zone DEFAULT '0002-11-30 00:00:00',"
    "moddate timestamp without time zone DEFAULT '0002-11-30 00:00:00',"
    "followup timestamp without time zone DEFAULT '0002-11-30 00:00:00',"
    "company smallint DEFAULT 0,"
    "userid bigint DEFAULT 0,"
    "private bigint DEFAULT 0,"
    "childs boolean DEFAULT false,"
    "attachment boolean DEFAULT false,"
    "attinfo text DEFAULT '',"
    "attid bigint DEFAULT 0,"
    "priority smallint DEFAULT 0,"
    "color smallint DEFAULT 0,"
    "state smallint DEFAULT 0,"
    "locked smallint DEFAULT 0,"
    "mail smallint DEFAULT 0,"
    "comments smallint DEFAULT 0,"
    "inreplyto text DEFAULT '',"
    "deactivated boolean DEFAULT false,"
    "trashed boolean DEFAULT false,"
    "f_2hjmqjjfcqujljum bigint DEFAULT 0,"
    "f_3hjmqjxucmlaqmmx date DEFAULT '0002-11-30',"
    "f_4hjmqjssceashcfs date DEFAULT '0002-11-30',"
    "f_5hjmqjlhhphxexqp double precision DEFAULT 0,"
    "f_6hjmqxpmkpxuepsy text DEFAULT '',"
    "f_7hjmeqtskutlfepp boolean DEFAULT false,"
    "f_8hjmefeylkasxjxu text DEFAULT '',"
    "f_9hjmefeluulfpjmx text DEFAULT '',"
    "f_10hjmeacpxeylufse boolean DEFAULT false,"
    "f_11hjmemsejmmjmlek text DEFAULT '',"
    "f_12hjmetjplkyyfmmc date DEFAULT '0002-11-30',"
    "f_13hjmekfacqjtjphc bigint DEFAULT 0,"
    "f_14hjxuesluflmhclm boolean DEFAULT false"
    ")";

// Legacy type names and the column types they become; the first equal name wins.
const std::array<std::pair<const char*, const char*>, 39> kTypeMap{{
    {"VarChar", "text default ''"},
    {"doctype", "text default ''"},
    {"ascii", "text default ''"},
    {"longascii", "text default ''"},
    {"char", "text default ''"},
    {"charw", "text default ''"},
    {"charl", "text default ''"},
    {"text", "text default ''"},
    {"bool", "boolean default false"},
    {"boolean", "boolean default false"},
    {"long long", "bigint default 0"},
    {"long", "bigint default 0"},
    {"Unsigned long", "bigint default 0"},
    {"byte", "smallint default 0"},
    {"short", "smallint default 0"},
    {"int", "bigint default 0"},
    {"ulong", "bigint default 0"},
    {"double", "double precision default 0"},
    {"float", "double precision default 0"},
    {"curr", "bigint default 0"},
    {"count", "text default ''"},
    {"vlist", "text default ''"},
    {"conn", "bigint default 0"},
    {"sconn", "bigint default 0"},
    {"empl", "bigint default 0"},
    {"pers", "bigint default 0"},
    {"selectcurr", "integer default 0"},
    {"account", "bigint default 0"},
    {"itemtype", "smallint default 0"},
    {"selectdiscount", "bigint default 0"},
    {"discounttype", "smallint default 0"},
    {"time", "time default '00:00:00.00'"},
    {"DateTime", "timestamp default '1904-01-01 12:00:00'"},
    {"date", "date default '1904-01-01'"},
    {"picture", "integer default 0"},
    {"pict", "bigint default 0"},
    {"blob", "bigint default 0"},
    {"smallint", "integer default 0"},
    {"integer", "integer default 0"},
}};

Boolean IsListTable(const String& name) {
    return TextEquals(::Left(name, 2), "L_");
}

} // namespace

void ConvWindow::CreateTables(Int32 tableIndex) {
    Ref<VTable> table = TempDB->Table(tableIndex);
    if (!table)
        return;
    Ref<VCursor> cursor = TempDB->SqlSelect(
        "select ** from " + valentina_text::TableNameAsWritten(table->Name()), 1, 2, 1);
    if (!cursor)
        return;
    // Only an empty table makes nothing; whether it has a record is known from the first
    // one, without counting them all (the transfer counts its records once).  A table
    // whose first record cannot be read still gets its table: the transfer converts what
    // can be read and logs the rest.
    if (!cursor->FirstRecord() && TempDB->ErrNumber() == 0)
        return;
    tName = table->Name();
    if (const String tooLong = engine_detail::NameTooLong(*this, cursor); !tooLong.empty()) {
        LogError("CreateTables", 0,
                 "Name länger als 63 Bytes, die Tabelle wird nicht übertragen: " + tooLong,
                 "Tabelle: " + tName);
        return;
    }

    String statement;
    if (!IsListTable(tName))
        statement = "CREATE TABLE " + Ident(tName) + "(" + TransferFields(cursor) + ")";
    else if (!TextEquals(tName, "L_268_12"))
        statement = "CREATE TABLE " + Ident(tName) + "(" + TransferFields(cursor) +
                    ",ATTID bigint default 0)";
    else
        statement = kCreateList270;

    MainDB->SQLExecute(statement);
    if (MainDB->Error())
        engine_detail::TargetFailed(*this, "CreateTables", statement);
    else
        MainDB->Commit();
}

String ConvWindow::TransferFields(const Ref<VCursor>& cursor) {
    String list;
    const Int32 count = cursor->FieldCount();
    for (Int32 k = 1; k <= count; ++k) {
        Ref<VField> field = cursor->Field(k);
        if (!Exclude(field->Name()))
            continue;
        if (TextEquals(field->Name(), "SOURCE"))
            field->SetName("CONTENT");
        String type =
            CheckCurrency(cursor, k) ? String("bigint default 0") : ModType(field->TypeString());
        // In ATTACHMENT the content is a large object, so the column holds its OID.
        if (TextEquals(field->Name(), "CONTENT") && TextEquals(tName, "ATTACHMENT"))
            type = "bigint default 0";
        if (!list.empty())
            list += ", ";
        list += Ident(field->Name()) + " " + type;
    }
    return list;
}

Boolean ConvWindow::Exclude(const String& fieldName) {
    if (TextEquals(fieldName, "Inf") || TextEquals(fieldName, "AttFile") ||
        TextEquals(fieldName, "OID"))
        return False;
    if (TextEquals(::Right(fieldName, 2), "_W"))
        return False;
    if (TextEquals(fieldName, "DELETED") || TextEquals(fieldName, "LASTSYNC") ||
        TextEquals(fieldName, "FLAG"))
        return False;
    if (TextEquals(::Right(fieldName, 2), "_L"))
        return False;
    if (TextEquals(fieldName, "RecID"))
        return TextEquals(tName, "NOTE") || TextEquals(tName, "ACCOUNT") ||
               TextEquals(tName, "TEXTMODULE");
    return True;
}

String ConvWindow::ModType(const String& typeName) {
    for (const auto& [legacy, column] : kTypeMap)
        if (TextEquals(typeName, legacy))
            return column;
    return "text default ''";
}

Boolean ConvWindow::CheckCurrency(const Ref<VCursor>& cursor, Int32 fieldIndex) {
    const String name = cursor->Field(fieldIndex)->Name();
    return TextEquals(::Left(name, 2), "F_") && cursor->Field(name + "_C") != nullptr;
}
