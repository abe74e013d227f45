// 128-byte block files on the host: the file's bytes are the host file's bytes.
// Every block read and write, close and create goes through the host call table,
// which is told the host path of the file as well as its descriptor.
//
// Reading ahead: each open file keeps one window of file bytes (starting at a
// multiple of FIRST) read from the host in one call, and serves the whole blocks
// inside it from memory. The window is FIRST bytes after a jump and doubles, up to
// WINDOW, while the reading goes on next to it (less than the window's own size
// away), forward (the window then starts
// at the block) or backward (it then ends FIRST bytes past the FIRST bytes that
// hold the block, so that a record read backward is held whole). Any other block,
// and a short block at the end of the file, reads the window at that block afresh,
// so a file that grew is seen and a short read at the end of the file stays short.
// A read the host refuses is -1 for the block asked for, and nothing is kept.
// A file made empty under this program's lock (fileheldempty) keeps its length:
// a block wholly past it is read from the gathered blocks, or as nothing, without
// a host call; a refused run, or a write through another descriptor, forgets it.
// A block write goes to the host at once; it then updates the window's copy of
// that block (or extends the window by it when it follows the window's last byte),
// and a refused or partial write drops the window. A write also drops the window
// of any other open descriptor of the same host file.
//
// Gathering: the block writes of a file that asked for it (gatherwrites) are held
// while each follows the one before, up to RUN bytes, and reach the host as one
// call: when a write does not follow (or the run is full), when the file is
// measured or closed, and at blockpush / blockpushall, which the DOS dispatcher
// calls before every function (every console output and keyboard read among
// them). A read of the file sees the gathered blocks as if they were written.
// The host call table is told the run as one write of many blocks; the
// fault table takes it block by block. When the host writes a run only in part,
// the blocks from the first unwritten one on are lost, and every later block
// write of the file fails at once; a loss found by blockpushall is told to the
// handler of onlostwrites, as no statement of the file is there to report it.
//
// The host's reason (errno) for the last block write, flush or close it refused,
// of any file, is kept for writerefusal.
#include <algorithm>
#include <cerrno>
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
constexpr long RUN = 32768;     // the most block writes held for one host call

/// An open descriptor: its host path and its read-ahead window.
struct OpenFile {
    bool open = false;
    std::string path;
    std::unique_ptr<std::uint8_t[]> window;  // WINDOW bytes once the file is read
    long start = 0;                          // file offset of window[0]
    long held = 0;                           // bytes of the window that hold file data
    long ahead = FIRST;                      // bytes the next read-ahead asks for
    bool gather = false;                     // block writes are gathered
    std::unique_ptr<std::uint8_t[]> run;     // RUN bytes once a write is gathered
    long runstart = 0;                       // file offset of run[0]
    long runheld = 0;                        // bytes of gathered blocks
    bool failed = false;                     // a gathered run reached the host only in part
    long length = -1;                        // of a held file only this program changes, else -1
    bool shared = false;                     // another descriptor was opened on the same path
};

/// The open descriptors, by descriptor number (set up before any code runs: an
/// empty table needs no constructor).
std::vector<OpenFile> opened;

inline std::vector<OpenFile>& files() { return opened; }

/// The host's errno for the last block write, flush or close it refused; 0 when
/// it gave none (a write it took only in part).
int refusedwith = 0;

/// The open file of a descriptor, or nullptr.
inline OpenFile* fileof(int handle) {
    if (static_cast<std::size_t>(handle) >= opened.size()) return nullptr;  // a negative one too
    OpenFile& f = opened[static_cast<std::size_t>(handle)];
    return f.open ? &f : nullptr;
}

const char* pathof(const OpenFile* f) { return f ? f->path.c_str() : ""; }

/// Registers a new descriptor (a reused number starts afresh).
void track(int fd, const std::string& path) {
    if (static_cast<std::size_t>(fd) >= files().size()) files().resize(static_cast<std::size_t>(fd) + 1);
    OpenFile& f = files()[static_cast<std::size_t>(fd)];
    f = OpenFile{};
    for (OpenFile& other : files())
        if (other.open && other.path == path) other.shared = f.shared = true;
    f.open = true;
    f.path = path;
}

/// Drops the window of every other descriptor open on the same host file.
void dropothers(const OpenFile& f) {
    if (!f.shared) return;  // no other descriptor was ever opened on its path
    for (OpenFile& other : files())
        if (&other != &f && other.open && other.path == f.path) {
            other.held = 0;
            other.length = -1;
        }
}

