// Which paths a run may hand to the server programs: those that no account but root and
// the run's own can change, from "/" down to the legacy folder.

#include "TestSupport.h"

#include "platform/framework/FolderItem.h"
#include "platform/framework/HeldFolder.h"
#include "platform/framework/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace {

std::optional<passwd> Account(const char* name) {
    const passwd* entry = ::getpwnam(name);
    return entry ? std::optional<passwd>(*entry) : std::nullopt;
}

// A group that no account but `owner` holds, as member or main group; none when the
// machine has none.
std::optional<gid_t> GroupOfOnly(uid_t owner) {
    const passwd* self = ::getpwuid(owner);
    if (!self)
        return std::nullopt;
    const gid_t gid = self->pw_gid;
    if (const group* g = ::getgrgid(gid))
        for (char** m = g->gr_mem; m && *m; ++m)
            if (String(*m) != self->pw_name)
                return std::nullopt;
    ::setpwent();
    bool alone = true;
    while (const passwd* p = ::getpwent())
        if (p->pw_gid == gid && p->pw_uid != owner)
            alone = false;
    ::endpwent();
    return alone ? std::optional<gid_t>(gid) : std::nullopt;
}

// A group with a member other than `owner` (its main group or a listed member).
std::optional<gid_t> SharedGroup(uid_t owner) {
    for (const char* name : {"bin", "daemon", "sys", "adm", "users"}) {
        const group* g = ::getgrnam(name);
        if (!g)
            continue;
        bool other = false;
        for (char** m = g->gr_mem; m && *m; ++m)
            other = true;
        ::setpwent();
        while (const passwd* p = ::getpwent())
            if (p->pw_gid == g->gr_gid && p->pw_uid != owner)
                other = true;
        ::endpwent();
        if (other)
            return g->gr_gid;
    }
    return std::nullopt;
}

// A group id that the group database does not know: any process may still carry it as a
// supplementary group.
gid_t GhostGroup() {
    gid_t gid = 4242;
    while (::getgrgid(gid))
        ++gid;
    return gid;
}

// A group that no account belongs to (no member, nobody's main group); none when the
// machine has none.
std::optional<gid_t> EmptyGroup() {
    std::vector<gid_t> empty;
    ::setgrent();
    while (const group* g = ::getgrent())
        if (!g->gr_mem || !*g->gr_mem)
            empty.push_back(g->gr_gid);
    ::endgrent();
    ::setpwent();
    while (const passwd* p = ::getpwent())
        empty.erase(std::remove(empty.begin(), empty.end(), p->pw_gid), empty.end());
    ::endpwent();
    return empty.empty() ? std::nullopt : std::optional<gid_t>(empty.front());
}

struct Step {
    const char* name; // below the previous folder
    uid_t uid;
    gid_t gid;
    mode_t mode;
    String acl = String(); // entries for setfacl -m (the mask recalculated as setfacl does)
};

// setfacl -m `entries` on `path`; false when the tool or the file system cannot.
bool SetAcl(const String& path, const String& entries) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execlp("setfacl", "setfacl", "-m", entries.c_str(), path.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Builds the folders one below the other under `base` and gives the deepest one's path.
String Build(const String& base, const std::vector<Step>& steps) {
    String path = base;
    for (const Step& s : steps) {
        path += "/" + String(s.name);
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(::chown(path.c_str(), s.uid, s.gid), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), s.mode), 0) << path;
        if (!s.acl.empty()) {
            EXPECT_TRUE(SetAcl(path, s.acl)) << "setfacl -m " << s.acl << " " << path;
        }
    }
    return path;
}

} // namespace

