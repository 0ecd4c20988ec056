// The kernel's shared-memory limit: the private server needs kernel.shmmax of at least
// 1.5 GiB.  What /etc/sysctl.conf sets decides; when it sets nothing, the running kernel's
// value does.  When the limit is too low the user is asked for a restart, the one line is
// put into /etc/sysctl.conf with administrator rights, and once it is saved the computer
// restarts a second later.

#include "wizard/ConvWindow.h"
#include "wizard/KernelSetting.h"
#include "wizard/SysctlWindow.h"

#include "platform/applescript/AppleScript.h"
#include "platform/framework/App.h"
#include "platform/framework/Controls.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/Text.h"
#include "platform/framework/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using KernelSetting::kShmmaxKey;
using KernelSetting::kShmmaxThreshold;

const char* const kNotSaved =
    "Die Einstellung für den gemeinsamen Speicher (kernel.shmmax) konnte nicht gespeichert "
    "werden. Der Computer wird nicht neu gestartet.\n\nEinzelheiten stehen in der Datei "
    "Conversion_Log.txt im Ordner Logs.";

String AppleScriptErrorText(const AppleScriptMBS& script) {
    return "Apple Script error: " + Str(script.Lasterror()) + EndOfLine() + EndOfLine() +
           script.Error()->BriefMessage();
}

