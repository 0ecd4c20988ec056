// The conversion log: every failure of the conversion, the server control and the wizard
// ends up as an entry in Logs/Conversion_Log.txt.  The file is opened and closed for each
// entry, so that an entry is on disk when the call returns, also right before a quit.

#include "platform/framework/App.h"
#include "platform/framework/Date.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/HeldFolder.h"
#include "platform/framework/Text.h"
#include "wizard/ConvWindow.h"

#include <cerrno>
#include <fcntl.h>

namespace {

// What the log keeps in memory while the file cannot take it; beyond this, entries are
// only counted.
constexpr Int64 kPendingLimit = 16 * 1024 * 1024;

// The folder that holds the log: the one this run holds open when it is the log's, else
// the one the path names (its last step never through a link).
UniqueFd LogFolder(const ConvWindow& w, int& error) {
    const String path = w.LogsFolder->NativePath();
    if (w.LogsFd.Valid() && path == w.RootRealPath + "/Logs") {
        const int copy = ::fcntl(w.LogsFd.Get(), F_DUPFD_CLOEXEC, 0);
        error = copy >= 0 ? 0 : errno;
        return UniqueFd(copy);
    }
    Ref<FolderItem> parent = w.LogsFolder->Parent();
    UniqueFd above = parent ? held::OpenFolder(parent->NativePath(), error) : UniqueFd();
    if (!above.Valid())
        return above;
    bool made = false;
    return held::OpenChildFolder(above.Get(), w.LogsFolder->Name(), false, made, error);
}

} // namespace

void ConvWindow::LogError(const String& method, Int32 errNo, const String& message,
                          const String& detail) {
    ++LogEntryCount;
    String line = "[" + Date().SQLDateTime() + " " + method;
    if (errNo > 0)
        line += " #" + Str(errNo);
    line += "] " + message;

    const Ref<FolderItem> file = LogsFolder ? LogsFolder->Child("Conversion_Log.txt") : nullptr;
    // A held "Logs" is written through its descriptor, wherever its path leads by now.
    if (!LogsFolder || (!file && !LogsFd.Valid())) {
        // Without a place for the log the conversion cannot be followed up: stop here.
        MsgBox("Die notwendigen Verzeichnisse konnten nicht erstellt werden! Das Programm "
               "wird beendet.");
        Quit(0);
    }

    String entry = line + "\n";
    if (!detail.empty())
        entry += detail + "\n";
    if (PendingLogBytes + Int64(entry.size()) > kPendingLimit) {
        ++LostLogEntries;
    } else {
        PendingLogBytes += Int64(entry.size());
        PendingLog.push_back(std::move(entry));
    }
    FlushLog();
}

Boolean ConvWindow::FlushLog() {
    if (PendingLog.empty())
        return True;
    int error = 0;
    if (!LogsFolder) {
        error = ENOENT;
    } else {
        // Written with no more rights than the legacy folder's owner has, never through a
        // link, never into a FIFO.
        held::ActingAs owner(FolderUid, FolderGid);
        const UniqueFd folder = LogFolder(*this, error);
        UniqueFd fd = folder.Valid()
                          ? held::OpenChildFile(folder.Get(), "Conversion_Log.txt",
                                                O_WRONLY | O_APPEND | O_CREAT, 0644, error)
                          : UniqueFd();
        if (fd.Valid()) {
            // Oldest first, each whole or not at all; what went in leaves the queue.
            size_t written = 0;
            while (written < PendingLog.size() &&
                   (error = held::AppendAll(fd.Get(), PendingLog[written])) == 0)
                PendingLogBytes -= Int64(PendingLog[written++].size());
            PendingLog.erase(PendingLog.begin(), PendingLog.begin() + Int64(written));
            if (error == 0 && !fd.Close())
                error = errno;
        }
    }
    if (error == 0 && PendingLog.empty()) {
        PendingLogBytes = 0;
        return True;
    }
    // Never lost without a word: the entries wait for the next one that can be written,
    // and a run that cannot keep its log is no successful one.
    // The refusals of a held file in the user's words, not the C library's.
    LogProblem = error == ENXIO   ? String("die Datei ist keine normale Datei")
                 : error == ELOOP ? String("die Datei ist ein Verweis (symbolischer Link)")
                                  : held::ErrorText(error);
    if (RunActive) {
        MarkRunFailed("Das Protokoll Conversion_Log.txt konnte nicht geschrieben werden (" +
                      LogProblem + ").");
        // The log and the database share the legacy folder's disk: once it is full,
        // every further record would only fail, each with an entry nobody can read.
        if (error == ENOSPC || error == EDQUOT)
            PassAborted = True;
    }
    return False;
}
