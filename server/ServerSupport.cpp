#include "server/ServerSupport.h"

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
#include <string>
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

} // namespace server_detail
