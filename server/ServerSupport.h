#pragma once
// Helpers the server operations share, and that the server tests check on their own.

#include "platform/framework/Types.h"
#include "platform/framework/UniqueFd.h"

#include <vector>

class FolderItem;
class PostgreSQLDatabase;

namespace server_detail {

// The login role the cluster is created with and that every server program and the
// target connection use.
inline constexpr const char* kRole = "tobrinkaserver";
// The port of the shipped configuration and the first one tried.
inline constexpr Int32 kFirstPort = 9977;

// The source of a script that runs `commandLine` with the script runner's "do shell
// script".  The command becomes a string literal: every backslash doubled, so that the
// escapes of shell paths reach the shell as written, and every double quote escaped, so
// that a path holding one stays inside the literal.
String ShellScriptSource(const String& commandLine);

// The shell path of an item, or the empty text for none.
String ShellPathOf(const Ref<FolderItem>& item);

// The option that names the account the server programs run as ("--account=UID:GID"),
// for the launchers: needed when this program runs as root, which PostgreSQL refuses to
// be; empty otherwise (a normal account runs them as itself) and for an account not known.
String AccountOption(Int64 uid, Int64 gid);

// The lines of command output (LF line ends): a last line end starts no further line.
Int32 CountOutputLines(const String& output);

// Whether anything of any user holds the TCP port on the loopback (IPv4 or IPv6), or the
// server socket files of that port lie in /tmp.
Boolean PortTaken(Int32 port);

// Whether the server behind an open connection runs on `dataDirectory` (the same folder,
// whatever path leads there).  `shown` is the data directory the server names, or why it
// names none.
Boolean ServesDataDirectory(PostgreSQLDatabase& db, const Ref<FolderItem>& dataDirectory,
                            String& shown);

// What converters that ended without taking it away left in the held folder `tmp`: the
// names that start with `prefix`, then the id of a process that is gone, then "-".
std::vector<String> LeftByEndedConverters(int tmp, const String& prefix);

// The folder that stands for /tmp (the machine seam's).
String TmpFolder();
// Why the run may not use /tmp, in German ("Der Ordner \"/tmp\" ..."); empty when it may:
// a real folder (no link) of root's, or of the account this program runs as, with the
// sticky bit, on a path that no other account can change.  Without the sticky bit anyone
// could rename or remove the run's socket folder and put another in its place.
String TmpUnusable();

// The name of the lock file in a run's socket folder.  The converter holds a lock on it
// for as long as it lives: the lock, not the process id in the folder's name, tells a live
// run from a dead one, whatever process id namespace the run lives in.
inline constexpr const char* kRunLockName = "converter.lock";

// Makes the lock file in the open socket folder `folder` and locks it (flock), with the
// identity the thread has (the server account's, acting for it); the file appears under its
// name already locked.  The descriptor holds the lock; invalid (with `error`) on failure.
UniqueFd LockRunFolder(int folder, int& error);

// Makes a new file in the held folder `folder`, named `prefix` + this process's id + "-" +
// six random letters and digits, and locks it (flock) before it appears under that name:
// while its maker lives, no sweep takes it for a leftover.  Mode 0600, owned by the
// caller.  Its name in `name`; invalid (with `error`) on failure.
UniqueFd MakeLockedFile(int folder, const String& prefix, String& name, int& error);

// Takes away from the held folder `tmp` the plain files that MakeLockedFile made with
// `prefix` for converters that are gone for certain: of the server account (never root's,
// never another's), and locked by no process.  The names removed.
std::vector<String> SweepLockedFiles(int tmp, const String& prefix, Int64 serverUid);

// Takes away from the held folder `tmp` the socket folders of runs that are gone for
// certain: named `prefix` + the id of a process not running here + "-", a real folder of the
// server account (never root's, never another's) with mode 0700, holding the lock file as
// a regular file that no process has locked.  Everything else is left.  The names removed.
std::vector<String> SweepSocketFolders(int tmp, const String& prefix, Int64 serverUid,
                                       Int64 serverGid);

} // namespace server_detail
