// Settings that cannot be taken as written stop the conversion at "Konvertierung starten":
// the folder page says why, naming the key and the file, and nothing is made.

#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/settings/Settings.h"
#include "tools/wizard-driver/WizardDriver.h"
#include "wizard/Button.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace flow_test;

struct RefusalCase {
    const char* label;
    const char* ini;
    mode_t mode;                    // of settings.ini
    std::vector<std::string> named; // in the message, besides the file
    const char* secret;             // a piece of a value that must show nowhere; nullptr: none
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

// Every text the window's labels hold, on every page.
std::vector<std::string> LabelTexts(ConvWindow& w) {
    std::vector<std::string> texts;
    for (const MediumStatic* label :
         {w.ErrTx1, w.DSProgressText, w.TableProgressText, w.RootFolderTx, w.ErrTx, w.StaticText112,
          w.StaticText1121, w.ErrTx11, w.MainText, w.StaticText112111, w.ErrTx111})
        texts.push_back(label->Text());
    return texts;
}

// The contents of every file below `folder`, one after the other.
std::string AllFileContents(const std::string& folder) {
    std::string all;
    for (const std::string& item : Tree(folder))
        if (std::filesystem::is_regular_file(folder + "/" + item))
            all += ReadFile(folder + "/" + item);
    return all;
}

class SettingsRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SettingsRefusal, LeavesTheFolderAsItWas) {
    const RefusalCase& c = GetParam();
    Home home;
    const std::string root = home.MakeLegacyRoot(home.Desktop() + "/MusterDB");
    const std::string ini = home.Config() + "/tobrinka-converter/settings.ini";
    std::filesystem::create_directories(home.Config() + "/tobrinka-converter");
    WriteFile(ini, c.ini);
    ASSERT_EQ(::chmod(ini.c_str(), c.mode), 0);
    const bool openToOthers = (c.mode & 077) != 0;
    ConvWindow& w = tobrinka_test::Window();
    wizard_driver::Click(*w.NextButton);
    ASSERT_EQ(w.mPagePanel->Value(), 1);
    ASSERT_TRUE(w.StartButton->Visible()) << w.ErrTx->Text();
    const std::vector<std::string> before = Tree(home.Temp().Path());

