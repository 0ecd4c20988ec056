// The legacy folder on a small file system that fills up in the middle of the pass (or
// before it, while the cluster is made), the converter run as a program by root or by the
// folder's own account: the run never ends "mit Fehlern" without its log, leaves no server
// running and no "Database" that passes for a converted one; with room again, the next
// start converts every record of the store.

#include "tests/wizard_flow/DriverProcess.h"
#include "tests/wizard_flow/FlowSupport.h"

#include "platform/settings/Settings.h"
#include "tools/make-legacy-store/LegacyStore.h"
#include "wizard/ConvWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace flow_test;
namespace fs = std::filesystem;

const char* const kSucceeded = "Konvertierung erfolgreich abgeschlossen";
const char* const kFailed = "Konvertierung fehlgeschlagen";
const char* const kLogNotWritten =
    "Das Protokoll Conversion_Log.txt konnte nicht geschrieben werden";

// A file system of its own for one folder, seen by this thread and every program it starts
// from now on: the thread moves into a mount namespace of its own (nothing mounted there
// reaches the rest of the machine) and a tmpfs of the given size is laid over the folder.
// tmpfs keeps nothing back for root, so the converter meets the full disk as any account.
class SmallFileSystem {
public:
    explicit SmallFileSystem(std::string path) : path_(std::move(path)) {}
    ~SmallFileSystem() {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Empty when mounted, else why not.  The file system's top folder belongs to `owner`.
    std::string Mount(const std::string& size, const Account& owner) {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("unshare: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("private mounts: ") + std::strerror(errno);
        if (::mount("tobrinka-full-disk", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    ("size=" + size + ",mode=0755,uid=" + std::to_string(owner.uid) +
                     ",gid=" + std::to_string(owner.gid))
                        .c_str()) != 0)
            return std::string("tmpfs: ") + std::strerror(errno);
        mounted_ = true;
        return std::string();
    }
    // Room again: the same file system, larger.
    std::string Resize(const std::string& size) {
        if (::mount("tobrinka-full-disk", path_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                    ("size=" + size).c_str()) != 0)
            return std::strerror(errno);
        return std::string();
    }

private:
    std::string path_;
    bool mounted_ = false;
};

bool LockIsFree(const std::string& root) {
    const int fd = ::open((root + "/.TobrinkaConverter.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct FullDiskCase {
    const char* name;
    const char* size;    // of the legacy folder's file system
    const char* account; // who runs the converter and owns the folder; empty: root
};

void PrintTo(const FullDiskCase& c, std::ostream* out) {
    *out << c.name;
}

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, TheRunFailsWithItsLogToldAndTheNextStartWithRoomConvertsEveryRecord) {
    const FullDiskCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the legacy folder is put on a small file system of its "
                        "own, mounted in a mount namespace of this test";
    const std::optional<Account> who =
        std::string(c.account).empty() ? std::optional<Account>(Self()) : OtherAccount(c.account);
    if (!who)
        GTEST_SKIP() << "the machine lacks the account " << c.account;
    tobrinka_test::EnsureApplication();
    tobrinka_test::TempDir temp("tobrinka-full-disk");
    const std::string home = temp.Path() + "/home";
    MakeDriverHome(home, *who);
    const std::string root = home + "/Desktop/MusterDB";
    fs::create_directory(root);

    SmallFileSystem disk(root);
    if (const std::string why = disk.Mount(c.size, *who); !why.empty())
        GTEST_SKIP() << "no file system of its own for the legacy folder here: " << why;
    legacy_store::Options options;
    options.root = root;
    options.records = 20000;
    options.key = Settings::LegacyKey();
    const legacy_store::Result generated = legacy_store::Generate(options);
    ASSERT_TRUE(generated.ok) << generated.error;
    // The user's own store.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ::lchown(entry.path().c_str(), who->uid, who->gid);

    {
        SCOPED_TRACE("the disk fills up");
        DriverRun run(*who, home, temp.Path() + "/pictures-full");
        int exitCode = 0;
        const std::string report = run.Finish(std::chrono::minutes(10), &exitCode);
        EXPECT_TRUE(EndLeftovers(run.Marker(), root).empty()) << "a server outlived the run";

        const std::string title = ReportField(report, "Finished page");
        const std::string text = ReportField(report, "Finished text");
        ASSERT_FALSE(title.empty()) << report;
        ASSERT_NE(title, kSucceeded) << "the file system did not fill up\n" << report;
        // Either the page says that the log could not be written, and why, or the log
        // holds every entry the run made.
        const std::string given = ReportField(report, "Log entries written");
        const size_t logged = ReadLog(root + "/Logs/Conversion_Log.txt").size();
        const bool saysWhy = title == kFailed && Contains(text, kLogNotWritten) &&
                             Contains(text, std::strerror(ENOSPC));
        const bool logWhole = !given.empty() && std::to_string(logged) == given;
        EXPECT_TRUE(saysWhy || logWhole) << "the run ended \"" << title << "\"; the log holds "
                                         << logged << " of " << given << " entries\n"
                                         << report;

        // Ready for another try: nothing that passes for a converted database, the folder
        // free for the next converter.
        EXPECT_FALSE(Exists(root + "/Database/" + kFinishedMarkName));
        EXPECT_TRUE(LockIsFree(root));
    }

    {
        SCOPED_TRACE("room again");
        ASSERT_EQ(disk.Resize("2g"), "");
        DriverRun run(*who, home, temp.Path() + "/pictures-room");
        int exitCode = 0;
        const std::string report = run.Finish(std::chrono::minutes(10), &exitCode);
        EXPECT_TRUE(EndLeftovers(run.Marker(), root).empty()) << "a server outlived the run";
        EXPECT_EQ(exitCode, 0) << report;
        EXPECT_EQ(ReportField(report, "Finished page"), kSucceeded)
            << report << ReadFile(root + "/Logs/Conversion_Log.txt");
        EXPECT_TRUE(Exists(root + "/Database/" + kFinishedMarkName));

        // Every record, counted against what the store's summary says it holds.
        {
            const ReopenedDatabase db(*who, home, root + "/Database", root + "/Logs/check.log");
            ASSERT_TRUE(db.Open()) << db.Error();
            EXPECT_EQ(db.Tables(), ConvertedRows(generated.summary));
            for (const auto& [table, count] : ConvertedLinks(generated.summary))
                EXPECT_EQ(db.Value("select count(*) from " + table + " where attid > 0"),
                          std::to_string(count))
                    << table;
        }
        EXPECT_TRUE(EndLeftovers(run.Marker(), root).empty()) << "the reopened server stayed";
    }
}

INSTANTIATE_TEST_SUITE_P(Where, FullDisk,
                         ::testing::Values(
                             // The store and the new cluster fit, the pass does not.
                             FullDiskCase{"InThePass", "45m", ""},
                             FullDiskCase{"InThePassOfAnAccount", "45m", "nobody"},
                             // The cluster does not fit.
                             FullDiskCase{"WhileTheClusterIsMade", "30m", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
