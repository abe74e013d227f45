// Drive and directory prompts: where the General Ledger files are (the source)
// and where a spreadsheet goes (the destination), with the disk-insert prompt for
// users who work with floppy disks.
#pragma once

#include "console/basics.h"

/// The answer to the hard-disk question; TRUE means no disk-insert prompts.
extern Int harddisk;
/// The last source location asked for.
extern Text sourceloc;
/// The last destination location asked for.
extern Text destloc;

/// Asks "Are all the files on hard disk(s)?  (Y or N) " and stores the answer. Returns it.
Int askharddisk();
/// The disk-insert prompt (unless harddisk), then a disk reset. Returns 0.
Int insertdisk(const Text& what, const Text& drivespec);
/// TRUE if the system has the drive; the current drive is unchanged.
Int driveexists(const Text& drive);
/// driveexists, with the bell and "That Drive doesn't exist." when FALSE.
Int checkdrive(const Text& drive);
/// TRUE if the drive exists and the directory can be made current; every current
/// directory is unchanged afterwards.
Int direxists(const Text& spec);
/// direxists, with the bell and "That Drive/Directory doesn't exist." when FALSE.
Int checkdir(const Text& spec);
/// Asks for a drive letter by single keys until the drive exists; the drive.
Text askdrive(const Text& what);
/// Asks for a drive/directory as a typed line until it exists; the answer.
Text askdir(const Text& what);
/// askdir when the system has directories, else askdrive.
Text asklocation(const Text& what);
/// sourceloc := asklocation(what). Returns 0.
Int asksource(const Text& what);
/// destloc := asklocation(what). Returns 0.
Int askdest(const Text& what);
