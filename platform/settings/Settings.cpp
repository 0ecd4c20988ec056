#include "platform/settings/Settings.h"

#include "platform/framework/App.h"
#include "platform/framework/Text.h"
#include "platform/framework/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Known {
    const char* key;
    const char* environment;
    const char* builtIn;
};

const Known kPassword{"DatabasePassword", "TOBRINKA_DB_PASSWORD", "738"};
const Known kLegacyKey{"LegacyKey", "TOBRINKA_LEGACY_KEY", "T7-QData-Legacy-Store-Key-20090314"};
const Known* const kAll[] = {&kPassword, &kLegacyKey};

struct Entry {
    String value;
    std::vector<Int64> lines; // every line that gives the key, from 1
};

// What settings.ini says, read anew on every question so that a corrected file counts at
// once.  `general` holds what is wrong with the file as a whole, in German.
struct Reading {
    String path;
    Boolean openToOthers = False;
    std::vector<String> general;
    std::map<const Known*, Entry> entries;
};

const char* FromEnvironment(const Known& k) {
    const char* v = std::getenv(k.environment);
    return v && *v ? v : nullptr;
}

Boolean SameKey(const String& written, const char* key) {
    size_t i = 0;
    for (; i < written.size() && key[i] != '\0'; ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); };
        if (lower(written[i]) != lower(key[i]))
            return False;
    }
    return i == written.size() && key[i] == '\0';
}

String Quoted(const String& text) {
    return "\"" + text + "\"";
}

// True when `text` is well-formed UTF-8: no stray or missing continuation byte, no
// overlong form, no surrogate, nothing above U+10FFFF.  A value saved in another encoding
// (a Latin-1 "ä" is one byte) would reach the server as other bytes than the user typed,
// and Tobrinka 8 would then log in with a password the cluster does not know.
bool IsUtf8(const String& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead < 0x80)
            continue;
        int more = 0;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF)
            more = 1;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0)
                low = 0xA0; // below: overlong
            else if (lead == 0xED)
                high = 0x9F; // above: a surrogate
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0)
                low = 0x90; // below: overlong
            else if (lead == 0xF4)
                high = 0x8F; // above: beyond U+10FFFF
        } else
            return false; // a continuation byte, C0/C1 (overlong) or F5..FF
        if (end - p < more || *p < low || *p > high)
            return false;
        for (int i = 1; i < more; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        p += more;
    }
    return true;
}

// A key a user could have meant: letters, digits and "_-.", with blanks at its ends at
// most ("DatabasePassword = x" gives "DatabasePassword ").  Anything else before the "="
// may be a piece of a password written on the wrong line, and is not repeated.
bool LooksLikeAKey(const String& key) {
    const size_t first = key.find_first_not_of(' ');
    if (first == String::npos)
        return false;
    const size_t last = key.find_last_not_of(' ');
    for (size_t i = first; i <= last; ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

// The path as it can be typed into a shell: in single quotes unless it needs none.
String ShellWord(const String& path) {
    if (path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                               "/._-+,:@%") == String::npos)
        return path;
    String word = "'";
    for (const char c : path)
        word += c == '\'' ? String("'\\''") : String(1, c);
    return word + "'";
}

// What is wrong with who may use the file: it holds secrets, so it must belong to the
// account that runs the converter and no other account may read or write it.  With an
// extended ACL the group bits show its mask, so bits of 077 also tell of any grant the
// ACL makes to another account or group.  Empty when all is well.
String RightsProblem(const String& path, const struct stat& st) {
    const String command = "chmod 600 " + ShellWord(path);
    if (st.st_uid != ::geteuid())
        return "Die Einstellungsdatei " + Quoted(path) + " gehört einem anderen Benutzer " +
               "(Konto " + Str(Int64(st.st_uid)) + ") und wird nicht verwendet. Bitte legen " +
               "Sie sie mit dem Konto, das den Konverter startet, neu an und machen Sie sie " +
               "nur für dieses lesbar: " + command;
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "Die Einstellungsdatei " + Quoted(path) +
               " darf auch von anderen Benutzern gelesen oder geändert werden (Rechte " + mode +
               ") und wird nicht verwendet. Bitte machen Sie sie nur für sich lesbar: " + command;
    }
    return {};
}

// The whole file; false (and `why`) when it is there but cannot be read.  A file that is
// not there is read as empty: then every value has its default.  `rights` says what is
// wrong with who may use it.
bool Slurp(const String& path, String& text, String& why, String& rights) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
        const int error = errno;
        struct stat st {};
        if ((error == ENOENT || error == ENOTDIR) && ::lstat(path.c_str(), &st) != 0)
            return true;
        why = error == EACCES || error == EPERM ? "keine Leseberechtigung"
              : error == ENOENT                 ? "sie verweist auf nichts"
                                                : "Fehler " + Str(error);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "ein Ordner, keine Datei" : "keine gewöhnliche Datei";
        return false;
    }
    rights = RightsProblem(path, st);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            why = errno == EACCES || errno == EPERM ? "keine Leseberechtigung"
                                                    : "Fehler " + Str(errno);
            return false;
        }
        text.append(buffer, size_t(n));
    }
}

