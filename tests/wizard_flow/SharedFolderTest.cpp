// One legacy folder that several accounts of the machine can reach, the converter run as a
// program by each: two started together convert the store once and the one that comes
// second changes nothing; another account's FIFO where the lock file belongs is refused at
// once, with nothing made.

#include "tests/wizard_flow/DriverProcess.h"
#include "tests/wizard_flow/FlowSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace flow_test;
namespace fs = std::filesystem;

const char* const kLockName = ".TobrinkaConverter.lock";
// What a converter says that meets another one on its folder: on the folder page, or in a
// box when the other took the folder between the two pages.
const char* const kBusyPage =
    "folder page: Dieser Ordner wird gerade von einem anderen Konverter bearbeitet.";
const char* const kBusyBox = "message box: Dieser Tobrinka 7 Ordner wird gerade von einem "
                             "anderen Tobrinka Converter konvertiert.";
// What it says when the other's conversion has already ended (a busy machine may hold the
// second back that long).
const char* const kConverted = "In diesem Ordner befindet sich bereits eine Tobrinka 8 Datenbank";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Both accounts every Debian system has; none is added to the machine.
std::optional<std::pair<Account, Account>> TwoAccounts(std::string& why) {
    if (::geteuid() != 0) {
        why = "needs root: the converter is run as two other accounts through runuser";
        return std::nullopt;
    }
    const auto nobody = OtherAccount("nobody");
    const auto daemon = OtherAccount("daemon");
    if (!nobody || !daemon) {
        why = "the machine lacks the account \"nobody\" or \"daemon\"";
        return std::nullopt;
    }
    return std::make_pair(*nobody, *daemon);
}

// Every item below `folder` that belongs to `uid`.
std::vector<std::string> OwnedBy(const std::string& folder, uid_t uid) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && st.st_uid == uid)
            found.push_back(fs::relative(it->path(), folder).string());
    }
    return found;
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// What a run made in the shared folder goes again; the store stays.
void Clean(const std::string& root) {
    for (const std::string& name : Names(root))
        if (name != "Data" && name != "Attachments")
            fs::remove_all(root + "/" + name);
}

