// The XML of the OpenDocument spreadsheet.
#include "odsdoc.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "budgetlayout.h"
#include "cellformat.h"
#include "exact.h"
#include "pagesetup.h"
#include "summary.h"
#include "workbookmark.h"

namespace {

// Begins each package part and each whole document built below, because an XML declaration may
// stand only at the very start. The chart embedded in the flat document therefore goes without
// one.
constexpr const char* XMLHEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Pasted directly after a root element's name, so the text starts with a blank and leaves the tag
// open: the caller adds further attributes, as flatxml does, or the closing bracket.
constexpr const char* NAMESPACES =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\""
    " xmlns:chart=\"urn:oasis:names:tc:opendocument:xmlns:chart:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\""
    " office:version=\"1.2\"";

// The data styles of the formats.
constexpr const char* DATASTYLES =
    "<number:number-style style:name=\"NF2\">"
    "<number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\"/>"
    "</number:number-style>"
    "<number:number-style style:name=\"NFA\">"
    "<number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
    "</number:number-style>"
    "<number:currency-style style:name=\"NFM\">"
    "<number:currency-symbol number:language=\"en\" number:country=\"US\">$</number:currency-symbol>"
    "<number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
    "</number:currency-style>"
    "<number:percentage-style style:name=\"NFP\">"
    "<number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\"/>"
    "<number:text>%</number:text>"
    "</number:percentage-style>"
    // Hidden: every number shows as one blank, which every reader takes.
    "<number:number-style style:name=\"NAH\"><number:text> </number:text></number:number-style>";

// Ties a display format to the cell style written for it. The name is used twice: as it stands,
// and with "q" appended for the style that turns grey on #N/A.
struct StyleOf {
    int format;
    const char* name;
    const char* data;  // data style, or null
};

// stylefor and summarystyle index this table with the format's value, and cellstyles takes entry 4
// for percentages. An entry must therefore stand at the position equal to its constant's value;
// inserting one elsewhere would give cells the wrong style without any error.
const StyleOf CELLSTYLES[] = {
    {SHOWGENERAL, "ceG", nullptr}, {SHOWFIXED, "ceF2", "NF2"}, {SHOWAMOUNT, "ceFA", "NFA"},
    {SHOWMONEY, "ceFM", "NFM"},    {SHOWPERCENT, "ceFP", "NFP"}, {SHOWLEFT, "ceFL", nullptr},
    {SHOWHIDDEN, "ceAH", "NAH"},
};

// The properties of a cell style of a format: its data style, and for labels
// aligned left the alignment and the gap.
std::string styleproperties(const StyleOf& style) {
    std::string out = " style:parent-style-name=\"Default\"";
    if (style.data != nullptr) out += std::string(" style:data-style-name=\"") + style.data + "\"";
    // Closes the start tag that the caller opened. From here on only child elements may follow, so
    // attributes have to be added above this line; the caller appends its conditions and the end
    // tag.
    out += ">";
    if (style.format == SHOWLEFT)
        out += "<style:table-cell-properties style:text-align-source=\"fix\"/>"
               "<style:paragraph-properties fo:text-align=\"start\" fo:margin-left=\"0.09in\"/>";
    return out;
}

// A condition of a cell style, relative to the cell at `base`.
std::string condition(const std::string& formula, const char* style, const std::string& base) {
    // The formula holds comparison signs and the address holds apostrophes, so both are escaped to
    // fit in an attribute. References in the formula that have no dollar sign shift with the
    // distance between the base cell and the cell being styled.
    return "<style:map style:condition=\"is-true-formula(" + xmlescape(formula) + ")\" style:apply-style-name=\"" +
           style + "\" style:base-cell-address=\"" + xmlescape(base) + "\"/>";
}

// Puts a table name in apostrophes for use in an address and doubles those within it, so O'Neil
// becomes 'O''Neil'. The result is not yet escaped for XML; the callers do that on the whole
// address or range.
std::string quotedtable(std::string_view name) {
    std::string out = "'";
    for (char c : name) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Every format's cell style; the same with a light grey #N/A where an Actual is
// not available ("q"); the Utilization columns' styles coloured by their budget.
std::string cellstyles(std::string_view table) {
    std::string out;
    // The condition on A1 is written relative to A1 itself, so in whatever cell the style is used,
    // the formula tests that same cell.
    std::string base = quotedtable(table) + ".A1";
    for (const StyleOf& style : CELLSTYLES) {
        out += std::string("<style:style style:name=\"") + style.name + "\" style:family=\"table-cell\"" +
               styleproperties(style) + "</style:style>";
        // The "q" style is the plain one plus a condition. The grey goes away by itself once the
        // cell holds something other than #N/A, with no change of style.
        out += std::string("<style:style style:name=\"") + style.name + "q\" style:family=\"table-cell\"" +
               styleproperties(style) + condition("ISNA([.A1])", "Quiet", base) + "</style:style>";
    }
    // Each pair joins a column of used shares to the budget column it is measured against. The
    // sign of that budget decides which way the thresholds run.
    const std::pair<int, int> uses[] = {{YTDUSE, YTDBUDGET}, {YEARUSE, YEARBUDGET}};
    for (const auto& [use, budget] : uses) {
        std::string cellref = "[." + columnname(use) + std::to_string(TEMPLATEFIRSTROW) + "]";
        // The dollar sign fixes the budget's column while its row stays relative. Written for the
        // first template row, one style thus serves the whole column: three rows further down it
        // reads the budget three rows further down.
        std::string budgetref = "[.$" + columnname(budget) + std::to_string(TEMPLATEFIRSTROW) + "]";
        std::string at = quotedtable(table) + "." + columnname(use) + std::to_string(TEMPLATEFIRSTROW);
        // The first condition that holds wins, so OverBudget must come before NearBudget. With a
        // budget of 100, a use of 0.95 meets only the second and turns amber; 1.05 meets both and
        // turns red. With a negative budget the scale is reversed: 0.85 is red, 0.95 amber, and 1
        // or more stays plain. A budget of zero meets neither condition.
        out += "<style:style style:name=\"ceU" + columnname(use) + "\" style:family=\"table-cell\"" +
               styleproperties(CELLSTYLES[4]) +
               condition("OR(AND(" + budgetref + ">0;" + cellref + ">1);AND(" + budgetref + "<0;" + cellref + "<0.9))",
                         "OverBudget", at) +
               condition("OR(AND(" + budgetref + ">0;" + cellref + ">=0.9);AND(" + budgetref + "<0;" + cellref +
                             "<1))",
                         "NearBudget", at) +
               "</style:style>";
    }
    return out;
}

// The sheet's font: fixed-width, as the sheets were laid out for, at a size
// whose characters fit the columns' widths (a character of a column is 0.09
// inch; one of the font 1/12). Every cell style names it through its parent.
constexpr const char* FONTFACES =
    "<office:font-face-decls><style:font-face style:name=\"Liberation Mono\""
    " svg:font-family=\"&apos;Liberation Mono&apos;, &apos;Courier New&apos;\""
    " style:font-family-generic=\"modern\" style:font-pitch=\"fixed\"/></office:font-face-decls>";

// The same font and size are given for Asian and complex scripts too, as the format keeps separate
// properties for them; otherwise text in those scripts would fall back to another font.
constexpr const char* CELLFONT =
    "<style:text-properties style:font-name=\"Liberation Mono\" fo:font-size=\"10pt\""
    " style:font-name-asian=\"Liberation Mono\" style:font-size-asian=\"10pt\""
    " style:font-name-complex=\"Liberation Mono\" style:font-size-complex=\"10pt\"/>";

// The named styles: the default, and those the conditions apply (a quiet grey
// for an Actual not available, red past the budget, amber near it).
std::string commonstyles() {
    // The names Quiet, OverBudget and NearBudget are the ones cellstyles passes to condition, so a
    // renaming has to be done in both places. Each has Default as its parent and so states just
    // its colours.
    return std::string("<office:styles><style:default-style style:family=\"table-cell\">") + CELLFONT +
           "</style:default-style><style:style style:name=\"Default\" style:family=\"table-cell\">" + CELLFONT +
           "</style:style>"
           "<style:style style:name=\"Quiet\" style:family=\"table-cell\" style:parent-style-name=\"Default\">"
           "<style:text-properties fo:color=\"#a6a6a6\"/></style:style>"
           "<style:style style:name=\"OverBudget\" style:family=\"table-cell\" style:parent-style-name=\"Default\">"
           "<style:table-cell-properties fo:background-color=\"#ffc7ce\"/>"
           "<style:text-properties fo:color=\"#9c0006\"/></style:style>"
           "<style:style style:name=\"NearBudget\" style:family=\"table-cell\" style:parent-style-name=\"Default\">"
           "<style:table-cell-properties fo:background-color=\"#ffeb9c\"/>"
           "<style:text-properties fo:color=\"#9c5700\"/></style:style>"
           "</office:styles>";
}

// What the writers need besides the cells: the layout, widths and page.
struct Report {
    BudgetLayout layout;
    ColumnWidths widths;
    PageSetup page;
    // The sheet's name as plain text, neither quoted nor escaped. Addresses pass it through
    // quotedtable first, and XML text through xmlescape.
    std::string table;
    // Its `made` flag decides whether there is a summary at all: the second table, its column
    // styles, its named range, the chart part and the manifest entries all depend on it.
    Summary summary;
};

// The order matters: the page is worked out from the layout and the widths, and the summary from
// the layout, so those have to be filled in first.
Report reportof(const QvSheet& sheet, std::string_view name) {
    Report report;
    report.layout = budgetlayout(sheet);
    report.widths = fittedwidths(sheet);
    report.page = pagesetup(sheet, report.layout, report.widths, name);
    report.table = std::string(name);
    report.summary = makesummary(sheet, report.layout, name);
    return report;
}

// Two decimals, without a unit: 9.0 gives "9.00", and the callers write the "in" after it.
std::string number2(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The page: its size, orientation, margins, scale, header and footer.
std::string pagelayout(const PageSetup& page) {
    // One margin serves all four sides. The name pmReport below is the one masterstyles refers to,
    // so the two must agree.
    std::string margin = number2(PAGEMARGIN) + "in";
    return "<style:page-layout style:name=\"pmReport\"><style:page-layout-properties fo:page-width=\"" +
           number2(PAGEWIDTH) + "in\" fo:page-height=\"" + number2(PAGEHEIGHT) +
           "in\" style:print-orientation=\"landscape\" fo:margin-top=\"" + margin + "\" fo:margin-bottom=\"" +
           margin + "\" fo:margin-left=\"" + margin + "\" fo:margin-right=\"" + margin +
           "\" style:print-page-order=\"ltr\" style:scale-to=\"" + std::to_string(page.scale) +
           "%\"/><style:header-style><style:header-footer-properties fo:min-height=\"0.2in\""
           " fo:margin-bottom=\"0.1in\"/></style:header-style><style:footer-style>"
           "<style:header-footer-properties fo:min-height=\"0.2in\" fo:margin-top=\"0.1in\"/>"
           "</style:footer-style></style:page-layout>";
}

std::string masterstyles(const PageSetup& page) {
    // The table style taReport names this master page, and both the sheet and the summary use that
    // style, so they share header and footer. The figures 1 are only the stored text of the
    // fields; the reader puts in the actual page number and count.
    return "<office:master-styles><style:master-page style:name=\"Report\" style:page-layout-name=\"pmReport\">"
           "<style:header>" + paragraph(page.title) +
           "</style:header><style:footer><text:p>Page <text:page-number>1</text:page-number> of "
           "<text:page-count>1</text:page-count></text:p></style:footer></style:master-page></office:master-styles>";
}

// n characters of 0.09 inch, as "0.81in".
std::string inches(int characters) {
    // Whole hundredths keep the result exact. Twelve characters give 108 hundredths, hence "1" and
    // "8"; without the zero put in front of the 8 the width would read 1.8 inches instead of 1.08.
    int hundredths = characters * 9;
    std::string cents = std::to_string(hundredths % 100);
    if (cents.size() < 2) cents = "0" + cents;
    return std::to_string(hundredths / 100) + "." + cents + "in";
}

// Only the first `breakcount` entries of the list are valid, so the search ends there.
bool breaksbefore(const PageSetup& page, int column) {
    for (int k = 0; k < page.breakcount; ++k)
        if (page.breaks[k] == column) return true;
    return false;
}

// Builds the name from what the style holds: "co12" for twelve characters, "co12b" with a page
// break before the column, "co0b" for a break without a width of its own. An empty name means the
// column needs no style. columnstyles defines styles by these names and columns refers to them, so
// both have to call this method.
std::string columnstylename(const Report& report, int column) {
    int width = report.widths.of[column];
    bool pagebreak = breaksbefore(report.page, column);
    if (width == 0 && !pagebreak) return std::string();
    return "co" + std::to_string(width) + (pagebreak ? "b" : "");
}

std::string columnstyles(const Report& report) {
    // The names defined so far, shared by both loops. A width that occurs in the summary and in
    // the sheet has the same name and the same properties, so it must be written only once.
    std::set<std::string> made;
    std::string out;
    if (report.summary.made)
        for (int c = 1; c <= SUMMARYCOLUMNS; ++c) {
            int width = summarywidth(report.summary, c);
            if (made.insert("co" + std::to_string(width)).second)
                out += "<style:style style:name=\"co" + std::to_string(width) + "\" style:family=\"table-column\">"
                       "<style:table-column-properties fo:break-before=\"auto\" style:column-width=\"" +
                       inches(width) + "\"/></style:style>";
        }
    for (int c = 1; c <= SHEETCOLUMNS; ++c) {
        std::string name = columnstylename(report, c);
        // Skips columns without a style and names already written; insert reports false for a name
        // the set already holds.
        if (name.empty() || !made.insert(name).second) continue;
        int width = report.widths.of[c];
        // A name ends in "b" only where there is a page break, since otherwise its last character
        // is a digit. With a width of 0 the attribute is left out, because a written 0.00in would
        // make the column vanish rather than leave it at the default width.
        out += "<style:style style:name=\"" + name + "\" style:family=\"table-column\"><style:table-column-properties"
               " fo:break-before=\"" + (name.back() == 'b' ? "page" : "auto") + "\"" +
               (width > 0 ? " style:column-width=\"" + inches(width) + "\"" : std::string()) + "/></style:style>";
    }
    return out;
}

std::string automaticstyles(const Report& report) {
    // flatxml cuts into this text by the length of the final end tag, so nothing may be added
    // after that tag, not even a line break.
    return "<office:automatic-styles>" + columnstyles(report) +
           "<style:style style:name=\"taReport\" style:family=\"table\" style:master-page-name=\"Report\">"
           "<style:table-properties table:display=\"true\"/></style:style>" +
           DATASTYLES + cellstyles(report.table) + "</office:automatic-styles>";
}

bool rowisempty(const QvSheet& sheet, int row) {
    for (int c = 1; c <= SHEETCOLUMNS; ++c)
        if (sheetcell(sheet, row, c).kind != CELLEMPTY) return false;
    return true;
}

// Gives the attribute with a blank before it, ready to paste into a start tag, or nothing for a
// count of 1, which is what the format assumes when the attribute is missing.
std::string repeated(const char* attribute, int count) {
    return count > 1 ? std::string(" ") + attribute + "=\"" + std::to_string(count) + "\"" : std::string();
}

// Describes the columns up to the last one that matters: one with a width, a page break before it
// or any cell in it. A sheet with a positive default width describes all its columns. Neighbours
// with the same style are joined into one element with a repeat count.
std::string columns(const QvSheet& sheet, const Report& report) {
    int last = sheet.defaultwidth > 0 ? SHEETCOLUMNS : 1;
    for (int c = 1; c <= SHEETCOLUMNS; ++c) {
        if ((report.widths.of[c] > 0 || breaksbefore(report.page, c)) && c > last) last = c;
        for (int r = 1; r <= SHEETROWS; ++r)
            if (sheetcell(sheet, r, c).kind != CELLEMPTY && c > last) last = c;
    }
    // The group of repeated columns is closed when the loop steps past its last column. If it
    // reached beyond the last column described, that step would never come and the element would
    // stay open.
    int header = report.page.repeatcolumns;
    if (header > last) header = last;
    std::string out;
    int c = 1;
    if (header > 0) out += "<table:table-header-columns>";
    while (c <= last) {
        std::string style = columnstylename(report, c);
        // A run may not cross the end of the repeated group. With two repeated columns and four of
        // the same style, this writes a run of two inside the group and another of two after it.
        int end = c <= header ? header : last;
        int run = 1;
        while (c + run <= end && columnstylename(report, c + run) == style) ++run;
        out += "<table:table-column";
        if (!style.empty()) out += " table:style-name=\"" + style + "\"";
        out += repeated("table:number-columns-repeated", run) + " table:default-cell-style-name=\"ceG\"/>";
        c += run;
        // Runs stop exactly at the group's end, so `c` takes this value once and the end tag is
        // written once.
        if (header > 0 && c == header + 1) out += "</table:table-header-columns>";
    }
    return out;
}

// True only when the formula as a whole is the #N/A function, that is, when it stands at the root
// of the parsed tree. One that merely contains it deeper down does not count. A negative root
// gives false before it could be used as an index.
bool isna(const QvCell& c) {
    return c.kind == CELLFORMULA && c.formula.root >= 0 &&
           c.formula.nodes[static_cast<std::size_t>(c.formula.root)].kind == FNA;
}

std::string stylefor(const QvSheet& sheet, const Report& report, int r, int column) {
    const QvCell& c = sheetcell(sheet, r, column);
    int format = shownformat(sheet, r, column);
    // Only percentage formulas in the rows of a template take the colours of their budget.
    // Captions above the first template row and plain numbers in the same columns keep their
    // ordinary style. This case comes first, so such a cell does not get the "q" style even for
    // #N/A.
    if (report.layout.istemplate && r >= TEMPLATEFIRSTROW && c.kind == CELLFORMULA && format == SHOWPERCENT &&
        (column == YTDUSE || column == YEARUSE))
        return "ceU" + columnname(column);
    return std::string(CELLSTYLES[format].name) + (isna(c) ? "q" : "");
}

// A formula and its stored value, after a cell's start tag; closes the tag.
std::string formulacell(const std::string& formula, const CellValue& result) {
    std::string out = " table:formula=\"" + xmlescape(formula) + "\"";
    if (result.kind == VALNUMBER) {
        // One text serves both as the stored value and as the text shown, so a reader that does
        // not recalculate still has the full figure.
        std::string number = exacttext(result.number);
        out += " office:value-type=\"float\" office:value=\"" + number + "\" calcext:value-type=\"float\">" +
               paragraph(number);
    } else if (result.kind == VALTEXT) {
        out += " office:value-type=\"string\" office:string-value=\"" + xmlescape(result.text) +
               "\" calcext:value-type=\"string\">" + paragraph(result.text);
    } else if (result.kind == VALERROR) {
        // The format has no value type for an error, so it is stored as an empty string. The
        // calcext attribute, an extension of LibreOffice, marks it as an error, and the paragraph
        // carries the error's text.
        out += " office:value-type=\"string\" office:string-value=\"\" calcext:value-type=\"error\">" +
               paragraph(result.text);
    } else {
        // Without a stored result only the formula is written. The tag closes itself here, so the
        // method must return before the end tag below is added.
        return out + "/>";
    }
    return out + "</table:table-cell>";
}

// Writes one filled cell. The empty ones do not come here, as row joins them into repeated blanks.
std::string cell(const QvSheet& sheet, const Report& report, int r, int column) {
    const QvCell& c = sheetcell(sheet, r, column);
    std::string out = "<table:table-cell table:style-name=\"" + stylefor(sheet, report, r, column) + "\"";
    switch (c.kind) {
    case CELLNUMBER:
        // The number's text goes into the attribute as it is, so it has to be in the form XML
        // Schema takes for a float: a point for decimals and no grouping.
        out += " office:value-type=\"float\" office:value=\"" + c.value + "\">" + paragraph(c.value);
        break;
    case CELLFORMULA:
        // formulacell writes the end of the element itself, so this returns at once instead of
        // breaking out to the end tag below.
        return out + formulacell(c.value, c.result);
    default:
        out += " office:value-type=\"string\">" + paragraph(c.value);
        break;
    }
    return out + "</table:table-cell>";
}

// The row must hold at least one cell, or the search for the last one would run past the first
// column. table keeps to this by calling it only for rows that rowisempty has turned down.
std::string row(const QvSheet& sheet, const Report& report, int r) {
    int last = SHEETCOLUMNS;
    while (sheetcell(sheet, r, last).kind == CELLEMPTY) --last;
    std::string out = "<table:table-row>";
    int c = 1;
    while (c <= last) {
        // The count needs no bound, because column `last` is filled and stops it. With cells in
        // columns 1 and 5 only, this writes a cell, a blank repeated three times and a cell;
        // blanks after column 5 are left out.
        int empty = 0;
        while (sheetcell(sheet, r, c + empty).kind == CELLEMPTY) ++empty;
        if (empty > 0) {
            out += "<table:table-cell" + repeated("table:number-columns-repeated", empty) + "/>";
            c += empty;
        } else {
            out += cell(sheet, report, r, c);
            ++c;
        }
    }
    return out + "</table:table-row>\n";
}

// Gives the attribute for the table's start tag, with a range from A1 to the last row and column
// to print, or nothing when the page setup has no last row, so that no print range is set.
std::string printrange(const Report& report) {
    const PageSetup& page = report.page;
    if (page.lastrow == 0) return std::string();
    std::string table = quotedtable(report.table);
    return " table:print-ranges=\"" +
           xmlescape(table + ".A1:" + table + "." + columnname(page.lastcolumn) + std::to_string(page.lastrow)) + "\"";
}

// Writes the rows down to the last filled one. Empty rows are joined into one element with a
// repeat count, and the rows repeated on each page are wrapped in a group of their own.
std::string table(const QvSheet& sheet, const Report& report) {
    std::string out = "<table:table table:name=\"" + xmlescape(report.table) + "\" table:style-name=\"taReport\"" +
                      printrange(report) + ">" + columns(sheet, report) + "\n";
    int first = report.page.repeatfirstrow, lastheader = report.page.repeatlastrow;
    int last = SHEETROWS;
    while (last > 0 && rowisempty(sheet, last)) --last;
    // The repeated rows are closed only when the loop steps past their last row, so the rows must
    // reach at least that far even if the sheet's content ends above.
    if (first > 0 && last < lastheader) last = lastheader;
    // A table needs at least one row, so an empty sheet without repeated rows gets a blank one.
    if (last == 0) out += "<table:table-row><table:table-cell/></table:table-row>";
    int r = 1;
    while (r <= last) {
        if (first > 0 && r == first) out += "<table:table-header-rows>";
        int empty = 0;
        // A run of empty rows may cross neither the start nor the end of the repeated rows, since
        // their tags go between rows. If rows 3 to 5 repeat and rows 5 and 6 are empty, row 5 is
        // written alone, the group is closed, and row 6 starts a new run.
        int bound = first > 0 && r < first ? first : (first > 0 && r <= lastheader ? lastheader + 1 : last + 1);
        while (r + empty < bound && rowisempty(sheet, r + empty)) ++empty;
        if (empty > 0) {
            out += "<table:table-row" + repeated("table:number-rows-repeated", empty) +
                   "><table:table-cell/></table:table-row>\n";
            r += empty;
        } else {
            out += row(sheet, report, r);
            ++r;
        }
        if (first > 0 && r == lastheader + 1) out += "</table:table-header-rows>";
    }
    return out + "</table:table>";
}


// The chart's place on the summary, below its table, in inches.
constexpr double CHARTX = 0.2, CHARTY = 3.2, CHARTWIDTH = 9.0, CHARTHEIGHT = 4.4;
// Goes into the XML unescaped, both as the chart's title and as the frame's, so it must not
// contain characters such as & or <.
constexpr const char* CHARTTITLE = "Budget and actual by month";

// The range of one column from `first` to `last`, with the table's name at both ends. It still
// needs escaping, which the callers do because chartframe first joins several ranges into one
// attribute.
std::string summaryrange(const Summary& summary, int column, int first, int last) {
    std::string table = quotedtable(summary.name);
    return table + "." + columnname(column) + std::to_string(first) + ":" + table + "." + columnname(column) +
           std::to_string(last);
}

// One series over the twelve month rows, hence the 11 added to the first. Its label is a reference
// to the caption cell above the values, so a changed caption also changes the legend. The style
// has to be one of those defined in chartdocument.
std::string chartseries(const Summary& summary, int column, const char* kind, const char* style) {
    int last = SUMMARYFIRSTMONTHROW + 11;
    return std::string("<chart:series chart:style-name=\"") + style + "\" chart:class=\"" + kind +
           "\" chart:values-cell-range-address=\"" +
           xmlescape(summaryrange(summary, column, SUMMARYFIRSTMONTHROW, last)) + "\" chart:label-cell-address=\"" +
           xmlescape(quotedtable(summary.name) + "." + columnname(column) + std::to_string(SUMMARYCAPTIONROW)) +
           "\"/>";
}

// The chart: each month's budget and actual as columns, the cumulative
// figures as lines, the months along the bottom.
std::string chartdocument(const Summary& summary) {
    // The result has neither an XML declaration nor a root element, so it can be wrapped either as
    // the package's own chart part or as the document embedded by chartframe.
    int last = SUMMARYFIRSTMONTHROW + 11;
    std::string styles =
        "<office:automatic-styles>"
        "<style:style style:name=\"chBudget\" style:family=\"chart\"><style:graphic-properties"
        " draw:fill-color=\"#4472c4\" svg:stroke-color=\"#4472c4\"/></style:style>"
        "<style:style style:name=\"chActual\" style:family=\"chart\"><style:graphic-properties"
        " draw:fill-color=\"#ed7d31\" svg:stroke-color=\"#ed7d31\"/></style:style>"
        "<style:style style:name=\"chCumBudget\" style:family=\"chart\"><style:chart-properties"
        " chart:symbol-type=\"none\"/><style:graphic-properties svg:stroke-width=\"0.03in\""
        " svg:stroke-color=\"#1f3864\"/></style:style>"
        "<style:style style:name=\"chCumActual\" style:family=\"chart\"><style:chart-properties"
        " chart:symbol-type=\"none\"/><style:graphic-properties svg:stroke-width=\"0.03in\""
        " svg:stroke-color=\"#c55a11\"/></style:style>"
        "<style:style style:name=\"chAxis\" style:family=\"chart\"><style:chart-properties"
        " chart:display-label=\"true\" chart:tick-marks-major-outer=\"true\" chart:link-data-style-to-source=\"true\"/>"
        "<style:text-properties fo:font-size=\"8pt\"/></style:style>"
        "<style:style style:name=\"chWall\" style:family=\"chart\"><style:graphic-properties draw:fill=\"none\""
        " draw:stroke=\"none\"/></style:style>"
        "<style:style style:name=\"chPlot\" style:family=\"chart\"><style:chart-properties"
        " chart:include-hidden-cells=\"false\" chart:treat-empty-cells=\"leave-gap\"/></style:style>"
        "</office:automatic-styles>";
    // The chart's own class is bar, and each series names its class again, which lets lines stand
    // among the columns. The plot area's range covers columns A to C only; the cumulative series
    // in columns 6 and 7 come in through their own addresses.
    return styles + "<office:body><office:chart><chart:chart svg:width=\"" + number2(CHARTWIDTH) +
           "in\" svg:height=\"" + number2(CHARTHEIGHT) +
           "in\" chart:class=\"chart:bar\"><chart:title><text:p>" + CHARTTITLE +
           "</text:p></chart:title><chart:legend chart:legend-position=\"bottom\"/>"
           "<chart:plot-area chart:style-name=\"chPlot\" chart:data-source-has-labels=\"both\" table:cell-range-address=\"" +
           xmlescape(quotedtable(summary.name) + ".A" + std::to_string(SUMMARYCAPTIONROW) + ":" +
                     quotedtable(summary.name) + ".C" + std::to_string(last)) +
           "\"><chart:axis chart:dimension=\"x\" chart:name=\"primary-x\" chart:style-name=\"chAxis\"><chart:categories"
           " table:cell-range-address=\"" + xmlescape(summaryrange(summary, 1, SUMMARYFIRSTMONTHROW, last)) +
           "\"/></chart:axis><chart:axis chart:dimension=\"y\" chart:name=\"primary-y\" chart:style-name=\"chAxis\">"
           "<chart:grid chart:class=\"major\"/></chart:axis>" +
           chartseries(summary, 2, "chart:bar", "chBudget") + chartseries(summary, 3, "chart:bar", "chActual") +
           chartseries(summary, 6, "chart:line", "chCumBudget") + chartseries(summary, 7, "chart:line", "chCumActual") +
           "<chart:wall chart:style-name=\"chWall\"/><chart:floor/></chart:plot-area></chart:chart></office:chart></office:body>";
}

// The frame of the chart: a link to the package's object, or the object itself.
std::string chartframe(const Summary& summary, bool inline_) {
    // These ranges tell the reader which cells should redraw the chart when they change. They are
    // the months and the four charted columns, captions included, separated by blanks; a series
    // added to the chart belongs in this list too.
    int last = SUMMARYFIRSTMONTHROW + 11;
    std::string ranges;
    for (int c : {1, 2, 3, 6, 7}) ranges += (ranges.empty() ? "" : " ") + summaryrange(summary, c, SUMMARYCAPTIONROW, last);
    std::string out = "<table:shapes><draw:frame draw:z-index=\"0\" draw:name=\"Chart\" svg:x=\"" + number2(CHARTX) +
                      "in\" svg:y=\"" + number2(CHARTY) + "in\" svg:width=\"" + number2(CHARTWIDTH) +
                      "in\" svg:height=\"" + number2(CHARTHEIGHT) + "in\"><draw:object draw:notify-on-update-of-ranges=\"" +
                      xmlescape(ranges) + "\"";
    // The flat document has no package to link into, so the chart is written out in place. The
    // link in the other case must match the path under which odsparts adds the chart and
    // manifestxml lists it.
    if (inline_)
        out += "><office:document office:mimetype=\"application/vnd.oasis.opendocument.chart\" office:version=\"1.2\">" +
               chartdocument(summary) + "</office:document></draw:object>";
    else
        out += " xlink:href=\"./Object 1\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/>";
    return out + "<svg:title>" + CHARTTITLE + "</svg:title></draw:frame></table:shapes>";
}

// Formulas take the style of their own format, which serves as the index into CELLSTYLES; labels
// take the general style.
std::string summarystyle(const SummaryCell& c) {
    if (c.kind == CELLFORMULA) return CELLSTYLES[c.format].name;
    return "ceG";
}

std::string summarytable(const Report& report, bool inline_) {
    const Summary& summary = report.summary;
    std::string out = "<table:table table:name=\"" + xmlescape(summary.name) + "\" table:style-name=\"taReport\">" +
                      chartframe(summary, inline_);
    // These widths are named without the page break suffix. columnstyles defines them only when a
    // summary was made, which is also the only case in which body calls this method.
    for (int c = 1; c <= SUMMARYCOLUMNS; ++c)
        out += "<table:table-column table:style-name=\"co" + std::to_string(summarywidth(summary, c)) +
               "\" table:default-cell-style-name=\"ceG\"/>";
    // Between the visible columns and the helpers lie ordinary blank ones; from SUMMARYHELPERS to
    // the last column they are collapsed. With 8 visible columns, helpers from column 11 and 14 in
    // all, that makes 2 blank and 4 hidden. The chart leaves hidden cells out, so a charted column
    // must not be among the helpers.
    out += "<table:table-column table:number-columns-repeated=\"" + std::to_string(SUMMARYHELPERS - 1 - SUMMARYCOLUMNS) +
           "\" table:default-cell-style-name=\"ceG\"/><table:table-column table:visibility=\"collapse\""
           " table:number-columns-repeated=\"" + std::to_string(summary.columns - SUMMARYHELPERS + 1) +
           "\" table:default-cell-style-name=\"ceG\"/>\n";
    for (int r = 1; r <= summary.rows; ++r) {
        out += "<table:table-row>";
        // Blank cells are only counted here and written as one element when a filled cell follows,
        // so blanks at the end of a row are dropped.
        int empty = 0;
        for (int c = 1; c <= summary.columns; ++c) {
            const SummaryCell& cell = summarycell(summary, r, c);
            if (cell.kind == CELLEMPTY) {
                ++empty;
                continue;
            }
            if (empty > 0) out += "<table:table-cell" + repeated("table:number-columns-repeated", empty) + "/>";
            empty = 0;
            out += "<table:table-cell table:style-name=\"" + summarystyle(cell) + "\"";
            if (cell.kind == CELLLABEL) out += " office:value-type=\"string\">" + paragraph(cell.text) + "</table:table-cell>";
            else out += formulacell(cell.openformula, cell.value);
        }
        // If the count covers the whole width, nothing was written for this row, and a row has to
        // contain at least one cell.
        if (empty == summary.columns) out += "<table:table-cell/>";
        out += "</table:table-row>\n";
    }
    return out + "</table:table>";
}

// The last row and column of the sheet that hold a cell (1, 1 for an empty one).
Area sheetbox(const QvSheet& sheet, const std::string& table) {
    // Starting from 1, 1 and only ever growing, the box begins at A1 even where the first cells
    // are blank, and an empty sheet gives A1 alone.
    Area box{table, 1, 1, 1, 1};
    for (int r = 1; r <= SHEETROWS; ++r)
        for (int c = 1; c <= SHEETCOLUMNS; ++c)
            if (sheetcell(sheet, r, c).kind != CELLEMPTY) {
                box.bottom = std::max(box.bottom, r);
                box.right = std::max(box.right, c);
            }
    return box;
}

// Runs over all the summary's columns, so the collapsed helper columns fall within the box as
// well.
Area summarybox(const Summary& summary) {
    Area box{summary.name, 1, 1, 1, 1};
    for (int r = 1; r <= summary.rows; ++r)
        for (int c = 1; c <= summary.columns; ++c)
            if (summarycell(summary, r, c).kind != CELLEMPTY) {
                box.bottom = std::max(box.bottom, r);
                box.right = std::max(box.right, c);
            }
    return box;
}

// The converter's mark (workbookmark.h) and its names (refresh.h): named
// ranges and expressions of the document.
std::string mark(const QvSheet& sheet, const Report& report) {
    // The names come after the tables they refer to, where the format wants them. The summary's
    // range is left out when there is no summary, as its address would point to a table that does
    // not exist.
    std::string out = "<table:named-expressions>" + odsrangename(AREANAMES[AREASHEET], sheetbox(sheet, report.table));
    if (report.summary.made) out += odsrangename(AREANAMES[AREASUMMARY], summarybox(report.summary));
    // Both are named texts rather than ranges; the second keeps the sheet's name itself as its
    // value.
    return out + odstextname(MARKNAME, report.table, MARKVALUE) + odstextname(SOURCENAME, report.table, report.table) +
           "</table:named-expressions>";
}

// `inline_` matters only for the chart: true writes it within the content, false links to the
// package's separate part.
std::string body(const QvSheet& sheet, const Report& report, bool inline_) {
    return "<office:body><office:spreadsheet>" + table(sheet, report) +
           (report.summary.made ? summarytable(report, inline_) : std::string()) + mark(sheet, report) +
           "</office:spreadsheet></office:body>";
}

std::string metabody(const Report& report) {
    const char* subject = report.layout.istemplate ? "Budget and actual by month, quarter and year" : "Accounts";
    return "<office:meta><meta:generator>glqv-convert</meta:generator><dc:title>" + xmlescape(report.page.title) +
           "</dc:title><dc:subject>" + subject +
           "</dc:subject><meta:initial-creator>glqv-convert</meta:initial-creator><dc:creator>glqv-convert"
           "</dc:creator></office:meta>";
}

std::string configitem(const char* name, const char* type, int value) {
    return std::string("<config:config-item config:name=\"") + name + "\" config:type=\"" + type + "\">" +
           std::to_string(value) + "</config:config-item>";
}

// The view: panes frozen below the caption rows and right of the name column.
std::string settingsbody(const Report& report) {
    const PageSetup& page = report.page;
    // Names the sheet as the active table, so the document opens there and not on the summary, for
    // which no view is stored.
    std::string out = "<office:settings><config:config-item-set config:name=\"ooo:view-settings\">"
                      "<config:config-item-map-indexed config:name=\"Views\"><config:config-item-map-entry>"
                      "<config:config-item config:name=\"ViewId\" config:type=\"string\">view1</config:config-item>"
                      "<config:config-item config:name=\"ActiveTable\" config:type=\"string\">" +
                      xmlescape(report.table) +
                      "</config:config-item><config:config-item-map-named config:name=\"Tables\">"
                      "<config:config-item-map-entry config:name=\"" + xmlescape(report.table) + "\">";
    // Mode 2 stands for frozen panes and 0 for none, each direction on its own: a sheet may have
    // frozen rows without frozen columns.
    out += configitem("HorizontalSplitMode", "short", page.freezecolumns > 0 ? 2 : 0);
    out += configitem("VerticalSplitMode", "short", page.freezerows > 0 ? 2 : 0);
    // For frozen panes the split position counts columns or rows, not a distance on the screen.
    out += configitem("HorizontalSplitPosition", "int", page.freezecolumns);
    out += configitem("VerticalSplitPosition", "int", page.freezerows);
    out += configitem("ActiveSplitRange", "short", page.freezerows > 0 ? 3 : 2);
    out += configitem("PositionLeft", "int", 0);
    // The first column shown in the right pane, counted from 0. With one frozen column this is 1,
    // the second column, so the pane goes on right after the frozen part; PositionBottom does the
    // same for rows.
    out += configitem("PositionRight", "int", page.freezecolumns);
    out += configitem("PositionTop", "int", 0);
    out += configitem("PositionBottom", "int", page.freezerows);
    return out + "</config:config-item-map-entry></config:config-item-map-named></config:config-item-map-entry>"
                 "</config:config-item-map-indexed></config:config-item-set></office:settings>";
}

}  // namespace

// Both kinds of quotes are replaced too, so the result fits in attributes as well as in text. Each
// character is looked at once, so text must be escaped just once: a second pass would turn &amp;
// into &amp;amp;. Bytes of UTF-8 sequences pass unchanged.
std::string xmlescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Readers of the format collapse a run of blanks into one and drop those at the ends of a
// paragraph, so blanks that must survive are written as text:s elements. The text between them is
// escaped here; the caller must not escape it beforehand.
std::string paragraph(std::string_view text) {
    if (text.empty()) return "<text:p/>";
    std::string out = "<text:p>";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t blanks = 0;
        while (pos + blanks < text.size() && text[pos + blanks] == ' ') ++blanks;
        if (blanks == 0) {
            std::size_t end = text.find(' ', pos);
            if (end == std::string_view::npos) end = text.size();
            out += xmlescape(text.substr(pos, end - pos));
            pos = end;
            continue;
        }
        // A run between other characters can keep one real blank and needs elements only for the
        // rest: three blanks become one blank and a text:s for 2, and a single blank stays as it
        // is. At either end of the text every blank is marked, as a real one would be lost.
        bool inside = pos > 0 && pos + blanks < text.size();
        std::size_t marked = inside ? blanks - 1 : blanks;
        if (inside) out += ' ';
        if (marked == 1) out += "<text:s/>";
        if (marked > 1) out += "<text:s text:c=\"" + std::to_string(marked) + "\"/>";
        pos += blanks;
    }
    return out + "</text:p>";
}

// An absolute cell address without its table, such as .$B$3, for the caller to put a table name
// before or to use as a range's second corner.
static std::string odscell(int row, int column) {
    return ".$" + columnname(column) + "$" + std::to_string(row);
}

// The range is absolute, so it does not move with the base cell. Its second corner leaves out the
// table's name and so lies in the same table, as in $'Accounts'.$A$1:.$H$40. `name` is written
// unescaped and has to be a plain identifier.
std::string odsrangename(const char* name, const Area& box) {
    std::string table = "$" + quotedtable(box.table);
    return std::string("<table:named-range table:name=\"") + name + "\" table:base-cell-address=\"" +
           xmlescape(table + ".$A$1") + "\" table:cell-range-address=\"" +
           xmlescape(table + odscell(box.top, box.left) + ":" + odscell(box.bottom, box.right)) + "\"/>";
}

// Stores a text as a formula that is a string constant. Two kinds of quoting apply, in this order:
// quotes within the text are doubled for the formula, then the whole is escaped for the attribute.
// The text a"b becomes of:="a""b" before escaping.
std::string odstextname(const char* name, std::string_view table, std::string_view text) {
    std::string constant = "of:=\"";
    for (char c : text) constant += c == '"' ? std::string("\"\"") : std::string(1, c);
    return std::string("<table:named-expression table:name=\"") + name + "\" table:base-cell-address=\"" +
           xmlescape("$" + quotedtable(table) + ".$A$1") + "\" table:expression=\"" + xmlescape(constant + "\"") +
           "\"/>";
}

std::string tablename(std::string_view filename) {
    std::size_t slash = filename.find_last_of('/');
    if (slash != std::string_view::npos) filename = filename.substr(slash + 1);
    std::size_t dot = filename.find_last_of('.');
    // A dot at the very start is not taken for an extension, so .budget keeps its name. Only the
    // last extension is cut: a.b.c becomes a.b.
    if (dot != std::string_view::npos && dot > 0) filename = filename.substr(0, dot);
    std::string name;
    for (char c : filename) {
        // Blanks, control characters, anything outside ASCII and the marks that have a meaning in
        // addresses become underscores, so "my budget" gives my_budget. It works byte by byte: a
        // letter of two bytes in UTF-8 gives two underscores, and the limit of 31 below counts the
        // same way.
        bool plain = c > ' ' && c < 127 && std::string_view("[]*?:/\\'").find(c) == std::string_view::npos;
        name += plain ? c : '_';
        if (name.size() == 31) break;
    }
    // Nothing is left when the path ends in a slash, for instance, yet a table must have a name.
    return name.empty() ? std::string("Sheet1") : name;
}

// Gives the same text as the content.xml part of odsparts, so a change to the makeup of one
// belongs in the other as well.
std::string contentxml(const QvSheet& sheet, std::string_view name) {
    Report report = reportof(sheet, name);
    return std::string(XMLHEAD) + "<office:document-content" + NAMESPACES + ">" + FONTFACES +
           automaticstyles(report) + body(sheet, report, false) + "</office:document-content>\n";
}

namespace {

// Each part has to be listed under the very path odsparts gives it. The chart's folder has an
// entry of its own, whose media type tells the reader that the object is a chart.
std::string manifestxml(bool chart) {
    return std::string(XMLHEAD) +
           "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\""
           " manifest:version=\"1.2\">"
           "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" manifest:media-type=\"" +
           std::string(ODSMIMETYPE) +
           "\"/>"
           "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
           "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
           "<manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>"
           "<manifest:file-entry manifest:full-path=\"settings.xml\" manifest:media-type=\"text/xml\"/>" +
           std::string(chart ? "<manifest:file-entry manifest:full-path=\"Object 1/\" manifest:version=\"1.2\""
                               " manifest:media-type=\"application/vnd.oasis.opendocument.chart\"/>"
                               "<manifest:file-entry manifest:full-path=\"Object 1/content.xml\""
                               " manifest:media-type=\"text/xml\"/>"
                             : "") +
           "</manifest:manifest>\n";
}

}  // namespace

std::vector<OdsPart> odsparts(const QvSheet& sheet, std::string_view name) {
    Report report = reportof(sheet, name);
    std::vector<OdsPart> parts;
    parts.push_back({"META-INF/manifest.xml", manifestxml(report.summary.made)});
    parts.push_back({"content.xml", std::string(XMLHEAD) + "<office:document-content" + NAMESPACES + ">" +
                                        FONTFACES + automaticstyles(report) + body(sheet, report, false) +
                                        "</office:document-content>\n"});
    // The page layout is placed here and not in content.xml, because the master page that names it
    // stands in this part.
    parts.push_back({"styles.xml", std::string(XMLHEAD) + "<office:document-styles" + NAMESPACES + ">" + FONTFACES +
                                       commonstyles() + "<office:automatic-styles>" + pagelayout(report.page) +
                                       "</office:automatic-styles>" + masterstyles(report.page) +
                                       "</office:document-styles>\n"});
    parts.push_back({"meta.xml", std::string(XMLHEAD) + "<office:document-meta" + NAMESPACES + ">" +
                                     metabody(report) + "</office:document-meta>\n"});
    parts.push_back({"settings.xml", std::string(XMLHEAD) + "<office:document-settings" + NAMESPACES + ">" +
                                         settingsbody(report) + "</office:document-settings>\n"});
    // The same condition governs the manifest's entries and the frame that links to this path, so
    // the three agree.
    if (report.summary.made)
        parts.push_back({"Object 1/content.xml", std::string(XMLHEAD) + "<office:document-content" + NAMESPACES + ">" +
                                                     chartdocument(report.summary) + "</office:document-content>\n"});
    return parts;
}

std::string flatxml(const QvSheet& sheet, std::string_view name) {
    Report report = reportof(sheet, name);
    std::string styles = automaticstyles(report);
    // A single document has room for only one element of automatic styles, so the page layout,
    // which the package keeps in styles.xml, is slipped in just before the closing tag.
    styles.insert(styles.size() - std::string("</office:automatic-styles>").size(), pagelayout(report.page));
    // The format fixes this order: meta, settings, fonts, styles, automatic styles, master styles,
    // body. The chart is embedded here, since a single file has no other part to link to.
    return std::string(XMLHEAD) + "<office:document" + NAMESPACES + " office:mimetype=\"" +
           std::string(ODSMIMETYPE) + "\">" + metabody(report) + settingsbody(report) + FONTFACES + commonstyles() +
           styles + masterstyles(report.page) + body(sheet, report, true) + "</office:document>\n";
}
