// Print areas, repeated rows and columns, page breaks and the scale.
#include "pagesetup.h"

namespace {

// Works out how a sheet prints from its used cells, its column widths and its layout. An ordinary
// sheet gets its print area and repeated columns and returns early; a template goes on to page
// breaks and a scale taken from its widest block. Widths are summed in inches here, a column
// without a width counting as 10 characters: widths 12 and 0 give 22 * 0.09 = 1.98.
double inchesof(const ColumnWidths& widths, int first, int last) {
    double inches = 0;
    for (int c = first; c <= last; ++c) inches += (widths.of[c] > 0 ? widths.of[c] : 10) * CHARINCH;
    return inches;
}

}  // namespace

PageSetup pagesetup(const QvSheet& sheet, const BudgetLayout& layout, const ColumnWidths& widths,
                    std::string_view name) {
    PageSetup page;
    page.title = layout.istemplate && !layout.title.empty() ? layout.title : std::string(name);
    for (int r = 1; r <= SHEETROWS; ++r)
        for (int c = 1; c <= SHEETCOLUMNS; ++c)
            if (sheetcell(sheet, r, c).kind != CELLEMPTY) {
                if (r > page.lastrow) page.lastrow = r;
                if (c > page.lastcolumn) page.lastcolumn = c;
            }
    if (page.lastrow == 0) return page;
    if (!layout.istemplate) {
        bool names = false;
        for (int r = 1; r <= SHEETROWS; ++r) names = names || sheetcell(sheet, r, 2).kind == CELLLABEL;
        // A column is repeated only if another remains beside it: with labels in B, three used
        // columns repeat two, two repeat one, and a single one repeats none.
        page.repeatcolumns = page.lastcolumn > 2 && names ? 2 : (page.lastcolumn > 1 ? 1 : 0);
        page.freezecolumns = page.repeatcolumns;
        return page;
    }
    page.repeatfirstrow = TEMPLATEMONTHROW;
    page.repeatlastrow = TEMPLATECAPTIONROW;
    page.repeatcolumns = 2;
    page.freezerows = TEMPLATECAPTIONROW;
    page.freezecolumns = 2;
    int first[8], last[8];
    int blocks = templateblocks(first, last);
    double widest = 0;
    for (int b = 0; b < blocks; ++b) {
        if (first[b] > page.lastcolumn) break;
        if (b > 0) page.breaks[page.breakcount++] = first[b];
        // The first block is measured from column 3, since A and B are added separately as the
        // repeated columns.
        double inches = inchesof(widths, b == 0 ? 3 : first[b], last[b]);
        if (inches > widest) widest = inches;
    }
    double room = PAGEWIDTH - 2 * PAGEMARGIN;
    // Room for a reader that shows the columns up to 8% wider (LibreOffice the
    // workbook's), so that a block never spills onto a page of its own.
    double need = (inchesof(widths, 1, 2) + widest) * 1.08;
    // The cast rounds down, so the block still fits: 12 inches need 12.96, and 100 * 10.69 / 12.96
    // = 82.48 becomes 82.
    if (need > room) page.scale = static_cast<int>(100 * room / need);
    if (page.scale < 10) page.scale = 10;
    if (page.lastcolumn < YEARUSE) page.lastcolumn = YEARUSE;
    return page;
}
