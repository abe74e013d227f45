// The budget template: heading block, title, month names, and each account row's
// twelve budget cells and 42 formula cells.
#include "sheet/template.h"

#include "app/driver.h"
#include "console/console.h"
#include "console/dialog.h"
#include "ledger/account.h"
#include "sheet/accountsheet.h"
#include "sheet/cells.h"

#include <vector>

namespace {

/// The heading block, in the order it is written: the captions of row 5 (falling
/// columns), the captions of row 4, the global commands and the column widths.
const char* const HeadingLines[] = {
    ">BJ5:\"    Utilization",
    ">BI5:\"      Adjusted",
    ">BH5:\"      Budgeted",
    ">BF5:\"    Utilization",
    ">BE5:\"        Actual",
    ">BD5:\"      Budgeted",
    ">BB5:\"  Projected",
    ">BA5:\"     Actual",
    ">AZ5:\"     Budget",
    ">AX5:\"     Actual",
    ">AW5:\"     Budget",
    ">AU5:\"     Actual",
    ">AT5:\"     Budget",
    ">AR5:\"     Actual",
    ">AQ5:\"     Budget",
    ">AO5:\"  Projected",
    ">AN5:\"     Actual",
    ">AM5:\"     Budget",
    ">AK5:\"     Actual",
    ">AJ5:\"     Budget",
    ">AH5:\"     Actual",
    ">AG5:\"     Budget",
    ">AE5:\"     Actual",
    ">AD5:\"     Budget",
    ">AB5:\"  Projected",
    ">AA5:\"     Actual",
    ">Z5:\"     Budget",
    ">X5:\"     Actual",
    ">W5:\"     Budget",
    ">U5:\"     Actual",
    ">T5:\"     Budget",
    ">R5:\"     Actual",
    ">Q5:\"     Budget",
    ">O5:\"  Projected",
    ">N5:\"     Actual",
    ">M5:\"     Budget",
    ">K5:\"     Actual",
    ">J5:\"     Budget",
    ">H5:\"     Actual",
    ">G5:\"     Budget",
    ">E5:\"     Actual",
    ">D5:\"     Budget",
    ">B5:\"        Name",
    ">A5:\"  Number",
    ">BI4:\"      Year End",
    ">BE4:\"   Year to Date",
    ">BB4:\"ter",
    ">BA4:\" Fourth Quar",
    ">AO4:\"er",
    ">AN4:\" Third Quart",
    ">AB4:\"ter",
    ">AA4:\" Second Quar",
    ">O4:\"er",
    ">N4:\" First Quart",
    ">B4:\"Account",
    "/W1",
    "/GOC",
    "/GRA",
    "/GF2/GC12",
    ">A1:/GCC9",
    ">B1:/GCC27",
    ">C1:/GCC3",
    ">F1:/GCC3",
    ">I1:/GCC3",
    ">L1:/GCC3",
    ">P1:/GCC3",
    ">S1:/GCC3",
    ">V1:/GCC3",
    ">Y1:/GCC3",
    ">AC1:/GCC3",
    ">AF1:/GCC3",
    ">AI1:/GCC3",
    ">AL1:/GCC3",
    ">AP1:/GCC3",
    ">AS1:/GCC3",
    ">AV1:/GCC3",
    ">AY1:/GCC3",
    ">BC1:/GCC3",
    ">BD1:/GCC15",
    ">BE1:/GCC15",
    ">BF1:/GCC15",
    ">BG1:/GCC3",
    ">BH1:/GCC15",
    ">BI1:/GCC15",
    ">BJ1:/GCC15",
};

/// The month names, each split to straddle its month's Budget and Actual columns:
/// a first part of exactly 12 characters and the rest of the name.
const char* const MonthNames[13][2] = {
    {"", ""},
    {"           J", "anuary"},
    {"          Fe", "bruary"},
    {"            ", "March"},
    {"            ", "April"},
    {"            ", "May"},
    {"            ", "June"},
    {"            ", "July"},
    {"           A", "ugust"},
    {"          Se", "ptember"},
    {"           O", "ctober"},
    {"          No", "vember"},
    {"          De", "cember"},
};

/// The Select Month Menu's item texts.
const char* const MonthItems[13] = {
    "",           " January", " February", " March",  " April",   " May",     " June",
    " July",      " August",  " September", "October", "November", "December",
};

const Text ExitMessage = "Exiting back to the system...";

/// The Budget column of sheet month k (1 to 12): D, G, J, then Q, T, W, ... AW.
/// The Actual column follows it, then the budget-to-date column.
Int budgetcolumn(Int k) { return static_cast<Int>(4 + 3 * (k - 1) + 4 * ((k - 1) / 3)); }

/// The Budget column of quarter q (1 to 4): M, Z, AM, AZ; Actual and Projected follow.
Int quartercolumn(Int q) { return static_cast<Int>(budgetcolumn(static_cast<Int>(3 * q)) + 3); }

/// The month after m, 12 being followed by 1.
Int nextmonth(Int m) { return static_cast<Int>(m % 12 + 1); }

}  // namespace

