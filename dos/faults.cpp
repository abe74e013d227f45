// The fault build's host calls (linked into glqv-faults only, never into glqv).
//
// GLQV_FAULT="kind:pattern:k[,kind:pattern:k...]" makes the k-th call (from 1) of
// a kind on a file whose host base name matches the pattern fail. The kinds are
// blockread, blockwrite, close, create, rename, delete and exit. The pattern is a
// DOS wildcard ("?" one character, "*" the rest of the name or extension; "*"
// alone matches every name), matched without regard to case; a rename counts when
// the old or the new name matches; exit has no name and counts on every pattern.
// A failed call does nothing and reports failure (a failed close still releases
// the descriptor); a failed exit returns, so the program goes on after its stop.
//
// GLQV_FAULT_REPORT=path: at the program's end one line "kind pattern count" per
// entry is appended to that file: how many calls of the kind matched its pattern.
//
// A malformed GLQV_FAULT stops the program before it starts, with a message on
// the error stream that quotes the entry, and status 1.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/fcbname.h"
#include "dos/hostcalls.h"
#include "dos/hostfs.h"

namespace dos {

namespace {

enum Kind { BLOCKREAD, BLOCKWRITE, CLOSE, CREATE, RENAME, DELETE, EXIT, KINDS };
const char* const kindnames[KINDS] = {"blockread", "blockwrite", "close", "create", "rename", "delete", "exit"};

struct Rule {
    int kind = 0;
    std::string pattern;
    long fail = 0;   // the call to fail, from 1
    long count = 0;  // the matching calls made so far
};

std::vector<Rule> rules;
HostCalls real{};
std::string reportpath;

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

/// Counts a call of `kind` on the paths; true when this call is to fail.
bool failing(int kind, const char* path, const char* other = nullptr) {
    bool fail = false;
    for (Rule& r : rules) {
        if (r.kind != kind) continue;
        if (kind != EXIT && !faultmatch(r.pattern, path) && !(other && faultmatch(r.pattern, other))) continue;
        if (++r.count == r.fail) fail = true;
    }
    return fail;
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
long faultwrite(const char* path, int fd, long offset, const void* buf, long len) {
    return failing(BLOCKWRITE, path) ? -1 : real.blockwrite(path, fd, offset, buf, len);
}
int faultclose(const char* path, int fd) {
    if (!failing(CLOSE, path)) return real.close(path, fd);
    hostdrop(fd);
    return -1;
}
int faultcreate(const char* path) { return failing(CREATE, path) ? -1 : real.create(path); }
int faultrename(const char* from, const char* to) { return failing(RENAME, from, to) ? -1 : real.rename(from, to); }
int faultremove(const char* path) { return failing(DELETE, path) ? -1 : real.remove(path); }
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
        if (where) reportpath = where;
        if (spec) {
            std::string bad;
            if (faultparse(spec, rules, bad) != 0) {
                std::fprintf(stderr, "GLQV_FAULT: bad entry \"%s\" (kind:pattern:k)\n", bad.c_str());
                std::exit(1);
            }
        }
        real = host;
        host = HostCalls{faultread, faultwrite, faultclose, faultcreate, faultrename, faultremove, faultexit};
        std::atexit(report);
    }
} install;

}  // namespace

}  // namespace dos
