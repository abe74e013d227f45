// The pair GLACCT.DAT and GLATREE.DAT as the ledger builder replaces it: under
// the lock of their directory, the old pair kept as GLACCT.BAK and GLATREE.BAK
// until both new files (GLACCT.$$$, GLATREE.$$$, written and flushed first) have
// their names. A run opens the pair under the same lock, after completing a
// replacement that a build left half done, so it never reads one file of each.
#pragma once

#include "console/basics.h"

/// Takes the lock of the ledger files of the DOS directory (waiting up to 30
/// seconds for a build to end) and completes a replacement of the pair found half
/// done, or removes the work files of a build that never got to its renames, with
/// a line saying so. Returns TRUE; a build that holds the lock on, or a half-done
/// replacement that cannot be completed (a read-only directory), stops the program
/// with its message and status 1.
Int holdledger(const Text& directory);
/// Gives up the lock of holdledger (none: nothing). Returns nothing.
void releaseledger();