// Two converters of two accounts started on one shared folder (root's, mode 1777, as a
// folder for several users is), between 0 and 100 ms apart, twenty times, each account
// first in turn: each time one converts every record once, and the other meets the lock
// (or, held back long enough, the finished conversion), says so and leaves nothing of its
// own, not even the lock file: that is the converting account's, which notes its run in it.
// No server is left.
TEST(SharedFolder, TwoAccountsStartedTogetherConvertOnceAndTheSecondChangesNothing) {
    std::string why;
    const auto accounts = TwoAccounts(why);
    if (!accounts)
        GTEST_SKIP() << why;
    tobrinka_test::EnsureApplication();
    tobrinka_test::TempDir temp("tobrinka-shared");
    const std::string root = temp.Path() + "/Gemeinsam";
    WriteCleanLegacyStore(root);
    ASSERT_EQ(::chmod(root.c_str(), 01777), 0);
    const Account who[2] = {accounts->first, accounts->second};
    std::string homes[2];
    for (int i = 0; i < 2; ++i) {
        homes[i] = temp.Path() + "/home-" + who[i].name;
        MakeDriverHome(homes[i], who[i], root);
    }
    const std::vector<std::string> store[2] = {Snapshot(root + "/Data"),
                                               Snapshot(root + "/Attachments")};
    // The clean store: every record once, the list moved to its new table.
    const std::map<std::string, long> expectedRows = {
        {"note", 2},  {"account", 1}, {"textmodule", 1},
        {"maxid", 5}, {"l_268", 1},   {"l_270hjmqctccyqlqckq", 1}};

    const int tries = 20;
    for (int t = 0; t < tries; ++t) {
        Clean(root);
        const int firstIndex = t % 2;
        const int apart = t * 100 / (tries - 1);
        SCOPED_TRACE("try " + std::to_string(t + 1) + ": " + who[firstIndex].name + " first, " +
                     std::to_string(apart) + " ms before " + who[1 - firstIndex].name);

        std::string reports[2];
        int codes[2] = {0, 0};
        std::string markers[2];
        {
            std::optional<DriverRun> runs[2];
            runs[firstIndex].emplace(who[firstIndex], homes[firstIndex],
                                     homes[firstIndex] + "/pictures");
            std::this_thread::sleep_for(std::chrono::milliseconds(apart));
            runs[1 - firstIndex].emplace(who[1 - firstIndex], homes[1 - firstIndex],
                                         homes[1 - firstIndex] + "/pictures");
            for (int i = 0; i < 2; ++i) {
                reports[i] = runs[i]->Finish(std::chrono::minutes(5), &codes[i]);
                markers[i] = runs[i]->Marker();
            }
        }
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(EndLeftovers(markers[i], root).empty())
                << "a process of " << who[i].name << "'s run outlived it";

        int winner = -1;
        int refused = 0;
        for (int i = 0; i < 2; ++i) {
            const std::string answered = ReportField(reports[i], "Answered");
            if (ReportField(reports[i], "Finished page") ==
                    "Konvertierung erfolgreich abgeschlossen" &&
                codes[i] == 0)
                winner = winner == -1 ? i : -2;
            else if ((Contains(answered, kBusyPage) || Contains(answered, kBusyBox) ||
                      Contains(answered, kConverted)) &&
                     ReportField(reports[i], "Finished page").empty())
                ++refused;
        }
        ASSERT_GE(winner, 0) << "not exactly one converted\n" << reports[0] << "\n" << reports[1];
        EXPECT_EQ(refused, 1) << "the other did not report the lock\n"
                              << reports[0] << "\n"
                              << reports[1];
        const Account& won = who[winner];
        const Account& lost = who[1 - winner];

        // The folder as the converting run leaves it alone: its two folders and the lock
        // file, all of them its own, the store untouched, nothing of the other account.
        EXPECT_EQ(Names(root),
                  (std::set<std::string>{kLockName, "Attachments", "Data", "Database", "Logs"}));
        EXPECT_EQ(OwnedBy(root, lost.uid), std::vector<std::string>()) << lost.name;
        struct stat st {};
        ASSERT_EQ(::lstat((root + "/" + kLockName).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, won.uid);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(st.st_size, 0) << "the lock file still says a run is under way";
        for (const char* folder : {"Database", "Logs"}) {
            ASSERT_EQ(::lstat((root + "/" + folder).c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, won.uid) << folder;
        }
        EXPECT_EQ(Snapshot(root + "/Data"), store[0]);
        EXPECT_EQ(Snapshot(root + "/Attachments"), store[1]);

        // Every record once, in the database opened again as its owner.
        {
            const ReopenedDatabase db(won, homes[winner], root + "/Database",
                                      root + "/Logs/check.log");
            ASSERT_TRUE(db.Open()) << db.Error();
            EXPECT_EQ(db.Tables(), expectedRows);
        }
        EXPECT_TRUE(EndLeftovers(markers[winner], root).empty()) << "the reopened server stayed";
    }
}

struct FifoCase {
    const char* name;
    const char* converter; // the account that runs the converter; empty: root itself
    const char* folderOwner;
    mode_t folderMode;
    const char* fifoOwner; // another account than the converter's and the folder's
};

void PrintTo(const FifoCase& c, std::ostream* out) {
    *out << c.name;
}

class LockFifo : public ::testing::TestWithParam<FifoCase> {};

// A FIFO of another account (mode 0644) where the lock file belongs: "Weiter" answers at once
// with a message on the folder page that names the lock file, and nothing in the folder is
// made, changed or taken away.  A converter that waits in open() on the FIFO never reaches
// the folder page; the test ends it after a while.
TEST_P(LockFifo, WeiterAnswersAtOnceNamingTheLockFileAndMakesNothing) {
    const FifoCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the FIFO and the folder belong to other accounts";
    const std::optional<Account> converter = std::string(c.converter).empty()
                                                 ? std::optional<Account>(Self())
                                                 : OtherAccount(c.converter);
    const std::optional<Account> folderOwner = std::string(c.folderOwner) == "root"
                                                   ? std::optional<Account>(Self())
                                                   : OtherAccount(c.folderOwner);
    const std::optional<Account> fifoOwner = OtherAccount(c.fifoOwner);
    if (!converter || !folderOwner || !fifoOwner)
        GTEST_SKIP() << "the machine lacks one of the accounts of this case";
    tobrinka_test::EnsureApplication();
    tobrinka_test::TempDir temp("tobrinka-lock-fifo");
    const std::string home = temp.Path() + "/home";
    MakeDriverHome(home, *converter);
    const std::string root = home + "/Desktop/MusterDB";
    WriteCleanLegacyStore(root);
    ::lchown(root.c_str(), folderOwner->uid, folderOwner->gid);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ::lchown(entry.path().c_str(), folderOwner->uid, folderOwner->gid);
    ASSERT_EQ(::chmod(root.c_str(), c.folderMode), 0);
    const std::string lock = root + "/" + kLockName;
    ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
    ASSERT_EQ(::lchown(lock.c_str(), fifoOwner->uid, fifoOwner->gid), 0);
    const std::vector<std::string> before = Snapshot(root, /*times*/ true);

    // The driver's own limit cannot end a wizard held in a system call: the test ends it.
    DriverRun run(*converter, home, home + "/pictures", /*time limit*/ 10);
    int exitCode = 0;
    const std::string report = run.Finish(std::chrono::seconds(30), &exitCode);

    EXPECT_TRUE(EndLeftovers(run.Marker(), root).empty());
    EXPECT_FALSE(Contains(report, "Time limit reached")) << report;
    EXPECT_FALSE(Contains(report, "ended by the test")) << report;
    EXPECT_EQ(ReportField(report, "Pages seen"), "0 (welcome) 1 (folder)") << report;
    const std::string answered = ReportField(report, "Answered");
    EXPECT_EQ(answered.rfind("folder page: ", 0), 0u) << report;
    EXPECT_TRUE(Contains(answered, kLockName)) << report;
    EXPECT_TRUE(ReportField(report, "Finished page").empty()) << report;
    EXPECT_EQ(Snapshot(root, /*times*/ true), before);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, LockFifo,
    ::testing::Values(FifoCase{"AnAccountInItsOwnFolder", "nobody", "nobody", 0755, "daemon"},
                      FifoCase{"AnAccountInASharedFolder", "daemon", "root", 01777, "nobody"},
                      FifoCase{"RootInASharedFolder", "", "root", 01777, "nobody"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
