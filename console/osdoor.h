// The operating-system door: one call operation that performs a DOS function and
// captures its error code, the version and what follows from it, the current
// directory of a drive, the longest drive-and-path text, and the disk reset.
#pragma once

#include <string>
#include <vector>

#include "console/basics.h"
#include "dos/dos.h"

/// The argument of a DOS function: a 16-bit value, or the texts and buffers that
/// DOS passes by address.
struct DosArg {
    Int value = 0;
    Text text;
    Text text2;
    Text* out = nullptr;
    std::vector<dos::FoundFile>* found = nullptr;
    DosArg() = default;
    DosArg(Int v) : value(v) {}
    DosArg(Text t) : text(std::move(t)) {}
};

/// Performs DOS function `f`; its 16-bit result, or 0 when the call failed (the
/// error code is then in lasterror()). Never stops the program.
Int syscall(Int f, const DosArg& x);
/// Like syscall, the low 8 bits of the result; 0 when the call failed.
Int syscallbyte(Int f, const DosArg& x);
/// The DOS error code of the most recent failed syscall; 0 when it succeeded.
Int lasterror();
/// The DOS major version, at least 1.
Int osversion();
/// TRUE when the system has directories (version 2 or more).
Int hasdirs();
/// The buffer filled with the current directory of drive `drive` (1 = A): the path
/// without drive and leading backslash, then zero bytes; unchanged for a bad drive.
Text getcurdir(Int drive, Text buffer);
/// 67: the most characters a drive-and-path text may have.
Int maxpath();
/// Resets the disk system for all drives, keeping the default drive. TRUE.
Int resetdisks(const Text& drive);
