// The pool of file numbers 1 to 20 and the guarded file operations on full file
// names. A file in a directory is reached by making the directory current on its
// drive for the one operation (enterdir) and putting the previous one back
// (leavedir); afterwards the current drive and every drive's current directory
// are what they were.
#pragma once

#include "console/basics.h"

/// The pool size.
constexpr Int maxfiles = 20;

/// Creates the pool table on first use. Returns TRUE.
Int initfiles();
/// The lowest free number, now taken; all taken stops with "nextfile: no available
/// files" (0 only when a test's replacement of the end returned).
Int nextfile();
/// Marks the number free without closing anything. Returns the number.
Int retfile(Int fileno);
/// Closes a taken number's file and frees it; TRUE, or FALSE when the final
/// write failed. A free number gives TRUE.
Int closefile(Int fileno);
/// closefile for 1 to 20. Returns TRUE.
Int closeall();
/// Stops with "<caller>: file N out of range" unless 1 <= N <= 20. Returns TRUE
/// (FALSE only when a test's replacement of the program's end returned).
Int checkfileno(Int fileno, const Text& caller);
/// Closes the record file; FALSE when its final write failed.
Int tryclose(Int fileno);
/// Remembers the current directory of the name's drive and makes the name's
/// directory current there; TRUE if the system accepted it.
Int enterdir(const Text& filename);
/// Makes the remembered directory current again. Returns TRUE.
Int leavedir();
/// Opens an existing record file (record length 0 or below: sequential); FALSE
/// when it is missing or its directory cannot be entered.
Int openfile(const Text& filename, Int fileno, Int reclen);
/// Replaces or makes a record file; FALSE when its directory cannot be entered or
/// the file cannot be made.
Int createfile(const Text& filename, Int fileno, Int reclen);
/// Replaces or makes a record file held under this program's lock, which keeps
/// every other program from making it until `release` (or the end of the
/// program, however it ends): ENDNONE with `lock` set; ENDINUSE when another
/// program holds it (nothing is changed); ENDREADONLY when the directory cannot
/// be written (a read-only medium, no permission); ENDNOTMADE when the directory
/// cannot be entered or the file cannot be made (a full disk).
Int createheld(const Text& filename, Int fileno, Int reclen, Int& lock);
/// createheld in the host's temporary directory, under a name of this program's
/// own made from the file name's bare name, which is removed at once (the open
/// file serves the run, and nothing is left there however it ends). The same results.
Int createtemp(const Text& filename, Int fileno, Int reclen, Int& lock);
/// The stop message of the last refused createheld or createtemp of the file:
/// "Out of space on drive <drive> - can't continue" for a full disk, else "Can't
/// make <file>: <the cause> - can't continue", naming the file by `filename`, or
/// by its host path when it was to be `temporary`.
Text notmade(const Text& filename, Int temporary);
/// The stop message of the last block write, flush or close the host refused:
/// `full` when the disk is full or the host gave no reason, else "Can't write
/// <filename>: <the cause> - can't continue".
Text notwritten(const Text& filename, const Text& full);
/// TRUE when the last held create was refused for a link at the name or for a
/// file there that has other names too: a name planted to lead elsewhere.
Int notmadelink();
/// When the last held create found the file held by another computer's lock
/// file, named `lockname`: a line saying where and how long ago it was made;
/// else "".
Text heldelsewhere(const Text& lockname);
/// Gives up a held file's lock; with `remove`, deletes the file first while its
/// name still names the file held. TRUE, or FALSE when it could not be deleted;
/// lock 0 holds nothing: TRUE.
Int release(Int lock, Int remove);
/// With TRUE, holds off the stops from outside (a signal, a closed console)
/// until the call with FALSE, when one that came meanwhile takes effect: the
/// steps between are made whole. Returns TRUE.
Int holdstops(Int on);
/// Writes out the file's last block and flushes the file to the disk: TRUE, or
/// FALSE when either fails.
Int syncfile(Int fileno);
/// Flushes the directory that holds the named file to the disk, so that the
/// names just given in it survive a crash: TRUE, or FALSE when it fails (a host
/// that cannot flush a directory: TRUE).
Int syncdir(const Text& filename);
/// openfile, or stop with "File <name> is missing or empty - can't continue".
/// Returns TRUE (FALSE only when a test's replacement of the end returned).
Int mustopen(const Text& filename, Int fileno, Int reclen);
/// createfile, or stop with "Out of space on drive <drive> - can't continue".
/// Returns TRUE (FALSE only when a test's replacement of the end returned).
Int mustcreate(const Text& filename, Int fileno, Int reclen);
/// TRUE if the system removed the file (wildcards delete every match).
Int deletefile(const Text& filename);
/// TRUE if the old file now has the new name (in the old file's directory); a new
/// name that exists is the fatal error "FR".
Int renamefile(const Text& newname, const Text& oldname);
/// Size of the matching files in 1024-byte units, rounded up (at most 32767); 0
/// if none or the directory cannot be entered. A wildcard leaves out the files
/// whose host names are no DOS names (those it matches by their aliases).
Int filesize(const Text& filename);
/// The drive, colon and full path of the directory as the system reports it.
Text truedir(const Text& directory);