void ReadLine(Reading& r, const String& line, Int64 number) {
    if (line.find_first_not_of(" \t") == String::npos)
        return;
    if (line[0] == ';' || line[0] == '#' || line[0] == '[')
        return;
    const size_t equals = line.find('=');
    if (equals == String::npos) {
        r.general.push_back("Unlesbare Zeile " + Str(number) +
                            " (weder Name=Wert noch Kommentar oder Abschnitt) in " +
                            Quoted(r.path) + ".");
        return;
    }
    const String key = line.substr(0, equals);
    for (const Known* k : kAll) {
        if (SameKey(key, k->key)) {
            Entry& e = r.entries[k];
            e.lines.push_back(number);
            e.value = line.substr(equals + 1);
            return;
        }
    }
    r.general.push_back("Unbekannte Einstellung " + (LooksLikeAKey(key) ? Quoted(key) + " " : "") +
                        "(Zeile " + Str(number) + "; gelesen werden nur " + Quoted(kPassword.key) +
                        " und " + Quoted(kLegacyKey.key) + ") in " + Quoted(r.path) + ".");
}

Reading Read() {
    Reading r;
    const String root = Machine::Current().PreferencesRoot;
    if (root.empty())
        return r;
    r.path = root + "/tobrinka-converter/settings.ini";
    String text, why, rights;
    if (!Slurp(r.path, text, why, rights)) {
        r.general.push_back("Einstellungsdatei " + Quoted(r.path) + " nicht lesbar (" + why + ").");
        return r;
    }
    // Its lines are still read, so that everything to mend is said at once.
    if (!rights.empty()) {
        r.openToOthers = True;
        r.general.push_back(rights);
    }
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    Int64 number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == String::npos)
            end = text.size();
        String line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ReadLine(r, line, ++number);
        start = end + 1;
    }
    return r;
}

String KeyProblem(const Reading& r, const Known& k) {
    const auto it = r.entries.find(&k);
    if (it == r.entries.end())
        return {};
    const Entry& e = it->second;
    if (e.lines.size() > 1) {
        String lines;
        for (size_t i = 0; i < e.lines.size(); ++i)
            lines += (i == 0 ? "" : i + 1 == e.lines.size() ? " und " : ", ") + Str(e.lines[i]);
        return "Einstellung " + Quoted(k.key) + " mehrfach angegeben (Zeilen " + lines + ") in " +
               Quoted(r.path) + ".";
    }
    if (e.value.empty())
        return "Einstellung " + Quoted(k.key) + " ohne Wert (Zeile " + Str(e.lines.front()) +
               ") in " + Quoted(r.path) + ".";
    // The value itself is never shown, not even the bytes that are wrong.
    if (!IsUtf8(e.value))
        return "Einstellung " + Quoted(k.key) + " ist kein UTF-8-Text (Zeile " +
               Str(e.lines.front()) + ") in " + Quoted(r.path) +
               "; speichern Sie die Datei in der Kodierung UTF-8.";
    return {};
}

// Only what the file gives counts: a value the environment sets is never read from it.
String ProblemOf(const Reading& r) {
    std::vector<String> problems;
    Boolean fileUsed = False;
    for (const Known* k : kAll) {
        if (FromEnvironment(*k))
            continue;
        fileUsed = True;
        if (String p = KeyProblem(r, *k); !p.empty())
            problems.push_back(p);
    }
    if (!fileUsed)
        return {};
    problems.insert(problems.begin(), r.general.begin(), r.general.end());
    String text;
    for (const String& p : problems)
        text += (text.empty() ? "" : " ") + p;
    return text;
}

String Lookup(const Known& k) {
    if (const char* v = FromEnvironment(k))
        return v;
    const Reading r = Read();
    // A file that says something unclear gives nothing rather than the default: the run is
    // refused on Problem(), and a value nobody chose must never slip in meanwhile.
    if (!ProblemOf(r).empty())
        return {};
    const auto it = r.entries.find(&k);
    return it != r.entries.end() ? it->second.value : String(k.builtIn);
}

} // namespace

namespace Settings {

String DatabasePassword() {
    return Lookup(kPassword);
}

String LegacyKey() {
    return Lookup(kLegacyKey);
}

String Problem() {
    return ProblemOf(Read());
}

Boolean OpenToOthers() {
    const Reading r = Read();
    return r.openToOthers && !ProblemOf(r).empty();
}

} // namespace Settings
