// The POSIX host's file calls: the real host calls behind the table that tests
// and the fault build replace (dos/hostcalls.cpp gathers them), and the host
// file system questions of dos/hostfs.h.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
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

/// The same device and inode; a link at the name is another file.
int hostholds(const char* path, int lockfd) {
    struct stat held, named;
    return ::fstat(lockfd, &held) == 0 && ::lstat(path, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

namespace {

/// Why a file found at a name to be made is not one to empty: ELOOP for a
/// symbolic link, EISDIR for a directory, ENODEV for anything else not a
/// regular file, EMLINK for a file that has other names too; 0 for a fit one.
int unfit(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return ENODEV;
    if (st.st_nlink > 1) return EMLINK;
    return 0;
}

/// Opens the name for reading and writing, making it when it is missing, never
/// through a link, and only a fit file: the descriptor, or -1 with errno.
int openfit(const char* path, off_t* size = nullptr) {
    struct stat st;
    if (::lstat(path, &st) == 0 && unfit(st) != 0) {
        errno = unfit(st);
        return -1;
    }
    int fd = -1;
    do fd = ::open(path, O_CREAT | O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int why = ::fstat(fd, &st) != 0 ? EIO : unfit(st);
    if (why != 0) {
        ::close(fd);
        errno = why;
        return -1;
    }
    if (size != nullptr) *size = st.st_size;
    return fd;
}

/// flock, retried when interrupted: 0, or -1 with EWOULDBLOCK (held) or ENOLCK
/// (no such locks here).
int flockfd(int fd, int how) {
    int r = 0;
    do r = ::flock(fd, how | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0) return 0;
    if (errno == EAGAIN || errno == EWOULDBLOCK) errno = EWOULDBLOCK;
    else if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) errno = ENOLCK;
    return -1;
}

/// An open-file-description lock of the type on the whole file: as flockfd.
int ofdlockfd(int fd, short type) {
#ifdef F_OFD_SETLK
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    int r = 0;
    do r = ::fcntl(fd, F_OFD_SETLK, &fl);
    while (r != 0 && errno == EINTR);
    if (r == 0) return 0;
    if (errno == EAGAIN || errno == EACCES) errno = EWOULDBLOCK;
    else if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) errno = ENOLCK;
    return -1;
#else
    static_cast<void>(fd);
    static_cast<void>(type);
    errno = ENOLCK;
    return -1;
#endif
}

/// A regular file at the name that this process may not write: removed when no
/// program holds it (a lock this process can test with a read-only descriptor)
/// and the directory lets it go. 0 when removed; else -1 with errno
/// EWOULDBLOCK (held), EPERM (another user's, not removable here) or EACCES.
int dropstale(const char* path) {
    struct stat st;
    if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EACCES;  // nothing there: the directory refuses the new name
        return -1;
    }
    const int denied = st.st_uid != ::geteuid() ? EPERM : EACCES;
    int fd = -1;
    do fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        errno = denied;  // not even readable: whether it is held cannot be told
        return -1;
    }
    int r = flockfd(fd, LOCK_EX);
    if (r != 0 && errno == ENOLCK) r = ofdlockfd(fd, F_RDLCK);
    if (r != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return -1;
    }
    // Free (or no lock to tell by: the lock file beside was looked at first).
    struct stat held;
    bool same = ::fstat(fd, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino;
    int gone = same ? ::unlink(path) : 0;
    ::close(fd);
    if (gone != 0) {
        errno = denied;
        return -1;
    }
    return 0;
}

}  // namespace

int hosthold(const char* path) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = openfit(path);
        if (fd >= 0) return fd;
        if (errno != EACCES && errno != EPERM) return -1;
        if (dropstale(path) != 0) return -1;
    }
    errno = EWOULDBLOCK;
    return -1;
}

int hostlock(const char*, int fd) { return flockfd(fd, LOCK_EX); }

int hostofdlock(const char*, int fd) { return ofdlockfd(fd, F_WRLCK); }

int hostcreate(const char* path) {
    off_t size = 0;
    int fd = openfit(path, &size);
    if (fd < 0) return -1;
    // A file with no bytes (one just made) is not truncated: that would change
    // nothing in it, and ext4 pushes the data of a file truncated to nothing
    // toward the disk when it is closed, and waits for that when it is deleted
    // (a millisecond for the walk's stack file, deleted at the end of the run).
    // Its times are set to now, as the truncation sets them (a file that keeps
    // them is no failure of the create).
    if (size == 0) {
        (void)::futimens(fd, nullptr);
        return fd;
    }
    int r = 0;
    do r = ::ftruncate(fd, 0);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        int why = errno;
        ::close(fd);
        errno = why;
        return -1;
    }
    return fd;
}

int hostrename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : -1; }

int hostremove(const char* path) { return ::unlink(path) == 0 ? 0 : -1; }

int hostlink(const char* from, const char* to) { return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0 ? 0 : -1; }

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

bool hostlist(const std::string& dir, std::vector<HostName>& names) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back({name, ""});
    }
    ::closedir(d);
    return true;
}

std::string hostshortname(const std::string&) { return std::string(); }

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
    do fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

std::string hostlinktarget(const std::string& path) {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

int hostlockfile(const std::string& path, const std::string& text) {
    int fd = -1;
    do fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    bool ok = hostwrite(path.c_str(), fd, 0, text.data(), static_cast<long>(text.size())) ==
              static_cast<long>(text.size());
    int why = errno;
    ::close(fd);
    if (ok) return 0;
    ::unlink(path.c_str());
    errno = why ? why : ENOSPC;
    return -1;
}

bool hostreadsmall(const std::string& path, std::string& out) {
    int fd = -1;
    do fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    char buf[4096];
    long n = hostread(path.c_str(), fd, 0, buf, sizeof buf);
    ::close(fd);
    if (n < 0) return false;
    out.assign(buf, static_cast<std::size_t>(n));
    return true;
}

std::string hostnodename() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::string();
    return buf;
}

long hostprocess() { return static_cast<long>(::getpid()); }

bool hostprocessgone(long process) {
    return process > 0 && ::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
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

int hostchdir(const std::string& dir) { return ::chdir(dir.c_str()); }

std::vector<std::string> hostargs(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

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
