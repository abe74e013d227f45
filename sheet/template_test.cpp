// The lines a budget template writes: title pieces, month names, a whole account
// row (56 lines in order) and the row formulas, read back from a scratch sheet file
// on drive D:.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/driver.h"
#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "files/decimalreal.h"
#include "files/recordfile.h"
#include "ledger/account.h"
#include "sheet/accountsheet.h"
#include "sheet/cells.h"
#include "sheet/template.h"
#include "testsupport/host_test.h"

namespace {

using hosttest::laststatus;

using Lines = std::vector<std::string>;

/// The 42 formula lines of row 8, in the order they are written.
const Lines Row8Formulas = {
    ">E8:@NA", ">H8:@NA", ">K8:@NA", ">R8:@NA", ">U8:@NA", ">X8:@NA",
    ">AE8:@NA", ">AH8:@NA", ">AK8:@NA", ">AR8:@NA", ">AU8:@NA", ">AX8:@NA",
    ">BJ8:/F%@IF((BH8=0),0, ((BI8-BH8)+BH8/BH8)",
    ">BI8:@SUM(O8,AB8,AO8,BB8)",
    ">BH8:@SUM(M8,Z8,AM8,AZ8)",
    ">BF8:/F%@IF((BD8=0),0, ((BE8-BD8)+BD8/BD8)",
    ">BD8:@SUM(F8,I8,L8,S8,V8,Y8,AF8,AI8,AL8,AS8,AV8,AY8)",
    ">BE8:@SUM(N8,AA8,AN8,BA8)",
    ">BB8:@SUM(@IF(@ISNA(AR8),AQ8,AR8),@IF(@ISNA(AU8),AT8,AU8),@IF(@ISNA(AX8),AW8,AX8))",
    ">BA8:@SUM(@IF(@ISNA(AR8),0,AR8),@IF(@ISNA(AU8),0,AU8),@IF(@ISNA(AX8),0,AX8))",
    ">AZ8:@SUM(AQ8,AT8,AW8)",
    ">AY8:/AH@IF(@ISNA(AX8),0,AW8)",
    ">AV8:/AH@IF(@ISNA(AU8),0,AT8)",
    ">AS8:/AH@IF(@ISNA(AR8),0,AQ8)",
    ">AO8:@SUM(@IF(@ISNA(AE8),AD8,AE8),@IF(@ISNA(AH8),AG8,AH8),@IF(@ISNA(AK8),AJ8,AK8))",
    ">AN8:@SUM(@IF(@ISNA(AE8),0,AE8),@IF(@ISNA(AH8),0,AH8),@IF(@ISNA(AK8),0,AK8))",
    ">AM8:@SUM(AD8,AG8,AJ8)",
    ">AL8:/AH@IF(@ISNA(AK8),0,AJ8)",
    ">AI8:/AH@IF(@ISNA(AH8),0,AG8)",
    ">AF8:/AH@IF(@ISNA(AE8),0,AD8)",
    ">AB8:@SUM(@IF(@ISNA(R8),Q8,R8),@IF(@ISNA(U8),T8,U8),@IF(@ISNA(X8),W8,X8))",
    ">AA8:@SUM(@IF(@ISNA(R8),0,R8),@IF(@ISNA(U8),0,U8),@IF(@ISNA(X8),0,X8))",
    ">Z8:@SUM(Q8,T8,W8)",
    ">Y8:/AH@IF(@ISNA(X8),0,W8)",
    ">V8:/AH@IF(@ISNA(U8),0,T8)",
    ">S8:/AH@IF(@ISNA(R8),0,Q8)",
    ">O8:@SUM(@IF(@ISNA(E8),D8,E8),@IF(@ISNA(H8),G8,H8),@IF(@ISNA(K8),J8,K8))",
    ">N8:@SUM(@IF(@ISNA(E8),0,E8),@IF(@ISNA(H8),0,H8),@IF(@ISNA(K8),0,K8))",
    ">M8:@SUM(D8,G8,J8)",
    ">L8:/AH@IF(@ISNA(K8),0,J8)",
    ">I8:/AH@IF(@ISNA(H8),0,G8)",
    ">F8:/AH@IF(@ISNA(E8),0,D8)",
};

/// The row-8 lines for another row: no "8" in them is anything but the row.
Lines formulasfor(const std::string& row) {
    Lines out;
    for (std::string line : Row8Formulas) {
        // The search resumes past the text just put in, so an "8" inside the new row number is not
        // replaced again; with row "8" or "18" a search from the same place would never end.
        for (std::size_t at = line.find('8'); at != std::string::npos; at = line.find('8', at + row.size())) {
            line.replace(at, 1, row);
        }
        out.push_back(line);
    }
    return out;
}

// Gives each test an empty output file on record file 5, in a scratch directory mapped as D:, with
// the writers' global state reset. A test calls the writers and then written() once, because that
// closes the file before reading it back.
class Template : public ::testing::Test {
protected:
    std::string dir;
    dos::HostCalls saved{};

