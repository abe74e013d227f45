// The budget template: heading block, title, month names, and each account row's
// twelve budget cells and 42 formula cells.
#pragma once

#include "console/basics.h"

/// Writes the caption rows 4 and 5, the global commands and the column widths. Returns 0.
Int writetemplateheadings();
/// Asks for a title and writes it. Returns 0.
Int asktitle();
/// Writes the title's pieces over row 2, columns B to L. Returns 0.
Int writetitle(const Text& title);
/// Shows the Select Month Menu and sets up its twelve items. Returns 0.
Int showmonthmenu();
/// The calendar month of the sheet's first month; sets budgetperiod.
Int askstartmonth();
/// Writes the month names of row 4 starting with month m. Returns 0.
Int writemonthheadings(Int m);
/// Writes the budget cells and formulas of the row being written. Returns 0.
Int writebudgetrow();
/// Writes the 42 formula cells of row r ("8" for a row outside 8 to 253). Returns 0.
Int writerowformulas(Int r);
