// Replacing a host file whole, for the helper programs: the new bytes go to a new
// file beside the target, which is flushed to the disk, renamed over the target,
// and the directory flushed, so that after a crash the target is the old file or
// the whole new one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "dos/hostfs.h"

namespace dos {

namespace {

/// A name beside the target that no file has yet, made empty; "" when none can be made.
std::string reservebeside(const std::string& target) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
        std::string temp = target + suffix;
        if (hostreserve(temp) == 0) return temp;
        if (errno != EEXIST) return std::string();
    }
    errno = EEXIST;
    return std::string();
}

/// The directory of a host path.
std::string dirof(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int replacefile(const std::string& target, const std::string& bytes, std::string& why) {
    // Until it takes the target's name the new file is one this run made: a stop
    // removes it (none comes between its making and its entry in the list).
    holdstops(true);
    std::string temp = reservebeside(target);
    int saved = errno;
    int made = temp.empty() ? 0 : filemade(temp);
    holdstops(false);
    if (temp.empty()) {
        why = std::strerror(saved);
        return -1;
    }
    errno = 0;
    int fd = host.create(temp.c_str());
    bool ok = fd >= 0;
    if (ok) ok = host.blockwrite(temp.c_str(), fd, 0, bytes.data(), static_cast<long>(bytes.size())) ==
                 static_cast<long>(bytes.size());
    ok = ok && host.sync(temp.c_str(), fd) == 0;
    if (!ok) why = errno ? std::strerror(errno) : "the disk is full";
    if (fd >= 0 && host.close(temp.c_str(), fd) != 0 && ok) {
        ok = false;
        why = std::strerror(errno);
    }
    if (ok && host.rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        why = std::strerror(errno);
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
