// Building an account spreadsheet or a budget template: account ranges, an
// optional department, one row per account, and the status screen.
#pragma once

#include "console/basics.h"
#include "files/decimalreal.h"

// The state of the spreadsheet being built or filled.
extern Int templatemode;       // TRUE while a budget template is built
extern Int rowsallocated;      // rows taken, heading rows included
extern Int rangecount;         // accounts written for the range in hand
extern Int accounttotal;       // accounts written into this spreadsheet
extern Int rangestart;         // starting main account number; 0 = not given
extern Int rangeend;           // ending main account number; 0 = not given
extern DecimalReal department; // 0.01 to 0.99; 0 = all departments
extern Int budgetperiod;       // fiscal period of the sheet's first month (1 to 12)

/// Builds the spreadsheet (a template when the flag is TRUE) until the user stops
/// adding ranges. Returns 0.
Int createsheet(Int templateflag, const Text& name);
/// TRUE when a starting and an ending number were entered; FALSE for 0.
Int askrange();
/// The typed account number's whole part, or 0 (after "Invalid Number >>...<<").
Int checkaccountnumber(const Text& typed, Int maxdigits);
/// Asks for the department; sets department. Returns 0.
Int askdepartment();
/// Writes the rows of the latest range. Returns 0.
Int addaccountrange();
/// Writes the row of the account in curacct. Returns 0.
Int writeaccountrow(Int templateflag);
/// The status screen; TRUE to ask for another range, FALSE to finish.
Int sheetstatus(const Text& name);
/// TRUE when the account lies in the selected department (0: every department).
Int indepartment(DecimalReal account);
