// The Office Open XML workbook (.xlsx) of a sheet, built with libxlsxwriter.
//
// One worksheet, named after the sheet's file, with the cells of the .ods
// document: numbers, labels and untranslated lines as text, formulas in Excel's
// spelling with their computed values stored (a number as a number; an error or
// a text as its text, the closest the library writes). Formats: F2 0.00,
// F$ $#,##0.00, F% 0.00%, FL aligned left, AH ";;;" (hidden, the value kept);
// every cell in the fixed-width font Courier New, 10 points. A width of n
// characters is n x 0.09 inch, (8.64 n - 5) / 7 in Excel's units.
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
