// 128-byte block files on the host: the file's bytes are the host file's bytes.
// Every block read and write, close and create goes through the host call table,
// which is told the host path of the file as well as its descriptor.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "dos/dos.h"
#include "dos/hostcalls.h"

namespace dos {

namespace {

constexpr long BLOCK = 128;

/// The host path of each open descriptor.
std::map<int, std::string>& paths() {
    static std::map<int, std::string> table;
    return table;
}

const char* pathof(int handle) {
    auto it = paths().find(handle);
    return it == paths().end() ? "" : it->second.c_str();
}

}  // namespace

int fileopen(const std::string& dosname, int& handle) {
    std::string path;
    int err = hostpath(dosname, false, path);
    if (err) return err;
    int fd = -1;
    do fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) return errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_ACCESS_DENIED;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ERR_FILE_NOT_FOUND;
    }
    paths()[fd] = path;
    handle = fd;
    return 0;
}

int filecreate(const std::string& dosname, int& handle) {
    std::string path;
    int err = hostpath(dosname, true, path);
    if (err) return err;
    int fd = host.create(path.c_str());
    if (fd < 0) return ERR_ACCESS_DENIED;
    paths()[fd] = path;
    handle = fd;
    return 0;
}

long filelength(int handle) {
    struct stat st;
    if (::fstat(handle, &st) != 0) return 0;
    return static_cast<long>(st.st_size);
}

int blockread(int handle, long block, std::uint8_t* buf) {
    long n = host.blockread(pathof(handle), handle, block * BLOCK, buf, BLOCK);
    if (n < 0 || n > BLOCK) return -1;
    return static_cast<int>(n);
}

int blockwrite(int handle, long block, const std::uint8_t* buf) {
    long n = host.blockwrite(pathof(handle), handle, block * BLOCK, buf, BLOCK);
    return n == BLOCK ? 0 : -1;
}

int fileclose(int handle) {
    std::string path = pathof(handle);
    paths().erase(handle);
    return host.close(path.c_str(), handle) == 0 ? 0 : -1;
}

}  // namespace dos
