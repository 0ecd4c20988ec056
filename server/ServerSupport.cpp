#include "server/ServerSupport.h"

#include "platform/framework/App.h"
#include "platform/framework/Database.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/HeldFolder.h"
#include "platform/framework/Shell.h"
#include "platform/framework/Text.h"
#include "platform/framework/UniqueFd.h"
#include "platform/postgresql/PostgreSQLDatabase.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace server_detail {

String ShellScriptSource(const String& commandLine) {
    String literal;
    literal.reserve(commandLine.size() + 8);
    for (char c : commandLine) {
        if (c == '\\' || c == '"')
            literal += '\\';
        literal += c;
    }
    return "do shell script \"" + literal + "\"";
}

String ShellPathOf(const Ref<FolderItem>& item) {
    return item ? item->ShellPath() : String();
}

String AccountOption(Int64 uid, Int64 gid) {
    if (::geteuid() != 0 || uid < 0 || gid < 0)
        return String();
    return "--account=" + std::to_string(uid) + ":" + std::to_string(gid);
}

Int32 CountOutputLines(const String& output) {
    if (output.empty())
        return 0;
    Int32 lines = 0;
    for (char c : output)
        if (c == '\n')
            ++lines;
    if (output.back() != '\n')
        ++lines;
    return lines;
}

namespace {

// True only when binding says the address is in use; an address family the machine lacks
// holds nothing.  The probe binds as the server does (SO_REUSEADDR), so connections
// that are only winding down do not count.
bool AddressInUse(int family, Int32 port) {
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return false;
    const int one = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        const int only = 1;
        ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_addr = in6addr_loopback;
        rc = ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    return rc != 0 && errno == EADDRINUSE;
}

bool PathPresent(const String& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

Boolean PortTaken(Int32 port) {
    const String socket = "/tmp/.s.PGSQL." + Str(port);
    return AddressInUse(AF_INET, port) || AddressInUse(AF_INET6, port) || PathPresent(socket) ||
           PathPresent(socket + ".lock");
}

Boolean ServesDataDirectory(PostgreSQLDatabase& db, const Ref<FolderItem>& dataDirectory,
                            String& shown) {
    Ref<RecordSet> answer = db.SQLSelect("show data_directory");
    if (!answer || db.ErrorCode() != 0 || answer->EOF()) {
        shown = "unbekannt: " + db.ErrorMessage();
        return False;
    }
    Ref<DatabaseField> field = answer->IdxField(1);
    shown = field ? field->StringValue() : String();
    if (!dataDirectory || shown.empty())
        return False;
    // The same folder, however the paths are spelled (links, a relative start).
    struct stat theirs, ours;
    return ::stat(shown.c_str(), &theirs) == 0 &&
           ::stat(dataDirectory->NativePath().c_str(), &ours) == 0 &&
           theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

std::vector<String> LeftByEndedConverters(int tmp, const String& prefix) {
    std::vector<String> names, left;
    int error = 0;
    if (tmp < 0 || !held::Names(tmp, names, error))
        return left;
    for (const String& entry : names) {
        if (entry.rfind(prefix, 0) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(entry.c_str() + prefix.size(), &end, 10);
        if (pid > 0 && end && *end == '-' && !ProcessRunning(pid))
            left.push_back(entry);
    }
    return left;
}

String TmpFolder() {
    return Machine::Current().TmpRoot;
}

String TmpUnusable() {
    const String tmp = TmpFolder();
    const String rule = " /tmp muss ein Ordner des Systemverwalters (root) sein, den andere "
                        "Benutzer nicht verschieben können, mit gesetztem Sticky-Bit "
                        "(chmod 1777 /tmp). Es wurde nichts verändert.";
    String folder, why;
    if (!held::PathTrusted(tmp, ::geteuid(), folder, why))
        return folder == tmp ? "Der Ordner \"" + tmp + "\" " + why + "." + rule
                             : "Der Ordner \"" + tmp + "\" liegt in \"" + folder + "\", der " +
                                   why + "." + rule;
    struct stat st {};
    if (::lstat(tmp.c_str(), &st) != 0 || (st.st_mode & S_ISVTX) == 0)
        return "Der Ordner \"" + tmp + "\" hat kein Sticky-Bit: andere Benutzer können darin " +
               "fremde Ordner umbenennen oder entfernen." + rule;
    return String();
}

UniqueFd LockRunFolder(int folder, int& error) {
    // Made and locked under a name of its own first: a sweep never meets the lock file
    // unlocked while its run lives.
    const String fresh = String(kRunLockName) + ".neu";
    UniqueFd fd(
        ::openat(folder, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        error = errno;
        return fd;
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 ||
        ::renameat(folder, fresh.c_str(), folder, kRunLockName) != 0) {
        error = errno;
        ::unlinkat(folder, fresh.c_str(), 0);
        return UniqueFd();
    }
    error = 0;
    return fd;
}

namespace {

String RandomSuffix() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    String suffix;
    for (int i = 0; i < 6; ++i)
        suffix += kLetters[pick(random)];
    return suffix;
}

} // namespace

UniqueFd MakeLockedFile(int folder, const String& prefix, String& name, int& error) {
    const String stem = prefix + std::to_string(::getpid()) + "-";
    // Without a name first, locked, then linked in under one that is free.
    UniqueFd fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.Valid()) {
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            return UniqueFd();
        }
        const String self = "/proc/self/fd/" + std::to_string(fd.Get());
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = stem + RandomSuffix();
            if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                error = 0;
                return fd;
            }
            if (errno != EEXIST)
                break;
        }
        error = errno;
        name.clear();
        return UniqueFd();
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error = errno;
        return fd;
    }
    // A file system without unnamed files: made under its name and locked at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = stem + RandomSuffix();
        fd = UniqueFd(::openat(folder, name.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.Valid() || errno != EEXIST)
            break;
    }
    if (!fd.Valid() || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        if (fd.Valid())
            ::unlinkat(folder, name.c_str(), 0);
        name.clear();
        return UniqueFd();
    }
    error = 0;
    return fd;
}

