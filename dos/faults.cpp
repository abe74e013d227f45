// The fault build's host calls (linked into glqv-faults only, never into glqv).
//
// GLQV_FAULT="kind:pattern:k[,kind:pattern:k...]" makes the k-th call (from 1) of
// a kind on a file whose host base name matches the pattern fail. The kinds are
// blockread, blockwrite, close, create, rename, delete, exit, lock (the host's
// whole-file lock), ofdlock (the second kind of lock, tried where the first is
// unsupported), unlock, sync, syncdir (a directory's flush: the pattern
// matches the directory's own name) and link (a second name, which fails as on a
// file system without hard links). The pattern is a
// DOS wildcard ("?" one character, "*" the rest of the name or extension; "*"
// alone matches every name), matched without regard to case; a rename counts when
// the old or the new name matches; exit has no name and counts on every pattern.
// A k followed by "+" fails the k-th call and every later one ("lock:*:1+": a
// file system without locks). A fourth field names the host's reason the failed
// call gives (errno): ENOSPC, EIO, EROFS, EFBIG, EDQUOT or EACCES
// ("blockwrite:*.$$$:3:EIO").
// A failed call does nothing and reports failure (a failed close or unlock still
// releases the descriptor); without a reason named, a failed block write reports
// a full disk (ENOSPC), a failed lock or ofdlock that the file system has no
// such locks (ENOLCK), as a network disk without its lock service does, and a
// failed sync or syncdir an I/O error (EIO), a failed link EPERM (no hard links
// there); a failed exit returns, so the
// program goes on after its stop.
//
// GLQV_FAULT_HOLD="kind:pattern:k" with GLQV_FAULT_HOLD_FILE=path holds the
// program at the k-th matching call (before it is made): the program creates the
// file at that path and waits until it is removed (at most two minutes), then
// makes the call. A test starts a second program while the first is held there.
//
// GLQV_FAULT_KILL=k ends the program at once (status 137, nothing flushed, no
// handler run) at the k-th call through the table of any kind but exit, before
// it is made: a crash after every prefix of the program's host calls.
//
// GLQV_FAULT_REPORT=path: at the program's end one line "kind pattern count" per
// entry is appended to that file: how many calls of the kind matched its pattern.
//
// A malformed GLQV_FAULT stops the program before it starts, with a message on
// the error stream that quotes the entry, and status 1.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dos/fcbname.h"
#include "dos/hostcalls.h"
#include "dos/hostfs.h"

