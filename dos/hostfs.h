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

#include "dos/dosname.h"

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

/// The names in a host directory ("." and ".." left out), each with the short
/// name the file system keeps for it ("" where it keeps none). FALSE when the
/// directory cannot be read.
bool hostlist(const std::string& dir, std::vector<HostName>& names);

/// The short name the file system keeps for the last part of an existing path
/// (Windows' 8.3 name); "" where it keeps none, and always on POSIX.
std::string hostshortname(const std::string& path);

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

/// Makes a new empty file at the path for writing, failing when anything has
/// that name (a symbolic link too, which is not followed). Returns its
/// descriptor, or -1 with errno (EEXIST when the name is taken).
int hostreserve(const std::string& path);

/// What a symbolic link (or a reparse point) at the path points to; "" when the
/// path is no link or the host cannot tell.
std::string hostlinktarget(const std::string& path);

/// Makes a lock file: a new file at the path holding `text`, failing when
/// anything has that name (a link is not followed). Returns 0, or -1 with errno
/// (EEXIST when the name is taken).
int hostlockfile(const std::string& path, const std::string& text);

/// The first 4,096 bytes of the regular file at the path (a link is not
/// followed) in `out`. FALSE when it cannot be read.
bool hostreadsmall(const std::string& path, std::string& out);

/// This computer's network name; "" when the host cannot tell.
std::string hostnodename();

/// This process's number.
long hostprocess();

/// TRUE when no process of that number runs on this computer.
bool hostprocessgone(long process);

/// Makes a new directory named `prefix` and six random characters that only this
/// user may enter (mode 0700 on POSIX), for a helper program's temporary files.
/// Returns 0 and sets `dir`, or -1 with errno.
int hostmkdtemp(const std::string& prefix, std::string& dir);
/// Removes an empty directory. Returns 0, or -1 with errno.
int hostrmdir(const std::string& dir);
/// The answer of hostlockdir where the host or file system has no such lock.
constexpr int HOSTNOLOCK = -2;
/// Takes an exclusive lock of a directory, without waiting, that other programs
/// taking it honour (it keeps nobody from the files): the lock's number, given
/// up by hostunlockdir or when the process ends; -1 with errno EWOULDBLOCK when
/// another program holds it (else the reason); HOSTNOLOCK where there is no such
/// lock (Windows; a file system without locks).
int hostlockdir(const std::string& dir);
/// Gives up a lock of hostlockdir (HOSTNOLOCK: nothing). Returns nothing.
void hostunlockdir(int lock);
/// The bytes this user may still write on the file system of a directory; -1
/// when the host cannot tell.
long long hostroom(const std::string& dir);

/// What a name that a file is to be made at (or emptied at) holds, never following
/// a link there.
enum { PLANTNONE, PLANTLINK, PLANTLINKED, PLANTOTHER };
/// PLANTNONE for nothing or a regular file of one link; PLANTLINK for a symbolic
/// link (or a Windows reparse point), what it points to in `target`; PLANTLINKED
/// for a regular file of more than one link; PLANTOTHER for anything else (a
/// directory, a device).
int hostplanted(const std::string& path, std::string& target);

/// The host's directory for temporary files, without a final "/": TMPDIR, else
/// /tmp on POSIX; the user's temporary directory on Windows.
std::string hosttempdir();

/// Where the program started, as a host path; "" when the host cannot tell.
std::string hoststartdir();

/// Makes a host directory the process's current directory. Returns 0, or -1 with
/// errno.
int hostchdir(const std::string& dir);

/// The program's arguments in UTF-8 (on Windows read from the command line's
/// UTF-16 form, so that no letter is lost to the ANSI code page), the program's
/// name first. Never fails.
std::vector<std::string> hostargs(int argc, char** argv);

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
/// The table's hold: the descriptor, or -1 with errno.
int hosthold(const char* path);
/// The table's lock: 0, or -1 with errno (EWOULDBLOCK, ENOLCK).
int hostlock(const char* path, int fd);
/// The table's ofdlock: 0, or -1 with errno (EWOULDBLOCK, ENOLCK).
int hostofdlock(const char* path, int fd);
/// The table's holds: 1 when the path still names the locked file, else 0.
int hostholds(const char* path, int lockfd);
/// The table's sync; 0 or -1 with errno.
int hostsync(const char* path, int fd);
/// The table's syncdir; 0 or -1 with errno.
int hostsyncdir(const char* path);

}  // namespace dos
