// The converter run as a program by an account whose environment holds libpq's variables
// (PGHOSTADDR, a service with its own address, another port, encryption demanded, options
// for the session, another login): none of them sends a connection of the run (the check
// of the server, createdb, the pass) anywhere else.  Listening sockets of the test's own
// stand where the variables lead, on the run's own port at another loopback address and
// on a port of the test's at 127.0.0.1 and [::1]; none of them is reached, and the run
// converts into its own server.

#include "tests/support/CountingListener.h"
#include "tests/wizard_flow/DriverProcess.h"
#include "tests/wizard_flow/FlowSupport.h"

#include "wizard/ConvWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace flow_test;

// "{port}" in a value stands for the port the run takes, "{other}" for the test's own
// further port, "{dir}" for a folder of service and password files.
struct VariableCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables;
    // The account the converter runs as, through runuser when the test runs as root; empty:
    // the test's own.
    const char* account = "";
};

void PrintTo(const VariableCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Filled(std::string value, const std::vector<std::pair<std::string, std::string>>& by) {
    for (const auto& [key, text] : by)
        for (size_t at = value.find(key); at != std::string::npos; at = value.find(key))
            value.replace(at, key.size(), text);
    return value;
}

class LibpqEnvironment : public ::testing::TestWithParam<VariableCase> {};

TEST_P(LibpqEnvironment, NoConnectionGoesElsewhereAndTheRunConvertsIntoItsOwnServer) {
    const VariableCase& c = GetParam();
    Account who = Self();
    if (*c.account) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the converter is run as \"" << c.account
                         << "\" through runuser (run as a normal account, every case is one)";
        const auto other = OtherAccount(c.account);
        if (!other)
            GTEST_SKIP() << "the machine lacks the account " << c.account;
        who = *other;
    }
    tobrinka_test::EnsureApplication();
    tobrinka_test::TempDir temp("tobrinka-libpq-env");
    const std::string home = temp.Path() + "/home";
    const std::string root = home + "/Desktop/MusterDB";
    WriteCleanLegacyStore(root);
    MakeDriverHome(home, who);

    // The port the run takes is the first free one; the listener on it at 127.0.0.2 leaves
    // it free (only 127.0.0.1 and [::1] count as holding it).
    const int port = tobrinka_test::FirstFreePort(9977);
    const int other = tobrinka_test::FirstFreePort(port + 1);
    tobrinka_test::CountingListener onRunsPort("127.0.0.2", port);
    tobrinka_test::CountingListener onOtherV4("127.0.0.1", other);
    tobrinka_test::CountingListener onOtherV6("::1", other);
    ASSERT_TRUE(onRunsPort.Listening());
    ASSERT_TRUE(onOtherV4.Listening());
    const bool v6 = onOtherV6.Listening(); // a machine without IPv6 has no [::1]
    ASSERT_EQ(tobrinka_test::FirstFreePort(9977), port);

    // Service and password files, readable by the converter's account.
    const std::string dir = temp.Path() + "/libpq";
    std::filesystem::create_directory(dir);
    ::chmod(dir.c_str(), 0755);
    const std::vector<std::pair<std::string, std::string>> by = {
        {"{port}", std::to_string(port)}, {"{other}", std::to_string(other)}, {"{dir}", dir}};
    WriteFile(dir + "/fremd.conf", Filled("[fremd]\nhostaddr=127.0.0.2\nport={port}\nuser=fremd\n"
                                          "dbname=fremd\nsslmode=disable\n",
                                          by));
    WriteFile(dir + "/pg_service.conf",
              Filled("[fremd]\nhostaddr=::1\nport={other}\nsslmode=disable\n", by));
    WriteFile(dir + "/pgpass", "*:*:*:*:falsch\n");
    for (const char* file : {"fremd.conf", "pg_service.conf", "pgpass"}) {
        const std::string path = dir + "/" + file;
        ::chmod(path.c_str(), std::string(file) == "pgpass" ? 0600 : 0644);
        if (::geteuid() == 0)
            ::chown(path.c_str(), who.uid, who.gid);
    }
    std::vector<std::string> environment;
    for (const auto& [name, value] : c.variables)
        environment.push_back(std::string(name) + "=" + Filled(value, by));

    int exitCode = 0;
    std::string report;
    {
        DriverRun run(who, home, home + "/pictures", 300, {}, environment);
        report = run.Finish(std::chrono::minutes(6), &exitCode);
        EXPECT_TRUE(EndLeftovers(run.Marker(), root).empty()) << "a server outlived the run";
    }

    EXPECT_EQ(onRunsPort.Stop(), 0) << "connections at 127.0.0.2:" << port;
    EXPECT_EQ(onOtherV4.Stop(), 0) << "connections at 127.0.0.1:" << other;
    if (v6)
        EXPECT_EQ(onOtherV6.Stop(), 0) << "connections at [::1]:" << other;
    EXPECT_EQ(exitCode, 0) << report;
    EXPECT_EQ(ReportField(report, "Finished page"), "Konvertierung erfolgreich abgeschlossen")
        << report << ReadFile(root + "/Logs/Conversion_Log.txt");
    EXPECT_TRUE(Exists(root + "/Database/" + std::string(kFinishedMarkName)));
    for (const LogEntry& e : ReadLog(root + "/Logs/Conversion_Log.txt"))
        EXPECT_EQ(e.tag.rfind("dbIsRunning", 0), 0u) << e.tag << ": " << e.message;
    // The records are in the run's own cluster, which its owner opens as Tobrinka 8 would.
    const ReopenedDatabase db(who, home, root + "/Database", root + "/Logs/check.log");
    ASSERT_TRUE(db.Open()) << db.Error();
    ExpectCleanStoreRows(db.Handle());
}

INSTANTIATE_TEST_SUITE_P(
    Variables, LibpqEnvironment,
    ::testing::Values(
        VariableCase{"HostAddress", {{"PGHOSTADDR", "127.0.0.2"}}},
        VariableCase{"HostAddressForANormalAccount", {{"PGHOSTADDR", "127.0.0.2"}}, "nobody"},
        VariableCase{"HostAddressV6", {{"PGHOSTADDR", "::1"}, {"PGPORT", "{other}"}}},
        VariableCase{"ServiceFile",
                     {{"PGSERVICE", "fremd"}, {"PGSERVICEFILE", "{dir}/fremd.conf"}}},
        VariableCase{"SystemServiceFile", {{"PGSERVICE", "fremd"}, {"PGSYSCONFDIR", "{dir}"}}},
        VariableCase{"HostAndPort", {{"PGHOST", "127.0.0.1"}, {"PGPORT", "{other}"}}},
        VariableCase{"Encryption",
                     {{"PGSSLMODE", "require"},
                      {"PGREQUIRESSL", "1"},
                      {"PGGSSENCMODE", "require"},
                      {"PGCHANNELBINDING", "require"}}},
        VariableCase{"Session",
                     {{"PGOPTIONS", "-c default_transaction_read_only=on"},
                      {"PGTZ", "Pacific/Chatham"},
                      {"PGTARGETSESSIONATTRS", "standby"},
                      {"PGCLIENTENCODING", "LATIN1"}}},
        VariableCase{"AnotherLogin",
                     {{"PGUSER", "fremd"},
                      {"PGDATABASE", "fremd"},
                      {"PGPASSWORD", "falsch"},
                      {"PGPASSFILE", "{dir}/pgpass"},
                      {"PGREQUIREPEER", "fremd"}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
