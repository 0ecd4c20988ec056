// The search for the legacy root folder: the automatic search of the usual places on
// "Weiter", and the folder dialog of "Anderen Ordner wählen", on a temporary home.

#include "tests/wizard_flow/FlowSupport.h"

#include "tests/support/NotAFile.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "tools/wizard-driver/WizardDriver.h"
#include "wizard/Button.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace flow_test;

// The exact ErrTx text when no legacy root is settled. It is expected when nothing is found, when
// the dialog's folder lacks the marker, after a cancel, and in the chroot child below.
const std::string kNotFound = "Es konnte keine Tobrinka 7 Datenbank gefunden werden!";
// ErrTx when the settled root already holds a "Database" with Konvertierung_abgeschlossen.txt. In
// those cases the start button stays hidden even where tRootFound is true, as AlreadyConverted
// shows.
const std::string kConverted =
    "In diesem Ordner befindet sich bereits eine Tobrinka 8 Datenbank (Ordner \"Database\").";
// ErrTx for a "Database" without the finished mark. Unlike kConverted, the start button still
// shows, since the start sets that folder aside instead of refusing.
const std::string kInterrupted = "Eine frühere Konvertierung wurde nicht beendet; ihr Ordner "
                                 "\"Database\" wird beim Start beiseitegelegt.";

// Paths are relative to the test's temporary folder; the home is "home".
struct SearchCase {
    // The test's name suffix and its printed form. The name generator at the instantiation uses it
    // as is, so each name must be unique and hold only letters, digits or underscores.
    const char* name;
    // Made after `folders` and before `files`. So a root may sit inside a made folder, and a file
    // such as the finished mark may sit inside a root's Database.
    std::vector<std::string> roots;        // legacy roots to make ("Data" with "s.vdb")
    std::vector<std::string> folders;      // plain folders to make
    std::vector<std::string> files;        // empty files to make
    std::optional<std::string> preference; // "datalocation" of the preferences file
    // nullopt means the dialog button is never clicked and only the automatic search of "Weiter"
    // runs.
    std::optional<std::string> choose;     // the folder dialog's answer ("": cancel)
    // Not tied to `found`. NothingAtAll expects home/Documents/Tobrinka as RootFolder although
    // tRootFound is false and no start is offered.
    std::string root;                      // RootFolder afterwards ("": none)
    // Not tied to `start` either: OnlyDocumentsTobrinka and the dialog cases show the start button
    // with tRootFound false.
    bool found;                            // tRootFound
    bool start;                            // the start button shows
    // Only the first "{t}" is replaced; each notice here holds it once.
    std::string notice;                    // ErrTx; "{t}" stands for the temporary folder
    bool pathShown;                        // RootFolderTx shows the root's shell path
    // Checked as KernelReads() > 0. The lock file such a folder gets is the one item allowed to
    // appear in the tree.
    bool prepared; // a root was prepared: its lock taken, the kernel checked
};

// Found by gtest through argument-dependent lookup, so failure output names the case instead of
// dumping the struct's bytes.
void PrintTo(const SearchCase& c, std::ostream* out) {
    *out << c.name;
}

// No fixture state: every case builds its own Home and file tree in the test body.
class FolderSearch : public ::testing::TestWithParam<SearchCase> {};

