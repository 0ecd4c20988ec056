#include "engine/EngineSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/Text.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/valentina/Valentina.h"
#include "wizard/ConvWindow.h"

namespace engine_detail {

namespace {
bool AllDigits(const String& text, std::size_t from) {
    if (from >= text.size())
        return false;
    for (std::size_t i = from; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}
} // namespace

Boolean IsListNumber(const String& text) {
    return AllDigits(text, 0);
}

Boolean IsPlainInteger(const String& text) {
    const std::size_t from = (!text.empty() && text[0] == '-') ? 1 : 0;
    // 18 digits always fit a bigint; longer numbers are no ids of this program.
    return AllDigits(text, from) && text.size() - from <= 18;
}

Boolean LegacyReadFailed(ConvWindow& w, const String& tag, const String& detail) {
    if (!w.TempDB || w.TempDB->ErrNumber() == 0)
        return False;
    w.LogError(tag, w.TempDB->ErrNumber(), w.TempDB->ErrString(), detail);
    return True;
}

void TargetFailed(ConvWindow& w, const String& tag, Int32 code, const String& message,
                  const String& detail) {
    const Boolean gone = !w.MainDB || !w.MainDB->IsConnected();
    if (gone && w.PassAborted)
        return;
    // A server that stopped answering is named as such, whatever the step would have said
    // of its own failure: the entry and the run's end say since when.
    const Boolean silent = gone && w.MainDB && w.MainDB->ServerSilent();
    // "An unknown error has occurred." is all a call says that found no connection: the
    // entry says why there is none (the program being ended by a signal, the server gone).
    const String reason = w.MainDB && code == PostgreSQLDatabase::kNotConnected
                              ? w.MainDB->NotConnectedReason()
                              : String();
    w.LogError(tag, silent ? PostgreSQLDatabase::kServerError : code,
               silent            ? PostgreSQLDatabase::SilentServerMessage()
               : !reason.empty() ? reason
                                 : message,
               detail);
    if (gone) {
        w.PassAborted = True;
        // A signal asking the program to end cuts its waits on the server short and closes
        // the connection: no lost server, and the signal's handling says why the run ends.
        if (EndSignal() == 0)
            w.MarkRunFailed(silent ? PostgreSQLDatabase::SilentServerMessage()
                                   : String(kConnectionLost));
    }
}

void TargetFailed(ConvWindow& w, const String& tag, const String& detail) {
    const Int32 code = w.MainDB ? w.MainDB->ErrorCode() : PostgreSQLDatabase::kNotConnected;
    const String message =
        w.MainDB ? w.MainDB->ErrorMessage() : String(PostgreSQLDatabase::kNotConnectedMessage);
    TargetFailed(w, tag, code, message, detail);
}

Boolean ReadableRecord(ConvWindow& w, Boolean first, const String& tag, const String& place,
                       Int32 position) {
    Boolean on = first ? w.tCursor->FirstRecord() : w.tCursor->NextRecord();
    // Every failure moves the cursor past the damage it met, so this ends.
    while (!on && w.TempDB->ErrNumber() != 0) {
        LegacyReadFailed(w, tag, place + ", Datensatz " + Str(position));
        on = w.tCursor->NextRecord();
    }
    return on;
}

Boolean FitsIdentifier(const String& name) {
    // The server's limit on names (NAMEDATALEN - 1).
    constexpr std::size_t kLongestName = 63;
    // Ident gives the name folded and quoted; the quotes and doubled inner quotes are
    // not part of the stored name.
    const String quoted = Ident(name);
    std::size_t length = 0;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        ++length;
        if (quoted[i] == '"')
            ++i;
    }
    return length <= kLongestName;
}

String NameTooLong(ConvWindow& w, const Ref<VCursor>& cursor) {
    if (TextEquals(w.tName, "L_268_12"))
        return String();
    if (!FitsIdentifier(w.tName))
        return w.tName;
    const Int32 count = cursor->FieldCount();
    for (Int32 k = 1; k <= count; ++k) {
        const String name = cursor->Field(k)->Name();
        if (w.Exclude(name) && !FitsIdentifier(name))
            return name;
    }
    return String();
}

String Ident(const String& name) {
    return PostgreSQLDatabase::QuoteIdent(name);
}

} // namespace engine_detail