// A table of paths as root would meet them when it converts the account nobody's folder.
TEST(HeldPath, OnlyPathsNoOtherAccountCanChangeAreTrusted) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to lay out folders of other accounts";
    const auto nobody = Account("nobody");
    const auto daemon = Account("daemon");
    if (!nobody || !daemon)
        GTEST_SKIP() << "needs the accounts nobody and daemon";
    const uid_t n = nobody->pw_uid, d = daemon->pw_uid;
    const gid_t ng = nobody->pw_gid;
    const std::optional<gid_t> shared = SharedGroup(n);
    const std::optional<gid_t> own = GroupOfOnly(d);
    struct Case {
        const char* what;
        std::vector<Step> steps;
        uid_t account;
        bool trusted;
        const char* failing; // the last name of the folder that fails
    };
    std::vector<Case> cases = {
        {"the owner's folder in root's", {{"r", 0, 0, 0755}, {"legacy", n, ng, 0755}}, n, true, ""},
        {"in a folder of another account",
         {{"r", d, 0, 0755}, {"legacy", n, ng, 0755}},
         n,
         false,
         "r"},
        {"the legacy folder of another account", {{"legacy", d, 0, 0755}}, n, false, "legacy"},
        {"a parent everyone may write to",
         {{"r", 0, 0, 0777}, {"legacy", n, ng, 0755}},
         n,
         false,
         "r"},
        {"a sticky parent, the next folder ours",
         {{"r", 0, 0, 01777}, {"legacy", n, ng, 0755}},
         n,
         true,
         ""},
        {"a sticky parent, the next folder root's",
         {{"r", 0, 0, 01777}, {"s", 0, 0, 0755}, {"legacy", n, ng, 0755}},
         n,
         true,
         ""},
        {"a sticky legacy folder itself", {{"legacy", n, ng, 01777}}, n, true, ""},
        {"a legacy folder everyone may write to", {{"legacy", n, ng, 0777}}, n, false, "legacy"},
        {"root's own folder for root", {{"r", 0, 0, 0755}, {"legacy", 0, 0, 0755}}, 0, true, ""},
    };
    if (shared) {
        cases.push_back({"written by the owner's group with another member",
                         {{"legacy", n, *shared, 02775}},
                         n,
                         false,
                         "legacy"});
        cases.push_back({"root's folder written by a shared group",
                         {{"legacy", 0, *shared, 02775}},
                         0,
                         false,
                         "legacy"});
    }
    if (own)
        cases.push_back(
            {"written by a group of the owner alone", {{"legacy", d, *own, 02775}}, d, true, ""});
    // Who holds a group the database does not know cannot be told; one that holds nobody
    // is not the owner's either.
    cases.push_back({"written by a group without an entry",
                     {{"legacy", n, GhostGroup(), 02775}},
                     n,
                     false,
                     "legacy"});
    if (const std::optional<gid_t> empty = EmptyGroup())
        cases.push_back({"written by a group the owner is not in",
                         {{"legacy", n, *empty, 02775}},
                         n,
                         false,
                         "legacy"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp; // root's, 0700: reachable for root only, as the check needs
        ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
        const String path = Build(tmp.Path(), c.steps);
        String folder, why;
        EXPECT_EQ(held::PathTrusted(path, c.account, folder, why), c.trusted) << folder << why;
        if (!c.trusted) {
            EXPECT_EQ(folder.substr(folder.find_last_of('/') + 1), c.failing);
            EXPECT_FALSE(why.empty());
        }
    }
}