Int writetemplateheadings() {
    for (const char* line : HeadingLines) {
        if (putline(line)) return 1;
    }
    return 0;
}

Int asktitle() {
    Text title;
    if (askyesno("Do you want a title for the template heading?")) {
        title = askline("Enter title (111 characters maximum) :");
    }
    if (writetitle(title)) return 1;
    return newline();
}

Int writetitle(const Text& title) {
    Text rest = title;
    for (Int column = 2; !rest.empty() && column < 13; ++column) {
        std::size_t width = 12;
        if (column == 2) width = 27;
        if (column == 3 || column == 6 || column == 9) width = 3;
        Text piece = rest.substr(0, width);
        rest.erase(0, piece.size());
        if (putline(labelcell(2, column, "", piece))) return 1;
    }
    return 0;
}

Int showmonthmenu() {
    newline();
    newline();
    showline("*********************");
    showline("  Select Month Menu");
    showline("*********************");
    newline();
    UMSTART(12);
    for (Int item = 1; item <= 12; ++item) UMITEM(item, MonthItems[item]);
    return 0;
}

Int askstartmonth() {
    budgetperiod = 1;
    showmonthmenu();
    Int first = UMSELECT("Select the beginning month of the GL fiscal year, or 0 to exit: ");
    if (first == 0) return fatalstop(ExitMessage, STATUS_OK);
    if (askyesno("Do you want your spreadsheet to begin with this month? ")) return first;
    newline();
    Int start = UMSELECT("Select the starting month for the spreadsheet, or 0 to exit: ");
    if (start == 0) return fatalstop(ExitMessage, STATUS_OK);
    budgetperiod = static_cast<Int>((start - first + 12) % 12 + 1);
    return start;
}

Int writemonthheadings(Int m) {
    if (m < 1 || m > 12) m = 1;
    Int column = 4;
    for (Int k = 1; k <= 12; ++k) {
        if (putline(labelcell(4, column, "", MonthNames[m][0]))) return 1;
        if (putline(labelcell(4, static_cast<Int>(column + 1), "", MonthNames[m][1]))) return 1;
        m = nextmonth(m);
        column = static_cast<Int>(column + (k % 3 == 0 ? 7 : 3));
    }
    return 0;
}

Int writebudgetrow() {
    Int r = static_cast<Int>(rowsallocated + rangecount);
    Int p = budgetperiod;
    if (p < 1 || p > 12) p = 1;
    for (Int k = 1; k <= 12; ++k) {
        if (putline(numbercell(r, budgetcolumn(k), "", curacct.budget[p]))) return 1;
        p = nextmonth(p);
    }
    return writerowformulas(r);
}

