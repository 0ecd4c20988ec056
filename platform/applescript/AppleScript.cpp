#include "platform/applescript/AppleScript.h"

#include "platform/framework/App.h"
#include "platform/framework/FolderItem.h"
#include "platform/framework/Shell.h"
#include "platform/framework/Text.h"

#include <cctype>
#include <optional>
#include <vector>

namespace {

// A scanner over the few tokens the understood forms consist of: words and one string
// literal.
class Scanner {
public:
    explicit Scanner(const String& source) : s_(source) {}

    void SkipBlanks() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
            ++pos_;
    }
    Boolean AtEnd() {
        SkipBlanks();
        return pos_ >= s_.size();
    }
    // The next word, compared without regard to case; consumed only when it matches.
    Boolean Word(const char* expected) {
        SkipBlanks();
        size_t p = pos_;
        const char* e = expected;
        while (*e && p < s_.size() &&
               std::tolower(static_cast<unsigned char>(s_[p])) == static_cast<unsigned char>(*e)) {
            ++p;
            ++e;
        }
        if (*e)
            return False;
        // The word must end here, so that "dosomething" is not "do".
        if (p < s_.size() && std::isalnum(static_cast<unsigned char>(s_[p])))
            return False;
        pos_ = p;
        return True;
    }
    // A string literal "..." with its escapes resolved; nothing when there is none or it is
    // not well formed (an unknown escape, no closing quote).
    std::optional<String> Literal() {
        SkipBlanks();
        if (pos_ >= s_.size() || s_[pos_] != '"')
            return std::nullopt;
        String out;
        size_t p = pos_ + 1;
        while (p < s_.size()) {
            char c = s_[p];
            if (c == '"') {
                pos_ = p + 1;
                return out;
            }
            if (c == '\\') {
                if (p + 1 >= s_.size())
                    return std::nullopt;
                switch (s_[p + 1]) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                default:
                    return std::nullopt;
                }
                p += 2;
                continue;
            }
            out += c;
            ++p;
        }
        return std::nullopt;
    }

private:
    const String& s_;
    size_t pos_ = 0;
};

String WithoutLastLineEnd(String text) {
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

} // namespace

void AppleScriptMBS::Compile(const String& source) {
    form_ = Form::None;
    command_.clear();
    privileged_ = False;
    result_.clear();
    error_ = AppleScriptErrorMBS();

    Scanner scan(source);
    if (scan.Word("do")) {
        if (!scan.Word("shell") || !scan.Word("script")) {
            error_ = AppleScriptErrorMBS(kSyntaxError, "Expected \"shell script\" after \"do\".");
            return;
        }
        std::optional<String> command = scan.Literal();
        if (!command) {
            error_ = AppleScriptErrorMBS(
                kSyntaxError,
                "Expected a well-formed text in double quotes after \"do shell script\".");
            return;
        }
        Boolean privileged = False;
        if (scan.Word("with")) {
            if (!scan.Word("administrator") || !scan.Word("privileges")) {
                error_ = AppleScriptErrorMBS(
                    kSyntaxError, "Expected \"administrator privileges\" after \"with\".");
                return;
            }
            privileged = True;
        }
        if (!scan.AtEnd()) {
            error_ = AppleScriptErrorMBS(kSyntaxError, "Expected end of script.");
            return;
        }
        form_ = Form::ShellScript;
        command_ = *command;
        privileged_ = privileged;
        return;
    }
    if (scan.Word("tell")) {
        std::optional<String> application;
        if (scan.Word("application"))
            application = scan.Literal();
        if (!application || !TextEquals(*application, "Finder") || !scan.Word("to") ||
            !scan.Word("restart") || !scan.AtEnd()) {
            error_ = AppleScriptErrorMBS(
                kSyntaxError, "Only \"tell application \"Finder\" to restart\" is understood.");
            return;
        }
        form_ = Form::Restart;
        return;
    }
    error_ = AppleScriptErrorMBS(kSyntaxError, "The script is not understood.");
}

void AppleScriptMBS::Execute() {
    result_.clear();
    CommandResult run;
    switch (form_) {
    case Form::None:
        error_ = AppleScriptErrorMBS(kNotCompiled, "There is no compiled script to run.");
        return;
    case Form::ShellScript:
        if (privileged_) {
            const Machine& machine = Machine::Current();
            if (!machine.RunPrivileged) {
                error_ = AppleScriptErrorMBS(
                    kNotPermitted, "Commands cannot be run with administrator rights here.");
                return;
            }
            run = machine.RunPrivileged(command_);
        } else {
            CommandOptions options;
            options.mergeErrorOutput = False;
            // The server launchers start nothing once this program has ended.
            options.lifelineVariable = "TOBRINKA_LIFELINE_FD";
            run = RunCommand({"/bin/sh", "-c", command_}, options);
        }
        break;
    case Form::Restart: {
        CommandOptions options;
        options.mergeErrorOutput = False;
        run = RunCommand({"/bin/sh", "-c", Machine::Current().RestartCommand}, options);
        break;
    }
    }
    if (run.exitStatus == 0) {
        error_ = AppleScriptErrorMBS();
        result_ = WithoutLastLineEnd(run.output);
        return;
    }
    String message = WithoutLastLineEnd(run.errorOutput);
    if (message.empty())
        message = "The command exited with a non-zero status.";
    error_ = AppleScriptErrorMBS(run.exitStatus, message);
}

Ref<FolderItem> DomainLibraryFolderMBS(Int32 domain) {
    if (domain != kUserDomain)
        return nullptr;
    Ref<FolderItem> folder = SpecialFolder::UserLibrary();
    if (!folder || !folder->Exists() || !folder->Directory())
        return nullptr;
    return folder;
}
