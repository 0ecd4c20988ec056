// "Logs", "Database" and the files in them that a program of the run gets by path are
// refused when another account may write to them, by mode or by ACL: such an account could
// lay a link there after every check, and the server would follow it with the server
// account's rights.  The folder page names the item and the way out; nothing is made and
// nothing outside the folder changes.  And a /tmp without the sticky bit is refused before
// anything is made, the dead-looking socket folders in it left alone.

#include "tests/wizard_flow/AccountSupport.h"
#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "tools/wizard-driver/WizardDriver.h"
#include "wizard/Button.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <grp.h>
#include <ostream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace flow_test;
namespace fs = std::filesystem;

// Ids that the account and group databases do not know: nobody can be told to hold them,
// yet a process may carry them.
uid_t GhostAccount() {
    uid_t uid = 4242;
    while (::getpwuid(uid) || uid == ::geteuid())
        ++uid;
    return uid;
}

gid_t GhostGroup() {
    gid_t gid = 4242;
    while (::getgrgid(gid))
        ++gid;
    return gid;
}

// setfacl -m `entries` on `path`; false when the tool or the file system cannot.
bool SetAcl(const std::string& path, const std::string& entries) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("setfacl", "setfacl", "-m", entries.c_str(), path.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

enum class Opened { ByMode, ByAccountAcl, ByGhostGroupAcl };

struct OpenCase {
    const char* name;
    const char* item; // opened to others; "Logs/..." and "Database/..." are files
    Opened how;
};

void PrintTo(const OpenCase& c, std::ostream* out) {
    *out << c.name;
}

// Lays "Logs" with both logs and an empty "Database" (with a configuration file when the
// case names one), then opens `item` to others.
::testing::AssertionResult LayOpen(const std::string& root, const OpenCase& c) {
    fs::create_directories(root + "/Logs");
    WriteFile(root + "/Logs/Conversion_Log.txt", "");
    WriteFile(root + "/Logs/PostgreSQL_LOG", "");
    ::chmod((root + "/Logs/PostgreSQL_LOG").c_str(), 0600);
    const std::string item = c.item;
    if (item.rfind("Database", 0) == 0) {
        fs::create_directories(root + "/Database");
        ::chmod((root + "/Database").c_str(), 0700);
    }
    if (item.rfind("Database/", 0) == 0)
        WriteFile(root + "/" + item, "port = 9977\n");
    const std::string path = root + "/" + item;
    switch (c.how) {
    case Opened::ByMode:
        return ::chmod(path.c_str(), fs::is_directory(path) ? 0777 : 0666) == 0
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "chmod " << path;
    case Opened::ByAccountAcl:
        return SetAcl(path, "u:" + std::to_string(GhostAccount()) + ":rwx")
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "setfacl on " << path;
    case Opened::ByGhostGroupAcl:
        return SetAcl(path, "g:" + std::to_string(GhostGroup()) + ":rwx")
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "setfacl on " << path;
    }
    return ::testing::AssertionFailure();
}

bool AclsWork(const std::string& folder) {
    const std::string probe = folder + "/acl-probe";
    WriteFile(probe, "");
    const bool works = SetAcl(probe, "u:" + std::to_string(GhostAccount()) + ":r");
    fs::remove(probe);
    return works;
}

ConvWindow& FreshWindow() {
    ResetQuit();
    tobrinka_test::ResetWindowState();
    return tobrinka_test::Window();
}

// The page's short lines name the item and the way out.
void ExpectNotice(const std::string& text, const std::string& item) {
    EXPECT_EQ(text.rfind("\"" + item + "\" ", 0), 0u) << text;
    EXPECT_NE(text.find("chmod go-w"), std::string::npos) << text;
    EXPECT_NE(text.find("setfacl -b"), std::string::npos) << text;
}

class OpenToOthers : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenToOthers, IsRefusedOnTheFolderPageBeforeAnythingIsMade) {
    const OpenCase& c = GetParam();
    Home home;
    tobrinka_test::EnsureApplication();
    if (c.how != Opened::ByMode && !AclsWork(home.Temp().Path()))
        GTEST_SKIP() << "setfacl is missing, or the file system has no ACLs";
    const std::string root = home.Desktop() + "/MusterDB";
    WriteCleanLegacyStore(root);
    ASSERT_TRUE(LayOpen(root, c));
    const Listing before = ListingOf(root);
    const Listing homeBefore = ListingOf(home.Documents());
    ConvWindow& w = FreshWindow();

    w.mPagePanel->SetValue(1);

    EXPECT_EQ(w.mPagePanel->Value(), 1);
    EXPECT_FALSE(w.StartButton->Visible());
    ExpectNotice(w.ErrTx->Text(), c.item);
    EXPECT_EQ(AfterRun(root, before), before);
    EXPECT_EQ(ListingOf(home.Documents()), homeBefore);
    EXPECT_FALSE(w.DatabaseFd.Valid());
    EXPECT_FALSE(w.LogsFd.Valid());
}

