// The set-up the unit tests share when they run the program's code on the host:
// a recorder in place of the program's end, host calls that fail, a scratch
// directory mapped as a drive, console output gathered in a file or read back
// from a pipe, and the ledger builder beside the test binary with its CSV header.
// Header-only: every test binary that includes it gets one copy of the record.
// It builds on every host; the output pipe of the terminal tests is POSIX only.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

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

/// Six random letters and digits for a scratch name.
inline std::string randomtag() {
    static std::mt19937_64 random(static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count()) ^ std::random_device{}());
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string tag;
    for (int k = 0; k < 6; ++k) tag += letters[random() % (sizeof letters - 1)];
    return tag;
}

/// A fresh directory in the host's directory for temporary files (/tmp on POSIX)
/// whose name is a DOS name of its own: "g", the first letter of `name` (what the
/// test makes it for) and six random letters and digits, in lower case, so that
/// the program shows it under that name whatever stands beside it. Returns its
/// path, or "" when it cannot be made.
inline std::string scratchdir(const std::string& name) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return std::string();
    for (int tries = 0; tries < 100; ++tries) {
        std::string tag = "g" + name.substr(0, 1) + randomtag();
        for (char& c : tag) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        std::filesystem::path dir = base / tag;
        if (std::filesystem::create_directory(dir, ec) && !ec) return dir.string();
    }
    return std::string();
}

/// A fresh scratch file open for reading and writing, removed when it is closed
/// (tmpfile, but in the host's directory for temporary files on every host: the
/// Windows C runtime makes its own in the root of the current drive, and two test
/// programs at once may pick the same name). nullptr when it cannot be made.
inline FILE* scratchfile() {
#ifdef _WIN32
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return nullptr;
    std::filesystem::path path = base / ("glqv-scratch-" + randomtag());
    return fopen(path.string().c_str(), "w+bD");  // D: removed when it is closed
#else
    return tmpfile();
#endif
}

/// A scratch file holding `text`, read from its start: scripted answers for the
/// console (dos::conuse with its fileno). nullptr when it cannot be made.
inline FILE* keyfile(const std::string& text) {
    FILE* f = scratchfile();
    if (!f) return nullptr;
    if (fwrite(text.data(), 1, text.size(), f) != text.size()) {
        fclose(f);
        return nullptr;
    }
    fflush(f);
    rewind(f);
    return f;
}

/// Makes `dir` the host's directory for temporary files for this process (TMPDIR
/// on POSIX, TMP on Windows); "" puts the host's own back. Returns 0.
inline int settempdir(const std::string& dir) {
#ifdef _WIN32
    static std::string saved = getenv("TMP") ? getenv("TMP") : "";
    _putenv_s("TMP", dir.empty() ? saved.c_str() : dir.c_str());
#else
    if (dir.empty()) {
        unsetenv("TMPDIR");
    } else {
        setenv("TMPDIR", dir.c_str(), 1);
    }
#endif
    return 0;
}

/// Maps a host directory as drive D:, the only drive mapped. Returns what
/// dos::mapdrives returns (0, or 1 when the directory cannot be mapped).
inline int mapdrived(const std::string& dir) { return dos::mapdrives(("D=" + dir).c_str()); }

/// Points the console at two fresh scratch files: `keys` (empty, so input ends at
/// once) and `screen`. Returns 0, or 1 when a file cannot be made.
inline int gatherconsole(FILE*& keys, FILE*& screen) {
    screen = scratchfile();
    keys = scratchfile();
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

#ifndef _WIN32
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

#endif

/// The ledger builder beside this test binary; "" when the binary's own path is
/// unknown.
inline std::string buildertool() {
#ifdef _WIN32
    const char* self = _pgmptr;
    if (self == nullptr || *self == 0) return std::string();
    return (std::filesystem::path(self).parent_path() / "glqv-ledger.exe").string();
#else
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : (self.parent_path() / "glqv-ledger").string();
#endif
}

/// Runs the ledger builder with the arguments (each quoted for the host's
/// command interpreter). Returns its status; -1 when it could not be run (a
/// command interpreter that could not be started, as under Wine on a loaded
/// machine, is tried three times).
inline int runbuilder(const std::vector<std::string>& args) {
    std::string cmd;
#ifdef _WIN32
    cmd = "\"\"" + buildertool() + "\"";
    for (const std::string& a : args) cmd += " \"" + a + "\"";
    cmd += "\"";  // cmd.exe takes the outer quotes away
#else
    cmd = "'" + buildertool() + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
#endif
    int status = -1;
    for (int attempt = 0; attempt < 3 && status == -1; ++attempt) status = std::system(cmd.c_str());
    return status;
}

/// The header row of the ledger builder's chart of accounts.
inline const char* const CSVHEADER =
    "account,name,monthtodate,quartertodate,yeartodate,prevmonthtodate,prevquartertodate,"
    "prevyeartodate,budget1,budget2,budget3,budget4,budget5,budget6,budget7,budget8,budget9,"
    "budget10,budget11,budget12\n";

}  // namespace hosttest