// The path of each case: build the temporary tree, replace the folder dialog if the case chooses,
// click "Weiter" to reach the folder page, click the dialog button if asked, then compare the
// window's state and prove the file tree unchanged.
TEST_P(FolderSearch, SettlesTheLegacyRootFolder) {
    const SearchCase& c = GetParam();
    Home home;
    // The trailing slash lets case paths be appended directly. It also makes "{t}" expand to the
    // same prefix the wizard's notices carry.
    const std::string t = home.Temp().Path() + "/";
    // Folders first, since MakeFolder makes parents and later roots and files may lie inside them.
    for (const std::string& f : c.folders)
        home.MakeFolder(t + f);
    for (const std::string& r : c.roots)
        home.MakeLegacyRoot(t + r);
    for (const std::string& f : c.files)
        WriteFile(t + f, "");
    // The preference is made absolute under the temp folder; it may name a root, a missing folder
    // or a file.
    if (c.preference)
        home.WritePreferences(t + *c.preference);
    // Snapshot taken before the wizard runs, compared at the end to show the search makes nothing.
    const std::vector<std::string> before = Tree(home.Temp().Path());

    // Holds what the last call of the replaced dialog was given; `times` counts the calls.
    struct Asked {
        std::string title, caption, initial;
        int times = 0;
    } asked;
    // Without `choose` the dialog stays as the machine seam has it; the test never opens it then.
    if (c.choose) {
        ::Machine::Current().SelectFolder = [&](const String& title, const String& caption,
                                                const String& initial) {
            // The new `times` is computed from the old value before the whole struct is assigned,
            // so repeated calls keep counting.
            asked = {title, caption, initial, asked.times + 1};
            // An empty String reads as a cancel; any other answer is an absolute path under the
            // temp folder.
            return c.choose->empty() ? String() : t + *c.choose;
        };
    }

    // The one wizard window the test program shares.
    ConvWindow& w = tobrinka_test::Window();
    // The automatic search of the usual places runs on this click.
    wizard_driver::Click(*w.NextButton);
    // ASSERT, not EXPECT: every later check reads controls of page 1, the folder page.
    ASSERT_EQ(w.mPagePanel->Value(), 1);
    if (c.choose) {
        // The dialog runs after the automatic search has settled something. In
        // DialogCancelledAfterAFind, MusterDB is found first and the cancel then leaves no root,
        // tRootFound false and kNotFound.
        wizard_driver::Click(*w.SelectDBButton);
        EXPECT_EQ(asked.times, 1);
        EXPECT_EQ(asked.title, "Wo befindet sich Ihre Tobrinka Datenbank-Datei?");
        EXPECT_EQ(asked.caption, "Wählen");
        // The dialog opens in Documents whatever the automatic search found.
        EXPECT_EQ(asked.initial, home.Documents());
    }

    // An empty expected root stays empty instead of becoming the bare temp prefix. A null
    // RootFolder compares as "".
    const std::string root = c.root.empty() ? std::string() : t + c.root;
    EXPECT_EQ(w.RootFolder ? w.RootFolder->NativePath() : std::string(), root);
    EXPECT_EQ(w.tRootFound, c.found);
    EXPECT_EQ(w.StartButton->Visible(), c.start);
    std::string notice = c.notice;
    // For example "„{t}Alt/Tobrinka.qdb“ ist kein Ordner." becomes the same notice with the temp
    // folder's absolute path and slash in front of Alt.
    if (const size_t at = notice.find("{t}"); at != std::string::npos)
        notice.replace(at, 3, t);
    EXPECT_EQ(w.ErrTx->Text(), notice);
    // The expected text is built with FolderItem from the expected root. When pathShown is false
    // the label must be empty, even where RootFolder is still set.
    EXPECT_EQ(w.RootFolderTx->Text(), c.pathShown ? FolderItem(root).ShellPath() : std::string());
    // The search may hide the wizard while it works; at the end the wizard must be shown again and
    // no quit may be pending.
    EXPECT_TRUE(w.Visible()) << "the wizard must be on screen again";
    EXPECT_FALSE(QuitPending());
    // Any reading of the kernel value marks a prepared root. DialogCancelledAfterAConvertedFind
    // expects false: a finished "Database" is never prepared, and the cancel adds nothing.
    EXPECT_EQ(home.KernelReads() > 0, c.prepared);
    // The folder page only looks: nothing is made before a start has passed its checks,
    // but for the lock file of a folder that was prepared.
    std::vector<std::string> after = Tree(home.Temp().Path());
    // Only entries ending in exactly "/.TobrinkaConverter.lock" are dropped; any other new or
    // missing item fails the comparison.
    std::erase_if(
        after, [](const std::string& item) { return item.ends_with("/.TobrinkaConverter.lock"); });
    EXPECT_EQ(after, before);
    // Every outcome is told on the page through ErrTx; no case may open a message box.
    EXPECT_TRUE(home.Machine().MessageBoxes().empty());
}

