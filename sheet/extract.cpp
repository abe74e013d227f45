// Extraction of account data into the columns of an existing spreadsheet: the
// dialogue that picks the data items and their columns, and the copy of the old
// spreadsheet with one new cell per chosen item after each account row.
#include "sheet/extract.h"

#include "app/driver.h"
#include "console/console.h"
#include "console/dialog.h"
#include "console/strutil.h"
#include "files/decimalreal.h"
#include "ledger/account.h"
#include "ledger/accounttree.h"
#include "ledger/paircheck.h"
#include "sheet/accountsheet.h"
#include "sheet/cells.h"
#include "sheet/reader.h"
#include "sheet/template.h"

Int ItemColumns[9] = {};

namespace {

/// One data item of the menu: its label, the arrow before its column letters
/// (label and arrow make 38 characters) and the format code of its cells.
struct DataItem {
    const char* label;
    const char* arrow;
    const char* format;
};

const DataItem DataItems[9] = {
    {"", "", ""},
    {"Account Name", "  =====================>  ", "FL"},
    {"Month to Date Amount", "  =============>  ", "F$"},
    {"Quarter to Date Amount", "  ===========>  ", "F$"},
    {"Year to Date Amount", "  ==============>  ", "F$"},
    {"Previous Month to Date Amount", "  ====>  ", "F$"},
    {"Previous Quarter to Date Amount", "  ==>  ", "F$"},
    {"Previous Year to Date Amount", "  =====>  ", "F$"},
    {"Budget Information", "  ===============>  ", "F$"},
};

const Text SpreadsheetLine = "Current Spreadsheet  >>> ";

/// The amount of item 2 to 8 in curacct.
DecimalReal itemvalue(Int item) {
    switch (item) {
    case 2: return curacct.monthtodate;
    case 3: return curacct.quartertodate;
    case 4: return curacct.yeartodate;
    case 5: return curacct.prevmonthtodate;
    case 6: return curacct.prevquartertodate;
    case 7: return curacct.prevyeartodate;
    default: break;
    }
    if (budgetperiod >= 1 && budgetperiod <= 12) return curacct.budget[budgetperiod];
    return DecimalReal{};
}

/// The last n characters of the text (all of it when shorter).
Text lastchars(const Text& text, std::size_t n) {
    return text.size() <= n ? text : text.substr(text.size() - n);
}

/// The index key of an account number: four digits of the main account, ".",
/// two of the department ("1000.05", "0100.00", "1000.50").
Text accountkey(DecimalReal account) {
    DecimalReal whole = DecimalReal::truncate(account);
    DecimalReal cents = DecimalReal::multiply(DecimalReal::subtract(account, whole),
                                              DecimalReal::fromInt(100));
    return lastchars("0000" + DecimalReal::format(whole), 4) + "." +
           lastchars("00" + DecimalReal::format(cents), 2);
}

/// TRUE when the whole part of the account lies between rangestart and rangeend
/// (in either order).
Int inrange(DecimalReal account) {
    DecimalReal whole = DecimalReal::truncate(account);
    DecimalReal a = DecimalReal::fromInt(rangestart);
    DecimalReal b = DecimalReal::fromInt(rangeend);
    if (DecimalReal::compare(a, b) > 0) {
        DecimalReal t = a;
        a = b;
        b = t;
    }
    return truth(DecimalReal::compare(whole, a) >= 0 && DecimalReal::compare(whole, b) <= 0);
}

/// The range as the menu shows it.
Text rangetext() {
    if (rangestart > 0 || rangeend > 0) {
        return DecimalReal::format(DecimalReal::fromInt(rangestart)) + " to " +
               DecimalReal::format(DecimalReal::fromInt(rangeend));
    }
    return "All Accounts";
}

}  // namespace

