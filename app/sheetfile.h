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
/// Creates the .$$$ as sheetfile. Returns 0.
Int opentemp(const Text& name);
/// "Saving spreadsheet file, just a moment please..." or "Abandoning spreadsheet file...". Returns 0.
Int endmessage(Int keep);
/// Makes the .$$$ the new .QV, keeping a non-empty old .QV as .BAK. Returns 0.
Int commitsheet(const Text& name);
/// Deletes the .$$$. Returns 0.
Int droptemp(const Text& name);