/// Updates the window after block `offset` was written: its copy of the block,
/// or the window grown by it when it follows the window's last byte.
void written(OpenFile& f, long offset, const std::uint8_t* buf) {
    long end = f.start + f.held;
    bool overlaps = f.held > 0 && offset < end && offset + BLOCK > f.start;
    if (f.held > 0 && offset >= f.start && offset + BLOCK <= end) {
        std::memcpy(f.window.get() + (offset - f.start), buf, BLOCK);
    } else if (f.held > 0 && offset == end && end - f.start + BLOCK <= f.ahead) {
        std::memcpy(f.window.get() + f.held, buf, BLOCK);
        f.held += BLOCK;
    } else if (overlaps) {
        f.held = 0;
    }
}

/// Lays the gathered blocks not yet sent over what the window read from the host,
/// as the file reads once they are written: the window then holds them too, and
/// bytes between the host file's end and the first of them read as the zeros of
/// the hole they leave.
void overlay(OpenFile& f) {
    if (f.runheld == 0) return;
    long from = f.runstart > f.start ? f.runstart : f.start;
    long to = f.runstart + f.runheld;
    if (to > f.start + f.ahead) to = f.start + f.ahead;
    if (from >= to) return;
    long end = f.start + f.held;
    if (from > end) std::memset(f.window.get() + (end - f.start), 0, static_cast<std::size_t>(from - end));
    std::memcpy(f.window.get() + (from - f.start), f.run.get() + (from - f.runstart), static_cast<std::size_t>(to - from));
    if (to > end) f.held = to - f.start;
}

/// Sends the file's gathered blocks to the host in one call. 0, or -1 when the
/// host wrote them only in part (or an earlier run did).
int pushrun(OpenFile& f, int handle) {
    if (f.runheld == 0) return f.failed ? -1 : 0;
    long want = f.runheld;
    f.runheld = 0;
    errno = 0;
    long n = host.blockwrite(f.path.c_str(), handle, f.runstart, f.run.get(), want);
    if (n == want) {
        if (f.length >= 0 && f.runstart + want > f.length) f.length = f.runstart + want;
        return 0;
    }
    refusedwith = errno;
    // What the host made of the blocks is unknown: the window is read afresh.
    f.failed = true;
    f.held = 0;
    f.length = -1;
    return -1;
}

}  // namespace

int gatherwrites(int handle) {
    OpenFile* f = fileof(handle);
    if (f == nullptr) return -1;
    f->gather = true;
    return 0;
}

int blockpush(int handle) {
    OpenFile* f = fileof(handle);
    return f ? pushrun(*f, handle) : 0;
}

namespace {
void (*lostwrites)(int handle) = nullptr;
/// Blocks gathered since the start, and how many of them there were when every
/// file's run was last pushed: while the two are equal no file holds a run.
long gathered = 0;
long gatheredpushed = 0;
}  // namespace

void onlostwrites(void (*handler)(int handle)) { lostwrites = handler; }

int blockpushall() {
    if (gatheredpushed == gathered) return 0;
    // Blocks gathered while the runs are pushed (a lost write's handler may
    // write) are pushed by the next call.
    const long pushing = gathered;
    int result = 0;
    std::vector<OpenFile>& table = files();
    for (std::size_t fd = 0; fd < table.size(); ++fd) {
        if (!table[fd].open || table[fd].runheld == 0) continue;
        if (pushrun(table[fd], static_cast<int>(fd)) == 0) continue;
        result = -1;
        if (lostwrites) lostwrites(static_cast<int>(fd));
    }
    gatheredpushed = pushing;
    return result;
}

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

