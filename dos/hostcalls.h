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
    /// Creates (truncating) a file for reading and writing; the descriptor or -1.
    int (*create)(const char* path);
    /// Renames; 0 or -1.
    int (*rename)(const char* from, const char* to);
    /// Deletes; 0 or -1.
    int (*remove)(const char* path);
    /// Ends the program with the status, first removing the files it made and
    /// still holds (removemade); a test may record the stop and return instead.
    void (*exit)(int status);
    /// Takes an exclusive lock on the file at the path, without waiting, on a
    /// descriptor of its own: opens the file (making it empty when it is missing,
    /// never truncating it), locks it, and checks that the path still names the
    /// file locked (another program may have renamed or deleted it meanwhile), else
    /// opens it again. The host gives the lock up when that descriptor is closed
    /// (unlock) and when the process ends, however it ends; closing other
    /// descriptors of the file leaves it held. Returns the lock descriptor, or -1
    /// with errno EWOULDBLOCK when another program holds the lock, else the reason
    /// the file cannot be opened or made (EROFS, EACCES, EPERM, ENOSPC, ...). On a
    /// file system without locks the file is opened unlocked.
    int (*lock)(const char* path);
    /// Gives up a lock taken by lock: closes its descriptor. 0 or -1.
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