    ::testing::internal::CaptureStderr();
    wizard_driver::Click(*w.StartButton);
    const std::string errorOutput = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(w.mPagePanel->Value(), 1);
    EXPECT_FALSE(QuitPending());
    EXPECT_EQ(Tree(home.Temp().Path()), before) << "no cluster, no log";
    // Of the run, only the lock file that "Weiter" took is there.
    EXPECT_TRUE(std::filesystem::exists(root + "/.TobrinkaConverter.lock"));
    EXPECT_FALSE(std::filesystem::exists(root + "/Database"));
    EXPECT_FALSE(std::filesystem::exists(root + "/Logs"));
    // The page's short red line points to the file; the box names the file and what is
    // wrong (the key and the line, or the command that takes the rights away).
    EXPECT_NE(w.ErrTx->Text().find("settings.ini"), std::string::npos) << w.ErrTx->Text();
    EXPECT_EQ(w.ErrTx->Text().find("nicht nur für Sie lesbar") != std::string::npos, openToOthers)
        << w.ErrTx->Text();
    ASSERT_EQ(home.Machine().MessageBoxes().size(), 1u);
    const std::string box = home.Machine().MessageBoxes().back();
    for (const std::string& part : c.named)
        EXPECT_NE(box.find(part), std::string::npos) << part << " not in: " << box;
    EXPECT_NE(box.find(ini), std::string::npos) << box;
    if (openToOthers) {
        EXPECT_NE(box.find("chmod 600 " + ini), std::string::npos) << box;
    }
    EXPECT_NE(home.Machine().MessageBoxes()[0].find("nicht gestartet"), std::string::npos);
    // Not one byte of a value reaches the boxes, the pages, the error output or the
    // legacy folder.
    if (c.secret) {
        for (const std::string& shown : home.Machine().MessageBoxes())
            EXPECT_EQ(shown.find(c.secret), std::string::npos) << shown;
        for (const std::string& shown : LabelTexts(w))
            EXPECT_EQ(shown.find(c.secret), std::string::npos) << shown;
        EXPECT_EQ(errorOutput.find(c.secret), std::string::npos) << errorOutput;
        EXPECT_EQ(AllFileContents(root).find(c.secret), std::string::npos);
    }
    // Once the file is mended, the button is there for the next try.
    EXPECT_TRUE(w.StartButton->Visible());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRefusal,
    ::testing::Values(RefusalCase{"EmptyPassword",
                                  "[General]\nDatabasePassword=\n",
                                  0600,
                                  {"\"DatabasePassword\"", "Zeile 2"},
                                  nullptr},
                      RefusalCase{"KeyTwice",
                                  "LegacyKey=Sonne-eins\nLegacyKey=Mond-zwei\n",
                                  0600,
                                  {"\"LegacyKey\"", "Zeilen 1 und 2"},
                                  "-eins"},
                      // A password saved in Latin-1: "ä" is the one byte E4.  Whatever is shown of
                      // it, raw or decoded in any way, would carry "tin1".
                      RefusalCase{"Latin1Password",
                                  "[General]\r\nLegacyKey=T7-QData-Legacy-Store-Key-20090314\r\n"
                                  "DatabasePassword=l\xE4tin1\r\n",
                                  0600,
                                  {"\"DatabasePassword\"", "Zeile 3"},
                                  "tin1"},
                      // Well-formed, but others may read the secrets in it.
                      RefusalCase{"ReadableByEveryone",
                                  "DatabasePassword=Sonne-geheim\n",
                                  0644,
                                  {"Rechte 0644"},
                                  "geheim"},
                      RefusalCase{"ReadableAndWritableByTheGroup",
                                  "LegacyKey=Mond-geheim\n",
                                  0660,
                                  {"Rechte 0660"},
                                  "geheim"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.label; });

} // namespace

