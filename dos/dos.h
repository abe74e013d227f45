// The host platform layer: the DOS services the program uses, provided on a
// POSIX or a Windows host (each host's own files beside the shared ones, chosen
// by the build). It knows nothing of the application. The DOS function numbers are
// dispatched by int21(); the named services below are what each case calls.
//
// Drives: 16 letters A: to P:. On POSIX C: is the host root with the start
// directory as its current directory; on Windows each letter is the host's own
// drive, and the start directory's drive is current with the start directory as
// its current directory. When the start directory cannot be written the DOS way
// (or lies on no drive A: to P:), C: is rooted at it instead. GLQV_DRIVES maps
// further drives. The platform keeps a
// current drive and a current directory per drive; the process's own working
// directory never changes. DOS names are upper case; host names match without
// regard to case, the all-upper-case one winning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dos {

/// One file found by a directory search: its DOS name (upper case) and size in bytes.
struct FoundFile {
    std::string name;
    long size = 0;
    bool alias = false;  // the name is the alias of a host name that is no DOS name
};

/// One DOS function call. `arg` is the 16-bit argument (a character, a drive
/// code); what DOS passes by address travels as typed values.
struct Call {
    int function = 0;
    int arg = 0;
    std::string text;                          // a path, a string, an FCB image, a pattern, an old name
    std::string text2;                         // the new name of a rename
    std::string* out = nullptr;                // filled by 0Ah (typed line) and 47h (directory)
    std::vector<FoundFile>* found = nullptr;   // filled by 4Eh
};

/// A DOS function's result: its value and its error code (0: success).
struct Result {
    int value = 0;
    int error = 0;
};

/// DOS error codes used by the platform.
constexpr int ERR_FILE_NOT_FOUND = 2;
constexpr int ERR_PATH_NOT_FOUND = 3;
constexpr int ERR_ACCESS_DENIED = 5;
constexpr int ERR_INVALID_DRIVE = 15;
constexpr int ERR_NO_MORE_FILES = 18;
constexpr int ERR_INVALID_FUNCTION = 1;
constexpr int ERR_SHARING_VIOLATION = 32;  // another program holds the file
constexpr int ERR_CANNOT_MAKE = 82;        // the file cannot be made (a full disk, ...)

/// Performs DOS function `call.function`; returns its value and error code.
/// An unknown function number gives error 1.
Result int21(const Call& call);

// ---- Program start and end ----------------------------------------------------

/// Sets up the platform: reads GLQV_DRIVES (a malformed entry is reported on the
/// error stream, quoting it, and the result is 1), then puts a terminal on standard
/// input into raw mode and installs the signal handlers. Returns 0 when the
/// program may go on.
int start();

/// Writes pending output, restores the terminal and ends the process with the
/// status, through the host call table's exit (a test may replace it, and then
/// this returns the status).
int terminate(int status);

// ---- Console (dos/console.cpp, each host's half in dos/console_<host>.cpp) ---------
//
// On Windows the console stands for the terminal: its raw form has no line input,
// echo or processed input; a console control handler (Ctrl-Break, a closed
// window) stands for the signal handlers; keys come from its key events and output
// goes as UTF-16 through the code page table; there is no suspend and resume.

/// Puts a terminal on standard input into raw mode (remembering its settings; a
/// program in the background first waits, stopped, for the foreground) and installs
/// the handlers of SIGINT, SIGTERM, SIGHUP and SIGQUIT, which write the pending
/// output, end an open last line on a terminal, restore the terminal and end the
/// process by the signal, and of SIGTSTP and SIGCONT (suspend and resume: the
/// terminal restored while stopped, then raw again, type-ahead discarded and the
/// current line shown again). Returns 0.
int consolestart();
/// Writes pending output, ends an open last line with CR LF when the output is a
/// terminal, and puts the terminal back as it was. Returns 0.
int consolestop();