// Write that an access ACL grants counts as the mode's would: for an account other than
// root and the run's, or a group with another member, through the mask.  The mode's group
// bits show the mask then, not what the owning group may do; a default ACL grants nothing
// on the folder itself.
TEST(HeldPath, WriteGrantedByAnAclIsOthersWrite) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to lay out folders of other accounts";
    const auto nobody = Account("nobody");
    const auto daemon = Account("daemon");
    if (!nobody || !daemon)
        GTEST_SKIP() << "needs the accounts nobody and daemon";
    {
        TempFolder probe;
        if (!SetAcl(probe.Path(), "u:daemon:r"))
            GTEST_SKIP() << "setfacl is missing, or the temporary folder's file system has no ACLs";
    }
    const uid_t n = nobody->pw_uid;
    const gid_t ng = nobody->pw_gid;
    // By number: the names of getpwnam's answers are gone with its next call.
    const String other = "u:" + std::to_string(daemon->pw_uid) + ":rwx";
    const std::optional<gid_t> shared = SharedGroup(n);
    const std::optional<gid_t> own = GroupOfOnly(n);
    struct Case {
        const char* what;
        std::vector<Step> steps;
        uid_t account;
        bool trusted;
        const char* failing; // the last name of the folder that fails
    };
    std::vector<Case> cases = {
        {"another account named on the legacy folder with the owner's group",
         {{"legacy", n, ng, 0755, other}},
         n,
         false,
         "legacy"},
        {"another account named on root's legacy folder, for root",
         {{"legacy", 0, 0, 0755, other}},
         0,
         false,
         "legacy"},
        {"another account named on a folder above",
         {{"r", 0, 0, 0755, other}, {"legacy", n, ng, 0755}},
         n,
         false,
         "r"},
        {"a mask without write", {{"legacy", n, ng, 0755, other + ",m::r-x"}}, n, true, ""},
        {"a default ACL only", {{"legacy", n, ng, 0755, "d:" + other}}, n, true, ""},
        {"root and the run's account named",
         {{"r", 0, 0, 0755, "u:root:rwx,u:" + std::to_string(n) + ":rwx"}, {"legacy", n, ng, 0755}},
         n,
         true,
         ""},
        {"a sticky folder above with an ACL, the next folder ours",
         {{"r", 0, 0, 01755, other}, {"legacy", n, ng, 0755}},
         n,
         true,
         ""},
        {"a sticky legacy folder with an ACL",
         {{"r", 0, 0, 0755}, {"legacy", n, ng, 01755, other}},
         n,
         true,
         ""},
    };
    if (shared) {
        const String group = "g:" + std::to_string(*shared) + ":rwx";
        cases.push_back({"a named group with another member",
                         {{"legacy", n, ng, 0755, group}},
                         n,
                         false,
                         "legacy"});
        // setfacl raises the mask to rwx: the mode shows g+w, the owning group has r-x.
        cases.push_back({"the mask's write is not the owning group's",
                         {{"legacy", n, *shared, 0755, "u:root:rwx"}},
                         n,
                         true,
                         ""});
        cases.push_back({"the owning group with another member, written through the ACL",
                         {{"legacy", n, *shared, 0755, "g::rwx,u:root:r"}},
                         n,
                         false,
                         "legacy"});
    }
    cases.push_back({"a named group without an entry",
                     {{"legacy", n, ng, 0755, "g:" + std::to_string(GhostGroup()) + ":rwx"}},
                     n,
                     false,
                     "legacy"});
    if (own)
        cases.push_back({"a named group of the owner alone",
                         {{"legacy", n, ng, 0755, "g:" + std::to_string(*own) + ":rwx"}},
                         n,
                         true,
                         ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp; // root's, 0700: reachable for root only, as the check needs
        ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
        const String path = Build(tmp.Path(), c.steps);
        String folder, why;
        EXPECT_EQ(held::PathTrusted(path, c.account, folder, why), c.trusted) << folder << why;
        if (!c.trusted) {
            EXPECT_EQ(folder.substr(folder.find_last_of('/') + 1), c.failing);
            EXPECT_NE(why.find("anderen Benutzern"), String::npos) << why;
        }
    }
}

// The real path of a held folder has no link in it, and a removed folder has none.
TEST(HeldPath, RealPathOfAHeldFolder) {
    TempFolder tmp;
    const String real = tmp.Path() + "/real";
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(real.c_str(), (tmp.Path() + "/link").c_str()), 0);
    int error = 0;
    UniqueFd fd = held::OpenFolder(tmp.Path() + "/link", error);
    ASSERT_TRUE(fd.Valid());
    char resolved[PATH_MAX];
    ASSERT_TRUE(::realpath(real.c_str(), resolved));
    EXPECT_EQ(held::RealPathOf(fd.Get(), error), String(resolved));
    ASSERT_EQ(::rmdir(real.c_str()), 0);
    EXPECT_EQ(held::RealPathOf(fd.Get(), error), "");
    EXPECT_NE(error, 0);
}

// Identities nest: the inner one ends with the outer one still in force.
TEST(HeldPath, ActingAsNests) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root changes its file-system identity";
    const auto nobody = Account("nobody");
    const auto daemon = Account("daemon");
    if (!nobody || !daemon)
        GTEST_SKIP() << "needs the accounts nobody and daemon";
    auto current = [] { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); };
    {
        held::ActingAs outer(nobody->pw_uid, nobody->pw_gid);
        EXPECT_EQ(current(), nobody->pw_uid);
        {
            held::ActingAs inner(daemon->pw_uid, daemon->pw_gid);
            EXPECT_EQ(current(), daemon->pw_uid);
        }
        EXPECT_EQ(current(), nobody->pw_uid);
        {
            held::ActingAs rootAgain(0, 0); // root is never taken on: nothing changes
            EXPECT_EQ(current(), nobody->pw_uid);
        }
    }
    EXPECT_EQ(current(), 0u);
}

