// The update of a converted workbook: the canonical form of a cell, the record,
// and the plan of an update from two scans.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvsheet.h"
#include "refresh.h"

namespace {

// One row of the tables below: a cell's kind and two spellings of its content. samecases expects
// the two to be equal, while othercases uses the same struct for pairs that must differ.
struct SameCase {
    int kind;
    const char* one;
    const char* other;  // as another program writes the same content
};

// The same content as the converter, LibreOffice (.ods and .xlsx), Gnumeric and
// openpyxl write it.
const SameCase samecases[] = {
    {CELLNUMBER, "1234.5", "1.2345E3"},
    {CELLNUMBER, "1234.5", "1234.50"},
    {CELLNUMBER, "0.1", "1.0000000000000001E-1"},
    {CELLNUMBER, "-0", "0"},
    {CELLFORMULA, "SUM(B8:M8)", "of:=SUM([.B8:.M8])"},
    {CELLFORMULA, "SUM(B8,C8)", "of:=SUM([.B8];[.C8])"},
    {CELLFORMULA, "IF(ISNA(E8),D8,E8)", "of:=IF(ISNA([.E8]); [.D8]; [.E8])"},
    {CELLFORMULA, "sum(b8, c8)", "=SUM(B8,C8)"},
    {CELLFORMULA, "'BUDGET'!$B$8", "of:=[$BUDGET.$B$8]"},
    {CELLFORMULA, "SUM(BUDGET!B8:B20)", "of:=SUM([$BUDGET.B8:.B20])"},
    {CELLFORMULA, "'My sheet'!A1:B5", "of:=[$'My sheet'.A1:$'My sheet'.B5]"},
    {CELLFORMULA, "IF(A1>0.9,1,0)", "IF(A1>.9,1.0,0)"},
    {CELLFORMULA, "A1*1000", "A1*1E3"},
    {CELLFORMULA, "IF(ISNA(C4),NA(),SUM(AA4:AA4))", "IF(ISNA(C4),NA(),SUM(AA4))"},
    {CELLFORMULA, "SUM('BUDGET'!$E$8:$E$8)", "SUM(BUDGET!$E$8)"},
};

// Both the canonical text and the digest are compared. When a pair fails, the first check prints
// the two canonical texts, which show where the forms part; two digests would only show that they
// do.
TEST(Canonical, SameContentWrittenOtherwise) {
    for (const SameCase& c : samecases) {
        EXPECT_EQ(canonicalcell(c.kind, c.one), canonicalcell(c.kind, c.other)) << c.one << " | " << c.other;
        EXPECT_EQ(celldigest(c.kind, c.one), celldigest(c.kind, c.other)) << c.one;
    }
}

// Near misses of the pairs above. Case and blanks count in a label and inside a quoted string of a
// formula, though not elsewhere in a formula. A range shrinks to one cell only when both ends are
// written alike: AA4:AA4 does, A4:$A$4 does not, and A4:AA4 must not merely because AA4 ends in
// A4.
const SameCase othercases[] = {
    {CELLNUMBER, "1234.5", "1234.6"},
    {CELLLABEL, "Rent", "rent"},
    {CELLLABEL, "Rent", "Rent "},
    {CELLFORMULA, "IF(A1=\"a b\",1,0)", "IF(A1=\"ab\",1,0)"},
    {CELLFORMULA, "IF(A1=\"x\",1,0)", "IF(A1=\"X\",1,0)"},
    {CELLFORMULA, "SUM(B8:M8)", "SUM(B8:M9)"},
    {CELLFORMULA, "$B$8", "B8"},
    {CELLFORMULA, "A1+B10", "A1+B1"},
    {CELLFORMULA, "SUM(A4:AA4)", "SUM(AA4)"},
    {CELLFORMULA, "SUM(A4:A4)", "SUM(A4:$A$4)"},
};

// The digest is what a record keeps of a cell, so two contents with one digest would let a change
// by hand pass unseen.
TEST(Canonical, OtherContentTold) {
    for (const SameCase& c : othercases)
        EXPECT_NE(celldigest(c.kind, c.one), celldigest(c.kind, c.other)) << c.one << " | " << c.other;
    // A number and a label of the same text are not the same content.
    EXPECT_NE(celldigest(CELLNUMBER, "5"), celldigest(CELLLABEL, "5"));
}

// Pins the exact form, which the pair tests leave open: semicolons between arguments become
// commas, but the one inside "a;b" stays. A sheet name with a blank keeps its quotes and is put in
// capitals.
TEST(Canonical, Forms) {
    EXPECT_EQ(canonicalcell(CELLFORMULA, "of:=SUM([.B8:.M8]; 100)"), "SUM(B8:M8,100)");
    EXPECT_EQ(canonicalcell(CELLFORMULA, "of:=[$'Summary 2'.C5]"), "'SUMMARY 2'!C5");
    EXPECT_EQ(canonicalcell(CELLFORMULA, "IF(A1=\"a;b\",1,0)"), "IF(A1=\"a;b\",1,0)");
    EXPECT_EQ(canonicalcell(CELLNUMBER, "1.5E+3"), "1500");
    EXPECT_EQ(canonicalcell(CELLLABEL, "  x "), "  x ");
}

// The cells sit at the limits: A1 and L40 are the corners of the 40 by 12 box, and the second
// digest is 2^40 - 1, forty one bits, so a digest cut shorter would not read back.
Record sample() {
    Record record;
    record.box[AREASHEET] = {"", 1, 1, 40, 12};
    record.box[AREASUMMARY] = {"", 1, 1, 16, 30};
    record.cells = {{AREASHEET, 1, 1, 1}, {AREASHEET, 40, 12, (1ull << 40) - 1}, {AREASUMMARY, 3, 2, 123456789}};
    return record;
}

TEST(Record, ReadsBackAsWritten) {
    Record record = sample(), back;
    std::string text = encoderecord(record);
    // The text opens with "1;", then the area's letter and box, a slash and the cells. The first
    // digest is 1, so its text starts with zeros, which must not be dropped.
    EXPECT_EQ(text.substr(0, 16), "1;A=A1:L40/A1=00");
    // Without a double quote the text can stand between double quotes as it is.
    EXPECT_EQ(text.find('"'), std::string::npos);
    ASSERT_TRUE(decoderecord(text, back));
    // The size must hold before the loop, which indexes both lists up to 2.
    ASSERT_EQ(back.cells.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(back.cells[k].area, record.cells[k].area);
        EXPECT_EQ(back.cells[k].row, record.cells[k].row);
        EXPECT_EQ(back.cells[k].column, record.cells[k].column);
        EXPECT_EQ(back.cells[k].digest, record.cells[k].digest);
    }
    EXPECT_EQ(back.box[AREASUMMARY].right, 30);
    // A box without cells is still a record. `back` holds three cells from the first reading, so
    // this also shows that decoding clears what was there.
    Record empty;
    empty.box[AREASHEET] = {"", 1, 1, 1, 1};
    ASSERT_TRUE(decoderecord(encoderecord(empty), back));
    EXPECT_TRUE(back.cells.empty());
}

TEST(Record, WhatIsNoRecordIsRefused) {
    std::string good = encoderecord(sample());
    Record back;
    // In order: nothing, another leading number, no area, an unknown area letter, a digest one
    // character short, a digest with a character outside its alphabet, a box that ends before it
    // starts, a comma with no cell after it, the same area twice, and a box without its colon.
    for (const char* bad : {"", "2;A=A1:B2/", "1", "1;S=A1:B2/", "1;A=A1:B2/A1=0000000", "1;A=A1:B2/A1=0000000w",
                            "1;A=B2:A1/", "1;A=A1:B2/A1=00000000,", "1;A=A1:B2/;A=A1:B2/", "1;A=A1B2/"})
        EXPECT_FALSE(decoderecord(bad, back)) << bad;
    // Every shorter beginning of a good record is tried. Some cuts may still read as a record, for
    // instance one that ends after a whole cell, so refusal is not demanded here; only the number
    // of cells is bounded.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        std::string piece = good.substr(0, cut);
        if (decoderecord(piece, back)) {
            EXPECT_LE(back.cells.size(), 3u);  // never more than was there
        }
    }
}