/// 02h / 06h output: writes one character (gathered; written out at every CR LF,
/// before every keyboard read and on every way out). On a UTF-8 locale a byte
/// above 127 is written as the UTF-8 form of its code page 437 character. Returns
/// the byte.
int conout(int c);
/// 09h: writes a string. Returns 0.
int constring(const std::string& s);
/// 06h input: the code of a waiting key, or 0 when none waits (scripted input:
/// always 0). A special key waiting gives its scan code alone. On a UTF-8 locale
/// keys are UTF-8 characters, given as their code page 437 bytes (one the code page
/// lacks is passed over); Ctrl-Z on a terminal suspends the program.
int conpoll();
/// 07h: waits for a key without echo and returns its code; an extended key gives
/// 0 first and its scan code on the next call. Scripted input: the first character
/// of the next line (an empty line is 13). A character the code page lacks rings
/// the bell on a terminal and is passed over. End of input shows "No more input -
/// exiting program." on a new line and ends with status 1.
int conwait();
/// 0Ah: reads one edited line of at most 255 characters into `out` (without the
/// Enter), in code page 437 bytes on a UTF-8 locale; echoes it and a carriage
/// return. Ctrl-C ends the program (status 2); end of input ends it as conwait
/// does. Returns the length.
int conline(std::string& out);
/// Writes out gathered console output. Returns 0.
int conflush();
/// 1 once the program's end has been asked for (consolestop ran) and a test's
/// replacement of the end returned instead: every later key is then Ctrl-C (3) and
/// every typed line empty, and the dialogues return at once. 0 otherwise.
int conended();
/// Tests only: read keys from `infd` and write output to `outfd` instead of the
/// standard streams (a pipe gives scripted input). Returns 0.
int conuse(int infd, int outfd);

// ---- Drives and directories (dos/drives.cpp) -------------------------------------

/// Re-reads GLQV_DRIVES-style mappings from `spec` (tests; start() calls it with
/// the environment). Returns 0, or 1 after reporting a malformed entry.
int mapdrives(const char* spec);
/// The DOS form of host directory `hostdir` (a relative one from the start
/// directory): the drive and directory the program started there is in, from
/// the host's own drives (C:\HOME\ALICE\LEDGER). Returns 0; ERR_PATH_NOT_FOUND
/// when it is no directory; ERR_INVALID_DRIVE when it has no DOS form (started
/// there, the program roots C: at it).
int dosformof(const std::string& hostdir, std::string& out);
/// 0Dh: disk reset: mapped directories that did not exist are looked for again.
int diskreset();
/// 0Eh: selects drive `index` (0 = A) when it exists; returns the number of drives.
int selectdisk(int index);
/// 19h: the current drive, 0 = A.
int currentdisk();
/// 3Bh: changes the current directory of the path's drive. Returns 0, or
/// ERR_PATH_NOT_FOUND (also for a drive with no disk).
int changedir(const std::string& path);
/// 47h: the current directory of drive `drive` (0 = current, 1 = A), without drive
/// and leading backslash. Returns 0 or ERR_INVALID_DRIVE.
int getcurdir(int drive, std::string& out);
/// 13h: deletes every file matching the 37-byte FCB image (drive byte, 8 + 3 name
/// with "?"). Returns 0 when at least one was deleted, 0xFF otherwise.
int deletefcb(const std::string& fcb);
/// 56h: renames `oldname` to `newname` in the current directory of the old name's
/// drive. Returns 0, ERR_FILE_NOT_FOUND, or ERR_ACCESS_DENIED when the new name
/// exists or the host refuses.
int renamefile(const std::string& oldname, const std::string& newname);
/// 4Eh: every file matching `pattern` ("?" and "*", drive and directory allowed;
/// without a directory, in the current directory of its drive). Returns 0, or ERR_NO_MORE_FILES when none matches.
int findfiles(const std::string& pattern, std::vector<FoundFile>& out);
/// The host path of DOS name `dosname` (drive letter and bare name, in the
/// current directory of its drive). For an existing file the case-insensitive
/// match; with `creating`, that name, or an upper-case one when none exists.
/// Returns 0, or ERR_FILE_NOT_FOUND / ERR_PATH_NOT_FOUND / ERR_INVALID_DRIVE, or
/// ERR_ACCESS_DENIED when a directory or something else not a file has the name
/// (with `creating`, its host path is in `out` all the same).
int hostpath(const std::string& dosname, bool creating, std::string& out);

