// Settings that cannot be taken as written stop the conversion at "Konvertierung starten":
// the folder page says why, naming the key and the file, and nothing is made.

#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "tools/wizard-driver/WizardDriver.h"
#include "wizard/Button.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace flow_test;

struct RefusalCase {
    const char* label;
    const char* ini;
    const char* key; // named in the message
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class SettingsRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SettingsRefusal, LeavesTheFolderAsItWas) {
    Home home;
    const std::string root = home.MakeLegacyRoot(home.Desktop() + "/MusterDB");
    const std::string ini = home.Config() + "/tobrinka-converter/settings.ini";
    std::filesystem::create_directories(home.Config() + "/tobrinka-converter");
    WriteFile(ini, GetParam().ini);
    ConvWindow& w = tobrinka_test::Window();
    wizard_driver::Click(*w.NextButton);
    ASSERT_EQ(w.mPagePanel->Value(), 1);
    ASSERT_TRUE(w.StartButton->Visible());
    const std::vector<std::string> before = Tree(home.Temp().Path());

    wizard_driver::Click(*w.StartButton);

    EXPECT_EQ(w.mPagePanel->Value(), 1);
    EXPECT_FALSE(QuitPending());
    EXPECT_EQ(Tree(home.Temp().Path()), before) << "no lock, no cluster, no log";
    // The page's short red line points to the file; the box names the key and the file.
    EXPECT_NE(w.ErrTx->Text().find("settings.ini"), std::string::npos) << w.ErrTx->Text();
    ASSERT_EQ(home.Machine().MessageBoxes().size(), 1u);
    const std::string box = home.Machine().MessageBoxes().back();
    EXPECT_NE(box.find(std::string("\"") + GetParam().key + "\""), std::string::npos) << box;
    EXPECT_NE(box.find(ini), std::string::npos) << box;
    EXPECT_NE(home.Machine().MessageBoxes()[0].find("nicht gestartet"), std::string::npos);
    // Once the file is mended, the button is there for the next try.
    EXPECT_TRUE(w.StartButton->Visible());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRefusal,
    ::testing::Values(RefusalCase{"EmptyPassword", "[General]\nDatabasePassword=\n",
                                  "DatabasePassword"},
                      RefusalCase{"KeyTwice", "LegacyKey=eins\nLegacyKey=zwei\n", "LegacyKey"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.label; });

} // namespace
