// The update of an OpenDocument spreadsheet the converter made (refresh.h): its
// names and cells read, and its cells and names patched, in the content of an
// .ods package (content.xml) or in a .fods document (the whole of it).
//
// What is read of the content:
//   office:body/office:spreadsheet
//     table:table table:name="T"            a table (only those right under the spreadsheet)
//       table:table-row                      also inside table:table-header-rows,
//                                            table:table-rows, table:table-row-group;
//                                            table:number-rows-repeated="n" stands for n rows
//         table:table-cell                   table:number-columns-repeated="n" for n cells;
//                                            office:value-type, office:value (numbers),
//                                            table:formula, table:style-name, and text:p
//                                            paragraphs (text:s text:c="n" n blanks, text:tab,
//                                            text:line-break; office:annotation not content)
//         table:covered-table-cell           a cell hidden by a merged one: counted, not read
//     table:named-expressions                the workbook's names, after the tables:
//       table:named-range table:name="GLQV_AREA" table:cell-range-address="$'T'.$A$1:.$H$40"
//       table:named-expression table:name="GLQV_SOURCE" table:expression="of:=&quot;T&quot;"
//                                            (LibreOffice writes it without "of:=")
// The programs that save such a document rename automatic styles, merge and
// split repeated rows and cells, and spell table names with or without quotes;
// none of that matters to the reader. The writer gives the converter's cells
// their new stored values and leaves those of the user's formulas, which
// LibreOffice and Gnumeric compute afresh when they open the document; a chart
// is drawn from the cells, so nothing of it is written.
#pragma once

#include <string>
#include <vector>

#include "refresh.h"

/// Reads the converter's names and every cell with content within their boxes
/// from the bytes of an .ods package (`flat` false) or a .fods document (`flat`
/// true). A name whose address does not read, or whose table is not in the
/// document any more, keeps its table's name with a box of zeros. Returns true
/// with `scan` filled; false with what is wrong in `why`: an encrypted or
/// damaged package, no content, a part larger than PARTMAX, content that is not
/// well-formed XML or that holds a document type declaration.
bool scanods(const std::string& bytes, bool flat, BookScan& scan, std::string& why);

/// The document `old` with the changes made, its cells' new contents taken from
/// `fresh` (the converter's new document of the same form), and the names set
/// as `names` says (GLQV_CELLS pieces of RECORDPIECE characters; the old
/// GLQV_AREA, GLQV_SUMMARY, GLQV_SOURCE and GLQV_CELLS names replaced). Every
/// byte of the content outside the changed cells and names is copied as read
/// (a repeated row or cell a change falls into is split, the rest of it kept);
/// a written cell keeps its own table:style-name where it had one; a new cell
/// takes the fresh cell's automatic style and data style, copied under names
/// the old document does not use; in a package every other entry is copied as
/// it is. Returns true with the document in `out`; false with what is wrong in
/// `why` (either document unreadable, a change for a table the old document
/// does not have).
bool patchods(const std::string& old, const std::string& fresh, bool flat, const std::vector<CellChange>& changes,
              const BookNames& names, std::string& out, std::string& why);
