// The set-up the unit tests share when they run the program's code on the host:
// a recorder in place of the program's end, host calls that fail, a scratch
// directory mapped as a drive, console output gathered in a file or read back
// from a pipe, and the ledger builder beside the test binary with its CSV header.
// Header-only: every test binary that includes it gets one copy of the record.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/hostcalls.h"

namespace hosttest {

/// The stops recorded since recordstops(): how many, the status of the last
/// (-1 while there is none) and every status in order.
inline int stops = 0;
inline int laststatus = -1;
inline std::vector<int> statuses;

/// In place of the program's end: records the stop and returns, so the code
/// after the stop runs on as the caller's `return` leaves it.
inline void recordexit(int status) {
    ++stops;
    laststatus = status;
    statuses.push_back(status);
}

/// Clears the record and puts recordexit in place of the program's end. Returns 0.
inline int recordstops() {
    stops = 0;
    laststatus = -1;
    statuses.clear();
    dos::host.exit = recordexit;
    return 0;
}

/// Host calls that always fail and do nothing.
inline long failingwrite(const char*, int, long, const void*, long) { return -1; }
inline long failingread(const char*, int, long, void*, long) { return -1; }
inline int failingcreate(const char*) { return -1; }
inline int failingremove(const char*) { return -1; }
inline int failingrename(const char*, const char*) { return -1; }

/// A fresh directory "/tmp/glqv-<name>-XXXXXX". Returns its path, or "" when it
/// cannot be made.
inline std::string scratchdir(const std::string& name) {
    std::string pattern = "/tmp/glqv-" + name + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

/// Maps a host directory as drive D:, the only drive mapped. Returns what
/// dos::mapdrives returns (0, or 1 when the directory cannot be mapped).
inline int mapdrived(const std::string& dir) { return dos::mapdrives(("D=" + dir).c_str()); }

/// Points the console at two fresh scratch files: `keys` (empty, so input ends at
/// once) and `screen`. Returns 0, or 1 when a file cannot be made.
inline int gatherconsole(FILE*& keys, FILE*& screen) {
    screen = tmpfile();
    keys = tmpfile();
    if (!screen || !keys) return 1;
    dos::conuse(fileno(keys), fileno(screen));
    return 0;
}

/// Points the console back at the process's own streams and closes the files of
/// gatherconsole (nothing when it never ran). Returns 0.
inline int releaseconsole(FILE*& keys, FILE*& screen) {
    dos::conuse(0, 1);
    if (screen) fclose(screen);
    if (keys) fclose(keys);
    screen = keys = nullptr;
    return 0;
}

/// Everything written to the console's file so far.
inline std::string shownin(FILE* screen) {
    dos::conflush();
    fflush(screen);
    std::string all;
    rewind(screen);
    for (int c; (c = fgetc(screen)) != EOF;) all += static_cast<char>(c);
    return all;
}

/// A pipe for the console's output whose read end never blocks, so that drain
/// returns what is there. Returns 0, or -1 when no pipe can be made.
inline int outputpipe(int fds[2]) {
    if (::pipe(fds) != 0) return -1;
    return ::fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0 ? 0 : -1;
}

/// Everything the console wrote to an outputpipe since the last call.
inline std::string drain(int fd) {
    dos::conflush();
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    return all;
}

/// The ledger builder beside this test binary; "" when the binary's own path is
/// unknown.
inline std::string buildertool() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : (self.parent_path() / "glqv-ledger").string();
}

/// The header row of the ledger builder's chart of accounts.
inline const char* const CSVHEADER =
    "account,name,monthtodate,quartertodate,yeartodate,prevmonthtodate,prevquartertodate,"
    "prevyeartodate,budget1,budget2,budget3,budget4,budget5,budget6,budget7,budget8,budget9,"
    "budget10,budget11,budget12\n";

}  // namespace hosttest
