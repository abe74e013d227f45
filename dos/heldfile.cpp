// Held files: made under an exclusive lock of this program, which is taken before
// the file is emptied and given up after the file's close, when its owner is done
// with the name; and the flush of a directory's names to the disk.
//
// The lock lives on a descriptor of its own (the host call table's hold), so the
// file's own descriptor can be closed while the name stays held. It is the host's
// whole-file lock; where the file system refuses that as unsupported, the second
// kind the host has (an open-file-description lock); where both are refused (a
// network disk without its lock service), a lock file beside the held file, made
// only when no file has its name:
//
//   NAME.LCK   three lines: "host=" the computer's name, "pid=" the process
//              number, "start=" the time it was made (seconds since 1970, UTC)
//
// Every held create honours a lock file of its name, also where its own lock
// works (two computers sharing one disk may differ): one left by a process of
// this computer that has ended is removed, any other means the file is held. A
// file found held by another program is left exactly as it is. The host's own
// calls all go through the host call table, the rest through dos/hostfs.h.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "dos/hostfs.h"

namespace dos {

namespace {

/// One lock taken: the host path it holds, the lock's descriptor, the lock file
/// this program made for it ("" when the host's lock holds it), and their entries
/// in the files this run made (0: none).
struct Held {
    bool used = false;
    std::string path;
    int fd = -1;
    std::string lockfile;
    int made = 0;
    int lockmade = 0;
};

/// The locks, by number - 1.
std::vector<Held>& locks() {
    static std::vector<Held> table;
    return table;
}

/// Why the last held create was refused.
Refusal& refused() {
    static Refusal last;
    return last;
}

/// Records a refusal of the host path from errno: the DOS error it gives.
int refusal(int why, const std::string& path) {
    Refusal r;
    r.path = path;
    int err = ERR_ACCESS_DENIED;
    switch (why) {
    case EWOULDBLOCK: r.why = REFUSED_HELD, err = ERR_SHARING_VIOLATION; break;
    case ELOOP: r.why = REFUSED_LINK, r.detail = hostlinktarget(path); break;
    case EISDIR: r.why = REFUSED_DIRECTORY; break;
    case ENODEV: r.why = REFUSED_NOTFILE; break;
    case EMLINK: r.why = REFUSED_NAMES; break;
    case EPERM: r.why = REFUSED_OWNER; break;
    case EACCES: r.why = REFUSED_DENIED; break;
    case EROFS: r.why = REFUSED_READONLY; break;
    case ENOENT:
    case ENOTDIR: r.why = REFUSED_NODIR, err = ERR_CANNOT_MAKE; break;
#ifdef EDQUOT
    case EDQUOT:
#endif
    case ENOSPC: r.why = REFUSED_FULL, err = ERR_CANNOT_MAKE; break;
    default: r.why = REFUSED_OTHER, r.detail = std::strerror(why), err = ERR_CANNOT_MAKE; break;
    }
    if (why == EAGAIN) r.why = REFUSED_HELD, err = ERR_SHARING_VIOLATION;
    refused() = r;
    return err;
}

/// The lock file of a held host path: beside it, its extension replaced by LCK.
std::string lockfileof(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".LCK";
    return path.substr(0, dot) + ".LCK";
}

/// The value of a "key=value" line of a lock file's text ("" when it has none).
std::string lockvalue(const std::string& text, const std::string& key) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, key.size() + 1, key + "=") == 0) return text.substr(at + key.size() + 1, end - at - key.size() - 1);
        at = end + 1;
    }
    return std::string();
}

