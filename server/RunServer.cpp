// What ties the run to its own server and to nothing else: the folder of the server's
// socket, made for the run by the account that runs the server, and the postmaster taken
// once when its start was confirmed.

#include "wizard/ConvWindow.h"

#include "platform/framework/HeldFolder.h"
#include "platform/framework/Shell.h"
#include "platform/framework/Text.h"
#include "server/ServerProcess.h"
#include "server/ServerSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace server_detail;

namespace {

// Short, so that the socket's path stays far below the kernel's limit for it; the maker's
// process id in the name lets the next start pass over a live run's folder at a glance.
constexpr const char* kSocketPrefix = "tobrinka-sock-";

bool SameItem(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

String ConvWindow::ServerAccountName() const {
    if (ServerUid < 0)
        return String();
    const passwd* entry = ::getpwuid(static_cast<uid_t>(ServerUid));
    return entry && entry->pw_name ? String(entry->pw_name) : String();
}

Boolean ConvWindow::MakeRunSocketFolder() {
    RemoveRunSocketFolder();
    // Nothing is made in, or taken from, a /tmp where others could move our folders.
    if (const String why = TmpUnusable(); !why.empty()) {
        LogError("dbStartLocalServerPt2 2", 0, why + " Der Datenbank-Server wird nicht gestartet.",
                 "");
        return False;
    }
    // The socket folders of converters that are gone for certain.  A server a killed run
    // left running loses its socket with it: nobody is to talk to it any more, and the next
    // start on its folder stops it by its process.
    {
        int error = 0;
        const UniqueFd tmp = held::OpenFolder(TmpFolder(), error);
        SweepSocketFolders(tmp.Get(), kSocketPrefix, ServerUid, ServerGid);
    }
    String why;
    if (ServerUid <= 0 || ServerAccountName().empty()) {
        why = "das Konto des Datenbank-Servers ist unbekannt";
    } else {
        const String pattern =
            TmpFolder() + "/" + kSocketPrefix + std::to_string(::getpid()) + "-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // Made by the account that runs the server (mode 0700): its socket is reached by no
        // other account, and nobody else can lay anything in its place.
        bool made = false;
        {
            held::ActingAs server(static_cast<uid_t>(ServerUid), static_cast<gid_t>(ServerGid));
            made = ::mkdtemp(name.data()) != nullptr;
        }
        const int madeError = errno;
        const String path = made ? String(name.data()) : String();
        UniqueFd fd(made ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                         : -1);
        struct stat opened {
        }, named{};
        if (!made) {
            why = held::ErrorText(madeError);
        } else if (!fd.Valid() || ::fstat(fd.Get(), &opened) != 0 ||
                   ::lstat(path.c_str(), &named) != 0) {
            why = held::ErrorText(errno);
        } else if (!S_ISDIR(opened.st_mode) || !SameItem(opened, named) ||
                   Int64(opened.st_uid) != ServerUid || (opened.st_mode & 07777) != 0700) {
            why = "er gehört nicht allein dem Konto des Datenbank-Servers";
        } else {
            // The lock that tells every later start this run lives, held by this process
            // (never by a child) until the folder goes.
            int lockError = 0;
            {
                held::ActingAs server(static_cast<uid_t>(ServerUid), static_cast<gid_t>(ServerGid));
                RunSocketLock = LockRunFolder(fd.Get(), lockError);
            }
            if (RunSocketLock.Valid()) {
                RunSocketFolder = path;
                RunSocketFd = std::move(fd);
                return True;
            }
            why = held::ErrorText(lockError);
        }
        if (made) {
            RunSocketFolder = path;
            RunSocketFd = std::move(fd);
            RemoveRunSocketFolder();
        }
    }
    LogError("dbStartLocalServerPt2 2", 0,
             "Der Ordner für die Verbindung zum Datenbank-Server konnte in " + TmpFolder() +
                 " nicht angelegt werden (" + why + "); der Datenbank-Server wird nicht gestartet.",
             "");
    return False;
}

namespace {

void LogRepeats(ConvWindow& w, const ConvWindow::RepeatedFailure& failure) {
    if (failure.count <= 1)
        return;
    // The count on the message's own line, before the line end a command's output ends with.
    String text = failure.text;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    w.LogError(failure.tag, failure.code,
               text + " (" + std::to_string(failure.count) + " Versuche in Folge)", "");
}

} // namespace

void ConvWindow::LogProbeFailure(const String& tag, Int32 code, const String& text) {
    auto last = std::find_if(ProbeFailures.begin(), ProbeFailures.end(),
                             [&](const RepeatedFailure& f) { return f.tag == tag; });
    if (last != ProbeFailures.end() && last->code == code && last->text == text) {
        ++last->count;
        return;
    }
    if (last != ProbeFailures.end()) {
        LogRepeats(*this, *last);
        ProbeFailures.erase(last);
    }
    LogError(tag, code, text, "");
    ProbeFailures.push_back(RepeatedFailure{tag, code, text, 1});
}

void ConvWindow::EndProbeFailures() {
    for (const RepeatedFailure& failure : std::exchange(ProbeFailures, {}))
        LogRepeats(*this, failure);
}

void ConvWindow::RemoveRunSocketFolder() {
    // The wait on this folder's socket is over.
    EndProbeFailures();
    const String path = RunSocketFolder;
    UniqueFd fd = std::move(RunSocketFd);
    // Let go only once the folder is gone (or left): until then it is a live run's.
    const UniqueFd lock = std::move(RunSocketLock);
    RunSocketFolder.clear();
    if (path.empty() || !fd.Valid())
        return;
    const String name = path.substr(path.rfind('/') + 1);
    int error = 0;
    const UniqueFd tmp = held::OpenFolder(path.substr(0, path.rfind('/')), error);
    struct stat ours {
    }, there{};
    // Only the folder made for this run, never what may stand under its name by now.
    if (!tmp.Valid() || ::fstat(fd.Get(), &ours) != 0 ||
        ::fstatat(tmp.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameItem(ours, there))
        return;
    held::ActingAs server(static_cast<uid_t>(ServerUid), static_cast<gid_t>(ServerGid));
    held::RemoveTree(tmp.Get(), name);
}

Boolean ConvWindow::TakeRunServer(Int64 pid) {
    if (RunServerPid != 0)
        return True;
    if (!DatabaseFd.Valid())
        return False;
    const int data = DatabaseFd.Get();
    const long candidate = pid > 0 ? long(pid) : OwnPostmaster(data, ServerUid);
    if (!IsClusterPostmaster(candidate, data, ServerUid))
        return False;
    UniqueFd handle = OpenProcessHandle(candidate);
    const KnownProcess known{candidate, handle.Get(), StartTime(candidate)};
    // Looked at again with the handle open: a process that ended in between is not taken
    // for the one that was looked at.
    if (!IsClusterPostmaster(candidate, data, ServerUid) || !StillRunning(known))
        return False;
    RunServerPid = candidate;
    RunServerHandle = std::move(handle);
    RunServerStarted = known.started;
    return True;
}
