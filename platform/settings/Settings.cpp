#include "platform/settings/Settings.h"

#include "platform/framework/App.h"
#include "platform/framework/HeldFolder.h"
#include "platform/framework/Text.h"
#include "platform/framework/UniqueFd.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/fsuid.h>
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

// What settings.ini says.  `general` holds what is wrong with the file as a whole, in
// German.
struct Reading {
    String path;
    Boolean openToOthers = False;
    Boolean folderOpenToOthers = False;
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

String Mode(const struct stat& st) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return mode;
}

// What is wrong with who may use the file: it holds secrets, so it must belong to the
// account that runs the converter and no other account may read or write it.  With an
// extended ACL the group bits show its mask, so bits of 077 also tell of any grant the
// ACL makes to another account or group.  Empty when all is well.
String RightsProblem(const String& path, const struct stat& st) {
    const String command = "chmod 600 " + ShellWord(path);
    if (st.st_uid != ::geteuid())
        return "Die Einstellungsdatei " + Quoted(path) + " gehört einem anderen Benutzer " +
               "(Konto " + Str(Int64(st.st_uid)) + ", Rechte " + Mode(st) +
               ") und wird nicht verwendet. Bitte legen Sie sie mit dem Konto, das den " +
               "Konverter startet, neu an und machen Sie sie nur für dieses lesbar: " + command;
    if ((st.st_mode & 077) != 0)
        return "Die Einstellungsdatei " + Quoted(path) +
               " darf auch von anderen Benutzern gelesen oder geändert werden (Rechte " + Mode(st) +
               ") und wird nicht verwendet. Bitte machen Sie sie nur für sich " +
               "lesbar: " + command;
    return {};
}

String RealPath(const String& path) {
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) ? String(real) : String();
}

