// The life of a job's spreadsheet file: D + N + ".QV" (the spreadsheet), ".$$$"
// (the running job's output) and ".BAK" (the previous version).
#pragma once

#include "console/basics.h"

/// Asks for a spreadsheet name until a valid one or the default is given.
Text askname(const Text& defaultname);
/// Asks where the spreadsheet is; sets sheetdir. Returns 0.
Int asksheetdir(const Text& name);
/// Opens the .QV as sourcefile; FALSE when it is not there and the user wants to
/// try again (No ends the program).
Int opensource(const Text& name);
/// Creates the .$$$ as sheetfile, held until the save is done; when another run
/// holds it, stops with "Spreadsheet file <.QV> is being saved by another program
/// - can't continue" (status 1) before any file is changed; when it cannot be
/// made, stops with the cause (status 1). Returns 0.
Int opentemp(const Text& name);
/// "Saving spreadsheet file, just a moment please..." or "Abandoning spreadsheet file...". Returns 0.
Int endmessage(Int keep);
/// Makes the .$$$ the new .QV, keeping a non-empty old .QV as .BAK, flushes the
/// directory to the disk and gives the .$$$ up. Returns 0.
Int commitsheet(const Text& name);
/// Deletes the job's .$$$, the file this run holds under that name (never
/// another run's). Returns 0.
Int droptemp(const Text& name);