namespace {

// The calling thread's effective capabilities (the first word: every one that matters).
unsigned EffectiveCaps() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    return ::syscall(SYS_capget, &header, data) == 0 ? data[0].effective : ~0u;
}

std::vector<gid_t> Groups() {
    std::vector<gid_t> list(static_cast<size_t>(::getgroups(0, nullptr)));
    list.resize(static_cast<size_t>(::getgroups(static_cast<int>(list.size()), list.data())));
    return list;
}

bool Opens(const String& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

} // namespace

// Acting for an account, root opens only what that account could: no capability is in
// effect (a link through /proc to another account's process is not followed), root's own
// groups do not count, and root's working folder is not reachable through /proc/self/cwd.
// Afterwards, also after a nested one, everything is as it was.
TEST(HeldPath, ActingAsOpensWithTheAccountsRightsOnly) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root changes its file-system identity";
    const auto nobody = Account("nobody");
    const auto daemon = Account("daemon");
    if (!nobody || !daemon)
        GTEST_SKIP() << "needs the accounts nobody and daemon";
    // Root as a login has it: its own group among the supplementary ones.
    const std::vector<gid_t> before = Groups();
    const gid_t rootGroup = 0;
    ASSERT_EQ(::setgroups(1, &rootGroup), 0);
    const unsigned caps = EffectiveCaps();
    ASSERT_NE(caps, 0u);

    // Root's working folder lies in a folder closed to everyone else; what is in it may be
    // read by anyone who gets there.  Beside it a file that only root's group reads.
    TempFolder tmp; // 0700, root's
    const String work = tmp.Path() + "/work";
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    WriteFile(work + "/store.qdb", "geheim");
    ASSERT_EQ(::chmod((work + "/store.qdb").c_str(), 0644), 0);
    WriteFile(work + "/group.qdb", "nur fuer root");
    ASSERT_EQ(::chmod((work + "/group.qdb").c_str(), 0640), 0);
    const int cwd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(cwd, 0);
    ASSERT_EQ(::chdir(work.c_str()), 0);
    ASSERT_TRUE(Opens("/proc/self/cwd/store.qdb")); // root itself gets there

    const auto insideChecks = [&](uid_t uid) {
        EXPECT_EQ(EffectiveCaps(), 0u);
        EXPECT_EQ(static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))), uid);
        const std::vector<gid_t> groups = Groups();
        EXPECT_EQ(std::count(groups.begin(), groups.end(), 0u), 0) << "root's group is kept";
        EXPECT_FALSE(Opens("/proc/self/cwd/store.qdb"));
        EXPECT_FALSE(Opens(work + "/store.qdb"));
        EXPECT_FALSE(Opens("/proc/1/cwd/.")) << "a link through /proc to init's folder";
        EXPECT_FALSE(Opens("/proc/1/root/etc/hostname"));
    };
    {
        held::ActingAs outer(nobody->pw_uid, nobody->pw_gid);
        insideChecks(nobody->pw_uid);
        {
            held::ActingAs inner(daemon->pw_uid, daemon->pw_gid);
            insideChecks(daemon->pw_uid);
        }
        insideChecks(nobody->pw_uid);
    }
    EXPECT_EQ(EffectiveCaps(), caps);
    EXPECT_EQ(Groups(), std::vector<gid_t>{0});
    EXPECT_TRUE(Opens("/proc/self/cwd/store.qdb")) << "root's working folder is given back";
    EXPECT_TRUE(Opens(work + "/group.qdb"));

    ASSERT_EQ(::fchdir(cwd), 0);
    ::close(cwd);
    ::setgroups(before.size(), before.data());
}

namespace {

// The descriptors this process holds, by number.
std::vector<int> OwnDescriptors() {
    std::vector<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const String name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == String::npos)
            fds.push_back(std::stoi(name));
    }
    // The listing's own is closed by now.
    std::erase_if(fds, [](int fd) { return ::fcntl(fd, F_GETFD) == -1; });
    return fds;
}

