// The wizard driver keeps its time limit in every state: dialogs that open under its own
// clicks are answered and reported, and when the time runs out it gives up with a report,
// its server stopped.

#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/App.h"
#include "tools/wizard-driver/WizardDriver.h"
#include "wizard/ConvWindow.h"
#include "wizard/Flow.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace flow_test;

enum class Scene {
    RestartDialog, // the kernel limit is too low: the restart dialog opens under "Weiter"
    ForeignFolder, // "Database" holds something else: a message box under the start
    ServerSilent,  // the server never answers and the time runs out
    SettingsWrong, // settings.ini gives a key twice: the start is refused, the page says why
};

struct DriverCase {
    const char* name;
    Scene scene;
    std::vector<std::string> dialogs; // reported, in order
    std::vector<Int32> pages;
    bool timedOut;
    Int32 exitCode;
};

void PrintTo(const DriverCase& c, std::ostream* out) {
    *out << c.name;
}

class Driver : public ::testing::TestWithParam<DriverCase> {};

TEST_P(Driver, EndsWithinItsLimitWithAReport) {
    const DriverCase& c = GetParam();
    Home home;
    tobrinka_test::EnsureApplication();
    const std::string root = home.Desktop() + "/MusterDB";
    WriteCleanLegacyStore(root);
    home.MakeFolder(root);
    ServerGuard guard(root + "/Database");
    ConvWindow& w = tobrinka_test::Window();
    guard.Watch(w);
    // Real message boxes, for the driver to answer.
    ::Machine::Current().MessageBox = ::Machine::Defaults().MessageBox;

    switch (c.scene) {
    case Scene::RestartDialog:
        home.Kernel("33554432");
        break;
    case Scene::ForeignFolder:
        WriteFile(root + "/Database/Notizen.txt", "meins");
        break;
    case Scene::ServerSilent:
        home.Commands().Add("ps", "echo ' 4711 ?        00:00:00 postgres'");
        break;
    case Scene::SettingsWrong:
        home.MakeFolder(home.Config() + "/tobrinka-converter");
        WriteFile(home.Config() + "/tobrinka-converter/settings.ini",
                  "LegacyKey=eins\nLegacyKey=zwei\n");
        ::chmod((home.Config() + "/tobrinka-converter/settings.ini").c_str(), 0600);
        break;
    }

    wizard_driver::Options options;
    options.picturesFolder = PictureFolder(std::string("driver-") + c.name);
    options.timeLimitSeconds = 4;
    const wizard_driver::Report report = wizard_driver::Drive(options);

    EXPECT_LT(report.seconds, 15.0);
    EXPECT_EQ(report.timedOut, c.timedOut);
    EXPECT_EQ(report.exitCode, c.exitCode);
    EXPECT_EQ(report.pagesSeen, c.pages);
    ASSERT_EQ(report.dialogs.size(), c.dialogs.size());
    for (size_t i = 0; i < c.dialogs.size(); ++i)
        EXPECT_EQ(report.dialogs[i].rfind(c.dialogs[i], 0), 0u) << report.dialogs[i];
    const String text = wizard_driver::FormatReport(report);
    EXPECT_NE(text.find("Exit code:"), String::npos);
    if (c.timedOut) {
        EXPECT_NE(text.find("Time limit reached"), String::npos) << text;
    }
    EXPECT_TRUE(ProcessesMentioning(root).empty()) << "a server outlived the driver";
    EXPECT_EQ(guard.RunningPid(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Driver,
    ::testing::Values(
        DriverCase{"RestartDialogUnderItsClick",
                   Scene::RestartDialog,
                   {"restart dialog: Abbrechen"},
                   {0},
                   false,
                   0},
        DriverCase{"MessageBoxUnderItsClick",
                   Scene::ForeignFolder,
                   {"message box: Der Ordner \"Database\" in diesem Tobrinka 7 Ordner ist "
                    "nicht leer",
                    "folder page: Der Ordner \"Database\" ist nicht leer."},
                   {0, 1},
                   false,
                   0},
        DriverCase{
            "TimeRunsOutWhileTheServerIsAwaited", Scene::ServerSilent, {}, {0, 1, 2}, true, 2},
        DriverCase{"RefusedStartIsLeft",
                   Scene::SettingsWrong,
                   {"message box: Einstellung \"LegacyKey\" mehrfach",
                    "folder page: Die Datei settings.ini ist fehlerhaft"},
                   {0, 1},
                   false,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
