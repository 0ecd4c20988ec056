// Readying the legacy engine and opening the connection to the target database.

#include "wizard/ConvWindow.h"

#include "platform/framework/App.h"
#include "platform/framework/Text.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/settings/Settings.h"
#include "platform/valentina/Valentina.h"

namespace {
// 32 MiB of page cache is plenty for a single forward pass over each table.
constexpr Int64 kLegacyCacheSize = 33554432;
} // namespace

void ConvWindow::InitValentinaDB() {
    Valentina::Init(kLegacyCacheSize);
    Valentina::SetThrowExceptions(False);
    if (Valentina::ErrNumber() != 0) {
        MsgBox("Internal DB Error!" + Chr(13) + "Please contact Tobrinka Support");
        // Read after the box: the number in the log is the engine's state at that time.
        LogError("InitValentinaDB", Valentina::ErrNumber(), Valentina::ErrString(), "");
        Quit(0);
    }
    Valentina::SetExtensions("qdb", "", "", "");
    Valentina::SetFlushEachLog(False);
}

void ConvWindow::Connect() {
    // Always a fresh object, so a second call never inherits the first one's state.
    MainDB = std::make_shared<PostgreSQLDatabase>();
    // The run's server listens only on its socket in the run's own folder, and the
    // connection requires the server account at the other end: no other program on the
    // machine can answer in its place or be given the password.
    MainDB->SetHost(RunSocketFolder);
    MainDB->SetRequirePeer(ServerAccountName());
    MainDB->SetPort(dbPortForMultiTobrinka);
    MainDB->SetDatabaseName("data");
    MainDB->SetUserName("tobrinkaserver");
    MainDB->SetPassword(Settings::DatabasePassword());
    if (RunSocketFolder.empty() || MainDB->RequirePeer().empty()) {
        // Without them libpq would go wherever its defaults lead.
        LogError("Connect", PostgreSQLDatabase::kNotConnected,
                 "Connection failed: keine Verbindung aufgebaut, denn " +
                     String(RunSocketFolder.empty()
                                ? "der Socket-Ordner des eigenen Servers dieses Laufs ist nicht "
                                  "bekannt (der Server wurde nicht gestartet)."
                                : "das Konto, das den Server betreibt, ist nicht bekannt."),
                 "");
        return;
    }
    if (!MainDB->Connect()) {
        LogError("Connect", MainDB->ErrorCode(), "Connection failed: " + MainDB->ErrorMessage(),
                 "");
        return;
    }
    // Every record goes through this connection: it must lead to this run's own server.
    ConfirmOwnServer(*MainDB);
}
