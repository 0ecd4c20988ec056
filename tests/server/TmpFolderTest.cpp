// What the run puts in /tmp, and what it takes away from there: /tmp itself must be root's
// (or this account's) and sticky; a leftover of a converter counts as a dead run's only
// when no process, in whatever process id namespace, holds its lock, and only the server
// account's are taken.  A folder of the test stands for /tmp.

#include "tests/server/ServerTestSupport.h"
#include "tests/support/ServerFixture.h"

#include "platform/framework/App.h"
#include "platform/framework/HeldFolder.h"
#include "platform/framework/UniqueFd.h"
#include "server/ServerSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A process id that no process has at the moment.
long GoneProcess() {
    for (long pid = 4194000; pid > 300000; --pid)
        if (!tobrinka_test::ProcessAlive(pid))
            return pid;
    return 0;
}

// A folder standing for /tmp: sticky, writable by everyone, as /tmp is.
std::string StandInTmp(const tobrinka_test::TempDir& temp, mode_t mode = 01777) {
    const std::string tmp = temp.MakeFolder("tmp");
    ::chmod(tmp.c_str(), mode);
    return tmp;
}

// ---- /tmp itself ---------------------------------------------------------------------------

// Only a real, sticky folder of root's (or of this account's) is used: without the sticky
// bit others may rename the run's folders; a link may lead anywhere.
TEST(TmpFolder, OnlyARealStickyFolderOfRootsOrOursIsUsed) {
    tobrinka_test::TempDir temp;
    MachineScope scope;
    struct Case {
        const char* what;
        mode_t mode;
        bool link;
        bool foreign; // given to another account (root only)
        bool usable;
    };
    std::vector<Case> cases = {
        {"sticky, writable by all", 01777, false, false, true},
        {"writable by all without the sticky bit", 0777, false, false, false},
        {"writable by the group without the sticky bit", 0775, false, false, false},
        {"a link to a sticky folder", 01777, true, false, false},
        {"only ours, without the sticky bit", 0755, false, false, false},
    };
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() == 0 && nobody)
        cases.push_back({"sticky, another account's", 01777, false, true, false});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string real = temp.MakeFolder("t" + std::to_string(++n));
        ::chmod(real.c_str(), c.mode);
        if (c.foreign)
            ASSERT_EQ(::chown(real.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        std::string tmp = real;
        if (c.link) {
            tmp = real + "-link";
            fs::create_directory_symlink(real, tmp);
        }
        Machine::Current().TmpRoot = tmp;
        const String why = server_detail::TmpUnusable();
        EXPECT_EQ(why.empty(), c.usable) << why;
        if (!c.usable) {
            EXPECT_NE(why.find("\"" + tmp + "\""), String::npos) << why;
            EXPECT_NE(why.find("Sticky-Bit"), String::npos) << why;
        }
    }
}

// ---- leftovers of converters ----------------------------------------------------------------

// The account whose leftovers a start may take: the server's.  As root another account
// (PostgreSQL refuses root), else this one.
struct ServerAccount {
    uid_t uid;
    gid_t gid;
};

std::optional<ServerAccount> TheServerAccount() {
    if (::geteuid() != 0)
        return ServerAccount{::geteuid(), ::getegid()};
    if (const passwd* nobody = ::getpwnam("nobody"))
        return ServerAccount{nobody->pw_uid, nobody->pw_gid};
    return std::nullopt;
}

enum class Lock { Free, HeldByALiveProcess, Missing, ALink };
enum class Owner { Server, Root, Other };

struct FolderCase {
    const char* what;
    bool liveIdHere; // named with the id of a process running here
    Owner owner;
    mode_t mode;
    Lock lock;
    bool aLinkToAFolder;
    bool swept;
};

