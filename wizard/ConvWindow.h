#pragma once
// The wizard window.  There is exactly one; its properties are the state that the
// conversion engine, the server control and the wizard share, and its methods are the
// operations of all three.  Each method is defined in the folder of its subsystem:
// engine/ (conversion and log), server/ (private PostgreSQL server), wizard/ (window,
// handlers, folder search, kernel check).

#include "platform/framework/Types.h"
#include "platform/framework/UniqueFd.h"
#include "platform/framework/Variant.h"
#include "platform/framework/Window.h"

#include <vector>

class FolderItem;
class Shell;
class Timer;
class PagePanel;
class ProgressBar;
class DatabaseRecord;
class PostgreSQLDatabase;
class VDatabase;
class VCursor;
class AppleScriptMBS;
class Button;
class MediumStatic;
namespace server_detail {
struct KnownProcess;
}

// Why a pass ends when its server has gone (killed, crashed, its disk full).
inline constexpr const char* kConnectionLost =
    "Die Verbindung zum Datenbank-Server ist abgebrochen.";

// The file in "Database" that marks a finished conversion.
inline constexpr const char* kFinishedMarkName = "Konvertierung_abgeschlossen.txt";

class ConvWindow : public Window {
public:
    // The single wizard window: the first call creates it (hidden, then shown by its Open
    // handler), every later call returns the same object.
    static ConvWindow& Instance();
    // True once Instance() has created the window.
    static bool Exists();
    // From now on SIGTERM, SIGINT and SIGHUP end a run under way as a quit in the middle
    // ends it (server stopped, folder ready for another try), then the program, with the
    // exit code 128 + the signal's number.
    static void EndRunsOnSignals();

    ~ConvWindow() override;

    // ---- properties, in declaration order -------------------------------------------
    Ref<FolderItem> DatabaseFolder;
    Ref<PostgreSQLDatabase> MainDB;
    Ref<VDatabase> TempDB;
    String tCol;
    String tValue;
    Int32 currentAttDB = 0;
    String tName;
    Ref<DatabaseRecord> DS;
    Boolean TuneIt = False;
    Ref<VCursor> tCursor;
    String PostgresFolderPath;
    Ref<FolderItem> LogsFolder;
    Ref<Shell> ConvShell;
    Ref<AppleScriptMBS> VuxAppleScript;
    std::vector<String> ConvArray{String()};
    Int32 TempDOCID = 1;
    Ref<FolderItem> RootFolder;
    Boolean tRootFound = False;
    Int32 dbPortForMultiTobrinka = 9977;
    Boolean OSisXP = False;
    Int32 WindowsVersion = 0;
    Ref<FolderItem> ResourcesFolder;
    Ref<FolderItem> PostgreSqlFolder;
    // How many entries the conversion log has been given in this run, so that the
    // finished page can tell whether the pass met failures.
    Int64 LogEntryCount = 0;
    // LogEntryCount when the pass began; -1 while no pass has run.  Entries from then to
    // the finished page (the stop's too) make a run "mit Fehlern".
    Int64 PassLogStart = -1;

