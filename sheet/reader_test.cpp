// The spreadsheet reader over small sheet files in a scratch directory mapped as
// drive D: which lines are taken for account rows, where a row ends, and that
// every line is copied once, unchanged and in order.
#include <gtest/gtest.h>


#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/driver.h"
#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "files/decimalreal.h"
#include "files/recordfile.h"
#include "sheet/cells.h"
#include "sheet/reader.h"
#include "testsupport/host_test.h"

namespace {

using hosttest::laststatus;

/// One account row as the reader reports it.
struct Found {
    Int row;
    // The account as DecimalReal::format writes it, so that a test compares exact text such as
    // "1020.05" and not a binary fraction.
    std::string account;
    bool operator==(const Found& o) const { return row == o.row && account == o.account; }
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "row " << f.row << " account " << f.account;
}

// Every line gets its CR LF, the last one too. The reader ends each copied line the same way, so a
// sheet built here must come out byte for byte equal when no cells are added.
std::string crlf(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

class Reader : public ::testing::Test {
protected:
    std::string dir;
    // Taken before recordstops and mapdrived run, so that TearDown can put the host calls back as
    // they were.
    dos::HostCalls saved{};

    void SetUp() override {
        dir = hosttest::scratchdir("reader");
        ASSERT_FALSE(dir.empty());
        saved = dos::host;
        hosttest::recordstops();
        ASSERT_EQ(hosttest::mapdrived(dir), 0);
        // These globals outlive a test. A line left held by a test that broke off would otherwise
        // be copied as the first line of the next test's output.
        heldline.clear();
        lineheld = FALSE;
    }

    void TearDown() override {
        dos::host = saved;
        std::remove((dir + "/IN.QV").c_str());
        std::remove((dir + "/OUT.QV").c_str());
        // rmdir removes only an empty directory, so both sheet files have to go first.
        rmdir(dir.c_str());
    }

    /// Runs the reader over the bytes; `add` gives the caller's cells for a row.
    /// Returns the output file's bytes up to its 0x1A padding.
    template <typename Add>
    std::string copy(const std::string& bytes, std::vector<Found>& found, Add add) {
        {
            // The inner block ends the stream's life, which puts the bytes on disk before
            // RecordFile::open reads them. Binary mode keeps CR, LF and 0x1A exactly as the test
            // gives them.
            std::ofstream f(dir + "/IN.QV", std::ios::binary);
            f << bytes;
        }
        EXPECT_EQ(RecordFile::open("D:IN.QV", 1, 0), ENDNONE);
        EXPECT_EQ(RecordFile::create("D:OUT.QV", 2, 0), ENDNONE);
        // Sends the lines of putline to the output file, both those the reader copies and the
        // cells added in the loop below.
        sheetfile = 2;
        int guard = 0;
        // The guard ends the loop should the reader keep returning TRUE. The 1000th row is not
        // recorded and gets no cells, so a test sheet must have fewer account rows than that.
        while (readaccountrow(1) && ++guard < 1000) {
            found.push_back({sheetrow, DecimalReal::format(sheetaccount)});
            // At this point the row is written and the line after it is still in heldline, so
            // cells put out now land between the two. The next readaccountrow call writes the held
            // line first.
            for (const auto& cell : add(sheetrow)) putline(cell);
        }
        // A line still held after the last call would be one that was read but never copied.
        EXPECT_EQ(lineheld, FALSE);
        EXPECT_TRUE(heldline.empty());
        RecordFile::close(1);
        RecordFile::close(2);
        std::ifstream f(dir + "/OUT.QV", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string out = ss.str();
        // The file is written in records of 128 bytes, the last one filled up with 0x1A. Two lines
        // of 13 and 12 bytes with their CR LF give 25 bytes of data and 103 of padding.
        EXPECT_EQ(out.size() % 128, 0u);
        // The reader is never given a 0x1A, as the input ends at the first one, so the first in
        // the output marks the start of the padding. There is none when the data fills its last
        // record exactly.
        std::size_t end = out.find('\x1a');
        if (end != std::string::npos) {
            EXPECT_EQ(out.find_first_not_of('\x1a', end), std::string::npos) << "data after the padding";
            out.resize(end);
        }
        EXPECT_EQ(laststatus, -1) << "the program stopped";
        return out;
    }

    std::string copy(const std::string& bytes, std::vector<Found>& found) {
        return copy(bytes, found, [](Int) { return std::vector<std::string>{}; });
    }
};

TEST(ReaderLines, AccountCells) {
    struct Case {
        const char* line;
        Int columna;
        Int account;
        // Position of the value counted from 1, or 0 for a refused line. In ">A8:/F21000.05" the
        // slash has index 4, the value starts three further on at index 7, and the result is 8.
        long start;
    } cases[] = {
        {">A8:/F21000.05", TRUE, TRUE, 8},
        {">A12:1010", TRUE, TRUE, 6},
        {">A3:/F27", TRUE, TRUE, 8},
        {">A8:/A11000", TRUE, TRUE, 8},
        {">A1:/GCC9", TRUE, FALSE, 0},            // a column width
        {">A5:\"  Number", TRUE, FALSE, 0},       // a heading label
        {">A8:/G21000", TRUE, FALSE, 0},          // a format code that is not A or F
        {">A8:/F2", TRUE, FALSE, 0},              // no value after the code
        {">A8:", TRUE, FALSE, 0},
        {">A8", TRUE, FALSE, 0},
        {">A8:@SUM(B8)", TRUE, FALSE, 0},
        {">AB8:/F21000", FALSE, FALSE, 0},
        {">B8:/FL\"Cash", FALSE, FALSE, 0},
        {"/X>A1:>A1:", FALSE, FALSE, 0},
        {"", FALSE, FALSE, 0},
        {">A", FALSE, FALSE, 0},
    };
    for (const auto& c : cases) {
        // Starting from -1 shows that accountcell sets the position to 0 itself when it refuses a
        // line.
        long start = -1;
        EXPECT_EQ(columnacell(c.line), c.columna) << c.line;
        EXPECT_EQ(accountcell(c.line, start), c.account) << c.line;
        EXPECT_EQ(start, c.start) << c.line;
    }
}

// Row numbers are compared as decimal values, not as text: "08" equals 8 and "8.5" does not. The
// number starts at the first digit from index 2 on, so the second column letter of ">AB8:1" is
// skipped.
TEST(ReaderLines, RowMembership) {
    struct Case {
        const char* line;
        Int row;
        Int same;
    } cases[] = {
        {">B8:/FL\"Cash", 8, TRUE},
        {">E8:@NA", 8, TRUE},
        {">AB8:1", 8, TRUE},
        {">B9:/FL\"Cash", 8, FALSE},
        {">A9:/F21010", 8, FALSE},
        {"/W1", 8, TRUE},                  // no colon
        {"", 8, TRUE},
        {"ab:1", 8, TRUE},                 // colon before position 4
        {">AB:1", 8, TRUE},                // no row number before the colon
        {"/X>A1:>A1:", 1, FALSE},          // the closing line ends every row
        {"/X>A1:>A1:", 8, FALSE},
        {"/X>A1:>A1:x", 1, TRUE},          // only the exact closing line
        {">B08:1", 8, TRUE},
        {">B8.5:1", 8, FALSE},
    };
    for (const auto& c : cases) EXPECT_EQ(samerow(c.line, c.row), c.same) << c.line << " row " << c.row;
}

// One call copies the whole sheet and returns FALSE. The line ">A1:/GCC9" stops the inner loop as
// a column-A cell, but holds no account, so the search goes on after it.
TEST_F(Reader, SheetWithoutAccountCellsIsCopiedWhole) {
    std::string in = crlf({"/W1", ">B2:\"Title", "", ">AB8:/F21000", ">A1:/GCC9", "/X>A1:>A1:"});
    std::vector<Found> found;
    EXPECT_EQ(copy(in, found), in);
    EXPECT_TRUE(found.empty());
}

// Each account line ends the row before it. It is read while that row is being completed, stays
// held, and is taken by the next call without another read.
TEST_F(Reader, AccountSheetRowsInOrder) {
    std::string in = crlf({">A1:/F21000", ">A2:/F21010", ">A3:/F21020.05", "/X>A1:>A1:"});
    std::vector<Found> found;
    EXPECT_EQ(copy(in, found), in);
    EXPECT_EQ(found, (std::vector<Found>{{1, "1000"}, {2, "1010"}, {3, "1020.05"}}));
}

// The end of the file means different things: while a row is being completed the row is still
// reported and gets its cells, while the search for an account cell returns FALSE. Lines after the
// closing line are copied by that last search, so ">C1:5" there no longer counts as part of row 1.
TEST_F(Reader, CellsFollowEachRowAndTheClosingLineStaysLast) {
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    } cases[] = {
        // a single account in row 1: the closing line still ends the sheet
        {{">A1:/F21000.5", "/X>A1:>A1:"}, {">A1:/F21000.5", ">E1:/F$7", "/X>A1:>A1:"}},
        // lines an edited file has after the closing line stay after it
        {{">A1:/F21000", "/X>A1:>A1:", "/W1", ">C1:5"},
         {">A1:/F21000", ">E1:/F$7", "/X>A1:>A1:", "/W1", ">C1:5"}},
        // cells of an earlier extraction are part of the row, before the new ones
        {{">A1:/F21000", ">E1:/F$5", "/GOC", ">A2:/F21010", ">E2:/F$6", "/X>A1:>A1:"},
         {">A1:/F21000", ">E1:/F$5", "/GOC", ">E1:/F$7", ">A2:/F21010", ">E2:/F$6", ">E2:/F$7",
          "/X>A1:>A1:"}},
        // the last row runs to the end of a file without a closing line
        {{">A1:/F21000", ">B1:x"}, {">A1:/F21000", ">B1:x", ">E1:/F$7"}},
    };
    for (const auto& c : cases) {
        std::vector<Found> found;
        std::string out = copy(crlf(c.in), found, [](Int row) {
            return std::vector<std::string>{">E" + std::to_string(row) + ":/F$7"};
        });
        EXPECT_EQ(out, crlf(c.out)) << c.in.front();
    }
}

// Here the account cell is the last line of its row. The B, D, E and F cells of row 8 are copied
// during the search, before the row is known, and the new E8 cell follows ">A8:/F21000.05". The
// line ">B9:" then ends the row.
TEST_F(Reader, BudgetTemplateHeadingsArePassedOver) {
    std::string in = crlf({
        ">A1:/GCC9", ">B1:/GCC20", "/W1", ">A4:\"Account", ">A5:\"  Number", ">B5:\"Name",
        "/GOC", ">B8:/FL\"Cash", ">D8:100", ">E8:@NA", ">F8:@IF(E8=@NA,0,D8)", ">A8:/F21000.05",
        ">B9:/FL\"Bank", ">D9:200", ">E9:@NA", ">A9:/F21010", "/X>A1:>A1:",
    });
    std::string want = crlf({
        ">A1:/GCC9", ">B1:/GCC20", "/W1", ">A4:\"Account", ">A5:\"  Number", ">B5:\"Name",
        "/GOC", ">B8:/FL\"Cash", ">D8:100", ">E8:@NA", ">F8:@IF(E8=@NA,0,D8)", ">A8:/F21000.05",
        ">E8:/F$7", ">B9:/FL\"Bank", ">D9:200", ">E9:@NA", ">A9:/F21010", ">E9:/F$7", "/X>A1:>A1:",
    });
    std::vector<Found> found;
    std::string out = copy(in, found, [](Int row) {
        return std::vector<std::string>{">E" + std::to_string(row) + ":/F$7"};
    });
    EXPECT_EQ(out, want);
    EXPECT_EQ(found, (std::vector<Found>{{8, "1000.05"}, {9, "1010"}}));
}

// Lines ending in a bare LF, and the unended last line, come out with CR LF, while the CR inside
// "a\rb" stays. ">A4:/F2abc" ends row 3 but is no account cell, because its value does not start
// with a digit.
TEST_F(Reader, ForeignSheetIsCopiedAsReadLineDeliversIt) {
    std::string longline(20000, 'x');
    std::string in = "\r\n" + std::string(">A3:/F27\n") + "a\rb\r\n" + "\n" + longline + "\r\n" +
                     ">A4:/F2abc\r\n" + ">A9999:5\r\n" + "tail without end";
    std::string want = crlf({"", ">A3:/F27", "a\rb", "", longline, ">A4:/F2abc", ">A9999:5", "tail without end"});
    std::vector<Found> found;
    EXPECT_EQ(copy(in, found), want);
    EXPECT_EQ(found, (std::vector<Found>{{3, "7"}, {9999, "5"}}));
}

TEST_F(Reader, DataEndsAtTheFirstEndMark) {
    std::string in = crlf({">A1:/F21000", "/X>A1:>A1:"}) + "\x1a" + crlf({">A2:/F21010"});
    std::vector<Found> found;
    EXPECT_EQ(copy(in, found), crlf({">A1:/F21000", "/X>A1:>A1:"}));
    EXPECT_EQ(found, (std::vector<Found>{{1, "1000"}}));
}

// rowofcell limits 70000 to 32767, but samerow compares the full number, so ">B70000:x" ends the
// row and is copied by the next call. 4464 is 70000 less 65536, the row a 16-bit wrap would give.
TEST_F(Reader, HugeRowNumbersStayInRange) {
    std::string in = crlf({">A70000:/F21000", ">B70000:x", ">B4464:y"});
    std::vector<Found> found;
    EXPECT_EQ(copy(in, found), in);
    EXPECT_EQ(found, (std::vector<Found>{{32767, "1000"}}));
}

// SetUp does not run between the two copies, so the second depends on the first having emptied
// heldline and lineheld at its end of file.
TEST_F(Reader, EachExtractionStartsAtItsOwnFirstLine) {
    std::vector<Found> first, second;
    EXPECT_EQ(copy(crlf({">A1:/F21000", "/W1", ">B2:x"}), first), crlf({">A1:/F21000", "/W1", ">B2:x"}));
    EXPECT_EQ(copy(crlf({">A5:/F22000", "/X>A1:>A1:"}), second), crlf({">A5:/F22000", "/X>A1:>A1:"}));
    EXPECT_EQ(first, (std::vector<Found>{{1, "1000"}}));
    EXPECT_EQ(second, (std::vector<Found>{{5, "2000"}}));
}

}  // namespace
