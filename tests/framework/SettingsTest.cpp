#include "TestSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/HeldFolder.h"
#include "platform/settings/Settings.h"

#include <QString>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <pwd.h>
#include <string>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const String kDefaultPassword = "738";
const String kDefaultKey = "T7-QData-Legacy-Store-Key-20090314";

// A config folder of its own, both environment variables unset, for one test.
class SettingsHome {
public:
    SettingsHome() {
        Machine::Current().PreferencesRoot = temp_.Path();
        fs::create_directories(Folder());
        for (const char* name : {"TOBRINKA_DB_PASSWORD", "TOBRINKA_LEGACY_KEY"}) {
            if (const char* v = std::getenv(name))
                saved_.emplace_back(name, v);
            ::unsetenv(name);
        }
    }
    ~SettingsHome() {
        ::unsetenv("TOBRINKA_DB_PASSWORD");
        ::unsetenv("TOBRINKA_LEGACY_KEY");
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    SettingsHome(const SettingsHome&) = delete;
    SettingsHome& operator=(const SettingsHome&) = delete;
    String Folder() const { return temp_.Path() + "/tobrinka-converter"; }
    String Ini() const { return Folder() + "/settings.ini"; }

private:
    TempFolder temp_;
    MachineScope scope_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

// settings.ini as a user keeps it: readable and writable by its owner alone.
void WriteIni(const String& path, const String& text, mode_t mode = 0600) {
    WriteFile(path, text);
    ::chmod(path.c_str(), mode);
}

struct IniCase {
    const char* label;
    std::optional<String> ini;   // none: no settings.ini
    const char* environment;     // both variables; nullptr: unset
    String password, key;        // what the settings give
    std::vector<String> problem; // parts of Problem(); none: the settings are usable
};

void PrintTo(const IniCase& c, std::ostream* os) {
    *os << c.label;
}

class SettingsFile : public ::testing::TestWithParam<IniCase> {};

// Every value is taken as written, or the settings say what is wrong, naming the key and
// the file; a value written in the file never turns into the built-in default.
TEST_P(SettingsFile, GivesTheValueAsWrittenOrSaysWhatIsWrong) {
    const IniCase& c = GetParam();
    SettingsHome home;
    if (c.ini)
        WriteIni(home.Ini(), *c.ini);
    if (c.environment) {
        ::setenv("TOBRINKA_DB_PASSWORD", c.environment, 1);
        ::setenv("TOBRINKA_LEGACY_KEY", c.environment, 1);
    }

    const String problem = Settings::Load();
    EXPECT_EQ(Settings::DatabasePassword(), c.password);
    EXPECT_EQ(Settings::LegacyKey(), c.key);
    EXPECT_EQ(Settings::Problem(), problem);
    if (c.problem.empty()) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find(home.Ini()), String::npos) << problem;
        for (const String& part : c.problem)
            EXPECT_NE(problem.find(part), String::npos) << part << " not in: " << problem;
        EXPECT_EQ(problem.find("Sonne"), String::npos) << "a value is shown: " << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFile,
    ::testing::Values(
        IniCase{"NoFile", std::nullopt, nullptr, kDefaultPassword, kDefaultKey, {}},
        IniCase{"EmptyFile", "", nullptr, kDefaultPassword, kDefaultKey, {}},
        IniCase{"Comma", "DatabasePassword=Sonne, Mond\n", nullptr, "Sonne, Mond", kDefaultKey, {}},
        IniCase{"SemicolonHashQuotes",
                "DatabasePassword=a;b#c\"d\"\nLegacyKey=\"key;with=signs\"\n",
                nullptr,
                "a;b#c\"d\"",
                "\"key;with=signs\"",
                {}},
        IniCase{"Backslash",
                "DatabasePassword=C:\\temp\\neu\nLegacyKey=\\\\server\\share\\\n",
                nullptr,
                "C:\\temp\\neu",
                "\\\\server\\share\\",
                {}},
        IniCase{"Blanks",
                "DatabasePassword=  zwei vorn, zwei hinten  \nLegacyKey=\tTab\t\n",
                nullptr,
                "  zwei vorn, zwei hinten  ",
                "\tTab\t",
                {}},
        IniCase{"Umlaut",
                "LegacyKey=Schlüssel-Größe-Übermaß\n",
                nullptr,
                kDefaultPassword,
                "Schlüssel-Größe-Übermaß",
                {}},
        IniCase{"WindowsFileWithHeaderCommentsAndOtherCase",
                "\xEF\xBB\xBF[General]\r\n; Kommentar\r\n# auch einer\r\n\r\n  \r\n"
                "databasepassword=pw=mit=Gleich\r\nLEGACYKEY=a\rb\r\n[Other]\r\n",
                nullptr,
                "pw=mit=Gleich",
                "a\rb",
                {}},
        IniCase{"LastLineWithoutLineEnd",
                "LegacyKey=ohne Zeilenende",
                nullptr,
                kDefaultPassword,
                "ohne Zeilenende",
                {}},
        IniCase{"EmptyValue",
                "DatabasePassword=\nLegacyKey=Sonne\n",
                nullptr,
                "",
                "",
                {"\"DatabasePassword\"", "ohne Wert", "Zeile 1"}},
        IniCase{"KeyTwice",
                "DatabasePassword=Sonne\nLegacyKey=k\ndatabasePassword=Mond\n",
                nullptr,
                "",
                "",
                {"\"DatabasePassword\"", "mehrfach angegeben", "Zeilen 1 und 3"}},
        IniCase{"UnknownKey",
                "DatabasePasswort=Sonne\n",
                nullptr,
                "",
                "",
                {"\"DatabasePasswort\"", "Unbekannte", "Zeile 1"}},
        IniCase{"KeyWithBlanks",
                "DatabasePassword = Sonne\n",
                nullptr,
                "",
                "",
                {"\"DatabasePassword \"", "Unbekannte"}},
        // Text before the "=" that is no name may be a password on the wrong line.
        IniCase{"KeyThatIsNoName",
                "[General]\nPasswort: Sonne, Mond=1\n",
                nullptr,
                "",
                "",
                {"Unbekannte Einstellung (Zeile 2"}},
        IniCase{"LineWithoutEquals",
                "[General]\nDatabasePassword: Sonne\n",
                nullptr,
                "",
                "",
                {"Zeile 2"}},
        IniCase{"EnvironmentWins",
                "DatabasePassword=\nLegacyKey=file\nLegacyKey=again\n",
                "from-env",
                "from-env",
                "from-env",
                {}},
        IniCase{"Latin1ValueUnderTheEnvironment",
                "DatabasePassword=Sonne\xE4\nLegacyKey=Sonne\xFC\n",
                "from-env",
                "from-env",
                "from-env",
                {}},
        IniCase{"EmptyEnvironmentCountsAsUnset",
                "DatabasePassword=file\n",
                "",
                "file",
                kDefaultKey,
                {}}),
    [](const ::testing::TestParamInfo<IniCase>& info) { return info.param.label; });

struct EncodingCase {
    const char* label;
    String bytes; // the value after "Sonne"
    bool utf8;
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.label;
}

class SettingsEncoding : public ::testing::TestWithParam<EncodingCase> {};

// A value must be UTF-8 as written: one saved in another encoding is refused like a faulty
// line, with its key, line and file named and not one byte of it shown.  Well-formed text,
// umlauts and the edges of the code space included, is taken as it is.
TEST_P(SettingsEncoding, ValueMustBeUtf8) {
    const EncodingCase& c = GetParam();
    const String value = "Sonne" + c.bytes;
    for (const char* key : {"DatabasePassword", "LegacyKey"}) {
        SCOPED_TRACE(key);
        SettingsHome home;
        WriteIni(home.Ini(), "[General]\r\n# Kommentar\r\n" + String(key) + "=" + value + "\r\n");
        const bool isPassword = String(key) == "DatabasePassword";
        const String problem = Settings::Load();
        if (c.utf8) {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(isPassword ? Settings::DatabasePassword() : Settings::LegacyKey(), value);
            continue;
        }
        EXPECT_EQ(Settings::DatabasePassword(), "");
        EXPECT_EQ(Settings::LegacyKey(), "");
        for (const String& part :
             {"\"" + String(key) + "\"", String("Zeile 3"), String("UTF-8"), home.Ini()})
            EXPECT_NE(problem.find(part), String::npos) << part << " not in: " << problem;
        for (const String& piece : {String("Sonne"), c.bytes})
            EXPECT_EQ(problem.find(piece), String::npos) << "a piece of the value is shown";
        // The message box gets text it can show: nothing of the file's stray bytes.
        EXPECT_EQ(QString::fromUtf8(problem).toUtf8().toStdString(), problem);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsEncoding,
    ::testing::Values(EncodingCase{"Umlauts", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xE2\x82\xAC", true},
                      EncodingCase{"FourBytes", "\xF0\x9F\x8C\x9E", true},
                      EncodingCase{"LastBeforeSurrogates", "\xED\x9F\xBF", true},
                      EncodingCase{"FirstAfterSurrogates", "\xEE\x80\x80", true},
                      EncodingCase{"HighestCodePoint", "\xF4\x8F\xBF\xBF", true},
                      EncodingCase{"Latin1Byte", "l\xE4tin1", false},
                      EncodingCase{"StrayContinuationByte", "\x80", false},
                      EncodingCase{"TruncatedAtTheEnd", "\xC3", false},
                      EncodingCase{"TruncatedTwoBytes", "\xC3 Mond", false},
                      EncodingCase{"TruncatedThreeBytes", "\xE2\x82 Mond", false},
                      EncodingCase{"ThreeBytesCutByTheLineEnd", "\xE2\x82", false},
                      EncodingCase{"TruncatedFourBytes", "\xF0\x9F\x8CMond", false},
                      EncodingCase{"OverlongSlash", "\xC0\xAF", false},
                      EncodingCase{"OverlongC1", "\xC1\xBF", false},
                      EncodingCase{"OverlongThreeBytes", "\xE0\x80\xAF", false},
                      EncodingCase{"OverlongFourBytes", "\xF0\x80\x80\xAF", false},
                      EncodingCase{"Surrogate", "\xED\xA0\x80", false},
                      EncodingCase{"SurrogatePairAsCesu", "\xED\xA0\xBD\xED\xB8\x80", false},
                      EncodingCase{"BeyondUnicode", "\xF4\x90\x80\x80", false},
                      EncodingCase{"LeadF5", "\xF5\x80\x80\x80", false},
                      EncodingCase{"ByteFF", "\xFF", false}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return info.param.label; });

// A settings.ini that is there but cannot be read is no reason to take the defaults.
TEST(SettingsFile, ThatCannotBeReadIsAProblem) {
    SettingsHome home;
    fs::create_directories(home.Ini());
    Settings::Load();
    EXPECT_EQ(Settings::DatabasePassword(), "");
    EXPECT_EQ(Settings::LegacyKey(), "");
    const String problem = Settings::Problem();
    EXPECT_NE(problem.find(home.Ini()), String::npos) << problem;
    EXPECT_NE(problem.find("nicht lesbar"), String::npos) << problem;

    fs::remove(home.Ini());
    fs::create_symlink(home.Folder() + "/missing.ini", home.Ini());
    EXPECT_NE(Settings::Load().find("nicht lesbar"), String::npos);
    EXPECT_EQ(Settings::DatabasePassword(), "");
}

TEST(SettingsFile, WithoutReadPermissionIsAProblem) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads a file of mode 0000 all the same; run as a normal account";
    SettingsHome home;
    WriteIni(home.Ini(), "DatabasePassword=Sonne\n");
    ASSERT_EQ(::chmod(home.Ini().c_str(), 0), 0);
    const String problem = Settings::Load();
    EXPECT_EQ(Settings::DatabasePassword(), "");
    EXPECT_NE(problem.find("keine Leseberechtigung"), String::npos) << problem;
    EXPECT_NE(problem.find(home.Ini()), String::npos) << problem;
}

// A mended file counts at the next check, without a restart; between two checks the values
// are those the last one read, whatever happens to the file meanwhile.
TEST(SettingsFile, IsReadAnewAtEachCheckAndKeptBetween) {
    SettingsHome home;
    WriteIni(home.Ini(), "DatabasePassword=\n");
    EXPECT_NE(Settings::Load(), "");
    WriteIni(home.Ini(), "DatabasePassword=neu\n");
    EXPECT_NE(Settings::Problem(), "") << "read again without a check";
    EXPECT_EQ(Settings::Load(), "");
    EXPECT_EQ(Settings::DatabasePassword(), "neu");
    EXPECT_EQ(Settings::LegacyKey().size(), 34u);
    fs::remove(home.Ini());
    EXPECT_EQ(Settings::DatabasePassword(), "neu");
    EXPECT_EQ(Settings::Problem(), "");
    EXPECT_EQ(Settings::Load(), "");
    EXPECT_EQ(Settings::DatabasePassword(), kDefaultPassword);
}

struct RightsCase {
    const char* label;
    mode_t mode;
    bool refused;
};

// settings.ini holds secrets: a file that another account may read or write is refused
// like a faulty line, naming the file and the command that mends it, and showing no value.
TEST(SettingsFile, ThatOthersMayReadOrWriteIsRefused) {
    const RightsCase cases[] = {
        {"owner only", 0600, false},     {"owner may only read", 0400, false},
        {"everyone reads", 0644, true},  {"the group reads and writes", 0660, true},
        {"the group reads", 0640, true}, {"others write", 0602, true},
        {"owner runs it", 0700, false},
    };
    for (const RightsCase& c : cases) {
        SCOPED_TRACE(c.label);
        SettingsHome home;
        WriteIni(home.Ini(), "DatabasePassword=Sonne\nLegacyKey=Mond\n", c.mode);
        const String problem = Settings::Load();
        if (!c.refused) {
            EXPECT_EQ(problem, "");
            EXPECT_FALSE(Settings::OpenToOthers());
            EXPECT_EQ(Settings::DatabasePassword(), "Sonne");
            continue;
        }
        EXPECT_TRUE(Settings::OpenToOthers());
        EXPECT_EQ(Settings::DatabasePassword(), "");
        EXPECT_EQ(Settings::LegacyKey(), "");
        EXPECT_NE(problem.find("\"" + home.Ini() + "\""), String::npos) << problem;
        EXPECT_NE(problem.find("chmod 600 " + home.Ini()), String::npos) << problem;
        EXPECT_EQ(problem.find("Sonne"), String::npos) << "a value is shown: " << problem;
        EXPECT_EQ(problem.find("Mond"), String::npos) << "a value is shown: " << problem;
    }
}

// The command in the message can be typed as it stands, whatever the path holds.
TEST(SettingsFile, TheCommandQuotesThePath) {
    SettingsHome home;
    const String folder = home.Folder() + "/Hans' Daten";
    fs::create_directories(folder);
    Machine::Current().PreferencesRoot = folder;
    fs::create_directories(folder + "/tobrinka-converter");
    const String ini = folder + "/tobrinka-converter/settings.ini";
    WriteIni(ini, "DatabasePassword=Sonne\n", 0644);
    const String problem = Settings::Load();
    const String command =
        "chmod 600 '" + home.Folder() + "/Hans'\\'' Daten/tobrinka-converter/settings.ini'";
    ASSERT_NE(problem.find(command), String::npos) << problem;
    // Run as written, it mends the file.
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Settings::Load(), "");
    EXPECT_EQ(Settings::DatabasePassword(), "Sonne");
}

// Another account's file, or one whose ACL lets another account read it, is refused too.
TEST(SettingsFile, OfAnotherAccountOrOpenedByAnAclIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another account";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    {
        SettingsHome home;
        WriteIni(home.Ini(), "DatabasePassword=Sonne\n");
        ASSERT_EQ(::chown(home.Ini().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        const String problem = Settings::Load();
        EXPECT_NE(problem.find("gehört einem anderen Benutzer"), String::npos) << problem;
        EXPECT_NE(problem.find("Rechte 0600"), String::npos) << problem;
        EXPECT_NE(problem.find("chmod 600 " + home.Ini()), String::npos) << problem;
        EXPECT_EQ(problem.find("Sonne"), String::npos) << problem;
        EXPECT_TRUE(Settings::OpenToOthers());
        EXPECT_EQ(Settings::DatabasePassword(), "");
    }
    {
        SettingsHome home;
        WriteIni(home.Ini(), "DatabasePassword=Sonne\n");
        const String grant = "setfacl -m u:nobody:r " + home.Ini() + " 2>/dev/null";
        if (std::system(grant.c_str()) != 0)
            GTEST_SKIP() << "setfacl (package acl) is not there or the file system has no ACLs";
        const String problem = Settings::Load();
        EXPECT_NE(problem.find("chmod 600 " + home.Ini()), String::npos) << problem;
        EXPECT_EQ(Settings::DatabasePassword(), "");
    }
}

// The variables `names`, kept as they are and unset (or set) for one test, then given back.
class Environment {
public:
    Environment() {
        for (const char* name : {"HOME", "TOBRINKA_DB_PASSWORD", "TOBRINKA_LEGACY_KEY"})
            if (const char* v = std::getenv(name))
                saved_.emplace_back(name, v);
        ::unsetenv("TOBRINKA_DB_PASSWORD");
        ::unsetenv("TOBRINKA_LEGACY_KEY");
    }
    ~Environment() {
        for (const char* name : {"HOME", "TOBRINKA_DB_PASSWORD", "TOBRINKA_LEGACY_KEY"})
            ::unsetenv(name);
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

// A home folder of its own that HOME names, as a user keeps it (0700 down to the config
// folder's own one), with the config folder where HOME puts it.
class ConfigHome {
public:
    ConfigHome() {
        fs::create_directories(Own());
        for (const String& folder : {Home(), Config(), Own()})
            ::chmod(folder.c_str(), 0700);
        ::setenv("HOME", Home().c_str(), 1);
        Machine::Current().PreferencesRoot = Config();
    }
    String Above() const { return temp_.Path(); }
    String Home() const { return temp_.Path() + "/home"; }
    String Config() const { return Home() + "/.config"; }
    String Own() const { return Config() + "/tobrinka-converter"; }
    String Ini() const { return Own() + "/settings.ini"; }

private:
    TempFolder temp_;
    MachineScope scope_;
    Environment environment_;
};

struct FolderCase {
    const char* label;
    const char* opened;  // "above", "home", "config", "own": that folder gets `mode`
    mode_t mode;         // of `opened`
    const char* missing; // "config", "own": that folder is not there
    bool file;           // settings.ini (DatabasePassword=Sonne) is there
    int fromEnvironment; // 0: neither variable, 1: the password, 2: both
    bool refused;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.label;
}

class SettingsFolders : public ::testing::TestWithParam<FolderCase> {};

// settings.ini counts only when no other account may change a folder on the way to it, from
// the home folder down: whoever may could take the file away (the built-in password would
// then be used unnoticed) or put his own there.  That holds whether or not the file is
// there; the folders above the home are none of the user's business.
TEST_P(SettingsFolders, AreWritableByNoOtherAccount) {
    const FolderCase& c = GetParam();
    ConfigHome home;
    if (c.file)
        WriteIni(home.Ini(), "DatabasePassword=Sonne\n");
    const String missing = !c.missing                      ? String()
                           : String(c.missing) == "config" ? home.Config()
                                                           : home.Own();
    if (!missing.empty())
        fs::remove_all(missing);
    const String opened = String(c.opened) == "above"    ? home.Above()
                          : String(c.opened) == "home"   ? home.Home()
                          : String(c.opened) == "config" ? home.Config()
                                                         : home.Own();
    ASSERT_EQ(::chmod(opened.c_str(), c.mode), 0);
    if (c.fromEnvironment >= 1)
        ::setenv("TOBRINKA_DB_PASSWORD", "aus-der-Umgebung", 1);
    if (c.fromEnvironment >= 2)
        ::setenv("TOBRINKA_LEGACY_KEY", "auch-aus-der-Umgebung", 1);

    const String problem = Settings::Load();

    if (!c.refused) {
        EXPECT_EQ(problem, "");
        EXPECT_FALSE(Settings::FolderOpenToOthers());
        EXPECT_EQ(Settings::DatabasePassword(), c.fromEnvironment >= 1 ? "aus-der-Umgebung"
                                                : c.file               ? "Sonne"
                                                                       : kDefaultPassword);
        return;
    }
    EXPECT_TRUE(Settings::FolderOpenToOthers());
    EXPECT_FALSE(Settings::OpenToOthers()) << "the file itself is kept well";
    EXPECT_EQ(Settings::DatabasePassword(), c.fromEnvironment >= 1 ? "aus-der-Umgebung" : "");
    EXPECT_EQ(Settings::LegacyKey(), "");
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    for (const String& part :
         {"\"" + opened + "\"", home.Ini(), "Rechte " + String(mode), "chmod go-w " + opened})
        EXPECT_NE(problem.find(part), String::npos) << part << " not in: " << problem;
    EXPECT_EQ(problem.find("Sonne"), String::npos) << "a value is shown: " << problem;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFolders,
    ::testing::Values(
        FolderCase{"AllKeptPrivate", "own", 0700, nullptr, true, 0, false},
        FolderCase{"ConfigFolderMissing", "home", 0700, "config", false, 0, false},
        FolderCase{"OwnFolderMissing", "config", 0755, "own", false, 0, false},
        FolderCase{"OwnFolderOpen", "own", 0777, nullptr, true, 0, true},
        FolderCase{"OwnFolderOpenWithoutTheFile", "own", 0777, nullptr, false, 0, true},
        FolderCase{"ConfigFolderOpenOwnFolderMissing", "config", 0777, "own", false, 0, true},
        FolderCase{"HomeOpenConfigFolderMissing", "home", 0777, "config", false, 0, true},
        // Like /tmp: others may add items of their own, but not move ours.
        FolderCase{"OwnFolderOpenButSticky", "own", 01777, nullptr, true, 0, false},
        FolderCase{"AboveTheHomeOpen", "above", 0777, nullptr, true, 0, false},
        FolderCase{"BothValuesFromTheEnvironment", "own", 0777, nullptr, false, 2, false},
        FolderCase{"OneValueFromTheEnvironment", "own", 0777, nullptr, false, 1, true}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return info.param.label; });

// A folder on the way that another account may write to through its access ACL, or that
// belongs to another account, is refused as well, with the way out.
TEST(SettingsFolders, OpenedByAnAclOrOfAnotherAccountIsRefused) {
    // An account that is neither root nor the one running the test.
    std::optional<uid_t> otherUid;
    for (const char* name : {"nobody", "daemon", "bin"})
        if (const passwd* p = ::getpwnam(name); p && p->pw_uid != 0 && p->pw_uid != ::geteuid())
            otherUid = otherUid.value_or(p->pw_uid);
    ASSERT_TRUE(otherUid.has_value());
    {
        ConfigHome home;
        WriteIni(home.Ini(), "DatabasePassword=Sonne\n");
        const String grant =
            "setfacl -m u:" + std::to_string(*otherUid) + ":rwx " + home.Config() + " 2>/dev/null";
        if (std::system(grant.c_str()) == 0) {
            const String problem = Settings::Load();
            EXPECT_NE(problem.find("\"" + home.Config() + "\""), String::npos) << problem;
            EXPECT_NE(problem.find("setfacl -b " + home.Config()), String::npos) << problem;
            EXPECT_TRUE(Settings::FolderOpenToOthers());
            EXPECT_EQ(Settings::DatabasePassword(), "");
        }
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another account";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ConfigHome home;
    WriteIni(home.Ini(), "DatabasePassword=Sonne\n");
    ASSERT_EQ(::chown(home.Own().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const String problem = Settings::Load();
    EXPECT_NE(problem.find("\"" + home.Own() + "\" auf dem Weg"), String::npos) << problem;
    EXPECT_NE(problem.find("gehört einem anderen Benutzer"), String::npos) << problem;
    EXPECT_EQ(Settings::DatabasePassword(), "");
}

// A config folder linked from the home to a place outside it is looked at from "/" down.
TEST(SettingsFolders, LinkedOutsideTheHomeIsLookedAtWhole) {
    ConfigHome home;
    const String elsewhere = home.Above() + "/elsewhere";
    fs::create_directories(elsewhere + "/tobrinka-converter");
    WriteIni(elsewhere + "/tobrinka-converter/settings.ini", "DatabasePassword=Sonne\n");
    fs::remove_all(home.Config());
    fs::create_directory_symlink(elsewhere, home.Config());
    ::chmod(elsewhere.c_str(), 0700);
    EXPECT_EQ(Settings::Load(), "");
    EXPECT_EQ(Settings::DatabasePassword(), "Sonne");
    ::chmod(elsewhere.c_str(), 0777);
    const String problem = Settings::Load();
    EXPECT_NE(problem.find("\"" + elsewhere + "\""), String::npos) << problem;
    EXPECT_EQ(Settings::DatabasePassword(), "");
}

// Root converts another account's folder: the pass reads the legacy files as that account
// (held::ActingAs), who cannot so much as look into root's home.  The values are root's all
// the same, read when the run was checked, with or without a settings.ini of root's.
TEST(SettingsSnapshot, ServesAThreadActingAsAnotherAccount) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    for (const bool file : {false, true}) {
        SCOPED_TRACE(file ? "settings.ini of root's" : "no settings.ini");
        ConfigHome home;
        if (file)
            WriteIni(home.Ini(), "DatabasePassword=Sonne\nLegacyKey=Mond\n");
        ASSERT_EQ(Settings::Load(), "");
        held::ActingAs other(uid, gid);
        ASSERT_EQ(static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))), uid);
        struct stat st {};
        ASSERT_NE(::stat(home.Config().c_str(), &st), 0) << "the account sees into root's home";
        EXPECT_EQ(Settings::Problem(), "");
        EXPECT_EQ(Settings::LegacyKey(), file ? "Mond" : kDefaultKey);
        EXPECT_EQ(Settings::DatabasePassword(), file ? "Sonne" : kDefaultPassword);
        // A check asked for meanwhile reads nothing as the account; the reading stays.
        EXPECT_EQ(Settings::Load(), "");
        EXPECT_EQ(Settings::LegacyKey(), file ? "Mond" : kDefaultKey);
    }
    // Nothing was read under these names: rather no value than one read as the account.
    ConfigHome home;
    held::ActingAs other(uid, gid);
    EXPECT_NE(Settings::Problem(), "");
    EXPECT_EQ(Settings::LegacyKey(), "");
    EXPECT_EQ(Settings::DatabasePassword(), "");
}

} // namespace
