#include "platform/framework/App.h"

#include "platform/framework/FolderItem.h"
#include "platform/framework/PluginInterface.h"
#include "platform/framework/Shell.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

// ---- the machine seam ----------------------------------------------------------------

namespace {

String Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? String(v) : String();
}

// An XDG variable counts only with an absolute path, as the XDG rules say.
String XdgOr(const char* name, const String& fallback) {
    const String v = Env(name);
    return (!v.empty() && v[0] == '/') ? v : fallback;
}

// A path taken against the working folder the program was started in.  The program
// works in other folders later (as root, while it acts for an account, in an empty one of
// its own), where a relative HOME would name something else or nothing.
String Absolute(const String& path) {
    if (path.empty() || path[0] == '/')
        return path;
    std::error_code error;
    String absolute = fs::absolute(path, error).lexically_normal().string();
    if (error)
        return path;
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    return absolute;
}

String StandardPath(QStandardPaths::StandardLocation location, const String& fallback) {
    const QString p = QStandardPaths::writableLocation(location);
    return Absolute(p.isEmpty() ? fallback : p.toStdString());
}

void ShowMessageBox(const String& text) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QMessageBox box;
        box.setText(QString::fromStdString(MessageBoxText(text)));
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

CommandResult RunAsAdministrator(const String& commandLine) {
    CommandOptions options;
    options.mergeErrorOutput = False;
    if (::geteuid() == 0)
        return RunCommand({"/bin/sh", "-c", commandLine}, options);
    // The system's password prompt waits for a person, however long that takes.
    options.endSilent = False;
    return RunCommand({"/usr/bin/pkexec", "/bin/sh", "-c", commandLine}, options);
}

Boolean OpenWithDesktop(const String& path) {
    // xdg-open and the program it starts for the folder would keep the secrets in their
    // environment: they get the program's environment without them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const String& name : SecretVariableNames())
        environment.remove(QString::fromStdString(name));
    QProcess opener;
    opener.setProgram("xdg-open");
    opener.setArguments({QString::fromStdString(path)});
    opener.setProcessEnvironment(environment);
    return opener.startDetached();
}

Int32 ReadProcShmmax(String& value) {
    value.clear();
    std::FILE* f = std::fopen("/proc/sys/kernel/shmmax", "re");
    if (f == nullptr)
        return errno;
    char buffer[64];
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    const int error = std::ferror(f) ? errno : 0;
    std::fclose(f);
    value.assign(buffer, n);
    return error;
}

} // namespace

void Machine::SetHome(const String& home) {
    DesktopRoot = home + "/Desktop";
    DocumentsRoot = home + "/Documents";
    PreferencesRoot = home + "/.config";
    LibraryRoot = home + "/.local/share";
}

Machine Machine::Defaults() {
    Machine m;
    m.MessageBox = ShowMessageBox;
    m.RunPrivileged = RunAsAdministrator;
    m.Launch = OpenWithDesktop;
    m.ReadKernelShmmax = ReadProcShmmax;
    const String home = Absolute(Env("HOME"));
    m.DesktopRoot = StandardPath(QStandardPaths::DesktopLocation, home + "/Desktop");
    m.DocumentsRoot = StandardPath(QStandardPaths::DocumentsLocation, home + "/Documents");
    m.PreferencesRoot = XdgOr("XDG_CONFIG_HOME", home + "/.config");
    m.LibraryRoot = XdgOr("XDG_DATA_HOME", home + "/.local/share");
    return m;
}

Machine& Machine::Current() {
    static Machine current = Defaults();
    return current;
}

// ---- the application object ----------------------------------------------------------

namespace {
Application* registered = nullptr;
}

Application::Application() {
    registered = this;
}

Application::~Application() {
    if (registered == this)
        registered = nullptr;
}

Ref<FolderItem> Application::ExecutableFile() const {
    String path = Machine::Current().ExecutablePath;
    if (path.empty()) {
        std::error_code ec;
        path = fs::read_symlink("/proc/self/exe", ec).string();
        if (ec || path.empty())
            path = QCoreApplication::applicationFilePath().toStdString();
    }
    if (path.empty())
        return nullptr;
    return std::make_shared<FolderItem>(path);
}

