// The Windows host's file calls: the real host calls behind the table that tests
// and the fault build replace (dos/hostcalls.cpp gathers them), and the host
// file system questions of dos/hostfs.h.
//
// Host paths are UTF-8 with "/" between parts; each call turns them into UTF-16
// with "\" for the wide Windows calls. An open file is a small number that
// indexes the table of handles below, so the shared files keep one kind of file
// number on every host. Every file is opened with FILE_SHARE_DELETE as well as
// read and write sharing, so that an open file can be renamed or deleted, as on
// POSIX. A failed call leaves errno as a POSIX host would (EWOULDBLOCK for a lock
// another program holds, EACCES, EROFS, ENOSPC ...), which the shared files read.
//
// Locks: Windows locks are mandatory, so the lock is a byte range that no read or
// write of the file ever touches (far beyond any file's end), taken with
// LockFileEx on a handle of its own, and given up when that handle is closed or
// the process ends. A directory is not flushed: every rename is made with
// MOVEFILE_WRITE_THROUGH, which returns only when the new name is on the disk,
// and a directory handle cannot be flushed on every Windows file system.
//
// Windows' device names (CON, NUL, COM1 ...) name a device in every directory:
// no file of such a name is opened, made or renamed to; the host refuses them.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/hostfs.h"
#include "dos/hostwide_windows.h"

namespace dos {

namespace {

/// An open file: its handle and whether it was opened for writing.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    bool writable = false;
};

std::vector<Handle>& handles() {
    static std::vector<Handle> table;
    return table;
}

/// A file number for a new handle: the lowest free one from 3 up.
int newfd(HANDLE h, bool writable) {
    std::vector<Handle>& t = handles();
    if (t.size() < 3) t.resize(3);
    for (std::size_t k = 3; k < t.size(); ++k) {
        if (t[k].h == INVALID_HANDLE_VALUE) {
            t[k] = {h, writable};
            return static_cast<int>(k);
        }
    }
    t.push_back({h, writable});
    return static_cast<int>(t.size() - 1);
}

Handle* handleof(int fd) {
    std::vector<Handle>& t = handles();
    if (fd < 0 || static_cast<std::size_t>(fd) >= t.size()) return nullptr;
    Handle& e = t[static_cast<std::size_t>(fd)];
    return e.h == INVALID_HANDLE_VALUE ? nullptr : &e;
}

/// Lets go of a file number's handle; FALSE when closing it failed.
bool release(int fd) {
    Handle* e = handleof(fd);
    if (!e) return false;
    BOOL ok = CloseHandle(e->h);
    *e = Handle{};
    return ok != 0;
}

/// The UTF-16 form of a UTF-8 host path, with "\" between its parts.
std::wstring wide(const std::string& path) {
    if (path.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), w.data(), n);
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    return w;
}

/// The UTF-8 form of a UTF-16 host path, with "/" between its parts.
std::string narrow(const wchar_t* w, int len) {
    if (len <= 0) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), n, nullptr, nullptr);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

