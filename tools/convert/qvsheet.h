// The cells, formats and widths of a .QV file, as the converter reads them.
//
// A .QV file is text: lines ending in CR LF (or LF), its data ending at the first
// byte 0x1A or at the end of the file. A line is either a cell line or global
// commands:
//   cell line:  ">" column row ":" [ "/" format ] body
//               body: a number text, '"' and a label to the end of the line, or a
//               formula ("@SUM(M8,Z8)", "@NA"); format: F2 F$ F% FL AH
//   width:      ">" column row ":/GCC" width          (width of that column)
//   commands:   "/W1" "/GOC" "/GRA" "/GF2" (global format F2) "/GC12" (default
//               width), one or more on a line ("/GF2/GC12"), and the closing line
//               "/X>A1:>A1:"
// A later line for a cell replaces the earlier one. Widths count characters.
// Labels are code page 437. Empty lines say nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cellvalue.h"
#include "formula.h"
#include "qvtext.h"

/// What a cell holds.
enum CellKind : int {
    CELLEMPTY = 0,
    CELLNUMBER,   ///< value: the number as an xsd:double text
    CELLLABEL,    ///< value: the label as UTF-8
    CELLFORMULA,  ///< value: the OpenFormula text, "of:=" first; formula: the tree
    CELLTEXT,     ///< value: the body of a line that could not be translated, as UTF-8
};

struct QvCell {
    int kind = CELLEMPTY;
    std::string format;  ///< the cell's own format code ("F2" ...), empty for none
    std::string value;
    Formula formula;     ///< CELLFORMULA: the formula read
    CellValue result;    ///< CELLFORMULA: its value, once evaluatesheet() has run
    int joined = 0;      ///< CELLLABEL: the pieces after its own joined into it (joinspreadlabels())
};

/// How many numbers of untranslated lines a sheet keeps for its report.
constexpr int BADLINESKEPT = 5;
/// The widest column a width line may ask for, in characters.
constexpr int WIDESTCOLUMN = 240;

struct QvSheet {
    std::vector<QvCell> cells = std::vector<QvCell>(SHEETROWS * SHEETCOLUMNS);
    int widths[SHEETCOLUMNS + 1] = {};  ///< characters per column (1 to 63), 0: the default
    int defaultwidth = 0;               ///< from "/GCnn"; 0 when not given
    std::string globalformat;           ///< from "/GFx": "F" and x; empty when not given
    int lines = 0;                      ///< lines read
    int untranslated = 0;               ///< lines kept as text or left out
    std::vector<int> badlines;          ///< the first BADLINESKEPT of those, by line number
};

/// The cell of a row (1 to 253) and column (1 to 63).
QvCell& sheetcell(QvSheet& sheet, int row, int column);
const QvCell& sheetcell(const QvSheet& sheet, int row, int column);

/// True for the format codes a cell may carry: F2, F$, F%, FL, AH.
bool isformatcode(std::string_view code);

/// Reads one line (no line end) into the sheet. Returns true when it was
/// translated; false when it was kept as a text cell (its address could be read)
/// or left out (no address, a row above 253, a column past BK, an unknown command).
bool readsheetline(std::string_view line, QvSheet& sheet);

/// Reads a file's bytes into the sheet: its data up to the first 0x1A, line by
/// line, counting and noting the lines that could not be translated. Returns the
/// number of those lines.
int readsheet(std::string_view data, QvSheet& sheet);

/// The width of a column in characters: its own, else the sheet's default; 0
/// when neither is given.
int columnwidth(const QvSheet& sheet, int column);

/// Shows as one label each text that a budget template cuts into pieces (see
/// budgetlayout.h): the title of row 2 (a piece that fills what the template
/// cuts for its column takes the next column's piece, and so on up to L), each
/// month's name over its Budget and Actual columns and each quarter's caption
/// over its Actual and Projected columns (a first piece of 12 characters takes
/// the label beside it). The later pieces leave their cells, so the text runs on
/// over them. Nothing is joined in a sheet that is not a template, nor anywhere
/// else in one; numbers and formulas are never moved. Returns the number of
/// pieces joined to one before them.
int joinspreadlabels(QvSheet& sheet);
