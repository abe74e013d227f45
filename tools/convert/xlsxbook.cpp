// The workbook written with libxlsxwriter.
#include "xlsxbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "budgetlayout.h"
#include "cellformat.h"
#include "exact.h"
#include "odszip.h"
#include "pagesetup.h"
#include "refresh.h"
#include "summary.h"
#include "workbookmark.h"
#include "xlsxpatch.h"

namespace {

// Writes a sheet as an .xlsx file through libxlsxwriter, then amends the finished package in
// memory. xlsxworkbook() creates the book on the scratch path, makes the formats that both
// worksheets share, and sends columns, cells, conditional formats, page setup, summary and defined
// names to the library. One status runs through these steps, so the first failure skips the rest.
// workbook_close() writes the file and frees the book with its formats, so these pointers are
// valid only until then. The bytes are then read back, the scratch file is removed, and single XML
// parts are replaced.
struct Formats {
    lxw_format* shown[SHOWHIDDEN + 1] = {};  // by ShownFormat
    lxw_format* quiet = nullptr;             // conditional: an Actual not available
    lxw_format* over = nullptr;              // conditional: past the budget
    lxw_format* near = nullptr;              // conditional: near it
};

// Null `numbers` leaves the General number format. Without memory the result is null, which the
// library's cell writers take as no format.
lxw_format* fontformat(lxw_workbook* book, const char* numbers, bool left) {
    lxw_format* f = workbook_add_format(book);
    if (f == nullptr) return nullptr;
    format_set_font_name(f, "Courier New");
    format_set_font_size(f, 10);
    if (numbers != nullptr) format_set_num_format(f, numbers);
    if (left) {
        format_set_align(f, LXW_ALIGN_LEFT);
        format_set_indent(f, 1);
    }
    return f;
}

// A `fill` of 0 sets no background at all, as for the grey of #N/A, which changes the font colour
// alone.
lxw_format* colourformat(lxw_workbook* book, lxw_color_t font, lxw_color_t fill) {
    lxw_format* f = workbook_add_format(book);
    if (f == nullptr) return nullptr;
    format_set_font_color(f, font);
    if (fill != 0) format_set_bg_color(f, fill);
    return f;
}

Formats makeformats(lxw_workbook* book) {
    Formats formats;
    formats.shown[SHOWGENERAL] = fontformat(book, nullptr, false);
    formats.shown[SHOWFIXED] = fontformat(book, "0.00", false);
    formats.shown[SHOWAMOUNT] = fontformat(book, "#,##0.00", false);
    formats.shown[SHOWMONEY] = fontformat(book, "$#,##0.00", false);
    formats.shown[SHOWPERCENT] = fontformat(book, "0.00%", false);
    formats.shown[SHOWLEFT] = fontformat(book, nullptr, true);
    formats.shown[SHOWHIDDEN] = fontformat(book, ";;;", false);
    formats.quiet = colourformat(book, 0xA6A6A6, 0);
    formats.over = colourformat(book, 0x9C0006, 0xFFC7CE);
    formats.near = colourformat(book, 0x9C5700, 0xFFEB9C);
    return formats;
}

// from_chars ignores the locale, so the decimal separator is a point wherever the program runs.
// Text that does not begin with a number leaves the 0.
double todouble(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The text cut to the longest a cell holds, at a character's start.
std::string celltext(const std::string& text) {
    if (text.size() <= XLSXTEXTMAX) return text;
    // The limit is applied to bytes, which are never fewer than the characters. text[cut] is the
    // first byte left out; while it is a UTF-8 continuation byte the cut moves back. A three-byte
    // character at offsets 32766 to 32768 moves it from 32767 to 32766, so the character is
    // dropped whole.
    std::size_t cut = XLSXTEXTMAX;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

lxw_error writecell(lxw_worksheet* sheet, const QvSheet& qv, const Formats& formats, int r, int c) {
    const QvCell& cell = sheetcell(qv, r, c);
    lxw_format* f = formats.shown[shownformat(qv, r, c)];
    // The sheet counts rows and columns from 1, the library from 0.
    lxw_row_t row = static_cast<lxw_row_t>(r - 1);
    lxw_col_t col = static_cast<lxw_col_t>(c - 1);
    switch (cell.kind) {
    case CELLNUMBER:
        return worksheet_write_number(sheet, row, col, todouble(cell.value), f);
    case CELLFORMULA: {
        std::string formula = excelformula(cell.formula);
        // Past the limit the formula is given up and its computed value stands in the cell as a
        // constant: a number as a number, anything else as its text.
        if (formula.size() > XLSXFORMULAMAX) {
            if (cell.result.kind == VALNUMBER)
                return worksheet_write_number(sheet, row, col, todouble(exacttext(cell.result.number, 17)), f);
            return worksheet_write_string(sheet, row, col, celltext(cell.result.text).c_str(), f);
        }
        if (cell.result.kind == VALNUMBER)
            return worksheet_write_formula_num(sheet, row, col, formula.c_str(), f,
                                               todouble(exacttext(cell.result.number, 17)));
        // Errors pass through here too, stored as text results for now; xlsxworkbook() has
        // markerrorcells() turn them into real error values once the package is written.
        return worksheet_write_formula_str(sheet, row, col, formula.c_str(), f, celltext(cell.result.text).c_str());
    }
    case CELLLABEL:
    case CELLTEXT:
        // A blank cell keeps its format, which a cell not written at all would take from its
        // column.
        if (cell.value.empty()) return worksheet_write_blank(sheet, row, col, f);
        return worksheet_write_string(sheet, row, col, celltext(cell.value).c_str(), f);
    default:
        return LXW_NO_ERROR;
    }
}

// True only when the formula's root node is FNA itself; an @NA deeper inside a larger formula does
// not count. The test of the root comes first because a negative one cannot index the nodes.
bool isna(const QvCell& c) {
    return c.kind == CELLFORMULA && c.formula.root >= 0 &&
           c.formula.nodes[static_cast<std::size_t>(c.formula.root)].kind == FNA;
}

// A conditional format of a formula on the cells of column `column`, rows
// `first` to `last` (the formula relative to the first).
lxw_error conditional(lxw_worksheet* sheet, int first, int last, int column, const std::string& formula,
                      lxw_format* format) {
    lxw_conditional_format rule = {};
    rule.type = LXW_CONDITIONAL_TYPE_FORMULA;
    rule.value_string = const_cast<char*>(formula.c_str());
    rule.format = format;
    lxw_col_t col = static_cast<lxw_col_t>(column - 1);
    return worksheet_conditional_format_range(sheet, static_cast<lxw_row_t>(first - 1), col,
                                              static_cast<lxw_row_t>(last - 1), col, &rule);
}

// #N/A in light grey where a formula is @NA alone (an Actual not available),
// over each column's runs of such cells.
lxw_error quietactuals(lxw_worksheet* sheet, const QvSheet& qv, const Formats& formats) {
    lxw_error status = LXW_NO_ERROR;
    for (int c = 1; status == LXW_NO_ERROR && c <= SHEETCOLUMNS; ++c) {
        for (int r = 1; status == LXW_NO_ERROR && r <= SHEETROWS; ++r) {
            if (!isna(sheetcell(qv, r, c))) continue;
            int last = r;
            while (last < SHEETROWS && isna(sheetcell(qv, last + 1, c))) ++last;
            // One rule covers the whole run, its formula written for the top cell. With such cells
            // in rows 5 to 8, the rule spans 5 to 8 and tests row 5, and the program reading it
            // shifts the reference for the rows below. r then becomes 8, so the search goes on at
            // row 9.
            status = conditional(sheet, r, last, c, "=ISNA(" + columnname(c) + std::to_string(r) + ")", formats.quiet);
            r = last;
        }
    }
    return status;
}

// The Utilization columns coloured by their budget's sign: red past the
// budget, amber near it.
lxw_error budgetcolours(lxw_worksheet* sheet, const BudgetLayout& layout, const Formats& formats) {
    // A template without rows below its head would give a range that ends before it starts.
    if (layout.lastrow < TEMPLATEFIRSTROW) return LXW_NO_ERROR;
    const std::pair<int, int> uses[] = {{YTDUSE, YTDBUDGET}, {YEARUSE, YEARBUDGET}};
    lxw_error status = LXW_NO_ERROR;
    for (const auto& [use, budget] : uses) {
        std::string cell = columnname(use) + std::to_string(TEMPLATEFIRSTROW);
        // The dollar sign fixes the budget's column while the row stays relative, so each row is
        // tested against its own budget.
        std::string base = "$" + columnname(budget) + std::to_string(TEMPLATEFIRSTROW);
        // The direction turns with the budget's sign. With a positive budget, 1.05 is over, 0.95
        // near and 0.5 uncoloured; with a negative one, 0.85 is over, 0.95 near and 1.05
        // uncoloured. A budget of zero meets neither condition.
        std::string over = "=OR(AND(" + base + ">0," + cell + ">1),AND(" + base + "<0," + cell + "<0.9))";
        std::string near = "=OR(AND(" + base + ">0," + cell + ">=0.9),AND(" + base + "<0," + cell + "<1))";
        // The two conditions overlap: 1.05 on a positive budget also satisfies the near rule. The
        // rule added first has the higher priority, so the over rule must come before the near one
        // for red to win.
        if (status == LXW_NO_ERROR) status = conditional(sheet, TEMPLATEFIRSTROW, layout.lastrow, use, over, formats.over);
        if (status == LXW_NO_ERROR) status = conditional(sheet, TEMPLATEFIRSTROW, layout.lastrow, use, near, formats.near);
    }
    return status;
}

// The header's text with its codes' "&" doubled.
std::string headertext(const std::string& text) {
    // &C centres what follows. An ampersand opens a code in a header, so a title "R&D" has to be
    // written as "&CR&&D" to show as it is.
    std::string out = "&C";
    for (char c : text) out += c == '&' ? std::string("&&") : std::string(1, c);
    // The library refuses headers beyond 255 characters, and its error would fail the whole
    // workbook over a long title.
    if (out.size() > 250) out.resize(250);
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80) != 0) out.pop_back();
    return out;
}

lxw_error printsetup(lxw_worksheet* sheet, const PageSetup& page) {
    worksheet_set_landscape(sheet);
    worksheet_set_paper(sheet, 9);  // A4
    // Left, right, top and bottom, in inches; the extra 0.3 at top and bottom leaves room for the
    // header and footer.
    worksheet_set_margins(sheet, PAGEMARGIN, PAGEMARGIN, PAGEMARGIN + 0.3, PAGEMARGIN + 0.3);
    std::string header = headertext(page.title);
    lxw_error status = worksheet_set_header(sheet, header.c_str());
    if (status == LXW_NO_ERROR) status = worksheet_set_footer(sheet, "&CPage &P of &N");
    // With no last row there is nothing to lay out, and the subtractions below would turn 0 into a
    // huge unsigned row.
    if (page.lastrow == 0) return status;
    // A first row of 0 means that no rows repeat; it must not reach the subtraction either.
    if (status == LXW_NO_ERROR && page.repeatfirstrow > 0)
        status = worksheet_repeat_rows(sheet, static_cast<lxw_row_t>(page.repeatfirstrow - 1),
                                       static_cast<lxw_row_t>(page.repeatlastrow - 1));
    if (status == LXW_NO_ERROR && page.repeatcolumns > 0)
        status = worksheet_repeat_columns(sheet, 0, static_cast<lxw_col_t>(page.repeatcolumns - 1));
    if (status == LXW_NO_ERROR)
        status = worksheet_print_area(sheet, 0, 0, static_cast<lxw_row_t>(page.lastrow - 1),
                                      static_cast<lxw_col_t>(page.lastcolumn - 1));
    // The library reads the breaks up to the first 0, so the array starts as zeros and one must
    // remain after the last break. That leaves room for eight at most.
    lxw_col_t breaks[9] = {};
    // The library's number is the zero-based column that starts the new page: 14 in page.breaks
    // goes in as 13, a break between columns M and N.
    for (int k = 0; k < page.breakcount; ++k) breaks[k] = static_cast<lxw_col_t>(page.breaks[k] - 1);
    if (status == LXW_NO_ERROR && page.breakcount > 0) status = worksheet_set_v_pagebreaks(sheet, breaks);
    worksheet_set_print_scale(sheet, static_cast<uint16_t>(page.scale));
    if (page.freezerows > 0 || page.freezecolumns > 0)
        worksheet_freeze_panes(sheet, static_cast<lxw_row_t>(page.freezerows),
                               static_cast<lxw_col_t>(page.freezecolumns));
    return status;
}

// A summary cell: a label, or a formula with its value stored.
lxw_error writesummarycell(lxw_worksheet* sheet, const SummaryCell& cell, const Formats& formats, int r, int c) {
    lxw_row_t row = static_cast<lxw_row_t>(r - 1);
    lxw_col_t col = static_cast<lxw_col_t>(c - 1);
    // Only formula cells use their own format; labels take the general one, whatever their format
    // field says.
    lxw_format* f = formats.shown[cell.kind == CELLFORMULA ? cell.format : SHOWGENERAL];
    if (cell.kind == CELLLABEL) return worksheet_write_string(sheet, row, col, cell.text.c_str(), f);
    if (cell.kind != CELLFORMULA) return LXW_NO_ERROR;
    if (cell.value.kind == VALNUMBER)
        return worksheet_write_formula_num(sheet, row, col, cell.excelformula.c_str(), f,
                                           todouble(exacttext(cell.value.number, 17)));
    // An error result is stored as text at first, as in writecell(), and marked as an error after
    // the book is closed.
    return worksheet_write_formula_str(sheet, row, col, cell.excelformula.c_str(), f, cell.value.text.c_str());
}

// Builds a fixed reference for the chart. Sheet "Bob's", column 2, rows 5 to 16 gives
// ='Bob''s'!$B$5:$B$16; with `last` equal to `first` it names the single cell $B$5. The quotes are
// put round every name, so spaces in it do no harm, and an apostrophe inside is doubled.
std::string absolute(const std::string& sheet, int column, int first, int last) {
    std::string quoted = "'";
    for (char c : sheet) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    quoted += "'";
    std::string col = "$" + columnname(column) + "$";
    return "=" + quoted + "!" + col + std::to_string(first) + (last > first ? ":" + col + std::to_string(last) : "");
}

// The summary sheet: its cells, its widths, its hidden helpers and its chart
// (the monthly budget and actual as columns; the cumulative figures, drawn as
// lines once the workbook is written, see seriesaslines()).
lxw_error writesummary(lxw_workbook* book, const Summary& summary, const Formats& formats, const PageSetup& page) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, summary.name.c_str());
    if (sheet == nullptr) return LXW_ERROR_MEMORY_MALLOC_FAILED;
    lxw_error status = LXW_NO_ERROR;
    for (int c = 1; status == LXW_NO_ERROR && c <= SUMMARYCOLUMNS; ++c) {
        status = worksheet_set_column(sheet, static_cast<lxw_col_t>(c - 1), static_cast<lxw_col_t>(c - 1),
                                      8.64 * summarywidth(summary, c) / 8, formats.shown[SHOWGENERAL]);
    }
    // Hidden twice over: the columns are not shown, and their format displays nothing if someone
    // unhides them. The values stay available to the formulas.
    lxw_row_col_options hidden = {};
    hidden.hidden = 1;
    if (status == LXW_NO_ERROR)
        status = worksheet_set_column_opt(sheet, static_cast<lxw_col_t>(SUMMARYHELPERS - 1),
                                          static_cast<lxw_col_t>(summary.columns - 1), LXW_DEF_COL_WIDTH,
                                          formats.shown[SHOWHIDDEN], &hidden);
    for (int r = 1; status == LXW_NO_ERROR && r <= summary.rows; ++r)
        for (int c = 1; status == LXW_NO_ERROR && c <= summary.columns; ++c)
            status = writesummarycell(sheet, summarycell(summary, r, c), formats, r, c);
    if (status != LXW_NO_ERROR) return status;

    lxw_chart* chart = workbook_add_chart(book, LXW_CHART_COLUMN);
    if (chart == nullptr) return LXW_ERROR_MEMORY_MALLOC_FAILED;
    // Twelve months, both ends included.
    int first = SUMMARYFIRSTMONTHROW, last = SUMMARYFIRSTMONTHROW + 11;
    std::string categories = absolute(summary.name, 1, first, last);
    // The order of the columns becomes the order of the series. xlsxworkbook() later calls
    // seriesaslines() with 2 to draw the cumulative ones as lines, so a change to this list has to
    // be matched there.
    for (int c : {2, 3, 6, 7}) {
        std::string values = absolute(summary.name, c, first, last);
        lxw_chart_series* series = chart_add_series(chart, categories.c_str(), values.c_str());
        if (series == nullptr) return LXW_ERROR_MEMORY_MALLOC_FAILED;
        // The name is a reference to the caption cell, not a copy of its text, so the legend
        // follows the caption.
        std::string name = absolute(summary.name, c, SUMMARYCAPTIONROW, SUMMARYCAPTIONROW);
        chart_series_set_name(series, name.c_str());
    }
    chart_title_set_name(chart, "Budget and actual by month");
    chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
    // Keeps the month labels at the bottom of the plot even when negative amounts draw columns
    // below the axis.
    chart_axis_set_label_position(chart->x_axis, LXW_CHART_AXIS_LABEL_POSITION_LOW);
    chart_axis_set_num_format(chart->y_axis, "#,##0");
    lxw_chart_options place = {};
    place.x_offset = 10;
    // Scales are relative to the library's default chart of 480 by 288 pixels. At 96 pixels an
    // inch, 9 inches are 864 pixels, a scale of 1.8, and 4.4 inches are 422.4, a scale of about
    // 1.47.
    place.x_scale = 9.0 * 96 / 480;
    place.y_scale = 4.4 * 96 / 288;
    // The row here counts from 0, so last + 1 is sheet row last + 2 and one row stays free between
    // the months and the chart.
    status = worksheet_insert_chart_opt(sheet, static_cast<lxw_row_t>(last + 1), 0, chart, &place);
    worksheet_set_landscape(sheet);
    worksheet_set_paper(sheet, 9);
    worksheet_set_margins(sheet, PAGEMARGIN, PAGEMARGIN, PAGEMARGIN + 0.3, PAGEMARGIN + 0.3);
    std::string header = headertext(page.title);
    if (status == LXW_NO_ERROR) status = worksheet_set_header(sheet, header.c_str());
    if (status == LXW_NO_ERROR) status = worksheet_set_footer(sheet, "&CPage &P of &N");
    // The summary goes on one page, table and chart together, instead of using the scale and
    // breaks of the main sheet.
    worksheet_fit_to_pages(sheet, 1, 1);
    return status;
}

