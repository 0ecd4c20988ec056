#pragma once
// File work inside a folder that someone else may own: every item is reached through a
// descriptor of the folder that holds it, never through a path that a link laid in
// between could send elsewhere.  Started as root, the work is done with the file-system
// identity of the folder's owner, so that even an item switched between a check and its
// use leads to nothing the owner could not reach himself.

#include "platform/framework/Types.h"
#include "platform/framework/UniqueFd.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace held {

// What stands under a name in a folder, the name itself looked at (a link is a link).
enum class Kind { Missing, Folder, File, Link, Other };
struct Item {
    Kind kind = Kind::Missing;
    uid_t owner = 0;
    int error = 0; // errno of a failed look, with kind Missing
};
Item Inspect(int folder, const String& name);

// Every open by a path below follows links on the way as the user laid them, but never a
// "magic" link of /proc (/proc/self/fd/N, /proc/self/cwd, /dev/fd/N and the like): such a
// link jumps straight into whatever a descriptor of this program holds, past every
// folder that an account acting through ActingAs could not enter.  It fails with ELOOP.

// `path` (relative to `folder`, or absolute) opened with `flags` (O_CLOEXEC added), links
// followed but no magic one.  openat2 with RESOLVE_NO_MAGICLINKS where the kernel has it;
// otherwise OpenWalkingNoMagic.
UniqueFd OpenNoMagic(int folder, const String& path, int flags, mode_t mode, int& error);
// The same taken one name at a time, for kernels without openat2: each link is read and
// its text followed in its place, and a link that lies on /proc is refused altogether
// (ELOOP), magic or not.
UniqueFd OpenWalkingNoMagic(int folder, const String& path, int flags, mode_t mode, int& error);
// What stands at `path`, links followed as OpenNoMagic follows them.  0 or errno.
int StatNoMagic(const String& path, struct stat& st);

// A folder by its path (links on the way are followed: the user chose this path).
UniqueFd OpenFolder(const String& path, int& error);
// The folder `name` in `folder`, never through a link; made first (with `mode`, less
// the umask) when it is missing and `create` is set.  `made` tells whether this call
// made it.
UniqueFd OpenChildFolder(int folder, const String& name, bool create, bool& made, int& error,
                         mode_t mode = 0777);
// Everything in the open folder `fd`, removed as RemoveTree removes it.  0 or errno.
int RemoveContents(int fd);
// The names in an open folder ("." and ".." left out); false with errno on failure.
bool Names(int fd, std::vector<String>& names, int& error);
// A regular file `name` in `folder`, opened with `flags` (O_RDONLY, O_WRONLY, O_RDWR,
// with O_CREAT, O_EXCL, O_APPEND, O_TRUNC as wanted), never through a link and never
// waiting on a FIFO or a device: anything but a regular file is refused (ENXIO for a
// device or FIFO, ELOOP for a link, EISDIR for a folder).
UniqueFd OpenChildFile(int folder, const String& name, int flags, mode_t mode, int& error);
// The same without O_NOFOLLOW: `name` relative to `folder` (AT_FDCWD: the working folder,
// or an absolute path), links followed (no magic one).  Every open of a file that must not block
// goes through here.
UniqueFd OpenRegularAt(int folder, const String& name, int flags, mode_t mode, int& error);
// What stands where a regular file was expected, in words: "named pipe", "socket",
// "device" or "special file".
const char* KindOf(mode_t mode);

// Removes `name` from `folder` with everything in it; a link anywhere below is removed
// as a link, never followed.  0, or the errno of the first step that failed.
int RemoveTree(int folder, const String& name);
// Renames `from` in `folder` to `to`, unless `to` exists.  0 or errno.
int RenameChild(int folder, const String& from, const String& to);

// Writes all of `bytes` at the end of an open file; on failure the file is cut back to
// where it ended before, so that no half entry stays.  0 or errno.
int AppendAll(int fd, const String& bytes);

// The text of an errno, in the words of the C library.
String ErrorText(int error);

// While it lives, the calling thread works on files as `uid`/`gid` and nothing more: its
// file-system identity (setfsuid), its supplementary groups (those of the account `uid`,
// with `gid` as its main group) and no capability in effect, so that an open, a link
// followed through /proc included, succeeds only where that account could open it
// himself.  Only when the program runs as root and `uid` is not root's (nor -1, no one);
// otherwise nothing changes.  They nest: each gives back exactly the state the thread had
// before it.  While any thread acts so, the program's working folder is an empty one that
// only root may enter: the working folder that root was started in is nothing the account
// may reach through /proc/self/cwd.
class ActingAs {
public:
    ActingAs(uid_t uid, gid_t gid);
    ~ActingAs();
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;

private:
    bool switched_ = false;
    uid_t previousUid_ = 0;
    gid_t previousGid_ = 0;
    std::vector<gid_t> previousGroups_;
    // The thread's capability sets before (effective, permitted, inheritable; two words
    // each), as capget gives them.
    unsigned previousCaps_[6] = {};
};

// The path of an open folder as the kernel knows it, without any link in it; empty (with
// `error`) when it has none (removed, or not reachable from "/").
String RealPathOf(int fd, int& error);

// Whether no account but root and `account` can change what stands at `realPath` (a
// folder's path without links): every folder from "/" down to it, itself included,
// belongs to root or to `account`, and no other account may write to it.  A folder that
// group or others may write to passes only with the sticky bit set and the next folder
// on the path belonging to root or `account` (the last one needs no next); a group counts
// as the owner only when the owner belongs to it (as a member or by his main group) and no
// other account does, and a group id that the group database does not know never does.  Write is
// read from the mode and from the folder's access ACL: an entry that lets write through the mask to
// an account other than root and `account`, or to a group with another member, is others' write.  A
// default ACL (it grants nothing on the folder itself) counts for nothing.  When it fails, `folder`
// is the first folder that does, and `why` says what is wrong with it, in German.
// With `from` (realPath itself or a folder above it, without links) the folders above
// `from` are not looked at: whoever may change them is not this check's concern.
bool PathTrusted(const String& realPath, uid_t account, String& folder, String& why,
                 const String& from = "/");

// Why an account other than root, `account` and the item's owner may write to the open item
// `fd` (a folder or a regular file), by its mode or its access ACL, read as PathTrusted
// reads them, in German; empty when none may.  No sticky bit makes an exception: what is
// checked here is used with everything in it as it stands.
String OthersWrite(int fd, uid_t account);

} // namespace held
