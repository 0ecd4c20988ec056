// Which paths a run may hand to the server programs: those that no account but root and
// the run's own can change, from "/" down to the legacy folder.

#include "TestSupport.h"

#include "platform/framework/HeldFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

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

struct Step {
    const char* name; // below the previous folder
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

// Builds the folders one below the other under `base` and gives the deepest one's path.
String Build(const String& base, const std::vector<Step>& steps) {
    String path = base;
    for (const Step& s : steps) {
        path += "/" + String(s.name);
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(::chown(path.c_str(), s.uid, s.gid), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), s.mode), 0) << path;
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
