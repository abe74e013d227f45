// Recognising a budget template and naming its columns.
#include "budgetlayout.h"

namespace {

constexpr const char* MONTHNAMES[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};

// Strips spaces only. Text made up of spaces gives an empty string, so the search for the end
// always finds a character.
std::string trimmed(const std::string& text) {
    std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return std::string();
    std::size_t end = text.find_last_not_of(' ');
    return text.substr(start, end - start + 1);
}

const std::string* labelat(const QvSheet& sheet, int row, int column) {
    const QvCell& cell = sheetcell(sheet, row, column);
    return cell.kind == CELLLABEL ? &cell.value : nullptr;
}

// The calendar month (0 to 11) of a name, -1 for none.
int monthof(const std::string& name) {
    // The match is exact, case included; that is why the caller joins and trims the pieces first.
    for (int m = 0; m < 12; ++m)
        if (name == MONTHNAMES[m]) return m;
    return -1;
}

}  // namespace

// Three columns for each month before it, plus four for each full quarter (its three totals and
// the spacer). Month 0 gives 4 (D), month 3 gives 4 + 9 + 4 = 17 (Q), month 11 gives 49 (AW).
int monthbudgetcolumn(int month) { return 4 + 3 * month + 4 * (month / 3); }
int monthactualcolumn(int month) { return monthbudgetcolumn(month) + 1; }
// Steps over the three columns of the quarter's last month: quarter 0 gives 10 + 3 = 13 (M).
int quarterbudgetcolumn(int quarter) { return monthbudgetcolumn(3 * quarter + 2) + 3; }

int titlepiece(int column) {
    if (column == 2) return 27;
    if (column == 3 || column == 6 || column == 9) return 3;
    return column > 3 && column <= 12 ? 12 : 0;
}

BudgetLayout budgetlayout(const QvSheet& sheet) {
    BudgetLayout layout;
    int first = -1;
    for (int k = 0; k < 12; ++k) {
        const std::string* head = labelat(sheet, TEMPLATEMONTHROW, monthbudgetcolumn(k));
        const std::string* tail = labelat(sheet, TEMPLATEMONTHROW, monthactualcolumn(k));
        if (head == nullptr) return BudgetLayout();
        int month = monthof(trimmed(*head + (tail != nullptr ? *tail : std::string())));
        // The first month may be any; the others must follow it around the year. With July first
        // (6), k = 6 needs (6 + 6) % 12 = 0, January.
        if (month < 0 || (k > 0 && month != (first + k) % 12)) return BudgetLayout();
        if (k == 0) first = month;
        layout.months[k] = MONTHNAMES[month];
    }
    layout.istemplate = true;
    std::string title;
    // Ends at column 13, where titlepiece gives 0. A column without a label is skipped, and
    // trimming waits until the pieces are joined, since a cut can fall on a space inside the
    // title.
    for (int c = 2; titlepiece(c) > 0; ++c)
        if (const std::string* piece = labelat(sheet, TEMPLATETITLEROW, c)) title += *piece;
    layout.title = trimmed(title);
    layout.lastrow = TEMPLATEFIRSTROW - 1;
    for (int r = TEMPLATEFIRSTROW; r <= SHEETROWS; ++r)
        for (int c = 1; c <= SHEETCOLUMNS; ++c)
            if (sheetcell(sheet, r, c).kind != CELLEMPTY) layout.lastrow = r;
    return layout;
}

int templateblocks(int first[8], int last[8]) {
    for (int q = 0; q < 4; ++q) {
        first[q] = monthbudgetcolumn(3 * q);
        // Three past the quarter's Budget column is its spacer: quarter 0 covers 4 to 16 and
        // quarter 1 starts at 17, without a gap.
        last[q] = quarterbudgetcolumn(q) + 3;
    }
    first[4] = YTDBUDGET;
    last[4] = YEARUSE;
    return 5;
}