/// TRUE when the path's last part is one of Windows' device names (CON, PRN, AUX,
/// NUL, COM1 to COM9, LPT1 to LPT9, with any extension): Windows opens the device
/// for it, in every directory, so no file of that name can be made or read.
bool devicename(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\:");
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    base = base.substr(0, base.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

/// A path without a trailing "/", unless it is a root ("C:/", "/").
std::string trimmed(std::string p) {
    while (p.size() > 1 && p.back() == '/' && !(p.size() == 3 && p[1] == ':')) p.pop_back();
    if (p.size() == 2 && p[1] == ':') p += '/';
    return p;
}

/// Sets errno from the last Windows error, the way a POSIX host reports it.
void seterrno() {
    switch (GetLastError()) {
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION: errno = EWOULDBLOCK; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_WRITE_PROTECT: errno = EROFS; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_ACCESS_DENIED: errno = EACCES; break;
    default: errno = EIO; break;
    }
}

OVERLAPPED at(long offset) {
    OVERLAPPED o{};
    unsigned long long off = static_cast<unsigned long long>(offset);
    o.Offset = static_cast<DWORD>(off & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(off >> 32);
    return o;
}

/// Every sharing at once, so that an open file can be renamed or deleted, as on POSIX.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// The byte range of the locks: far beyond the end of any file the program
/// reads or writes, so that the mandatory lock never stands in a read's way.
constexpr DWORD LOCK_AT_HIGH = 0x7FFFFFFF;
constexpr DWORD LOCK_LENGTH = 1;

/// The file a handle is open on: its volume and its index.
bool identity(HANDLE h, BY_HANDLE_FILE_INFORMATION& out) { return GetFileInformationByHandle(h, &out) != 0; }

}  // namespace

std::wstring hostwide(const std::string& path) { return wide(path); }

long hostread(const char*, int fd, long offset, void* buf, long len) {
    Handle* e = handleof(fd);
    if (!e || offset < 0) return -1;
    long done = 0;
    while (done < len) {
        OVERLAPPED o = at(offset + done);
        DWORD got = 0;
        if (!ReadFile(e->h, static_cast<char*>(buf) + done, static_cast<DWORD>(len - done), &got, &o)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (got == 0) break;  // the end of the file
        done += static_cast<long>(got);
    }
    return done;
}

/// A refused write (a full disk, a read-only file) is -1; a write that stops
/// short gives the count written, which the caller takes as a failure.
long hostwrite(const char*, int fd, long offset, const void* buf, long len) {
    Handle* e = handleof(fd);
    if (!e || offset < 0) return -1;
    long done = 0;
    while (done < len) {
        OVERLAPPED o = at(offset + done);
        DWORD put = 0;
        if (!WriteFile(e->h, static_cast<const char*>(buf) + done, static_cast<DWORD>(len - done), &put, &o)) {
            seterrno();
            return -1;
        }
        if (put == 0) break;
        done += static_cast<long>(put);
    }
    return done;
}

/// Closes (nothing is flushed: see hostsync).
int hostclose(const char*, int fd) {
    if (release(fd)) return 0;
    seterrno();
    return -1;
}

int hostcreate(const char* path) {
    int fd = hosthold(path);
    if (fd < 0) return -1;
    Handle* e = handleof(fd);
    LARGE_INTEGER zero{};
    if (e && SetFilePointerEx(e->h, zero, nullptr, FILE_BEGIN) && SetEndOfFile(e->h)) return fd;
    seterrno();
    int why = errno;
    release(fd);
    errno = why;
    return -1;
}

/// Renames, replacing a file of the new name, and returns only when the rename
/// is on the disk.
int hostrename(const char* from, const char* to) {
    if (devicename(to)) {
        errno = EACCES;
        return -1;
    }
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    seterrno();
    return -1;
}

int hostremove(const char* path) {
    if (DeleteFileW(wide(path).c_str())) return 0;
    seterrno();
    return -1;
}

int hostlink(const char* from, const char* to) {
    if (CreateHardLinkW(wide(to).c_str(), wide(from).c_str(), nullptr)) return 0;
    seterrno();
    return -1;
}

/// 1 when the path still names the file of the lock's handle.
int hostholds(const char* path, int lockfd) {
    Handle* e = handleof(lockfd);
    if (!e) return 0;
    HANDLE named = CreateFileW(wide(path).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION a, b;
    bool same = identity(e->h, a) && identity(named, b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same ? 1 : 0;
}

/// A handle of its own, opened without following a reparse point at the name
/// (a symbolic link, a junction): one there is refused, as are a directory, a
/// device and a file of several names; the file is made empty when it is
/// missing and never truncated.
int hosthold(const char* path) {
    if (devicename(path)) {
        errno = ENODEV;
        return -1;
    }
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD attributes = GetFileAttributesW(wide(path).c_str());
        seterrno();
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) errno = ELOOP;
        else if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) errno = EISDIR;
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    int why = 0;
    if (!identity(h, info)) why = EIO;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) why = ELOOP;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) why = EISDIR;
    else if (info.nNumberOfLinks > 1) why = EMLINK;
    if (GetFileType(h) != FILE_TYPE_DISK) why = ENODEV;
    if (why != 0) {
        CloseHandle(h);
        errno = why;
        return -1;
    }
    return newfd(h, true);
}

/// LockFileEx on the lock's byte range, without waiting.
int hostlock(const char*, int fd) {
    Handle* e = handleof(fd);
    if (!e) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED o{};
    o.Offset = 0;
    o.OffsetHigh = LOCK_AT_HIGH;
    if (LockFileEx(e->h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, LOCK_LENGTH, 0, &o)) return 0;
    DWORD why = GetLastError();
    if (why == ERROR_NOT_SUPPORTED || why == ERROR_INVALID_FUNCTION) {
        errno = ENOLCK;
        return -1;
    }
    seterrno();
    if (why == ERROR_IO_PENDING) errno = EWOULDBLOCK;
    return -1;
}

/// Windows has no second kind of lock.
int hostofdlock(const char*, int) {
    errno = ENOLCK;
    return -1;
}

/// Flushes a file's data to the disk; a file opened for reading only has none.
int hostsync(const char*, int fd) {
    Handle* e = handleof(fd);
    if (!e) {
        errno = EBADF;
        return -1;
    }
    if (!e->writable || FlushFileBuffers(e->h)) return 0;
    seterrno();
    return -1;
}

/// Nothing to do: renames are written through (see the top of this file).
int hostsyncdir(const char*) { return 0; }

namespace {

/// The identity of what a path names, opened without following a link.
bool identityof(const std::string& path, HostFileId& out) {
    HANDLE h = CreateFileW(wide(path).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = identity(h, info);
    CloseHandle(h);
    if (!ok) return false;
    out.volume = info.dwVolumeSerialNumber;
    out.index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    out.isdir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}

}  // namespace

bool hostfileid(const std::string& path, HostFileId& out) { return identityof(path, out); }

/// An open file is deleted too (every file is opened with FILE_SHARE_DELETE): its
/// name goes when its last handle is closed, at the latest when the process ends.
int hostdiscard(const char* path, const HostFileId& id) {
    HostFileId now;
    if (!identityof(path, now) || now.volume != id.volume || now.index != id.index) return -1;
    BOOL ok = now.isdir ? RemoveDirectoryW(wide(path).c_str()) : DeleteFileW(wide(path).c_str());
    return ok ? 0 : -1;
}

bool hoststat(const std::string& path, HostEntry& out) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
    out.isdir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.isfile = !out.isdir && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    out.size = static_cast<long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return true;
}

bool hostexactnames() { return false; }

bool hostlist(const std::string& dir, std::vector<HostName>& names) {
    std::wstring pattern = wide(dir);
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    // The standard level: the basic one leaves out the short names.
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &found, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;  // an empty root
    do {
        std::string name = narrow(found.cFileName, static_cast<int>(wcslen(found.cFileName)));
        std::string shortname = narrow(found.cAlternateFileName, static_cast<int>(wcslen(found.cAlternateFileName)));
        if (name != "." && name != "..") names.push_back({name, shortname});
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return true;
}

/// The last part of GetShortPathNameW's form of the path, when it differs from the
/// long name (a volume without short names gives the long one back).
std::string hostshortname(const std::string& path) {
    std::wstring w = wide(path);
    DWORD n = GetShortPathNameW(w.c_str(), nullptr, 0);
    if (n == 0) return std::string();
    std::wstring full(n, L'\0');
    DWORD got = GetShortPathNameW(w.c_str(), full.data(), n);
    if (got == 0 || got >= n) return std::string();
    std::string shortpath = narrow(full.data(), static_cast<int>(got));
    while (shortpath.size() > 1 && shortpath.back() == '/') shortpath.pop_back();
    std::size_t slash = shortpath.find_last_of("/:");
    std::string last = shortpath.substr(slash == std::string::npos ? 0 : slash + 1);
    std::size_t longslash = path.find_last_of("/\\:");
    return last == path.substr(longslash == std::string::npos ? 0 : longslash + 1) ? std::string() : last;
}

bool hostusable(const std::string& dir) {
    HostEntry e;
    if (!hoststat(dir, e) || !e.isdir) return false;
    std::vector<HostName> names;
    return hostlist(dir, names);
}

int hostopen(const std::string& path, int& fd) {
    fd = -1;
    if (devicename(path)) return ERR_FILE_NOT_FOUND;
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD why = GetLastError();
        return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ? ERR_FILE_NOT_FOUND : ERR_ACCESS_DENIED;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return ERR_FILE_NOT_FOUND;
    }
    fd = newfd(h, false);
    return 0;
}

long hostlength(int fd) {
    Handle* e = handleof(fd);
    LARGE_INTEGER size;
    if (!e || !GetFileSizeEx(e->h, &size)) return 0;
    return static_cast<long>(size.QuadPart);
}

void hostdrop(int fd) { release(fd); }

int hostreserve(const std::string& path) {
    if (devicename(path)) {
        errno = EACCES;
        return -1;
    }
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        seterrno();
        return -1;
    }
    return newfd(h, true);
}

