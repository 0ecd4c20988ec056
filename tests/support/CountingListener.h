#pragma once
// A plain TCP listening socket of the test's own on a loopback address, standing where a
// client that libpq's variables lead astray would go: it takes every connection that
// reaches it, closes it at once (so that a client waiting for an answer fails at once
// instead of hanging the test) and counts it.  Header only: every test folder can use it
// without a library.

#include "platform/framework/UniqueFd.h"

#include <atomic>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tobrinka_test {

class CountingListener {
public:
    // `address`: a numeric IPv4 or IPv6 address ("127.0.0.2", "::1").
    CountingListener(const std::string& address, int port) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        int family = AF_INET;
        if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
            ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(static_cast<uint16_t>(port));
            length = sizeof *v4;
        } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
                   ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
            family = AF_INET6;
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(static_cast<uint16_t>(port));
            length = sizeof *v6;
        } else {
            return;
        }
        UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const int one = 1;
        if (!fd.Valid() ||
            (family == AF_INET6 &&
             ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) ||
            ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
            ::listen(fd.Get(), 64) != 0)
            return;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        stopRead_ = UniqueFd(ends[0]);
        stopWrite_ = UniqueFd(ends[1]);
        fd_ = std::move(fd);
        thread_ = std::thread([this] { Serve(); });
    }
    ~CountingListener() { Stop(); }
    CountingListener(const CountingListener&) = delete;
    CountingListener& operator=(const CountingListener&) = delete;

    bool Listening() const { return fd_.Valid(); }

    // Stops taking connections and lets the address go; gives how many arrived in all,
    // also those that were still waiting to be taken.
    int Stop() {
        if (thread_.joinable()) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t n = ::write(stopWrite_.Get(), &byte, 1);
            thread_.join();
            TakeWaiting();
            fd_.Reset();
        }
        return count_;
    }

private:
    void TakeWaiting() {
        for (;;) {
            const int connection = ::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            ::close(connection);
            ++count_;
        }
    }

    void Serve() {
        for (;;) {
            pollfd fds[2] = {{fd_.Get(), POLLIN, 0}, {stopRead_.Get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents != 0)
                return;
            TakeWaiting();
        }
    }

    UniqueFd fd_;
    UniqueFd stopRead_;
    UniqueFd stopWrite_;
    std::atomic<int> count_{0};
    std::thread thread_;
};

} // namespace tobrinka_test
