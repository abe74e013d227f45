// The update of an .xlsx workbook the converter made: its cells read, and the
// workbook patched (refresh.h says what is read and what is changed).
//
// The parts read: _rels/.rels (the workbook part), the workbook part and its
// relationships (its sheets by name and their parts, the shared strings, the
// styles), the worksheet parts of the converter's tables (<sheetData>: <row r>
// of <c r s t> holding <f>, <v> or <is><t>), the shared strings (<si> with <t>
// or runs <r><t>, phonetic runs <rPh> left out). The parts patched: those
// worksheets (a changed row written anew, every other row copied as read), the
// workbook part (the converter's names replaced, calcPr told to recalculate on
// loading), the styles (a new cell's format appended to cellXfs, with its font,
// fill, border and number format); every other entry of the package is copied
// as it stands, its compressed bytes untouched. Every XML part is read with
// expat: a document type declaration is refused (no entity is ever expanded),
// and so is a part larger than PARTMAX (packcheck.h).
#pragma once

#include <string>
#include <vector>

#include "refresh.h"

/// False when this converter was built without expat: it can neither scan nor
/// patch a workbook (and writes each one afresh).
bool canrefresh();

/// Reads the converter's names and the cells of its tables in the workbook's
/// bytes. For each table named by GLQV_AREA and GLQV_SUMMARY, every cell with
/// content in the whole table is given (the boxes and the cells beside them).
/// Returns true; false with what is wrong in `why` (no zip package, an
/// encrypted workbook, a part missing, too large or not well-formed XML).
bool scanxlsx(const std::string& bytes, BookScan& scan, std::string& why);

/// The workbook `old` with `changes` made from the cells of `fresh` (the
/// converter's own new workbook of the same sheet) and `names` set, into
/// `out`. Returns true; false with what is wrong in `why`.
bool patchxlsx(const std::string& old, const std::string& fresh, const std::vector<CellChange>& changes,
               const BookNames& names, std::string& out, std::string& why);