// A small converted sheet: labels in A, numbers in B, a total formula in C.
BookScan book() {
    BookScan scan;
    scan.marked = true;
    // planrefresh compares the source of the two scans; MisfitAndEarlierForm changes it to OTHER
    // to get PLANMISFIT.
    scan.source = "BUDGET";
    // An area is its table name, then top, left, bottom and right. The box A1:C3 has nine places
    // but seven cells, as B1 and C1 are empty; the counts of written cells below start from that
    // 7.
    scan.area[AREASHEET] = {"BUDGET", 1, 1, 3, 3};
    scan.cells = {{AREASHEET, 1, 1, CELLLABEL, "Account", ""}, {AREASHEET, 2, 1, CELLLABEL, "4000", ""},
                  {AREASHEET, 2, 2, CELLNUMBER, "10", ""},     {AREASHEET, 2, 3, CELLFORMULA, "B2*2", ""},
                  {AREASHEET, 3, 1, CELLLABEL, "5000", ""},    {AREASHEET, 3, 2, CELLNUMBER, "20", ""},
                  {AREASHEET, 3, 3, CELLFORMULA, "B3*2", ""}};
    return scan;
}

// The workbook as the converter left it: its scan with the record of `made`.
BookScan converted(const BookScan& made) {
    // The record is taken from the cells as they are at this call. A test that plays the user must
    // change cells after it; a change made before is recorded as the converter's own.
    BookScan scan = made;
    scan.record = freshnames(made).record;
    return scan;
}