int fileheldempty(int handle) {
    OpenFile* f = fileof(handle);
    if (f == nullptr) return -1;
    f->length = 0;
    return 0;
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

long filelength(int handle) {
    blockpush(handle);
    return hostlength(handle);
}

int blockread(int handle, long block, std::uint8_t* buf) {
    long offset = block * BLOCK;
    OpenFile* f = fileof(handle);
    // The common case first: a whole block the window holds (a window that holds
    // nothing holds no block, and no window starts before the file).
    if (f != nullptr && offset >= f->start && offset + BLOCK <= f->start + f->held) {
        std::memcpy(buf, f->window.get() + (offset - f->start), BLOCK);
        return static_cast<int>(BLOCK);
    }
    // Past the end of a held file on the host: a gathered block is the run's, and
    // a block past them too holds nothing (the host would read none of it).
    if (f != nullptr && f->length >= 0 && offset >= f->length) {
        if (f->runheld > 0 && offset >= f->runstart && offset + BLOCK <= f->runstart + f->runheld) {
            std::memcpy(buf, f->run.get() + (offset - f->runstart), BLOCK);
            return static_cast<int>(BLOCK);
        }
        if (offset >= f->runstart + f->runheld) return 0;
    }
    if (f == nullptr || offset < 0) {
        long n = host.blockread(pathof(f), handle, offset, buf, BLOCK);
        if (n < 0 || n > BLOCK) return -1;
        return static_cast<int>(n);
    }
    // Only a whole block is served from the window: a short one was the end of the
    // file when it was read, and the file may have grown since.
    if (f->held == 0 || offset < f->start || offset + BLOCK > f->start + f->held) {
        if (!f->window) f->window = std::make_unique<std::uint8_t[]>(WINDOW);
        // A block next to the window (either side, less than its own size away)
        // grows it; a jump starts small, so that records read far apart are read
        // FIRST bytes at a time.
        bool backward = f->held > 0 && offset < f->start && offset + f->ahead >= f->start;
        bool onward = f->held == f->ahead && offset >= f->start + f->held && offset < f->start + f->held + f->ahead;
        f->ahead = onward || backward ? (f->ahead < WINDOW ? 2 * f->ahead : WINDOW) : FIRST;
        f->held = 0;
        if (backward) {
            // The window ends FIRST bytes past the block's own FIRST bytes: a record
            // read backward whose blocks go on past the old window's start is held
            // whole (its later blocks are read next), not read afresh going onward.
            long upto = offset + BLOCK + (FIRST - (offset + BLOCK) % FIRST) % FIRST + FIRST;
            f->start = upto > f->ahead ? upto - f->ahead : 0;
        } else {
            f->start = offset - offset % FIRST;
        }
        long n = host.blockread(f->path.c_str(), handle, f->start, f->window.get(), f->ahead);
        if (n < 0 || n > f->ahead) return -1;
        f->held = n;
        overlay(*f);
        if (offset >= f->start + f->held) return 0;  // wholly past the end of the file
    }
    long n = f->start + f->held - offset;
    if (n > BLOCK) n = BLOCK;
    std::memcpy(buf, f->window.get() + (offset - f->start), static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

const std::uint8_t* blockview(int handle, long block, long& count) {
    long offset = block * BLOCK;
    OpenFile* f = fileof(handle);
    count = 0;
    if (f == nullptr || offset < f->start || offset + BLOCK > f->start + f->held) return nullptr;
    count = (f->start + f->held - offset) / BLOCK;
    return f->window.get() + (offset - f->start);
}

int blockwrite(int handle, long block, const std::uint8_t* buf) {
    long offset = block * BLOCK;
    OpenFile* f = fileof(handle);
    if (f != nullptr && f->gather) {
        if (f->failed) return -1;
        if (f->runheld > 0 && (offset != f->runstart + f->runheld || f->runheld == RUN) && pushrun(*f, handle) != 0)
            return -1;
        if (!f->run) f->run = std::make_unique<std::uint8_t[]>(RUN);
        if (f->runheld == 0) f->runstart = offset;
        std::memcpy(f->run.get() + f->runheld, buf, BLOCK);
        f->runheld += BLOCK;
        ++gathered;
        dropothers(*f);
        written(*f, offset, buf);
        return 0;
    }
    errno = 0;
    long n = host.blockwrite(pathof(f), handle, offset, buf, BLOCK);
    if (n != BLOCK) refusedwith = errno;
    if (f == nullptr) return n == BLOCK ? 0 : -1;
    dropothers(*f);
    if (f->length >= 0) f->length = n == BLOCK ? std::max(f->length, offset + BLOCK) : -1;
    if (n != BLOCK) {
        // What the host made of the block is unknown: it is read afresh.
        long end = f->start + f->held;
        if (f->held > 0 && offset < end && offset + BLOCK > f->start) f->held = 0;
        return -1;
    }
    written(*f, offset, buf);
    return 0;
}

int filesync(int handle) {
    // The gathered blocks are part of the file's data.
    bool lost = blockpush(handle) != 0;
    errno = 0;
    if (host.sync(pathof(fileof(handle)), handle) == 0) return lost ? -1 : 0;
    refusedwith = errno;
    return -1;
}

int fileclose(int handle) {
    std::string path;
    bool lost = false;
    if (OpenFile* f = fileof(handle)) {
        lost = pushrun(*f, handle) != 0;
        path = f->path;
        *f = OpenFile{};
    }
    errno = 0;
    if (host.close(path.c_str(), handle) == 0) return lost ? -1 : 0;
    refusedwith = errno;
    return -1;
}

std::string writerefusal() {
    switch (refusedwith) {
    case 0:
    case ENOSPC: return std::string();
    case EROFS: return "the disk is read-only";
    default: return hostcause(refusedwith);
    }
}

}  // namespace dos
