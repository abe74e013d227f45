// Cell lines: column letters, row texts, heads, and numeric and label cells.
#include "sheet/cells.h"

#include <gtest/gtest.h>

namespace {

DecimalReal num(const char* text) { return DecimalReal::parse(text); }

// The cases sit on both sides of each change of prefix: 26 is the last single letter, 27 takes "A"
// plus letter 27 - 27 = 0, and 53 takes "B" plus letter 0. Numbers outside 1 to 63 must give empty
// text, not read past the table.
TEST(Cells, ColumnNamesRunFromAToBK) {
    const struct { Int column; const char* name; } cases[] = {
        {1, "A"}, {2, "B"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {62, "BJ"}, {63, "BK"},
        {0, ""}, {64, ""}, {300, ""}, {32767, ""}, {-1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(columnname(c.column), c.name) << c.column;
}

TEST(Cells, RowsAboveTheCapacityAreAll254) {
    const struct { Int row; const char* text; } cases[] = {
        {1, "1"}, {8, "8"}, {10, "10"}, {100, "100"}, {253, "253"}, {254, "254"}, {300, "254"}, {32767, "254"},
    };
    for (const auto& c : cases) EXPECT_EQ(rowname(c.row), c.text) << c.row;
}

// Row -32768 has no positive 16-bit counterpart, so it is negated in a wider integer to 32768,
// which is above 253 and prints as "254". Column 64 loses its letters, but the rest of the head is
// still built.
TEST(Cells, AddressesUseAbsoluteValues) {
    const struct { Int row, column; const char* head; } cases[] = {
        {1, 1, ">A1:"}, {8, 1, ">A8:"}, {5, 2, ">B5:"}, {12, 52, ">AZ12:"}, {253, 63, ">BK253:"},
        {5, 62, ">BJ5:"}, {300, 2, ">B254:"}, {-8, -4, ">D8:"}, {-32768, 1, ">A254:"}, {3, 64, ">3:"},
    };
    for (const auto& c : cases) EXPECT_EQ(celladdress(c.row, c.column), c.head) << c.row << "," << c.column;
}

// numbercell and labelcell append the slash and code themselves, so a change to the prefix must be
// made there too.
TEST(Cells, FormatPrefixIsSlashAndCodeOrNothing) {
    EXPECT_EQ(formatprefix(""), "");
    EXPECT_EQ(formatprefix("F2"), "/F2");
    EXPECT_EQ(formatprefix("FL"), "/FL");
    EXPECT_EQ(formatprefix("AH"), "/AH");
}

// The value is formatted afresh, not echoed, so 1000.50 loses its trailing zero.
TEST(Cells, NumberCellsCarryTheNumberText) {
    const struct { Int row, column; const char* code; const char* value; const char* line; } cases[] = {
        {8, 1, "F2", "1000.05", ">A8:/F21000.05"},
        {1, 1, "F2", "1000", ">A1:/F21000"},
        {8, 4, "", "1500", ">D8:1500"},
        {8, 4, "", "1000.50", ">D8:1000.5"},
        {8, 7, "", "0", ">G8:0"},
        {9, 5, "F$", "-1234.56", ">E9:/F$-1234.56"},
        {3, 3, "", "0.05", ">C3:0.05"},
    };
    for (const auto& c : cases) EXPECT_EQ(numbercell(c.row, c.column, c.code, num(c.value)), c.line) << c.line;
}

// The label is copied as it stands: inner quotes are not doubled, and an empty label still leaves
// the opening quote.
TEST(Cells, LabelCellsHaveOneOpeningQuoteAndNoClosingOne) {
    EXPECT_EQ(labelcell(2, 2, "", "Annual Budget"), ">B2:\"Annual Budget");
    EXPECT_EQ(labelcell(12, 2, "FL", "Cash in Bank"), ">B12:/FL\"Cash in Bank");
    EXPECT_EQ(labelcell(12, 2, "FL", "Say \"hi\""), ">B12:/FL\"Say \"hi\"");
    EXPECT_EQ(labelcell(4, 4, "", ""), ">D4:\"");
}

TEST(Cells, ClosingLine) { EXPECT_EQ(ClosingLine, "/X>A1:>A1:"); }

}  // namespace
