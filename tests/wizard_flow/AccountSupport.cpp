#include "tests/wizard_flow/AccountSupport.h"

#include "platform/settings/Settings.h"
#include "tests/wizard_flow/FlowSupport.h"

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace flow_test {

namespace {

namespace fs = std::filesystem;

const char* const kAccount = "nobody";
const char* const kLock = ".TobrinkaConverter.lock";
const char* const kDefaultPath = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";

// The variable that marks every process of one test's runs: the account may run other
// programs of the machine, which are none of the test's business.
const char* const kMarker = "TOBRINKA_ACCOUNT_TEST";

// Processes that this test's runs started (as the account, with the test's marker in their
// environment) or that name the test's folder.
std::vector<long> Leftovers(const Account& a, const std::string& folder, const std::string& home) {
    std::vector<long> left = ProcessesMentioning(folder);
    if (a.viaRunuser) {
        const std::string mark = std::string(kMarker) + "=" + home;
        std::error_code ec;
        for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            struct stat st {};
            if (name.find_first_not_of("0123456789") != std::string::npos ||
                ::stat(it->path().c_str(), &st) != 0 || st.st_uid != a.uid)
                continue;
            std::string environ = ReadFile(it->path().string() + "/environ");
            std::replace(environ.begin(), environ.end(), '\0', '\n');
            if (("\n" + environ).find("\n" + mark + "\n") != std::string::npos &&
                tobrinka_test::ProcessAlive(std::stol(name)))
                left.push_back(std::stol(name));
        }
    }
    return left;
}

} // namespace

Account TheAccount() {
    Account a;
    if (::geteuid() != 0) {
        a.uid = ::geteuid();
        a.gid = ::getegid();
        if (const passwd* pw = ::getpwuid(a.uid))
            a.name = pw->pw_name;
        return a;
    }
    a.viaRunuser = true;
    a.name = kAccount;
    if (const passwd* pw = ::getpwnam(kAccount)) {
        a.uid = pw->pw_uid;
        a.gid = pw->pw_gid;
    } else {
        a.error = std::string("no account ") + kAccount;
    }
    return a;
}

QStringList AsAccount(const Account& a, const std::string& home, const QStringList& command) {
    QStringList line;
    if (a.viaRunuser)
        line << "/usr/sbin/runuser"
             << "-u" << QString::fromStdString(a.name) << "--";
    line << "/usr/bin/env"
         << "-i" << QString::fromStdString("HOME=" + home)
         << QString::fromStdString(std::string("PATH=") + kDefaultPath)
         << "QT_QPA_PLATFORM=offscreen"
         << "LANG=C.UTF-8" << QString::fromStdString(std::string(kMarker) + "=" + home);
    return line + command;
}

std::unique_ptr<QProcess> Start(const QStringList& line) {
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(line.first(), line.mid(1));
    return p;
}

std::string Finish(QProcess& p, int* exitCode) {
    p.waitForFinished(600000);
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAll().toStdString();
}

void GiveToAccount(const Account& a, const std::string& folder) {
    ::chown(folder.c_str(), a.uid, a.gid);
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it)
        ::lchown(it->path().c_str(), a.uid, a.gid);
}

void ExpectNothingLeft(const Account& a, const std::string& folder, const std::string& home) {
    // A server stopping gives its processes a moment to go.
    auto left = Leftovers(a, folder, home);
    for (int i = 0; i < 100 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = Leftovers(a, folder, home);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the run are still there";
    for (long pid : left)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

Listing ListingOf(const std::string& folder) {
    Listing out;
    auto describe = [&out](const fs::path& path, const std::string& name) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            out[name] = "unreadable";
            return;
        }
        std::ostringstream d;
        d << std::oct << (st.st_mode & 07777) << std::dec << " " << st.st_uid << ":" << st.st_gid;
        if (S_ISLNK(st.st_mode))
            d << " link to " << fs::read_symlink(path).string();
        else if (S_ISDIR(st.st_mode))
            d << " folder";
        else if (S_ISREG(st.st_mode))
            d << " file: " << ReadFile(path.string());
        else
            d << " other";
        out[name] = d.str();
    };
    describe(folder, ".");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        describe(it->path(), fs::relative(it->path(), folder).string());
    return out;
}

