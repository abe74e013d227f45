// The Office Open XML workbook (.xlsx) of a sheet, built with libxlsxwriter.
//
// One worksheet, named after the sheet's file, with the cells of the .ods
// document: numbers, labels and untranslated lines as text, formulas in Excel's
// spelling with their computed values stored (a number as a number, a text as a
// text, an error as an error: t="e", written into the library's worksheet part
// afterwards, see xlsxpatch.h). Formats as cellformat.h shows them: 0.00,
// #,##0.00, $#,##0.00, 0.00%, aligned left with an indent, ";;;" (hidden, the
// value kept); every cell in the fixed-width font Courier New, 10 points, which
// is also the workbook's default font, so that widths are counted in its
// characters (8 pixels): a width of n characters (n x 0.09 inch, 8.64 n pixels)
// is 8.64 n / 8 in Excel's units (Excel adds 5 pixels of margins; LibreOffice
// takes a unit for a character of the font, 1/12 inch, and adds none). Conditional formats show an Actual not
// available (#N/A) in light grey and colour a template's Utilization; the
// page setup, the frozen panes and the title, subject and creator are those of
// pagesetup.h. A budget template gets a second worksheet, its summary
// (summary.h), with a chart: the library's column chart whose cumulative series
// are then drawn as lines and whose cached points get the summary's values.
#pragma once

#include <string>
#include <string_view>

#include "qvsheet.h"

/// The longest text a cell of a workbook holds; a longer label is cut there.
constexpr std::size_t XLSXTEXTMAX = 32767;

/// The longest formula Excel reads, in characters; a longer one (no sheet of the
/// partner spreadsheet has one) is written as its value alone.
constexpr std::size_t XLSXFORMULAMAX = 8192;

/// Builds the workbook of the sheet (after evaluatesheet()), its worksheet named
/// `name`. The library writes only to files: it writes to `scratch` (a path the
/// caller has reserved; its directory also takes the library's own temporary
/// files), whose bytes then go to `bytes`, and `scratch` is removed. Returns
/// true; false with the reason in `error`.
bool xlsxworkbook(const QvSheet& sheet, std::string_view name, const std::string& scratch, std::string& bytes,
                  std::string& error);