// Finds a cell of the sheet's area only, not of the summary. The pointer goes into scan.cells, so
// it must not be kept over a push_back or an erase, and callers use it unchecked for cells they
// know to exist.
BookCell* cellat(BookScan& scan, int row, int column) {
    for (BookCell& cell : scan.cells)
        if (cell.area == AREASHEET && cell.row == row && cell.column == column) return &cell;
    return nullptr;
}

// The names that messages use; the first two appear in the misfit message.
const PlanNames shown = {"BUDGET.QV", "BUDGET.xlsx", "BUDGET.bak.xlsx"};

// Keeps the order of plan.edited, so a comparison with a list checks the order too.
std::vector<std::string> addresses(const RefreshPlan& plan, const BookScan& scan) {
    std::vector<std::string> out;
    for (const EditedCell& cell : plan.edited) out.push_back(celladdress(scan, cell.area, cell.row, cell.column));
    return out;
}

// The old cells agree with their record, so the new B2 and the new row are no conflict, even under
// EDITSREFUSE.
TEST(Plan, UntouchedWorkbookTakesEveryNewCell) {
    BookScan fresh = book();
    cellat(fresh, 2, 2)->text = "15";
    fresh.area[AREASHEET].bottom = 4;
    fresh.cells.push_back({AREASHEET, 4, 1, CELLLABEL, "6000", ""});
    RefreshPlan plan = planrefresh(converted(book()), fresh, EDITSREFUSE, shown);
    ASSERT_EQ(plan.verdict, PLANUPDATE) << plan.message;
    // Cells with unchanged content are in the plan too: the 7 cells of book() and the new A4 make
    // 8.
    EXPECT_EQ(plan.changes.size(), fresh.cells.size());
    EXPECT_EQ(plan.written, 8);
    EXPECT_EQ(plan.names.area[AREASHEET].bottom, 4);
    // The plan's record describes the new cells, so that the next update compares the workbook
    // with what this one wrote.
    EXPECT_EQ(plan.names.record, freshnames(fresh).record);
}

// A change by hand and the addresses the plan must list for it. An empty list means the change is
// no edit and the update goes ahead.
struct EditCase {
    const char* what;
    int row, column;
    int kind;
    const char* text;  // nullptr: the cell emptied
    std::vector<std::string> listed;
};

