// The program as a normal desktop user meets it: the wizard driver run as an unprivileged
// account (as root through runuser as "nobody", which every Debian system has, so the
// tests add no account to the machine; otherwise as the current user) in a clean
// environment with Debian's default search path for normal users.  One run converts the
// generated store; two programs started on one folder at once convert it once.

#include "tests/wizard_flow/FlowSupport.h"

#include "platform/framework/FolderItem.h"
#include "platform/framework/UniqueFd.h"
#include "platform/settings/Settings.h"
#include "tools/make-legacy-store/LegacyStore.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <memory>
#include <ostream>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace flow_test;
namespace fs = std::filesystem;

const char* const kAccount = "nobody";
const char* const kDefaultPath = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";

// The account the driver runs as: as root the unprivileged "nobody", else the current user.
struct Account {
    bool viaRunuser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string error;
};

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

// The variable that marks every process of one test's runs: the account may run other
// programs of the machine, which are none of the test's business.
const char* const kMarker = "TOBRINKA_ACCOUNT_TEST";

// The program and its arguments that run `command` as the account, in a clean environment.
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

// Everything below the home (the legacy store too) belongs to the account, as a user's
// own files do.
void GiveToAccount(const Account& a, const std::string& folder) {
    ::chown(folder.c_str(), a.uid, a.gid);
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it)
        ::lchown(it->path().c_str(), a.uid, a.gid);
}

// Processes that this test's runs started (as the account, with the test's marker in their
// environment) or that name the test's folder: none may outlive a run.  Whatever is left is
// ended, so that the next test finds the machine as it was.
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

// A home for the account: Desktop/MusterDB holds the store, and the settings name the
// database password and legacy key this test program uses.
class AccountHome {
public:
    AccountHome() {
        tobrinka_test::EnsureApplication();
        account_ = TheAccount();
        home_ = temp_.MakeFolder("home");
        fs::create_directories(home_ + "/Desktop");
        fs::create_directories(home_ + "/.config/tobrinka-converter");
        WriteFile(home_ + "/.config/tobrinka-converter/settings.ini",
                  "DatabasePassword=" + Settings::DatabasePassword() +
                      "\nLegacyKey=" + Settings::LegacyKey() + "\n");
    }
    const Account& Who() const { return account_; }
    const std::string& Home() const { return home_; }
    std::string Root() const { return home_ + "/Desktop/MusterDB"; }
    // Hands everything to the account; call once the store is written.
    void Hand() const { GiveToAccount(account_, home_); }
    QStringList Driver(const std::string& pictures) const {
        return AsAccount(account_, home_,
                         {QString::fromStdString(std::string(TOBRINKA_BINARY_DIR) +
                                                 "/tools/wizard-driver/wizard-driver"),
                          "--time-limit", "300", "--pictures", QString::fromStdString(pictures)});
    }
    std::string Pictures(const std::string& name) const { return home_ + "/pictures-" + name; }
    // One driver run to its end: its report, and its exit status in `exitCode`.
    std::string Drive(const std::string& name, int* exitCode) const {
        auto driver = Start(Driver(Pictures(name)));
        return Finish(*driver, exitCode);
    }
    // Runs one of the application's server programs as the account and waits.  No shell
    // reads the line: the program's path goes as it is, not quoted for a shell.
    int Server(const QStringList& arguments) const {
        QStringList line = AsAccount(
            account_, home_,
            QStringList{QString::fromStdString(std::string(TOBRINKA_APP_DIR) +
                                               "/Resources/PostgreSQL/080402/bin/pg_ctl")} +
                arguments);
        auto p = Start(line);
        int code = 0;
        Finish(*p, &code);
        return code;
    }

private:
    tobrinka_test::TempDir temp_{"tobrinka-account"};
    Account account_;
    std::string home_;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(NormalAccount, ConvertsTheGeneratedStoreThroughTheWindow) {
    AccountHome home;
    ASSERT_TRUE(home.Who().error.empty()) << home.Who().error;
    legacy_store::Options options;
    options.root = home.Root();
    options.key = Settings::LegacyKey();
    const legacy_store::Result generated = legacy_store::Generate(options);
    ASSERT_TRUE(generated.ok) << generated.error;
    home.Hand();

    int exitCode = 0;
    const std::string report = home.Drive("end-to-end", &exitCode);

    EXPECT_EQ(exitCode, 0) << report;
    EXPECT_TRUE(Contains(report, "Pages seen:          0 (welcome) 1 (folder) 2 (progress) 3 "
                                 "(finished)"))
        << report;
    // Converted ("erfolgreich" or "mit Fehlern" as the rules take the generated records),
    // never a failed run, never the restart dialog.
    EXPECT_TRUE(Contains(report, "Finished page:       Konvertierung ")) << report;
    EXPECT_FALSE(Contains(report, "fehlgeschlagen")) << report;
    EXPECT_FALSE(Contains(report, "Answered:")) << report;
    EXPECT_TRUE(Exists(home.Root() + "/Database/base"));
    for (const LogEntry& e : ReadLog(home.Root() + "/Logs/Conversion_Log.txt"))
        EXPECT_TRUE(e.tag != "EndRun" && e.tag != "dbEngineModule.CheckSysCtlA" &&
                    e.tag.rfind("dbFirstInitDB", 0) != 0 &&
                    e.tag.rfind("dbStartLocalServerPt2", 0) != 0)
            << e.tag << ": " << e.message;
    ExpectNothingLeft(home.Who(), home.Root(), home.Home());
}

// The folder held by a converter of another account (the test itself, as root): the
// account's converter cannot write the lock file, yet still sees the lock and changes
// nothing.
TEST(NormalAccount, MeetsTheLockOfAnotherAccount) {
    AccountHome home;
    ASSERT_TRUE(home.Who().error.empty()) << home.Who().error;
    WriteCleanLegacyStore(home.Root());
    home.Hand();
    const std::string lock = home.Root() + "/.TobrinkaConverter.lock";
    UniqueFd held(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(held.Valid());
    ASSERT_EQ(::flock(held.Get(), LOCK_EX | LOCK_NB), 0);

    int exitCode = 0;
    const std::string report = home.Drive("locked", &exitCode);

    EXPECT_NE(exitCode, 0) << report;
    EXPECT_TRUE(Contains(report, "Answered:            message box: Dieser Tobrinka 7 Ordner wird "
                                 "gerade von einem anderen Tobrinka Converter konvertiert."))
        << report;
    EXPECT_FALSE(Contains(report, "Finished page:")) << report;
    // The folder page made its "Database" and "Logs" as always; nothing was converted.
    EXPECT_FALSE(Exists(home.Root() + "/Database/base"));
    EXPECT_FALSE(Exists(home.Root() + "/Logs/Conversion_Log.txt"));
    ExpectNothingLeft(home.Who(), home.Root(), home.Home());
}

struct Apart {
    const char* name;
    int milliseconds;
};

void PrintTo(const Apart& a, std::ostream* out) {
    *out << a.name;
}

class TwoPrograms : public ::testing::TestWithParam<Apart> {};

TEST_P(TwoPrograms, OneConvertsTheOtherSaysSoAndEveryRecordArrivesOnce) {
    AccountHome home;
    ASSERT_TRUE(home.Who().error.empty()) << home.Who().error;
    WriteCleanLegacyStore(home.Root());
    home.Hand();

    auto first = Start(home.Driver(home.Pictures("first")));
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().milliseconds));
    auto second = Start(home.Driver(home.Pictures("second")));
    int codes[2] = {0, 0};
    const std::string reports[2] = {Finish(*first, &codes[0]), Finish(*second, &codes[1])};

