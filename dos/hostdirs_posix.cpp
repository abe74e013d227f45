// The POSIX host's directories (dos/hostfs.h): scratch directories, the lock of
// a directory, the room left on its file system, and a look at a name before a
// file is made there.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dos/hostfs.h"

namespace dos {

int hostmkdtemp(const std::string& prefix, std::string& dir) {
    std::vector<char> name(prefix.begin(), prefix.end());
    for (char c : std::string("XXXXXX")) name.push_back(c);
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) return -1;  // mode 0700
    dir = name.data();
    return 0;
}

int hostrmdir(const std::string& dir) { return ::rmdir(dir.c_str()) == 0 ? 0 : -1; }

/// An flock on the directory itself: nothing is written, so a read-only
/// directory can be locked too.
int hostlockdir(const std::string& dir) {
    int fd = -1;
    do fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int r = 0;
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0) return fd;
    int why = errno == EAGAIN ? EWOULDBLOCK : errno;
    ::close(fd);
    if (why == ENOLCK || why == EOPNOTSUPP || why == ENOSYS || why == EBADF) return HOSTNOLOCK;
    errno = why;
    return -1;
}

void hostunlockdir(int lock) {
    if (lock >= 0) ::close(lock);
}

long long hostroom(const std::string& dir) {
    struct statvfs st;
    if (::statvfs(dir.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize);
}

int hostplanted(const std::string& path, std::string& target) {
    target.clear();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return PLANTNONE;
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> buf(4096);
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
        if (n > 0) target.assign(buf.data(), static_cast<std::size_t>(n));
        return PLANTLINK;
    }
    if (!S_ISREG(st.st_mode)) return PLANTOTHER;
    return st.st_nlink == 1 ? PLANTNONE : PLANTLINKED;
}

}  // namespace dos
