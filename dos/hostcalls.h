// The table of host calls that can fail. Every block read and write, close (with
// its flush to disk), create, rename and delete of the platform, and the end of
// the program, goes through it, so that a test can make the k-th call of a kind
// on a file fail, and so that unit tests can record a stop instead of ending.
#pragma once

namespace dos {

struct HostCalls {
    /// Reads up to `len` bytes at `offset`; the byte count, or -1.
    long (*blockread)(const char* path, int fd, long offset, void* buf, long len);
    /// Writes `len` bytes at `offset`; the byte count written, or -1.
    long (*blockwrite)(const char* path, int fd, long offset, const void* buf, long len);
    /// Flushes to the disk and closes; 0 or -1.
    int (*close)(const char* path, int fd);
    /// Creates (truncating) a file for reading and writing; the descriptor or -1.
    int (*create)(const char* path);
    /// Renames; 0 or -1.
    int (*rename)(const char* from, const char* to);
    /// Deletes; 0 or -1.
    int (*remove)(const char* path);
    /// Ends the program with the status (a test may record it and return).
    void (*exit)(int status);
};

/// The table in use; starts with the real host calls.
extern HostCalls host;
/// The real host calls.
extern const HostCalls realhost;

}  // namespace dos
