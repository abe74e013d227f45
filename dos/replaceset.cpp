// Files of one directory replaced together (a ledger's two files): never a mix of
// old and new, whatever call fails and wherever the program or the machine stops.
//
// The new form of each file, NAME.$$$, is written and flushed to the disk first
// (by the caller). Then each old file is renamed to NAME.BAK (an empty NAME.BAK
// is made for one that was missing), the directory is flushed, each NAME.$$$ is
// renamed to its name, the directory is flushed, the .BAK files are deleted and
// the directory flushed again. So a .BAK file on the disk means that every new
// file is whole: a replacement found half done is completed when a .BAK file is
// there (each NAME.$$$ left takes its name, the .BAK files go), and undone when
// only .$$$ files are (they go). A failure in the replacement's own run puts the
// old files back in the order that keeps that rule, and where it cannot, leaves
// what the next run completes.
#include <cerrno>
#include <chrono>
#include <thread>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "dos/hostfs.h"

namespace dos {

namespace {

bool exists(const std::string& path) {
    HostEntry e;
    return hoststat(path, e);
}

/// Flushes the directory; FALSE with the reason.
bool flushdir(const std::string& dir, std::string& why) {
    if (host.syncdir(dir.c_str()) == 0) return true;
    why = "the directory could not be flushed to the disk: " + hostcause(errno);
    return false;
}

bool renamed(const std::string& from, const std::string& to, std::string& why) {
    if (host.rename(from.c_str(), to.c_str()) == 0) return true;
    why = "cannot rename " + from + " to " + to + ": " + hostcause(errno);
    return false;
}

bool removed(const std::string& path, std::string& why) {
    if (host.remove(path.c_str()) == 0) return true;
    why = "cannot delete " + path + ": " + hostcause(errno);
    return false;
}

/// Completes a replacement whose new files are all whole (a .BAK is there).
bool complete(const std::string& dir, const std::vector<SetFile>& set, std::string& why) {
    for (const SetFile& f : set)
        if (exists(f.work) && !renamed(f.work, f.file, why)) return false;
    if (!flushdir(dir, why)) return false;
    for (const SetFile& f : set)
        if (exists(f.backup) && !removed(f.backup, why)) return false;
    return flushdir(dir, why);
}

}  // namespace

int lockset(const std::string& dir, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int lock = hostlockdir(dir);
        if (lock != -1 || errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) return lock;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void unlockset(int lock) { hostunlockdir(lock); }

int finishset(const std::string& dir, const std::vector<SetFile>& set, std::string& why) {
    bool backup = false, work = false;
    for (const SetFile& f : set) {
        backup = backup || exists(f.backup);
        work = work || exists(f.work);
    }
    // A work file is only ever a file of one name: anything else was put there.
    for (const SetFile& f : set) {
        std::string target;
        if (hostplanted(f.work, target) != PLANTNONE) {
            why = f.work + " is not a file of its own" + (target.empty() ? "" : " (a link to " + target + ")");
            return -1;
        }
    }
    if (backup) return complete(dir, set, why) ? SETCOMPLETED : -1;
    if (!work) return SETWHOLE;
    // The old files are whole: the work files of a replacement never begun go
    // where they can (where they cannot, they harm nothing).
    std::string ignored;
    for (const SetFile& f : set)
        if (exists(f.work) && !removed(f.work, ignored)) return SETWHOLE;
    return SETUNDONE;
}

int replaceset(const std::string& dir, const std::vector<SetFile>& set, std::string& why) {
    std::vector<bool> had(set.size()), backed(set.size()), placed(set.size());
    bool ok = true;
    for (std::size_t k = 0; ok && k < set.size(); ++k) {
        const SetFile& f = set[k];
        had[k] = exists(f.file);
        if (had[k]) {
            ok = renamed(f.file, f.backup, why);
        } else {
            int fd = host.create(f.backup.c_str());
            ok = fd >= 0 && host.close(f.backup.c_str(), fd) == 0;
            if (!ok) why = "cannot make " + f.backup + ": " + hostcause(errno);
        }
        backed[k] = ok;
    }
    ok = ok && flushdir(dir, why);
    for (std::size_t k = 0; ok && k < set.size(); ++k) placed[k] = ok = renamed(set[k].work, set[k].file, why);
    ok = ok && flushdir(dir, why);
    if (ok) {
        for (const SetFile& f : set)
            if (!removed(f.backup, why)) {
                why = "the new files are in place, but " + why + " (the next run deletes it)";
                return -1;
            }
        if (!flushdir(dir, why)) {
            why = "the new files are in place, but " + why;
            return -1;
        }
        return 0;
    }
    // Back to the old files: the new ones to their work names first, so that
    // where a step fails a .BAK still stands for new files that are all whole.
    std::string undo;
    bool back = true;
    for (std::size_t k = 0; back && k < set.size(); ++k)
        if (placed[k]) back = renamed(set[k].file, set[k].work, undo);
    for (std::size_t k = 0; back && k < set.size(); ++k) {
        if (!backed[k]) continue;
        back = had[k] ? renamed(set[k].backup, set[k].file, undo) : removed(set[k].backup, undo);
    }
    back = back && flushdir(dir, undo);
    if (!back) {
        why += "; the replacement is left half done (" + undo + "): the next run completes it";
        return -1;
    }
    for (const SetFile& f : set) host.remove(f.work.c_str());
    why += "; the old files are kept";
    return -1;
}

}  // namespace dos