    void SetUp() override {
        dir = hosttest::scratchdir("template");
        ASSERT_FALSE(dir.empty());
        // The host calls are copied before recordstops() replaces the exit call, so TearDown puts
        // back the real one and not the recorder.
        saved = dos::host;
        hosttest::recordstops();
        ASSERT_EQ(hosttest::mapdrived(dir), 0);
        ASSERT_EQ(RecordFile::create("D:OUT.$$$", 5, 0), ENDNONE);
        // The writers work through globals. They are all set here so that a row count, period or
        // account left by one test cannot change the lines of the next.
        sheetfile = 5;
        rowsallocated = 0;
        rangecount = 0;
        budgetperiod = 1;
        curacct = AccountRecord{};
    }

    void TearDown() override {
        // After written() the file is already closed. This closes it for a test that ended early
        // on a failed ASSERT.
        if (recordfiles[5].isopen) RecordFile::close(5);
        dos::host = saved;
        std::remove((dir + "/OUT.$$$").c_str());
        // rmdir removes only an empty directory, so the output file has to go first.
        rmdir(dir.c_str());
    }

    /// Closes the output and returns its lines (CR LF ends, 0x1A padding removed).
    Lines written() {
        // The file is closed before the stream opens it, so that what is read is the finished
        // file, its last record included.
        EXPECT_EQ(RecordFile::close(5), ENDNONE);
        std::ifstream f(dir + "/OUT.$$$", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string bytes = ss.str();
        // The file consists of whole 128-byte records, which is why its tail can hold padding that
        // has to be cut off.
        EXPECT_EQ(bytes.size() % 128, 0u);
        // Without a 0x1A byte find gives npos, the largest size, and min then keeps all the bytes.
        bytes.resize(std::min(bytes.size(), bytes.find('\x1a')));
        Lines out;
        std::size_t from = 0;
        while (from < bytes.size()) {
            std::size_t end = bytes.find("\r\n", from);
            EXPECT_NE(end, std::string::npos) << "a line without CR LF";
            // Going on with npos would wrap from round to 1 and read the same bytes again without
            // end.
            if (end == std::string::npos) break;
            out.push_back(bytes.substr(from, end - from));
            from = end + 2;
        }
        // laststatus stays -1 until a stop is recorded. As recordexit returns instead of ending
        // the process, a stop would otherwise pass unnoticed here.
        EXPECT_EQ(laststatus, -1) << "the program stopped";
        return out;
    }
};

TEST_F(Template, RowFormulasOfRow8) {
    writerowformulas(8);
    EXPECT_EQ(written(), Row8Formulas);
}

TEST_F(Template, RowFormulasCarryTheRowText) {
    writerowformulas(12);
    writerowformulas(253);
    Lines expected = formulasfor("12");
    Lines last = formulasfor("253");
    expected.insert(expected.end(), last.begin(), last.end());
    Lines got = written();
    EXPECT_EQ(got, expected);
    // One line is spelled out by hand, so the test does not rest on formulasfor() alone for its
    // expected text.
    EXPECT_NE(std::find(got.begin(), got.end(), ">M12:@SUM(D12,G12,J12)"), got.end());
}

TEST_F(Template, RowsOutsideTheAccountRowsNameRow8) {
    // 7 and 254 are the nearest rows on either side of the valid range 8 to 253; 0 and -5 cover
    // zero and a negative row.
    for (Int row : {Int(7), Int(254), Int(0), Int(-5)}) writerowformulas(row);
    Lines expected;
    for (int k = 0; k < 4; ++k) expected.insert(expected.end(), Row8Formulas.begin(), Row8Formulas.end());
    EXPECT_EQ(written(), expected);
}

TEST_F(Template, AWholeAccountRowIs56LinesInOrder) {
    // Fiscal year from July, sheet from January: the sheet's first month is period 7.
    for (int p = 1; p <= 12; ++p) curacct.budget[p] = DecimalReal::fromInt(static_cast<Int>(100 * p));
    // A zero budget still gets its cell: period 3 falls on the ninth sheet month and is expected
    // as ">AJ8:0", not left out.
    curacct.budget[3] = DecimalReal::parse("0");
    curacct.acctname = "Cash in Bank";
    curacct.acctnum = DecimalReal::parse("1000.05");
    // Sheet month k (from 0) takes period 7 + k, wrapping after 12. So D8 gets budget[7] = 700, W8
    // gets budget[12] = 1200, and AD8 starts again with budget[1] = 100.
    budgetperiod = 7;
    // The row written is rowsallocated + rangecount, here 7 + 1 = 8, the first account row.
    rowsallocated = 7;
    rangecount = 1;
    writeaccountrow(TRUE);
    Lines expected = {">B8:/FL\"Cash in Bank",
                      ">D8:700",  ">G8:800",  ">J8:900",  ">Q8:1000", ">T8:1100", ">W8:1200",
                      ">AD8:100", ">AG8:200", ">AJ8:0",   ">AQ8:400", ">AT8:500", ">AW8:600"};
    expected.insert(expected.end(), Row8Formulas.begin(), Row8Formulas.end());
    // The account number is the last line of a row, after the name, the budget cells and the
    // formulas.
    expected.push_back(">A8:/F21000.05");
    // One name, 12 budget cells, 42 formulas and one account number make 56.
    EXPECT_EQ(expected.size(), 56u);
    EXPECT_EQ(written(), expected);
}

TEST_F(Template, AccountsPastTheLastRowGetNoCells) {
    curacct.acctnum = DecimalReal::parse("1010");
    // 250 + 3 = 253 is the last row that may be written; raising rangecount to 4 gives 254, which
    // must leave no line even when the full row is asked for.
    rowsallocated = 250;
    rangecount = 3;
    writeaccountrow(FALSE);  // row 253: the last one
    rangecount = 4;
    writeaccountrow(FALSE);  // row 254: counted, never written
    writeaccountrow(TRUE);
    rowsallocated = 253;
    // 253 + 30 = 283 lies well past the end, so the limit must hold for the sum and not just for
    // the row right after the last.
    rangecount = 30;
    writeaccountrow(TRUE);
    // The one line left also shows that FALSE writes the account number alone, without name,
    // budget cells or formulas.
    EXPECT_EQ(written(), Lines{">A253:/F21010"});
}

TEST_F(Template, TitlePieces) {
    writetitle("Annual Operating Budget and Actual Comparison");
    // An empty title writes no line at all: the expected lines go straight from the first title to
    // the long one.
    writetitle("");
    // 130 characters: B takes 27, C, F and I take 3, the others 12, up to L; the
    // last 10 are not written.
    std::string longtitle;
    // Each block of ten begins with its own letter, a to m, so a piece that starts at the wrong
    // character or repeats one does not match.
    for (int k = 0; k < 13; ++k) longtitle += std::string(1, static_cast<char>('a' + k)) + "123456789";
    writetitle(longtitle);
    Lines expected = {">B2:\"Annual Operating Budget and", ">C2:\" Ac", ">D2:\"tual Compari", ">E2:\"son"};
    const struct { const char* column; std::size_t length; } pieces[] = {
        {"B", 27}, {"C", 3}, {"D", 12}, {"E", 12}, {"F", 3}, {"G", 12},
        {"H", 12}, {"I", 3}, {"J", 12}, {"K", 12}, {"L", 12},
    };
    std::size_t at = 0;
    for (const auto& p : pieces) {
        expected.push_back(std::string(">") + p.column + "2:\"" + longtitle.substr(at, p.length));
        at += p.length;
    }
    // 27 + 3 * 3 + 7 * 12 = 120, which leaves 10 of the 130 characters without a column.
    EXPECT_EQ(at, 120u);
    EXPECT_EQ(written(), expected);
}

TEST_F(Template, MonthNamesStraddleBudgetAndActual) {
    writemonthheadings(1);
    writemonthheadings(7);
    writemonthheadings(13);  // out of range: January
    Lines got = written();
    // Each call writes two lines for each of twelve months, 24 in all, so the second call starts
    // at index 24 and the third at 48.
    ASSERT_EQ(got.size(), 72u);
    // The first piece is padded on the left to 12 characters, so that the name seems to run on
    // into the next column. "January" leaves one letter in D, "February" two in G, and "March"
    // none in J, where the piece is all spaces.
    const Lines january = {">D4:\"           J", ">E4:\"anuary", ">G4:\"          Fe", ">H4:\"bruary",
                           ">J4:\"            ", ">K4:\"March", ">Q4:\"            ", ">R4:\"April"};
    EXPECT_EQ(Lines(got.begin(), got.begin() + 8), january);
    // Indexes 22 and 23 are the pair of the twelfth month, which ends at December for a January
    // start and at June for a July start.
    EXPECT_EQ(got[22], ">AW4:\"          De");
    EXPECT_EQ(got[23], ">AX4:\"cember");
    const Lines july = {">D4:\"            ", ">E4:\"July", ">G4:\"           A", ">H4:\"ugust",
                        ">J4:\"          Se", ">K4:\"ptember", ">Q4:\"           O", ">R4:\"ctober"};
    EXPECT_EQ(Lines(got.begin() + 24, got.begin() + 32), july);
    EXPECT_EQ(got[24 + 22], ">AW4:\"            ");
    EXPECT_EQ(got[24 + 23], ">AX4:\"June");
    EXPECT_EQ(Lines(got.begin() + 48, got.end()), Lines(got.begin(), got.begin() + 24));
}

}  // namespace