Int extractdata(const Text& name) {
    Int result = FALSE;
    for (Int& column : ItemColumns) column = 0;
    budgetperiod = 0;
    rangestart = 0;
    rangeend = 0;
    showextractheader(name);
    askdepartment();
    if (!askyesno("Do you want to extract data for all accounts on the Spreadsheet?")) {
        newline();
        if (!askrange()) return FALSE;
    }
    Int item = extractmenu(name);
    while (item > 0) {
        askitemcolumn(item);
        if (item == 8 && ItemColumns[8] != 0) budgetperiod = askbudgetmonth();
        item = extractmenu(name);
    }
    for (Int k = 1; k <= 8; ++k) {
        if (ItemColumns[k] != 0) result = TRUE;
    }
    if (result) {
        showline("Extracting data...");
        fillaccountrows();
    }
    return result;
}

Int showextractheader(const Text& name) {
    newline();
    newline();
    showline("**************************");
    showline("  Extract Data Procedure");
    showline("**************************");
    newline();
    newline();
    showline(SpreadsheetLine + name + " <<<");
    return newline();
}

Int extractmenu(const Text& name) {
    newline();
    newline();
    showline("*********************");
    showline("  Extract Data Menu");
    showline("*********************");
    newline();
    showline(SpreadsheetLine + name + " <<<");
    newline();
    showtext("Account Range  >>> ");
    showtext(rangetext());
    showline(" <<<");
    newline();
    showline("     Data Item                           Column");
    showline("     =========                           ======");
    UMSTART(8);
    for (Int k = 1; k <= 8; ++k) {
        Text text = DataItems[k].label;
        if (ItemColumns[k] != 0) text += DataItems[k].arrow + columnname(ItemColumns[k]);
        UMITEM(k, text);
    }
    return UMSELECT("Select as many items as you wish, Enter '0' when done: ");
}

Int askitemcolumn(Int item) {
    for (;;) {
        Text answer = uppercase(askline("Enter a destination column B - BK, (RETURN to clear): "));
        if (answer.empty()) {
            assigncolumn(item, 0);
            return 0;
        }
        int n = static_cast<unsigned char>(answer.back()) - 64;
        if (answer.size() == 2) n += 26 * (static_cast<unsigned char>(answer.front()) - 64);
        if (n < 2 || n > 63 || answer.size() > 2) {
            showline("Invalid Column >>" + answer + "<<");
            ringbell();
        } else if (!assigncolumn(item, static_cast<Int>(n))) {
            showline("Column already selected this pass...clear previous entry first");
            ringbell();
        } else {
            return 0;
        }
    }
}

Int assigncolumn(Int item, Int column) {
    if (item < 1 || item > 8) return FALSE;
    if (column > 0) {
        for (Int k = 1; k <= 8; ++k) {
            if (k != item && ItemColumns[k] == column) return FALSE;
        }
    }
    ItemColumns[item] = column;
    return TRUE;
}

Int askbudgetmonth() {
    Int f = 0;
    Int m = 0;
    showmonthmenu();
    while (f < 1 || f > 12) f = UMSELECT("Select the beginning month of the GL fiscal year: ");
    while (m < 1 || m > 12) m = asknumber("Select the month of the GL budget to be extracted: ");
    return static_cast<Int>((m - f + 12) % 12 + 1);
}

Int fillaccountrows() {
    if (rangeend == 0) rangeend = 9999;
    // The index is decoded afresh for each extraction.
    forgetnodes();
    Int looked = FALSE;  // an account was read through the index
    while (readaccountrow(sourcefile)) {
        if (!inrange(sheetaccount) || !indepartment(sheetaccount)) continue;
        if (findkey(accountkey(sheetaccount), treefile) == 0) continue;
        if (!readacct(acctfile, curnode.acctrec) || !matchacct(curnode.key))
            return fatalstop("Fatal Error in GLACCT.DAT");
        for (Int k = 1; k <= 8; ++k) {
            Int column = ItemColumns[k];
            if (column == 0) continue;
            Text cell = k == 1 ? labelcell(sheetrow, column, DataItems[k].format, curacct.acctname)
                               : numbercell(sheetrow, column, DataItems[k].format, itemvalue(k));
            if (putline(cell) != 0) return 0;  // stopped: the disk is full
        }
        looked = TRUE;
    }
    // After the last row: the accounts no search could reach.
    if (looked && !pairholds(acctfile, treefile)) return fatalstop("Fatal Error in GLACCT.DAT");
    return 0;
}
