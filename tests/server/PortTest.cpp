// Port choice for real: a server of ours already on the port the converter would take
// (9977, unless another account holds that) makes the conversion's server move to the next
// free one, and everything that follows uses that port until the reset; a port taken
// between the choice and the start makes the start move on.

#include "tests/server/ServerTestSupport.h"
#include "tests/support/ServerFixture.h"

#include "platform/settings/Settings.h"
#include "server/ServerSupport.h"
#include "wizard/ConvWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// Another program that takes the port the conversion has just chosen, in the moment
// between the choice and the start, as a second converter that chose the same free port at
// the same moment would: each time the conversion writes its port into the data
// directory's configuration, the port is held at once (IPv4 and IPv6), up to `times` ports.
class PortThief {
public:
    PortThief(const std::string& dataDirectory, int times) : data_(dataDirectory), times_(times) {
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotify_ < 0 || ::pipe(wake_) != 0 ||
            ::inotify_add_watch(inotify_, data_.c_str(), IN_CLOSE_WRITE) < 0)
            return;
        thread_ = std::thread([this] { Watch(); });
    }
    ~PortThief() {
        if (thread_.joinable()) {
            (void)!::write(wake_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {inotify_, wake_[0], wake_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    PortThief(const PortThief&) = delete;
    PortThief& operator=(const PortThief&) = delete;

    bool Watching() const { return thread_.joinable(); }
    std::vector<int> Taken() {
        std::lock_guard<std::mutex> lock(mutex_);
        return taken_;
    }

private:
    void Watch() {
        for (;;) {
            pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
                return;
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string(event->name) == "postgresql.conf")
                    Take();
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    void Take() {
        const std::string conf = ReadFile(data_ + "/postgresql.conf").value_or("");
        if (conf.rfind("port = ", 0) != 0)
            return;
        const int port = std::atoi(conf.c_str() + 7);
        std::lock_guard<std::mutex> lock(mutex_);
        if (static_cast<int>(taken_.size()) >= times_ || port <= 0)
            return;
        for (int family : {AF_INET, AF_INET6})
            holders_.push_back(std::make_unique<tobrinka_test::PortHolder>(family, port, false));
        // Held at least where the server listens first (IPv6 may be missing here).
        if (holders_[holders_.size() - 2]->Listening())
            taken_.push_back(port);
    }

    std::string data_;
    int times_;
    int inotify_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> taken_;
    std::vector<std::unique_ptr<tobrinka_test::PortHolder>> holders_;
};

// 9977 held by a program that is no server, unless something holds it already.
std::unique_ptr<tobrinka_test::PortHolder> HoldTheFirstPort() {
    if (server_detail::PortTaken(9977))
        return nullptr;
    return std::make_unique<tobrinka_test::PortHolder>(AF_INET, 9977, false);
}

int Count(const std::vector<LogEntry>& entries, const std::string& tag) {
    int n = 0;
    for (const LogEntry& e : entries)
        n += e.tag == tag;
    return n;
}

// One port taken meanwhile: one entry says so, the start is made on the next free port, and
// the run goes on as if nothing had happened.
TEST(PortTest, APortTakenBetweenTheChoiceAndTheStartMovesTheStartOn) {
    // 9977 held, so that the conversion writes the port it chooses into its configuration.
    const auto first = HoldTheFirstPort();
    ASSERT_TRUE(server_detail::PortTaken(9977));
    tobrinka_test::ServerFixture server;
    ConvWindow& w = server.Window();
    const std::string data = server.DataPath();
    server.Prepare();
    server.Init();
    PortThief thief(data, 1);
    ASSERT_TRUE(thief.Watching());
    ASSERT_TRUE(server.Start());

    ASSERT_EQ(thief.Taken().size(), 1u) << "the chosen port was never taken";
    const int taken = thief.Taken()[0];
    EXPECT_GT(taken, 9977);
    EXPECT_GT(server.Port(), taken);
    EXPECT_FALSE(w.RunFailed) << w.FailureReason;
    const auto entries = ParseLog(server.LogText());
    ASSERT_EQ(entries.size(), 1u) << server.LogText();
    EXPECT_EQ(entries[0].tag, "dbStartLocalServerPt2 3");
    EXPECT_NE(entries[0].message.find("Port " + std::to_string(taken)), std::string::npos)
        << entries[0].message;
    EXPECT_NE(entries[0].message.find(std::to_string(server.Port())), std::string::npos)
        << entries[0].message;
    // The configuration names the port the server runs on, its template stays aside.
    EXPECT_EQ(ReadFile(data + "/postgresql.conf"),
              Replaced(Template("postgresql.conf"), "port = 9977",
                       "port = " + std::to_string(server.Port())));
    EXPECT_EQ(ReadFile(data + "/postgresql_old.conf"), Template("postgresql.conf"));
    server.CreateDatabase();
    EXPECT_EQ(tobrinka_test::QueryValue(server.Connection(), "show port"),
              std::to_string(server.Port()));
    EXPECT_EQ(ParseLog(server.LogText()).size(), 1u) << server.LogText();
    w.ResetConfFile();
    EXPECT_EQ(ReadFile(data + "/postgresql.conf"), Template("postgresql.conf"));
    EXPECT_FALSE(fs::exists(data + "/postgresql_old.conf"));
}

// Every port taken: the start is tried five times, each move said once, and only the last
// failure is the run's.
TEST(PortTest, AStartWhosePortIsTakenEveryTimeFailsAfterFiveTries) {
    const auto first = HoldTheFirstPort();
    ASSERT_TRUE(server_detail::PortTaken(9977));
    tobrinka_test::ServerFixture server;
    ConvWindow& w = server.Window();
    server.Prepare();
    server.Init();
    PortThief thief(server.DataPath(), 100);
    ASSERT_TRUE(thief.Watching());
    w.StartDB();

    EXPECT_EQ(thief.Taken().size(), 5u);
    EXPECT_EQ(tobrinka_test::PostmasterPid(server.DataPath()), 0) << "no server runs";
    EXPECT_TRUE(w.RunFailed);
    EXPECT_EQ(w.FailureReason, "Der Datenbank-Server konnte nicht gestartet werden.");
    const auto entries = ParseLog(server.LogText());
    EXPECT_EQ(Count(entries, "dbStartLocalServerPt2 3"), 4) << server.LogText();
    EXPECT_EQ(Count(entries, "dbStartLocalServerPt2 2"), 1) << server.LogText();
    ASSERT_EQ(entries.size(), 5u) << server.LogText();
    EXPECT_EQ(entries.back().tag, "dbStartLocalServerPt2 2") << "the last failure comes last";
}

} // namespace
