#pragma once
// The one legacy preference the converter reads, and the date helpers of the legacy
// preferences module.

#include "platform/framework/Types.h"
#include "prefs/QDataSupportModule.h"

namespace mModule {

// The value stored under key in the legacy preferences file "TobrinkaPreferences.qpre"
// as text, or the empty text when the file, its envelope or the key fails.  The file lies
// in the folder "Tobrinka Preferences" next to the application folder when that folder
// exists (even without the file), else in the one of that name in the user's
// configuration folder.
String PreferencesRead(const String& key);
// A German sentence for the user when the last PreferencesRead found a preferences file that
// is no regular file (a named pipe, a socket, a device) and refused it without reading;
// empty otherwise: every other failure of the file stays silent.
String PreferencesNotice();

// The 8-byte form of a date.
String BinaryDate(const QDataSupportModule::QDate& date);
// Loads a date from its 8-byte form.
void BinaryDate(QDataSupportModule::QDate& date, const String& bytes);
// Fills year, month, day, hour, minute and second from the fixed character positions of a
// text YYYY-MM-DD HH:MM:SS (1-4, 6-7, 9-10, 12-13, 15-16, 18-19); the separators are never
// looked at, a missing or non-numeric field gives 0, and the unused byte is left alone.
void SetDate(QDataSupportModule::QDate& date, const String& text);
// A date's text: see DatePart.  The separator is used by DatePart::Date only; there the
// empty separator means "-".
String FormatDate(const QDataSupportModule::QDate& date, QDataSupportModule::DatePart part,
                  const String& separator);

} // namespace mModule
