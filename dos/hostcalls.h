// The table of host calls that can fail. Every block read and write, close,
// create, rename and delete of the platform, the locks that keep two programs
// from writing one file, the flushes to the disk (of a file, and of a directory's
// names), and the end of the program, goes through it, so that a test can make
// the k-th call of a kind on a file fail, and so that unit tests can record a
// stop instead of ending. A host of its own (another operating system) provides
// the same table with the same meanings.
#pragma once

namespace dos {

struct HostCalls {
    /// Reads up to `len` bytes at `offset`; the byte count, or -1.
    long (*blockread)(const char* path, int fd, long offset, void* buf, long len);
    /// Writes `len` bytes at `offset`; the byte count written, or -1.
    long (*blockwrite)(const char* path, int fd, long offset, const void* buf, long len);
    /// Closes (nothing is flushed to the disk: see sync); 0 or -1.
    int (*close)(const char* path, int fd);
    /// Creates a file for reading and writing, or empties the one there: never
    /// through a symbolic link at the name, and only a regular file with no other
    /// name. The descriptor, or -1 with errno (hold's reasons).
    int (*create)(const char* path);
    /// Renames; 0 or -1.
    int (*rename)(const char* from, const char* to);
    /// Deletes; 0 or -1.
    int (*remove)(const char* path);
    /// Ends the program with the status, first removing the files it made and
    /// still holds (removemade); a test may record the stop and return instead.
    void (*exit)(int status);
    /// Opens the file at the path to hold it, on a descriptor of its own: makes
    /// it empty when it is missing, never truncates it, and never follows a
    /// symbolic link (or, on Windows, a reparse point) at the name. A file there
    /// must be a regular file with no other name; one that this process may not
    /// write is replaced when no program holds it and the directory lets it be
    /// removed. Returns the descriptor, or -1 with errno: ELOOP for a link at the
    /// name, EISDIR for a directory, ENODEV for anything else not a regular file,
    /// EMLINK for a file of several names, EPERM for another user's file that
    /// cannot be removed, EWOULDBLOCK when another program holds the file found
    /// there, else the reason the host gives (EROFS, EACCES, ENOSPC, ENOENT ...).
    int (*hold)(const char* path);
    /// Takes the host's exclusive whole-file lock on a descriptor of hold, without
    /// waiting (flock on POSIX, LockFileEx on Windows). The host gives it up when
    /// the descriptor is closed (unlock) and when the process ends, however it
    /// ends; closing other descriptors of the file leaves it held. 0, or -1 with
    /// errno EWOULDBLOCK when another program holds it, ENOLCK when the file
    /// system has no such locks.
    int (*lock)(const char* path, int fd);
    /// The same with an open-file-description lock (fcntl F_OFD_SETLK on POSIX),
    /// the second kind of lock where the first is refused as unsupported; ENOLCK
    /// where the file system (or the host) has none either.
    int (*ofdlock)(const char* path, int fd);
    /// Gives up a lock taken on a descriptor of hold: closes the descriptor. 0 or -1.
    int (*unlock)(const char* path, int lockfd);
    /// 1 when the path still names the file locked on `lockfd`, 0 when it names
    /// another file or none (another program renamed one over it, say).
    int (*holds)(const char* path, int lockfd);
    /// Flushes an open file's data to the disk; 0 or -1. A file system that
    /// cannot flush (EINVAL) is no failure.
    int (*sync)(const char* path, int fd);
    /// Flushes a directory to the disk, so that the names given or changed in it
    /// (a rename) survive a crash; 0 or -1. A host or file system that cannot
    /// flush a directory (EINVAL) is no failure.
    int (*syncdir)(const char* path);
};

/// The table in use; starts with the real host calls.
extern HostCalls host;
/// The real host calls.
extern const HostCalls realhost;

}  // namespace dos