// ---- 128-byte block files (dos/blockfile.cpp) ------------------------------------

/// Opens an existing file for reading only: the program writes only files it
/// made, so a file on a read-only medium opens. Returns 0 and sets `handle`, or a
/// DOS error code.
int fileopen(const std::string& dosname, int& handle);
/// Creates (replacing) a file. Returns 0 and sets `handle`, or a DOS error code.
int filecreate(const std::string& dosname, int& handle);
/// Creates (replacing) the file at a host path. Returns 0 and sets `handle`, or
/// ERR_ACCESS_DENIED.
int filecreateat(const std::string& path, int& handle);
/// The file was just made empty under this program's lock: only this program
/// changes it now, so its length is kept here and a block wholly past it reads
/// as nothing without asking the host. Returns 0, or -1 for a handle not open.
int fileheldempty(int handle);
/// The length of an open file in bytes.
long filelength(int handle);
/// Reads block `block` (128 bytes at block × 128) into `buf`; returns the number
/// of bytes read, 0 to 128 (fewer at the end of the file), or -1 when the host
/// cannot read it.
int blockread(int handle, long block, std::uint8_t* buf);
/// The bytes of block `block` and of the whole blocks after it that the file's
/// read-ahead holds, in place (what blockread gives each of them, with no host
/// call): a pointer, valid until the file's next block read or write, and their
/// number in `count`; nullptr when the read-ahead does not hold that block whole.
const std::uint8_t* blockview(int handle, long block, long& count);
/// Writes 128 bytes as block `block`. Returns 0, or -1 when the host refuses or
/// writes only in part (disk full).
int blockwrite(int handle, long block, const std::uint8_t* buf);
/// Flushes the file's data to the disk (its gathered block writes sent first).
/// Returns 0, or -1 on failure.
int filesync(int handle);
/// Closes the file (its gathered block writes sent first; nothing is flushed to
/// the disk). Returns 0, or -1 on failure.
int fileclose(int handle);
/// From now on the file's block writes that follow one another are gathered and
/// reach the host together (at the latest at blockpush, blockpushall, a read, its
/// length or the close); a write the host then refuses fails that call and every
/// later block write of the file. Returns 0, or -1 for a handle not open.
int gatherwrites(int handle);
/// Sends the file's gathered block writes to the host. Returns 0, or -1 when the
/// host wrote them only in part (now or before).
int blockpush(int handle);
/// blockpush for every open file with gathered writes; a file whose writes
/// fail is told to the onlostwrites handler. Returns 0, or -1 when any failed.
int blockpushall();
/// Sets the function blockpushall calls with the handle of a file whose gathered
/// writes the host refused (nullptr: none). Returns nothing.
void onlostwrites(void (*handler)(int handle));
/// Why the host refused the last block write, flush or close of a file that
/// failed (of any file; it stays until the next one fails), for a message: ""
/// when the disk is full (ENOSPC) or the host gave no reason (a write it took
/// only in part); else "the disk is read-only" (EROFS), or hostcause's words for
/// the host's reason ("Input/output error", "disk quota exceeded", ...).
std::string writerefusal();

