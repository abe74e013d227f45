// Building an account spreadsheet or a budget template: the range and department
// dialogues, the search of a range, one row per account, and the status screen.
#include "sheet/accountsheet.h"

#include "app/driver.h"
#include "console/console.h"
#include "console/dialog.h"
#include "ledger/account.h"
#include "ledger/accounttree.h"
#include "ledger/paircheck.h"
#include "sheet/cells.h"
#include "sheet/template.h"

Int templatemode = FALSE;
Int rowsallocated = 0;
Int rangecount = 0;
Int accounttotal = 0;
Int rangestart = 0;
Int rangeend = 0;
DecimalReal department;
Int budgetperiod = 0;

namespace {

/// The number text of an integer.
Text numtext(Int n) { return DecimalReal::format(DecimalReal::fromInt(n)); }

/// a + b, held at the largest integer rather than wrapping round to negative rows.
Int addcount(Int a, Int b) {
    long sum = static_cast<long>(a) + b;
    if (sum > 32767) sum = 32767;
    return static_cast<Int>(sum);
}

/// TRUE when the character is a digit 0 to 9.
Int isdigitchar(char c) { return truth(c >= '0' && c <= '9'); }

/// The fields of the next account that its row shows: the number, and in a
/// template the name and the budget; an account past the last row shows none.
Int rowfields() {
    long row = static_cast<long>(rowsallocated) + rangecount + 1;
    if (row > SheetCapacity || row < 1) return ACCTNUMBER;
    return templatemode ? Int{ACCTNUMBER | ACCTNAME | ACCTBUDGET} : Int{ACCTNUMBER};
}

}  // namespace

Int indepartment(DecimalReal account) {
    DecimalReal zero;
    if (DecimalReal::compare(department, zero) == 0) return TRUE;
    DecimalReal fraction = DecimalReal::subtract(account, DecimalReal::truncate(account));
    return truth(DecimalReal::compare(fraction, department) == 0);
}

Int createsheet(Int templateflag, const Text& name) {
    templatemode = FALSE;
    rangecount = 0;
    rowsallocated = 0;
    // Each spreadsheet counts its own accounts.
    accounttotal = 0;
    // The index is decoded afresh for each spreadsheet.
    forgetnodes();
    if (templateflag) {
        templatemode = TRUE;
        writetemplateheadings();
        asktitle();
        writemonthheadings(askstartmonth());
        rowsallocated = 7;
    }
    for (;;) {
        if (!sheetstatus(name)) return 0;
        askdepartment();
        if (!askrange()) return 0;
        addaccountrange();
    }
}

Int askrange() {
    rangestart = 0;
    rangeend = 0;
    while (rangestart == 0) {
        Text answer = askline("Enter starting account number, or 0 to exit: ");
        newline();
        if (answer == "0") return FALSE;
        rangestart = checkaccountnumber(answer, 4);
    }
    while (rangeend == 0) {
        Text answer = askline("Enter ending account number, or 0 to exit: ");
        if (answer == "0") return FALSE;
        rangeend = checkaccountnumber(answer, 4);
    }
    newline();
    return TRUE;
}

Int checkaccountnumber(const Text& typed, Int maxdigits) {
    DecimalReal value = DecimalReal::parse(typed);
    DecimalReal start = DecimalReal::fromInt(rangestart);
    for (std::size_t p = 1; p <= typed.size(); ++p) {
        if (static_cast<long>(p) > maxdigits ||
            DecimalReal::compare(value, start) < 0 || !isdigitchar(typed[p - 1])) {
            showline("Invalid Number >>" + typed + "<<");
            newline();
            return 0;
        }
    }
    return DecimalReal::toInt(DecimalReal::truncate(value));
}