namespace dos {

namespace {

enum Kind { BLOCKREAD, BLOCKWRITE, CLOSE, CREATE, RENAME, DELETE, EXIT, LOCK, OFDLOCK, UNLOCK, SYNC, SYNCDIR, LINK, KINDS };
const char* const kindnames[KINDS] = {"blockread", "blockwrite", "close",  "create", "rename", "delete", "exit",
                                      "lock",      "ofdlock",    "unlock", "sync",   "syncdir", "link"};

struct Rule {
    int kind = 0;
    std::string pattern;
    long fail = 0;   // the call to fail, from 1
    long count = 0;  // the matching calls made so far
    bool onward = false;  // every call from the fail-th on fails
    int error = 0;        // the errno a failed call gives; 0: the kind's own
};

/// The reasons an entry may name.
struct Reason {
    const char* name;
    int error;
};
const Reason reasons[] = {
    {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EROFS", EROFS}, {"EFBIG", EFBIG}, {"EACCES", EACCES},
#ifdef EDQUOT
    {"EDQUOT", EDQUOT},
#endif
};

std::vector<Rule> rules;
std::vector<Rule> holds;   // at most one: where GLQV_FAULT_HOLD holds the program
std::string holdpath;
HostCalls real{};
std::string reportpath;
long killat = 0;  // GLQV_FAULT_KILL
long calls = 0;   // the calls through the table so far
int reached = 0;  // the errno named by the entry the last failing call reached (0: none)

std::string basename(const char* path) {
    std::string p = path ? path : "";
    std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

/// Whether a host path's base name matches a DOS wildcard pattern.
bool faultmatch(const std::string& pattern, const char* path) {
    if (pattern == "*") return true;
    // The host name takes the pattern form too: upper case, so the match ignores case.
    return fcbmatch(patternform(basename(path)), patternform(pattern));
}

/// Reads a GLQV_FAULT text into `out`. Returns 0, or 1 with the bad entry in `bad`.
int faultparse(const std::string& spec, std::vector<Rule>& out, std::string& bad) {
    out.clear();
    bad.clear();
    if (spec.empty()) return 0;
    std::size_t from = 0;
    while (from <= spec.size()) {
        std::size_t comma = spec.find(',', from);
        std::string entry = spec.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        from = comma == std::string::npos ? spec.size() + 1 : comma + 1;
        if (entry.empty() && comma == std::string::npos && !out.empty()) break;  // a trailing comma
        bad = entry;
        std::size_t c1 = entry.find(':');
        std::size_t c2 = c1 == std::string::npos ? c1 : entry.find(':', c1 + 1);
        if (c2 == std::string::npos) return 1;
        Rule r;
        std::string kind = entry.substr(0, c1);
        r.pattern = entry.substr(c1 + 1, c2 - c1 - 1);
        std::string number = entry.substr(c2 + 1);
        std::size_t c3 = number.find(':');
        if (c3 != std::string::npos) {
            std::string reason = number.substr(c3 + 1);
            number.erase(c3);
            for (const Reason& known : reasons)
                if (reason == known.name) r.error = known.error;
            if (r.error == 0) return 1;
        }
        if (!number.empty() && number.back() == '+') {
            r.onward = true;
            number.pop_back();
        }
        r.kind = KINDS;
        for (int k = 0; k < KINDS; ++k)
            if (kind == kindnames[k]) r.kind = k;
        if (r.kind == KINDS || r.pattern.empty() || number.empty() || number.size() > 9) return 1;
        for (char d : number) {
            if (d < '0' || d > '9') return 1;
            r.fail = r.fail * 10 + (d - '0');
        }
        if (r.fail < 1) return 1;
        out.push_back(r);
    }
    bad.clear();
    return 0;
}

/// Counts a call of `kind` on the paths in the rules; true when one reaches its k
/// (`reached` is then the errno it names, or 0).
bool counting(std::vector<Rule>& list, int kind, const char* path, const char* other) {
    bool fails = false;
    reached = 0;
    for (Rule& r : list) {
        if (r.kind != kind) continue;
        if (kind != EXIT && !faultmatch(r.pattern, path) && !(other && faultmatch(r.pattern, other))) continue;
        if (++r.count == r.fail || (r.onward && r.count > r.fail)) {
            fails = true;
            if (r.error != 0) reached = r.error;
        }
    }
    return fails;
}

/// Creates the hold file and waits until it is gone (at most two minutes).
void hold() {
    if (std::FILE* f = std::fopen(holdpath.c_str(), "w")) std::fclose(f);
    HostEntry there;
    for (int waited = 0; waited < 24000 && hoststat(holdpath, there); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

/// Counts a call of `kind` on the paths (holding the program first where it is
/// to be held); true when this call is to fail.
bool failing(int kind, const char* path, const char* other = nullptr) {
    if (killat > 0 && kind != EXIT && ++calls == killat) std::_Exit(137);
    if (counting(holds, kind, path, other)) hold();
    return counting(rules, kind, path, other);
}

/// The failed call's errno: the one its entry names, else `own` (0: errno is
/// left as it is).
void giveerror(int own) {
    if (reached != 0) errno = reached;
    else if (own != 0) errno = own;
}

void report() {
    if (reportpath.empty()) return;
    std::FILE* f = std::fopen(reportpath.c_str(), "a");
    if (!f) return;
    for (const Rule& r : rules) std::fprintf(f, "%s %s %ld\n", kindnames[r.kind], r.pattern.c_str(), r.count);
    std::fclose(f);
    reportpath.clear();
}

long faultread(const char* path, int fd, long offset, void* buf, long len) {
    return failing(BLOCKREAD, path) ? -1 : real.blockread(path, fd, offset, buf, len);
}
/// A write of several 128-byte blocks (gathered writes) counts block by block, in
/// order: the blocks before a failing one are written, and it reports those.
long faultwrite(const char* path, int fd, long offset, const void* buf, long len) {
    constexpr long BLOCK = 128;
    long upto = 0;
    do {
        if (failing(BLOCKWRITE, path)) {
            long n = upto == 0 ? -1 : real.blockwrite(path, fd, offset, buf, upto);
            giveerror(ENOSPC);
            return n;
        }
        upto += len - upto < BLOCK ? len - upto : BLOCK;
    } while (upto < len);
    return real.blockwrite(path, fd, offset, buf, len);
}
/// -1 with the failed call's errno (giveerror's).
int failed(int own) {
    giveerror(own);
    return -1;
}
int faultclose(const char* path, int fd) {
    if (!failing(CLOSE, path)) return real.close(path, fd);
    hostdrop(fd);
    return failed(0);
}
int faultcreate(const char* path) { return failing(CREATE, path) ? failed(0) : real.create(path); }
int faultrename(const char* from, const char* to) {
    return failing(RENAME, from, to) ? failed(0) : real.rename(from, to);
}
int faultremove(const char* path) { return failing(DELETE, path) ? failed(0) : real.remove(path); }
int faultlink(const char* from, const char* to) {
    return failing(LINK, from, to) ? failed(EPERM) : real.link(from, to);
}
int faultlock(const char* path, int fd) { return failing(LOCK, path) ? failed(ENOLCK) : real.lock(path, fd); }
int faultofdlock(const char* path, int fd) {
    return failing(OFDLOCK, path) ? failed(ENOLCK) : real.ofdlock(path, fd);
}
int faultunlock(const char* path, int lockfd) {
    if (!failing(UNLOCK, path)) return real.unlock(path, lockfd);
    real.unlock(path, lockfd);
    return failed(0);
}
int faultsync(const char* path, int fd) { return failing(SYNC, path) ? failed(EIO) : real.sync(path, fd); }
int faultsyncdir(const char* path) { return failing(SYNCDIR, path) ? failed(EIO) : real.syncdir(path); }
void faultexit(int status) {
    if (failing(EXIT, nullptr)) return;
    report();
    real.exit(status);
}

/// Installs the fault table before the program starts.
struct Install {
    Install() {
        const char* spec = std::getenv("GLQV_FAULT");
        const char* where = std::getenv("GLQV_FAULT_REPORT");
        const char* holdspec = std::getenv("GLQV_FAULT_HOLD");
        const char* holdfile = std::getenv("GLQV_FAULT_HOLD_FILE");
        if (where) reportpath = where;
        std::string bad;
        if (spec && faultparse(spec, rules, bad) != 0) {
            std::fprintf(stderr, "GLQV_FAULT: bad entry \"%s\" (kind:pattern:k)\n", bad.c_str());
            std::exit(1);
        }
        if (holdspec && (faultparse(holdspec, holds, bad) != 0 || holds.size() > 1 || !holdfile || !*holdfile)) {
            std::fprintf(stderr, "GLQV_FAULT_HOLD: bad entry \"%s\" (kind:pattern:k, and GLQV_FAULT_HOLD_FILE)\n",
                         holdspec);
            std::exit(1);
        }
        if (holdfile) holdpath = holdfile;
        if (const char* kill = std::getenv("GLQV_FAULT_KILL")) killat = std::atol(kill);
        real = host;
        host = HostCalls{faultread,    faultwrite,  faultclose, faultcreate, faultrename, faultremove,
                         faultexit,    real.hold,   faultlock,  faultofdlock, faultunlock, real.holds,
                         faultsync,    faultsyncdir, faultlink};
        std::atexit(report);
    }
} install;

}  // namespace

}  // namespace dos
