#include "tests/wizard_flow/AccountSupport.h"

#include "platform/settings/Settings.h"
#include "tests/wizard_flow/FlowSupport.h"

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace flow_test {

namespace {

namespace fs = std::filesystem;

const char* const kAccount = "nobody";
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
        return a;
    }
    a.viaRunuser = true;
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
             << "-u" << kAccount << "--";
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