// A socket folder of a live converter in another process id namespace sharing /tmp (a
// container) bears an id that runs nowhere here: its lock, held by a live process of the
// test, is what keeps it.  Only a folder of the server account that looks as a run makes
// it, with its lock file free, goes.
TEST(SocketFolderSweep, OnlyTheFoldersOfRunsGoneForCertainGo) {
    const auto server = TheServerAccount();
    if (!server)
        GTEST_SKIP() << "needs the account nobody";
    tobrinka_test::TempDir temp;
    const std::string tmp = StandInTmp(temp);
    const long gone = GoneProcess();
    ASSERT_GT(gone, 0);
    std::vector<FolderCase> cases = {
        {"a dead run's", false, Owner::Server, 0700, Lock::Free, false, true},
        {"a live run's in another namespace", false, Owner::Server, 0700, Lock::HeldByALiveProcess,
         false, false},
        {"named with a process running here", true, Owner::Server, 0700, Lock::Free, false, false},
        {"without a lock file", false, Owner::Server, 0700, Lock::Missing, false, false},
        {"its lock file a link", false, Owner::Server, 0700, Lock::ALink, false, false},
        {"open to others", false, Owner::Server, 0755, Lock::Free, false, false},
        {"a link to a dead run's folder", false, Owner::Server, 0700, Lock::Free, true, false},
    };
    if (::geteuid() == 0) {
        cases.push_back({"root's", false, Owner::Root, 0700, Lock::Free, false, false});
        if (const passwd* daemon = ::getpwnam("daemon"); daemon && daemon->pw_uid != server->uid)
            cases.push_back(
                {"another account's", false, Owner::Other, 0700, Lock::Free, false, false});
    }
    const uid_t daemonUid = ::getpwnam("daemon") ? ::getpwnam("daemon")->pw_uid : 1;
    std::vector<UniqueFd> held;
    std::vector<std::string> names, targets;
    int n = 0;
    for (const FolderCase& c : cases) {
        const std::string name = "tobrinka-sock-" +
                                 std::to_string(c.liveIdHere ? long(::getpid()) : gone) + "-case" +
                                 std::to_string(++n);
        const std::string folder =
            c.aLinkToAFolder ? temp.Path() + "/target" + std::to_string(n) : tmp + "/" + name;
        ASSERT_EQ(::mkdir(folder.c_str(), c.mode), 0) << folder;
        ::chmod(folder.c_str(), c.mode);
        const std::string lock = folder + "/" + server_detail::kRunLockName;
        if (c.lock == Lock::ALink) {
            std::ofstream(folder + "/elsewhere") << "x";
            fs::create_symlink(folder + "/elsewhere", lock);
        } else if (c.lock != Lock::Missing) {
            std::ofstream(lock) << "";
        }
        if (c.lock == Lock::HeldByALiveProcess) {
            UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(fd.Get(), LOCK_EX | LOCK_NB), 0);
            held.push_back(std::move(fd));
        }
        std::ofstream(folder + "/.s.PGSQL.9977.lock") << gone << "\n";
        const uid_t owner = c.owner == Owner::Server ? server->uid
                            : c.owner == Owner::Root ? 0
                                                     : daemonUid;
        if (::geteuid() == 0)
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                ASSERT_EQ(::lchown(entry.path().c_str(), owner, server->gid), 0);
        ASSERT_EQ(::lchown(folder.c_str(), owner, server->gid), 0);
        if (c.aLinkToAFolder)
            fs::create_directory_symlink(folder, tmp + "/" + name);
        names.push_back(name);
        targets.push_back(folder);
    }

    int error = 0;
    const UniqueFd tmpFd = held::OpenFolder(tmp, error);
    const std::vector<String> removed =
        server_detail::SweepSocketFolders(tmpFd.Get(), "tobrinka-sock-", server->uid, server->gid);

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const bool gone = std::find(removed.begin(), removed.end(), names[i]) != removed.end();
        EXPECT_EQ(gone, cases[i].swept);
        std::error_code ec;
        EXPECT_EQ(!fs::exists(fs::symlink_status(tmp + "/" + names[i])), cases[i].swept);
        // What a link led to stays whole.
        if (cases[i].aLinkToAFolder)
            EXPECT_TRUE(fs::exists(targets[i] + "/.s.PGSQL.9977.lock"));
    }
}

// The same rule for initdb's password files: made already locked, so that a sweep never
// meets a live run's unlocked; a dead run's goes, a live one's and root's stay.
TEST(PasswordFileSweep, OnlyTheFilesOfRunsGoneForCertainGo) {
    const auto server = TheServerAccount();
    if (!server)
        GTEST_SKIP() << "needs the account nobody";
    tobrinka_test::TempDir temp;
    const std::string tmp = StandInTmp(temp);
    int error = 0;
    const UniqueFd tmpFd = held::OpenFolder(tmp, error);
    const long gone = GoneProcess();
    ASSERT_GT(gone, 0);

    // This run's own, made and held as a live run holds it.
    String own;
    const UniqueFd ownLock = server_detail::MakeLockedFile(tmpFd.Get(), "tobrinka-pw-", own, error);
    ASSERT_TRUE(ownLock.Valid()) << held::ErrorText(error);
    EXPECT_EQ(own.rfind("tobrinka-pw-" + std::to_string(::getpid()) + "-", 0), 0u) << own;
    struct stat st {};
    ASSERT_EQ(::fstat(ownLock.Get(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(
        ::flock(UniqueFd(::open((tmp + "/" + own).c_str(), O_RDONLY)).Get(), LOCK_EX | LOCK_NB), -1)
        << "it appears locked";

    struct Planted {
        const char* what;
        uid_t owner;
        bool lockHeld;
        bool swept;
    };
    std::vector<Planted> planted = {
        {"a dead run's", server->uid, false, true},
        {"a live run's in another namespace", server->uid, true, false}};
    if (::geteuid() == 0)
        planted.push_back({"root's", 0, false, false});
    std::vector<UniqueFd> held;
    std::vector<std::string> names;
    int n = 0;
    for (const Planted& p : planted) {
        const std::string name =
            "tobrinka-pw-" + std::to_string(gone) + "-file" + std::to_string(++n);
        std::ofstream(tmp + "/" + name) << "123\n";
        ::chmod((tmp + "/" + name).c_str(), 0600);
        ASSERT_EQ(::lchown((tmp + "/" + name).c_str(), p.owner, server->gid), 0);
        if (p.lockHeld) {
            UniqueFd fd(::open((tmp + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(fd.Get(), LOCK_EX | LOCK_NB), 0);
            held.push_back(std::move(fd));
        }
        names.push_back(name);
    }
    if (::geteuid() == 0)
        ASSERT_EQ(::fchown(ownLock.Get(), server->uid, server->gid), 0);

    server_detail::SweepLockedFiles(tmpFd.Get(), "tobrinka-pw-", server->uid);

    EXPECT_TRUE(fs::exists(tmp + "/" + own)) << "the live run's own stays";
    for (size_t i = 0; i < planted.size(); ++i) {
        SCOPED_TRACE(planted[i].what);
        EXPECT_EQ(!fs::exists(tmp + "/" + names[i]), planted[i].swept);
    }
}

} // namespace