const OpenCase kOpenCases[] = {
    {"LogsByMode", "Logs", Opened::ByMode},
    {"LogsByAccountAcl", "Logs", Opened::ByAccountAcl},
    {"LogsByGhostGroupAcl", "Logs", Opened::ByGhostGroupAcl},
    {"ServerLogByMode", "Logs/PostgreSQL_LOG", Opened::ByMode},
    {"ServerLogByAccountAcl", "Logs/PostgreSQL_LOG", Opened::ByAccountAcl},
    {"ConversionLogByAccountAcl", "Logs/Conversion_Log.txt", Opened::ByAccountAcl},
    {"DatabaseByMode", "Database", Opened::ByMode},
    {"DatabaseByAccountAcl", "Database", Opened::ByAccountAcl},
    {"ConfigurationByAccountAcl", "Database/postgresql.conf", Opened::ByAccountAcl},
    {"ConfigurationByGhostGroupAcl", "Database/pg_hba.conf", Opened::ByGhostGroupAcl},
};

INSTANTIATE_TEST_SUITE_P(Items, OpenToOthers, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "Logs" opened to another account after the folder page, and the server's log then
// exchanged for a link to a file of the owner's: the start says so, makes nothing, and the
// file the link leads to stays as it was.
TEST(OpenToOthersAtTheStart, LogsOpenedAfterThePageIsRefusedAndTheLinksFileStaysWhole) {
    Home home;
    tobrinka_test::EnsureApplication();
    if (!AclsWork(home.Temp().Path()))
        GTEST_SKIP() << "setfacl is missing, or the file system has no ACLs";
    const std::string root = home.Desktop() + "/MusterDB";
    WriteCleanLegacyStore(root);
    const std::string brief = home.Documents() + "/brief.txt";
    WriteFile(brief, "Sehr geehrte Damen und Herren\n");
    ConvWindow& w = FreshWindow();
    w.mPagePanel->SetValue(1);
    ASSERT_TRUE(RunUntil([&w] { return w.StartButton->Visible(); }, std::chrono::seconds(10)))
        << w.ErrTx->Text();
    fs::create_directories(root + "/Logs");
    ASSERT_TRUE(SetAcl(root + "/Logs", "u:" + std::to_string(GhostAccount()) + ":rwx"));
    const Listing before = ListingOf(root);

    wizard_driver::Click(*w.StartButton);

    EXPECT_FALSE(w.RunActive);
    EXPECT_FALSE(w.StartButton->Visible());
    ExpectNotice(w.ErrTx->Text(), "Logs");
    ASSERT_EQ(home.Machine().MessageBoxes().size(), 1u);
    const std::string box = home.Machine().MessageBoxes()[0];
    EXPECT_EQ(box.rfind("\"Logs\" in diesem Tobrinka 7 Ordner", 0), 0u) << box;
    EXPECT_NE(box.find("Es wurde nichts verändert."), std::string::npos) << box;
    EXPECT_EQ(AfterRun(root, before), before);
    EXPECT_FALSE(Exists(root + "/Database"));

    // What the other account would do next changes nothing either: the start is refused
    // again, before the server is given the log's path.
    fs::create_symlink(brief, root + "/Logs/PostgreSQL_LOG");
    w.mPagePanel->SetValue(1);
    EXPECT_FALSE(w.StartButton->Visible());
    EXPECT_EQ(ReadFile(brief), "Sehr geehrte Damen und Herren\n");
    EXPECT_FALSE(Exists(root + "/Database"));
}

// A /tmp without its sticky bit: anyone may rename folders there to names of dead socket
// folders.  The folder page refuses, naming /tmp, and such a folder is left alone.
TEST(UnstickyTmp, IsRefusedOnTheFolderPageAndNothingInItIsTaken) {
    Home home;
    tobrinka_test::EnsureApplication();
    const std::string tmp = home.MakeFolder(home.Temp().Path() + "/tmp");
    ASSERT_EQ(::chmod(tmp.c_str(), 0777), 0);
    Machine::Current().TmpRoot = tmp;
    const std::string planted = tmp + "/tobrinka-sock-99990-aaaaaa";
    WriteFile(planted + "/wichtig.txt", "nicht wegnehmen\n");
    WriteFile(planted + "/converter.lock", "");
    ::chmod(planted.c_str(), 0700);
    const std::string root = home.Desktop() + "/MusterDB";
    WriteCleanLegacyStore(root);
    const Listing before = ListingOf(root);
    ConvWindow& w = FreshWindow();

    w.mPagePanel->SetValue(1);

    EXPECT_FALSE(w.StartButton->Visible());
    EXPECT_NE(w.ErrTx->Text().find("\"" + tmp + "\""), std::string::npos) << w.ErrTx->Text();
    EXPECT_EQ(AfterRun(root, before), before);
    EXPECT_EQ(ReadFile(planted + "/wichtig.txt"), "nicht wegnehmen\n");
}

} // namespace
