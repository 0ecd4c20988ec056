// Port choice for real: a server of ours already on the port the converter would take
// (9977, unless another account holds that) makes the conversion's server move to the next
// free one, and everything that follows uses that port until the reset.  While the run
// lasts, its server listens on no TCP address: a port taken between the choice and the
// start, by a listener that never answers, changes nothing and hears nothing.

#include "tests/server/ServerTestSupport.h"
#include "tests/support/ServerFixture.h"

#include "platform/postgresql/PostgreSQLDatabase.h"
#include "platform/settings/Settings.h"
#include "server/ServerSupport.h"
#include "wizard/ConvWindow.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
    // While the run lasts the server takes no TCP connection: its only socket lies in the
    // run's own folder, which the server account made for it with mode 0700.
    EXPECT_TRUE(w.dbIsRunning());
    EXPECT_FALSE(server_detail::PortTaken(port))
        << "nothing listens on the port, no socket in /tmp";
    ASSERT_FALSE(w.RunSocketFolder.empty());
    struct stat folder {
    }, socket{};
    ASSERT_EQ(::lstat(w.RunSocketFolder.c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, tobrinka_test::ServerAccountOf(data).uid);
    ASSERT_EQ(::lstat((w.RunSocketFolder + "/.s.PGSQL." + std::to_string(port)).c_str(), &socket),
              0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));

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
    const std::string socketFolder = w.RunSocketFolder;
    server.Stop();
    EXPECT_EQ(server.LogText(), "");
    EXPECT_TRUE(blocker.Running()) << "the other server is not ours to stop";
    EXPECT_FALSE(fs::exists(socketFolder)) << "the run's socket folder goes with its server";
}

// A program that listens on the loopback and never answers, counting who came: in this
// process, so that every connection that reached it can be counted.
class SilentListener {
public:
    SilentListener(int family, int port) {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0)
            return;
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        int rc = -1;
        if (family == AF_INET) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(static_cast<uint16_t>(port));
            a.sin6_addr = in6addr_loopback;
            rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        listening_ = rc == 0 && ::listen(fd_, 64) == 0;
    }
    ~SilentListener() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool Listening() const { return listening_; }
    // The connections that came so far (each is taken and closed unanswered).
    int Came() {
        for (int fd; fd_ >= 0 && (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ::close(fd);
            ++came_;
        }
        return came_;
    }

private:
    int fd_ = -1;
    bool listening_ = false;
    int came_ = 0;
};

// Another program that takes the port the conversion has just chosen, in the moment
// between the choice and the start (as a second converter, or another account that wants
// the run's records, would): each time the conversion writes its port into the data
// directory's configuration, it is taken at once on 127.0.0.1 and [::1] (or [::1] alone),
// by listeners that never answer.
class PortThief {
public:
    PortThief(const std::string& dataDirectory, bool ipv4) : data_(dataDirectory), ipv4_(ipv4) {
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotify_ < 0 || ::pipe(wake_) != 0 ||
            ::inotify_add_watch(inotify_, data_.c_str(), IN_CLOSE_WRITE) < 0)
            return;
        thread_ = std::thread([this] { Watch(); });
    }
    ~PortThief() {
        Stop();
        for (int fd : {inotify_, wake_[0], wake_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    PortThief(const PortThief&) = delete;
    PortThief& operator=(const PortThief&) = delete;

    bool Watching() const { return thread_.joinable(); }
    void Stop() {
        if (thread_.joinable()) {
            (void)!::write(wake_[1], "x", 1);
            thread_.join();
        }
    }
    std::vector<int> Taken() {
        std::lock_guard<std::mutex> lock(mutex_);
        return taken_;
    }
    int Came() {
        std::lock_guard<std::mutex> lock(mutex_);
        int came = 0;
        for (const auto& l : listeners_)
            came += l->Came();
        return came;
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
        if (!taken_.empty() || port <= 0)
            return;
        bool held = false;
        for (int family : {AF_INET6, AF_INET}) {
            if (family == AF_INET && !ipv4_)
                continue;
            listeners_.push_back(std::make_unique<SilentListener>(family, port));
            held = held || listeners_.back()->Listening();
        }
        if (held)
            taken_.push_back(port);
    }

    std::string data_;
    bool ipv4_;
    int inotify_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> taken_;
    std::vector<std::unique_ptr<SilentListener>> listeners_;
};

// 9977 held by a program that is no server, unless something holds it already.
std::unique_ptr<tobrinka_test::PortHolder> HoldTheFirstPort() {
    if (server_detail::PortTaken(9977))
        return nullptr;
    return std::make_unique<tobrinka_test::PortHolder>(AF_INET, 9977, false);
}

struct ThiefCase {
    const char* name;
    bool ipv4; // 127.0.0.1 taken too, not only [::1]
};

void PrintTo(const ThiefCase& c, std::ostream* os) {
    *os << c.name;
}

class PortTakenAtTheStart : public ::testing::TestWithParam<ThiefCase> {};

// The port taken on the loopback in the moment between the choice and the start, by a
// listener that never answers: the run's server starts all the same (it needs no TCP
// address), every connection of the run (the running test, createdb, the pass) reaches it
// and only it, nothing waits on the listener, and not one connection came to it.
TEST_P(PortTakenAtTheStart, TheRunTalksOnlyToItsOwnServerAndDoesNotWait) {
    // 9977 held, so that the conversion writes the port it chooses into its configuration.
    const auto first = HoldTheFirstPort();
    ASSERT_TRUE(server_detail::PortTaken(9977));
    tobrinka_test::ServerFixture server;
    ConvWindow& w = server.Window();
    const std::string data = server.DataPath();
    server.Prepare();
    server.Init();
    PortThief thief(data, GetParam().ipv4);
    ASSERT_TRUE(thief.Watching());
    ASSERT_TRUE(server.Start());
    thief.Stop();

    ASSERT_EQ(thief.Taken().size(), 1u) << "the chosen port was never taken";
    EXPECT_EQ(server.Port(), thief.Taken()[0]) << "the start stays on the chosen port";
    EXPECT_FALSE(w.RunFailed) << w.FailureReason;
    server.CreateDatabase();
    w.Connect();
    ASSERT_TRUE(w.MainDB && w.MainDB->IsConnected()) << server.LogText();
    w.MainDB->SQLExecute("create table mine (x integer)");
    w.MainDB->SQLExecute("insert into mine values (1)");
    EXPECT_EQ(w.MainDB->ErrorCode(), 0) << w.MainDB->ErrorMessage();
    EXPECT_EQ(tobrinka_test::QueryValue(server.Connection(), "select count(*) from mine"), "1");
    EXPECT_EQ(server.LogText(), "");
    EXPECT_EQ(thief.Came(), 0) << "a connection of the run went to the listener";
    server.Stop();
    EXPECT_EQ(thief.Came(), 0);
}

INSTANTIATE_TEST_SUITE_P(Listeners, PortTakenAtTheStart,
                         ::testing::Values(ThiefCase{"BothLoopbacks", true},
                                           ThiefCase{"OnlyIPv6", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
