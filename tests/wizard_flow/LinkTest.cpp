// A run writes only inside its legacy folder.  Whoever owns or shares that folder may lay
// links in it, or items of his own, where the run makes its folders and files: each is
// refused on the folder page before anything is written, with a message that names it,
// and nothing outside the folder changes.  As root on a folder of the account "nobody"
// (files and folders of root's in the test's own folder stand for /etc), the run's file
// work is that account's; a "Database" switched for a link while a failed run removes
// what it made leads nowhere; and on a folder shared by two accounts, neither gets the
// other's logs.

#include "tests/wizard_flow/AccountSupport.h"
#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/Shell.h"
#include "platform/settings/Settings.h"
#include "platform/valentina/VWriter.h"
#include "tools/wizard-driver/WizardDriver.h"
#include "wizard/Button.h"
#include "wizard/ConvWindow.h"
#include "wizard/MediumStatic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace flow_test;
namespace fs = std::filesystem;

const char* const kLock = ".TobrinkaConverter.lock";
const char* const kLink = "ist ein Verweis (symbolischer Link) auf einen anderen Ort";
const char* const kForeign = "gehört einem anderen Benutzer";
// A line that, appended to /etc/passwd, would give its author root's powers.
const char* const kHostileLine = "evil::0:0:pwned:/root:/bin/bash";

struct Who {
    uid_t uid = 0;
    gid_t gid = 0;
    bool found = false;
};

Who AccountNamed(const char* name) {
    Who who;
    if (const passwd* pw = ::getpwnam(name)) {
        who.uid = pw->pw_uid;
        who.gid = pw->pw_gid;
        who.found = true;
    }
    return who;
}

// Every item below `folder` (and the folder) given to `who`, links as links.
void Own(const std::string& folder, const Who& who) {
    ASSERT_EQ(::lchown(folder.c_str(), who.uid, who.gid), 0) << folder;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it)
        ASSERT_EQ(::lchown(it->path().c_str(), who.uid, who.gid), 0) << it->path();
}

// The folder page's short notice names the item and what to do.
void ExpectNotice(const std::string& text, const std::string& item) {
    EXPECT_EQ(text.rfind("\"" + item + "\" ", 0), 0u) << text;
    const std::string way = "Bitte an einen anderen Ort verschieben.";
    EXPECT_EQ(text.size() >= way.size() ? text.substr(text.size() - way.size()) : "", way) << text;
}

// The refusal in full names the item, says why, that nothing changed, and what to do.
void ExpectRefusal(const std::string& text, const std::string& item, const std::string& why) {
    const std::string opening = "\"" + item + "\" in diesem Tobrinka 7 Ordner " + why;
    EXPECT_EQ(text.rfind(opening, 0), 0u) << text;
    EXPECT_NE(text.find("Es wurde nichts verändert."), std::string::npos) << text;
    EXPECT_NE(text.find("Bitte verschieben Sie \"" + item + "\" an einen anderen Ort"),
              std::string::npos)
        << text;
}

// A store that converts cleanly, with one more record whose date field holds a text with
// line breaks: were the conversion log written into a file of root's, this record would
// put the hostile line into it.
void WriteStoreWithHostileDate(const std::string& root) {
    WriteCleanLegacyStore(root, [](VDatabaseWriter& w) {
        ASSERT_TRUE(w.CreateTable("TERMIN", {{"TITLE", "VarChar"}, {"BEGINN", "DateTime"}}));
        w.Insert("TERMIN",
                 {VWriterValue::Text("Besuch"),
                  VWriterValue::Text(std::string("2009-01-01 08:00:00\n") + kHostileLine + "\n")});
    });
}

// The window on its welcome page, as a program starts it.
ConvWindow& FreshWindow() {
    ResetQuit();
    tobrinka_test::ResetWindowState();
    return tobrinka_test::Window();
}