// ---- Held files and flushed names (dos/heldfile.cpp) -----------------------------
//
// A held file is made under an exclusive lock of this program, so that two
// programs never write one file: the lock is taken before the file is emptied,
// outlives the file's close, and lasts until fileunlock, or until the process
// ends however it ends (a file left by a killed program blocks nobody, and the
// next program that needs its name makes it afresh). A held file is one of the
// files this run made (below) until its lock is given up, so every stop removes
// it. Locks are numbered from 1; 0 is no lock.

// The lock is the host's own; where the file system has none, a lock file
// NAME.LCK beside the file (dos/heldfile.cpp tells its content). No link at the
// name is followed, and only a regular file of one name is emptied.

/// Creates (replacing) a file held under a lock. Returns 0 and sets `handle` and
/// `lock`; ERR_SHARING_VIOLATION when another program holds it (nothing is
/// changed); ERR_ACCESS_DENIED when the host refuses to make it (a read-only
/// medium, no permission, a link or a directory at the name, another user's
/// file); ERR_CANNOT_MAKE otherwise (a full disk, a missing directory); or the
/// error of the name's lookup. heldrefusal tells why.
int filecreateheld(const std::string& dosname, int& handle, int& lock);
/// The same in the host's temporary directory (TMPDIR, else /tmp; Windows' own on
/// Windows) under a name of its own (a random tag before the DOS name's bare
/// name), made only where no file has that name and removed at once: the open
/// file serves the run, and no end of it, however abrupt, leaves anything there.
/// The same results.
int filecreatetemp(const std::string& dosname, int& handle, int& lock);

/// Why a held create was refused.
enum RefusalKind {
    REFUSED_NONE,       // nothing was refused
    REFUSED_HELD,       // another program holds the file (detail: the computer of its lock file, when another)
    REFUSED_LINK,       // a symbolic link (a reparse point) has the name (detail: what it points to)
    REFUSED_DIRECTORY,  // a directory has the name
    REFUSED_NOTFILE,    // a device or another special file has the name
    REFUSED_NAMES,      // the file there has other names too (hard links)
    REFUSED_OWNER,      // another user's file, not held, that cannot be removed here
    REFUSED_DENIED,     // no permission to make the file
    REFUSED_READONLY,   // a read-only medium
    REFUSED_NODIR,      // the directory does not exist
    REFUSED_FULL,       // the disk is full
    REFUSED_OTHER,      // another failure (detail: the host's words)
};
struct Refusal {
    int why = REFUSED_NONE;
    std::string path;    // the host path refused
    std::string detail;  // as the kind says
    long minutes = -1;   // the age of another computer's lock file
};
/// The refusal of the last held create (filecreateheld, filecreatetemp);
/// REFUSED_NONE when it made its file.
const Refusal& heldrefusal();
/// Gives up a lock; with `remove`, first deletes the file when its name still
/// names the file held (a name that another program has taken since is left
/// alone). Returns 0, or -1 when the file could not be deleted. Lock 0: nothing, 0.
int fileunlock(int lock, bool remove);
/// Flushes the directory that holds DOS name `dosname` (drive letter and bare
/// name, in the current directory of its drive) to the disk, so that the names
/// changed in it survive a crash. Returns 0, or -1 on failure (a host that cannot
/// flush a directory: 0).
int dirsync(const std::string& dosname);

// ---- Files this run made, removed at every stop (dos/madefiles.cpp) ----------------
//
// Every stop removes the files this run made and still holds, and no other: the
// program's end (Escape, Ctrl-C, the end of the input, an error stop, a fatal
// error), and SIGINT, SIGTERM, SIGHUP and SIGQUIT (on Windows Ctrl-C and
// Ctrl-Break as signals, a closed window, logging off). Held files join the list
// when they are made and leave it when they are given up; others (a helper
// program's file beside its target, a lock file) may join it too.

