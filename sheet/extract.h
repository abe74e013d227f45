// Extraction of account data into the columns of an existing spreadsheet.
#pragma once

#include "console/basics.h"

/// The destination column of each data item 1 to 8 (2 to 63), 0 when not selected.
extern Int ItemColumns[9];

/// The extraction dialogue and copy; TRUE when data was extracted, FALSE when no
/// item got a column or 0 was typed at a range prompt.
Int extractdata(const Text& name);
/// The Extract Data Procedure heading. Returns 0.
Int showextractheader(const Text& name);
/// The Extract Data Menu; the item chosen, 0 when done.
Int extractmenu(const Text& name);
/// Asks for an item's column (RETURN clears it). Returns 0.
Int askitemcolumn(Int item);
/// FALSE when another item already has the column; else sets it (0 clears). 
Int assigncolumn(Int item, Int column);
/// The fiscal period of the budget month to extract.
Int askbudgetmonth();
/// Copies the old spreadsheet and adds the cells of the chosen items. Returns 0.
Int fillaccountrows();
