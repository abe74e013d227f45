// How a cell of a converted sheet shows: its number format, and the column
// widths that let every cell show whole.
//
// Formats, from the cell's own format code or, for numbers and formulas without
// one, the sheet's global format: F2 is an amount with thousands separators and
// two decimals (#,##0.00), except in column A, where the program keeps account
// numbers (0.00); F$ money ($#,##0.00, the minus before the sign); F% a
// percentage with two decimals; FL a label aligned left with a gap of one
// character before it, so that a name does not run into the number beside it;
// AH hidden (";;;", the value kept); no format the general one.
//
// A column's width is the characters of its widest cell as shown (numbers as
// formatted, labels whole), in a fixed-width font whose characters are 1/12 inch
// wide while a column's character is 0.09 inch, with 0.1 inch for the cell's
// margins; never less than the program's own width for the column, never more
// than FITLABELMOST characters for a label's sake nor FITMOST in all. A formula
// without a format is given room for money too, the format a reader may give
// it from the cells it adds up. A label
// that a template cut and the converter joined runs on over its empty
// neighbours and leaves its column as it is.
#pragma once

#include <string>

#include "qvsheet.h"

enum ShownFormat : int {
    SHOWGENERAL = 0,
    SHOWFIXED,    ///< 0.00
    SHOWAMOUNT,   ///< #,##0.00
    SHOWMONEY,    ///< $#,##0.00
    SHOWPERCENT,  ///< 0.00%
    SHOWLEFT,     ///< aligned left, with a gap
    SHOWHIDDEN,   ///< ;;;
};

/// The widest a column is made for a label, and for anything, in characters.
constexpr int FITLABELMOST = 40;
constexpr int FITMOST = 60;
/// A column without a width of its own is given one only when its cells need
/// more than this many characters (narrower than any reader's default column).
constexpr int FITDEFAULT = 7;

/// The format a cell shows in (from its code, the global format and its column).
int shownformat(const QvSheet& sheet, int row, int column);

/// The text a number shows in a format ("-1,234.50", "-$12.00", "12.50%"); the
/// number is given as its xsd:double text.
std::string showntext(const std::string& number, int format);

/// The width in characters of a column that shows `chars` characters whole.
int fitwidth(std::size_t chars);

/// The width of every column (index 1 to SHEETCOLUMNS; 0: the reader's default).
struct ColumnWidths {
    int of[SHEETCOLUMNS + 1] = {};
};

/// The widths that let every cell of the sheet (after evaluatesheet()) show whole.
ColumnWidths fittedwidths(const QvSheet& sheet);
