// Replacing a host file whole, for the helper programs: the new bytes go to a
// file in a scratch directory of the program's own beside the target (only this
// user may enter it, so no other program can put a link or another file at a name
// the program opens there), are flushed to the disk and read back, and the file is
// renamed over the target and the target's directory flushed, so that after a
// crash the target is the old file or the whole new one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "dos/hostfs.h"

namespace dos {

namespace {

/// The directory of a host path.
std::string dirof(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

/// The last part of a host path.
std::string baseof(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string hostcause(int error) {
    if (error == ENOSPC) return "disk full";
#ifdef EDQUOT
    if (error == EDQUOT) return "disk quota exceeded";
#endif
    return error ? std::strerror(error) : "the disk is full";
}

namespace {
int scratchentry = 0;  // the scratch directory's entry in the files this run made
}  // namespace

int scratchbeside(const std::string& target, std::string& dir, std::string& why) {
    std::string prefix = (target.find('/') == std::string::npos ? std::string() : dirof(target) + "/") + "." +
                         baseof(target) + ".";
    // A stop removes it (none comes between its making and its entry in the list).
    holdstops(true);
    int made = hostmkdtemp(prefix, dir);
    int saved = errno;
    if (made == 0) scratchentry = filemade(dir);
    holdstops(false);
    if (made == 0) return 0;
    why = hostcause(saved);
    return -1;
}

int dropscratch(const std::string& dir) {
    if (dir.empty()) return 0;
    std::vector<HostName> names;
    hostlist(dir, names);
    int result = 0;
    for (const HostName& entry : names)
        if (host.remove((dir + "/" + entry.name).c_str()) != 0) result = -1;
    if (hostrmdir(dir) != 0) return -1;
    filegone(scratchentry);
    scratchentry = 0;
    return result;
}

int replacefile(const std::string& target, const std::string& bytes, const std::string& scratch, std::string& why) {
    std::string temp = scratch + "/" + baseof(target);
    // Until it takes the target's name the new file is one this run made: a stop
    // removes it (none comes between its making and its entry in the list).
    holdstops(true);
    errno = 0;
    int fd = host.create(temp.c_str());
    int made = fd >= 0 ? filemade(temp) : 0;
    holdstops(false);
    bool ok = fd >= 0;
    long size = static_cast<long>(bytes.size());
    if (ok) ok = host.blockwrite(temp.c_str(), fd, 0, bytes.data(), size) == size;
    ok = ok && host.sync(temp.c_str(), fd) == 0;
    if (!ok) why = hostcause(errno);
    // What reached the file is read back before it takes the target's name.
    if (ok) {
        std::string back(bytes.size() + 1, '\0');
        errno = 0;
        long got = host.blockread(temp.c_str(), fd, 0, back.data(), size + 1);
        if (got != size || back.compare(0, bytes.size(), bytes) != 0) {
            ok = false;
            why = got < 0 ? hostcause(errno) : "the file written does not read back the same";
        }
    }
    if (fd >= 0 && host.close(temp.c_str(), fd) != 0 && ok) {
        ok = false;
        why = hostcause(errno);
    }
    if (ok && host.rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        why = hostcause(errno);
    }
    if (!ok) host.remove(temp.c_str());
    filegone(made);
    if (!ok) return -1;
    if (host.syncdir(dirof(target).c_str()) != 0) {
        why = std::string("the new file is in place, but its directory could not be flushed to the disk: ") +
              std::strerror(errno);
        return -1;
    }
    return 0;
}

}  // namespace dos
