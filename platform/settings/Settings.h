#pragma once
// The program's two secrets.  Each is read from the environment (TOBRINKA_DB_PASSWORD,
// TOBRINKA_LEGACY_KEY) when set and not empty, else from settings.ini in the user's config
// folder (<Preferences>/tobrinka-converter/settings.ini, keys DatabasePassword and
// LegacyKey), else the built-in default.  Neither is ever logged or shown.
//
// settings.ini is read line by line (LF, a CR right before it is dropped; a UTF-8 byte
// order mark at the start is skipped):
//   - an empty line, or one of blanks and tabs only, is skipped;
//   - a line starting with ";" or "#" is a comment, one starting with "[" a section header
//     (any section, "[General]" included; the keys count wherever they stand);
//   - every other line is Key=value: the key is everything before the first "=", compared
//     with the known keys without regard to case, and the value everything after it to the
//     end of the line exactly as written (blanks, quotes, backslashes, ";" and "#" are part
//     of it).
// A file that cannot be read, a line of another kind, an unknown key, a key given twice,
// a key with an empty value or a value that is not well-formed UTF-8 make the settings
// unusable: Problem() says so, and a value that would come from the file is then empty,
// never the built-in default.  So does a file that belongs to another account than the
// one running the program, or that another account may read or write (any of the mode
// bits 077): its secrets are not kept, and Problem() names the file, its rights and the
// command that mends it (chmod 600 <file>).  So does a folder on the way to it, from the
// home folder down (or from "/" for a config folder outside the home), that belongs to
// another account or that another account may write to by its mode or its access ACL,
// whether or not the file is there: Problem() names the folder and the way out (chmod go-w
// <folder>, setfacl -b <folder>).  When both values come from the environment, neither
// the file nor its folders count.
//
// The settings are read once, by Load(), as the account running the program, and kept:
// every value and Problem() come from that reading, so that the run uses what was checked.
// A thread that works on files as another account (held::ActingAs) never reads them: it
// gets what the last Load() read.  Without a Load(), the first question reads them; a
// question after the config folder, HOME or one of the variables changed reads anew.

#include "platform/framework/Types.h"

namespace Settings {
// Reads the environment and settings.ini anew and keeps what they say for every later
// question; returns Problem().  Called while the thread acts as another account it reads
// nothing and keeps the last reading.
String Load();
// The superuser password of the private server.
String DatabasePassword();
// The encryption key of the legacy database files.
String LegacyKey();
// Empty when both values can be used; else, in German, what is wrong, naming the file and
// the key or line (never a value).  Nothing may be converted while it is not empty.
String Problem();
// True when settings.ini is refused (also) because of its owner or its rights: others could
// read or change the secrets in it.
Boolean OpenToOthers();
// True when settings.ini is refused (also) because another account may change a folder on
// the way to it: it could take the file away or put its own there.
Boolean FolderOpenToOthers();
} // namespace Settings