// The last row (or column) that holds a cell of the sheet; 1 for an empty sheet.
int lastcell(const QvSheet& qv, bool row) {
    int last = 1;
    // Rows and columns are measured separately: cells at row 20, column 2 and at row 3, column 9
    // give 20 and 9, so the box drawn from them encloses both.
    for (int r = 1; r <= SHEETROWS; ++r)
        for (int c = 1; c <= SHEETCOLUMNS; ++c)
            if (sheetcell(qv, r, c).kind != CELLEMPTY) last = std::max(last, row ? r : c);
    return last;
}

// A range name's formula: the table's box from $A$1 to the row and column given.
std::string areaname(const std::string& table, int rows, int columns) {
    // Quotes the name as absolute() does, so "Bob's" with 40 rows and 12 columns gives
    // ='Bob''s'!$A$1:$L$40.
    std::string quoted = "='";
    for (char c : table) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    std::string last = "$" + columnname(columns) + "$" + std::to_string(rows);
    return quoted + "'!$A$1:" + last;
}

// A path without a slash lies in the current directory, given as "."; a file directly under the
// root gives "/" rather than an empty string.
std::string directoryof(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool readback(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

bool xlsxworkbook(const QvSheet& qv, std::string_view name, const std::string& scratch, std::string& bytes,
                  std::string& error) {
    std::string tmpdir = directoryof(scratch);
    lxw_workbook_options options = {};
    options.constant_memory = LXW_FALSE;
    options.tmpdir = tmpdir.data();
    lxw_workbook* book = workbook_new_opt(scratch.c_str(), &options);
    if (book == nullptr) {
        error = "xlsx: cannot start the workbook";
        // The caller has reserved this path, so each way out of the function removes the file,
        // whether or not the library wrote it.
        std::remove(scratch.c_str());
        return false;
    }
    // The library wants a string ended by a null byte, which a string_view does not promise.
    std::string sheetname(name);
    lxw_worksheet* sheet = workbook_add_worksheet(book, sheetname.c_str());
    Formats formats = makeformats(book);
    // A missing worksheet becomes a status here, and the steps that use the sheet test the status
    // first, so none of them receives the null pointer.
    lxw_error status = sheet == nullptr ? LXW_ERROR_MEMORY_MALLOC_FAILED : LXW_NO_ERROR;
    BudgetLayout layout = budgetlayout(qv);
    ColumnWidths widths = fittedwidths(qv);
    PageSetup page = pagesetup(qv, layout, widths, name);

    for (int c = 1; status == LXW_NO_ERROR && c <= SHEETCOLUMNS; ++c) {
        int width = widths.of[c];
        // Without a fitted width the column keeps the library's default; a width of 12 characters
        // becomes 8.64 x 12 / 8 = 12.96 units.
        double units = width > 0 ? 8.64 * width / 8 : LXW_DEF_COL_WIDTH;
        if (units < 0) units = 0;
        status = worksheet_set_column(sheet, static_cast<lxw_col_t>(c - 1), static_cast<lxw_col_t>(c - 1), units,
                                      formats.shown[SHOWGENERAL]);
    }
    for (int r = 1; status == LXW_NO_ERROR && r <= SHEETROWS; ++r)
        for (int c = 1; status == LXW_NO_ERROR && c <= SHEETCOLUMNS; ++c) status = writecell(sheet, qv, formats, r, c);

    if (status == LXW_NO_ERROR) status = quietactuals(sheet, qv, formats);
    if (status == LXW_NO_ERROR && layout.istemplate) status = budgetcolours(sheet, layout, formats);
    if (status == LXW_NO_ERROR) status = printsetup(sheet, page);
    Summary summary = makesummary(qv, layout, name);
    // The summary must be the second worksheet added: the library numbers its parts in that order,
    // and the replacements further down look for it under sheet2.xml.
    if (status == LXW_NO_ERROR && summary.made) status = writesummary(book, summary, formats, page);
    lxw_doc_properties properties = {};
    std::string title = page.title;
    std::string subject = layout.istemplate ? "Budget and actual by month, quarter and year" : "Accounts";
    properties.title = title.data();
    properties.subject = subject.data();
    properties.author = const_cast<char*>("glqv-convert");
    if (status == LXW_NO_ERROR) status = workbook_set_properties(book, &properties);
    // The converter's mark (workbookmark.h).
    std::string mark = std::string("=\"") + MARKVALUE + "\"";
    // The library drops the leading equals sign, so xl/workbook.xml holds the quoted text alone.
    // closed() in workbookmark.cpp accepts it with or without the sign.
    if (status == LXW_NO_ERROR) status = workbook_define_name(book, MARKNAME, mark.c_str());
    // The names an update finds the converter's cells by (refresh.h).
    std::string area = areaname(sheetname, lastcell(qv, true), lastcell(qv, false));
    std::string source = "=\"";
    // Inside a formula's text constant a double quote is written twice.
    for (char c : sheetname) source += c == '"' ? std::string("\"\"") : std::string(1, c);
    source += "\"";
    if (status == LXW_NO_ERROR) status = workbook_define_name(book, AREANAMES[AREASHEET], area.c_str());
    if (status == LXW_NO_ERROR) status = workbook_define_name(book, SOURCENAME, source.c_str());
    std::string summaryarea = summary.made ? areaname(summary.name, summary.rows, summary.columns) : "";
    if (status == LXW_NO_ERROR && summary.made)
        status = workbook_define_name(book, AREANAMES[AREASUMMARY], summaryarea.c_str());

    // Closing is needed even now, since it frees the book. It may also write the file, so the
    // removal comes after it, and its own status is ignored to keep the first error's message.
    if (status != LXW_NO_ERROR) {
        error = std::string("xlsx: ") + lxw_strerror(status);
        workbook_close(book);
        std::remove(scratch.c_str());
        return false;
    }
    // The file is written only here, so errors of writing show up now. The book, its sheets and
    // its formats are gone afterwards, whatever the status.
    status = workbook_close(book);
    bool ok = status == LXW_NO_ERROR;
    if (!ok) error = std::string("xlsx: ") + lxw_strerror(status);
    if (ok && !readback(scratch, bytes)) {
        ok = false;
        error = "xlsx: cannot read back the workbook";
    }
    std::remove(scratch.c_str());
    // Error values stored as errors and the default font, which the library
    // cannot write.
    std::string xml, styles;
    // Each replacement is a chain that stops at its first failure: read the part, change it, put
    // it back into `bytes`. The comma with true lets markerrorcells() stand in the chain without
    // deciding anything.
    if (ok && !(zipread(bytes, "xl/worksheets/sheet1.xml", xml, error) && (markerrorcells(xml, qv), true) &&
                zipreplace(bytes, "xl/worksheets/sheet1.xml", xml, error)))
        ok = false;
    std::string second, chart;
    // Tells markerrorcells() which summary cells hold errors. Positions outside the summary are
    // refused before summarycell() is asked for them, and an error text that is not a workbook's
    // own stays a text.
    auto summaryerror = [&summary](int row, int column) {
        if (row > summary.rows || column > summary.columns) return false;
        const SummaryCell& cell = summarycell(summary, row, column);
        return cell.kind == CELLFORMULA && cell.value.kind == VALERROR && isworkbookerror(cell.value.text);
    };
    // Runs only with a summary, since otherwise neither sheet2.xml nor chart1.xml exists. The
    // cache callback maps point k, 0 to 11, to row SUMMARYFIRSTMONTHROW + k of the column; a value
    // that is not a number gives an empty string.
    if (ok && summary.made &&
        !(zipread(bytes, "xl/worksheets/sheet2.xml", second, error) && (markerrorcells(second, summaryerror), true) &&
          zipreplace(bytes, "xl/worksheets/sheet2.xml", second, error) &&
          zipread(bytes, "xl/charts/chart1.xml", chart, error) && seriesaslines(chart, 2) &&
          (fillchartcache(chart, [&summary](int column, int k) {
               if (column < 1 || column > SUMMARYCOLUMNS || k < 0 || k > 11) return std::string();
               const CellValue& v = summarycell(summary, SUMMARYFIRSTMONTHROW + k, column).value;
               return v.kind == VALNUMBER ? exacttext(v.number, 17) : std::string();
           }),
           true) &&
          zipreplace(bytes, "xl/charts/chart1.xml", chart, error))) {
        // seriesaslines() is not given `error`, so its failure leaves no message and one is
        // supplied here. This relies on `error` being empty when the function was called.
        if (error.empty()) error = "xlsx: the summary's chart has no series to draw as lines";
        ok = false;
    }
    if (ok && !(zipread(bytes, "xl/styles.xml", styles, error) && setdefaultfont(styles) &&
                zipreplace(bytes, "xl/styles.xml", styles, error))) {
        if (error.empty()) error = "xlsx: the workbook's styles have no font";
        ok = false;
    }
    // After a failure `bytes` may already hold a package with some parts replaced and others not,
    // so callers may use it only when the result is true.
    return ok;
}
