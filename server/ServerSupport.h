#pragma once
// Helpers the server operations share, and that the server tests check on their own.

#include "platform/framework/Types.h"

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

// A template of the program's own Resources, read with the program's own rights: never
// as the account that runs the server, which may not even reach the application folder
// (installed in root's home, say).  `present` is false when Resources has no such file;
// `problem` says in German why one that is there cannot be read, naming it.
struct ProgramFile {
    bool present = false;
    String text;
    String problem;
};
ProgramFile ReadTemplate(const Ref<FolderItem>& resources, const String& name);

} // namespace server_detail
