// The kernel's shared-memory check through the window, with /etc in a temporary folder,
// the kernel's answer from a stand-in reader, the restart dialog answered by its own
// buttons, and the privileged copy and the restart recorded instead of done.

#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/Shell.h"
#include "platform/framework/Text.h"
#include "tools/wizard-driver/WizardDriver.h"
#include "wizard/Button.h"
#include "wizard/ConvWindow.h"
#include "wizard/SysctlWindow.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace flow_test;
using Clock = std::chrono::steady_clock;

enum class Answer { None, Cancel, Accept };
enum class Runner { Runs, Refused, Cancelled };

struct KernelCase {
    const char* name;
    std::optional<std::string> etcFile; // /etc/sysctl.conf; none: there is none
    std::string live;                   // what the kernel reports; empty: the reading fails
    Answer answer;                      // how the restart dialog is answered
    bool dialog;                        // the restart dialog shows
    bool kernelRead;                    // the kernel is asked
    std::optional<std::string> after;   // /etc/sysctl.conf afterwards; none: untouched
    std::vector<std::string> tags;      // log entries
    Runner runner = Runner::Runs;
    std::string etcName = "etc-of-test"; // folder that stands for /etc
};

const std::string kEnough = "18446744073692774399";
const std::string kLow = "33554432";
const std::string kLine = "kernel.shmmax=2147483647"; // the template's line

// Test names show the case's name, not its bytes.
void PrintTo(const KernelCase& c, std::ostream* out) {
    *out << c.name;
}

class KernelCheck : public ::testing::TestWithParam<KernelCase> {};

TEST_P(KernelCheck, DecidesAsTheFileAndTheKernelSay) {
    const KernelCase& c = GetParam();
    Home home;
    tobrinka_test::EnsureApplication();

    ::Machine& m = ::Machine::Current();
    const std::string etc = home.MakeFolder(home.Temp().Path() + "/" + c.etcName);
    m.EtcRoot = etc;
    const std::string conf = etc + "/sysctl.conf";
    if (c.etcFile)
        WriteFile(conf, *c.etcFile);
    if (c.live.empty())
        home.Kernel(std::nullopt);
    else
        home.Kernel(c.live);

    std::vector<std::string> privileged;
    m.RunPrivileged = [&](const String& command) {
        privileged.push_back(command);
        if (c.runner == Runner::Refused) {
            CommandResult refused;
            refused.exitStatus = 126;
            refused.errorOutput = "Error executing command as another user: Request dismissed";
            return refused;
        }
        if (c.runner == Runner::Cancelled) {
            // pkexec's answer when the password prompt is closed.
            CommandResult cancelled;
            cancelled.exitStatus = 126;
            cancelled.errorOutput = "Error executing command as another user: Not authorized";
            return cancelled;
        }
        CommandOptions options;
        options.mergeErrorOutput = False;
        return RunCommand({"/bin/sh", "-c", command}, options);
    };
    const std::string restartMark = home.Temp().Path() + "/restarted";
    m.RestartCommand = "touch " + FolderItem(restartMark).ShellPath();

    ConvWindow& w = tobrinka_test::Window();
    const std::string logs = home.MakeFolder(home.Temp().Path() + "/Logs");
    w.LogsFolder = std::make_shared<FolderItem>(logs);
    w.FindResources();
    w.SetVisible(False); // as the folder preparation leaves it

    bool dialogHadItsTexts = false;
    DialogAnswerer answerer([&](QWidget* modal) {
        if (!SysctlWindow::Exists() || SysctlWindow::Instance().Widget() != modal)
            return false;
        SysctlWindow& d = SysctlWindow::Instance();
        dialogHadItsTexts = d.Title() == "Tobrinka Converter" && d.Width() == 400 &&
                            d.Height() == 180 && d.StartButton_WordID() == "Jetzt neu starten" &&
                            d.CancelButton1_WordID() == "Abbrechen";
        modal->grab().save(QString::fromStdString(PictureFolder("") + "restart-dialog.png"));
        wizard_driver::Click(c.answer == Answer::Accept ? *d.StartButton : *d.CancelButton1);
        return true;
    });
    std::filesystem::create_directories(PictureFolder(""));

    Dispatch([&] { w.CheckSysCtl(); });
    const auto armed = Clock::now();
    if (!QuitPending() && w.FileCopiedTimer->Mode() == 1)
        RunEventLoop();
    const double waited = std::chrono::duration<double>(Clock::now() - armed).count();

    EXPECT_EQ(answerer.Answered() > 0, c.dialog);
    if (c.dialog) {
        EXPECT_TRUE(dialogHadItsTexts);
    }
    EXPECT_EQ(home.KernelReads() > 0, c.kernelRead);
    EXPECT_EQ(QuitPending(), c.dialog) << "a dialog ends the program, either way";
    EXPECT_EQ(w.Visible(), !c.dialog) << "a passed check shows the wizard again";
    EXPECT_FALSE(SysctlWindow::Exists()) << "the dialog goes when it closes";
    EXPECT_EQ(w.TuneIt, c.answer == Answer::Accept);

    if (c.after) {
        EXPECT_EQ(ReadFile(conf), *c.after);
    } else if (c.etcFile) {
        EXPECT_EQ(ReadFile(conf), *c.etcFile) << "/etc/sysctl.conf must stay as it was";
    } else {
        EXPECT_FALSE(Exists(conf));
    }
    const std::vector<LogEntry> log = ReadLog(logs + "/Conversion_Log.txt");
    EXPECT_EQ(Tags(log), c.tags);
    for (const LogEntry& e : log) {
        if (e.tag == "CheckSysctl2.2" && c.runner == Runner::Refused) {
            // The script runner's number and its brief message, after two line ends.
            EXPECT_EQ(e.number, 0);
            EXPECT_EQ(e.message, "Apple Script error: 126");
            EXPECT_EQ(e.detail, "\nError executing command as another user: Request dismissed");
        }
    }
    EXPECT_EQ(privileged.size(), c.answer == Answer::Accept ? 1u : 0u);
    EXPECT_FALSE(Exists((std::filesystem::current_path() / "pwned").string()))
        << "a path ran a command";

    // Only a saved line is worth a restart; a failed save says so in a box and quits.
    const bool saveFailed = c.answer == Answer::Accept && !c.tags.empty();
    const bool restarts = c.answer == Answer::Accept && !saveFailed;
    EXPECT_EQ(Exists(restartMark), restarts);
    if (restarts) {
        // One second after the copy, then the quit.
        EXPECT_GE(waited, 0.9);
        EXPECT_LT(waited, 5.0);
    }
    const std::vector<std::string>& boxes = home.Machine().MessageBoxes();
    if (saveFailed) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find("konnte nicht gespeichert werden"), std::string::npos);
        EXPECT_NE(boxes[0].find("Conversion_Log.txt"), std::string::npos);
        EXPECT_EQ(w.FileCopiedTimer->Mode(), 0) << "no restart is armed";
    } else {
        EXPECT_TRUE(boxes.empty());
    }
}