    // ---- one conversion run, from "Konvertierung starten" to its end -------------------
    // Set once the run is known not to finish its conversion: the finished page then reads
    // "Konvertierung fehlgeschlagen", and the end of the run stops the server and readies
    // the folder for another try.  FailureReason is the first reason given.
    Boolean RunFailed = False;
    String FailureReason;
    // True from a successful BeginRun to the end of that run.
    Boolean RunActive = False;
    // The pass may have written into the target database, so a failed run keeps
    // "Database" (set aside under another name) instead of removing it.
    Boolean PassWrote = False;
    // The "Database" folder this program made (CreateDBFolders), as a native path.
    String DatabaseMadePath;
    // What became of "Database" at the end of a failed run, in the finished page's words.
    String DatabaseOutcome;
    // The legacy folder's lock: held while the run lasts; the kernel drops it when the
    // process ends in any way.
    UniqueFd RunLock;
    // The legacy folder itself and its two folders of ours, held open while the lock is:
    // every file the run makes, writes or removes in them is reached through these, so
    // that no link laid there leads elsewhere.  RootPathHeld is the folder they belong to.
    UniqueFd RootFd;
    UniqueFd DatabaseFd;
    UniqueFd LogsFd;
    String RootPathHeld;
    // The held folder's path as the kernel names it, without links, checked when the lock
    // was taken: what the server programs are given.
    String RootRealPath;
    // Who does the file work in the legacy folder (its owner when the program runs as
    // root, else the program's own account), and who runs the server; "Database" and
    // "Logs" must belong to one of them.
    Int64 FolderUid = -1;
    Int64 FolderGid = -1;
    Int64 ServerUid = -1;
    Int64 ServerGid = -1;
    // Why the legacy folder cannot be used as it stands (a link, a file of another
    // account where ours belongs), in German for the folder page; empty when it can.
    String FolderProblem;
    // The same in short, for the folder page's red line: the item and what to do.
    String FolderNotice;
    // A "Database" left by a conversion that did not end: it is set aside when the next
    // run starts.
    Boolean InterruptedDatabase = False;
    // Entries of the conversion log that could not be written yet, oldest first, and why;
    // they are written with the next entry that can be, or shown on the finished page.
    std::vector<String> PendingLog;
    Int64 PendingLogBytes = 0;
    Int64 LostLogEntries = 0;
    String LogProblem;
    // Set when the pass cannot go on (the server stopped answering): every loop and step
    // of the pass ends at its next record without a further entry.
    Boolean PassAborted = False;
    // The run's own server as it was started: its postmaster's process id, taken once when
    // the start was confirmed, a pidfd for it (invalid where the kernel offers none) and
    // its start time; 0 while none is known.  The stop, the running test and the finished
    // mark go by this process, never by what the pid file says later.
    Int64 RunServerPid = 0;
    UniqueFd RunServerHandle;
    UInt64 RunServerStarted = 0;
    // The folder of the run's server socket: while the run lasts the server listens on no
    // TCP address, only on a socket in this folder, made for the run by the account that
    // runs the server (mode 0700) under /tmp; empty while there is none.  Held open in
    // RunSocketFd; RunSocketLock holds the lock on its lock file that tells other converters
    // the run lives.
    String RunSocketFolder;
    UniqueFd RunSocketFd;
    UniqueFd RunSocketLock;
    // The last failure of each of the running test's looks, and how often in a row.
    struct RepeatedFailure {
        String tag;
        Int32 code = 0;
        String text;
        Int32 count = 0;
    };
    std::vector<RepeatedFailure> ProbeFailures;

    // ---- controls, in creation order (owned by the window's widget tree) -------------
    Timer* WinInitDBTimer = nullptr;
    Timer* OpenDBTimer = nullptr;
    Timer* FileCopiedTimer = nullptr;
    Timer* InitPWTimer = nullptr;
    PagePanel* mPagePanel = nullptr;
    Button* NextButton = nullptr;
    Button* CancelButton = nullptr;
    MediumStatic* ErrTx1 = nullptr;
    ProgressBar* DSProgressBar = nullptr;
    MediumStatic* DSProgressText = nullptr;
    ProgressBar* TableProgressBar = nullptr;
    MediumStatic* TableProgressText = nullptr;
    Button* SelectDBButton = nullptr;
    MediumStatic* RootFolderTx = nullptr;
    MediumStatic* ErrTx = nullptr;
    Button* StartButton = nullptr;
    Button* CancelButton1 = nullptr;
    MediumStatic* StaticText112 = nullptr;
    MediumStatic* StaticText1121 = nullptr;
    MediumStatic* ErrTx11 = nullptr;
    MediumStatic* MainText = nullptr;
    MediumStatic* StaticText112111 = nullptr;
    Button* EndButton = nullptr;
    MediumStatic* ErrTx111 = nullptr;

    // ---- window construction (wizard/ConvWindow.cpp) -----------------------------------
    void Layout() override;
    void CreateControls() override;
    void _CreateControls0();
    void Event_Open() override;
    void Event_Close() override;

