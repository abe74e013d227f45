// The POSIX host's file calls: the real host calls behind the table that tests
// and the fault build replace (dos/hostcalls.cpp gathers them), and the host
// file system questions of dos/hostfs.h.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/hostfs.h"

namespace dos {

namespace {

/// fsync, retried when interrupted; EINVAL (no flushing here) is no failure.
int flushfd(int fd) {
    for (;;) {
        if (::fsync(fd) == 0) return 0;
        if (errno == EINTR) continue;
        return errno == EINVAL ? 0 : -1;
    }
}

}  // namespace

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

/// Closes; an interrupted close has still released the descriptor.
int hostclose(const char*, int fd) { return ::close(fd) != 0 && errno != EINTR ? -1 : 0; }

int hostsync(const char*, int fd) { return flushfd(fd); }

int hostsyncdir(const char* path) {
    int fd = -1;
    do fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int result = flushfd(fd);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}

/// The same device and inode.
int hostholds(const char* path, int lockfd) {
    struct stat held, named;
    return ::fstat(lockfd, &held) == 0 && ::stat(path, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

/// An flock on a descriptor of its own. A lock that another process takes on
/// the same file conflicts with it, whatever descriptors either holds besides.
int hostlock(const char* path) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        int fd = -1;
        do fd = ::open(path, O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) return -1;
        int r = 0;
        do r = ::flock(fd, LOCK_EX | LOCK_NB);
        while (r != 0 && errno == EINTR);
        if (r != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS) {
            int why = errno == EAGAIN ? EWOULDBLOCK : errno;
            ::close(fd);
            errno = why;
            return -1;
        }
        if (hostholds(path, fd)) return fd;
        ::close(fd);  // the name now belongs to another file (or to none): open it again
    }
    errno = EWOULDBLOCK;
    return -1;
}

int hostcreate(const char* path) {
    for (;;) {
        int fd = ::open(path, O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

int hostrename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : -1; }

int hostremove(const char* path) { return ::unlink(path) == 0 ? 0 : -1; }

bool hostfileid(const std::string& path, HostFileId& out) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    out.volume = static_cast<unsigned long long>(st.st_dev);
    out.index = static_cast<unsigned long long>(st.st_ino);
    out.isdir = S_ISDIR(st.st_mode);
    return true;
}

/// lstat, unlink and rmdir only: async-signal-safe.
int hostdiscard(const char* path, const HostFileId& id) {
    struct stat st;
    if (::lstat(path, &st) != 0 || static_cast<unsigned long long>(st.st_dev) != id.volume ||
        static_cast<unsigned long long>(st.st_ino) != id.index)
        return -1;
    return (S_ISDIR(st.st_mode) ? ::rmdir(path) : ::unlink(path)) == 0 ? 0 : -1;
}

bool hoststat(const std::string& path, HostEntry& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    out.isdir = S_ISDIR(st.st_mode);
    out.isfile = S_ISREG(st.st_mode);
    out.size = static_cast<long>(st.st_size);
    return true;
}

bool hostlist(const std::string& dir, std::vector<std::string>& names) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return true;
}

bool hostexactnames() { return true; }

bool hostusable(const std::string& dir) {
    // A directory this process may list and enter.
    struct stat st;
    return ::access(dir.c_str(), R_OK | X_OK) == 0 && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int hostopen(const std::string& path, int& fd) {
    fd = -1;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_ACCESS_DENIED;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        return ERR_FILE_NOT_FOUND;
    }
    return 0;
}

long hostlength(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return 0;
    return static_cast<long>(st.st_size);
}

void hostdrop(int fd) { ::close(fd); }

int hostreserve(const std::string& path) {
    int fd = -1;
    do fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    ::close(fd);
    return 0;
}

std::string hosttempdir() {
    const char* dir = std::getenv("TMPDIR");
    std::string out = dir && *dir ? dir : "/tmp";
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string hoststartdir() {
    std::vector<char> buf(4096);
    return ::getcwd(buf.data(), buf.size()) ? std::string(buf.data()) : std::string();
}

std::string hostdriveroot(int index) { return index == 2 ? "/" : ""; }

int hostdriveof(const std::string& path, std::string& rest) {
    std::size_t from = path.find_first_not_of('/');
    rest = from == std::string::npos ? "" : path.substr(from);
    return 2;
}

std::string hostresolved(const std::string& path) {
    char* full = ::realpath(path.c_str(), nullptr);
    if (!full) return std::string();
    std::string out = full;
    std::free(full);
    return out;
}

std::string hostabsolute(const std::string& path, const std::string& start) {
    std::string p = path;
    if (p.empty() || p[0] != '/') p = (start.empty() ? std::string("/") : start + "/") + p;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace dos
