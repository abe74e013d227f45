// 128-byte block files on the host: the file's bytes are the host file's bytes.
// Every block read and write, close and create goes through the host call table,
// which is told the host path of the file as well as its descriptor.
//
// Reading ahead: each open file keeps one window of file bytes (starting at a
// multiple of FIRST) read from the host in one call, and serves the whole blocks
// inside it from memory. The window is FIRST bytes after a jump and doubles, up to
// WINDOW, while the reading goes on next to it, forward (the window then starts
// at the block) or backward (it then ends with the block). Any other block, and a short
// block at the end of the file, reads the window at that block afresh, so a file
// that grew is seen and a short read at the end of the file stays short. A read
// the host refuses is -1 for the block asked for, and nothing is kept.
// Every block write goes to the host at once; it then updates the window's copy of
// that block (or extends the window by it when it follows the window's last byte),
// and a refused or partial write drops the window. A write also drops the window
// of any other open descriptor of the same host file.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "dos/hostfs.h"

namespace dos {

namespace {

constexpr long BLOCK = 128;
constexpr long FIRST = 4096;    // bytes read ahead after a jump, a multiple of BLOCK
constexpr long WINDOW = 32768;  // the most read ahead, a power of two times FIRST

/// An open descriptor: its host path and its read-ahead window.
struct OpenFile {
    bool open = false;
    std::string path;
    std::unique_ptr<std::uint8_t[]> window;  // WINDOW bytes once the file is read
    long start = 0;                          // file offset of window[0]
    long held = 0;                           // bytes of the window that hold file data
    long ahead = FIRST;                      // bytes the next read-ahead asks for
};

/// The open descriptors, by descriptor number.
std::vector<OpenFile>& files() {
    static std::vector<OpenFile> table;
    return table;
}

/// The open file of a descriptor, or nullptr.
OpenFile* fileof(int handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= files().size()) return nullptr;
    OpenFile& f = files()[static_cast<std::size_t>(handle)];
    return f.open ? &f : nullptr;
}

const char* pathof(const OpenFile* f) { return f ? f->path.c_str() : ""; }

/// Registers a new descriptor (a reused number starts afresh).
void track(int fd, const std::string& path) {
    if (static_cast<std::size_t>(fd) >= files().size()) files().resize(static_cast<std::size_t>(fd) + 1);
    OpenFile& f = files()[static_cast<std::size_t>(fd)];
    f = OpenFile{};
    f.open = true;
    f.path = path;
}

/// Drops the window of every other descriptor open on the same host file.
void dropothers(const OpenFile& f) {
    for (OpenFile& other : files())
        if (&other != &f && other.open && other.held > 0 && other.path == f.path) other.held = 0;
}

}  // namespace

int fileopen(const std::string& dosname, int& handle) {
    std::string path;
    int err = hostpath(dosname, false, path);
    if (err) return err;
    int fd = -1;
    err = hostopen(path, fd);
    if (err) return err;
    track(fd, path);
    handle = fd;
    return 0;
}

int filecreate(const std::string& dosname, int& handle) {
    std::string path;
    int err = hostpath(dosname, true, path);
    if (err) return err;
    return filecreateat(path, handle);
}

int filecreateat(const std::string& path, int& handle) {
    int fd = host.create(path.c_str());
    if (fd < 0) return ERR_ACCESS_DENIED;
    track(fd, path);
    // A file made afresh: what other descriptors of it had read is gone.
    if (OpenFile* f = fileof(fd)) dropothers(*f);
    handle = fd;
    return 0;
}

long filelength(int handle) { return hostlength(handle); }

int blockread(int handle, long block, std::uint8_t* buf) {
    long offset = block * BLOCK;
    OpenFile* f = fileof(handle);
    if (f == nullptr || offset < 0) {
        long n = host.blockread(pathof(f), handle, offset, buf, BLOCK);
        if (n < 0 || n > BLOCK) return -1;
        return static_cast<int>(n);
    }
    // Only a whole block is served from the window: a short one was the end of the
    // file when it was read, and the file may have grown since.
    if (f->held == 0 || offset < f->start || offset + BLOCK > f->start + f->held) {
        if (!f->window) f->window = std::make_unique<std::uint8_t[]>(WINDOW);
        // A block next to the window (either side) grows it; a jump starts small.
        bool backward = f->held > 0 && offset < f->start && offset + WINDOW >= f->start;
        bool onward = f->held == f->ahead && offset >= f->start + f->held && offset < f->start + f->held + WINDOW;
        f->ahead = onward || backward ? (f->ahead < WINDOW ? 2 * f->ahead : WINDOW) : FIRST;
        f->held = 0;
        if (backward) {
            long upto = offset + BLOCK + (FIRST - (offset + BLOCK) % FIRST) % FIRST;
            f->start = upto > f->ahead ? upto - f->ahead : 0;
        } else {
            f->start = offset - offset % FIRST;
        }
        long n = host.blockread(f->path.c_str(), handle, f->start, f->window.get(), f->ahead);
        if (n < 0 || n > f->ahead) return -1;
        f->held = n;
        if (offset >= f->start + f->held) return 0;  // wholly past the end of the file
    }
    long n = f->start + f->held - offset;
    if (n > BLOCK) n = BLOCK;
    std::memcpy(buf, f->window.get() + (offset - f->start), static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

int blockwrite(int handle, long block, const std::uint8_t* buf) {
    long offset = block * BLOCK;
    OpenFile* f = fileof(handle);
    long n = host.blockwrite(pathof(f), handle, offset, buf, BLOCK);
    if (f == nullptr) return n == BLOCK ? 0 : -1;
    dropothers(*f);
    long end = f->start + f->held;
    bool overlaps = f->held > 0 && offset < end && offset + BLOCK > f->start;
    if (n != BLOCK) {
        // What the host made of the block is unknown: it is read afresh.
        if (overlaps) f->held = 0;
        return -1;
    }
    if (f->held > 0 && offset >= f->start && offset + BLOCK <= end) {
        std::memcpy(f->window.get() + (offset - f->start), buf, BLOCK);
    } else if (f->held > 0 && offset == end && end - f->start + BLOCK <= f->ahead) {
        std::memcpy(f->window.get() + f->held, buf, BLOCK);
        f->held += BLOCK;
    } else if (overlaps) {
        f->held = 0;
    }
    return 0;
}

int filesync(int handle) { return host.sync(pathof(fileof(handle)), handle) == 0 ? 0 : -1; }

int fileclose(int handle) {
    std::string path;
    if (OpenFile* f = fileof(handle)) {
        path = f->path;
        *f = OpenFile{};
    }
    return host.close(path.c_str(), handle) == 0 ? 0 : -1;
}

}  // namespace dos
