// The summary of a budget template: a sheet after the template's own, one row
// per month of the template in its order, with live formulas on the template's
// cells and the values they compute stored with them.
//
//   row 1     the title ("Summary: " and the template's title, or its name)
//   row 3     the captions Month, Budget, Actual, Variance, % of Budget,
//             Cumulative Budget, Cumulative Actual
//   rows 4-15 A the month's name; B its budget total over the template's account
//             rows; C its actual total over the accounts whose actual is
//             available, #N/A while none is; D actual less budget; E actual over
//             budget (0 for a zero budget); F and G the cumulative budget and
//             actual (G #N/A in a month whose actual is not available)
//   hidden    helper columns (SUMMARYHELPERS on): the month's actual where
//             available, else 0 (for G), and each account's actual where
//             available, else 0, one column per month, one row per account row
//
// The stored values follow the evaluation of evaluate.h: a range's SUM adds its
// numbers and leaves labels and empty cells out, an error in it is the result;
// COUNT counts numbers; IF(ISNA(x),0,x) is 0 for #N/A and for an empty cell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "budgetlayout.h"
#include "cellvalue.h"
#include "qvsheet.h"

/// The summary's rows and columns.
constexpr int SUMMARYCAPTIONROW = 3;
constexpr int SUMMARYFIRSTMONTHROW = 4;
constexpr int SUMMARYCOLUMNS = 7;  ///< A to G shown
/// The first hidden helper column (AA); the helpers take 13 columns from it.
constexpr int SUMMARYHELPERS = 27;

struct SummaryCell {
    int kind = CELLEMPTY;  ///< CELLEMPTY, CELLLABEL (text) or CELLFORMULA
    std::string text;      ///< CELLLABEL: the label
    std::string openformula;   ///< CELLFORMULA: "of:=..."
    std::string excelformula;  ///< CELLFORMULA: "=..."
    CellValue value;       ///< CELLFORMULA: the value stored
    int format = 0;        ///< a ShownFormat (cellformat.h)
};

struct Summary {
    bool made = false;
    std::string why;       ///< when not made: the line for the error stream, or empty
    std::string name;      ///< the summary's table name
    std::string title;     ///< its title (row 1)
    int rows = 0, columns = 0;
    std::vector<SummaryCell> cells;  ///< rows x columns, row by row from A1
    std::string months[12];
};

/// The summary's cell of a row and column (from 1).
const SummaryCell& summarycell(const Summary& summary, int row, int column);

/// The width (in characters, fitwidth's) of a summary column: its month names and
/// its widest caption or amount as shown.
int summarywidth(const Summary& summary, int column);

/// The summary of the sheet (after evaluatesheet()), whose table is named
/// `table`. Not made for a sheet that is not a template or has no account rows;
/// `why` then says why for a template without accounts and for a sheet that has
/// a template's captions but not its months (one edited by hand), and is empty
/// for any other sheet (a sheet of accounts).
Summary makesummary(const QvSheet& sheet, const BudgetLayout& layout, std::string_view table);

/// The summary's table name: "Summary", or "Summary 2" when the template's own
/// table already has that name.
std::string summaryname(std::string_view table);
