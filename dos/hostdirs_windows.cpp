// The Windows host's directories (dos/hostfs.h): scratch directories, the lock of
// a directory (none: Windows locks no directory), the room left on its drive, and
// a look at a name before a file is made there. A scratch directory takes the rights of the directory
// it is made in; a reparse point (a symbolic link or a junction) at a name is
// refused like a POSIX symbolic link.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <random>
#include <string>

#include "dos/hostfs.h"
#include "dos/hostwide_windows.h"

namespace dos {

int hostmkdtemp(const std::string& prefix, std::string& dir) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = prefix;
        for (int k = 0; k < 6; ++k) name += letters[random() % 36];
        if (CreateDirectoryW(hostwide(name).c_str(), nullptr)) {
            dir = name;
            return 0;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

int hostrmdir(const std::string& dir) {
    if (RemoveDirectoryW(hostwide(dir).c_str())) return 0;
    errno = EIO;
    return -1;
}

int hostlockdir(const std::string&) { return HOSTNOLOCK; }

void hostunlockdir(int) {}

long long hostroom(const std::string& dir) {
    ULARGE_INTEGER avail;
    if (!GetDiskFreeSpaceExW(hostwide(dir).c_str(), &avail, nullptr, nullptr)) return -1;
    return static_cast<long long>(avail.QuadPart);
}

int hostplanted(const std::string& path, std::string& target) {
    target.clear();
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(hostwide(path).c_str(), GetFileExInfoStandard, &data)) return PLANTNONE;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return PLANTLINK;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PLANTOTHER;
    return PLANTNONE;
}

}  // namespace dos
