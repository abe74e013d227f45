// The update of a workbook the converter made: what its readers find in one, and
// the changes its writers make to one.
//
// A workbook the converter made carries, beside its mark (workbookmark.h), these
// workbook-wide names, which the spreadsheet programs people use keep when they
// save it (also from .xlsx to .ods and back) and move with the cells when rows or
// columns are inserted or deleted:
//   GLQV_AREA     a range: the sheet's own table and the box of its cells
//                 ($A$1 to the last row and column that hold a cell of the .QV)
//   GLQV_SUMMARY  a range: the summary's table and the box of its cells (a
//                 budget template's workbook only)
//   GLQV_SOURCE   a text constant: the table name of the .QV it was made from
//   GLQV_CELLS1, GLQV_CELLS2, ...
//                 text constants of at most RECORDPIECE characters, which joined
//                 in the order of their numbers are the record: every cell the
//                 converter wrote, with a digest of its content as written
//                 (refresh.cpp says how it is spelt)
// In .xlsx they are defined names of xl/workbook.xml; in .ods and .fods named
// ranges and named expressions of the content.
//
// The format's reader (xlsxrefresh.h, odsrefresh.h) gives a BookScan of a
// workbook: the names above and every cell within the two boxes, as the
// workbook spells them; what is compared and recorded is their canonical form
// (refresh.cpp), the same for a cell whichever program saved the workbook in
// whichever format. The format's writer takes a list of CellChange and the new
// names and patches the workbook: every other part of the package, element and
// attribute is written back as it was read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// The converter's names beside the mark.
constexpr const char* AREANAMES[] = {"GLQV_AREA", "GLQV_SUMMARY"};
constexpr const char* SOURCENAME = "GLQV_SOURCE";
constexpr const char* RECORDNAME = "GLQV_CELLS";  ///< followed by 1, 2, ...
/// The longest text of one record name (Excel takes 255 characters in a
/// formula's text constant).
constexpr std::size_t RECORDPIECE = 240;

/// The two tables a workbook of the converter has.
enum { AREASHEET = 0, AREASUMMARY = 1, AREAS = 2 };

/// A range name's table and box (rows and columns from 1); `table` empty when
/// the workbook has no such name.
struct Area {
    std::string table;
    int top = 0, left = 0, bottom = 0, right = 0;
};

/// A cell with content as the workbook holds it.
struct BookCell {
    int area = AREASHEET;
    int row = 0, column = 0;  ///< in its table, from 1 (not from the box's corner)
    /// CELLNUMBER (a numeric constant), CELLLABEL (a text constant), CELLFORMULA
    /// (qvsheet.h's kinds).
    int kind = 0;
    /// CELLNUMBER: the value as the workbook writes it ("1234.5", "1.2345E3");
    /// CELLLABEL: the text (shared strings resolved, paragraphs joined by "\n",
    /// runs of blanks written out); CELLFORMULA: the formula's text as written
    /// (.xlsx: without "="; .ods: with its "of:=" or whatever prefix is there).
    std::string text;
    std::string style;  ///< the cell's style as written (.xlsx s="", .ods table:style-name); "" none
};

/// What a format's reader found in a workbook.
struct BookScan {
    bool marked = false;       ///< the mark is there with its value
    std::string source;        ///< GLQV_SOURCE's text; "" when absent
    Area area[AREAS];          ///< GLQV_AREA and GLQV_SUMMARY
    std::string record;        ///< GLQV_CELLS1, 2, ... joined; "" when absent
    std::vector<BookCell> cells;  ///< every cell with content within each box, by area, row, column
};

/// What a writer does to one cell of a table.
enum { CHANGEWRITE, CHANGECLEAR };

/// One change: the cell at (area, row, column) of the old workbook takes the
/// content of the cell at the same place of the fresh workbook (the converter's
/// new document of the same format), its stored value and kind included, and
/// keeps its own style where it has a cell already (a new cell takes the fresh
/// cell's look, its style carried into the old workbook); or is emptied (its
/// content and value removed, its style kept).
struct CellChange {
    int area = AREASHEET;
    int row = 0, column = 0;
    int action = CHANGEWRITE;
};

/// The names a writer leaves in the workbook: the areas, the source and the
/// record (split by the writer into pieces of RECORDPIECE characters); every
/// GLQV_CELLS name that was there before and is not needed now is removed.
struct BookNames {
    Area area[AREAS];
    std::string source;
    std::string record;
};
