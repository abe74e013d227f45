// Reading an existing spreadsheet: its lines are copied to the output one by one,
// stopping after each account row (a row with an account number cell in column A).
//
// The old file is a sequential record file of raw lines (each up to its LF, a CR
// before the LF dropped, the data ending at the first 0x1A). An account cell is a
// column-A cell line (">A" and a digit) whose value, after the ":" and an optional
// "/" with a two-character format code beginning "A" or "F", starts with a digit:
// ">A8:/F21000.05" is the account 1000.05 of row 8. A row runs on through the cell
// lines of the same row and the lines that name no row before their first ":";
// the closing line "/X>A1:>A1:" ends a row, whatever row it is.
#pragma once

#include "console/basics.h"
#include "files/decimalreal.h"

extern Text heldline;             // read but not yet copied; empty when none
extern Int lineheld;              // TRUE when heldline holds a line not yet copied
extern Int sheetrow;              // row of the account row found last
extern DecimalReal sheetaccount;  // its account number

/// Copies lines from the old spreadsheet to the output (putline) through the next
/// account row; TRUE when one was copied (sheetrow, sheetaccount set), FALSE at the
/// end of the file. The line after the row stays held for the next call; the end of
/// the file empties it. A failed write stops through putline.
Int readaccountrow(Int fileno);
/// TRUE when the line belongs to the row (no row number before its first ":", or
/// that row number); FALSE for another row's cell line and for the closing line.
Int samerow(const Text& line, Int row);
/// TRUE when the line begins ">A" and a digit. Never fails.
Int columnacell(const Text& line);
/// TRUE when the line is a column-A cell line and an account cell (see above); sets `valuestart` to the
/// position (from 1) of its value. Never fails.
Int accountcell(const Text& line, long& valuestart);