// The fresh sheet is the same as at conversion, so whatever is listed comes from comparing the old
// cells with their record. The formula 5+5 still gives 10 but counts as an edit, while 1.0E1 is
// the recorded 10 in another spelling and does not.
TEST(Plan, HandChangedCellsNamed) {
    const EditCase cases[] = {
        {"a number changed", 2, 2, CELLNUMBER, "11", {"B2"}},
        {"a formula changed", 3, 3, CELLFORMULA, "B3*3", {"C3"}},
        {"a caption changed", 1, 1, CELLLABEL, "Konto", {"A1"}},
        {"a number emptied", 3, 2, 0, nullptr, {"B3"}},
        {"a number made a formula", 2, 2, CELLFORMULA, "5+5", {"B2"}},
        {"the same number written otherwise", 2, 2, CELLNUMBER, "1.0E1", {}},
        {"the same formula written otherwise", 2, 3, CELLFORMULA, "of:=[.B2]*2", {}},
    };
    for (const EditCase& c : cases) {
        BookScan old = converted(book());
        if (c.text == nullptr) {
            // An emptied cell is simply missing from the scan. The record still has it, and that
            // is how B3 comes to be listed.
            std::erase_if(old.cells, [&c](const BookCell& cell) { return cell.row == c.row && cell.column == c.column; });
        } else {
            cellat(old, c.row, c.column)->kind = c.kind;
            cellat(old, c.row, c.column)->text = c.text;
        }
        RefreshPlan plan = planrefresh(old, book(), EDITSREFUSE, shown);
        EXPECT_EQ(addresses(plan, old), c.listed) << c.what;
        EXPECT_EQ(plan.verdict, c.listed.empty() ? PLANUPDATE : PLANEDITED) << c.what;
        // The checks below read listed[0], which an empty list does not have.
        if (c.listed.empty()) continue;
        EXPECT_TRUE(plan.changes.empty());
        // The blanks around the address keep B2 from matching inside a longer one such as B20.
        EXPECT_NE(plan.message.find("  " + c.listed[0] + " "), std::string::npos) << plan.message;
        EXPECT_NE(plan.message.find("--keep-edits"), std::string::npos);
        EXPECT_NE(plan.message.find("--overwrite-edits"), std::string::npos);
    }
}

TEST(Plan, AccountOfTheRowShown) {
    BookScan old = converted(book());
    cellat(old, 3, 2)->text = "99";
    RefreshPlan plan = planrefresh(old, book(), EDITSREFUSE, shown);
    // The account is the label in column A of the edited cell's row, here A3.
    EXPECT_NE(plan.message.find("  B3 (account 5000): changed by hand"), std::string::npos) << plan.message;
}

// B2 was recorded as 10, the user made it 11 and the new sheet has 12; B3 is untouched and goes
// from 20 to 21. The same scans are planned once with the edit kept and once with it overwritten.
TEST(Plan, KeptOrOverwritten) {
    BookScan old = converted(book());
    cellat(old, 2, 2)->text = "11";
    BookScan fresh = book();
    cellat(fresh, 2, 2)->text = "12";
    cellat(fresh, 3, 2)->text = "21";

    RefreshPlan kept = planrefresh(old, fresh, EDITSKEEP, shown);
    ASSERT_EQ(kept.verdict, PLANUPDATE);
    EXPECT_EQ(kept.kept, 1);
    // Seven cells less the kept B2.
    EXPECT_EQ(kept.written, 6);
    for (const CellChange& change : kept.changes) EXPECT_FALSE(change.row == 2 && change.column == 2);
    // Kept as it was recorded: the next update names it again.
    BookScan after = old;
    // Plays the workbook after the update: B3 has its new value, B2 is still the user's 11, and
    // the record is the one from the plan. Had that record taken in the 11, the next update would
    // see B2 as untouched and replace it without a word.
    cellat(after, 3, 2)->text = "21";
    after.record = kept.names.record;
    RefreshPlan again = planrefresh(after, fresh, EDITSREFUSE, shown);
    EXPECT_EQ(addresses(again, after), std::vector<std::string>{"B2"});

    RefreshPlan written = planrefresh(old, fresh, EDITSOVERWRITE, shown);
    ASSERT_EQ(written.verdict, PLANUPDATE);
    EXPECT_EQ(written.written, 7);
    // Once overwritten, the edit leaves no trace in the record.
    EXPECT_EQ(written.names.record, freshnames(fresh).record);
}

TEST(Plan, TheUsersCellInTheWayOfANewCell) {
    BookScan old = converted(book());
    old.cells.push_back({AREASHEET, 2, 4, CELLLABEL, "my note", ""});  // right of the box
    // E3 lies outside even the widened box, which ends at column D, so it is in nobody's way and
    // must not be listed.
    old.cells.push_back({AREASHEET, 3, 5, CELLLABEL, "other", ""});
    BookScan fresh = book();
    fresh.area[AREASHEET].right = 4;
    fresh.cells.push_back({AREASHEET, 2, 4, CELLNUMBER, "7", ""});
    RefreshPlan plan = planrefresh(old, fresh, EDITSREFUSE, shown);
    EXPECT_EQ(plan.verdict, PLANEDITED);
    EXPECT_EQ(addresses(plan, old), std::vector<std::string>{"D2"});
    EXPECT_NE(plan.message.find("your own"), std::string::npos);
    RefreshPlan kept = planrefresh(old, fresh, EDITSKEEP, shown);
    // The fresh sheet has 8 cells, and D2 is left to the user.
    EXPECT_EQ(kept.written, 7);
    Record record;
    ASSERT_TRUE(decoderecord(kept.names.record, record));
    // D2 still holds the user's note, so the record must not claim it as a cell the converter
    // wrote.
    for (const RecordCell& cell : record.cells) EXPECT_FALSE(cell.row == 2 && cell.column == 4);
}