    int converted = 0;
    int refused = 0;
    for (int i = 0; i < 2; ++i) {
        if (Contains(reports[i], "Finished page:       Konvertierung erfolgreich abgeschlossen") &&
            codes[i] == 0)
            ++converted;
        else if (Contains(reports[i], "Answered:            message box: Dieser Tobrinka 7 "
                                      "Ordner wird gerade von einem anderen Tobrinka Converter "
                                      "konvertiert.") &&
                 !Contains(reports[i], "Finished page:"))
            ++refused;
    }
    EXPECT_EQ(converted, 1) << reports[0] << "\n" << reports[1];
    EXPECT_EQ(refused, 1) << reports[0] << "\n" << reports[1];
    ExpectNothingLeft(home.Who(), home.Root(), home.Home());

    // Each record once: the converted database opened again, as its owner.
    const std::string data = home.Root() + "/Database";
    const std::string log = home.Root() + "/Logs/check.log";
    ASSERT_EQ(home.Server({"-D", QString::fromStdString(data), "-l", QString::fromStdString(log),
                           "-w", "start"}),
              0)
        << ReadFile(log);
    tobrinka_test::WatchServer(tobrinka_test::PostmasterPid(data));
    {
        tobrinka_test::PGconnPtr db =
            tobrinka_test::Connect(9977, "data", Settings::DatabasePassword());
        ASSERT_EQ(PQstatus(db.get()), CONNECTION_OK) << PQerrorMessage(db.get());
        EXPECT_EQ(tobrinka_test::QueryValue(db.get(), "select count(*) from note"), "2");
        EXPECT_EQ(tobrinka_test::QueryValue(db.get(), "select count(*) from account"), "1");
        EXPECT_EQ(tobrinka_test::QueryValue(db.get(), "select count(*) from textmodule"), "1");
        EXPECT_EQ(tobrinka_test::QueryValue(db.get(), "select count(*) from l_270hjmqctccyqlqckq"),
                  "1");
    }
    EXPECT_EQ(home.Server({"-D", QString::fromStdString(data), "-w", "stop"}), 0);
    const long pid = tobrinka_test::PostmasterPid(data);
    if (pid > 0)
        tobrinka_test::StopServerNow(pid);
    ExpectNothingLeft(home.Who(), home.Root(), home.Home());
}

INSTANTIATE_TEST_SUITE_P(Starts, TwoPrograms,
                         ::testing::Values(Apart{"AtOnce", 0}, Apart{"TwentyMsApart", 20}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
