#pragma once
// Small helpers of the server tests: files in and out, and the entries of the conversion
// log taken apart.

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace server_tests {

inline std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One variable of the environment for a scope.
class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            saved_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvVar() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// The application's templates as the build ships them.
inline std::string Template(const std::string& name) {
    return ReadFile(std::string(TOBRINKA_APP_DIR) + "/Resources/" + name).value_or("");
}

inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// One entry of the conversion log: "[date time tag #n] message", then the detail lines.
struct LogEntry {
    std::string tag;
    int number = 0; // 0: the entry shows no number
    std::string message;
    std::string rest; // every further line up to the next entry
};

inline std::vector<LogEntry> ParseLog(const std::string& text) {
    static const std::regex head(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*?)(?: #(\d+))?\] (.*)$)");
    std::vector<LogEntry> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, head)) {
            LogEntry e;
            e.tag = m[1];
            e.number = m[2].matched ? std::stoi(m[2]) : 0;
            e.message = m[3];
            entries.push_back(e);
        } else if (!entries.empty()) {
            auto& rest = entries.back().rest;
            rest += rest.empty() ? line : "\n" + line;
        }
    }
    return entries;
}

// Starts `program` (named `name` in its argument list, then `args`) in the folder `cwd`
// as the account `uid`:`gid`, in a process group of its own (only root can run it as another; the
// folder is entered before the account changes, so it need not be open to that account).  The
// child's id.
inline pid_t StartAs(const std::string& program, const std::string& name,
                     const std::vector<std::string>& args, const std::string& cwd, uid_t uid,
                     gid_t gid) {
    std::vector<const char*> argv{name.c_str()};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // A group of its own, so that whatever it starts can be ended with it.
    ::setpgid(0, 0);
    if (::chdir(cwd.c_str()) != 0)
        ::_exit(126);
    if (::geteuid() == 0 && uid != 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
        ::_exit(126);
    ::execv(program.c_str(), const_cast<char* const*>(argv.data()));
    ::_exit(127);
}

} // namespace server_tests
