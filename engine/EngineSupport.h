#pragma once
// Small helpers shared by the engine's translation units.  Nothing here is part of the
// window's interface.

#include "platform/framework/Types.h"

class ConvWindow;
class VCursor;

namespace engine_detail {

// A list number as the legacy EMAIL table gives it: one or more decimal digits, nothing
// else.  Anything else would change what the attachment queries mean.
Boolean IsListNumber(const String& text);

// A whole number in plain decimal (an optional minus sign, then 1 to 18 digits), safe to
// write into a statement as it is.
Boolean IsPlainInteger(const String& text);

// A name from the legacy store as an SQL identifier: folded to lower case as the server
// folds a bare name, and quoted, so a keyword or a quote in it can only ever name a
// table or column.
String Ident(const String& name);

// When the legacy engine's last call failed: one log entry under `tag` with the engine's
// number and its own text, and `detail` (the table, and the record where there is one).
Boolean LegacyReadFailed(ConvWindow& w, const String& tag, const String& detail);

// A failure of the target connection, logged as LogError writes it (the caller's tag, the
// code and message the connection gave).  A failure that finds the connection gone (the
// server stopped or was killed) also ends the pass: PassAborted is set and the run marked
// failed, so every loop and step ends at its next turn.  From then on each further failure
// of the gone connection would only repeat that news, one entry per remaining record: it
// writes nothing.
void TargetFailed(ConvWindow& w, const String& tag, Int32 code, const String& message,
                  const String& detail);
// The same with the code and message of w.MainDB's last call.
void TargetFailed(ConvWindow& w, const String& tag, const String& detail);

// Moves the legacy cursor tCursor to its first (or next) record, record number `position`
// of the pass.  A record the engine cannot read is logged as above, with the detail
// `place` + ", Datensatz " + position, and passed over: the cursor goes on with the first
// readable record after the damage.  True while the cursor stands on a record.
Boolean ReadableRecord(ConvWindow& w, Boolean first, const String& tag, const String& place,
                       Int32 position);

// A name PostgreSQL keeps whole: at most 63 bytes once folded to lower case.  A longer one
// is cut on the server, and two names with the same start would become one.
Boolean FitsIdentifier(const String& name);

// The first legacy name of the table being read (its target name w.tName, or a field that
// becomes a column) that FitsIdentifier refuses; empty when all fit.  The fixed item
// list table needs no look.
String NameTooLong(ConvWindow& w, const Ref<VCursor>& cursor);

// The legacy encryption key's mode: the key is a passphrase.
inline constexpr Int32 kLegacyKeyMode = 2;

} // namespace engine_detail
