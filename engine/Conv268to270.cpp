// The old item list L_268_12 becomes the fixed table l_270hjmqctccyqlqckq.

#include "wizard/ConvWindow.h"

#include "engine/EngineSupport.h"
#include "platform/framework/Controls.h"
#include "platform/framework/Database.h"
#include "platform/framework/Text.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/valentina/Valentina.h"
#include "wizard/MediumStatic.h"

#include <chrono>
#include <cstdio>

namespace {

const char* const kTable270 = "l_270hjmqctccyqlqckq";

// The calendar day before a legacy date "YYYY/MM/DD" as "YYYY-MM-DD"; empty when the
// text is no date.
String PreviousDay(const String& legacy) {
    int year = 0, month = 0, day = 0;
    char slash1 = 0, slash2 = 0, rest = 0;
    if (std::sscanf(legacy.c_str(), "%4d%c%2d%c%2d%c", &year, &slash1, &month, &slash2, &day,
                    &rest) != 5 ||
        slash1 != '/' || slash2 != '/' || legacy.size() != 10)
        return String();
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{unsigned(month)},
                                           std::chrono::day{unsigned(day)}};
    if (year < 1 || !date.ok())
        return String();
    const std::chrono::year_month_day before{std::chrono::sys_days{date} - std::chrono::days{1}};
    if (int(before.year()) < 1)
        return String();
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", int(before.year()), unsigned(before.month()),
                  unsigned(before.day()));
    return out;
}

} // namespace

void ConvWindow::Conv268to270(Int32 recordCount) {
    const String ofTotal = " von " + Str(recordCount);
    const String failedTable = String("Tabelle: ") + kTable270;
    // As in the record transfer, inserts do not wait for their answers; a refused one is
    // logged with the legacy record's number when its answer is read, before the table is
    // done.
    MainDB->PipelineInserts([this](const PostgreSQLDatabase::InsertFailure& failure) {
        engine_detail::TargetFailed(*this, "Conv268to270.1", failure.code, failure.message,
                                    "Tabelle: " + failure.table + ", RecID " + failure.label);
    });
    const String place = "Tabelle: " + tName;
    const Ref<VField> recId = tCursor->Field("RecID");
    // The cursor stands on the first readable record; the loop ends with the records the
    // legacy engine gives, those it cannot read logged on the way.
    Boolean onRecord = True;
    for (Int32 i = 1; onRecord && !StopPass(); ++i) {
        DSProgressBar->SetValue(i);
        DSProgressBar->Refresh(True);
        DSProgressText->SetText("Datensatz " + Str(i) + ofTotal);
        dbSave268();
        if (!DS) {
            onRecord = engine_detail::ReadableRecord(*this, False, "Conv268to270.4", place, i + 1);
            continue;
        }
        const String record = recId ? recId->GetString() : String();
        MainDB->InsertRecord(kTable270, *DS, record);
        if (MainDB->ErrorCode() < 1)
            MainDB->Commit();
        else
            engine_detail::TargetFailed(*this, "Conv268to270.1", failedTable + ", RecID " + record);
        DS = nullptr;
        onRecord = engine_detail::ReadableRecord(*this, False, "Conv268to270.4", place, i + 1);
    }
    MainDB->FinishInserts();
}

void ConvWindow::dbSave268() {
    DS = std::make_shared<DatabaseRecord>();
    // Each value is read once; a read the legacy engine fails ends the record here (DS
    // none), logged with the engine's reason.
    Boolean failed = False;
    const auto checked = [&](const String& name, auto readField) {
        Ref<VField> field = tCursor->Field(name);
        if (failed || !field)
            return decltype(readField(field))();
        auto v = readField(field);
        if (engine_detail::LegacyReadFailed(*this, "Conv268to270.4",
                                            "Tabelle: " + tName + ", Feld " + name))
            failed = True;
        return v;
    };
    const auto read = [&](const String& name) {
        return checked(name, [](const Ref<VField>& f) { return f->Value(); });
    };
    const auto text = [&](const String& name) {
        return checked(name, [](const Ref<VField>& f) { return f->GetString(); });
    };

    const Variant amount = read("F_4");
    const String date1 = text("F_1");
    const String date2 = text("F_2");
    const String number = text("F_3");
    const String f5 = text("f_5");
    Ref<VField> info = tCursor->Field("f_7AAAAAAAA");
    const String infoText = info ? text("f_7AAAAAAAA") : String();
    const String kind = info ? text("F_6") : String();
    const String d = text("f_1");
    const String parent = text("parent");
    if (failed) {
        DS = nullptr;
        return;
    }

    DS->SetInt64Column("docid", TempDOCID);
    TempDOCID = TempDOCID + 1;
    DS->SetInt64Column("f_2hjmqjjfcqujljum", amount.Int64Value());
    // An empty date or number is no text the server accepts for these columns: they keep
    // their defaults instead of losing the whole record.
    if (!date1.empty())
        DS->SetColumn("f_3hjmqjxucmlaqmmx", date1);
    if (!date2.empty())
        DS->SetColumn("f_4hjmqjssceashcfs", date2);
    if (!number.empty())
        DS->SetColumn("f_5hjmqjlhhphxexqp", number);
    DS->SetColumn("f_6hjmqxpmkpxuepsy", f5);

    if (info)
        DS->SetColumn("f_11hjmemsejmmjmlek", infoText);
    if (info) {
        if (kind == "1") {
            DS->SetColumn("doctype", "313HJMQLUMLAPXSPMC");
        } else if (kind == "2") {
            DS->SetColumn("doctype", "313HJMQLUMLAPXSPMC");
            DS->SetBooleanColumn("f_7hjmeqtskutlfepp", True);
        } else if (kind == "3") {
            DS->SetColumn("doctype", "316HJMEFQUKUELFKFM");
        } else if (kind == "4") {
            DS->SetColumn("doctype", "317HJMEMPQKLTTAHUX");
        }
    } else {
        DS->SetColumn("doctype", "313HJMQLUMLAPXSPMC");
    }

    // The legacy date "year/month/day" is stored as the calendar day before it, as the
    // new program counts it.  No date (empty or not a date) keeps the column's default.
    if (const String previous = PreviousDay(d); !previous.empty())
        DS->SetColumn("f_12hjmetjplkyyfmmc", previous);

    // The parent link reads the already converted list L_268.  The parent number comes
    // from the legacy file, so only a plain whole number goes into the query; anything
    // else finds no parent, as a failed query would.
    if (engine_detail::IsPlainInteger(parent)) {
        Ref<RecordSet> result = MainDB->SQLSelect("select * from L_268 where docid=" + parent);
        if (result && result->RecordCount() >= 1) {
            Ref<DatabaseField> link = result->Field("F_1");
            const Int32 value = link ? link->Value().Int32Value() : 0;
            DS->SetInt64Column("f_13hjmekfacqjtjphc", static_cast<Int64>(value));
            DS->SetInt64Column("COMPANY", 0);
        }
    }

    DS->SetIntegerColumn("STATE", 4);
}
