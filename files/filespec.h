// File specifications: drive (A: to P:), backslash-separated directory, name and
// extension, taken apart and joined; and the drive and directory primitives.
// Every operation puts its spec arguments into normal form first (blanks
// removed, "/" turned into "\", upper case), except selectdrive, changedir,
// fcbimage and fcbfield, which clean up on their own.
#pragma once

#include "console/basics.h"

/// The text "\".
extern const Text backslash;

/// The spec in normal form.
Text normspec(const Text& spec);
/// TRUE if the second character of the normal form is a colon.
Int hasdrive(const Text& spec);
/// The drive and colon of the file name, or empty.
Text drivepart(const Text& spec);
/// The normal form without its drive.
Text nodrive(const Text& spec);
/// The drive's letter and a colon (nothing for an empty drive), then nodrive(rest).
Text joindrive(const Text& rest, const Text& drive);
/// The drive and the file name, without directory.
Text filepart(const Text& spec);
/// TRUE if the file part contains a point.
Int hasext(const Text& spec);
/// The normal form cut before its last point when the file part has one.
Text noext(const Text& spec);
/// TRUE if the normal form contains a backslash.
Int hasdir(const Text& spec);
/// The directory, without drive and without a trailing backslash; cut to 67.
Text dirpart(const Text& spec);
/// Drive, directory, backslash and file name (the directory cut to 67 characters).
Text fullname(const Text& filename, const Text& directory);
/// TRUE if the normal form is exactly a letter A to P and a colon.
Int isdrive(const Text& spec);
/// The current drive as letter and colon.
Text curdrive();
/// Makes the drive current; TRUE if the system has it (an empty text is TRUE).
Int selectdrive(const Text& drive);
/// Makes the path the current directory of its drive; TRUE on success.
Int changedir(const Text& path);
/// Drive, colon and full current directory of the name's drive; empty for an
/// invalid drive.
Text currentdir(const Text& spec);
/// The 37-byte file control block image of the name.
Text fcbimage(const Text& filename);
/// The text cut and padded with blanks to the width, "*" filling the rest with "?".
Text fcbfield(const Text& text, Int width);