Application& App() {
    if (!registered) {
        static Application fallback;
        registered = &fallback;
    }
    return *registered;
}

// ---- message boxes, quitting and the event dispatch ----------------------------------

namespace {
bool quitPending = false;
Int32 quitCode = 0;
Int32 handlerDepth = 0;

void RequestQuit(Int32 code) {
    if (!quitPending) {
        quitPending = true;
        quitCode = code;
    }
    // Leaves every running event loop, nested modal ones included.
    if (QCoreApplication::instance())
        QCoreApplication::exit(quitCode);
}

void ShowRaw(const String& text) {
    if (auto& box = Machine::Current().MessageBox)
        box(text);
}
} // namespace

String MessageBoxText(const String& text) {
    String out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
    }
    return out;
}

void MsgBox(const String& text) {
    ShowRaw(text);
    ContinueQuit();
}

void Quit(Int32 code) {
    throw QuitRequest(code);
}

namespace {
bool servicing = false;
} // namespace

void Dispatch(const std::function<void()>& handler) {
    if (quitPending || !handler)
        return;
    // A handler waits outside the event loop and only lets the windows be drawn: this one
    // runs once that handler has returned to the event loop.
    if (servicing) {
        QTimer::singleShot(0, [handler] { Dispatch(handler); });
        return;
    }
    struct Depth {
        Depth() { ++handlerDepth; }
        ~Depth() { --handlerDepth; }
    } depth;
    try {
        handler();
    } catch (const QuitRequest& quit) {
        RequestQuit(quit.Code());
    } catch (const RuntimeException& e) {
        if (!quitPending)
            ShowRaw(String("An exception of class ") + e.ClassName() +
                    " was not handled. The application must shut down.");
        RequestQuit(1);
    } catch (const std::exception& e) {
        if (!quitPending)
            ShowRaw(String("An exception was not handled: ") + e.what() +
                    ". The application must shut down.");
        RequestQuit(1);
    } catch (...) {
        // Nothing may travel on into the event loop.
        if (!quitPending)
            ShowRaw("An exception was not handled. The application must shut down.");
        RequestQuit(1);
    }
}

Boolean QuitPending() {
    return quitPending;
}
Int32 QuitCode() {
    return quitCode;
}

void ContinueQuit() {
    if (quitPending)
        throw QuitRequest(quitCode);
}

Int32 RunEventLoop() {
    if (quitPending)
        return quitCode;
    const int code = QCoreApplication::exec();
    return quitPending ? quitCode : code;
}

void ResetQuit() {
    quitPending = false;
    quitCode = 0;
}

Int32 HandlerDepth() {
    return handlerDepth;
}

void ServiceWhileWaiting() {
    using Clock = std::chrono::steady_clock;
    static Clock::time_point last;
    QCoreApplication* const app = QCoreApplication::instance();
    if (servicing || app == nullptr || QThread::currentThread() != app->thread())
        return;
    const auto now = Clock::now();
    if (now - last < std::chrono::milliseconds(100))
        return;
    last = now;
    servicing = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::ExcludeSocketNotifiers);
    servicing = false;
}

Boolean ServicingWhileWaiting() {
    return servicing;
}

// ---- signals that ask the program to end ----------------------------------------------

namespace {

volatile sig_atomic_t endSignal = 0;
int endSignalPipe[2] = {-1, -1};

// Only what a signal handler may do: note the signal and wake the event loop.
void NoteEndSignal(int signal) {
    if (endSignal == 0)
        endSignal = signal;
    const int saved = errno;
    if (endSignalPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(endSignalPipe[1], &byte, 1);
    }
    errno = saved;
}

} // namespace

