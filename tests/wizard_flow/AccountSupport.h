#pragma once
// The program as a normal desktop user meets it: the wizard driver run as an unprivileged
// account (as root through runuser as "nobody", which every Debian system has, so the
// tests add no account to the machine; otherwise as the current user) in a clean
// environment with Debian's default search path for normal users.

#include "platform/framework/Types.h"
#include "tests/support/ServerFixture.h"
#include "tools/wizard-driver/WizardDriver.h"

#include <QProcess>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace flow_test {

// An account of the machine.  `viaRunuser`: programs are run as it through runuser (only
// root can); otherwise it is this process's own account.  `error` says why it could not be
// found.
struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    bool viaRunuser = false;
    std::string error;
};
// The account the driver runs as: as root the unprivileged "nobody", else the current user.
Account TheAccount();

// The program and its arguments that run `command` as the account, in a clean environment
// whose HOME is `home`; every process of it carries a marker of that home.
QStringList AsAccount(const Account& a, const std::string& home, const QStringList& command);

std::unique_ptr<QProcess> Start(const QStringList& line);
// Waits for the program's end: its output, and its exit status in `exitCode` (-1 when it
// did not end normally).
std::string Finish(QProcess& p, int* exitCode);

// Everything below `folder` (and the folder) given to the account, links as links.
void GiveToAccount(const Account& a, const std::string& folder);

// What a folder holds, item by item ("." is the folder itself): mode, owner and group, and
// a file's bytes or a link's target; times are left out.  Nothing but regular files is
// opened, so a FIFO laid in the folder cannot hold the test.
using Listing = std::map<std::string, std::string>;
Listing ListingOf(const std::string& folder);
// The legacy folder after a run, as it was before but for a lock file that the run may
// have made (one that was there before must stay as it was).
Listing AfterRun(const std::string& root, const Listing& before);

// One run of the wizard in this program from its welcome page, as a program starts it,
// driven to its end (at most two minutes); its pictures go to `pictures` unless empty.
wizard_driver::Report DriveOnce(const std::string& pictures);

// A process of the account `uid`:`gid` that swaps the item `name` of `folder` (a real
// folder) with a link to one of `targets` again and again, each swap one step, at random
// moments; an item a run took away is laid again, and every new link leads to the next of
// the targets.  Ended when the object goes, and with the test program.
class Switcher {
public:
    Switcher(const std::string& folder, const std::string& name,
             const std::vector<std::string>& targets, uid_t uid, gid_t gid);
    ~Switcher();
    Switcher(const Switcher&) = delete;
    Switcher& operator=(const Switcher&) = delete;
    bool Running() const;
    long Swaps() const { return swaps_ ? swaps_->load() : 0; }

private:
    pid_t pid_ = -1;
    std::atomic<long>* swaps_ = nullptr;
};

// No process that the runs of the home's account started, or that names `folder`, is still
// there (a moment given to a stopping server); whatever is left is a failure and is ended.
void ExpectNothingLeft(const Account& a, const std::string& folder, const std::string& home);

// A home for the account: Desktop/MusterDB is the legacy folder, and the settings name the
// database password and legacy key this test program uses.
class AccountHome {
public:
    AccountHome();
    const Account& Who() const { return account_; }
    const std::string& Home() const { return home_; }
    const tobrinka_test::TempDir& Temp() const { return temp_; }
    std::string Root() const { return home_ + "/Desktop/MusterDB"; }
    // Hands everything to the account; call once the store is written.
    void Hand() const { GiveToAccount(account_, home_); }
    QStringList Driver(const std::string& pictures) const;
    std::string Pictures(const std::string& name) const { return home_ + "/pictures-" + name; }
    // One driver run to its end: its report, and its exit status in `exitCode`.
    std::string Drive(const std::string& name, int* exitCode) const;
    // Runs one of the application's server programs as the account and waits.
    int Server(const QStringList& arguments) const;

private:
    tobrinka_test::TempDir temp_{"tobrinka-account"};
    Account account_;
    std::string home_;
};

} // namespace flow_test
