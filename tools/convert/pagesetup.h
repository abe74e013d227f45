// How a converted sheet prints and where its panes are frozen, for both kinds
// of document.
//
// Every sheet prints landscape on A4 with margins of half an inch, its print
// area the used cells, a header with the sheet's title (a template's own title,
// else the sheet's name) and a footer "Page N of M". A budget template repeats
// its caption rows (4 and 5) and its number and name columns (A and B) on every
// page, breaks pages only before a quarter's first month and before the year
// blocks, and is scaled so that the widest block fits a page beside the
// repeated columns; its panes are frozen below row 5 and right of column B. A
// sheet of accounts repeats and freezes its number column (and its name column
// when column B holds labels) and prints at full size.
#pragma once

#include <string>

#include "budgetlayout.h"
#include "cellformat.h"
#include "qvsheet.h"

/// The page: A4 landscape, in inches.
constexpr double PAGEWIDTH = 11.69, PAGEHEIGHT = 8.27, PAGEMARGIN = 0.5;
/// A column's character in inches.
constexpr double CHARINCH = 0.09;

struct PageSetup {
    std::string title;       ///< the header's text
    int lastrow = 0, lastcolumn = 0;  ///< the print area: A1 to these (0: an empty sheet)
    int repeatfirstrow = 0, repeatlastrow = 0;  ///< rows printed on every page (0: none)
    int repeatcolumns = 0;   ///< columns A to this one printed on every page (0: none)
    int freezerows = 0, freezecolumns = 0;  ///< rows and columns above and left of the panes
    int breaks[8] = {};      ///< columns a page begins with, besides the first
    int breakcount = 0;
    int scale = 100;         ///< print scale in percent
};

/// The page setup of the sheet, its widths as fitted and its table named `name`.
PageSetup pagesetup(const QvSheet& sheet, const BudgetLayout& layout, const ColumnWidths& widths,
                    std::string_view name);