Boolean IsFolder(const String& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What is wrong with the folders settings.ini is found through.  Another account that may
// change one of them could take the file away, or put one of its own there, unnoticed:
// then the built-in values, or its values, would be used as if the user had chosen them.
// So every folder from the home folder down to the file's own must belong to the account
// running the converter (or root), and no other account may write to it, by its mode or
// its access ACL.  This holds whether or not the file is there; a folder that is missing
// needs no look (nothing stands in it).  The folders above the home are the machine's
// business, not the user's; a config folder outside the home is looked at from "/" down.
// Empty when all is well.
String FolderProblem(const String& preferencesRoot, const String& ini) {
    const String home = [] {
        const char* h = std::getenv("HOME");
        return h && h[0] == '/' ? String(h) : String();
    }();
    const Boolean inHome = !home.empty() && preferencesRoot.rfind(home + "/", 0) == 0;
    const String own = preferencesRoot + "/tobrinka-converter";
    const String deepest = IsFolder(own)               ? own
                           : IsFolder(preferencesRoot) ? preferencesRoot
                           : inHome && IsFolder(home)  ? home
                                                       : String();
    if (deepest.empty())
        return {};
    const String real = RealPath(deepest);
    const String realHome = home.empty() ? String() : RealPath(home);
    String folder, why;
    Boolean trusted = False;
    if (real.empty()) {
        folder = deepest;
        why = "kann nicht geprüft werden (" + held::ErrorText(errno) + ")";
    } else if (!realHome.empty() && (real == realHome || real.rfind(realHome + "/", 0) == 0)) {
        trusted = held::PathTrusted(real, ::geteuid(), folder, why, realHome);
    } else {
        // A config folder elsewhere, linked from the home or named by XDG_CONFIG_HOME; a
        // link in the home is only as safe as the home itself.
        trusted = held::PathTrusted(real, ::geteuid(), folder, why) &&
                  (!inHome || realHome.empty() ||
                   held::PathTrusted(realHome, ::geteuid(), folder, why, realHome));
    }
    if (trusted)
        return {};
    String text = "Der Ordner " + Quoted(folder) + " auf dem Weg zur Einstellungsdatei " +
                  Quoted(ini) + " " + why;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        text += " (Konto " + Str(Int64(st.st_uid)) + ", Rechte " + Mode(st) + ")";
        text += "; andere könnten die Einstellungsdatei entfernen oder eine eigene hineinlegen, "
                "darum wird sie nicht verwendet.";
        if (st.st_uid != 0 && st.st_uid != ::geteuid())
            text += " Bitte verwenden Sie einen Einstellungsordner, der dem Konto gehört, das den "
                    "Konverter startet.";
        else if (why.find("(ACL)") != String::npos)
            text += " Bitte entfernen Sie die Zugriffsliste: setfacl -b " + ShellWord(folder);
        else
            text += " Bitte entziehen Sie anderen Benutzern das Schreibrecht: chmod go-w " +
                    ShellWord(folder);
    } else {
        text += "; die Einstellungsdatei wird darum nicht verwendet.";
    }
    return text;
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

Reading Read(const String& root) {
    Reading r;
    if (root.empty())
        return r;
    r.path = root + "/tobrinka-converter/settings.ini";
    if (String folder = FolderProblem(root, r.path); !folder.empty()) {
        r.folderOpenToOthers = True;
        r.general.push_back(folder);
    }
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

// The settings as the check read them, kept for the run: every value the run uses comes
// from here, and never from a reading made while the thread works on files as another
// account (held::ActingAs), who may not be able to open the file, or not the same one.
// A snapshot belongs to what it was read under (the config folder, HOME and both variables):
// when one of them changes, the next question reads anew.
struct Snapshot {
    String root, home;
    std::array<std::optional<String>, 2> environment;
    Reading reading;
    String problem;
    std::array<String, 2> values; // kPassword, kLegacyKey

    const String& Value(const Known& k) const { return values[&k == &kPassword ? 0 : 1]; }
};

std::mutex snapshotMutex;
std::optional<Snapshot> snapshot;

std::optional<String> EnvironmentValue(const Known& k) {
    if (const char* v = FromEnvironment(k))
        return String(v);
    return std::nullopt;
}

String Home() {
    const char* h = std::getenv("HOME");
    return h ? String(h) : String();
}

Boolean SameInputs(const Snapshot& s) {
    return s.root == Machine::Current().PreferencesRoot && s.home == Home() &&
           s.environment[0] == EnvironmentValue(kPassword) &&
           s.environment[1] == EnvironmentValue(kLegacyKey);
}

// Whether the calling thread works on files with another identity than the program's
// (setfsuid, setfsgid): asking with an invalid id changes nothing and tells the current one.
Boolean ActingAsAnother() {
    const auto fsuid = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    const auto fsgid = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
    return fsuid != ::geteuid() || fsgid != ::getegid();
}

Snapshot Take() {
    Snapshot s;
    s.root = Machine::Current().PreferencesRoot;
    s.home = Home();
    s.environment = {EnvironmentValue(kPassword), EnvironmentValue(kLegacyKey)};
    s.reading = Read(s.root);
    s.problem = ProblemOf(s.reading);
    for (const Known* k : {&kPassword, &kLegacyKey}) {
        String& value = s.values[k == &kPassword ? 0 : 1];
        if (const char* v = FromEnvironment(*k))
            value = v;
        // A file that says something unclear gives nothing rather than the default: the
        // run is refused on Problem(), and a value nobody chose must never slip in.
        else if (!s.problem.empty())
            value.clear();
        else if (const auto it = s.reading.entries.find(k); it != s.reading.entries.end())
            value = it->second.value;
        else
            value = k->builtIn;
    }
    return s;
}

// Without a snapshot, and not to be read now: nothing from the file, and the settings are
// refused rather than guessed.
Snapshot Unread() {
    Snapshot s;
    s.problem = "Die Einstellungen wurden nicht gelesen, bevor die Konvertierung begann; "
                "die Konvertierung wird nicht fortgesetzt.";
    return s;
}

// The snapshot to answer from: read now when there is none, or it was read under other
// names, and the thread works as the program's own account; while it acts as another
// account only a snapshot read under the same names counts, else the settings are refused.
template <typename Answer> auto FromSnapshot(Answer answer, Boolean readAnyway = False) {
    const std::lock_guard<std::mutex> lock(snapshotMutex);
    if (!ActingAsAnother()) {
        if (readAnyway || !snapshot || !SameInputs(*snapshot))
            snapshot = Take();
    } else if (!snapshot || !SameInputs(*snapshot)) {
        return answer(Unread());
    }
    return answer(*snapshot);
}

} // namespace

namespace Settings {

String Load() {
    return FromSnapshot([](const Snapshot& s) { return s.problem; }, True);
}

String DatabasePassword() {
    return FromSnapshot([](const Snapshot& s) { return s.Value(kPassword); });
}

String LegacyKey() {
    return FromSnapshot([](const Snapshot& s) { return s.Value(kLegacyKey); });
}

String Problem() {
    return FromSnapshot([](const Snapshot& s) { return s.problem; });
}

Boolean OpenToOthers() {
    return FromSnapshot(
        [](const Snapshot& s) { return Boolean(s.reading.openToOthers && !s.problem.empty()); });
}

Boolean FolderOpenToOthers() {
    return FromSnapshot([](const Snapshot& s) {
        return Boolean(s.reading.folderOpenToOthers && !s.problem.empty());
    });
}

} // namespace Settings
