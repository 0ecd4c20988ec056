// PreferencesRead against real files: the two folder places and which one wins, and what
// the lookup of a key gives for the trees a preferences file can hold.

#include "PrefsTestSupport.h"
#include "platform/framework/App.h"
#include "prefs/Preferences.h"
#include "prefs/PreferencesWrap.h"
#include "prefs/QDataSupportModule.h"
#include "prefs/XTree.h"
#include "tests/support/NotAFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace {

namespace fs = std::filesystem;
using namespace QDataSupportModule;
using namespace prefs_test;

const String kFolder = "Tobrinka Preferences";
const String kFile = "TobrinkaPreferences.qpre";

class PreferencesRead : public BoxCountingTest {
protected:
    void SetUp() override {
        BoxCountingTest::SetUp();
        char pattern[] = "/tmp/tobrinka-prefs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // The application folder is <root>/install/app; "next to the application" is
        // <root>/install.
        fs::create_directories(root / "install/app/bin");
        fs::create_directories(root / "home/.config");
        Machine::Current().ExecutablePath = (root / "install/app/bin/TobrinkaConverter").string();
        Machine::Current().SetHome((root / "home").string());
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path NextToApp() const { return root / "install" / kFolder; }
    fs::path UserPrefs() const { return root / "home/.config" / kFolder; }

    static void WriteFile(const fs::path& folder, const String& bytes) {
        fs::create_directories(folder);
        std::ofstream(folder / kFile, std::ios::binary) << bytes;
    }
    static String FileOf(const String& definition) { return PreferencesWrap::Wrap(definition); }
    static String DataLocation(const String& path) {
        return FileOf(PreferencesWrap::TextTreeDefinition({{"datalocation", path}}));
    }

    fs::path root;
};

TEST_F(PreferencesRead, FolderPlaces) {
    struct Case {
        const char* what;
        int nextToApp; // 0 none, 1 folder without file, 2 folder with file
        bool userFile;
        const char* expected;
    };
    const Case cases[] = {
        {"nothing anywhere", 0, false, ""},
        {"only the user's folder", 0, true, "/from/user"},
        {"only next to the application", 2, false, "/from/app"},
        {"both: next to the application wins", 2, true, "/from/app"},
        {"empty folder next to the application still wins", 1, true, ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(NextToApp());
        fs::remove_all(UserPrefs());
        if (c.nextToApp == 1) {
            fs::create_directories(NextToApp());
        } else if (c.nextToApp == 2) {
            WriteFile(NextToApp(), DataLocation("/from/app"));
        }
        if (c.userFile) {
            WriteFile(UserPrefs(), DataLocation("/from/user"));
        }
        EXPECT_EQ(mModule::PreferencesRead("datalocation"), c.expected) << c.what;
    }
    EXPECT_EQ(BoxCount(), 0);
}

TEST_F(PreferencesRead, WithoutAUserPreferencesFolderGivesEmpty) {
    Machine::Current().PreferencesRoot.clear();
    EXPECT_EQ(mModule::PreferencesRead("datalocation"), "");
}

TEST_F(PreferencesRead, FileContents) {
    auto tree = [](auto&& build) {
        XTree t;
        build(t);
        return t.GetDef();
    };
    struct Case {
        const char* what;
        String file;
        const char* expected;
        Int32 boxes;
    };
    const std::vector<Case> cases = {
        {"empty file", String(), "", 0},
        {"not an envelope", String(64, 'x'), "", 0},
        {"key absent", FileOf(PreferencesWrap::TextTreeDefinition({{"other", "/x"}})), "", 0},
        {"case of the key ignored",
         FileOf(PreferencesWrap::TextTreeDefinition({{"DataLocation", "/mixed"}})), "/mixed", 0},
        {"only at list index 1", FileOf(Definition({{"datalocation", vtText, 1, "/one"}})), "", 0},
        {"number",
         FileOf(tree([](XTree& t) { t.Set("datalocation", Int32(42), vtInteger, "", 0); })), "42",
         0},
        {"Boolean", FileOf(Definition({{"datalocation", vtTrue, 0, ""}})), "True", 0},
        {"subtree with an empty key inside",
         FileOf(Definition({{"datalocation", vtTree, 0, Definition({{"", vtText, 0, "/inner"}})}})),
         "/inner", 0},
        {"subtree without one",
         FileOf(tree([](XTree& t) { t.Set("datalocation.x", String("/no"), vtText, "", 0); })), "",
         0},
        {"empty payload", FileOf(String()), "", 0},
        // Damaged after the entry: the value read before the damage, and the message box
        // for both parse attempts of the lookup.
        {"damaged after the entry",
         FileOf(Definition({{"datalocation", vtText, 0, "/early"}, {"late", vtText, 0, "", 1000}})),
         "/early", 2},
    };
    for (const auto& c : cases) {
        fs::remove_all(UserPrefs());
        WriteFile(UserPrefs(), c.file);
        boxes.clear();
        EXPECT_EQ(mModule::PreferencesRead("datalocation"), c.expected) << c.what;
        EXPECT_EQ(BoxCount(), c.boxes) << c.what;
        for (const auto& text : boxes) {
            EXPECT_EQ(text, "OutOfBoundsException");
        }
    }
}

// A preferences file that is a named pipe, a socket or a device is refused unread and at
// once (an open of a pipe would wait for its other end); unlike a missing or damaged file,
// the refusal is told in a sentence that names the file.  The next read starts afresh.
TEST_F(PreferencesRead, WhatIsNoRegularFileIsRefusedAtOnceAndTold) {
    using Clock = std::chrono::steady_clock;
    const std::chrono::seconds limit(3);
    const String file = (UserPrefs() / kFile).string();
    const String notice =
        "Die Einstellungsdatei „" + file + "“ ist keine normale Datei und wurde nicht gelesen.";
    struct Case {
        const char* what;
        std::function<bool()> make; // puts the item in place of the file
    };
    std::unique_ptr<tobrinka_test::PipeWatch> pipe;
    const Case cases[] = {
        {"named pipe",
         [&] {
             pipe = std::make_unique<tobrinka_test::PipeWatch>(file, limit);
             return pipe->Made();
         }},
        {"socket", [&] { return tobrinka_test::MakeSocket(file); }},
        {"link to a device",
         [&] {
             fs::create_symlink("/dev/null", file);
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(UserPrefs());
        fs::create_directories(UserPrefs());
        ASSERT_TRUE(c.make());
        const auto start = Clock::now();
        EXPECT_EQ(mModule::PreferencesRead("datalocation"), "");
        EXPECT_LT(Clock::now() - start, limit) << "waited on it";
        EXPECT_EQ(mModule::PreferencesNotice(), notice);
        pipe.reset();
    }

    fs::remove_all(UserPrefs());
    WriteFile(UserPrefs(), String(64, 'x'));
    EXPECT_EQ(mModule::PreferencesRead("datalocation"), "");
    EXPECT_EQ(mModule::PreferencesNotice(), "") << "a damaged file stays silent";
    fs::remove_all(UserPrefs());
    WriteFile(UserPrefs(), DataLocation("/from/user"));
    EXPECT_EQ(mModule::PreferencesRead("datalocation"), "/from/user");
    EXPECT_EQ(mModule::PreferencesNotice(), "");
    EXPECT_EQ(BoxCount(), 0);
}

} // namespace