const std::string kDebianHead = "#\n# /etc/sysctl.conf - Configuration file for setting system "
                                "variables\n#\n\n#kernel.domainname = example.com\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelCheck,
    ::testing::Values(
        // Enough on both sides, equality included: no dialog.
        KernelCase{"EnoughInFileAndKernel",
                   "kernel.shmmax=1610612736\n",
                   "1610612736",
                   Answer::None,
                   false,
                   true,
                   std::nullopt,
                   {}},
        // The file sets nothing: the kernel's own default decides, and it passes.
        KernelCase{"NoLineKernelDefaultPasses",
                   kDebianHead,
                   kEnough,
                   Answer::None,
                   false,
                   true,
                   std::nullopt,
                   {}},
        KernelCase{"NoFileKernelDefaultPasses",
                   std::nullopt,
                   kEnough,
                   Answer::None,
                   false,
                   true,
                   std::nullopt,
                   {}},
        // Too little in the file: the dialog, without asking the kernel.
        KernelCase{"TooLittleInFile",
                   kDebianHead + "kernel.shmmax = 1610612735\n",
                   kEnough,
                   Answer::Cancel,
                   true,
                   false,
                   std::nullopt,
                   {}},
        KernelCase{"LastLineOfTheFileCounts",
                   "kernel.shmmax=4294967296\nkernel.shmmax=1024\n",
                   kEnough,
                   Answer::Cancel,
                   true,
                   false,
                   std::nullopt,
                   {}},
        // Enough in the file but not yet in the kernel (no restart since).
        KernelCase{"FileChangedKernelNotYet",
                   "kernel.shmmax=2147483647\n",
                   kLow,
                   Answer::Cancel,
                   true,
                   true,
                   std::nullopt,
                   {}},
        KernelCase{
            "NoLineKernelTooLow", kDebianHead, kLow, Answer::Cancel, true, true, std::nullopt, {}},
        KernelCase{"KernelReadingFails",
                   std::nullopt,
                   "",
                   Answer::Cancel,
                   true,
                   true,
                   std::nullopt,
                   {"dbEngineModule.CheckSysCtlA"}},
        // Accepted: the one line replaced, every other line kept, then the restart.
        KernelCase{"AcceptReplacesTheLine",
                   kDebianHead + "vm.swappiness = 10\r\nkernel.shmmax = 33554432\n# end",
                   kEnough,
                   Answer::Accept,
                   true,
                   false,
                   kDebianHead + "vm.swappiness = 10\r\n" + kLine + "\n# end",
                   {}},
        KernelCase{"AcceptAddsTheLine",
                   kDebianHead + "vm.swappiness = 10\n",
                   kLow,
                   Answer::Accept,
                   true,
                   true,
                   kDebianHead + "vm.swappiness = 10\n" + kLine + "\n",
                   {}},
        KernelCase{"AcceptCreatesTheFile",
                   std::nullopt,
                   kLow,
                   Answer::Accept,
                   true,
                   true,
                   kLine + "\n",
                   {}},
        KernelCase{"AcceptWithAdministratorRightsRefused",
                   "kernel.shmmax=1\n",
                   kEnough,
                   Answer::Accept,
                   true,
                   false,
                   std::nullopt,
                   {"CheckSysctl2.2"},
                   Runner::Refused},
        KernelCase{"AcceptWithThePromptCancelled",
                   kDebianHead,
                   kLow,
                   Answer::Accept,
                   true,
                   true,
                   std::nullopt,
                   {"CheckSysctl2.2"},
                   Runner::Cancelled},
        // Blanks, quotes and a command substitution in the path stay a path.
        KernelCase{"AcceptWithAnOddEtcPath",
                   "kernel.shmmax=1\n",
                   kEnough,
                   Answer::Accept,
                   true,
                   false,
                   kLine + "\n",
                   {},
                   Runner::Runs,
                   "etc it's \"odd\" $(touch pwned) `touch pwned`"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The running kernel's value comes from /proc itself: a normal account's search path has no
// /usr/sbin, and the reading must not care.
TEST(KernelValue, IsReadWithoutTheSearchPath) {
    const char* saved = std::getenv("PATH");
    const std::string path = saved ? saved : "";
    ::setenv("PATH", "/nonexistent", 1);
    String value;
    const Int32 error = ::Machine::Defaults().ReadKernelShmmax(value);
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(value, ReadFile("/proc/sys/kernel/shmmax"));
    EXPECT_GT(Val(value), 0.0);
}

} // namespace
