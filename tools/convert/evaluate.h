// The converter's own evaluation of a sheet's formulas, so that every formula
// cell can carry its computed value in the file it writes.
//
// The value is what LibreOffice computes for the converted formula, so that a
// recalculation on loading changes nothing: exact decimal arithmetic, left to
// right as the formula was read, references followed across cells in any order.
//   - a reference to an empty cell is 0; to a label, the label's text: in
//     arithmetic a label whose text is a plain number (blanks around it allowed)
//     is that number, any other label is #VALUE!; @SUM leaves labels and empty
//     cells it refers to out;
//   - @NA is #N/A; an error in an operand is the result, the leftmost first, and
//     it beats a label's #VALUE!; @ISNA is 1 for #N/A and 0 for anything else;
//   - division by zero is #DIV/0!; a result beyond the size of the spreadsheets'
//     numbers is #NUM!;
//   - a comparison is 1 or 0; an empty cell compares as 0 with a number and as
//     the empty text with a label; a label is greater than any number; labels
//     compare by their letters, lower case before upper case when they differ
//     only in case;
//   - @IF takes a condition that is not 0 as true and computes only the branch
//     it takes (and gives it as it is, a label included);
//   - cells that reach themselves through the references actually followed are a
//     circle: each of them is Err:522, and so is every cell that uses one.
#pragma once

#include <string>
#include <vector>

#include "qvsheet.h"

/// Computes every formula cell's `result`. Returns the names of the cells found
/// in circles ("A1"), in the order found; empty when there are none.
std::vector<std::string> evaluatesheet(QvSheet& sheet);
