#include "prefs/Preferences.h"

#include "platform/framework/FolderItem.h"
#include "platform/framework/Text.h"
#include "platform/framework/Variant.h"
#include "prefs/XTree.h"

namespace mModule {

using QDataSupportModule::DatePart;
using QDataSupportModule::QDate;

namespace {
String& Notice() {
    static String notice;
    return notice;
}
} // namespace

String PreferencesNotice() {
    return Notice();
}

String PreferencesRead(const String& key) {
    Notice().clear();
    // The folder next to the application wins whenever it exists, even without the file:
    // an installation that keeps its preferences there is never read from elsewhere.
    Ref<FolderItem> folder = GetFolderItem("Tobrinka Preferences");
    if (!folder || !folder->Exists()) {
        const Ref<FolderItem> userPrefs = SpecialFolder::Preferences();
        folder = userPrefs ? userPrefs->Child("Tobrinka Preferences") : nullptr;
    }
    if (!folder) {
        return String();
    }
    const Ref<FolderItem> file = folder->Child("TobrinkaPreferences.qpre");
    if (!file || !file->Exists()) {
        return String();
    }
    const Ref<BinaryStream> stream = file->OpenAsBinaryFile(False);
    if (!stream) {
        // A named pipe, a socket or a device where the file belongs is refused unread; unlike a
        // missing or damaged file, that is something the user must hear of, or a search that
        // relies on the file goes on without a word.
        if (file->LastErrorCode() == kNotARegularFile)
            Notice() = "Die Einstellungsdatei „" + file->NativePath() +
                       "“ ist keine normale Datei und wurde nicht gelesen.";
        return String();
    }
    const String bytes = stream->Read(stream->Length());
    Int32 err = 0;
    XTree tree(QDataSupportModule::UnWrap(bytes, err, String()));
    stream->Close();
    if (err != QDataSupportModule::UnwrapOK) {
        return String();
    }
    return tree.Get(key, String(), 0).StringValue();
}

String BinaryDate(const QDate& date) {
    return date.StringValue(True);
}

void BinaryDate(QDate& date, const String& bytes) {
    date.SetStringValue(True, bytes);
}

void SetDate(QDate& date, const String& text) {
    // Fixed character positions, each field through Val; a field past the end is empty
    // and reads as 0.  The framework's conversions drop a fraction and saturate, then the
    // field keeps its low bits.
    auto field = [&](Int64 start, Int64 length) { return Variant(Val(Mid(text, start, length))); };
    date.Year = static_cast<Int16>(static_cast<UInt16>(field(1, 4).Int32Value() & 0xFFFF));
    date.Month = static_cast<UInt8>(field(6, 2).UInt32Value() & 0xFF);
    date.Day = static_cast<UInt8>(field(9, 2).UInt32Value() & 0xFF);
    date.Hour = static_cast<UInt8>(field(12, 2).UInt32Value() & 0xFF);
    date.Minute = static_cast<UInt8>(field(15, 2).UInt32Value() & 0xFF);
    date.Second = static_cast<UInt8>(field(18, 2).UInt32Value() & 0xFF);
}

String FormatDate(const QDate& date, DatePart part, const String& separator) {
    auto two = [](UInt8 v) { return Format(v, "00"); };
    auto datePart = [&](const String& sep) {
        const String s = sep.empty() ? String("-") : sep;
        return Format(date.Year, "0000") + s + two(date.Month) + s + two(date.Day);
    };
    auto timePart = [&] {
        return two(date.Hour) + ":" + two(date.Minute) + ":" + two(date.Second);
    };
    switch (part) {
    case DatePart::Date:
        return datePart(separator);
    case DatePart::Time:
        return timePart();
    case DatePart::Year:
        return Format(date.Year, "0000");
    case DatePart::Month:
        return two(date.Month);
    case DatePart::Day:
        return two(date.Day);
    case DatePart::Hour:
        return two(date.Hour);
    case DatePart::Minute:
        return two(date.Minute);
    case DatePart::Second:
        return two(date.Second);
    case DatePart::SQLDateTime:
        return datePart("-") + " " + timePart();
    default:
        // Default and every value not listed: the same as SQLDateTime.
        return datePart(String()) + " " + timePart();
    }
}

} // namespace mModule