bool OpensNoMagic(const String& path, bool walking) {
    int error = 0;
    const UniqueFd fd = walking ? held::OpenWalkingNoMagic(AT_FDCWD, path, O_RDONLY, 0, error)
                                : held::OpenNoMagic(AT_FDCWD, path, O_RDONLY, 0, error);
    return fd.Valid();
}

} // namespace

// A descriptor of root's is no way in for the account that root acts for: the working
// folder kept while acting, a folder and a file in a place closed to everyone else, and
// every other descriptor this process holds.  Through /proc/self/fd, /dev/fd and
// /proc/thread-self/fd, and through a link the account lays to one of them, nothing is
// opened, listed or found by a path of the program, with or without openat2; a plain
// open would get there.  Links that lead nowhere magic are followed as ever.
TEST(HeldPath, NoDescriptorOfRootsIsAWayInForTheAccount) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root acts for another account";
    const auto nobody = Account("nobody");
    if (!nobody)
        GTEST_SKIP() << "needs the account nobody";
    TempFolder tmp; // 0700, root's
    const String work = tmp.Path() + "/work";
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    WriteFile(work + "/store.qdb", "geheim");
    ASSERT_EQ(::chmod((work + "/store.qdb").c_str(), 0644), 0);
    // The account's own place, with a link of its own to a file it may read.
    const String own = "/tmp/tobrinka-held-own-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
    WriteFile(own + "/open.qdb", "offen");
    ASSERT_EQ(::chmod((own + "/open.qdb").c_str(), 0644), 0);
    ASSERT_EQ(::symlink((own + "/open.qdb").c_str(), (own + "/plain-link").c_str()), 0);
    ASSERT_EQ(::chown(own.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    const UniqueFd pathFd(::open(work.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd folderFd(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd fileFd(::open((work + "/store.qdb").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(pathFd.Valid() && folderFd.Valid() && fileFd.Valid());
    // While acting, root's working folder is held by a descriptor too.
    const int cwd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::chdir(work.c_str()), 0);
    const String plainWay = "/proc/self/fd/" + std::to_string(pathFd.Get()) + "/store.qdb";
    {
        held::ActingAs owner(nobody->pw_uid, nobody->pw_gid);
        ASSERT_TRUE(Opens(plainWay)) << "a plain open passes the descriptor";
        int laid = 0;
        for (const int fd : OwnDescriptors()) {
            for (const char* prefix : {"/proc/self/fd/", "/dev/fd/", "/proc/thread-self/fd/"}) {
                const String way = prefix + std::to_string(fd);
                const String link = own + "/link-" + std::to_string(laid++);
                ASSERT_EQ(::symlink(way.c_str(), link.c_str()), 0);
                for (const String& path : {way, way + "/store.qdb", link, link + "/store.qdb"}) {
                    SCOPED_TRACE(path);
                    EXPECT_FALSE(OpensNoMagic(path, false));
                    EXPECT_FALSE(OpensNoMagic(path, true));
                    int error = 0;
                    EXPECT_FALSE(held::OpenFolder(path, error).Valid());
                    struct stat st {};
                    EXPECT_NE(held::StatNoMagic(path, st), 0);
                    const FolderItem item(path);
                    EXPECT_FALSE(item.Exists());
                    EXPECT_EQ(item.Count(), 0);
                    EXPECT_NE(item.Problem(False), "");
                }
            }
        }
        for (const bool walking : {false, true}) {
            EXPECT_TRUE(OpensNoMagic(own + "/plain-link", walking));
            EXPECT_FALSE(OpensNoMagic(work + "/store.qdb", walking));
        }
        // /proc/self is no magic link: openat2 takes it (the walk refuses every link of /proc).
        EXPECT_TRUE(OpensNoMagic("/proc/self/status", false));
        int error = 0;
        EXPECT_FALSE(
            held::OpenWalkingNoMagic(AT_FDCWD, own + "/plain-link", O_RDONLY | O_NOFOLLOW, 0, error)
                .Valid());
        EXPECT_EQ(error, ELOOP);
        EXPECT_TRUE(FolderItem(own + "/plain-link").Exists());
    }
    ASSERT_EQ(::fchdir(cwd), 0);
    ::close(cwd);
    std::filesystem::remove_all(own);
}
