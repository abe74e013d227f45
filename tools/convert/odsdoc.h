// The OpenDocument spreadsheet of a sheet: the XML parts of an .ods package and
// the single-file (flat) form .fods.
//
// One table, named after the sheet's file, holds the cells of rows 1 to 253 and
// columns A to BK: numbers as float cells with office:value, labels and
// untranslated lines as string cells (runs of blanks kept with text:s), formulas
// as table:formula with the value the converter computed stored as LibreOffice
// stores it (a number as office:value; a text as a string; an error as a string
// cell of calcext:value-type "error" whose paragraph is the error's text).
// Every format of cellformat.h is one cell style with a data style (0.00,
// #,##0.00, $#,##0.00, 0.00%, a label aligned left with a gap, the hidden
// format that shows every number as one blank); every cell style has the
// Default style, in the fixed-width Liberation Mono (Courier New where that is
// missing) at 10 points, as its parent, so that every reader takes the font. A
// formula that is @NA alone has a condition showing it in the light grey style
// Quiet; a template's Utilization cells have conditions on their budget's sign
// (OverBudget red, NearBudget amber). Widths are those of cellformat.h, n
// characters a column n x 0.09 inch wide. The page, its breaks and repeated rows
// and columns, the print range, the header and footer are those of pagesetup.h
// (styles.xml's master page "Report"), the frozen panes are in settings.xml, the
// title, subject and creator in meta.xml. A budget template gets a second table,
// its summary (summary.h), with a chart object (in the package "Object 1/", in
// the flat form inside its frame). The content's named ranges and expressions
// carry the converter's mark (workbookmark.h) and the names of its boxes and
// source (refresh.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qvsheet.h"
#include "refresh.h"

/// The media type of the document (the package's mimetype entry).
constexpr std::string_view ODSMIMETYPE = "application/vnd.oasis.opendocument.spreadsheet";

/// The text escaped for XML content and attribute values (& < > " ').
std::string xmlescape(std::string_view text);

/// A text:p element holding the UTF-8 text, blanks at its ends and runs of
/// blanks written as text:s so that none is lost.
std::string paragraph(std::string_view text);

/// A table name from a file name: its base name without the extension, with
/// characters a table name cannot hold (and all but printable ASCII) as "_";
/// "Sheet1" when nothing is left.
std::string tablename(std::string_view filename);

/// A named range of the content (a table:named-range element) over the box,
/// as "$'Table'.$A$1:.$H$40".
std::string odsrangename(const char* name, const Area& box);

/// A named expression of the content whose value is the text constant `text`
/// ("of:=\"text\"", a quote in it doubled), its base cell A1 of `table`.
std::string odstextname(const char* name, std::string_view table, std::string_view text);

/// The package's content.xml for the sheet, its table named `name`.
std::string contentxml(const QvSheet& sheet, std::string_view name);

/// One entry of the package: its path and its text.
struct OdsPart {
    std::string name;
    std::string text;
};

/// The package's entries after its mimetype: META-INF/manifest.xml, content.xml,
/// styles.xml (the page's layout, header and footer), meta.xml (title, subject,
/// creator), settings.xml (the frozen panes).
std::vector<OdsPart> odsparts(const QvSheet& sheet, std::string_view name);

/// The whole document as one flat XML file (.fods).
std::string flatxml(const QvSheet& sheet, std::string_view name);