TEST(Plan, CellsGoneFromTheSheetCleared) {
    BookScan old = converted(book());
    // A5 is below the box and not in the record. The row check in the loop fails if the plan
    // clears it.
    old.cells.push_back({AREASHEET, 5, 1, CELLLABEL, "mine", ""});
    BookScan fresh = book();
    std::erase_if(fresh.cells, [](const BookCell& cell) { return cell.row == 3; });
    fresh.area[AREASHEET].bottom = 2;
    RefreshPlan plan = planrefresh(old, fresh, EDITSREFUSE, shown);
    ASSERT_EQ(plan.verdict, PLANUPDATE) << plan.message;
    int cleared = 0;
    for (const CellChange& change : plan.changes)
        if (change.action == CHANGECLEAR) {
            ++cleared;
            EXPECT_EQ(change.row, 3);
        }
    // A3, B3 and C3 were recorded and are no longer in the sheet.
    EXPECT_EQ(cleared, 3);
}

// The month's amount where the sheet held an Actual not available: the cell's
// kind changes, so it takes the amount's format; a cell of the same kind keeps
// the look the workbook gave it.
TEST(Plan, ACellWhoseKindChangesTakesTheFreshFormat) {
    BookScan old = converted(book());
    cellat(old, 2, 3)->text = "NA()";
    BookScan fresh = book();
    cellat(fresh, 2, 2)->text = "15";
    // NA() is set before converted() takes the record, so C2 counts as the converter's own cell
    // and not as an edit.
    RefreshPlan plan = planrefresh(converted(old), fresh, EDITSREFUSE, shown);
    ASSERT_EQ(plan.verdict, PLANUPDATE) << plan.message;
    // B2 stays a number and C2 goes from one formula to another, so neither changes its kind.
    for (const CellChange& change : plan.changes)
        EXPECT_EQ(change.action, CHANGEWRITE) << change.row << "," << change.column;
    // Now C2 goes from a formula to a number, and it alone is to be restyled.
    cellat(fresh, 2, 3)->kind = CELLNUMBER;
    cellat(fresh, 2, 3)->text = "18250.4";
    plan = planrefresh(converted(old), fresh, EDITSREFUSE, shown);
    ASSERT_EQ(plan.verdict, PLANUPDATE) << plan.message;
    for (const CellChange& change : plan.changes)
        EXPECT_EQ(change.action, change.row == 2 && change.column == 3 ? CHANGERESTYLE : CHANGEWRITE)
            << change.row << "," << change.column;
}

// The box the table is found at in the old workbook, and words the message must contain.
struct StructureCase {
    const char* what;
    Area area;
    const char* said;
};

// Only the box is changed, not the cells, so the verdict rests on comparing it with the recorded
// A1:C3. Rows 1 to 4 are one row more, hence inserted; rows 2 to 4 are still three, hence moved
// down by 1. Even EDITSOVERWRITE does not get past this verdict.
TEST(Plan, RowsAndColumnsInsertedDeletedOrMoved) {
    const StructureCase cases[] = {
        {"a row inserted", {"BUDGET", 1, 1, 4, 3}, "1 row inserted among them"},
        {"a row deleted", {"BUDGET", 1, 1, 2, 3}, "1 row deleted among them"},
        {"two columns inserted", {"BUDGET", 1, 1, 3, 5}, "2 columns inserted among them"},
        {"a row inserted above", {"BUDGET", 2, 1, 4, 3}, "moved down by 1 row"},
        {"a column inserted left", {"BUDGET", 1, 2, 3, 4}, "moved right by 1 column"},
        {"the table deleted", {"", 0, 0, 0, 0}, "is gone"},
    };
    for (const StructureCase& c : cases) {
        BookScan old = converted(book());
        old.area[AREASHEET] = c.area;
        RefreshPlan plan = planrefresh(old, book(), EDITSOVERWRITE, shown);
        EXPECT_EQ(plan.verdict, PLANSTRUCTURE) << c.what;
        EXPECT_NE(plan.message.find(c.said), std::string::npos) << c.what << ": " << plan.message;
        EXPECT_NE(plan.message.find("--replace"), std::string::npos);
        EXPECT_TRUE(plan.changes.empty());
    }
}

