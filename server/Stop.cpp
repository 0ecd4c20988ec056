// The run's own server as a whole: whether it was started and still runs, and the end of
// one that an interrupted run left behind.

#include "wizard/ConvWindow.h"

#include "platform/framework/FolderItem.h"
#include "platform/framework/Text.h"
#include "server/ServerProcess.h"

using namespace server_detail;

KnownProcess ConvWindow::RunServer() const {
    return KnownProcess{long(RunServerPid), RunServerHandle.Get(),
                        static_cast<unsigned long long>(RunServerStarted)};
}

void ConvWindow::ForgetRunServer() {
    RunServerPid = 0;
    RunServerHandle.Reset();
    RunServerStarted = 0;
}

Boolean ConvWindow::ServerPidFilePresent() const {
    return DatabaseFd.Valid() && PidFilePresent(DatabaseFd.Get());
}

Boolean ConvWindow::OwnServerRunning() const {
    if (RunServerPid != 0)
        return StillRunning(RunServer());
    return DatabaseFd.Valid() && OwnPostmaster(DatabaseFd.Get(), ServerUid) != 0;
}

Boolean ConvWindow::RunServerStopped() const {
    if (!DatabaseFd.Valid() || OwnServerRunning())
        return False;
    return ShutDownCleanly(DatabaseFd.Get());
}

Int64 ConvWindow::StartingServerPid() const {
    if (!DatabaseFd.Valid() || PidFileSaysReady(DatabaseFd.Get()))
        return 0;
    if (RunServerPid != 0)
        return StillRunning(RunServer()) ? RunServerPid : 0;
    return OwnPostmaster(DatabaseFd.Get(), ServerUid);
}

Boolean ConvWindow::EndLeftoverServer(String& why, String& note, String& noteDetail) {
    if (!DatabaseFd.Valid())
        return True;
    // An earlier run's server is known only by the pid file it left.
    String detail;
    const StopResult stopped = EndServer(DatabaseFd.Get(), ServerUid, detail);
    if (stopped == StopResult::Remains) {
        why = "Der Datenbank-Server einer abgebrochenen Konvertierung läuft noch und konnte "
              "nicht beendet werden.";
        return False;
    }
    // A pid file that names no server of this folder (a number taken over by another
    // program since, a file cut short by the kill) leaves nothing to stop; whatever of the
    // run still works in the folder is found below all the same.
    const int ended = EndProcessesIn(
        DatabaseFd.Get(), DatabaseFolder ? DatabaseFolder->NativePath() : String(), ServerUid);
    if (!detail.empty() || ended > 0) {
        note = detail.empty()
                   ? String("Programme einer abgebrochenen Konvertierung wurden beendet.")
                   : detail;
        noteDetail = ended > 0
                         ? Str(Int32(ended)) + " Programme arbeiteten noch im Ordner \"Database\"."
                         : String();
    }
    return True;
}