/// Enters a host path into the files this run made, with the identity of the
/// file it names now: a stop removes the path while it still names that file
/// (a directory too, once empty). Returns the entry's number from 1, or 0 when
/// nothing names the path, the path is too long or the list is full (then no
/// stop removes it).
int filemade(const std::string& path);
/// Takes entry `number` out of the list (the file was given up, renamed into
/// place or removed); 0 is no entry. Returns 0.
int filegone(int number);
/// Removes every path of the list that still names its file (its files first,
/// then its directories, the innermost first) and empties the list.
/// Async-signal-safe on POSIX. Returns how many were removed.
int removemade();
/// With `on`, holds off the stops from outside (the signals; the console's
/// control events) until the matching call without it, when a stop that came
/// meanwhile takes effect: the steps between are made whole. Nests. Returns 0.
int holdstops(bool on);
/// For the helper programs, which start no console: installs the handlers of
/// the stops from outside, which remove the files this run made and end the
/// process as the signal (the event) would. Returns 0.
int removeonsignals();

// ---- Host files of the helper programs (dos/replace.cpp) -------------------------

/// The cause of a failed host call, for a message: "disk full" for ENOSPC, the
/// host's own text otherwise ("the disk is full" when it gave none).
std::string hostcause(int error);
/// Makes a scratch directory beside host path `target` (".NAME." and six random
/// characters), on its file system, that only this user may enter, for a helper
/// program's temporary files. Returns 0 and sets `dir`; -1 with the reason in `why`.
int scratchbeside(const std::string& target, std::string& dir, std::string& why);
/// Removes a scratch directory and the files in it ("": nothing). Returns 0, or -1.
int dropscratch(const std::string& dir);
/// Replaces the file at host path `target` by the bytes, so that it is either the
/// old file or the whole new one, also after a crash: writes them to a new file
/// in the scratch directory (scratchbeside's), flushes it to the disk, reads it
/// back, renames it over the target and flushes the target's directory. Returns 0,
/// or -1 with the reason in `why` ("disk full" when the disk is; the target is as
/// it was and nothing is left in the scratch directory; after a failed flush of
/// the directory the new file is in place).
/// With a `backup` name, a target found there is first kept under it (replacing
/// an older file of that name) once the new file is whole, just before the new
/// file takes the target's name: as a second name of the same file, or where the
/// file system has none a copy, flushed; a backup that cannot be made leaves
/// the target as it was.
int replacefile(const std::string& target, const std::string& bytes, const std::string& scratch, std::string& why,
                const std::string& backup = std::string());

// ---- Files replaced together (dos/replaceset.cpp) --------------------------------
//
// A set of files of one directory replaced together by new forms written and
// flushed beforehand under work names, the old ones kept under backup names until
// every new one has its name: after a crash or a failure at any point the set is
// the old one or the new one once finishset has run.

/// One file of a set, as host paths: its name, its new form's (NAME.$$$) and its
/// backup's (NAME.BAK).
struct SetFile {
    std::string file, work, backup;
};
/// What finishset found.
enum { SETWHOLE, SETCOMPLETED, SETUNDONE };
/// Takes the lock of the set's host directory, waiting up to `seconds` while
/// another program holds it. Returns the lock (see hostlockdir), or -1 with errno
/// (EWOULDBLOCK: still held).
int lockset(const std::string& dir, int seconds);
/// Gives up the lock of lockset. Returns nothing.
void unlockset(int lock);
/// Completes a replacement of the set found half done (a backup there: the new
/// files are whole) or drops the work files of one never begun. Returns SETWHOLE
/// (nothing to do, or work files that cannot be deleted, which harm nothing),
/// SETCOMPLETED, SETUNDONE, or -1 with the reason (a read-only directory).
int finishset(const std::string& dir, const std::vector<SetFile>& set, std::string& why);
/// Puts the work files, written and flushed, in place of the set's files. Returns
/// 0; -1 with the reason, the old files put back (the reason says so), or, where
/// that fails too, left for finishset to complete.
int replaceset(const std::string& dir, const std::vector<SetFile>& set, std::string& why);

}  // namespace dos