/// Honours a lock file: 0 when there is none, or when it was left by a process
/// of this computer that has ended (it is removed); else ERR_SHARING_VIOLATION,
/// recorded with the computer and the age of a lock file made elsewhere.
int honour(const std::string& lockpath) {
    std::string text;
    HostEntry there;
    if (!hostreadsmall(lockpath, text)) {
        // None, or nothing a file could be (a Windows device name).
        if (!(hoststat(lockpath, there) && there.isfile) && hostlinktarget(lockpath).empty()) return 0;
        return refusal(EWOULDBLOCK, lockpath);  // there, but not to be read: held all the same
    }
    const std::string node = lockvalue(text, "host");
    const long process = std::atol(lockvalue(text, "pid").c_str());
    if (!node.empty() && node == hostnodename() && hostprocessgone(process)) {
        // Left by a run that has ended: taken over, unless another run took it over first.
        std::string again;
        if (hostreadsmall(lockpath, again) && again == text) host.remove(lockpath.c_str());
        return 0;
    }
    int err = refusal(EWOULDBLOCK, lockpath);
    if (node != hostnodename()) {
        refused().detail = node.empty() ? "?" : node;
        const long long made = std::atoll(lockvalue(text, "start").c_str());
        const long long now = static_cast<long long>(std::time(nullptr));
        refused().minutes = made > 0 && now > made ? static_cast<long>((now - made) / 60) : 0;
    }
    return err;
}

/// Takes the name by a lock file of this process: 0, or -1 with errno
/// (EWOULDBLOCK when another holds it, recorded).
int lockbyfile(const std::string& lockpath) {
    char text[160];
    std::snprintf(text, sizeof text, "host=%s\npid=%ld\nstart=%lld\n", hostnodename().c_str(), hostprocess(),
                  static_cast<long long>(std::time(nullptr)));
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (hostlockfile(lockpath, text) == 0) return 0;
        if (errno != EEXIST) return -1;
        if (honour(lockpath) != 0) {
            errno = EWOULDBLOCK;
            return -1;
        }
    }
    errno = EWOULDBLOCK;
    return -1;
}

/// Locks a descriptor of the host path by the host's lock, else by its second
/// kind, else (`byfile`) by a lock file, named in `made`. 0, or -1 with errno.
int lockdescriptor(const std::string& path, int fd, bool byfile, std::string& made) {
    made.clear();
    int r = host.lock(path.c_str(), fd);
    if (r != 0 && errno == ENOLCK) r = host.ofdlock(path.c_str(), fd);
    if (r != 0 && errno == ENOLCK && byfile) {
        r = lockbyfile(lockfileof(path));
        if (r == 0) made = lockfileof(path);
    }
    if (r != 0 && errno == ENOLCK && !byfile) r = 0;  // a name of this process alone needs no lock
    return r;
}

/// Keeps a lock taken: its number. The file and its lock file join the files
/// this run made.
int keep(const std::string& path, int fd, const std::string& lockfile) {
    std::vector<Held>& table = locks();
    std::size_t slot = 0;
    while (slot < table.size() && table[slot].used) ++slot;
    if (slot == table.size()) table.emplace_back();
    table[slot] = Held{true, path, fd, lockfile, filemade(path), lockfile.empty() ? 0 : filemade(lockfile)};
    return static_cast<int>(slot) + 1;
}

/// One try at the lock on the host path: 0 with its number in `lock`, -1 when
/// the name changed meanwhile (to be tried again), or the refusal.
int lockonce(const std::string& path, const std::string& lockpath, int& lock) {
    int fd = host.hold(path.c_str());
    if (fd < 0) return refusal(errno, path);
    std::string made;
    if (lockdescriptor(path, fd, true, made) != 0) {
        int why = errno;
        host.unlock(path.c_str(), fd);
        return why == EWOULDBLOCK && refused().why == REFUSED_HELD ? ERR_SHARING_VIOLATION : refusal(why, path);
    }
    if (!host.holds(path.c_str(), fd)) {
        // The name now belongs to another file (or to none): open it again.
        if (!made.empty()) host.remove(made.c_str());
        host.unlock(path.c_str(), fd);
        return -1;
    }
    int err = made.empty() ? honour(lockpath) : 0;
    if (err) {
        host.unlock(path.c_str(), fd);
        return err;
    }
    lock = keep(path, fd, made);
    return 0;
}

