/*
 * Tests the application framework's quit handling, event loop, message boxes and machine defaults.
 * The fixture replaces the current machine's MessageBox with a recorder and clears any pending
 * quit before and after each test. Without that, a quit left by one test would make Dispatch skip
 * handlers in the next. The tests show that Quit unwinds the running handler's stack, records a
 * pending quit with its code, makes RunEventLoop return that code, and stops any later Dispatch
 * from running its handler.
 */
#include "TestSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/MemoryBlock.h"
#include "platform/framework/Shell.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Records message boxes instead of showing them, and leaves no quit behind.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears a quit left by an earlier test; while one is pending, Dispatch runs nothing.
        ResetQuit();
        Machine::Current().MessageBox = [this](const String& text) { boxes.push_back(text); };
    }
    void TearDown() override { ResetQuit(); }
    MachineScope scope;
    std::vector<String> boxes;
};

// Notes its destruction, to see that Quit unwinds the stack.
struct Unwound {
    std::vector<String>& log;
    String name;
    ~Unwound() { log.push_back("unwound " + name); }
};

void Deep(std::vector<String>& log, Int32 code) {
    Unwound guard{log, "deep"};
    // Quit does not return here: the stack unwinds, so guard's destructor logs "unwound deep"
    // before the handler's own guard is destroyed.
    Quit(code);
    log.push_back("after quit"); // never reached
}

TEST_F(AppTest, QuitUnwindsTheRunningHandler) {
    std::vector<String> log;
    Dispatch([&] {
        Unwound guard{log, "handler"};
        Deep(log, 3);
        log.push_back("handler went on");
    });
    // Destructors run innermost first, and neither "after quit" nor "handler went on" is logged,
    // so both callers were left.
    EXPECT_EQ(log, (std::vector<String>{"unwound deep", "unwound handler"}));
    EXPECT_TRUE(QuitPending());
    EXPECT_EQ(QuitCode(), 3);
    // Once the application quits, no further handler runs.
    bool ran = false;
    Dispatch([&] { ran = true; });
    EXPECT_FALSE(ran);
}

TEST_F(AppTest, QuitLeavesTheEventLoopWithItsCode) {
    EnsureApplication();
    bool later = false;
    // The zero-delay timer fires first and quits with 7. The 50 ms handler would only run if the
    // loop were still going.
    QTimer::singleShot(0, [] { Dispatch([] { Quit(7); }); });
    QTimer::singleShot(50, [&] { Dispatch([&] { later = true; }); });
    EXPECT_EQ(RunEventLoop(), 7);
    EXPECT_FALSE(later);
    // A quit made before the loop starts (during start-up) ends it at once.
    EXPECT_EQ(RunEventLoop(), 7);
}

// A quit in an event delivered while a handler waits in a modal dialog also unwinds that
// handler: the dialog's loop ends and the handler does not go on.
TEST_F(AppTest, QuitInsideANestedLoopUnwindsTheOuterHandler) {
    EnsureApplication();
    std::vector<String> log;
    QTimer::singleShot(0, [&] {
        Dispatch([&] {
            Unwound guard{log, "outer"};
            QTimer::singleShot(0, [] { Dispatch([] { Quit(5); }); });
            QEventLoop modal; // as a modal dialog runs one
            modal.exec();
            // After the nested Quit ends the modal loop, exec returns normally. ContinueQuit then
            // resumes the unwind, so "outer went on" is never logged.
            ContinueQuit();
            log.push_back("outer went on");
        });
    });
    EXPECT_EQ(RunEventLoop(), 5);
    EXPECT_EQ(log, std::vector<String>{"unwound outer"});
}

TEST_F(AppTest, MessageBoxesGoThroughTheSeam) {
    MsgBox("Kein Data-Verzeichnis vorhanden");
    MsgBox("Zwei\nZeilen");
    EXPECT_EQ(boxes, (std::vector<String>{"Kein Data-Verzeichnis vorhanden", "Zwei\nZeilen"}));
}

TEST(MessageBoxText, OldLineEndsBreakTheLine) {
    // A lone \r and a \r\n pair each become one \n. For example, "a\r\rb\r" turns into "a\n\nb\n",
    // and text without breaks is unchanged.
    const std::pair<String, String> cases[] = {
        {"Internal DB Error!\rPlease contact Tobrinka Support",
         "Internal DB Error!\nPlease contact Tobrinka Support"},
        {"a\r\nb", "a\nb"},
        {"a\nb", "a\nb"},
        {"a\r\rb\r", "a\n\nb\n"},
        {"ohne", "ohne"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MessageBoxText(in), out) << in;
}

TEST_F(AppTest, UnhandledExceptionIsShownAndEndsTheApplication) {
    Dispatch([] {
        MemoryBlock m(2);
        // Reading an Int32 from a 2-byte block is expected to throw OutOfBoundsException. Dispatch
        // reports it in one message box and quits with code 1.
        m.Int32Value(0);
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("OutOfBoundsException"), String::npos);
    EXPECT_TRUE(QuitPending());
    EXPECT_EQ(QuitCode(), 1);
}

TEST_F(AppTest, PrivilegedRunnerRunsDirectlyAsRoot) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: otherwise the runner asks for a password";
    TempFolder tmp;
    const CommandResult r = Machine::Current().RunPrivileged("echo out; echo err >&2; exit 2");
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.output, "out\n");
    EXPECT_EQ(r.errorOutput, "err\n");
}

struct XdgCase {
    const char* configHome;
    const char* dataHome;
    String config, data;
};

TEST_F(AppTest, DefaultFoldersFollowTheXdgVariables) {
    const String home = "/home/someone";
    // A relative XDG_CONFIG_HOME and an empty XDG_DATA_HOME are both ignored, falling back to the
    // HOME-based folders.
    const XdgCase cases[] = {
        {nullptr, nullptr, home + "/.config", home + "/.local/share"},
        {"/x/config", "/x/data", "/x/config", "/x/data"},
        {"relative", "", home + "/.config", home + "/.local/share"}, // ignored
    };
    // Defaults reads HOME, so HOME is saved here and put back at the end. An unset HOME comes back
    // as an empty value.
    const String savedHome = getenv("HOME") ? getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    for (const auto& c : cases) {
        c.configHome ? ::setenv("XDG_CONFIG_HOME", c.configHome, 1) : ::unsetenv("XDG_CONFIG_HOME");
        c.dataHome ? ::setenv("XDG_DATA_HOME", c.dataHome, 1) : ::unsetenv("XDG_DATA_HOME");
        const Machine m = Machine::Defaults();
        EXPECT_EQ(m.PreferencesRoot, c.config);
        EXPECT_EQ(m.LibraryRoot, c.data);
        EXPECT_EQ(m.EtcRoot, "/etc");
        EXPECT_EQ(m.RestartCommand, "systemctl reboot");
    }
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", savedHome.c_str(), 1);
}

} // namespace
