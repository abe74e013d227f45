// The program's spine: start-up, the Function Menu loop, the orderly stop and
// the one writer of spreadsheet lines.
#pragma once

#include "console/basics.h"

extern Int acctfile;     // GLACCT.DAT
extern Int treefile;     // GLATREE.DAT
extern Int stackfile;    // TREESTAK.TMP
extern Int sheetfile;    // the job's .$$$ output
extern Int sourcefile;   // the .QV read by an extraction
extern Text gldir;       // where the General Ledger files were found
extern Text sheetdir;    // the current spreadsheet's drive/directory
extern Text sheetname;   // the current spreadsheet's base name
extern Int choice;       // the function chosen, 1 to 3; 0 when the job is done
extern Int keepsheet;    // TRUE to save the job's output
extern Int stacklock;    // this run's hold on its tree stack file; 0: none
extern Int sheetlock;    // this run's hold on the job's .$$$ file; 0: none

/// The driver: finds the ledger, then runs the Function Menu for ever.
Int mainloop();
/// Shows the banner, finds the General Ledger files and opens them. Returns TRUE.
Int findledger();
/// Two line ends, then the banner. Returns 0.
Int showbanner();
/// Opens GLACCT.DAT and GLATREE.DAT and creates TREESTAK.TMP in the directory
/// (in the host's temporary directory when another run holds it or it cannot be
/// made there; a link at the name stops the run). Returns 0.
Int openledger(const Text& directory);
/// The Function Menu: 1, 2 or 3; 0 ends the program with "Exiting back to the system...".
Int funcmenu();
/// Shows the message, closes every file, deletes this run's tree stack and the
/// running job's .$$$ file (only files this run holds: never another run's), and
/// ends with the status. Returns it only under a test's end.
Int fatalstop(const Text& message, Int status = STATUS_FAIL);
/// The stop when another run holds a file this run needs: shows the message,
/// closes every file, deletes only this run's own tree stack, and ends with status
/// 1; the other run's files are left alone. Returns it only under a test's end.
Int sharedstop(const Text& message);
/// Appends the text as one raw line to the spreadsheet output; a failed write
/// stops as sheetwritestop does, or, when the sheet has reached the most a record
/// file holds (8,388,608 bytes), with a message saying so. Returns 0.
Int putline(const Text& text);
/// The stop of a spreadsheet output's block write, flush or close that the host
/// refused: "Disk space exceeded on " + sheetdir when the disk is full (or the
/// host gave no reason), else "Can't write <its .$$$>: <the cause> - can't
/// continue"; through fatalstop, status 1. Returns it only under a test's end.
Int sheetwritestop();
