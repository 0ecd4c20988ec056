// Port choice for real: a server of ours already on the port the converter would take
// (9977, unless another account holds that) makes the conversion's server move to the next
// free one, and everything that follows uses that port until the reset.

#include "tests/server/ServerTestSupport.h"
#include "tests/support/ServerFixture.h"

#include "platform/settings/Settings.h"
#include "wizard/ConvWindow.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace server_tests;
namespace fs = std::filesystem;

TEST(PortTest, BusyPortMovesTheServerToTheNext) {
    tobrinka_test::BareServer blocker(tobrinka_test::FirstFreePort(9977));
    ASSERT_TRUE(blocker.Running()) << blocker.Output();
    const int port = tobrinka_test::FirstFreePort(9977);
    ASSERT_GT(port, blocker.Port());
    const std::string portLine = "port = " + std::to_string(port);

    tobrinka_test::ServerFixture server;
    ConvWindow& w = server.Window();
    const std::string data = server.DataPath();
    server.Prepare();
    server.Init();
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.Port(), port);

    // The configuration was rewritten before the start: the server listens on that port.
    EXPECT_EQ(ReadFile(data + "/postgresql.conf"),
              Replaced(Template("postgresql.conf"), "port = 9977", portLine));
    EXPECT_EQ(ReadFile(data + "/postgresql_old.conf"), Template("postgresql.conf"));
    EXPECT_TRUE(fs::exists("/tmp/.s.PGSQL." + std::to_string(port)));
    EXPECT_TRUE(w.dbIsRunning());

    server.CreateDatabase();
    {
        auto ours = tobrinka_test::Connect(port, "data", Settings::DatabasePassword());
        ASSERT_EQ(PQstatus(ours.get()), CONNECTION_OK) << PQerrorMessage(ours.get());
        EXPECT_EQ(tobrinka_test::QueryValue(ours.get(), "show data_directory"),
                  fs::canonical(data).string());
        EXPECT_EQ(tobrinka_test::QueryValue(ours.get(), "show port"), std::to_string(port));
        // createdb went to the run's port: the blocking server has no "data".
        auto other = tobrinka_test::Connect(blocker.Port(), "data", Settings::DatabasePassword());
        EXPECT_NE(PQstatus(other.get()), CONNECTION_OK);
    }

    w.ModPG_HBA();
    w.ResetConfFile();
    EXPECT_EQ(ReadFile(data + "/postgresql.conf"), Template("postgresql.conf"));
    EXPECT_FALSE(fs::exists(data + "/postgresql_old.conf"));
    server.Stop();
    EXPECT_EQ(server.LogText(), "");
    EXPECT_TRUE(blocker.Running()) << "the other server is not ours to stop";
}

} // namespace