    // ---- handlers (wizard/Handlers.cpp) ------------------------------------------------
    void WinInitDBTimer_Action();
    void OpenDBTimer_Action();
    void FileCopiedTimer_Action();
    void InitPWTimer_Action();
    void mPagePanel_Change();
    String NextButton_WordID();
    Int32 NextButton_IconID();
    void NextButton_Action();
    String CancelButton_WordID();
    Int32 CancelButton_IconID();
    void CancelButton_Action();
    String SelectDBButton_WordID();
    void SelectDBButton_Action();
    void RootFolderTx_MouseEnter();
    void RootFolderTx_MouseExit();
    Boolean RootFolderTx_MouseDown(Int32 x, Int32 y);
    void RootFolderTx_MouseUp(Int32 x, Int32 y);
    String StartButton_WordID();
    Int32 StartButton_IconID();
    void StartButton_Action();
    String CancelButton1_WordID();
    Int32 CancelButton1_IconID();
    void CancelButton1_Action();
    String EndButton_WordID();
    Int32 EndButton_IconID();
    void EndButton_Action();
    // Gives the finished page its title and text from how the run went: failed, with
    // failures logged since the pass began, or (as designed) successful.  Called by
    // StopDB after the stop and before the page is shown, so that the stop counts too.

    // ---- the conversion pass (wizard/Run.cpp) ------------------------------------------
    void Run();

    // ---- conversion engine (engine/) ---------------------------------------------------
    void InitValentinaDB();
    void Connect();
    String TransferFields(const Ref<VCursor>& cursor);
    void TransferContents(Int32 tableIndex);
    void MakeValue(const Ref<VCursor>& cursor);
    Boolean Exclude(const String& fieldName);
    String ModType(const String& typeName);
    Boolean TextFields(const Ref<VCursor>& cursor, Int32 fieldIndex);
    String CheckTrashed(const Ref<VCursor>& cursor, Int32 fieldIndex);
    void AddColValue(const Ref<VCursor>& cursor, Int32 fieldIndex, Boolean isCurrency);
    void ConvertTobrinkaDB(const Ref<FolderItem>& dataFolder);
    void dbSaveContents();
    Boolean CheckCurrency(const Ref<VCursor>& cursor, Int32 fieldIndex);
    Ref<FolderItem> FindNextAttDBFile();
    Int32 WriteLargeObject(const String& bytes);
    void TransferBLOB(const Ref<FolderItem>& attFile);
    void SelectBLOB();
    void dbRSqlUpdate(const String& table, const String& columns, const String& values,
                      const String& condition, Boolean commit);
    void LogError(const String& method, Int32 errNo, const String& message, const String& detail);
    void AlterRecIDColumn();
    void AddMaxIDs();
    void CreateTables(Int32 tableIndex);
    void Conv268to270(Int32 recordCount);
    void dbSave268();
    Variant CheckInf(const Variant& value);

    // ---- private server (server/) ------------------------------------------------------
    void CreateDB();
    void FindFolders();
    void StartDB();
    Boolean CheckForPostmasterPID();
    void InitDB();
    void StopDB();
    void CreateDBFolders(Boolean showPath);
    // Takes the legacy folder's lock and looks at "Database", "Logs" and the two logs as
    // they stand, making nothing: False, with FolderProblem and FolderNotice, when the
    // folder cannot be used.  Opens those that exist.
    Boolean InspectRunFolders();
    // Gives the server account the empty data directory and log that this program had to
    // make for it; an empty text, or why that failed.
    String HandOverToServer();
    String GetLastLine(const String& text);
    Boolean dbAuthUsersChk(const String& user);
    void CheckConfFile();
    Boolean dbAuthChkFile();
    Boolean dbAuthMethChk();
    void dbAuthStart();
    void dbAuthUsersMng(const String& user);
    void pg_ctl_reload();
    void dbCreateRole(const String& role, const String& options, const String& password);
    Int32 CheckPort();
    void ResetConfFile();
    Boolean dbIsRunning();
    void ModPG_HBA();
    void ModifyPostgresConf();
    void FindResources();
    // True when the server behind `db` is the one on DatabaseFolder.  Otherwise logs a
    // "Connect" entry, closes `db` and marks the conversion failed.
    Boolean ConfirmOwnServer(PostgreSQLDatabase& db);