Int askdepartment() {
    department = DecimalReal();
    const DecimalReal zero;
    const DecimalReal highest = DecimalReal::parse("0.99");
    for (;;) {
        if (!askyesno("Do you want to select information by department?")) {
            newline();
            return 0;
        }
        newline();
        Text answer = askline("Enter the department number .01 to .99 (0 for all)");
        DecimalReal value = DecimalReal::parse(answer);
        if (answer.size() >= 1 && answer.size() <= 3 && (answer[0] == '.' || answer[0] == '0') &&
            DecimalReal::compare(value, zero) >= 0 && DecimalReal::compare(value, highest) <= 0) {
            department = value;
            newline();
            return 0;
        }
        showline("Invalid Department >>" + answer + "<<");
        newline();
    }
}

Int addaccountrange() {
    showline("Searching for account records...");
    seekacct(rangestart);
    if (iterrec == 0) {
        newline();
        showline("No accounts within range");
        return 0;
    }
    const DecimalReal last = DecimalReal::fromInt(rangeend);
    // A whole part above the last number is a key at least one above it (the last
    // number is a whole number of at most four digits).
    const bool bylimit = rangeend >= 0 && rangeend < 32767;
    const DecimalReal limit = DecimalReal::fromInt(static_cast<Int>(bylimit ? rangeend + 1 : 0));
    const bool everydepartment = DecimalReal::compare(department, DecimalReal()) == 0;
    while (iterrec != 0) {
        DecimalReal key = DecimalReal::parse(curnode.key);
        if (bylimit ? DecimalReal::compare(key, limit) >= 0 : DecimalReal::compare(DecimalReal::truncate(key), last) > 0)
            break;
        if (everydepartment || indepartment(key)) {
            if (!getacct(acctfile, iterrec, rowfields())) return 1;
            // The record the node names must be that node's account.
            if (!matchacct(key)) return fatalstop("Can't read data from account file");
            rangecount = addcount(rangecount, 1);
            if (writeaccountrow(templatemode)) return 1;
        }
        stepacct(treefile, stackfile);
    }
    // The walk met no stop: the accounts it could not reach.
    if (!pairholds(acctfile, treefile)) return fatalstop("Can't read data from account file");
    return 0;
}

Int writeaccountrow(Int templateflag) {
    long row = static_cast<long>(rowsallocated) + rangecount;
    // An account past the last row is counted but gets no cells: a sheet never
    // holds two lines for one cell.
    if (row > SheetCapacity || row < 1) return 0;
    Int r = static_cast<Int>(row);
    if (templateflag) {
        if (putline(labelcell(r, 2, "FL", curacct.acctname))) return 1;
        if (writebudgetrow()) return 1;
    }
    return putline(numbercell(r, 1, "F2", curacct.acctnum));
}

Int sheetstatus(const Text& name) {
    newline();
    showline("******************************");
    showline("  Current Spreadsheet Status");
    showline("******************************");
    newline();
    showline("Current Spreadsheet  >>> " + name + " <<<");
    newline();
    accounttotal = addcount(accounttotal, rangecount);
    rowsallocated = addcount(rowsallocated, rangecount);
    rangecount = 0;
    if (rowsallocated > 0) {
        showtext("Last Selected Range  >>> ");
        if (rangestart > 0 || rangeend > 0) {
            showtext(numtext(rangestart) + " to " + numtext(rangeend));
        } else {
            showtext("All Accounts");
        }
        showline(" <<<");
        if (DecimalReal::compare(department, DecimalReal()) > 0) {
            Text dept = DecimalReal::format(department);
            showline("                         dept " + (dept.size() > 1 ? dept.substr(1, 3) : Text()));
        }
    }
    newline();
    showline("   Accounts        #" + numtext(accounttotal));
    showline("   Rows Allocated  #" + numtext(rowsallocated));
    if (rowsallocated > SheetCapacity) {
        showline("The number of available rows has been exceeded...");
        newline();
        return FALSE;
    }
    showline("   Rows Available  #" + numtext(static_cast<Int>(SheetCapacity - rowsallocated)));
    newline();
    if (rowsallocated == 0) return TRUE;
    Int answer = askyesno("Do you want to add another Account Range to the Spreadsheet?");
    newline();
    return answer;
}