// One argument for /bin/sh, whatever it holds.
String ShellQuoted(const String& s) {
    String out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// A text as a script string literal.
String ScriptLiteral(const String& s) {
    String out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

String ReadWhole(const Ref<FolderItem>& file, Boolean* readable) {
    *readable = False;
    Ref<TextInputStream> in = file->OpenAsTextFile();
    if (!in)
        return String();
    *readable = True;
    String text = in->ReadAll();
    in->Close();
    return text;
}

// A file of our own in the temporary folder, removed with this object.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    // Writes `text` into a new file readable by everyone (cp gives a new /etc file the
    // same mode); False with `error` set when that fails.
    Boolean Write(const String& text, String* error) {
        std::error_code ec;
        std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
        if (ec)
            dir = "/tmp";
        String pattern = (dir / "tobrinka-sysctl-XXXXXX").string();
        UniqueFd fd(::mkstemp(pattern.data()));
        if (!fd.Valid()) {
            *error = "mkstemp: " + String(std::strerror(errno));
            return False;
        }
        path_ = pattern;
        Boolean ok = ::fchmod(fd.Get(), 0644) == 0;
        size_t done = 0;
        while (ok && done < text.size()) {
            ssize_t n = ::write(fd.Get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ok = False;
            else
                done += static_cast<size_t>(n);
        }
        if (!ok)
            *error = path_ + ": " + String(std::strerror(errno));
        if (!fd.Close() && ok) {
            *error = path_ + ": " + String(std::strerror(errno));
            ok = False;
        }
        return ok;
    }
    const String& Path() const { return path_; }

private:
    String path_;
};

} // namespace

void ConvWindow::CheckSysCtl() {
    std::optional<String> fileValue;
    Ref<FolderItem> etc = SpecialFolder::Etc();
    Ref<FolderItem> conf = etc ? etc->Child("sysctl.conf") : nullptr;
    if (conf && conf->Exists()) {
        // An unreadable file sets nothing we could see; the running kernel decides then.
        Boolean readable = False;
        String text = ReadWhole(conf, &readable);
        if (readable)
            fileValue = KernelSetting::ValueInFile(text, kShmmaxKey);
    }
    if (fileValue && Val(*fileValue) < kShmmaxThreshold) {
        CheckSysCtl2();
        return;
    }
    // The file asks for enough, or leaves the kernel's own value in force: either way the
    // running kernel must report enough too (a changed file needs a restart).
    if (CheckSysCtlA())
        OpenPt2();
    else
        CheckSysCtl2();
}

Boolean ConvWindow::CheckSysCtlA() {
    // Read from the kernel itself: a normal account's search path holds no /usr/sbin, so a
    // "sysctl" command would not be found there.
    String output;
    const Int32 error =
        Machine::Current().ReadKernelShmmax ? Machine::Current().ReadKernelShmmax(output) : ENOSYS;
    if (error != 0) {
        LogError("dbEngineModule.CheckSysCtlA", error,
                 "/proc/sys/kernel/shmmax: " + String(std::strerror(error)), "");
        return False;
    }
    output = Trim(output);
    if (output.empty())
        return False;
    // "18446744073692774399"
    return Val(output) >= kShmmaxThreshold;
}

void ConvWindow::CheckSysCtl2() {
    {
        // The dialog goes when it has closed, also when its cancel button quits (the quit
        // unwinds through here).
        struct Dropper {
            ~Dropper() { SysctlWindow::Release(); }
        } dropper;
        SysctlWindow::Instance().ShowModal();
    }
    if (!TuneIt)
        return;

    // The new /etc/sysctl.conf: the line of our template in place of the file's own
    // kernel.shmmax line, or added; every other line stays.
    String failure;
    std::optional<String> line;
    Ref<FolderItem> tmpl = ResourcesFolder ? ResourcesFolder->Child("sysctl.conf") : nullptr;
    if (tmpl && tmpl->Exists()) {
        Boolean readable = False;
        String text = ReadWhole(tmpl, &readable);
        if (readable)
            line = KernelSetting::LineSetting(text, kShmmaxKey);
    }
    if (!line)
        failure = "The template sysctl.conf in Resources sets no kernel.shmmax.";

    Ref<FolderItem> etc = SpecialFolder::Etc();
    Ref<FolderItem> conf = etc ? etc->Child("sysctl.conf") : nullptr;
    String current;
    if (failure.empty()) {
        if (!conf) {
            failure = "The system folder /etc is missing.";
        } else if (conf->Exists()) {
            // A file we cannot read must not be replaced by one without its lines.
            Boolean readable = False;
            current = ReadWhole(conf, &readable);
            if (!readable)
                failure = conf->NativePath() + ": " + std::strerror(conf->LastErrorCode());
        }
    }

    TempFile staged;
    if (failure.empty())
        staged.Write(KernelSetting::WithLine(current, kShmmaxKey, *line), &failure);

    Boolean saved = False;
    if (!failure.empty()) {
        LogError("CheckSysctl2.1", 0, failure, "");
    } else {
        // Both paths quoted for the shell, so no character of a path can run a command.
        String command = "cp " + ShellQuoted(staged.Path()) + " " + ShellQuoted(conf->NativePath());
        String source =
            "do shell script " + ScriptLiteral(command) + " with administrator privileges";
        AppleScriptMBS script;
        script.Compile(source);
        if (script.Lasterror() != 0)
            LogError("CheckSysctl2.1", 0, AppleScriptErrorText(script), "");
        script.Execute();
        if (script.Lasterror() != 0)
            LogError("CheckSysctl2.2", 0, AppleScriptErrorText(script), "");
        saved = script.Lasterror() == 0;
    }
    if (!saved) {
        // A restart would bring back the same low limit and this dialog with it.
        MsgBox(kNotSaved);
        Quit(0);
    }
    FileCopiedTimer->SetMode(1);
}

void ConvWindow::Reboot() {
    AppleScriptMBS script;
    script.Compile("tell application \"Finder\" to restart");
    if (script.Lasterror() != 0)
        LogError("Reboot", 0, AppleScriptErrorText(script), "");
    script.Execute();
    if (script.Lasterror() != 0)
        LogError("Reboot", 0, AppleScriptErrorText(script), "");
}

Boolean ConvWindow::GetSysctl() {
    Ref<FolderItem> etc = SpecialFolder::Etc();
    Ref<FolderItem> conf = etc ? etc->Child("sysctl.conf") : nullptr;
    return conf && conf->Exists();
}
