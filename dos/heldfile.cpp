// Held files: made under an exclusive lock of this program, which is taken before
// the file is emptied and given up after the file's close, when its owner is done
// with the name; and the flush of a directory's names to the disk.
//
// The lock lives on a descriptor of its own (the host call table's lock), so the
// file's own descriptor can be closed while the name stays held. A file found
// held by another program is left exactly as it is. The host's own calls all go
// through the host call table, the temporary directory through dos/hostfs.h.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "dos/hostfs.h"

namespace dos {

namespace {

/// One lock taken: the host path it holds, the lock's descriptor and the file's
/// entry in the files this run made (0: none).
struct Held {
    bool used = false;
    std::string path;
    int fd = -1;
    int made = 0;
};

/// The locks, by number - 1.
std::vector<Held>& locks() {
    static std::vector<Held> table;
    return table;
}

/// The DOS error of a lock or create the host refused, from errno.
int refusal(int why) {
    if (why == EWOULDBLOCK || why == EAGAIN) return ERR_SHARING_VIOLATION;
    if (why == EROFS || why == EACCES || why == EPERM) return ERR_ACCESS_DENIED;
    return ERR_CANNOT_MAKE;
}

/// Takes the lock on the host path: 0 and its number in `lock`, or the refusal.
/// The file joins the files this run made at once: no stop comes between.
int takelock(const std::string& path, int& lock) {
    holdstops(true);
    int fd = host.lock(path.c_str());
    if (fd < 0) {
        int why = errno;
        holdstops(false);
        return refusal(why);
    }
    std::vector<Held>& table = locks();
    std::size_t slot = 0;
    while (slot < table.size() && table[slot].used) ++slot;
    if (slot == table.size()) table.emplace_back();
    table[slot] = Held{true, path, fd, filemade(path)};
    holdstops(false);
    lock = static_cast<int>(slot) + 1;
    return 0;
}

/// Locks the host path, then empties the file: 0 with `handle` and `lock`, or
/// the refusal (nothing is held then).
int createheldat(const std::string& path, int& handle, int& lock) {
    int taken = 0;
    int err = takelock(path, taken);
    if (err) return err;
    // The file is this program's now: emptying it harms nobody.
    if (filecreateat(path, handle) != 0) {
        fileunlock(taken, true);
        return ERR_CANNOT_MAKE;
    }
    fileheldempty(handle);
    lock = taken;
    return 0;
}


}  // namespace

int filecreateheld(const std::string& dosname, int& handle, int& lock) {
    std::string path;
    int err = hostpath(dosname, true, path);
    if (err) return err;
    return createheldat(path, handle, lock);
}

int filecreatetemp(const std::string& dosname, int& handle, int& lock) {
    std::string bare = dosname.size() >= 2 && dosname[1] == ':' ? dosname.substr(2) : dosname;
    // A name of this program's own: one that another program holds is passed over.
    std::random_device random;
    int err = ERR_SHARING_VIOLATION;
    for (int attempt = 0; attempt < 16 && err == ERR_SHARING_VIOLATION; ++attempt) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
        err = createheldat(hosttempdir() + "/glqv-" + tag + "-" + bare, handle, lock);
    }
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
