// Large objects written through the window's connection.

#include "tests/engine/EngineTestSupport.h"

#include "platform/framework/Database.h"
#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/settings/Settings.h"
#include "wizard/ConvWindow.h"

#include <gmock/gmock.h>

#include <random>

using namespace engine_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {
std::string RandomBytes(std::size_t size) {
    std::mt19937_64 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}
} // namespace

TEST_F(EngineServerTest, WriteLargeObjectStoresExactlyTheBytes) {
    const std::string cases[] = {std::string(), std::string("a\0b\xff'\\\"", 7), "plain",
                                 RandomBytes(9 * 1024 * 1024)};
    std::vector<Int32> oids;
    for (const std::string& bytes : cases) {
        const Int32 oid = W().WriteLargeObject(bytes);
        ASSERT_GT(oid, 0);
        oids.push_back(oid);
    }
    for (std::size_t i = 0; i < oids.size(); ++i)
        EXPECT_TRUE(LargeObject(std::to_string(oids[i])) == cases[i]) << "object " << i;
    // Every call makes an object of its own, the empty one too.
    std::sort(oids.begin(), oids.end());
    EXPECT_EQ(std::unique(oids.begin(), oids.end()), oids.end());
    EXPECT_EQ(LargeObjectCount(), 4);
    // Each object's transaction is over.
    EXPECT_EQ(Value("SELECT count(*) FROM pg_stat_activity WHERE datname = 'data' AND "
                    "state = 'idle in transaction'"),
              "0");
    EXPECT_THAT(Log(), IsEmpty());
}

TEST_F(EngineServerTest, FailedWriteLogsStepFourAndLeavesTheConnectionUsable) {
    // A write that cannot get its lock in time fails on the server.
    {
        LargeObjectLock lock(W(), Server());
        ASSERT_TRUE(lock.Held()) << lock.Error();
        ASSERT_EQ(W().MainDB->ErrorCode(), 0);
        EXPECT_EQ(W().WriteLargeObject(RandomBytes(1024 * 1024)), -1);
    }
    EXPECT_EQ(W().MainDB->ErrorCode(), 0) << W().MainDB->ErrorMessage();

    const auto log = Log();
    ASSERT_EQ(log.size(), 1u) << Server().LogText();
    EXPECT_EQ(log[0].tag, "WriteLargeObject 4");
    EXPECT_EQ(log[0].number, PostgreSQLDatabase::kServerError);
    EXPECT_EQ(log[0].detail, "");
    // Nothing of the failed object stays, and the next statements run normally.
    EXPECT_EQ(LargeObjectCount(), 0);
    W().MainDB->SQLExecute("create table after_failure (n bigint)");
    EXPECT_EQ(W().MainDB->ErrorCode(), 0) << W().MainDB->ErrorMessage();
    DatabaseRecord row;
    row.SetInt64Column("n", 1);
    W().MainDB->InsertRecord("after_failure", row);
    EXPECT_EQ(W().MainDB->ErrorCode(), 0) << W().MainDB->ErrorMessage();
    EXPECT_EQ(Value("select n from after_failure"), "1");
    EXPECT_GT(W().WriteLargeObject("next"), 0);
}

// An object the server refuses to make (a full disk; here its catalog locked by another
// session past the lock time-out) is logged with the server's reason, not as a number
// below 1.
TEST_F(EngineServerTest, RefusedObjectLogsTheServersReason) {
    const tobrinka_test::PGconnPtr holder =
        tobrinka_test::Connect(Server().Port(), "data", Settings::DatabasePassword());
    ASSERT_EQ(PQstatus(holder.get()), CONNECTION_OK) << PQerrorMessage(holder.get());
    for (const char* sql : {"BEGIN", "LOCK TABLE pg_catalog.pg_largeobject_metadata IN ACCESS "
                                     "EXCLUSIVE MODE"}) {
        const tobrinka_test::PGresultPtr r = tobrinka_test::Exec(holder.get(), sql);
        ASSERT_EQ(PQresultStatus(r.get()), PGRES_COMMAND_OK) << PQerrorMessage(holder.get());
    }
    W().MainDB->SQLExecute("SET lock_timeout = '100ms'");
    ASSERT_EQ(W().MainDB->ErrorCode(), 0) << W().MainDB->ErrorMessage();
    EXPECT_EQ(W().WriteLargeObject("Anhang"), -1);
    tobrinka_test::Exec(holder.get(), "ROLLBACK");
    W().MainDB->SQLExecute("RESET lock_timeout");

    const auto log = Log();
    ASSERT_EQ(log.size(), 1u) << Server().LogText();
    EXPECT_EQ(log[0].tag, "WriteLargeObject 2");
    EXPECT_EQ(log[0].number, PostgreSQLDatabase::kServerError);
    EXPECT_NE(log[0].message, "OID kleiner 1!");
    EXPECT_FALSE(log[0].message.empty());
    EXPECT_EQ(LargeObjectCount(), 0);
}