    // ---- the run's beginning and end (wizard/RunState.cpp) ------------------------------
    // Marks the current run failed with a reason in words for the log; anyone may call
    // it, any number of times (the first reason stays).  The finished page then reads
    // "Konvertierung fehlgeschlagen".
    void MarkRunFailed(const String& reason);
    // Asked by the pass before each record, attachment and step: True when it must end
    // now (PassAborted).  When the program has been asked to end (SIGTERM, SIGINT,
    // SIGHUP) it does not return: the run is ended as a quit in the middle ends it.
    Boolean StopPass();
    // Takes the legacy folder's lock, unless this program holds it already; False with a
    // German notice (and a longer text for a message box) when another converter holds
    // it or the lock file cannot be used.  Everything else in the folder waits for it.
    Boolean HoldFolder(String& notice, String& box);
    // True when "Database" holds what a conversion left that never ended: a cluster
    // without the finished mark, or anything at all when the lock file says a run was
    // under way.
    Boolean InterruptedRunLeft();
    // Lets go of the legacy folder: its lock and the folders held open.
    void ReleaseFolder();
    // Writes what the conversion log still owes; True when nothing is left owing.
    Boolean FlushLog();
    // Takes the legacy folder's lock and notes the state of "Database".  False, with the
    // user told and nothing changed, when another converter works on the folder or its
    // "Database" holds something this run must not touch.
    Boolean BeginRun();
    // Called on the finished page once the server has been stopped: a failed run readies
    // the folder for another try and says so in the log; the page gets its texts; the
    // lock goes.
    void EndRun();
    // For a quit in the middle of a run: the server stopped and the folder readied as
    // after a failure, without a page change.
    void AbandonRun();
    // Goes to the finished page now, for a run marked failed before its pass: the server
    // stopped when one was started (StopDB), else straight to the page.
    void EndRunAtOnce();
    // The server's part of StopDB: the connection closed, the run's own server ended for
    // certain (a fast stop, else an immediate one, else SIGKILL); a stop that was not a
    // clean one fails the run, since the last records may be lost.
    void StopServer();
    // Whether the held "Database" has a pid file: a server was started on it and has not
    // stopped cleanly.
    Boolean ServerPidFilePresent() const;
    // Whether the run's postmaster runs (the one taken at its start; before that, the one
    // the pid file of the held "Database" names).
    Boolean OwnServerRunning() const;
    // Takes the run's postmaster once: `pid` as the start named it, or (0) the one the pid
    // file names; it must be a live "postgres" working in the held "Database" as the
    // account that runs the server.  True when the run's server is known.
    Boolean TakeRunServer(Int64 pid);
    // The run's postmaster as the stop and the running test go by it; and its forgetting,
    // when a new start is made.
    server_detail::KnownProcess RunServer() const;
    void ForgetRunServer();
    // Whether the run's server has ended and its control file says it shut down cleanly:
    // only then may the conversion be marked finished.
    Boolean RunServerStopped() const;
    // Makes the run's socket folder (a killed run's left in /tmp taken away first); False,
    // with a log entry, when it cannot be made as it must be.
    Boolean MakeRunSocketFolder();
    // Takes the run's socket folder away; nothing when there is none.
    void RemoveRunSocketFolder();
    // A failure of the running test while the start is awaited is logged when it first
    // comes; the same failure again is only counted, and EndProbeFailures (when the wait
    // ends) logs how often it came, so that a long wait leaves two entries, not thousands.
    void LogProbeFailure(const String& tag, Int32 code, const String& text);
    void EndProbeFailures();
    // The name of the account that runs the server, which every connection of the run
    // requires of the server (requirepeer); empty when it has none.
    String ServerAccountName() const;
    // Ends the server and the programs that an interrupted run left working in the held
    // "Database"; False, with `why`, when that cannot be done.  `note` (and its detail)
    // says what had to be ended, for the log; empty when nothing had to be.
    Boolean EndLeftoverServer(String& why, String& note, String& noteDetail);
    // After a failed run with its server stopped: "Database" removed, emptied or set aside
    // as the run left it.  DatabaseOutcome says which, `where` gives the path (for the
    // log); False when the folder could not be readied.
    Boolean ReadyFolderForRetry(String& where);

    // ---- folder search and kernel check (wizard/) ---------------------------------------
    void Reboot();
    Boolean GetSysctl();
    void OpenPt2();
    void FindRootFolder();
    void FindRootF();
    void PreStart();
    // Puts a refusal on the folder page's red line.  True when its lines hold the whole
    // notice; otherwise they show it with each quoted path cut to its last name, and the
    // caller shows the full text in a box.
    Boolean ShowFolderNotice(const String& notice);
    // The folder page's red line after the automatic search: empty when RootFolder is a
    // folder, else why nothing can start (the item that is no folder, a preferences file
    // that could not be read, and the not-found message).
    String RootFolderNotice() const;
    Boolean CheckSysCtlA();
    void CheckSysCtl();
    void CheckSysCtl2();

protected:
    ConvWindow();
};