Listing AfterRun(const std::string& root, const Listing& before) {
    Listing after = ListingOf(root);
    if (!before.count(kLock))
        after.erase(kLock);
    return after;
}

wizard_driver::Report DriveOnce(const std::string& pictures) {
    ResetQuit();
    tobrinka_test::ResetWindowState();
    wizard_driver::Options options;
    options.picturesFolder = pictures;
    options.timeLimitSeconds = 120;
    return wizard_driver::Drive(options);
}

// ---- Switcher -----------------------------------------------------------------------------

namespace {

// In the forked child: system calls only.
[[noreturn]] void Switch(int folder, const char* name, const char* spare,
                         const std::vector<const char*>& targets, uid_t uid, gid_t gid,
                         pid_t parent, std::atomic<long>* swaps) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
        ::_exit(1);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(0);
    unsigned seed = static_cast<unsigned>(::getpid());
    size_t next = 0;
    auto target = [&]() { return targets[next++ % targets.size()]; };
    for (;;) {
        if (::renameat2(folder, name, folder, spare, RENAME_EXCHANGE) == 0) {
            swaps->fetch_add(1);
        } else {
            struct stat item {};
            struct stat other {};
            const bool hasItem = ::fstatat(folder, name, &item, AT_SYMLINK_NOFOLLOW) == 0;
            const bool hasSpare = ::fstatat(folder, spare, &other, AT_SYMLINK_NOFOLLOW) == 0;
            if (!hasItem && hasSpare) {
                ::renameat(folder, spare, folder, name);
            } else if (hasItem && !hasSpare) {
                if (S_ISLNK(item.st_mode))
                    ::mkdirat(folder, spare, 0755);
                else
                    ::symlinkat(target(), folder, spare);
            } else if (!hasItem && !hasSpare) {
                ::mkdirat(folder, name, 0755);
                ::symlinkat(target(), folder, spare);
            }
        }
        // Now and then the link is laid anew, to the next target.
        struct stat spareNow {};
        if (::rand_r(&seed) % 8 == 0 &&
            ::fstatat(folder, spare, &spareNow, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(spareNow.st_mode) && ::unlinkat(folder, spare, 0) == 0)
            ::symlinkat(target(), folder, spare);
        const timespec pause{0, static_cast<long>(::rand_r(&seed) % 2000) * 1000L};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace

Switcher::Switcher(const std::string& folder, const std::string& name,
                   const std::vector<std::string>& targets, uid_t uid, gid_t gid) {
    if (targets.empty())
        return;
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return;
    swaps_ = std::construct_at(static_cast<std::atomic<long>*>(shared), 0);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Everything the child needs is made before the fork: it allocates nothing.
    const std::string spare = "Spare-" + name;
    std::vector<const char*> links;
    for (const std::string& t : targets)
        links.push_back(t.c_str());
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0)
        Switch(fd, name.c_str(), spare.c_str(), links, uid, gid, parent, swaps_);
    ::close(fd);
}

Switcher::~Switcher() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (swaps_)
        ::munmap(swaps_, sizeof(std::atomic<long>));
}

bool Switcher::Running() const {
    return pid_ > 0 && ::kill(pid_, 0) == 0;
}

AccountHome::AccountHome() {
    tobrinka_test::EnsureApplication();
    account_ = TheAccount();
    home_ = temp_.MakeFolder("home");
    fs::create_directories(home_ + "/Desktop");
    WriteSettings(home_ + "/.config");
}

QStringList AccountHome::Driver(const std::string& pictures) const {
    return AsAccount(account_, home_,
                     {QString::fromStdString(std::string(TOBRINKA_BINARY_DIR) +
                                             "/tools/wizard-driver/wizard-driver"),
                      "--time-limit", "300", "--pictures", QString::fromStdString(pictures)});
}

std::string AccountHome::Drive(const std::string& name, int* exitCode) const {
    auto driver = Start(Driver(Pictures(name)));
    return Finish(*driver, exitCode);
}

int AccountHome::Server(const QStringList& arguments) const {
    QStringList line = AsAccount(
        account_, home_,
        QStringList{QString::fromStdString(tobrinka_test::LauncherPath() + "pg_ctl")} + arguments);
    auto p = Start(line);
    int code = 0;
    Finish(*p, &code);
    return code;
}

} // namespace flow_test