// The box stays A1:C3, so the move shows only in the cells. Taken as mere edits, they would be
// kept under EDITSKEEP and end up in the rows of other accounts.
TEST(Plan, RowMovedWithinTheBox) {
    BookScan old = converted(book());
    // Rows 2 and 3 swapped (a sort): their cells moved, formulas adjusted.
    for (BookCell& cell : old.cells) {
        // The else matters: with a second plain if, the cells just sent to row 3 would go back to
        // row 2.
        if (cell.row == 2) cell.row = 3;
        else if (cell.row == 3) cell.row = 2;
    }
    // With the references adjusted, C2 and C3 read as they were recorded; only columns A and B
    // show the swap.
    cellat(old, 2, 3)->text = "B2*2";
    cellat(old, 3, 3)->text = "B3*2";
    RefreshPlan plan = planrefresh(old, book(), EDITSKEEP, shown);
    EXPECT_EQ(plan.verdict, PLANSTRUCTURE);
    EXPECT_NE(plan.message.find("moved from row 3 to row 2"), std::string::npos) << plan.message;
    EXPECT_NE(plan.message.find("inserted, deleted or moved"), std::string::npos);
}

// A summary on one side only is a change of structure, in either direction. When both sides have
// one, an edit in it is listed like any other, with the table's name before the address.
TEST(Plan, SummaryAppearedOrGone) {
    BookScan withsummary = book();
    withsummary.area[AREASUMMARY] = {"Summary", 1, 1, 2, 2};
    withsummary.cells.push_back({AREASUMMARY, 1, 1, CELLLABEL, "Summary", ""});
    RefreshPlan appeared = planrefresh(converted(book()), withsummary, EDITSREFUSE, shown);
    EXPECT_EQ(appeared.verdict, PLANSTRUCTURE);
    BookScan gone = converted(withsummary);
    // The summary's cells stay in the scan and only its area is reset, so the missing area alone
    // must decide.
    gone.area[AREASUMMARY] = Area();
    RefreshPlan vanished = planrefresh(gone, withsummary, EDITSREFUSE, shown);
    EXPECT_EQ(vanished.verdict, PLANSTRUCTURE);
    EXPECT_NE(vanished.message.find("summary"), std::string::npos);
    BookScan edited = converted(withsummary);
    // The summary's cell was added last, so back() is its A1.
    edited.cells.back().text = "Mine";
    RefreshPlan plan = planrefresh(edited, withsummary, EDITSREFUSE, shown);
    EXPECT_NE(plan.message.find("  Summary!A1 "), std::string::npos) << plan.message;
}

TEST(Plan, MisfitAndEarlierForm) {
    BookScan old = converted(book());
    old.source = "OTHER";
    // EDITSOVERWRITE gives leave to replace edits, not to fill a workbook made from another
    // source.
    RefreshPlan misfit = planrefresh(old, book(), EDITSOVERWRITE, shown);
    EXPECT_EQ(misfit.verdict, PLANMISFIT);
    EXPECT_NE(misfit.message.find("BUDGET.QV does not fit BUDGET.xlsx"), std::string::npos) << misfit.message;
    EXPECT_NE(misfit.message.find("made from OTHER"), std::string::npos);

    // Marked as converted but without a record: there is nothing to compare the cells with, so the
    // user is sent to --replace.
    BookScan earlier;
    earlier.marked = true;
    RefreshPlan plan = planrefresh(earlier, book(), EDITSREFUSE, shown);
    EXPECT_EQ(plan.verdict, PLANOLDFORM);
    EXPECT_NE(plan.message.find("earlier glqv-convert"), std::string::npos);
    EXPECT_NE(plan.message.find("--replace"), std::string::npos);

    BookScan damaged = converted(book());
    // A record short of its last character no longer reads. That gives another verdict than having
    // no record at all.
    damaged.record.pop_back();
    EXPECT_EQ(planrefresh(damaged, book(), EDITSREFUSE, shown).verdict, PLANSTRUCTURE);
}

}  // namespace