bool LockIsFree(const std::string& root) {
    const int fd = ::open((root + "/" + kLock).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// ---- root on a folder of "nobody" ---------------------------------------------------------

// Root's own things outside the legacy folder, standing for /etc: a file only root may
// read and write ("passwd", 0600), a folder only root may enter ("apt.conf.d", 0700)
// holding files, and an empty folder of root's.
struct RootsOwn {
    std::string folder;
    std::string file;
    std::string dir;
    std::string empty;
};

RootsOwn MakeRootsOwn(const Home& home) {
    RootsOwn r;
    r.folder = home.MakeFolder(home.Temp().Path() + "/etc-of-root");
    r.file = r.folder + "/passwd";
    WriteFile(r.file, "root:x:0:0:root:/root:/bin/bash\n");
    ::chmod(r.file.c_str(), 0600);
    r.dir = r.folder + "/apt.conf.d";
    WriteFile(r.dir + "/00root", "APT::Get::Assume-Yes \"false\";\n");
    WriteFile(r.dir + "/tiefer/01root", "Acquire::Retries \"3\";\n");
    ::chmod(r.dir.c_str(), 0700);
    r.empty = r.folder + "/leer";
    fs::create_directory(r.empty);
    ::chmod(r.empty.c_str(), 0700);
    return r;
}

// The legacy folder of `who` on the home's Desktop, everything in it his.
std::string FolderOf(const Home& home, const Who& who, bool hostile) {
    const std::string root = home.Desktop() + "/MusterDB";
    if (hostile)
        WriteStoreWithHostileDate(root);
    else
        WriteCleanLegacyStore(root);
    home.MakeFolder(root);
    Own(root, who);
    return root;
}

enum class Target { RootsFile, RootsFolder, RootsEmptyFolder };

struct PlantCase {
    const char* name;
    const char* item; // the link, in the legacy folder
    Target target;
    const char* why; // what the refusal says of it
};

void PrintTo(const PlantCase& c, std::ostream* out) {
    *out << c.name;
}

// The link laid by the folder's owner before the run, with the folder "Logs" it needs.
void Plant(const std::string& root, const PlantCase& c, const RootsOwn& etc, const Who& owner) {
    const std::string item = c.item;
    if (item.rfind("Logs/", 0) == 0) {
        ASSERT_EQ(::mkdir((root + "/Logs").c_str(), 0755), 0);
        ASSERT_EQ(::lchown((root + "/Logs").c_str(), owner.uid, owner.gid), 0);
    }
    const std::string& target = c.target == Target::RootsFile     ? etc.file
                                : c.target == Target::RootsFolder ? etc.dir
                                                                  : etc.empty;
    const std::string link = root + "/" + item;
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    ASSERT_EQ(::lchown(link.c_str(), owner.uid, owner.gid), 0) << link;
}

class PlantedLinkAsRoot : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedLinkAsRoot, IsRefusedOnTheFolderPageAndNothingOutsideChanges) {
    const PlantCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root converts a folder that belongs to another account";
    const Who nobody = AccountNamed("nobody");
    ASSERT_TRUE(nobody.found) << "no account \"nobody\"";
    Home home;
    tobrinka_test::EnsureApplication();
    const RootsOwn etc = MakeRootsOwn(home);
    const std::string root = FolderOf(home, nobody, /*hostile*/ true);
    Plant(root, c, etc, nobody);
    const Listing etcBefore = ListingOf(etc.folder);
    const Listing before = ListingOf(root);
    ServerGuard guard(root + "/Database");
    ConvWindow& w = tobrinka_test::Window();
    guard.Watch(w);

    const wizard_driver::Report report = DriveOnce(PictureFolder(std::string("link-") + c.name));

    EXPECT_EQ(report.pagesSeen, (std::vector<Int32>{0, 1})) << "the folder page stays";
    EXPECT_FALSE(report.finished);
    ASSERT_EQ(report.dialogs.size(), 1u) << wizard_driver::FormatReport(report);
    const std::string page = "folder page: ";
    ASSERT_EQ(report.dialogs[0].rfind(page, 0), 0u) << report.dialogs[0];
    ExpectNotice(report.dialogs[0].substr(page.size()), c.item);
    EXPECT_EQ(ListingOf(etc.folder), etcBefore) << "root's files and folders as they were";
    EXPECT_EQ(ReadFile(etc.file).find(kHostileLine), std::string::npos);
    EXPECT_EQ(AfterRun(root, before), before);
    EXPECT_TRUE(ProcessesMentioning(root).empty()) << "a server was started";
    EXPECT_EQ(guard.RunningPid(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Links, PlantedLinkAsRoot,
    ::testing::Values(
        PlantCase{"ConversionLogToRootsFile", "Logs/Conversion_Log.txt", Target::RootsFile, kLink},
        PlantCase{"ServerLogToRootsFile", "Logs/PostgreSQL_LOG", Target::RootsFile, kLink},
        PlantCase{"LogsToRootsFolder", "Logs", Target::RootsFolder, kLink},
        PlantCase{"DatabaseToRootsEmptyFolder", "Database", Target::RootsEmptyFolder, kLink},
        PlantCase{"DatabaseToRootsFolderWithFiles", "Database", Target::RootsFolder, kLink},
        PlantCase{"LockToRootsFile", kLock, Target::RootsFile, "ist keine normale Datei"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without links the folder converts, and everything the run made in it is its owner's.
TEST(NobodysFolderAsRoot, ConvertsEveryRecordAndAllItMakesIsTheOwners) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root converts a folder that belongs to another account";
    const Who nobody = AccountNamed("nobody");
    ASSERT_TRUE(nobody.found) << "no account \"nobody\"";
    Home home;
    tobrinka_test::EnsureApplication();
    const std::string root = FolderOf(home, nobody, /*hostile*/ false);
    const std::string data = root + "/Database";
    ServerGuard guard(data);
    ConvWindow& w = tobrinka_test::Window();
    guard.Watch(w);

    const wizard_driver::Report report = DriveOnce(PictureFolder("link-none"));

    EXPECT_EQ(report.pagesSeen, (std::vector<Int32>{0, 1, 2, 3}));
    EXPECT_EQ(report.finishedTitle, "Konvertierung erfolgreich abgeschlossen");
    EXPECT_EQ(guard.RunningPid(), 0);
    for (const std::string& made :
         {std::string("Database/PG_VERSION"), std::string("Database/") + kFinishedMarkName,
          std::string("Logs/PostgreSQL_LOG"), std::string(kLock)})
        EXPECT_TRUE(Exists(root + "/" + made)) << made;
    std::vector<std::string> notTheOwners;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != nobody.uid ||
            st.st_gid != nobody.gid)
            notTheOwners.push_back(fs::relative(it->path(), root).string() + " " +
                                   std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid));
    }
    EXPECT_EQ(notTheOwners, std::vector<std::string>{});

    // Every record, in the database opened again (the launcher runs its server as the
    // folder's owner).
    ASSERT_EQ(StartConverted(root), "");
    {
        tobrinka_test::PGconnPtr db = tobrinka_test::Connect(tobrinka_test::PostmasterPort(data),
                                                             "data", Settings::DatabasePassword());
        ASSERT_EQ(PQstatus(db.get()), CONNECTION_OK) << PQerrorMessage(db.get());
        ExpectCleanStoreRows(db.get());
    }
    EXPECT_EQ(StopConverted(root), "");
    guard.StopIfRunning();
    EXPECT_TRUE(ProcessesMentioning(root).empty());
}

// ---- "Database" switched while a failed run removes what it made ---------------------------

// A process of the folder's owner swaps "Database" (a real folder) with a link to a folder
// of root's again and again while runs fail after initdb.
TEST(SwitchedDatabase, AFailedRunsRemovalNeverReachesRootsFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root converts a folder that belongs to another account";
    const Who nobody = AccountNamed("nobody");
    ASSERT_TRUE(nobody.found) << "no account \"nobody\"";
    Home home;
    tobrinka_test::EnsureApplication();
    const RootsOwn etc = MakeRootsOwn(home);
    const std::string root = FolderOf(home, nobody, /*hostile*/ false);
    const Listing etcBefore = ListingOf(etc.folder);
    // initdb fails after it has made part of a cluster, as the folder's owner (as the
    // launcher runs it) and through the path it was given, whatever stands there then.
    const std::string runs = home.Temp().Path() + "/initdb.runs";
    ::Machine::Current().ExecutablePath = AppWithPrograms(
        home,
        {{"initdb", "echo run >> '" + runs +
                        "'\n"
                        "for d; do :; done\n"
                        "/usr/bin/setpriv --reuid=" +
                        std::to_string(nobody.uid) + " --regid=" + std::to_string(nobody.gid) +
                        " --clear-groups /bin/sh -c 'mkdir -p \"$1/base/1\" \"$1/global\" "
                        "&& for f in 1 2 3; do echo x > \"$1/base/1/$f\"; done "
                        "&& echo 15 > \"$1/PG_VERSION\"' sh \"$d\"\n"
                        "echo 'initdb: abgebrochen' >&2\nexit 1"}});
    ServerGuard guard(root + "/Database");
    guard.Watch(tobrinka_test::Window());

    int tries = 0;
    long failedInitdb = 0;
    {
        Switcher switcher(root, "Database", {etc.dir}, nobody.uid, nobody.gid);
        ASSERT_TRUE(switcher.Running());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            const wizard_driver::Report report = DriveOnce("");
            ++tries;
            ASSERT_FALSE(report.timedOut) << wizard_driver::FormatReport(report);
            EXPECT_NE(report.finishedTitle, "Konvertierung erfolgreich abgeschlossen");
            if (HasFailure())
                break;
        }
        const std::string initdbRuns = ReadFile(runs);
        failedInitdb = std::count(initdbRuns.begin(), initdbRuns.end(), '\n');
        std::cout << tries << " runs, " << switcher.Swaps() << " swaps, " << failedInitdb
                  << " failed initdb runs\n";
    }
    EXPECT_GT(failedInitdb, 0) << "no run came as far as initdb: the removal was never tried";
    EXPECT_EQ(ListingOf(etc.folder), etcBefore) << "root's folder still holds every file";
    EXPECT_TRUE(ProcessesMentioning(root).empty());
    EXPECT_EQ(guard.RunningPid(), 0);
}

// ---- a folder shared by two accounts -------------------------------------------------------

struct SharedCase {
    const char* name;
    const char* item; // laid by the other account
    bool link;        // a link to the other account's folder, else a folder of its own
    const char* why;
};

void PrintTo(const SharedCase& c, std::ostream* out) {
    *out << c.name;
}

// The account's legacy folder in a folder of root's open to everyone (mode 1777), its
// store the account's.
void MakeShared(const AccountHome& home, bool hostile) {
    const std::string root = home.Root();
    if (hostile)
        WriteStoreWithHostileDate(root);
    else
        WriteCleanLegacyStore(root);
    home.Hand();
    ASSERT_EQ(::chown(root.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(root.c_str(), 01777), 0);
}

class SharedFolder : public ::testing::TestWithParam<SharedCase> {};

// The converter runs as "nobody" on a folder of root's open to everyone (mode 1777); the
// account "daemon" laid "Logs" or "Database" there beforehand, into a folder everyone may
// write.
TEST_P(SharedFolder, AnotherAccountsItemIsRefusedAndGetsNothing) {
    const SharedCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "two accounts and a folder of root's need root to be laid out";
    const Who daemon = AccountNamed("daemon");
    ASSERT_TRUE(daemon.found) << "no account \"daemon\"";
    AccountHome home;
    ASSERT_TRUE(home.Who().error.empty()) << home.Who().error;
    ASSERT_NE(home.Who().uid, daemon.uid);
    const std::string root = home.Root();
    MakeShared(home, /*hostile*/ true);
    const std::string theirs = home.Temp().MakeFolder("ablage-daemon");
    WriteFile(theirs + "/notiz.txt", "meine Notiz\n");
    const std::string laid = root + "/" + c.item;
    if (c.link) {
        ASSERT_EQ(::symlink(theirs.c_str(), laid.c_str()), 0);
    } else {
        ASSERT_EQ(::mkdir(laid.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(laid.c_str(), 0777), 0);
    }
    Own(theirs, Who{daemon.uid, daemon.gid, true});
    ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::lchown(laid.c_str(), daemon.uid, daemon.gid), 0);
    const Listing theirsBefore = ListingOf(theirs);
    const Listing before = ListingOf(root);

    int exitCode = 0;
    const std::string report = home.Drive(std::string("shared-") + c.name, &exitCode);

    const std::string answered = "Answered:            folder page: ";
    const auto at = report.find(answered);
    ASSERT_NE(at, std::string::npos) << report;
    const std::string page = report.substr(at + answered.size());
    ExpectNotice(page.substr(0, page.find('\n')), c.item);
    EXPECT_EQ(report.find("Finished page:"), std::string::npos) << report;
    EXPECT_EQ(ListingOf(theirs), theirsBefore) << "nothing lands in the other account's folder";
    EXPECT_EQ(AfterRun(root, before), before);
    ExpectNothingLeft(home.Who(), root, home.Home());
}

INSTANTIATE_TEST_SUITE_P(
    Items, SharedFolder,
    ::testing::Values(SharedCase{"LogsALinkToTheOthersFolder", "Logs", true, kLink},
                      SharedCase{"LogsAFolderOfTheOther", "Logs", false, kForeign},
                      SharedCase{"DatabaseALinkToTheOthersFolder", "Database", true, kLink},
                      SharedCase{"DatabaseAFolderOfTheOther", "Database", false, kForeign}),
    [](const auto& info) { return std::string(info.param.name); });

// With nothing laid by another account, the shared folder converts, and what the run made
// there is the converter's.
TEST(SharedFolderFree, ConvertsAndAllItMakesIsTheConvertersOwn) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a folder of root's needs root to be laid out";
    AccountHome home;
    ASSERT_TRUE(home.Who().error.empty()) << home.Who().error;
    const std::string root = home.Root();
    MakeShared(home, /*hostile*/ false);

    int exitCode = 0;
    const std::string report = home.Drive("shared-free", &exitCode);

    EXPECT_EQ(exitCode, 0) << report;
    EXPECT_NE(report.find("Finished page:       Konvertierung erfolgreich abgeschlossen"),
              std::string::npos)
        << report;
    for (const char* made : {"Database", "Logs", "Logs/PostgreSQL_LOG", kLock}) {
        struct stat st {};
        ASSERT_EQ(::lstat((root + "/" + made).c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_uid, home.Who().uid) << made;
    }
    ExpectNothingLeft(home.Who(), root, home.Home());
}

// ---- the folder page, for any account ------------------------------------------------------

enum class Laid { LinkToFile, LinkToFolder, Fifo, File, Folder };

struct PageCase {
    const char* name;
    const char* item;
    Laid laid;
    const char* why;
};

void PrintTo(const PageCase& c, std::ostream* out) {
    *out << c.name;
}

// Lays `item` in the legacy folder (with "Logs" when it lies inside), pointing at things
// outside it.
void Lay(const std::string& root, const PageCase& c, const std::string& outside) {
    const std::string item = c.item;
    if (item.rfind("Logs/", 0) == 0)
        fs::create_directories(root + "/Logs");
    const std::string path = root + "/" + item;
    fs::remove_all(path);
    switch (c.laid) {
    case Laid::LinkToFile:
        fs::create_symlink(outside + "/datei", path);
        break;
    case Laid::LinkToFolder:
        fs::create_directory_symlink(outside + "/ordner", path);
        break;
    case Laid::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        break;
    case Laid::File:
        WriteFile(path, "kein Ordner\n");
        break;
    case Laid::Folder:
        fs::create_directory(path);
        break;
    }
}

std::string MakeOutside(const Home& home) {
    const std::string outside = home.MakeFolder(home.Temp().Path() + "/draussen");
    WriteFile(outside + "/datei", "nicht von dieser Konvertierung\n");
    WriteFile(outside + "/ordner/darin", "auch nicht\n");
    return outside;
}

class RefusedItem : public ::testing::TestWithParam<PageCase> {};
class RefusedAtTheStart : public ::testing::TestWithParam<PageCase> {};

// Laid before the folder page: the page says what is wrong and offers no start.
TEST_P(RefusedItem, TheFolderPageNamesItAndOffersNoStart) {
    const PageCase& c = GetParam();
    Home home;
    tobrinka_test::EnsureApplication();
    const std::string outside = MakeOutside(home);
    const std::string root = home.Desktop() + "/MusterDB";
    WriteCleanLegacyStore(root);
    Lay(root, c, outside);
    const Listing before = ListingOf(root);
    const Listing outsideBefore = ListingOf(outside);
    ConvWindow& w = FreshWindow();

    w.mPagePanel->SetValue(1);

    EXPECT_EQ(w.mPagePanel->Value(), 1);
    EXPECT_FALSE(w.StartButton->Visible());
    ExpectNotice(w.ErrTx->Text(), c.item);
    EXPECT_EQ(AfterRun(root, before), before);
    EXPECT_EQ(ListingOf(outside), outsideBefore);
    EXPECT_FALSE(w.DatabaseFd.Valid());
    EXPECT_FALSE(w.LogsFd.Valid());
    EXPECT_FALSE(w.RunLock.Valid()) << "a refused folder is let go";
    if (std::string(c.item) != kLock) {
        EXPECT_TRUE(LockIsFree(root));
    }
}

// Laid between the folder page and the start: the start says so in a box and on the page,
// and the run does not begin.
TEST_P(RefusedAtTheStart, TheStartNamesItWhenItCameAfterThePage) {
    const PageCase& c = GetParam();
    Home home;
    tobrinka_test::EnsureApplication();
    const std::string outside = MakeOutside(home);
    const std::string root = home.Desktop() + "/MusterDB";
    WriteCleanLegacyStore(root);
    ConvWindow& w = FreshWindow();
    w.mPagePanel->SetValue(1);
    ASSERT_TRUE(RunUntil([&w] { return w.StartButton->Visible(); }, std::chrono::seconds(10)))
        << w.ErrTx->Text();
    Lay(root, c, outside);
    const Listing before = ListingOf(root);
    const Listing outsideBefore = ListingOf(outside);

    wizard_driver::Click(*w.StartButton);

    EXPECT_EQ(w.mPagePanel->Value(), 1);
    EXPECT_FALSE(w.StartButton->Visible());
    ExpectNotice(w.ErrTx->Text(), c.item);
    ASSERT_EQ(home.Machine().MessageBoxes().size(), 1u);
    ExpectRefusal(home.Machine().MessageBoxes()[0], c.item, c.why);
    EXPECT_FALSE(w.RunActive);
    EXPECT_EQ(AfterRun(root, before), before);
    EXPECT_EQ(ListingOf(outside), outsideBefore);
    EXPECT_TRUE(LockIsFree(root));
}

// Items the run makes or opens after the folder page; the lock file is held from that page
// on and is looked at before it.
const PageCase kRunItems[] = {
    {"LogsALink", "Logs", Laid::LinkToFolder, kLink},
    {"DatabaseALink", "Database", Laid::LinkToFolder, kLink},
    {"ConversionLogALink", "Logs/Conversion_Log.txt", Laid::LinkToFile, kLink},
    {"ServerLogALink", "Logs/PostgreSQL_LOG", Laid::LinkToFile, kLink},
    {"ConversionLogAFifo", "Logs/Conversion_Log.txt", Laid::Fifo,
     "ist weder ein Ordner noch eine normale Datei"},
    {"ServerLogAFolder", "Logs/PostgreSQL_LOG", Laid::Folder, "ist keine Datei"},
    {"DatabaseAFile", "Database", Laid::File, "ist kein Ordner"},
    {"LogsAFile", "Logs", Laid::File, "ist kein Ordner"},
};
const PageCase kLockItems[] = {
    {"LockALink", kLock, Laid::LinkToFile, "ist keine normale Datei"},
    {"LockAFifo", kLock, Laid::Fifo, "ist keine normale Datei"},
};

auto CaseName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Run, RefusedItem, ::testing::ValuesIn(kRunItems), CaseName);
INSTANTIATE_TEST_SUITE_P(Lock, RefusedItem, ::testing::ValuesIn(kLockItems), CaseName);
INSTANTIATE_TEST_SUITE_P(Run, RefusedAtTheStart, ::testing::ValuesIn(kRunItems), CaseName);

} // namespace