std::vector<String> SweepLockedFiles(int tmp, const String& prefix, Int64 serverUid) {
    std::vector<String> removed;
    if (tmp < 0 || serverUid <= 0)
        return removed;
    for (const String& entry : LeftByEndedConverters(tmp, prefix)) {
        const held::Item item = held::Inspect(tmp, entry);
        if (item.kind != held::Kind::File || Int64(item.owner) != serverUid)
            continue;
        int error = 0;
        const UniqueFd file = held::OpenChildFile(tmp, entry, O_RDONLY, 0, error);
        if (file.Valid() && ::flock(file.Get(), LOCK_EX | LOCK_NB) == 0 &&
            ::unlinkat(tmp, entry.c_str(), 0) == 0)
            removed.push_back(entry);
    }
    return removed;
}

std::vector<String> SweepSocketFolders(int tmp, const String& prefix, Int64 serverUid,
                                       Int64 serverGid) {
    std::vector<String> removed;
    if (tmp < 0 || serverUid <= 0)
        return removed;
    for (const String& entry : LeftByEndedConverters(tmp, prefix)) {
        if (held::Inspect(tmp, entry).owner != static_cast<uid_t>(serverUid))
            continue;
        held::ActingAs server(static_cast<uid_t>(serverUid), static_cast<gid_t>(serverGid));
        const UniqueFd folder(
            ::openat(tmp, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat seen {
        }, named{};
        if (!folder.Valid() || ::fstat(folder.Get(), &seen) != 0 || !S_ISDIR(seen.st_mode) ||
            Int64(seen.st_uid) != serverUid || (seen.st_mode & 07777) != 0700)
            continue;
        // Its run gone for certain: no process, in whatever namespace, holds its lock.
        int error = 0;
        const UniqueFd lock = held::OpenChildFile(folder.Get(), kRunLockName, O_RDONLY, 0, error);
        if (!lock.Valid() || ::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // The folder looked at still stands under its name.
        if (::fstatat(tmp, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != seen.st_dev || named.st_ino != seen.st_ino)
            continue;
        if (held::RemoveTree(tmp, entry) == 0)
            removed.push_back(entry);
    }
    return removed;
}

} // namespace server_detail
