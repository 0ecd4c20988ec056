// The wizard's ways out and the click on the folder's path, through the real controls.

#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "tools/wizard-driver/WizardDriver.h"
#include "wizard/Button.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace flow_test;

// Shows a page as the wizard has it, without its page handler.
void ShowPage(ConvWindow& w, Int32 page) {
    std::function<void()> handler = std::move(w.mPagePanel->Change);
    w.mPagePanel->Change = nullptr;
    w.mPagePanel->SetValue(page);
    w.mPagePanel->Change = std::move(handler);
}

struct QuitCase {
    const char* name;
    Int32 page;
    Button* ConvWindow::*button;
};

void PrintTo(const QuitCase& c, std::ostream* out) {
    *out << c.name;
}

class WayOut : public ::testing::TestWithParam<QuitCase> {};

TEST_P(WayOut, EndsTheProgramAtOnceAndTouchesNothing) {
    Home home;
    home.MakeLegacyRoot(home.Desktop() + "/MusterDB");
    const std::vector<std::string> before = Tree(home.Temp().Path());
    ConvWindow& w = tobrinka_test::Window();
    ShowPage(w, GetParam().page);

    wizard_driver::Click(*(w.*GetParam().button));

    EXPECT_TRUE(QuitPending());
    EXPECT_EQ(QuitCode(), 0);
    EXPECT_EQ(Tree(home.Temp().Path()), before);
    EXPECT_EQ(home.KernelReads(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WayOut,
    ::testing::Values(QuitCase{"CancelOnTheWelcomePage", 0, &ConvWindow::CancelButton},
                      QuitCase{"CancelOnTheFolderPage", 1, &ConvWindow::CancelButton1},
                      QuitCase{"EndOnTheFinishedPage", 3, &ConvWindow::EndButton}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FolderPath, AClickOpensTheRootFolderOnceThereIsOne) {
    Home home;
    std::vector<std::string> opened;
    ::Machine::Current().Launch = [&](const String& path) {
        opened.push_back(path);
        return True;
    };
    ConvWindow& w = tobrinka_test::Window();
    ShowPage(w, 1);
    QWidget* path = w.RootFolderTx->Widget();
    const QPoint inside(5, 5);
    auto click = [&] {
        QTest::mousePress(path, Qt::LeftButton, Qt::NoModifier, inside);
        QTest::mouseRelease(path, Qt::LeftButton, Qt::NoModifier, inside);
    };

    click();
    EXPECT_TRUE(opened.empty()) << "no root yet: nothing to open";

    const std::string root = home.MakeLegacyRoot(home.Desktop() + "/MusterDB");
    w.RootFolder = std::make_shared<FolderItem>(root);
    click();
    EXPECT_EQ(opened, std::vector<std::string>{root});
    EXPECT_FALSE(QuitPending());
}

} // namespace
