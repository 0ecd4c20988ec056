#pragma once
// Items that are no regular file, put where a file belongs, for tests of code that must
// refuse them at once: a named pipe under watch, and a socket.
//
// Code that waited on a named pipe would hang the whole test run.  Twice its time limit
// after the pipe was made, the watch starts opening the pipe's other ends, which ends any
// such wait (a reader then meets the end of the data, a writer's bytes are drained), so the
// test fails on its own check of the limit instead of hanging.  Header only: every test
// folder can use it without a library.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tobrinka_test {

class PipeWatch {
public:
    explicit PipeWatch(std::string path,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
        : path_(std::move(path)), limit_(limit) {
        made_ = ::mkfifo(path_.c_str(), 0644) == 0;
        if (made_)
            thread_ = std::thread([this] { Watch(); });
    }
    ~PipeWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    PipeWatch(const PipeWatch&) = delete;
    PipeWatch& operator=(const PipeWatch&) = delete;

    bool Made() const { return made_; }
    const std::string& Path() const { return path_; }
    // What refusing the pipe may take at most: anything longer waited on it.  No wait is
    // let go before twice this time, so a wait that began after the pipe was made still
    // shows as one.
    std::chrono::milliseconds Limit() const { return limit_; }

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, 2 * limit_, [this] { return stop_; }))
            return;
        int reader = -1;
        while (!stop_) {
            lock.unlock();
            if (reader < 0)
                reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            char buffer[4096];
            while (reader >= 0 && ::read(reader, buffer, sizeof buffer) > 0) {
            }
            if (const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                writer >= 0)
                ::close(writer);
            lock.lock();
            wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_; });
        }
        if (reader >= 0)
            ::close(reader);
    }

    std::string path_;
    std::chrono::milliseconds limit_;
    bool made_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// A Unix socket bound at `path`, as a running server leaves one; the socket is closed again
// and its item stays.  False when it could not be made (also for a path too long for it).
inline bool MakeSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

} // namespace tobrinka_test
