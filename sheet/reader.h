// Reading an existing spreadsheet: its lines are copied to the output one by one,
// stopping after each account row (a row with an account number cell in column A).
#pragma once

#include "console/basics.h"
#include "files/decimalreal.h"

extern Text heldline;             // read but not yet copied; empty when none
extern Int sheetrow;              // row of the account row found last
extern DecimalReal sheetaccount;  // its account number

/// Copies lines from the old spreadsheet to the output through the next account
/// row; TRUE when one was copied (sheetrow, sheetaccount set), FALSE at the end.
Int readaccountrow(Int fileno);
/// TRUE when the line belongs to the row (no row number before its first ":", or
/// that row number).
Int samerow(const Text& line, Int row);
