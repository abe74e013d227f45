// The layout of a budget template, as the program writes one: rows 1 to 7 of
// headings (the title cut into pieces over B2 to L2; in row 4 each month's name
// cut over its Budget and Actual columns, each quarter's caption over its Actual
// and Projected columns; the column captions in row 5), one account per row from
// row 8 (number in A, name in B). Each month has a Budget, an Actual and a hidden
// budget-to-date column; every three months a quarter's Budget, Actual and
// Projected columns and a spacer; then the year-to-date block (BD Budgeted, BE
// Actual, BF Utilization), a spacer, and the year-end block (BH Budgeted, BI
// Adjusted, BJ Utilization).
//
// A sheet is taken for a template when row 4 names twelve months in calendar
// order over the months' Budget and Actual columns (the pieces as they are cut,
// or already joined into the Budget column's cell).
#pragma once

#include <string>

#include "qvsheet.h"

/// The first account row of a template.
constexpr int TEMPLATEFIRSTROW = 8;
/// The row of the month and quarter captions, and of the column captions.
constexpr int TEMPLATEMONTHROW = 4;
constexpr int TEMPLATECAPTIONROW = 5;
/// The row of the title.
constexpr int TEMPLATETITLEROW = 2;
/// The characters of a month name's or a quarter caption's first piece.
constexpr int TEMPLATEPIECE = 12;

/// The Budget, Actual and budget-to-date columns of sheet month 0 to 11.
int monthbudgetcolumn(int month);
int monthactualcolumn(int month);
/// The Budget, Actual and Projected columns of quarter 0 to 3.
int quarterbudgetcolumn(int quarter);
/// The year blocks' columns: BD, BE, BF, BH, BI, BJ.
constexpr int YTDBUDGET = 56, YTDACTUAL = 57, YTDUSE = 58, YEARBUDGET = 60, YEARADJUSTED = 61, YEARUSE = 62;

struct BudgetLayout {
    bool istemplate = false;
    std::string months[12];  ///< the month names in the sheet's order ("January")
    std::string title;       ///< the title of row 2 as the sheet shows it (trimmed); empty for none
    int lastrow = 0;         ///< the last account row (TEMPLATEFIRSTROW - 1 when there are none)
};

/// The sheet's layout: whether it is a template, its months, title and rows.
BudgetLayout budgetlayout(const QvSheet& sheet);

/// The column where the title piece of row 2 in `column` ends its piece: the
/// characters the template cuts for that column (27 for B, 3 for C, F and I,
/// 12 for the others up to L); 0 for a column that takes no title piece.
int titlepiece(int column);

/// The printing blocks of a template: the first and last column of each block
/// that a page break may not cut (the four quarters, each with its months and
/// its spacer, and the two year blocks with the spacer between them). Returns
/// the number of blocks, `first` and `last` filled from index 0.
int templateblocks(int first[8], int last[8]);
