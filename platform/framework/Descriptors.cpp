#include "platform/framework/Descriptors.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// close_range(2) came with Linux 5.9; the C library may not offer it by name.
#ifndef SYS_close_range
#define SYS_close_range 436
#endif

bool CloseRange(unsigned first, unsigned last) {
    return ::syscall(SYS_close_range, first, last, 0) == 0;
}

} // namespace

int DescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > 1u << 20)
        return 1 << 20;
    return static_cast<int>(limit.rlim_cur);
}

void CloseInheritedDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
    if (CloseRange(3, ~0U))
        return;
    // An older kernel: the open ones are listed first, then closed (closing while the
    // listing is read would close the listing's own descriptor).
    std::vector<int> listed;
    if (std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc/self/fd"), ::closedir); dir) {
        const int own = ::dirfd(dir.get());
        while (const dirent* entry = ::readdir(dir.get())) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd > 2 && fd != own)
                listed.push_back(static_cast<int>(fd));
        }
        dir.reset();
        for (const int fd : listed)
            ::close(fd);
        return;
    }
    // No /proc either: every number the process may use.
    const int limit = DescriptorLimit();
    for (int fd = 3; fd < limit; ++fd)
        ::close(fd);
}

void CloseDescriptorsInChild(int keep, int limit) {
    if (keep <= 2) {
        if (CloseRange(3, ~0U))
            return;
    } else if ((keep == 3 || CloseRange(3, static_cast<unsigned>(keep) - 1)) &&
               CloseRange(static_cast<unsigned>(keep) + 1, ~0U)) {
        return;
    }
    for (int fd = 3; fd < limit; ++fd)
        if (fd != keep)
            ::close(fd);
}