namespace {

// A folder on the way to settings.ini that everyone may write to refuses the start even
// when no settings.ini is in it: someone else may have taken it away.  Once mended, the
// next click reads the settings anew.
TEST(SettingsFolderRefusal, AnOpenFolderOfTheSettingsRefusesTheStart) {
    Home home;
    const std::string root = home.MakeLegacyRoot(home.Desktop() + "/MusterDB");
    const std::string own = home.Config() + "/tobrinka-converter";
    std::filesystem::create_directories(own);
    ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
    ConvWindow& w = tobrinka_test::Window();
    wizard_driver::Click(*w.NextButton);
    ASSERT_EQ(w.mPagePanel->Value(), 1);
    ASSERT_TRUE(w.StartButton->Visible()) << w.ErrTx->Text();
    const std::vector<std::string> before = Tree(home.Temp().Path());

    wizard_driver::Click(*w.StartButton);

    EXPECT_EQ(w.mPagePanel->Value(), 1);
    EXPECT_EQ(Tree(home.Temp().Path()), before) << "nothing is made";
    EXPECT_EQ(w.ErrTx->Text(), "Der Ordner von settings.ini ist für andere beschreibbar; die "
                               "Konvertierung wird nicht gestartet.");
    ASSERT_EQ(home.Machine().MessageBoxes().size(), 1u);
    const std::string box = home.Machine().MessageBoxes()[0];
    for (const std::string& part : {"\"" + own + "\"", std::string("Rechte 0777"),
                                    "chmod go-w " + own, std::string("nicht gestartet")})
        EXPECT_NE(box.find(part), std::string::npos) << part << " not in: " << box;
    EXPECT_TRUE(w.StartButton->Visible());
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    EXPECT_EQ(Settings::Load(), "") << "mended, the next check passes";
}

// The folder's path looked at again at "Konvertierung starten": a folder above it that
// everyone may write to since "Weiter" refuses the start as it would have refused "Weiter",
// and nothing is made.
TEST(PathRefusal, AFolderAboveOpenedSinceWeiterRefusesTheStart) {
    Home home;
    const std::string root = home.MakeLegacyRoot(home.Desktop() + "/MusterDB");
    ConvWindow& w = tobrinka_test::Window();
    wizard_driver::Click(*w.NextButton);
    ASSERT_EQ(w.mPagePanel->Value(), 1);
    ASSERT_TRUE(w.StartButton->Visible()) << w.ErrTx->Text();
    ASSERT_EQ(::chmod(home.Desktop().c_str(), 0777), 0);
    const std::vector<std::string> before = Tree(home.Temp().Path());

    wizard_driver::Click(*w.StartButton);

    EXPECT_EQ(w.mPagePanel->Value(), 1);
    EXPECT_FALSE(w.StartButton->Visible());
    EXPECT_EQ(Tree(home.Temp().Path()), before) << "nothing is made";
    EXPECT_EQ(w.ErrTx->Text(), "\"Desktop\" ist für andere beschreibbar. Bitte Schreibrecht "
                               "entziehen oder Ordner kopieren.");
    ASSERT_EQ(home.Machine().MessageBoxes().size(), 1u);
    EXPECT_NE(home.Machine().MessageBoxes()[0].find(home.Desktop()), std::string::npos)
        << home.Machine().MessageBoxes()[0];
    ::chmod(home.Desktop().c_str(), 0755);
}

struct OpenAboveCase {
    const char* label;
    bool shortPath; // the opened folder's path is short enough for the page's lines
};

void PrintTo(const OpenAboveCase& c, std::ostream* os) {
    *os << c.label;
}

class OpenAbove : public ::testing::TestWithParam<OpenAboveCase> {};

// A folder above the legacy folder that everyone may write to is named by its full path:
// on the folder page when its lines hold it, else (the page showing its last name) in a
// message box at "Weiter", since no start follows whose box could name it.
TEST_P(OpenAbove, TheNoticeNamesTheFolderByItsFullPath) {
    const OpenAboveCase& c = GetParam();
    Home home;
    std::string opened;
    std::string root;
    // A short path of its own in /tmp, found through the legacy preferences.
    struct ShortFolder {
        std::string path;
        ~ShortFolder() {
            if (!path.empty())
                std::filesystem::remove_all(path);
        }
    } shortFolder;
    if (c.shortPath) {
        char pattern[] = "/tmp/tbXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        shortFolder.path = pattern;
        ASSERT_EQ(::chmod(pattern, 0755), 0);
        opened = shortFolder.path + "/o";
        root = home.MakeLegacyRoot(opened + "/M");
        home.WritePreferences(root);
    } else {
        opened = home.Desktop();
        root = home.MakeLegacyRoot(opened + "/MusterDB");
    }
    ASSERT_EQ(::chmod(opened.c_str(), 0777), 0);
    ConvWindow& w = tobrinka_test::Window();

    wizard_driver::Click(*w.NextButton);

    ASSERT_EQ(w.mPagePanel->Value(), 1);
    EXPECT_FALSE(w.StartButton->Visible());
    EXPECT_FALSE(Exists(root + "/Database"));
    const std::string way = " ist für andere beschreibbar. Bitte Schreibrecht entziehen oder "
                            "Ordner kopieren.";
    const std::vector<std::string>& boxes = home.Machine().MessageBoxes();
    if (c.shortPath) {
        EXPECT_EQ(w.ErrTx->Text(), "\"" + opened + "\"" + way);
        EXPECT_TRUE(boxes.empty());
    } else {
        const std::string name = std::filesystem::path(opened).filename().string();
        EXPECT_EQ(w.ErrTx->Text(), "\"" + name + "\"" + way);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find("\"" + opened + "\""), std::string::npos) << boxes[0];
    }
    ::chmod(opened.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Paths, OpenAbove,
                         ::testing::Values(OpenAboveCase{"ShortPathOnThePage", true},
                                           OpenAboveCase{"DeepPathInABox", false}),
                         [](const ::testing::TestParamInfo<OpenAboveCase>& info) {
                             return info.param.label;
                         });

} // namespace
