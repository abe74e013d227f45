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
enum { CHANGEWRITE, CHANGECLEAR, CHANGERESTYLE };

/// One change: the cell at (area, row, column) of the old workbook takes the
/// content of the cell at the same place of the fresh workbook (the converter's
/// new document of the same format), its stored value and kind included, and
/// keeps its own style where it has a cell already (a new cell takes the fresh
/// cell's look, its style carried into the old workbook); or is emptied (its
/// content and value removed, its style kept); or, CHANGERESTYLE, is written and
/// keeps its own look with the fresh cell's number format (the cell's kind
/// changed: an Actual not available, a formula, now holds the month's amount,
/// shown in the amount's format).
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

// The converter's side of an update, the same for every format (refresh.cpp).
//
// The canonical form of a cell's content: a number as the double's shortest
// text that reads back to it ("1234.5"); a label as it is; a formula without
// its "of:" and "=", without blanks outside its text constants, OpenFormula's
// references written as Excel writes them ("[.A1:.B5]" as "A1:B5",
// "[$'My sheet'.A1]" as "'MY SHEET'!A1"), ";" between arguments as ",", every
// letter outside text constants in upper case, a sheet's name quoted only
// where it must be, numbers in their canonical form, "$" kept.
// The record (GLQV_CELLS1, 2, ... joined) is spelt
//   "1" { ";" AREA "=" BOX "/" [ CELL "=" DIGEST { "," CELL "=" DIGEST } ] }
// AREA "A" (the sheet) or "S" (the summary), BOX the box as written ("A1:L40"),
// CELL a cell's address ("B12"), DIGEST the cell's digest in RECORDDIGITS
// digits of base 32 ("0"-"9", "a"-"v"): FNV-1a 64 over the kind's letter ("n",
// "l", "f") and the canonical text, cut to its 5 * RECORDDIGITS lowest bits.

#include <cstdint>

constexpr int RECORDDIGITS = 8;

/// The canonical text of a cell's content of kind `kind` (qvsheet.h's CELLNUMBER,
/// CELLLABEL, CELLFORMULA) as a workbook spells it.
std::string canonicalcell(int kind, const std::string& text);

/// The digest of a cell's content as the record keeps it (never 0).
std::uint64_t celldigest(int kind, const std::string& text);

/// One recorded cell.
struct RecordCell {
    int area = AREASHEET;
    int row = 0, column = 0;
    std::uint64_t digest = 0;
};

/// The record: each box as written (bottom 0 where there is none) and its cells.
struct Record {
    Area box[AREAS];
    std::vector<RecordCell> cells;  ///< by area, row, column
};

/// The record's spelling, and back: false when the text is no record.
std::string encoderecord(const Record& record);
bool decoderecord(const std::string& text, Record& record);

/// The names of a fresh document of the converter, as its scan shows it: its
/// boxes, its source and the record of every cell it has within its boxes.
BookNames freshnames(const BookScan& fresh);

/// What an update does with the converter's cells that were changed by hand
/// (and the user's own cells where the fresh sheet now has one).
enum { EDITSREFUSE, EDITSKEEP, EDITSOVERWRITE };

/// How an update goes.
enum {
    PLANUPDATE,     ///< the changes may be written
    PLANOLDFORM,    ///< the workbook has no record (an earlier converter made it)
    PLANMISFIT,     ///< the sheet is not the one the workbook was made from
    PLANSTRUCTURE,  ///< rows or columns among the converter's cells inserted, deleted or moved
    PLANEDITED,     ///< cells changed by hand (EDITSREFUSE)
};

/// A cell changed by hand, or a cell of the user's own in the fresh sheet's way.
struct EditedCell {
    int area = AREASHEET;
    int row = 0, column = 0;
    bool conflict = false;  ///< the user's own content where the fresh sheet now has a cell
    bool emptied = false;   ///< a converter's cell the user emptied
    std::string account;    ///< column A's text of its row; "" when there is none
};

/// The names an update's messages show.
struct PlanNames {
    std::string sheet;   ///< the .QV as given
    std::string out;     ///< OUT as given
    std::string backup;  ///< the name OUT is kept under (NAME.bak.EXT)
};

/// The plan of an update from the two scans.
struct RefreshPlan {
    int verdict = PLANUPDATE;
    std::string message;  ///< PLANUPDATE: ""; else why nothing is written and what to give (lines)
    std::vector<EditedCell> edited;  ///< by area, row, column
    std::vector<CellChange> changes;
    BookNames names;  ///< what the workbook is left with
    int written = 0;  ///< cells written
    int kept = 0;     ///< edited cells left as they are (EDITSKEEP)
};

/// Plans the update of the workbook scanned as `old` from the converter's fresh
/// document scanned as `fresh` (which carries no record), with `edits` saying
/// what becomes of cells changed by hand. Never fails: a refusal is a verdict.
RefreshPlan planrefresh(const BookScan& old, const BookScan& fresh, int edits, const PlanNames& shown);

/// A cell's address in a table ("B12"); with the table's name first
/// ("Summary!C5", quoted where it must be) for the summary's cells.
std::string celladdress(const BookScan& scan, int area, int row, int column);
