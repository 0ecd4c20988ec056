// The password written in settings.ini is the one the new cluster checks, character for
// character: the server takes it, and refuses the built-in default.

#include "tests/server/ServerTestSupport.h"
#include "tests/support/ServerFixture.h"

#include "platform/framework/App.h"
#include "platform/settings/Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>

namespace {

using namespace server_tests;

struct PasswordCase {
    const char* label;
    const char* password;
};

void PrintTo(const PasswordCase& c, std::ostream* os) {
    *os << c.label;
}

class SettingsPassword : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(SettingsPassword, IsTheClustersLogin) {
    const std::string password = GetParam().password;
    // Set but empty counts as unset: the file decides.
    EnvVar environment("TOBRINKA_DB_PASSWORD", "");
    tobrinka_test::ServerFixture server;
    const std::string folder = Machine::Current().PreferencesRoot + "/tobrinka-converter";
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/settings.ini",
              "[General]\r\n# the database's password\r\nDatabasePassword=" + password + "\r\n");
    ::chmod((folder + "/settings.ini").c_str(), 0600);
    ASSERT_EQ(Settings::Load(), "");
    ASSERT_EQ(Settings::DatabasePassword(), password);

    ASSERT_TRUE(server.Up()) << server.LogText();

    auto written = tobrinka_test::Connect(server.Port(), "data", password);
    EXPECT_EQ(PQstatus(written.get()), CONNECTION_OK) << PQerrorMessage(written.get());
    auto builtIn = tobrinka_test::Connect(server.Port(), "data", std::string("738"));
    EXPECT_NE(PQstatus(builtIn.get()), CONNECTION_OK);
    EXPECT_EQ(server.LogText(), "");
    server.Stop();
}

INSTANTIATE_TEST_SUITE_P(Values, SettingsPassword,
                         ::testing::Values(PasswordCase{"Comma", "Sonne, Mond"},
                                           PasswordCase{"SemicolonHashQuotes", "a;b#c\"d'e"},
                                           PasswordCase{"Backslashes", "C:\\temp\\neu\\"},
                                           PasswordCase{"BlanksAndUmlauts", "  Grüße an Jürgen  "}),
                         [](const ::testing::TestParamInfo<PasswordCase>& info) {
                             return info.param.label;
                         });

} // namespace
