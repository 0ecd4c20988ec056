#include "ThrowawayServer.h"

#include "platform/framework/Shell.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// The tests' connections and the server programs they start go where the tests say,
// whatever libpq variables the developer's environment holds.  Done before main, while
// there is only one thread.
[[maybe_unused]] const bool kLibpqVariablesForgotten = (ForgetLibpqVariables(), true);

std::string BinDir() {
    if (const char* dir = std::getenv("TOBRINKA_PG_BINDIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    return "/usr/lib/postgresql/15/bin";
}

bool AsRoot() {
    return geteuid() == 0;
}

// Runs a program with its output appended to a log file; answers the exit status.
int Spawn(const std::vector<std::string>& argv, const std::string& logFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> ServerCommand(const std::string& program,
                                       const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (AsRoot()) {
        argv = {"runuser", "-u", "postgres", "--"};
    }
    argv.push_back(BinDir() + "/" + program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

int ThrowawayServer::FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int port = 0;
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

int ThrowawayServer::RunServerProgram(const std::vector<std::string>& args) {
    return Spawn(ServerCommand(args[0], {args.begin() + 1, args.end()}), folder_ + "/commands.log");
}

ThrowawayServer::ThrowawayServer() {
    char pattern[] = "/tmp/tobrinka-pgtest.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        failure_ = "no temporary folder";
        return;
    }
    folder_ = pattern;
    // The server account must reach the folder and own what it writes there.
    chmod(folder_.c_str(), 0755);
    if (AsRoot()) {
        if (const passwd* account = getpwnam("postgres")) {
            if (chown(folder_.c_str(), account->pw_uid, account->pw_gid) != 0) {
                failure_ = "cannot hand the folder to postgres";
                return;
            }
        }
    }

    // The watchdog outlives a crashed test program and stops the server then.  A byte on
    // the pipe tells it that the server was stopped properly.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = "no pipe";
        return;
    }
    const std::string data = folder_ + "/data";
    const std::vector<std::string> stop =
        ServerCommand("pg_ctl", {"-D", data, "-m", "immediate", "-w", "stop"});
    pid_t watchdog = fork();
    if (watchdog == 0) {
        setsid();
        close(fds[1]);
        char byte = 0;
        if (read(fds[0], &byte, 1) != 1) {
            Spawn(stop, "/dev/null");
            Spawn({"rm", "-rf", folder_}, "/dev/null");
        }
        _exit(0);
    }
    close(fds[0]);
    watchdogPipe_ = fds[1];
    watchdogPid_ = watchdog;

    const std::string passwordFile = folder_ + "/password";
    {
        std::ofstream out(passwordFile);
        out << kPassword << "\n";
    }
    chmod(passwordFile.c_str(), 0644);
    int rc = RunServerProgram({"initdb", "-D", data, "-U", kUser, "--pwfile=" + passwordFile,
                               "--auth-host=scram-sha-256", "--auth-local=scram-sha-256", "-E",
                               "UTF8", "--locale=C", "--no-sync"});
    std::filesystem::remove(passwordFile);
    if (rc != 0) {
        failure_ = "initdb failed:\n" + ReadFile(folder_ + "/commands.log");
        return;
    }

    // A port free a moment ago can be taken before the server binds it; try a few.
    for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
        port_ = FreePort();
        const std::string options = "-p " + std::to_string(port_) + " -k " + folder_ +
                                    " -c listen_addresses=localhost -c synchronous_commit=off";
        rc = RunServerProgram({"pg_ctl", "-D", data, "-l", folder_ + "/server.log", "-w", "-t",
                               "60", "-o", options, "start"});
        running_ = rc == 0;
    }
    if (!running_) {
        failure_ = "the server did not start:\n" + ReadFile(folder_ + "/commands.log") +
                   ReadFile(folder_ + "/server.log");
    }
}

void ThrowawayServer::Stop() {
    if (running_) {
        if (RunServerProgram({"pg_ctl", "-D", folder_ + "/data", "-m", "fast", "-w", "stop"}) !=
            0) {
            RunServerProgram({"pg_ctl", "-D", folder_ + "/data", "-m", "immediate", "-w", "stop"});
        }
        running_ = false;
    }
}

ThrowawayServer::~ThrowawayServer() {
    Stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    if (watchdogPipe_ >= 0) {
        const char done = 1;
        if (write(watchdogPipe_, &done, 1) != 1) {
            // The watchdog is gone already; it cannot stop anything twice.
        }
        close(watchdogPipe_);
    }
    if (watchdogPid_ > 0) {
        int status = 0;
        waitpid(watchdogPid_, &status, 0);
    }
}
