// The host's file system as the shared parts of dos/ see it: the few host calls
// that cannot fail in a way a test must try (they answer a question or open an
// existing file), one form per host (dos/host_posix.cpp, dos/host_windows.cpp).
// The calls that can fail go through the table of dos/hostcalls.h instead; their
// real forms, one per host too, are declared at the end for dos/hostcalls.cpp,
// which gathers them into that table.
//
// Host paths are UTF-8 texts with "/" between their parts on every host; a
// Windows path keeps its drive ("C:/Users/ALICE") and the host file turns "/"
// into its own separator.
#pragma once

#include <string>
#include <vector>

namespace dos {

/// What the host has under a path.
struct HostEntry {
    bool isdir = false;
    bool isfile = false;
    long size = 0;
};

/// Fills `out` for the path, following links. FALSE when nothing is there (or a
/// link leads nowhere).
bool hoststat(const std::string& path, HostEntry& out);

/// The names in a host directory ("." and ".." left out). FALSE when it cannot
/// be read.
bool hostlist(const std::string& dir, std::vector<std::string>& names);

/// TRUE when the host directory can be read and entered.
bool hostusable(const std::string& dir);

/// TRUE when the host's file names are exact: a name differing only in case
/// names another file (FALSE where the host matches names without regard to case).
bool hostexactnames();

/// Opens an existing regular file for reading only. Returns 0 and sets `fd`, or a
/// DOS error code (ERR_FILE_NOT_FOUND for a missing name or one that is not a
/// file, ERR_ACCESS_DENIED otherwise).
int hostopen(const std::string& path, int& fd);

/// The length in bytes of an open file; 0 when the host cannot tell.
long hostlength(int fd);

/// Lets go of an open file without flushing it (the fault build's failed close).
void hostdrop(int fd);

/// Makes a new empty file at the path, failing when a file of that name exists.
/// Returns 0, or -1 with errno (EEXIST when the name is taken).
int hostreserve(const std::string& path);

/// The host's directory for temporary files, without a final "/": TMPDIR, else
/// /tmp on POSIX; the user's temporary directory on Windows.
std::string hosttempdir();

/// Where the program started, as a host path; "" when the host cannot tell.
std::string hoststartdir();

/// The host directory that drive `index` (0 = A) stands for when GLQV_DRIVES does
/// not map it: on Windows the host's own drive of that letter ("D:/"), on POSIX
/// nothing ("") but for C:, the host root "/".
std::string hostdriveroot(int index);

/// The drive (0 = A) of a host path and the rest below that drive's root
/// (`rest`, without a leading "/"); -1 when the path lies on no drive A: to P: of
/// the host (a POSIX path is on C:, the host root).
int hostdriveof(const std::string& path, std::string& rest);

/// The absolute host form of an existing path given on the command line (a
/// relative one from the start directory), "." and ".." resolved and, where the
/// host has them, links followed, as the program started there would see it; ""
/// when nothing is there.
std::string hostresolved(const std::string& path);

/// The absolute host form of a path given in GLQV_DRIVES: a relative one is taken
/// from the start directory `start`; the host's own separators become "/", and a
/// trailing "/" is dropped unless it is the root.
std::string hostabsolute(const std::string& path, const std::string& start);

/// The identity of a file on the host (its device and inode; on Windows its
/// volume and file index), and whether it is a directory.
struct HostFileId {
    unsigned long long volume = 0;
    unsigned long long index = 0;
    bool isdir = false;
};

/// The identity of what the path itself names (a link is not followed). FALSE
/// when nothing is there.
bool hostfileid(const std::string& path, HostFileId& out);

/// Removes the path (a directory: only when empty) when it still names the file
/// of the identity. Returns 0, or -1 when it names another file or none, or the
/// host refuses. Async-signal-safe on POSIX.
int hostdiscard(const char* path, const HostFileId& id);

// ---- The real host calls of the table (dos/hostcalls.h says what each does) -------

/// The table's blockread: up to `len` bytes at `offset`; the byte count, or -1.
long hostread(const char* path, int fd, long offset, void* buf, long len);
/// The table's blockwrite: the byte count written (short when the host stopped),
/// or -1 when it refused.
long hostwrite(const char* path, int fd, long offset, const void* buf, long len);
/// The table's close; 0 or -1.
int hostclose(const char* path, int fd);
/// The table's create: the file number, or -1 with errno.
int hostcreate(const char* path);
/// The table's rename (replacing a file of the new name); 0 or -1 with errno.
int hostrename(const char* from, const char* to);
/// The table's remove; 0 or -1 with errno.
int hostremove(const char* path);
/// The table's lock: the lock's file number, or -1 with errno (EWOULDBLOCK when
/// another program holds it).
int hostlock(const char* path);
/// The table's holds: 1 when the path still names the locked file, else 0.
int hostholds(const char* path, int lockfd);
/// The table's sync; 0 or -1 with errno.
int hostsync(const char* path, int fd);
/// The table's syncdir; 0 or -1 with errno.
int hostsyncdir(const char* path);

}  // namespace dos