/// Takes the lock on the host path: 0 and its number in `lock`, or the refusal.
/// The file joins the files this run made at once: no stop comes between.
int takelock(const std::string& path, int& lock) {
    const std::string lockpath = lockfileof(path);
    int err = honour(lockpath);
    if (err) return err;
    for (int attempt = 0; attempt < 64; ++attempt) {
        holdstops(true);
        err = lockonce(path, lockpath, lock);
        holdstops(false);
        if (err >= 0) return err;
    }
    return refusal(EWOULDBLOCK, path);
}

/// Empties the held file and opens it: 0 with `handle`, or the refusal (the lock is given up then).
int emptyheld(const std::string& path, int taken, int& handle, int& lock) {
    // The file is this program's now: emptying it harms nobody.
    errno = 0;
    if (filecreateat(path, handle) != 0) {
        int why = errno ? errno : ENOSPC;
        fileunlock(taken, true);
        return refusal(why, path);
    }
    fileheldempty(handle);
    lock = taken;
    return 0;
}

/// Locks the host path, then empties the file: 0 with `handle` and `lock`, or
/// the refusal (nothing is held then).
int createheldat(const std::string& path, int& handle, int& lock) {
    int taken = 0;
    int err = takelock(path, taken);
    if (err) return err;
    return emptyheld(path, taken, handle, lock);
}

}  // namespace

const Refusal& heldrefusal() { return refused(); }

int filecreateheld(const std::string& dosname, int& handle, int& lock) {
    refused() = Refusal{};
    std::string path;
    int err = hostpath(dosname, true, path);
    // A name that something else than a file has: refused by the host, which says what it is.
    if (err == ERR_ACCESS_DENIED && !path.empty()) err = 0;
    if (err) return err;
    return createheldat(path, handle, lock);
}

int filecreatetemp(const std::string& dosname, int& handle, int& lock) {
    refused() = Refusal{};
    std::string bare = dosname.size() >= 2 && dosname[1] == ':' ? dosname.substr(2) : dosname;
    // A name of this program's own, made only where no file has it yet: no other
    // run can meet it, so where the host has no locks it needs none.
    std::random_device random;
    int err = -1;
    for (int attempt = 0; attempt < 16 && err < 0; ++attempt) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
        const std::string path = hosttempdir() + "/glqv-" + tag + "-" + bare;
        holdstops(true);
        int fd = hostreserve(path);
        std::string none;
        if (fd < 0) {
            err = errno == EEXIST ? -1 : refusal(errno, path);
        } else if (lockdescriptor(path, fd, false, none) != 0) {
            host.unlock(path.c_str(), fd);
            host.remove(path.c_str());
        } else {
            err = emptyheld(path, keep(path, fd, std::string()), handle, lock);
        }
        holdstops(false);
    }
    if (err < 0) return refusal(EEXIST, hosttempdir());
    if (err) return err;
    // The open file serves the run; its name goes now, so that nothing is left in
    // the temporary directory however the run ends (SIGKILL, a power cut).
    Held& held = locks()[static_cast<std::size_t>(lock) - 1];
    host.remove(held.path.c_str());
    filegone(held.made);
    held.made = 0;
    return 0;
}

int fileunlock(int lock, bool remove) {
    std::vector<Held>& table = locks();
    if (lock < 1 || static_cast<std::size_t>(lock) > table.size() || !table[static_cast<std::size_t>(lock) - 1].used)
        return 0;
    Held held = table[static_cast<std::size_t>(lock) - 1];
    table[static_cast<std::size_t>(lock) - 1] = Held{};
    int result = 0;
    if (remove && host.holds(held.path.c_str(), held.fd) && host.remove(held.path.c_str()) != 0) result = -1;
    filegone(held.made);
    if (!held.lockfile.empty()) host.remove(held.lockfile.c_str());
    filegone(held.lockmade);
    host.unlock(held.path.c_str(), held.fd);
    return result;
}

int dirsync(const std::string& dosname) {
    std::string path;
    if (hostpath(dosname, true, path) != 0) return -1;
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return host.syncdir(dir.c_str()) == 0 ? 0 : -1;
}

}  // namespace dos