/// Windows gives no reparse point's target here: the name alone is told.
std::string hostlinktarget(const std::string&) { return std::string(); }

int hostlockfile(const std::string& path, const std::string& text) {
    int fd = hostreserve(path);
    if (fd < 0) return -1;
    bool ok = hostwrite(path.c_str(), fd, 0, text.data(), static_cast<long>(text.size())) ==
              static_cast<long>(text.size());
    release(fd);
    if (ok) return 0;
    DeleteFileW(wide(path).c_str());
    errno = ENOSPC;
    return -1;
}

bool hostreadsmall(const std::string& path, std::string& out) {
    if (devicename(path)) return false;
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char buf[4096];
    DWORD got = 0;
    BOOL ok = ReadFile(h, buf, sizeof buf, &got, nullptr);
    CloseHandle(h);
    if (!ok) return false;
    out.assign(buf, got);
    return true;
}

std::string hostnodename() {
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 2];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buf, &n)) return std::string();
    std::string name = narrow(buf, static_cast<int>(n));
    return name;
}

long hostprocess() { return static_cast<long>(GetCurrentProcessId()); }

bool hostprocessgone(long process) {
    if (process <= 0) return false;
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
    if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;
    bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

std::string hosttempdir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0 || n > MAX_PATH + 1) return "C:/";
    std::string dir = narrow(buf, static_cast<int>(n));
    while (dir.size() > 3 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string hoststartdir() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return std::string();
    std::wstring w(n, L'\0');
    DWORD got = GetCurrentDirectoryW(n, w.data());
    if (got == 0 || got >= n) return std::string();
    return trimmed(narrow(w.data(), static_cast<int>(got)));
}

