// The summary's formulas and their values.
#include "summary.h"

#include "cellformat.h"
#include "exact.h"
#include "qvtext.h"

namespace {

// A cell reference in both spellings, on the template's table or on the summary's.
struct Ref {
    std::string open, excel;
};

// A quote in the name is doubled, so Year's becomes $'Year''s'. The name is put in quotes whether
// it needs them or not, which covers blanks and other signs.
std::string quotedopen(std::string_view table) {
    std::string out = "$'";
    for (char c : table) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string quotedexcel(std::string_view table) {
    std::string out = "'";
    for (char c : table) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// An empty table name means the summary's own sheet. Row 4, column 2 gives [.B4] and B4 there, and
// [$'BUDGET'.B4] and 'BUDGET'!B4 on a table named BUDGET.
Ref cellref(std::string_view table, int row, int column) {
    std::string at = columnname(column) + std::to_string(row);
    if (table.empty()) return {"[." + at + "]", at};
    return {"[" + quotedopen(table) + "." + at + "]", quotedexcel(table) + "!" + at};
}

// One column, rows first to last. The table name stands before the first end only; in the open
// spelling the second end still needs its dot, as in [.AA4:.AA9].
Ref rangeref(std::string_view table, int first, int last, int column) {
    std::string from = columnname(column) + std::to_string(first), to = columnname(column) + std::to_string(last);
    if (table.empty()) return {"[." + from + ":." + to + "]", from + ":" + to};
    return {"[" + quotedopen(table) + "." + from + ":." + to + "]", quotedexcel(table) + "!" + from + ":" + to};
}

CellValue number(const Exact& n) {
    CellValue v;
    v.kind = VALNUMBER;
    v.number = n;
    return v;
}

CellValue error(const char* text) {
    CellValue v;
    v.kind = VALERROR;
    v.text = text;
    return v;
}

// Only #N/A counts. Other errors fail this test, as they do in ISNA, and so go on into the totals.
bool isna(const CellValue& v) { return v.kind == VALERROR && v.text == ERRNA; }

// What a template cell holds for the formulas that refer to it.
CellValue valueof(const QvSheet& sheet, int row, int column) {
    // A formula cell gives its stored result, so the sheet must have been evaluated before.
    const QvCell& cell = sheetcell(sheet, row, column);
    CellValue v;
    switch (cell.kind) {
    case CELLNUMBER: return number(exactparse(cell.value));
    case CELLFORMULA: return cell.result;
    case CELLLABEL:
    case CELLTEXT:
        v.kind = VALTEXT;
        v.text = cell.value;
        return v;
    default: return v;
    }
}

// SUM of values: the numbers added, the first error the result.
CellValue sum(const std::vector<CellValue>& values) {
    // An error ends the sum at once, whatever was added before it. Text and empty values are
    // passed over, so 100, a label and 50 give 150, and no values at all give zero.
    Exact total;
    for (const CellValue& v : values) {
        if (v.kind == VALERROR) return v;
        if (v.kind == VALNUMBER) total = exactadd(total, v.number);
    }
    return number(total);
}

// a - b or a + b with the left error first.
CellValue combine(const CellValue& a, const CellValue& b, bool subtract) {
    // Callers pass totals or errors. Anything else that is not a number would count as zero.
    if (a.kind == VALERROR) return a;
    if (b.kind == VALERROR) return b;
    Exact x = a.kind == VALNUMBER ? a.number : Exact(), y = b.kind == VALNUMBER ? b.number : Exact();
    return number(subtract ? exactsubtract(x, y) : exactadd(x, y));
}

// Fills the summary's cells by row and column from 1. Columns and cells must be set before the
// first at(), which does its arithmetic with them: with 39 columns, row 4 column 2 is index 3 * 39
// + 1 = 118.
struct Builder {
    Summary summary;
    SummaryCell& at(int row, int column) {
        return summary.cells[static_cast<std::size_t>((row - 1) * summary.columns + (column - 1))];
    }
    void label(int row, int column, const std::string& text) {
        at(row, column).kind = CELLLABEL;
        at(row, column).text = text;
    }
    // Both spellings come without their prefix, which is added here. The value is the caller's own
    // computation and is not checked against the formula, so a change to one needs the same change
    // to the other.
    void formula(int row, int column, const std::string& open, const std::string& excel, const CellValue& value,
                 int format) {
        SummaryCell& cell = at(row, column);
        cell.kind = CELLFORMULA;
        cell.openformula = "of:=" + open;
        cell.excelformula = "=" + excel;
        cell.value = value;
        cell.format = format;
    }
};

// The order is that of columns 1 to 7 as makesummary fills them.
constexpr const char* CAPTIONS[SUMMARYCOLUMNS] = {"Month", "Budget", "Actual", "Variance", "% of Budget",
                                                  "Cumulative Budget", "Cumulative Actual"};

}  // namespace

const SummaryCell& summarycell(const Summary& summary, int row, int column) {
    return summary.cells[static_cast<std::size_t>((row - 1) * summary.columns + (column - 1))];
}

std::string summaryname(std::string_view table) { return table == "Summary" ? "Summary 2" : "Summary"; }

// Goes through the months in order and writes each formula together with a value computed here by
// the same rule. Later cells build on earlier ones: the helpers feed the actual total, and the
// cumulative columns need the months before.
Summary makesummary(const QvSheet& sheet, const BudgetLayout& layout, std::string_view table) {
    Builder b;
    if (!layout.istemplate) {
        // A sheet of accounts is none; one with a template's captions but not its
        // months (edited by hand) is told why it has no summary.
        const QvCell& number = sheetcell(sheet, TEMPLATECAPTIONROW, 1);
        const QvCell& name = sheetcell(sheet, TEMPLATECAPTIONROW, 2);
        const QvCell& account = sheetcell(sheet, TEMPLATEMONTHROW, 2);
        // One of the three labels is enough. The comparison is exact, leading blanks included.
        bool marks = (number.kind == CELLLABEL && number.value == "  Number") ||
                     (name.kind == CELLLABEL && name.value == "        Name") ||
                     (account.kind == CELLLABEL && account.value == "Account");
        if (marks)
            b.summary.why = "no summary: the sheet has a budget template's captions but not its twelve month names "
                            "in row 4 over the months' Budget and Actual columns";
        return b.summary;
    }
    int first = TEMPLATEFIRSTROW, last = layout.lastrow;
    // Returning here ensures at least one account below, so that no range runs backwards.
    if (last < first) {
        b.summary.why = "no summary: the budget template has no account rows";
        return b.summary;
    }
    int accounts = last - first + 1;
    b.summary.made = true;
    b.summary.name = summaryname(table);
    b.summary.title = "Summary: " + (layout.title.empty() ? std::string(table) : layout.title);
    // 27 + 12 = 39 columns: AA for the months' actuals and AB to AM for the accounts' actuals, one
    // column per month.
    b.summary.columns = SUMMARYHELPERS + 12;
    // The helper rows start beside the first month, so the longer of the two lists decides: 5
    // accounts give 3 + 12 = 15 rows, 20 accounts give 23.
    b.summary.rows = SUMMARYFIRSTMONTHROW - 1 + (accounts > 12 ? accounts : 12);
    b.summary.cells.assign(static_cast<std::size_t>(b.summary.rows * b.summary.columns), SummaryCell());
    b.label(1, 1, b.summary.title);
    for (int c = 0; c < SUMMARYCOLUMNS; ++c) b.label(SUMMARYCAPTIONROW, c + 1, CAPTIONS[c]);

    const int available = SUMMARYHELPERS;  // the month's actual where available, else 0
    CellValue cumulative;
    for (int k = 0; k < 12; ++k) {
        int r = SUMMARYFIRSTMONTHROW + k;
        b.summary.months[k] = layout.months[k];
        b.label(r, 1, layout.months[k]);
        int budgetcolumn = monthbudgetcolumn(k), actualcolumn = monthactualcolumn(k);
        int helper = SUMMARYHELPERS + 1 + k;

        // Each account's actual where available, else 0.
        std::vector<CellValue> budgets, actuals;
        // Counts numbers only, as COUNT does in the formula of column C.
        int count = 0;
        for (int a = 0; a < accounts; ++a) {
            CellValue actual = valueof(sheet, first + a, actualcolumn);
            budgets.push_back(valueof(sheet, first + a, budgetcolumn));
            if (actual.kind == VALNUMBER) ++count;
            // Only #N/A and an empty cell become 0; another error stays and reaches the total.
            // Actuals of 100, #N/A and empty are kept as 100, 0 and 0 with a count of 1, so the
            // month's actual is 100.
            CellValue kept = isna(actual) || actual.kind == VALEMPTY ? number(Exact()) : actual;
            actuals.push_back(kept);
            Ref ref = cellref(table, first + a, actualcolumn);
            b.formula(SUMMARYFIRSTMONTHROW + a, helper, "IF(ISNA(" + ref.open + ");0;" + ref.open + ")",
                      "IF(ISNA(" + ref.excel + "),0," + ref.excel + ")", kept, SHOWHIDDEN);
        }
        Ref budgetrange = rangeref(table, first, last, budgetcolumn);
        Ref actualrange = rangeref(table, first, last, actualcolumn);
        Ref helpers = rangeref("", SUMMARYFIRSTMONTHROW, SUMMARYFIRSTMONTHROW + accounts - 1, helper);
        CellValue budget = sum(budgets);
        b.formula(r, 2, "SUM(" + budgetrange.open + ")", "SUM(" + budgetrange.excel + ")", budget, SHOWAMOUNT);
        // The helpers hold zeros where nothing is available, so their sum could not tell a month
        // without actuals from one of zero. That is why COUNT looks at the template's range and
        // not at the helpers.
        CellValue actual = count == 0 ? error(ERRNA) : sum(actuals);
        b.formula(r, 3, "IF(COUNT(" + actualrange.open + ")=0;NA();SUM(" + helpers.open + "))",
                  "IF(COUNT(" + actualrange.excel + ")=0,NA(),SUM(" + helpers.excel + "))", actual, SHOWAMOUNT);
        // For the first month F points at the caption row; the first formula of column F therefore
        // does without it.
        Ref B = cellref("", r, 2), C = cellref("", r, 3), F = cellref("", r - 1, 6);
        b.formula(r, 4, C.open + "-" + B.open, C.excel + "-" + B.excel, combine(actual, budget, true), SHOWAMOUNT);
        CellValue share;
        // The order follows the formula: an error in the budget spoils the test B=0, a zero budget
        // gives 0 before the actual is looked at, even if that is #N/A, and only then does an
        // error in the actual count. A budget of 200 with an actual of 50 gives 0.25.
        if (budget.kind == VALERROR) share = budget;
        else if (exactiszero(budget.number)) share = number(Exact());
        else if (actual.kind == VALERROR) share = actual;
        else if (!exactdivide(actual.number, budget.number, share.number)) share = error(ERRDIV0);
        else share.kind = VALNUMBER;
        b.formula(r, 5, "IF(" + B.open + "=0;0;" + C.open + "/" + B.open + ")",
                  "IF(" + B.excel + "=0,0," + C.excel + "/" + B.excel + ")", share, SHOWPERCENT);
        cumulative = k == 0 ? budget : combine(cumulative, budget, false);
        // F4 is just B4; from then on each row adds its budget to the row above, as in F5 = F4+B5.
        if (k == 0) b.formula(r, 6, B.open, B.excel, cumulative, SHOWAMOUNT);
        else b.formula(r, 6, F.open + "+" + B.open, F.excel + "+" + B.excel, cumulative, SHOWAMOUNT);
        // The month's actual where available (for the cumulative actual).
        CellValue kept = isna(actual) ? number(Exact()) : actual;
        // Must be written before the loop below, which reads this column back up to and including
        // the current row.
        b.formula(r, available, "IF(ISNA(" + C.open + ");0;" + C.open + ")", "IF(ISNA(" + C.excel + "),0," + C.excel + ")",
                  kept, SHOWHIDDEN);
        std::vector<CellValue> sofar;
        for (int j = 0; j <= k; ++j) sofar.push_back(summarycell(b.summary, SUMMARYFIRSTMONTHROW + j, available).value);
        Ref kepts = rangeref("", SUMMARYFIRSTMONTHROW, r, available);
        // Actuals of 100, #N/A and 50 leave 100, 0 and 50 in the helper column, so column G shows
        // 100, #N/A and 150: a gap hides its own month but not the later ones.
        b.formula(r, 7, "IF(ISNA(" + C.open + ");NA();SUM(" + kepts.open + "))",
                  "IF(ISNA(" + C.excel + "),NA(),SUM(" + kepts.excel + "))", isna(actual) ? actual : sum(sofar),
                  SHOWAMOUNT);
    }
    return b.summary;
}

// Needs a summary that was made, as the loop reads rows 3 to 15. It starts at the captions, so a
// long title in row 1 does not widen column A. Amounts are measured as formatted text, errors by
// their own text.
int summarywidth(const Summary& summary, int column) {
    std::size_t widest = 0;
    for (int r = SUMMARYCAPTIONROW; r < SUMMARYFIRSTMONTHROW + 12; ++r) {
        const SummaryCell& c = summarycell(summary, r, column);
        std::size_t chars = c.kind == CELLLABEL ? c.text.size()
                            : c.value.kind == VALNUMBER ? showntext(exacttext(c.value.number), c.format).size()
                                                        : c.value.text.size();
        if (chars > widest) widest = chars;
    }
    return fitwidth(widest);
}
