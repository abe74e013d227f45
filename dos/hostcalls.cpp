// The real host calls behind the table that tests and the fault build replace.
#include "dos/hostcalls.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace dos {

namespace {

long hostread(const char*, int fd, long offset, void* buf, long len) {
    long done = 0;
    while (done < len) {
        ssize_t n = ::pread(fd, static_cast<char*>(buf) + done, static_cast<size_t>(len - done),
                            static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;  // the end of the file
        done += n;
    }
    return done;
}

/// A refused write (ENOSPC, EDQUOT, EIO, EROFS, ...) is -1; a write that stops
/// short gives the count written, which the caller takes as a failure.
long hostwrite(const char*, int fd, long offset, const void* buf, long len) {
    long done = 0;
    while (done < len) {
        ssize_t n = ::pwrite(fd, static_cast<const char*>(buf) + done, static_cast<size_t>(len - done),
                             static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

/// Flushes the file to the disk, then closes it; either failing is -1. A file
/// system that cannot flush a file at all (EINVAL) is not a failure.
int hostclose(const char*, int fd) {
    int result = 0;
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        if (errno != EINVAL) result = -1;
        break;
    }
    if (::close(fd) != 0 && errno != EINTR) result = -1;
    return result;
}

int hostcreate(const char* path) {
    for (;;) {
        int fd = ::open(path, O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

int hostrename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : -1; }

int hostremove(const char* path) { return ::unlink(path) == 0 ? 0 : -1; }

void hostexit(int status) {
    std::fflush(nullptr);
    std::exit(status);
}

constexpr HostCalls realcalls = {hostread, hostwrite, hostclose, hostcreate, hostrename, hostremove, hostexit};

}  // namespace

const HostCalls realhost = realcalls;
HostCalls host = realcalls;

}  // namespace dos