int hostchdir(const std::string& dir) {
    if (SetCurrentDirectoryW(wide(dir).c_str())) return 0;
    seterrno();
    return -1;
}

std::vector<std::string> hostargs(int argc, char** argv) {
    int n = 0;
    LPWSTR* wargs = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wargs == nullptr || n != argc) {  // not the command line the C runtime read
        if (wargs != nullptr) LocalFree(wargs);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> args;
    for (int k = 0; k < n; ++k) {
        int len = static_cast<int>(wcslen(wargs[k]));
        int size = WideCharToMultiByte(CP_UTF8, 0, wargs[k], len, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
        if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wargs[k], len, arg.data(), size, nullptr, nullptr);
        args.push_back(arg);
    }
    LocalFree(wargs);
    return args;
}

std::string hostdriveroot(int index) { return std::string(1, static_cast<char>('A' + index)) + ":/"; }

int hostdriveof(const std::string& path, std::string& rest) {
    rest.clear();
    if (path.size() < 2 || path[1] != ':') return -1;  // a network path, say
    char c = path[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'P') return -1;
    std::size_t from = path.find_first_not_of('/', 2);
    rest = from == std::string::npos ? "" : path.substr(from);
    return c - 'A';
}

std::string hostresolved(const std::string& path) {
    std::string full = hostabsolute(path, std::string());
    HostEntry st;
    return hoststat(full, st) ? full : std::string();
}

std::string hostabsolute(const std::string& path, const std::string&) {
    // The process's own directory is the start directory: the platform never changes it.
    std::wstring w = wide(path);
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return trimmed(narrow(w.data(), static_cast<int>(w.size())));
    std::wstring full(n, L'\0');
    DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return trimmed(narrow(w.data(), static_cast<int>(w.size())));
    return trimmed(narrow(full.data(), static_cast<int>(got)));
}

}  // namespace dos
