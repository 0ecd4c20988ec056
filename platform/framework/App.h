#pragma once
// The application object, message boxes, Quit, the event dispatch, plug-in loading, and
// the machine seam: the one place through which the program touches the machine.

#include "platform/framework/Exceptions.h"
#include "platform/framework/Types.h"

#include <functional>
#include <vector>

class FolderItem;
struct CommandResult;

// ---- the machine seam ----------------------------------------------------------------
// Everything that reaches beyond the process goes through Machine::Current(): modal
// message boxes, the /etc folder, the users' special folders, the privileged command
// runner, the restart command, opening a file with the desktop's handler, and the path of
// the running program.  Tests change these (MachineScope restores them) and so point the
// program into a temporary folder and answer its dialogs.
struct Machine {
    // Shows a modal message box with `text` and returns when it is closed.  Default: a
    // QMessageBox with an OK button.
    std::function<void(const String& text)> MessageBox;
    // The folder that stands for /etc.
    String EtcRoot = "/etc";
    // The folder that stands for /tmp, where the run's server socket lies.
    String TmpRoot = "/tmp";
    // Roots of SpecialFolder: default from QStandardPaths and the XDG variables.
    String DesktopRoot;
    String DocumentsRoot;
    String PreferencesRoot; // $XDG_CONFIG_HOME, else $HOME/.config
    String LibraryRoot;     // $XDG_DATA_HOME, else $HOME/.local/share
    // Runs a command line with administrator rights and waits: directly through
    // /bin/sh -c when the program runs as root, else through pkexec (the system's
    // password prompt).  Error output apart from the output.
    std::function<CommandResult(const String& commandLine)> RunPrivileged;
    // The command line that restarts the computer.
    String RestartCommand = "systemctl reboot";
    // Reads the running kernel's shared-memory limit (kernel.shmmax) as text into `value`;
    // gives 0, or the errno of the failed read.  Default: the file /proc/sys/kernel/shmmax,
    // read directly, so that no command and no search path is involved.
    std::function<Int32(String& value)> ReadKernelShmmax;
    // Opens a file or folder with the desktop's handler (xdg-open); True when started.
    std::function<Boolean(const String& path)> Launch;
    // Path of the running program; empty means the real one (/proc/self/exe).  Tests set
    // <build>/app/bin/TobrinkaConverter so that the application folder is the build's.
    String ExecutablePath;
    // Answers the modal folder chooser (SelectFolderDialog) with a folder path, or the
    // empty text for a cancel; empty means the real QFileDialog.  Arguments: title,
    // action button caption, initial folder path.
    std::function<String(const String& title, const String& actionButtonCaption,
                         const String& initialFolder)>
        SelectFolder;

    // Sets the four user folder roots below one home folder: Desktop, Documents,
    // .config and .local/share.
    void SetHome(const String& home);

    // The seam in use (created with the defaults on first use).
    static Machine& Current();
    // The defaults, taken afresh from the environment.
    static Machine Defaults();
};

// Saves the seam on construction and puts it back on destruction.
class MachineScope {
public:
    MachineScope() : saved_(Machine::Current()) {}
    ~MachineScope() { Machine::Current() = saved_; }
    MachineScope(const MachineScope&) = delete;
    MachineScope& operator=(const MachineScope&) = delete;

private:
    Machine saved_;
};

// ---- the application object ----------------------------------------------------------
class Application {
public:
    Application();
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    // The program file: <app>/bin/TobrinkaConverter.
    Ref<FolderItem> ExecutableFile() const;
};

// The registered application object (the last one constructed and still alive), or a
// framework default when the program registered none.
Application& App();

// ---- message boxes and quitting ------------------------------------------------------
// A modal message box with an OK button, through the machine seam.
void MsgBox(const String& text);
// The text as the box shows it: the old line end CR (Chr(13)), alone or before LF, is a
// line break, as LF is.
String MessageBoxText(const String& text);

// Ends the application at once: throws QuitRequest(code), which unwinds the running
// handler up to Dispatch (or main), where the event loop is left with `code`.
[[noreturn]] void Quit(Int32 code = 0);

// Runs an event handler.  Every event of a window, control or timer goes through it, and
// main() runs its start-up through it too.  A QuitRequest from the handler ends it:
// the exit code is kept and every running event loop is left with it.  Once a quit is
// pending, further handlers are not run.  Another exception reaching here is the
// framework's default handling: a message box naming it, then quit with code 1.
void Dispatch(const std::function<void()>& handler);
// True once Quit was called; the code it was called with.
Boolean QuitPending();
Int32 QuitCode();
// Throws the pending QuitRequest again.  Call after a nested event loop (a modal dialog)
// returns inside a handler, so that a quit made inside the dialog's events also unwinds
// the handler that opened it.
void ContinueQuit();
// Runs the application's event loop unless a quit is already pending, and gives the exit
// code.  Needs a QApplication.
Int32 RunEventLoop();
// For tests: forgets a pending quit.
void ResetQuit();
// How many handlers run at this moment (a modal dialog's events inside a handler make
// two).
Int32 HandlerDepth();

// ---- signals that ask the program to end ----------------------------------------------
// From now on SIGTERM, SIGINT and SIGHUP no longer end the program where it stands: the
// signal is noted (EndSignal), and `handler` runs through Dispatch with its number at the
// next turn of the event loop.  Work that holds the event loop for long asks EndSignal
// at points where it can stop.  Needs a QCoreApplication.
void WatchEndSignals(const std::function<void(Int32 signal)>& handler);
// The first of those signals that arrived, or 0.
Int32 EndSignal();
// The read end of the pipe a noted signal writes a byte to (-1 while no signals are
// watched).  Work that waits in poll() outside the event loop (on a database server, say)
// polls it with its own descriptors, so that a signal ends the wait; it asks EndSignal
// then and never reads the pipe: the event loop's notifier drains it later.
Int32 EndSignalFd();
// For tests only: forgets the noted signal and empties the pipe, as if none had arrived.
void ResetEndSignal();
// Its name ("SIGTERM").
String SignalName(Int32 signal);

// ---- plug-ins ------------------------------------------------------------------------
// One interface that a plug-in registered: its name and method declarations in order.
struct PluginInterface {
    String name;
    std::vector<String> methods;
    Int32 version = 0;
};
// The version this host reports to plug-ins through GetHostVersion.
inline constexpr double kHostVersion = 2009.0;
// Loads every shared library (name ending ".so") of `folder` in name order and calls its
// PluginMain with the host's resolver.  A file that is no loadable library or has no
// PluginMain is skipped.  Gives the number of plug-ins started.
Int32 LoadPlugins(const Ref<FolderItem>& folder);
// The same for <app>/Plugins; main() calls it at start-up.
Int32 LoadPlugins();
// Every interface registered so far, in the order of registration.
const std::vector<PluginInterface>& RegisteredInterfaces();
// The resolver handed to plug-ins: "RegisterPluginVersion", "GetHostVersion" and
// "PluginRegisterInterface"; none for other names.
extern "C" void* TobrinkaPluginResolver(const char* name);