// The generator turns each case's name into its test name, which is why the names must be
// distinct.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderSearch,
    ::testing::Values(SearchCase{"MusterDBWinsOverThePreference",
                                 {"home/Desktop/MusterDB", "home/Documents/Elsewhere"},
                                 {},
                                 {},
                                 "home/Documents/Elsewhere",
                                 std::nullopt,
                                 "home/Desktop/MusterDB",
                                 true,
                                 true,
                                 "",
                                 true,
                                 true},
                      SearchCase{"PreferenceNamesAFolder",
                                 {"Elsewhere/Alte Daten"},
                                 {},
                                 {},
                                 "Elsewhere/Alte Daten",
                                 std::nullopt,
                                 "Elsewhere/Alte Daten",
                                 true,
                                 true,
                                 "",
                                 true,
                                 true},
                      SearchCase{"PreferenceNamesAMissingFolderThenTobrinka6",
                                 {},
                                 {"home/Documents/Tobrinka 6"},
                                 {},
                                 "Nowhere/Tobrinka",
                                 std::nullopt,
                                 "home/Documents/Tobrinka 6",
                                 true,
                                 true,
                                 "",
                                 true,
                                 true},
                      SearchCase{"LibraryTobrinka",
                                 {},
                                 {"home/.local/share/Tobrinka"},
                                 {},
                                 std::nullopt,
                                 std::nullopt,
                                 "home/.local/share/Tobrinka",
                                 true,
                                 true,
                                 "",
                                 true,
                                 true},
                      SearchCase{"OnlyDocumentsTobrinka",
                                 {},
                                 {"home/Documents/Tobrinka"},
                                 {},
                                 std::nullopt,
                                 std::nullopt,
                                 "home/Documents/Tobrinka",
                                 false,
                                 true,
                                 "",
                                 true,
                                 true},
                      SearchCase{"NothingAtAll",
                                 {},
                                 {},
                                 {},
                                 std::nullopt,
                                 std::nullopt,
                                 "home/Documents/Tobrinka",
                                 false,
                                 false,
                                 kNotFound,
                                 false,
                                 false},
                      SearchCase{"DialogChoosesTheRoot",
                                 {"Meine Daten/Tobrinka Alt"},
                                 {},
                                 {},
                                 std::nullopt,
                                 "Meine Daten/Tobrinka Alt",
                                 "Meine Daten/Tobrinka Alt",
                                 false,
                                 true,
                                 "",
                                 true,
                                 true},
                      SearchCase{"DialogChoosesTheDataFolder",
                                 {"Meine Daten/Tobrinka Alt"},
                                 {},
                                 {},
                                 std::nullopt,
                                 "Meine Daten/Tobrinka Alt/Data",
                                 "Meine Daten/Tobrinka Alt",
                                 false,
                                 true,
                                 "",
                                 true,
                                 true},
                      SearchCase{"DialogFolderWhoseDataLacksTheMarker",
                                 {},
                                 {"Alt/Data"},
                                 {"Alt/s.vdb"},
                                 std::nullopt,
                                 "Alt",
                                 "Alt",
                                 false,
                                 false,
                                 kNotFound,
                                 false,
                                 false},
                      SearchCase{"DialogCancelledAfterAFind",
                                 {"home/Desktop/MusterDB"},
                                 {},
                                 {},
                                 std::nullopt,
                                 "",
                                 "",
                                 false,
                                 false,
                                 kNotFound,
                                 false,
                                 true},
                      SearchCase{"AlreadyConverted",
                                 {"home/Desktop/MusterDB"},
                                 {"home/Desktop/MusterDB/Database/base"},
                                 {"home/Desktop/MusterDB/Database/Konvertierung_abgeschlossen.txt"},
                                 std::nullopt,
                                 std::nullopt,
                                 "home/Desktop/MusterDB",
                                 true,
                                 false,
                                 kConverted,
                                 true,
                                 true},
                      // A cluster without the finished mark is what a
                      // killed run leaves: it is set aside on start.
                      SearchCase{"InterruptedConversion",
                                 {"home/Desktop/MusterDB"},
                                 {"home/Desktop/MusterDB/Database/base"},
                                 {},
                                 std::nullopt,
                                 std::nullopt,
                                 "home/Desktop/MusterDB",
                                 true,
                                 true,
                                 kInterrupted,
                                 true,
                                 true},
                      SearchCase{"AlreadyConvertedChosenInTheDialog",
                                 {"Alt"},
                                 {"Alt/Database/base"},
                                 {"Alt/Database/Konvertierung_abgeschlossen.txt"},
                                 std::nullopt,
                                 "Alt",
                                 "Alt",
                                 false,
                                 false,
                                 kConverted,
                                 true,
                                 true},
                      // A file where the preference points is no
                      // folder: the search goes on as past a missing
                      // one, and when nothing else is found the page
                      // says what stands there.
                      SearchCase{"PreferenceNamesAFile",
                                 {},
                                 {},
                                 {"Elsewhere/Tobrinka Daten"},
                                 "Elsewhere/Tobrinka Daten",
                                 std::nullopt,
                                 "home/Documents/Tobrinka",
                                 false,
                                 false,
                                 "„{t}Elsewhere/Tobrinka Daten“ ist kein Ordner.",
                                 false,
                                 false},
                      SearchCase{"PreferenceNamesAFileThenTobrinka6",
                                 {},
                                 {"home/Documents/Tobrinka 6"},
                                 {"Elsewhere/Tobrinka Daten"},
                                 "Elsewhere/Tobrinka Daten",
                                 std::nullopt,
                                 "home/Documents/Tobrinka 6",
                                 true,
                                 true,
                                 "",
                                 true,
                                 true},
                      SearchCase{"DocumentsTobrinkaIsAFile",
                                 {},
                                 {},
                                 {"home/Documents/Tobrinka"},
                                 std::nullopt,
                                 std::nullopt,
                                 "home/Documents/Tobrinka",
                                 false,
                                 false,
                                 "„{t}home/Documents/Tobrinka“ ist kein Ordner.",
                                 false,
                                 false},
                      SearchCase{"DialogChoosesAFile",
                                 {},
                                 {},
                                 {"Alt/Tobrinka.qdb"},
                                 std::nullopt,
                                 "Alt/Tobrinka.qdb",
                                 "Alt/Tobrinka.qdb",
                                 false,
                                 false,
                                 "„{t}Alt/Tobrinka.qdb“ ist kein Ordner.",
                                 false,
                                 false},
                      SearchCase{"DialogCancelledAfterAConvertedFind",
                                 {"home/Desktop/MusterDB"},
                                 {"home/Desktop/MusterDB/Database/base"},
                                 {"home/Desktop/MusterDB/Database/Konvertierung_abgeschlossen.txt"},
                                 std::nullopt,
                                 "",
                                 "",
                                 false,
                                 false,
                                 kConverted,
                                 false,
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// A named pipe as the preferences file: "Weiter" does not wait on it.  The search goes on
// as without the file; when it finds nothing the page says that the file was not read,
// when it finds a folder the page is as it would be without the file.
struct PipeCase {
    // Test name suffix and printed form, as for SearchCase.
    const char* name;
    bool tobrinka6; // Documents/"Tobrinka 6" is there
};

// Lets gtest print the case by name, as for SearchCase.
void PrintTo(const PipeCase& c, std::ostream* out) {
    *out << c.name;
}

// No fixture state; each case builds its own Home.
class PreferencesPipe : public ::testing::TestWithParam<PipeCase> {};

TEST_P(PreferencesPipe, WeiterDoesNotWaitAndThePageTells) {
    const PipeCase& c = GetParam();
    Home home;
    // The preferences file is looked for in this folder under .config. MakeFolder makes it
    // reachable before the pipe is placed there.
    const std::string folder = home.MakeFolder(home.Config() + "/Tobrinka Preferences");
    const std::string file = folder + "/TobrinkaPreferences.qpre";
    // PipeWatch puts a named pipe at the file's path. Made() reports whether that worked, and
    // Limit() bounds how long the click may take.
    tobrinka_test::PipeWatch pipe(file);
    ASSERT_TRUE(pipe.Made());
    if (c.tobrinka6)
        home.MakeFolder(home.Documents() + "/Tobrinka 6");

    ConvWindow& w = tobrinka_test::Window();
    // Steady clock, so a change of the wall clock during the click cannot hide a wait.
    const auto start = std::chrono::steady_clock::now();
    wizard_driver::Click(*w.NextButton);
    // A click that opened the pipe for reading would block until a writer came and so exceed the
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, pipe.Limit()) << "waited on the pipe";

    ASSERT_EQ(w.mPagePanel->Value(), 1);
    // Like PreferenceNamesAMissingFolderThenTobrinka6: past an unreadable preference the search
    // still finds "Tobrinka 6".
    EXPECT_EQ(w.tRootFound, c.tobrinka6);
    EXPECT_EQ(w.StartButton->Visible(), c.tobrinka6);
    // Unlike the "kein Ordner" notices, this one names only the file, not its full path.
    EXPECT_EQ(w.ErrTx->Text(), c.tobrinka6 ? std::string()
                                           : "„TobrinkaPreferences.qpre“ ist keine normale "
                                             "Datei und wurde nicht gelesen.");
    EXPECT_TRUE(w.Visible());
    EXPECT_FALSE(QuitPending());
    EXPECT_TRUE(home.Machine().MessageBoxes().empty());
}

// One case per outcome: with and without a folder found past the pipe.
INSTANTIATE_TEST_SUITE_P(Cases, PreferencesPipe,
                         ::testing::Values(PipeCase{"NothingElseFound", false},
                                           PipeCase{"Tobrinka6Found", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// "/" chosen in the folder dialog: a chosen folder that holds the marker itself is taken as
// the "Data" folder and its parent as the root, and "/" has no parent.  The file system's
// root is played by a folder the test makes the root of a child process (chroot), so the
// marker can lie in it; the child answers with its exit status, a crash with a signal.
TEST(FolderDialog, ChoosingTheFileSystemRootIsRejectedWithoutACrash) {
    Home home;
    tobrinka_test::EnsureApplication();
    ConvWindow& w = tobrinka_test::Window();
    // This folder becomes "/" for the child. The marker s.vdb lies directly in it, so "/" itself
    // looks like a "Data" folder whose parent would be the root.
    const std::string fakeRoot = home.MakeFolder(home.Temp().Path() + "/root");
    WriteFile(fakeRoot + "/s.vdb", "");
    ::Machine::Current().SelectFolder = [](const String&, const String&, const String&) {
        return String("/");
    };

    // Forked so that the chroot and a possible crash touch only the child; the parent only reads
    // its exit status.
    const pid_t child = ::fork();
    if (child == 0) {
        // A process without root rights needs a new user namespace before it may chroot. Exit
        // status 77 marks a setup failure, never a result.
        if (::geteuid() != 0 && ::unshare(CLONE_NEWUSER) != 0)
            ::_exit(77);
        // chdir("/") puts the working directory inside the new root; without it, relative paths
        // would still lead outside.
        if (::chroot(fakeRoot.c_str()) != 0 || ::chdir("/") != 0)
            ::_exit(77);
        // The button's action is run through Dispatch in the child, and the window is read right
        // after it returns.
        Dispatch([&w] { w.SelectDBButton_Action(); });
        // Rejected means the state of any folder without a root: no path shown, no start button,
        // kNotFound, no quit. _exit then leaves without running destructors or exit handlers on
        // the process state the child copied.
        const bool rejected = !QuitPending() && w.RootFolderTx->Text().empty() &&
                              !w.StartButton->Visible() && w.ErrTx->Text() == kNotFound;
        ::_exit(rejected ? 0 : 1);
    }
    // fork gives -1 when no child could be made.
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 77 comes only from the setup steps, so the test is skipped instead of failed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no way to give a child process a root of its own here";
    // A crash in the child arrives as a signal instead of an exit, and is reported with its
    // number.
    ASSERT_TRUE(WIFEXITED(status)) << "the program died of signal " << WTERMSIG(status);
    // Status 1 means the action ran to its end but left the window in another state than a
    // rejection.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "\"/\" must be rejected like any folder without a root";
}

} // namespace
