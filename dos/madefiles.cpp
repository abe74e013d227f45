// The files this run made and still holds, which every stop removes: the
// program's own end (the real host call table's exit), and a signal or a
// console control event, whose handlers call removemade. A stop from outside
// can also be held off while a few steps are made whole (a save's renames).
//
// The list is a fixed table of host paths prepared in advance, each with the
// identity of the file it named when it was entered, so that a signal handler
// removes them without taking memory or a lock: a slot is filled first and
// marked used after, and marked free before it is reused. A path that names
// another file by now (one that another program made after this run renamed its
// own away) is left alone. Files go first, then directories, the longest path
// first, so that whatever lies inside a directory of the list goes before it.
#include <atomic>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "dos/hostconsole.h"
#include "dos/hostfs.h"

namespace dos {

namespace {

constexpr int MadeMax = 16;
constexpr std::size_t PathMax = 4096;

struct Made {
    std::atomic<int> used{0};
    char path[PathMax];
    std::size_t length = 0;
    HostFileId id;
};

Made made[MadeMax];
int holding = 0;  // the depth of holdstops

}  // namespace

int filemade(const std::string& path) {
    HostFileId id;
    if (path.empty() || path.size() >= PathMax || !hostfileid(path, id)) return 0;
    for (int k = 0; k < MadeMax; ++k) {
        Made& m = made[k];
        if (m.used.load()) continue;
        std::memcpy(m.path, path.c_str(), path.size() + 1);
        m.length = path.size();
        m.id = id;
        m.used.store(1);  // whole before a handler can see it
        return k + 1;
    }
    return 0;
}

int filegone(int number) {
    if (number >= 1 && number <= MadeMax) made[number - 1].used.store(0);
    return 0;
}

int removemade() {
    int removed = 0;
    for (Made& m : made) {
        if (!m.used.load() || m.id.isdir) continue;
        if (hostdiscard(m.path, m.id) == 0) ++removed;
        m.used.store(0);
    }
    for (;;) {
        Made* deepest = nullptr;
        for (Made& m : made)
            if (m.used.load() && (!deepest || m.length > deepest->length)) deepest = &m;
        if (!deepest) return removed;
        if (hostdiscard(deepest->path, deepest->id) == 0) ++removed;
        deepest->used.store(0);
    }
}

int holdstops(bool on) {
    if (on) {
        if (holding++ == 0) hostconhold(true);
    } else if (holding > 0) {
        if (--holding == 0) hostconhold(false);
    }
    return 0;
}

int removeonsignals() {
    hostconsignals();
    return 0;
}

}  // namespace dos