void WatchEndSignals(const std::function<void(Int32 signal)>& handler) {
    if (endSignalPipe[0] < 0 && ::pipe2(endSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        endSignalPipe[0] = endSignalPipe[1] = -1;
    if (endSignalPipe[0] >= 0 && QCoreApplication::instance()) {
        // Owned by the application object, like every other Qt child.
        auto* notifier = new QSocketNotifier(endSignalPipe[0], QSocketNotifier::Read,
                                             QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, [handler] {
            char bytes[64];
            while (::read(endSignalPipe[0], bytes, sizeof bytes) > 0) {
            }
            if (endSignal != 0)
                Dispatch([&handler] { handler(endSignal); });
        });
    }
    struct sigaction action {};
    action.sa_handler = NoteEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

Int32 EndSignal() {
    return endSignal;
}

Int32 EndSignalFd() {
    return endSignalPipe[0];
}

void ResetEndSignal() {
    endSignal = 0;
    if (endSignalPipe[0] >= 0) {
        char bytes[64];
        while (::read(endSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
    }
}

String SignalName(Int32 signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "Signal " + std::to_string(signal);
    }
}

// ---- plug-ins ------------------------------------------------------------------------

namespace {

std::vector<PluginInterface>& Interfaces() {
    static std::vector<PluginInterface> list;
    return list;
}

// Plug-ins stay loaded for the life of the process: the framework keeps the addresses of
// their records.
std::set<String>& LoadedPaths() {
    static std::set<String> paths;
    return paths;
}

extern "C" std::int32_t HostRegisterPluginVersion(std::int32_t version) {
    return version > 0 ? 1 : 0;
}

extern "C" double HostGetHostVersion() {
    return kHostVersion;
}

extern "C" void HostPluginRegisterInterface(const PluginInterfaceDefinition* definition) {
    if (!definition || !definition->name)
        return;
    PluginInterface entry;
    entry.name = definition->name;
    entry.version = definition->version;
    // A record with an absurd method count is taken as damaged, not read past its end.
    if (definition->methods && definition->methodCount > 0 && definition->methodCount <= 4096)
        for (std::int32_t i = 0; i < definition->methodCount; ++i) {
            const char* d = definition->methods[i].declaration;
            entry.methods.emplace_back(d ? d : "");
        }
    Interfaces().push_back(std::move(entry));
}

} // namespace

extern "C" void* TobrinkaPluginResolver(const char* name) {
    if (!name)
        return nullptr;
    const String n(name);
    if (n == "RegisterPluginVersion")
        return reinterpret_cast<void*>(&HostRegisterPluginVersion);
    if (n == "GetHostVersion")
        return reinterpret_cast<void*>(&HostGetHostVersion);
    if (n == "PluginRegisterInterface")
        return reinterpret_cast<void*>(&HostPluginRegisterInterface);
    return nullptr;
}

namespace {
struct LibraryCloser {
    void operator()(void* handle) const noexcept { ::dlclose(handle); }
};
} // namespace

Int32 LoadPlugins(const Ref<FolderItem>& folder) {
    if (!folder || !folder->Directory())
        return 0;
    Int32 started = 0;
    for (Int32 i = 1; i <= folder->Count(); ++i) {
        const auto item = folder->Item(i);
        const String name = item ? item->Name() : String();
        if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".so") != 0 || item->Directory())
            continue;
        std::error_code ec;
        const String real = fs::canonical(item->NativePath(), ec).string();
        if (ec || LoadedPaths().count(real))
            continue;
        std::unique_ptr<void, LibraryCloser> handle(::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL));
        if (!handle)
            continue;
        auto entry = reinterpret_cast<PluginMainProc>(::dlsym(handle.get(), "PluginMain"));
        if (!entry)
            continue;
        // A started plug-in stays loaded for the life of the program: its interfaces are
        // called until the end.
        (void)handle.release();
        LoadedPaths().insert(real);
        entry(&TobrinkaPluginResolver);
        ++started;
    }
    return started;
}

Int32 LoadPlugins() {
    const auto app = SpecialFolder::ApplicationFolder();
    return LoadPlugins(app ? app->Child("Plugins") : nullptr);
}

const std::vector<PluginInterface>& RegisteredInterfaces() {
    return Interfaces();
}
