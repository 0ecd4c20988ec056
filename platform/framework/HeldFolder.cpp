#include "platform/framework/HeldFolder.h"

#include <acl/libacl.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace held {

Item Inspect(int folder, const String& name) {
    Item item;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        item.error = errno == ENOENT ? 0 : errno;
        return item;
    }
    item.owner = st.st_uid;
    if (S_ISLNK(st.st_mode))
        item.kind = Kind::Link;
    else if (S_ISDIR(st.st_mode))
        item.kind = Kind::Folder;
    else if (S_ISREG(st.st_mode))
        item.kind = Kind::File;
    else
        item.kind = Kind::Other;
    return item;
}

namespace {

// The names of a path, in order; "." last for a path that ends in "/" (the folder itself).
std::deque<String> NamesOf(const String& path) {
    std::deque<String> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == String::npos)
            end = path.size();
        if (end > start)
            names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (!path.empty() && path.back() == '/')
        names.push_back(".");
    return names;
}

bool OnProc(int folder) {
    struct statfs fs {};
    return ::fstatfs(folder, &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC;
}

} // namespace

UniqueFd OpenWalkingNoMagic(int folder, const String& path, int flags, mode_t mode, int& error) {
    if (path.empty()) {
        error = ENOENT;
        return UniqueFd();
    }
    // The folder reached so far; `folder` itself until a name was taken.
    UniqueFd here;
    const auto base = [&] { return here.Valid() ? here.Get() : folder; };
    const auto restart = [&](const String& from) {
        if (from.front() == '/')
            here = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        return from.front() != '/' || here.Valid();
    };
    if (!restart(path)) {
        error = errno;
        return UniqueFd();
    }
    std::deque<String> names = NamesOf(path);
    if (names.empty())
        names.push_back(".");
    int links = 0;
    while (!names.empty()) {
        const String name = names.front();
        names.pop_front();
        struct stat st {};
        // A link in the last place is opened as one when O_NOFOLLOW asks for that.
        const bool follow = !names.empty() || (flags & O_NOFOLLOW) == 0;
        if (follow && ::fstatat(base(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
            // Every link of /proc counts as magic here: which are cannot be told by name.
            if (++links > 40 || OnProc(base())) {
                error = ELOOP;
                return UniqueFd();
            }
            char target[PATH_MAX + 1];
            const ssize_t n = ::readlinkat(base(), name.c_str(), target, PATH_MAX);
            if (n <= 0) {
                error = n < 0 ? errno : ENOENT;
                return UniqueFd();
            }
            const String text(target, static_cast<size_t>(n));
            if (!restart(text)) {
                error = errno;
                return UniqueFd();
            }
            std::deque<String> more = NamesOf(text);
            names.insert(names.begin(), more.begin(), more.end());
            continue;
        }
        if (names.empty()) {
            UniqueFd fd(::openat(base(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
            error = fd.Valid() ? 0 : errno;
            return fd;
        }
        UniqueFd next(
            ::openat(base(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid()) {
            error = errno;
            return next;
        }
        here = std::move(next);
    }
    // A path of "/" alone.
    UniqueFd fd(::openat(base(), ".", flags | O_CLOEXEC, mode));
    error = fd.Valid() ? 0 : errno;
    return fd;
}

UniqueFd OpenNoMagic(int folder, const String& path, int flags, mode_t mode, int& error) {
    static std::atomic<bool> noOpenat2{false};
    if (!noOpenat2) {
        open_how how{};
        how.flags = static_cast<__u64>(flags | O_CLOEXEC);
        // openat2 refuses a mode that the flags do not use.
        how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
        how.resolve = RESOLVE_NO_MAGICLINKS;
        UniqueFd fd(
            static_cast<int>(::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how)));
        if (fd.Valid() || (errno != ENOSYS && errno != EPERM)) {
            error = fd.Valid() ? 0 : errno;
            return fd;
        }
        // No openat2 (Linux before 5.6, or a filter that forbids it).  EPERM can also be a
        // plain refusal: the walk below tells.
        if (errno == ENOSYS)
            noOpenat2 = true;
    }
    return OpenWalkingNoMagic(folder, path, flags, mode, error);
}

int StatNoMagic(const String& path, struct stat& st) {
    int error = 0;
    const UniqueFd fd = OpenNoMagic(AT_FDCWD, path, O_PATH, 0, error);
    if (!fd.Valid())
        return error;
    return ::fstat(fd.Get(), &st) == 0 ? 0 : errno;
}

UniqueFd OpenFolder(const String& path, int& error) {
    return OpenNoMagic(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, 0, error);
}

UniqueFd OpenChildFolder(int folder, const String& name, bool create, bool& made, int& error,
                         mode_t mode) {
    made = false;
    if (create) {
        if (::mkdirat(folder, name.c_str(), mode) == 0)
            made = true;
        else if (errno != EEXIST) {
            error = errno;
            return UniqueFd();
        }
    }
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    error = fd.Valid() ? 0 : errno;
    return fd;
}

UniqueFd OpenChildFile(int folder, const String& name, int flags, mode_t mode, int& error) {
    return OpenRegularAt(folder, name, flags | O_NOFOLLOW, mode, error);
}

UniqueFd OpenRegularAt(int folder, const String& name, int flags, mode_t mode, int& error) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for its other end.
    UniqueFd fd = OpenNoMagic(folder, name, flags | O_NONBLOCK, mode, error);
    if (!fd.Valid())
        return fd;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        error = errno;
        return UniqueFd();
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        return UniqueFd();
    }
    // A regular file never blocks; later reads and writes behave as usual.
    const int status = ::fcntl(fd.Get(), F_GETFL);
    if (status == -1 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) == -1) {
        error = errno;
        return UniqueFd();
    }
    error = 0;
    return fd;
}

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return "named pipe";
    if (S_ISSOCK(mode))
        return "socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "device";
    return "special file";
}

bool Names(int fd, std::vector<String>& names, int& error) {
    // A description of its own: a duplicate would share (and leave at the end) the
    // reading position of the folder's descriptor.
    const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        error = errno;
        return false;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
    if (!dir) {
        error = errno;
        ::close(listing);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const String name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    error = errno;
    return error == 0;
}

int RemoveContents(int fd) {
    std::vector<String> names;
    int error = 0;
    if (!Names(fd, names, error))
        return error;
    for (const String& name : names)
        if (const int e = RemoveTree(fd, name))
            return e;
    return 0;
}

int RemoveTree(int folder, const String& name) {
    if (::unlinkat(folder, name.c_str(), 0) == 0)
        return 0;
    if (errno == ENOENT)
        return 0;
    if (errno != EISDIR && errno != EPERM)
        return errno;
    // A folder: opened without following, so that a link switched in meanwhile is met
    // as a link (and then removed as one).
    UniqueFd child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.Valid()) {
        if (errno == ENOTDIR || errno == ELOOP)
            return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
        return errno;
    }
    if (const int e = RemoveContents(child.Get()))
        return e;
    child.Reset();
    return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

int RenameChild(int folder, const String& from, const String& to) {
    return ::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int AppendAll(int fd, const String& bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : ENOSPC;
            if (::ftruncate(fd, st.st_size) != 0) {
                // Nothing more can be done: the half entry stays.
            }
            return e;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

String ErrorText(int error) {
    return std::strerror(error);
}

namespace {

// The calling thread's own capability sets: capget and capset with the id 0 act on the
// calling thread alone, and capabilities belong to each thread.
bool ThreadCaps(unsigned (&caps)[6]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        caps[3 * i] = data[i].effective;
        caps[3 * i + 1] = data[i].permitted;
        caps[3 * i + 2] = data[i].inheritable;
    }
    return true;
}

bool SetThreadCaps(const unsigned (&caps)[6]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    for (int i = 0; i < 2; ++i) {
        data[i].effective = caps[3 * i];
        data[i].permitted = caps[3 * i + 1];
        data[i].inheritable = caps[3 * i + 2];
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The thread's effective set: all it is permitted (`on`), or nothing.
bool EffectiveCaps(bool on) {
    unsigned caps[6];
    if (!ThreadCaps(caps))
        return false;
    caps[0] = on ? caps[1] : 0;
    caps[3] = on ? caps[4] : 0;
    return SetThreadCaps(caps);
}

// The supplementary groups of the calling thread alone: the C library's setgroups changes
// those of every thread of the program.
bool SetThreadGroups(const std::vector<gid_t>& groups) {
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

std::vector<gid_t> ThreadGroups() {
    std::vector<gid_t> list(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int n = ::getgroups(static_cast<int>(list.size()), list.data());
    list.resize(static_cast<size_t>(std::max(n, 0)));
    return list;
}

// The groups of the account `uid` with `gid` as its main group; `gid` alone for an id
// that names no account.
std::vector<gid_t> GroupsOf(uid_t uid, gid_t gid) {
    std::vector<gid_t> groups{gid};
    if (const passwd* entry = ::getpwuid(uid)) {
        const String name = entry->pw_name;
        // Asked once for the number, then for the list.
        int count = 0;
        ::getgrouplist(name.c_str(), gid, nullptr, &count);
        groups.resize(static_cast<size_t>(std::max(count, 1)));
        if (::getgrouplist(name.c_str(), gid, groups.data(), &count) >= 0)
            groups.resize(static_cast<size_t>(count));
        else
            groups.assign(1, gid);
    }
    return groups;
}

// The program's working folder while a thread acts for an account: from the first such
// thread on, a folder that only root may enter, removed as soon as it was made, so that
// nothing is or can be put in it (/proc/self/cwd leads nowhere the account may go); root's
// own again after the last.
std::mutex actingMutex;
int actingCount = 0;
UniqueFd savedCwd;

int Nowhere() {
    static const int fd = [] {
        char name[] = "/tmp/.tobrinka-nowhere-XXXXXX";
        if (!::mkdtemp(name)) // mode 0700
            return -1;
        int folder = ::open(name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::rmdir(name);
        // Where /tmp lets others rename what root made, what was opened may be theirs:
        // then "/" serves instead.
        struct stat st {};
        if (folder >= 0 &&
            (::fstat(folder, &st) != 0 || st.st_uid != 0 || (st.st_mode & 07777) != 0700)) {
            ::close(folder);
            folder = -1;
        }
        return folder;
    }();
    return fd;
}

void EnterActing() {
    const std::lock_guard<std::mutex> lock(actingMutex);
    if (actingCount++ > 0)
        return;
    savedCwd = UniqueFd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (Nowhere() < 0 || ::fchdir(Nowhere()) != 0) {
        if (::chdir("/") != 0) {
            // "/" is always there; nothing else to do.
        }
    }
}

void LeaveActing() {
    const std::lock_guard<std::mutex> lock(actingMutex);
    if (--actingCount > 0)
        return;
    if (savedCwd.Valid()) {
        if (::fchdir(savedCwd.Get()) != 0) {
            // The folder went meanwhile: "/" stays.
        }
        savedCwd.Reset();
    }
}

} // namespace

ActingAs::ActingAs(uid_t uid, gid_t gid) {
    if (::geteuid() != 0 || uid == 0 || uid == static_cast<uid_t>(-1))
        return;
    // Asked before anything changes: the account database may need rights to be read.
    const std::vector<gid_t> groups = GroupsOf(uid, gid);
    if (!ThreadCaps(previousCaps_))
        return;
    // An outer one may have cleared them: what follows needs them.
    if (!EffectiveCaps(true))
        return;
    previousGroups_ = ThreadGroups();
    // setfsuid and setfsgid report the previous value only: an invalid id (-1) changes
    // nothing and tells what is there.
    previousGid_ = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
    previousUid_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    EnterActing();
    switched_ = true;
    const bool grouped = SetThreadGroups(groups);
    ::setfsgid(gid);
    ::setfsuid(uid);
    // Asking again tells whether it took.  Should any step have failed, nothing is opened
    // with root's rights: no capability is in effect from here on either way, and an
    // identity that could not be taken on is no one's.
    if (static_cast<uid_t>(::setfsuid(uid)) != uid || static_cast<gid_t>(::setfsgid(gid)) != gid ||
        !grouped) {
        ::setfsuid(static_cast<uid_t>(-2));
        ::setfsgid(static_cast<gid_t>(-2));
        SetThreadGroups({});
    }
    EffectiveCaps(false);
}

ActingAs::~ActingAs() {
    if (!switched_)
        return;
    // setfsuid(0) and setgroups need the capabilities back first; they were only taken
    // out of effect, never given up.
    EffectiveCaps(true);
    ::setfsuid(previousUid_);
    ::setfsgid(previousGid_);
    SetThreadGroups(previousGroups_);
    LeaveActing();
    SetThreadCaps(previousCaps_);
}

String RealPathOf(int fd, int& error) {
    char path[PATH_MAX + 1];
    const String link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, PATH_MAX);
    if (n <= 0) {
        error = n < 0 ? errno : ENOENT;
        return String();
    }
    String real(path, static_cast<size_t>(n));
    // A folder that has been removed, or one outside this process's view of "/".
    if (real.front() != '/' || real.ends_with(" (deleted)")) {
        error = ENOENT;
        return String();
    }
    // The same folder still stands there, with no link on the way.
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0 || ::stat(real.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        error = ENOENT;
        return String();
    }
    error = 0;
    return real;
}

namespace {

// A group that `owner` belongs to and no other account does, as a member or as its main
// group.  A group id without an entry in the group database counts as others': who holds it
// cannot be told (any process may carry it as a supplementary group).
bool GroupOfOwnerOnly(gid_t gid, uid_t owner) {
    const passwd* ownerEntry = ::getpwuid(owner);
    if (!ownerEntry || !ownerEntry->pw_name)
        return false;
    const String ownerName = ownerEntry->pw_name;
    bool ownerIn = ownerEntry->pw_gid == gid;
    const struct group* entry = ::getgrgid(gid);
    if (!entry)
        return false;
    for (char** member = entry->gr_mem; member && *member; ++member) {
        if (ownerName != *member)
            return false;
        ownerIn = true;
    }
    if (!ownerIn)
        return false;
    bool alone = true;
    ::setpwent();
    while (const passwd* account = ::getpwent())
        if (account->pw_gid == gid && account->pw_uid != owner)
            alone = false;
    ::endpwent();
    return alone;
}

bool OwnedWell(uid_t owner, uid_t account) {
    return owner == 0 || owner == account;
}

struct AclFree {
    void operator()(void* p) const noexcept { ::acl_free(p); }
};

// Who may write to an item (looked at as `st`) by its access ACL `raw` (none: a file
// system without ACLs, where the mode says it all): `group` when the owning group's entry
// lets write through the mask, `others` when an entry for an account other than root,
// `account` and the item's owner, or for a group that is not the owner's alone, does.
// False (with `error`) when an entry cannot be read.
bool AclWritersOf(acl_t raw, const struct stat& st, uid_t account, bool& group, bool& others,
                  int& error) {
    group = (st.st_mode & S_IWGRP) != 0;
    others = false;
    if (!raw)
        return true;
    // The mask limits every entry but the owner's and others'; without one (a minimal
    // ACL) the mode says it all.
    bool masked = false, maskWrites = true;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(raw, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t perms;
        if (::acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK &&
            ::acl_get_permset(entry, &perms) == 0) {
            masked = true;
            maskWrites = ::acl_get_perm(perms, ACL_WRITE) == 1;
        }
    }
    if (!masked)
        return true;
    group = false;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(raw, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t perms;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &perms) != 0) {
            error = errno;
            return false;
        }
        if (::acl_get_perm(perms, ACL_WRITE) != 1 || !maskWrites)
            continue;
        if (tag == ACL_GROUP_OBJ) {
            group = true;
        } else if (tag == ACL_USER || tag == ACL_GROUP) {
            const std::unique_ptr<void, AclFree> qualifier(::acl_get_qualifier(entry));
            if (!qualifier) {
                error = errno;
                return false;
            }
            if (tag == ACL_USER) {
                const uid_t uid = *static_cast<const uid_t*>(qualifier.get());
                if (uid != 0 && uid != account && uid != st.st_uid)
                    others = true;
            } else if (!GroupOfOwnerOnly(*static_cast<const gid_t*>(qualifier.get()), st.st_uid)) {
                others = true;
            }
        }
    }
    return true;
}

// The access ACL of an open item; false (with `error`) when it cannot be read.  `raw` stays
// empty on a file system without ACLs.
bool AccessAclOf(int fd, std::unique_ptr<void, AclFree>& raw, int& error) {
    raw.reset(::acl_get_fd(fd));
    if (raw)
        return true;
    error = errno;
    return error == ENOTSUP;
}

// The same for the folder `path` (looked at with lstat as `st`).
bool AclWriters(const String& path, const struct stat& st, uid_t account, bool& group, bool& others,
                int& error) {
    // By descriptor where the folder may be read, never through a link; a folder that may
    // only be passed through is read by its path, which lstat found to be a folder (no
    // other account may exchange it: the folder above passed this check).
    std::unique_ptr<void, AclFree> acl;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Valid()) {
        struct stat held {};
        if (::fstat(fd.Get(), &held) != 0 || held.st_dev != st.st_dev || held.st_ino != st.st_ino) {
            error = ENOENT;
            return false;
        }
        if (!AccessAclOf(fd.Get(), acl, error))
            return false;
    } else {
        acl.reset(::acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
        if (!acl && errno != ENOTSUP) {
            error = errno;
            return false;
        }
    }
    return AclWritersOf(static_cast<acl_t>(acl.get()), st, account, group, others, error);
}

} // namespace

bool PathTrusted(const String& realPath, uid_t account, String& folder, String& why,
                 const String& from) {
    if (realPath.empty() || realPath.front() != '/') {
        folder = realPath;
        why = "ist kein vollständiger Pfad";
        return false;
    }
    // "/", then every folder below it down to the path itself.
    std::vector<String> chain{"/"};
    String prefix;
    size_t start = 1;
    while (start < realPath.size()) {
        size_t end = realPath.find('/', start);
        if (end == String::npos)
            end = realPath.size();
        if (end > start) {
            prefix += "/" + realPath.substr(start, end - start);
            chain.push_back(prefix);
        }
        start = end + 1;
    }
    size_t first = 0;
    while (first < chain.size() && chain[first] != from)
        ++first;
    if (first == chain.size()) {
        folder = from;
        why = "liegt nicht auf dem Weg zu " + realPath;
        return false;
    }
    for (size_t i = first; i < chain.size(); ++i) {
        folder = chain[i];
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) {
            why = "kann nicht geprüft werden (" + ErrorText(errno) + ")";
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            why = "ist kein Ordner";
            return false;
        }
        if (!OwnedWell(st.st_uid, account)) {
            why = "gehört einem anderen Benutzer";
            return false;
        }
        bool groupMay = false, aclOthers = false;
        int error = 0;
        if (!AclWriters(folder, st, account, groupMay, aclOthers, error)) {
            why = "kann nicht geprüft werden (" + ErrorText(error) + ")";
            return false;
        }
        const bool groupWrites = groupMay && !GroupOfOwnerOnly(st.st_gid, st.st_uid);
        const bool othersWrite = (st.st_mode & S_IWOTH) != 0;
        if (!groupWrites && !othersWrite && !aclOthers)
            continue;
        // Like /tmp: others may add their own items, but not move or remove ours.
        bool nextOurs = true;
        if ((st.st_mode & S_ISVTX) != 0 && i + 1 < chain.size()) {
            struct stat next {};
            nextOurs = ::lstat(chain[i + 1].c_str(), &next) == 0 && OwnedWell(next.st_uid, account);
        }
        if ((st.st_mode & S_ISVTX) == 0 || !nextOurs) {
            why = groupWrites || othersWrite
                      ? "kann von anderen Benutzern verändert werden"
                      : "kann über eine Zugriffsliste (ACL) von anderen Benutzern verändert "
                        "werden";
            return false;
        }
    }
    folder.clear();
    why.clear();
    return true;
}

String OthersWrite(int fd, uid_t account) {
    struct stat st {};
    int error = 0;
    std::unique_ptr<void, AclFree> acl;
    if (::fstat(fd, &st) != 0 || !AccessAclOf(fd, acl, error))
        return "kann nicht geprüft werden (" + ErrorText(error != 0 ? error : errno) + ")";
    bool groupMay = false, aclOthers = false;
    if (!AclWritersOf(static_cast<acl_t>(acl.get()), st, account, groupMay, aclOthers, error))
        return "kann nicht geprüft werden (" + ErrorText(error) + ")";
    if ((groupMay && !GroupOfOwnerOnly(st.st_gid, st.st_uid)) || (st.st_mode & S_IWOTH) != 0)
        return "kann von anderen Benutzern verändert werden";
    if (aclOthers)
        return "kann über eine Zugriffsliste (ACL) von anderen Benutzern verändert werden";
    return String();
}

} // namespace held
