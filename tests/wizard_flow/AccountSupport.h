#pragma once
// The program as a normal desktop user meets it: the wizard driver run as an unprivileged
// account (as root through runuser as "nobody", which every Debian system has, so the
// tests add no account to the machine; otherwise as the current user) in a clean
// environment with Debian's default search path for normal users.

#include "platform/framework/Types.h"
#include "tests/support/ServerFixture.h"

#include <QProcess>
#include <QStringList>

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace flow_test {

// The account the driver runs as: as root the unprivileged "nobody", else the current user.
struct Account {
    bool viaRunuser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string error;
};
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