namespace {

/// The formulas of a row's summary columns; "#" stands for the row's text.
const char* const SummaryFormulas[6] = {
    ">BJ#:/F%@IF((BH#=0),0, ((BI#-BH#)+BH#/BH#)",
    ">BI#:@SUM(O#,AB#,AO#,BB#)",
    ">BH#:@SUM(M#,Z#,AM#,AZ#)",
    ">BF#:/F%@IF((BD#=0),0, ((BE#-BD#)+BD#/BD#)",
    ">BD#:@SUM(F#,I#,L#,S#,V#,Y#,AF#,AI#,AL#,AS#,AV#,AY#)",
    ">BE#:@SUM(N#,AA#,AN#,BA#)",
};

/// The 42 formula lines of a row, "#" standing for the row's text, in the order
/// they are written; made once.
const std::vector<Text>& rowformulas() {
    static std::vector<Text> lines;
    if (!lines.empty()) return lines;
    Text line;
    // Adds a cell reference of the row; starts the line of a cell of the row.
    auto ref = [&line](Int column) {
        line += columnname(column);
        line += '#';
    };
    auto head = [&line, &ref](Int column) {
        line.assign(1, '>');
        ref(column);
        line += ':';
    };

    for (Int k = 1; k <= 12; ++k) {
        head(static_cast<Int>(budgetcolumn(k) + 1));
        line += "@NA";
        lines.push_back(line);
    }

    for (const char* formula : SummaryFormulas) lines.emplace_back(formula);

    for (Int q = 4; q >= 1; --q) {
        const Int qb = quartercolumn(q);
        Int b[3];
        for (Int i = 0; i < 3; ++i) b[i] = budgetcolumn(static_cast<Int>(3 * (q - 1) + i + 1));
        auto a = [&b](Int i) { return static_cast<Int>(b[i] + 1); };
        auto d = [&b](Int i) { return static_cast<Int>(b[i] + 2); };

        // Projected: each month's actual where there is one, else its budget.
        head(static_cast<Int>(qb + 2));
        line += "@SUM(";
        for (Int i = 0; i < 3; ++i) {
            line += "@IF(@ISNA(";
            ref(a(i));
            line += "),";
            ref(b[i]);
            line += ',';
            ref(a(i));
            line += i < 2 ? ")," : "))";
        }
        lines.push_back(line);
        // Actual: the months' actuals, 0 where there is none.
        head(static_cast<Int>(qb + 1));
        line += "@SUM(";
        for (Int i = 0; i < 3; ++i) {
            line += "@IF(@ISNA(";
            ref(a(i));
            line += "),0,";
            ref(a(i));
            line += i < 2 ? ")," : "))";
        }
        lines.push_back(line);
        // Budget: the months' budgets.
        head(qb);
        line += "@SUM(";
        ref(b[0]);
        line += ',';
        ref(b[1]);
        line += ',';
        ref(b[2]);
        line += ')';
        lines.push_back(line);
        for (Int i = 2; i >= 0; --i) {
            head(d(i));
            line += "/AH@IF(@ISNA(";
            ref(a(i));
            line += "),0,";
            ref(b[i]);
            line += ')';
            lines.push_back(line);
        }
    }
    return lines;
}

/// A formula line filled with a row's text, and the places of that text in it.
struct FilledLine {
    Text line;
    std::vector<std::size_t> places;
};

/// The formula lines of the row written last, and the length of its row's text.
std::vector<FilledLine> filled;
std::size_t filledsize = 0;

/// Fills the formula lines with a row's text `t`. Where the row written last had a
/// text of the same length, only the row's text is written over its places.
void fillformulas(const Text& t) {
    if (!filled.empty() && filledsize == t.size()) {
        for (FilledLine& f : filled)
            for (const std::size_t at : f.places)
                for (std::size_t i = 0; i < t.size(); ++i) f.line[at + i] = t[i];
        return;
    }
    const std::vector<Text>& formulas = rowformulas();
    filled.assign(formulas.size(), FilledLine{});
    filledsize = t.size();
    for (std::size_t k = 0; k < formulas.size(); ++k) {
        FilledLine& f = filled[k];
        for (const char c : formulas[k]) {
            if (c != '#') {
                f.line += c;
                continue;
            }
            f.places.push_back(f.line.size());
            f.line += t;
        }
    }
}

}  // namespace

Int writerowformulas(Int r) {
    fillformulas((r >= 8 && r <= SheetCapacity) ? rowname(r) : Text("8"));
    for (const FilledLine& f : filled)
        if (putline(f.line)) return 1;
    return 0;
}
