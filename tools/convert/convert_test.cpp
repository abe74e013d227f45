// The converter: formula translation, number texts, the line reader, the XML.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "budgetlayout.h"
#include "cellformat.h"
#include "dos/cp437.h"
#include "evaluate.h"
#include "exact.h"
#include "formula.h"
#include "odsdoc.h"
#include "pagesetup.h"
#include "qvsheet.h"
#include "qvtext.h"
#include "xlsxpatch.h"
#include "xmlcheck.h"

namespace {

// One row of the translation table. The comparison is on the whole output text, so spacing,
// parentheses and the "of:=" prefix all count.
struct FormulaCase {
    const char* formula;
    const char* openformula;  // "" when the formula cannot be read
};

// Every distinct formula of a budget-template row (row 8; the twelve Actual cells
// all hold "@NA"), then arithmetic read from left to right, comparisons, open
// parentheses, and formulas that cannot be read.
const FormulaCase formulacases[] = {
    {"@NA", "of:=NA()"},
    {"@IF((BH8=0),0, ((BI8-BH8)+BH8/BH8)", "of:=IF(([.BH8]=0);0;((([.BI8]-[.BH8])+[.BH8])/[.BH8]))"},  // BJ8
    {"@SUM(O8,AB8,AO8,BB8)", "of:=SUM([.O8];[.AB8];[.AO8];[.BB8])"},  // BI8
    {"@SUM(M8,Z8,AM8,AZ8)", "of:=SUM([.M8];[.Z8];[.AM8];[.AZ8])"},  // BH8
    {"@IF((BD8=0),0, ((BE8-BD8)+BD8/BD8)", "of:=IF(([.BD8]=0);0;((([.BE8]-[.BD8])+[.BD8])/[.BD8]))"},  // BF8
    {"@SUM(F8,I8,L8,S8,V8,Y8,AF8,AI8,AL8,AS8,AV8,AY8)", "of:=SUM([.F8];[.I8];[.L8];[.S8];[.V8];[.Y8];[.AF8];[.AI8];[.AL8];[.AS8];[.AV8];[.AY8])"},  // BD8
    {"@SUM(N8,AA8,AN8,BA8)", "of:=SUM([.N8];[.AA8];[.AN8];[.BA8])"},  // BE8
    {"@SUM(@IF(@ISNA(AR8),AQ8,AR8),@IF(@ISNA(AU8),AT8,AU8),@IF(@ISNA(AX8),AW8,AX8))", "of:=SUM(IF(ISNA([.AR8]);[.AQ8];[.AR8]);IF(ISNA([.AU8]);[.AT8];[.AU8]);IF(ISNA([.AX8]);[.AW8];[.AX8]))"},  // BB8
    {"@SUM(@IF(@ISNA(AR8),0,AR8),@IF(@ISNA(AU8),0,AU8),@IF(@ISNA(AX8),0,AX8))", "of:=SUM(IF(ISNA([.AR8]);0;[.AR8]);IF(ISNA([.AU8]);0;[.AU8]);IF(ISNA([.AX8]);0;[.AX8]))"},  // BA8
    {"@SUM(AQ8,AT8,AW8)", "of:=SUM([.AQ8];[.AT8];[.AW8])"},  // AZ8
    {"@IF(@ISNA(AX8),0,AW8)", "of:=IF(ISNA([.AX8]);0;[.AW8])"},  // AY8
    {"@IF(@ISNA(AU8),0,AT8)", "of:=IF(ISNA([.AU8]);0;[.AT8])"},  // AV8
    {"@IF(@ISNA(AR8),0,AQ8)", "of:=IF(ISNA([.AR8]);0;[.AQ8])"},  // AS8
    {"@SUM(@IF(@ISNA(AE8),AD8,AE8),@IF(@ISNA(AH8),AG8,AH8),@IF(@ISNA(AK8),AJ8,AK8))", "of:=SUM(IF(ISNA([.AE8]);[.AD8];[.AE8]);IF(ISNA([.AH8]);[.AG8];[.AH8]);IF(ISNA([.AK8]);[.AJ8];[.AK8]))"},  // AO8
    {"@SUM(@IF(@ISNA(AE8),0,AE8),@IF(@ISNA(AH8),0,AH8),@IF(@ISNA(AK8),0,AK8))", "of:=SUM(IF(ISNA([.AE8]);0;[.AE8]);IF(ISNA([.AH8]);0;[.AH8]);IF(ISNA([.AK8]);0;[.AK8]))"},  // AN8
    {"@SUM(AD8,AG8,AJ8)", "of:=SUM([.AD8];[.AG8];[.AJ8])"},  // AM8
    {"@IF(@ISNA(AK8),0,AJ8)", "of:=IF(ISNA([.AK8]);0;[.AJ8])"},  // AL8
    {"@IF(@ISNA(AH8),0,AG8)", "of:=IF(ISNA([.AH8]);0;[.AG8])"},  // AI8
    {"@IF(@ISNA(AE8),0,AD8)", "of:=IF(ISNA([.AE8]);0;[.AD8])"},  // AF8
    {"@SUM(@IF(@ISNA(R8),Q8,R8),@IF(@ISNA(U8),T8,U8),@IF(@ISNA(X8),W8,X8))", "of:=SUM(IF(ISNA([.R8]);[.Q8];[.R8]);IF(ISNA([.U8]);[.T8];[.U8]);IF(ISNA([.X8]);[.W8];[.X8]))"},  // AB8
    {"@SUM(@IF(@ISNA(R8),0,R8),@IF(@ISNA(U8),0,U8),@IF(@ISNA(X8),0,X8))", "of:=SUM(IF(ISNA([.R8]);0;[.R8]);IF(ISNA([.U8]);0;[.U8]);IF(ISNA([.X8]);0;[.X8]))"},  // AA8
    {"@SUM(Q8,T8,W8)", "of:=SUM([.Q8];[.T8];[.W8])"},  // Z8
    {"@IF(@ISNA(X8),0,W8)", "of:=IF(ISNA([.X8]);0;[.W8])"},  // Y8
    {"@IF(@ISNA(U8),0,T8)", "of:=IF(ISNA([.U8]);0;[.T8])"},  // V8
    {"@IF(@ISNA(R8),0,Q8)", "of:=IF(ISNA([.R8]);0;[.Q8])"},  // S8
    {"@SUM(@IF(@ISNA(E8),D8,E8),@IF(@ISNA(H8),G8,H8),@IF(@ISNA(K8),J8,K8))", "of:=SUM(IF(ISNA([.E8]);[.D8];[.E8]);IF(ISNA([.H8]);[.G8];[.H8]);IF(ISNA([.K8]);[.J8];[.K8]))"},  // O8
    {"@SUM(@IF(@ISNA(E8),0,E8),@IF(@ISNA(H8),0,H8),@IF(@ISNA(K8),0,K8))", "of:=SUM(IF(ISNA([.E8]);0;[.E8]);IF(ISNA([.H8]);0;[.H8]);IF(ISNA([.K8]);0;[.K8]))"},  // N8
    {"@SUM(D8,G8,J8)", "of:=SUM([.D8];[.G8];[.J8])"},  // M8
    {"@IF(@ISNA(K8),0,J8)", "of:=IF(ISNA([.K8]);0;[.J8])"},  // L8
    {"@IF(@ISNA(H8),0,G8)", "of:=IF(ISNA([.H8]);0;[.G8])"},  // I8
    {"@IF(@ISNA(E8),0,D8)", "of:=IF(ISNA([.E8]);0;[.D8])"},  // F8
    // Left to right, no precedence between + - * /.
    {"1+2*3", "of:=(1+2)*3"},
    {"10-2-3", "of:=10-2-3"},
    {"-A1*2", "of:=-[.A1]*2"},
    {"2+3/4*5", "of:=(2+3)/4*5"},
    {"A1/2+3", "of:=[.A1]/2+3"},
    {"2*-3+1", "of:=2*(-3)+1"},
    {"1-(2-3)*4", "of:=(1-(2-3))*4"},
    {"--A1+ +B1", "of:=[.A1]+[.B1]"},
    {" 1 + 2 ", "of:=1+2"},
    {".5*2", "of:=0.5*2"},
    {"1E-03*A1", "of:=1E-03*[.A1]"},
    {"BK253", "of:=[.BK253]"},
    // Comparisons compare the whole arithmetic on each side.
    {"@IF(1+2*3=9,1,0)", "of:=IF((1+2)*3=9;1;0)"},
    {"@IF(A1>=B1+1,A1,B1)", "of:=IF([.A1]>=[.B1]+1;[.A1];[.B1])"},
    {"@IF(A1+1<>B1*2,1,0)", "of:=IF([.A1]+1<>[.B1]*2;1;0)"},
    {"@IF(A1<B1,A1<=0,A1>0)", "of:=IF([.A1]<[.B1];[.A1]<=0;[.A1]>0)"},
    {"A1<B1<C1", "of:=([.A1]<[.B1])<[.C1]"},
    // Closing parentheses left open at the end are supplied.
    {"@SUM(@IF(@ISNA(E8),0,E8", "of:=SUM(IF(ISNA([.E8]);0;[.E8]))"},
    {"(1+2", "of:=(1+2)"},
    {"@SUM(A1,(B1*2", "of:=SUM([.A1];([.B1]*2))"},
    // Not readable: kept as text by the line reader.
    {"", ""},
    {"@FOO(1)", ""},
    {"@sum(A1)", ""},
    {"@SUM()", ""},
    {"@SUM(A1,,B1)", ""},
    {"@SUM(A1;B1)", ""},
    {"@IF(1,2)", ""},
    {"@IF(1,2,3))", ""},
    {"@NA()", ""},
    {"@ISNA(A1,B1)", ""},
    {"A0", ""},
    {"A254", ""},
    {"BL1", ""},
    {"ABC1", ""},
    {"a1", ""},
    {"A1B", ""},
    {"A1..B2", ""},
    {"1+", ""},
    {"1 2", ""},
    {"(", ""},
    {"1E999", ""},
    {"\xB3", ""},
};

// The target format binds * and / tighter than + and -, while the source reads strictly from left
// to right, so parentheses must appear wherever a sum stands before a product. 1+2*3 has to come
// out as (1+2)*3, which is 9 and not 7, while 10-2-3 needs none. The same rule turns the
// (BI8-BH8)+BH8/BH8 of the BJ8 row into a division of the whole sum.
TEST(FormulaTranslation, TableOfCases) {
    for (const FormulaCase& c : formulacases)
        EXPECT_EQ(openformula(c.formula), c.openformula) << "formula: " << c.formula;
}

// The depth limit is exact: FORMULADEPTH - 1 nested parentheses are read and one more is refused.
// Changing how the reader counts its levels moves this edge.
TEST(FormulaTranslation, NestingHasALimit) {
    auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '(') + "1" + std::string(static_cast<std::size_t>(depth), ')');
    };
    // Parentheses of the source are all written back, even where they change nothing, so the
    // output is the input behind its prefix.
    EXPECT_EQ(openformula(nested(FORMULADEPTH - 1)), "of:=" + nested(FORMULADEPTH - 1));
    EXPECT_EQ(openformula(nested(FORMULADEPTH)), "");
    // Parentheses left open at the end are normally supplied, so this text would be readable but
    // for its depth. The refusal must come from the limit, before the nesting can use up the
    // stack.
    EXPECT_EQ(openformula(std::string(100000, '(') + "1"), "");
    std::string sums;
    // Function calls count towards the limit as parentheses do. "@SUM(1" on its own would be
    // completed and read.
    for (int k = 0; k < 1000; ++k) sums += "@SUM(";
    EXPECT_EQ(openformula(sums + "1"), "");
}

// The second way out of the same parsed formula: readformula fills a Formula and excelformula
// writes it with bare references, commas and "=". The grouping must match the OpenFormula
// spelling, or the two kinds of output would calculate different values.
TEST(FormulaTranslation, ExcelSpelling) {
    const std::pair<const char*, const char*> cases[] = {
        {"@IF(@ISNA(E8),0,D8)", "=IF(ISNA(E8),0,D8)"},
        {"@SUM(O8,AB8,AO8,BB8)", "=SUM(O8,AB8,AO8,BB8)"},
        {"@IF((BH8=0),0, ((BI8-BH8)+BH8/BH8)", "=IF((BH8=0),0,(((BI8-BH8)+BH8)/BH8))"},
        {"1+2*3", "=(1+2)*3"},
        {"2*-3+1", "=2*(-3)+1"},
        {"A1<B1<C1", "=(A1<B1)<C1"},
        {"@NA", "=NA()"},
        {"@SUM(A1,(B1*2", "=SUM(A1,(B1*2))"},
    };
    for (const auto& [text, excel] : cases) {
        Formula f;
        // A formula that was not read leaves nothing meaningful to write, so the test stops here.
        ASSERT_TRUE(readformula(text, f)) << text;
        EXPECT_EQ(excelformula(f), excel) << "formula: " << text;
    }
}

// A run of operators at one level is not nesting and must not be refused by the depth limit or
// cost a stack frame for each operator. The 200,001 terms go through the reader, the writer and
// the evaluator, since any of them could recurse along the chain.
TEST(FormulaTranslation, LongRunsNeedNoDeepStack) {
    std::string sum = "1";
    for (int k = 0; k < 200000; ++k) sum += "+1";
    Formula f;
    ASSERT_TRUE(readformula(sum, f));
    // The text has 1 + 2 * 200000 = 400,001 characters, and the output adds only the "=".
    // Comparing sizes keeps a failure from printing both texts.
    EXPECT_EQ(excelformula(f).size(), sum.size() + 1);
    QvSheet sheet;
    ASSERT_TRUE(readsheetline(">A1:" + sum, sheet));
    evaluatesheet(sheet);
    EXPECT_EQ(exacttext(sheetcell(sheet, 1, 1).result.number), "200001");
}

// Results are compared as text, so the cases also fix the one spelling of each number: no trailing
// zeros, no sign on a zero (1000.10 - 1000.1 gives "0"), and an exponent only for very large or
// small values. Arithmetic is decimal, so 0.1 + 0.2 is 0.3. Precision is still finite: 2/3 is
// rounded up in its last digit, and 1E30 + 1E-30 loses the small term.
TEST(ExactDecimal, Operations) {
    // The operator character picks the function in the switch below; anything other than + - * is
    // taken as a division.
    struct Case { const char* a; char op; const char* b; const char* result; };
    const Case cases[] = {
        {"1", '+', "2", "3"}, {"2", '+', "1", "3"}, {"0.1", '+', "0.2", "0.3"}, {"1000.10", '-', "1000.1", "0"},
        {"-12.5", '+', "12.5", "0"}, {"-3", '-', "-5", "2"}, {"99999999999.99", '+', "0.01", "100000000000"},
        {"123456789.01", '*', "100", "12345678901"}, {"-0.05", '*', "0.05", "-0.0025"},
        {"1", '/', "3", "0.33333333333333333333"}, {"2", '/', "3", "0.66666666666666666667"},
        {"1E300", '*', "1E-300", "1"}, {"1E-03", '+', "1", "1.001"}, {"1E19", '+', "1", "10000000000000000001"},
        {"1E30", '+', "1E-30", "1E30"}, {"10", '/', "4", "2.5"}, {"-1", '/', "8", "-0.125"},
        {"123456789012", '/', "1", "123456789012"}, {"5", '-', "5.000", "0"},
    };
    for (const Case& c : cases) {
        Exact a = exactparse(c.a), b = exactparse(c.b), r;
        switch (c.op) {
        case '+': r = exactadd(a, b); break;
        case '-': r = exactsubtract(a, b); break;
        case '*': r = exactmultiply(a, b); break;
        // Division is the one operation here that can fail, so it returns a flag and gives its
        // quotient through r.
        default: ASSERT_TRUE(exactdivide(a, b, r)); break;
        }
        EXPECT_EQ(exacttext(r), c.result) << c.a << ' ' << c.op << ' ' << c.b;
    }
    Exact r;
    // A divisor written with decimals is still zero. The caller has to look at the flag, as r is
    // then no result.
    EXPECT_FALSE(exactdivide(exactint(1), exactparse("0.000"), r));
    // Multiplication goes through even when the product, here 1E600, is beyond a double; the range
    // is asked about separately. The largest finite double, on the next line, is still within it.
    EXPECT_TRUE(exactoverflows(exactmultiply(exactparse("1E300"), exactparse("1E300"))));
    EXPECT_FALSE(exactoverflows(exactparse("1.7976931348623157E308")));
    EXPECT_EQ(exactcompare(exactparse("-0.5"), exactparse("-0.25")), -1);
    // A zero equals zero whatever its exponent, so comparing must not go by magnitude of the
    // exponent alone.
    EXPECT_EQ(exactcompare(exactparse("0E999"), exactint(0)), 0);
    EXPECT_EQ(exacttext(exactparse("1.5E-30")), "1.5E-30");
    EXPECT_EQ(exacttext(exactparse("-0.001")), "-0.001");
}

// Small sheets through the evaluator: each case's cell and its value (a number
// text, or an error's or a label's text).
TEST(Evaluation, TableOfSheets) {
    // The lines are given without line ends. The value is text for every kind of result, so a
    // number is spelled as exacttext writes it.
    struct Case { std::vector<const char*> lines; const char* cell; const char* value; };
    // Rules the cases fix: of two errors the left one wins, so @NA+1/0 is #N/A and 1/0+@NA is
    // #DIV/0!; an error beats a label that is no number, so "Name"+@NA is #N/A and not #VALUE!. An
    // empty cell counts as 0, a label holding a number is converted in arithmetic, and @SUM skips
    // a referenced label such as "Name". @IF evaluates only the branch it takes, so @IF(1,0,B1)
    // closes no circle. The last case is ((3-4)+4)/4 = 0.75.
    const Case cases[] = {
        {{">A1:1+2*3"}, "A1", "9"},
        {{">A1:1/0"}, "A1", "#DIV/0!"},
        {{">A1:5", ">A2:@SUM(A1,@NA)"}, "A2", "#N/A"},
        {{">A1:Z99"}, "A1", "0"},
        {{">A1:Z99+1"}, "A1", "1"},
        {{">A1:\"Name", ">A2:A1+1"}, "A2", "#VALUE!"},
        {{">A1:\" 42 ", ">A2:A1+1"}, "A2", "43"},
        {{">A1:\"Name", ">A2:@SUM(A1,3)"}, "A2", "3"},
        {{">A1:\"Name", ">A2:A1"}, "A2", "Name"},
        {{">A1:\"Name", ">A2:A1+@NA"}, "A2", "#N/A"},
        {{">A1:@NA+1/0"}, "A1", "#N/A"},
        {{">A1:1/0+@NA"}, "A1", "#DIV/0!"},
        {{">A1:B1+1", ">B1:A1+1"}, "A1", "Err:522"},
        {{">A1:B1+1", ">B1:A1+1", ">C1:A1*0"}, "C1", "Err:522"},
        {{">A1:A1"}, "A1", "Err:522"},
        {{">A1:@IF(1,0,B1)", ">B1:A1"}, "B1", "0"},
        {{">A1:@SUM(B1,(2*3"}, "A1", "6"},
        {{">A1:B1*2", ">B1:C1+1", ">C1:0.5"}, "A1", "3"},
        {{">A1:@ISNA(@NA)"}, "A1", "1"},
        {{">A1:@ISNA(1/0)"}, "A1", "0"},
        {{">A1:@IF(@ISNA(B1),0,C1)", ">B1:@NA", ">C1:7"}, "A1", "0"},
        {{">A1:\"abc", ">A2:A1>0"}, "A2", "1"},
        {{">A1:\"abc", ">A2:A1=B9"}, "A2", "0"},
        {{">A1:B9=0"}, "A1", "1"},
        {{">A1:\"abc", ">A2:\"ABC", ">A3:A1<A2"}, "A3", "1"},
        {{">A1:1E300*1E300"}, "A1", "#NUM!"},
        {{">A1:\"x", ">A2:@IF(A1,1,2)"}, "A2", "#VALUE!"},
        {{">A1:@IF(B1,1,2)"}, "A1", "2"},
        {{">A1:-B1", ">B1:\"x"}, "A1", "#VALUE!"},
        {{">A1:@IF((BH8=0),0, ((BI8-BH8)+BH8/BH8)", ">BH8:4", ">BI8:3"}, "A1", "0.75"},
    };
    for (const Case& c : cases) {
        QvSheet sheet;
        std::string text;
        for (const char* line : c.lines) text += std::string(line) + "\r\n";
        // readsheet returns how many lines it could not translate. A mistyped case stops here,
        // since its cell would otherwise be kept as text and fail with a puzzling value.
        ASSERT_EQ(readsheet(text, sheet), 0) << text;
        evaluatesheet(sheet);
        std::size_t pos = 0;
        int column = 0, row = 0;
        // The column comes out before the row here, whereas sheetcell on the next line takes the
        // row first. Both are ints, so the compiler does not notice a swap.
        ASSERT_TRUE(readreference(c.cell, pos, column, row));
        const CellValue& v = sheetcell(sheet, row, column).result;
        // Only a number carries its value in the number field; labels and errors both carry theirs
        // in text.
        std::string got = v.kind == VALNUMBER ? exacttext(v.number) : v.text;
        EXPECT_EQ(got, c.value) << text;
    }
}

// evaluatesheet returns the cells that form a circle, not those that merely depend on one. E1
// reads C1 and so is affected, but it is not on the path from C1 to D1 and back.
TEST(Evaluation, CircleCellsAreNamed) {
    QvSheet sheet;
    readsheet(">C1:D1+1\r\n>D1:C1*2\r\n>E1:C1\r\n>A1:1\r\n", sheet);
    std::vector<std::string> circle = evaluatesheet(sheet);
    // The test promises nothing about the order in which the cells are reported, so they are
    // sorted before comparing.
    std::sort(circle.begin(), circle.end());
    EXPECT_EQ(circle, (std::vector<std::string>{"C1", "D1"}));
    // A circle of every cell of a column, longer than the evaluation nests.
    QvSheet ring;
    std::string lines;
    // For the last row r % SHEETROWS is 0, so its formula refers to A1 and closes the ring. Every
    // other row refers to the one below it.
    for (int r = 1; r <= SHEETROWS; ++r) lines += ">A" + std::to_string(r) + ":A" + std::to_string(r % SHEETROWS + 1) + "\n";
    readsheet(lines, ring);
    evaluatesheet(ring);
    // All cells of the ring must hold the error, including those reached only after the evaluator
    // has had to stop nesting and go on another way.
    for (int r = 1; r <= SHEETROWS; ++r) EXPECT_EQ(sheetcell(ring, r, 1).result.text, "Err:522") << r;
    // The same circle with every formula nested as deep as a formula may be, in
    // every column: the evaluation still ends without exhausting its stack.
    QvSheet deep;
    std::string nested;
    // One level below the deepest nesting that NestingHasALimit shows to be readable. The
    // parentheses are left open in the text and supplied by the reader.
    const int depth = FORMULADEPTH - 2;
    // Each formula refers to the cell one column right and one row down, wrapping at both edges.
    // References reach 63 columns and 253 rows, numbers with no common divisor, so the diagonal
    // passes through all 15,939 cells before it returns to A1: one circle, not several short ones.
    for (int c = 1; c <= SHEETCOLUMNS; ++c)
        for (int r = 1; r <= SHEETROWS; ++r)
            nested += ">" + columnname(c) + std::to_string(r) + ":" + std::string(static_cast<std::size_t>(depth), '(') +
                      columnname(c % SHEETCOLUMNS + 1) + std::to_string(r % SHEETROWS + 1) + "+1\n";
    // Were these formulas refused as too deep, their cells would hold text and the evaluator would
    // have nothing to nest.
    ASSERT_EQ(readsheet(nested, deep), 0);
    evaluatesheet(deep);
    EXPECT_EQ(sheetcell(deep, 1, 1).result.text, "Err:522");
}

// Row 4 of a template from January (its month names cut over Budget and Actual,
// its quarter captions over Actual and Projected), and the title of row 2.
std::string templaterow4() {
    // Each piece is exactly 12 characters, the column width set by /GC12, because the name is
    // centred over two columns and cut at the border: 11 spaces and "J" here, "anuary" in the next
    // cell. March to July begin only in the second cell, so their first piece is all spaces.
    const char* heads[12] = {"           J", "          Fe", "            ", "            ", "            ", "            ",
                             "            ", "           A", "          Se", "           O", "          No", "          De"};
    const char* tails[12] = {"anuary", "bruary", "March", "April", "May", "June",
                             "July", "ugust", "ptember", "ctober", "vember", "cember"};
    // The quarter pieces are cut at 12 characters as well. The widths of A, B and C are the ones
    // the fixture further down uses too.
    std::string lines = "/GF2/GC12\n>A1:/GCC9\n>B1:/GCC27\n>C1:/GCC3\n>N4:\" First Quart\n>O4:\"er\n"
                        ">BA4:\" Fourth Quar\n>BB4:\"ter\n";
    // Month columns are not evenly spaced: by the row 8 formulas the Budget cells of the first
    // quarter are D, G and J, and the next quarter starts at Q after its summary columns. The two
    // column functions hide these gaps; k counts from 0 for January.
    for (int k = 0; k < 12; ++k)
        lines += ">" + columnname(monthbudgetcolumn(k)) + "4:\"" + heads[k] + "\n>" + columnname(monthactualcolumn(k)) +
                 "4:\"" + tails[k] + "\n";
    return lines;
}

// The sheet mixes real template pieces with decoys: January's two pieces repeated in row 6, a
// label in M4 beside the pieces of a quarter caption, and neighbouring labels in row 5. Joining
// must go by position in the template, not by the look of the text.
TEST(SpreadLabels, OnlyTheTemplatesPiecesJoin) {
    QvSheet sheet;
    readsheet(templaterow4() + ">B2:\"Annual Operating Budget and\n>C2:\" Ac\n>D2:\"tual Compari\n>E2:\"son\n"
                               ">B5:\"     Budget\n>C5:\"x\n>D6:\"           J\n>E6:\"anuary\n>M4:\"Budget\n>N5:\"12345678901\n"
                               ">O5:\"x\n",
              sheet);
    // The layout is recognised from the cut pieces, before anything is joined. It has to be, as
    // joining happens only in a recognised template.
    EXPECT_TRUE(budgetlayout(sheet).istemplate);
    // The count is of pieces absorbed, not of labels made: 12 second halves of month names, 2 of
    // quarter captions, and C2, D2 and E2 into the title in B2.
    EXPECT_EQ(joinspreadlabels(sheet), 12 + 2 + 3);
    EXPECT_EQ(sheetcell(sheet, 4, 4).value, "           January");
    // joined holds how many following cells were taken in, which is 1 for a month. Their cells are
    // emptied, as the next line checks for E4, so the text does not appear twice.
    EXPECT_EQ(sheetcell(sheet, 4, 4).joined, 1);
    EXPECT_EQ(sheetcell(sheet, 4, 5).kind, CELLEMPTY);
    // The blank first piece is kept in front, so March retains its 12 leading spaces and its place
    // over the two columns.
    EXPECT_EQ(sheetcell(sheet, 4, monthbudgetcolumn(2)).value, "            March");
    EXPECT_EQ(sheetcell(sheet, 4, 14).value, " First Quarter");
    EXPECT_EQ(sheetcell(sheet, 4, 53).value, " Fourth Quarter");
    EXPECT_EQ(sheetcell(sheet, 2, 2).value, "Annual Operating Budget and Actual Comparison");
    // A layout taken after joining sees the whole title. Month names come from it without their
    // leading spaces, unlike the cell values above.
    EXPECT_EQ(budgetlayout(sheet).title, "Annual Operating Budget and Actual Comparison");
    EXPECT_EQ(budgetlayout(sheet).months[11], "December");
    // Elsewhere nothing joins, whatever fills its column.
    EXPECT_EQ(sheetcell(sheet, 6, 5).value, "anuary");
    EXPECT_EQ(sheetcell(sheet, 5, 3).value, "x");
    EXPECT_EQ(sheetcell(sheet, 4, 13).value, "Budget");
    EXPECT_EQ(sheetcell(sheet, 5, 15).value, "x");
}

// Text that exactly fills its column is not enough to join, and neither are the title and quarter
// captions alone. The twelve month names make a sheet a template.
TEST(SpreadLabels, NothingJoinsOutsideATemplate) {
    const char* sheets[] = {
        // A user's captions that fill their columns of width 6.
        "/GC6\n>A1:\"Budget\n>B1:\"Actual\n>C1:\"Var\n",
        // A template's title and quarter pieces without its month names.
        ">B2:\"Annual Operating Budget and\n>C2:\" Ac\n>N4:\" First Quart\n>O4:\"er\n",
    };
    for (const char* text : sheets) {
        QvSheet sheet;
        readsheet(text, sheet);
        EXPECT_FALSE(budgetlayout(sheet).istemplate) << text;
        EXPECT_EQ(joinspreadlabels(sheet), 0) << text;
    }
    // Months out of calendar order are not a template's.
    QvSheet sheet;
    std::string row4 = templaterow4();
    // The replacement is as long as "May", so only the name changes. One wrong month is enough to
    // refuse the whole layout, and then the quarter captions stay cut too.
    std::size_t may = row4.find("May");
    row4.replace(may, 3, "Jun");
    readsheet(row4, sheet);
    EXPECT_FALSE(budgetlayout(sheet).istemplate);
    EXPECT_EQ(joinspreadlabels(sheet), 0);
}

TEST(CellFormat, ShownTextsAndWidths) {
    // Number, format and the text a reader sees. Halves round away from zero (999.995 gives
    // 1000.00), the minus stands before the dollar sign, a percentage is multiplied by 100, and a
    // negative value that rounds to zero loses its sign. A hidden cell shows nothing, which is why
    // it needs no width.
    const std::tuple<const char*, int, const char*> texts[] = {
        {"-118878.84", SHOWAMOUNT, "-118,878.84"}, {"123456789012.345", SHOWAMOUNT, "123,456,789,012.35"},
        {"999.995", SHOWFIXED, "1000.00"},          {"-24310.6", SHOWMONEY, "-$24,310.60"},
        {"0.5", SHOWMONEY, "$0.50"},                {"1.0512", SHOWPERCENT, "105.12%"},
        {"-0.001", SHOWAMOUNT, "0.00"},             {"77", SHOWHIDDEN, ""},
        {"1234.5", SHOWGENERAL, "1234.5"},
    };
    for (const auto& [number, format, text] : texts) EXPECT_EQ(showntext(number, format), text) << number;

    QvSheet sheet;
    // "/F21000.05" is the format F2 followed by the number 1000.05, as a fixed format takes a
    // single digit. Column by column this row gives one case for each width rule checked below.
    readsheet("/GF2/GC12\n>A1:/GCC9\n>B1:/GCC27\n>C1:/GCC3\n>A8:/F21000.05\n>B8:/FL\"Sales - Wholesale Caf\x82s and more\n"
              ">D8:-123456789012.34\n>E8:/F$-123456789012.34\n>F8:/AH-20000\n>G8:\"" + std::string(300, 'x') + "\n"
              ">H8:@NA\n>I8:1\n",
              sheet);
    evaluatesheet(sheet);
    ColumnWidths widths = fittedwidths(sheet);
    EXPECT_EQ(shownformat(sheet, 8, 1), SHOWFIXED);  // account numbers keep no separators
    // D8 has no format of its own and takes the global F2, shown with separators because it is an
    // amount. A8 has F2 as well but lies in the account column.
    EXPECT_EQ(shownformat(sheet, 8, 4), SHOWAMOUNT);
    EXPECT_EQ(widths.of[1], 9);                      // the program's own width is the least
    EXPECT_EQ(widths.of[2], 32);                     // the name whole, its gap included
    EXPECT_EQ(widths.of[3], 3);                      // an empty column keeps its width
    EXPECT_EQ(widths.of[4], 19);                     // "-123,456,789,012.34": 19 characters
    // The dollar sign makes this one character longer than the same amount in column D.
    EXPECT_EQ(widths.of[5], 20);
    EXPECT_EQ(widths.of[6], 12);                     // hidden cells need nothing
    EXPECT_EQ(widths.of[7], FITLABELMOST);           // one long label is capped
    // "#N/A" and "1" are both shorter than the default width of 12, which stays the least.
    EXPECT_EQ(widths.of[8], 12);
    QvSheet names;
    readsheet(">A1:/F21000\n>B1:/FL\"Sales - Wholesale Caf\x82s and Bakeries\n>C1:/F$5\n", names);
    evaluatesheet(names);
    // The name has 36 characters. The accented letter counts once, though it takes two bytes in
    // UTF-8, so the width must not come from the size of the string.
    EXPECT_EQ(fittedwidths(names).of[2], 36);
    EXPECT_EQ(fittedwidths(names).of[3], 0);         // fits the reader's default column
}

// The order matters: labels are joined and the sheet evaluated before the layout and the fitted
// widths are taken, since pagesetup works from both.
TEST(PageSetup, TemplatePrintsInWholeBlocks) {
    QvSheet sheet;
    // B8 and BJ8 mark the extent of the data. BJ is column 2 * 26 + 10 = 62, which with row 8
    // gives the last cell expected below.
    readsheet(templaterow4() + ">A8:/F21000\n>B8:/FL\"Cash\n>BJ8:/F%1\n", sheet);
    joinspreadlabels(sheet);
    evaluatesheet(sheet);
    BudgetLayout layout = budgetlayout(sheet);
    PageSetup page = pagesetup(sheet, layout, fittedwidths(sheet), "BUDGET");
    EXPECT_EQ(page.title, "BUDGET");
    // Only the first breakcount entries of the array are meaningful, so just those are copied out
    // and compared.
    EXPECT_EQ((std::vector<int>(page.breaks, page.breaks + page.breakcount)),
              (std::vector<int>{17, 30, 43, 56}));  // Q, AD, AQ, BD
    // Rows 4 and 5, with the month names and captions, and the two account columns repeat on each
    // page. The frozen panes cover the same columns but count rows from the top, hence 5 rows and
    // not 2.
    EXPECT_EQ((std::tuple<int, int, int, int, int>(page.repeatfirstrow, page.repeatlastrow, page.repeatcolumns,
                                                   page.freezerows, page.freezecolumns)),
              (std::tuple<int, int, int, int, int>(4, 5, 2, 5, 2)));
    EXPECT_EQ((std::pair<int, int>(page.lastrow, page.lastcolumn)), (std::pair<int, int>(8, 62)));
    // The scale is a percentage. The exact figure depends on the fitted widths, so the test asks
    // only that the page shrinks, and by less than half.
    EXPECT_GT(page.scale, 50);
    EXPECT_LT(page.scale, 100);
    // An account list without a template has no blocks to break at and fits at full size, yet
    // still repeats and freezes its account number and name columns.
    QvSheet accounts;
    readsheet(">A1:/F21000\n>B1:/FL\"Cash\n>C1:/F$5\n", accounts);
    page = pagesetup(accounts, budgetlayout(accounts), fittedwidths(accounts), "ACCOUNTS");
    EXPECT_EQ((std::tuple<int, int, int, int>(page.breakcount, page.repeatcolumns, page.freezecolumns, page.scale)),
              (std::tuple<int, int, int, int>(0, 2, 2, 100)));
}

// These functions edit the text of workbook parts in place. Each case therefore compares the whole
// text afterwards, which also shows that nothing around the change was touched.
TEST(WorkbookParts, ErrorsMarkedAndTheDefaultFont) {
    QvSheet sheet;
    // Three cells show #N/A for different reasons: A1 is a real error, A2 a label spelled that
    // way, and A3 a formula whose result is that label. The text alone cannot tell them apart, so
    // the evaluated sheet has to.
    readsheet(">A1:@NA\n>A2:\"#N/A\n>A3:A2\n>A4:1/0\n>A5:A5\n", sheet);
    evaluatesheet(sheet);
    std::string xml = "<c r=\"A1\" s=\"2\" t=\"str\"><f>NA()</f><v>#N/A</v></c><c r=\"A2\" t=\"s\"><v>0</v></c>"
                      "<c r=\"A3\" t=\"str\"><f>A2</f><v>#N/A</v></c><c r=\"A4\" t=\"str\"><f>1/0</f><v>#DIV/0!</v></c>"
                      "<c r=\"A5\" t=\"str\"><f>A5</f><v>Err:522</v></c>";
    // Only A1 and A4 change, from t="str" to t="e". A3 stays text, and so does A5, because Err:522
    // is not among the error values Excel knows and may not stand in an error cell.
    EXPECT_EQ(markerrorcells(xml, sheet), 2);
    EXPECT_EQ(xml, "<c r=\"A1\" s=\"2\" t=\"e\"><f>NA()</f><v>#N/A</v></c><c r=\"A2\" t=\"s\"><v>0</v></c>"
                   "<c r=\"A3\" t=\"str\"><f>A2</f><v>#N/A</v></c><c r=\"A4\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
                   "<c r=\"A5\" t=\"str\"><f>A5</f><v>Err:522</v></c>");
    std::string styles = "<styleSheet><fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
                         "<font><sz val=\"10\"/></font></fonts></styleSheet>";
    // Only the first font is replaced, as that is the workbook's default. The count and the later
    // fonts must stay as they are, since cell formats refer to fonts by index.
    ASSERT_TRUE(setdefaultfont(styles));
    EXPECT_EQ(styles, "<styleSheet><fonts count=\"2\"><font><sz val=\"10\"/><color theme=\"1\"/><name val=\"Courier New\"/>"
                      "<family val=\"3\"/></font><font><sz val=\"10\"/></font></fonts></styleSheet>");
    std::string none = "<styleSheet/>";
    // Without a font list there is nothing to replace, and the caller learns it from the return
    // value.
    EXPECT_FALSE(setdefaultfont(none));
    // The third and fourth series of a column chart drawn as lines on its axes.
    std::string chart = "<c:plotArea><c:barChart><c:barDir val=\"col\"/>"
                        "<c:ser><c:idx val=\"0\"/><c:invertIfNegative val=\"0\"/><c:cat>a</c:cat><c:val>1</c:val></c:ser>"
                        "<c:ser><c:idx val=\"1\"/><c:cat>a</c:cat><c:val>2</c:val></c:ser>"
                        "<c:ser><c:idx val=\"2\"/><c:invertIfNegative val=\"0\"/><c:cat>a</c:cat><c:val>3</c:val></c:ser>"
                        "<c:ser><c:idx val=\"3\"/><c:cat>a</c:cat><c:val>4</c:val></c:ser>"
                        "<c:axId val=\"7\"/><c:axId val=\"8\"/></c:barChart><c:catAx/></c:plotArea>";
    // The 2 is how many series stay columns. The rest move to a line chart placed right after the
    // bar chart, with the same two axis ids so that both share axes. invertIfNegative is dropped
    // because only bar series may have it, and the marker goes before c:cat, as the schema fixes
    // the order of elements.
    ASSERT_TRUE(seriesaslines(chart, 2));
    EXPECT_EQ(chart, "<c:plotArea><c:barChart><c:barDir val=\"col\"/>"
                     "<c:ser><c:idx val=\"0\"/><c:invertIfNegative val=\"0\"/><c:cat>a</c:cat><c:val>1</c:val></c:ser>"
                     "<c:ser><c:idx val=\"1\"/><c:cat>a</c:cat><c:val>2</c:val></c:ser>"
                     "<c:axId val=\"7\"/><c:axId val=\"8\"/></c:barChart><c:lineChart><c:grouping val=\"standard\"/>"
                     "<c:varyColors val=\"0\"/><c:ser><c:idx val=\"2\"/><c:marker><c:symbol val=\"none\"/></c:marker>"
                     "<c:cat>a</c:cat><c:val>3</c:val></c:ser><c:ser><c:idx val=\"3\"/><c:marker><c:symbol val=\"none\"/>"
                     "</c:marker><c:cat>a</c:cat><c:val>4</c:val></c:ser><c:marker val=\"1\"/><c:axId val=\"7\"/>"
                     "<c:axId val=\"8\"/></c:lineChart><c:catAx/></c:plotArea>");
    // The cached points from the cells' values, a point not available left out.
    std::string cache = "<c:val><c:numRef><c:f>'S'!$C$4:$C$6</c:f><c:numCache><c:formatCode>General</c:formatCode>"
                        "<c:ptCount val=\"3\"/><c:pt idx=\"0\"><c:v>0</c:v></c:pt><c:pt idx=\"1\"><c:v>0</c:v></c:pt>"
                        "<c:pt idx=\"2\"><c:v>0</c:v></c:pt></c:numCache></c:numRef></c:val>";
    // The callback gets the column counted from 1, so C is 3, and the point's index from 0. Here
    // it gives 10 * 0 - 5 = -5 and 10 * 2 - 5 = 15, and an empty text for point 1, which means no
    // value. The return value counts the points kept.
    EXPECT_EQ(fillchartcache(cache, [](int column, int k) {
                  return column == 3 && k != 1 ? std::to_string(10 * k - 5) : std::string();
              }),
              2);
    // ptCount stays 3 and the last point keeps idx 2. Renumbering after the omission would move
    // its value to another category.
    EXPECT_EQ(cache, "<c:val><c:numRef><c:f>'S'!$C$4:$C$6</c:f><c:numCache><c:formatCode>General</c:formatCode>"
                     "<c:ptCount val=\"3\"/><c:pt idx=\"0\"><c:v>-5</c:v></c:pt><c:pt idx=\"2\"><c:v>15</c:v></c:pt>"
                     "</c:numCache></c:numRef></c:val>");
    std::string two = "<c:barChart><c:ser></c:ser><c:ser></c:ser></c:barChart>";
    // With two series and two to keep there is nothing to move. The function says so and leaves
    // the text alone, as an empty line chart would be of no use.
    EXPECT_FALSE(seriesaslines(two, 2));
    EXPECT_EQ(two, "<c:barChart><c:ser></c:ser><c:ser></c:ser></c:barChart>");
}

// numbertext gives a spelling fit for an XML number, or an empty text for a refusal. It adds a
// missing leading zero, drops a plus sign and a bare trailing point, and writes a capital E.
// Spaces are not trimmed. The range goes by the value's own magnitude: 9.9E300 passes, while
// 0.01E-299 is really 1E-301 and does not. A zero passes with any of these exponents.
TEST(NumberText, AsOfficeValue) {
    const std::pair<const char*, const char*> cases[] = {
        {"1000.05", "1000.05"}, {"-1234.56", "-1234.56"}, {"0", "0"}, {"0.05", "0.05"},
        {"-.5", "-0.5"}, {"+5.", "5"}, {"1E-03", "1E-03"}, {"1.23456789012E12", "1.23456789012E12"},
        {"1e+5", "1E5"}, {"1E300", "1E300"}, {"0E999", "0E999"},
        {"", ""}, {"-", ""}, {".", ""}, {"1E", ""}, {"1E+", ""}, {"1.2.3", ""}, {"12a", ""},
        {" 1", ""}, {"1 ", ""}, {"9.9E300", "9.9E300"}, {"1E-300", "1E-300"}, {"1E00001", "1E00001"},
        {"1E301", ""}, {"1E-301", ""}, {"0.01E-299", ""}, {"1E10000", ""}, {"0x10", ""},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(numbertext(text), value) << "text: " << text;
}

TEST(CellReference, ColumnsAndRows) {
    // column and row are compared only when ok is true; the zeros in the refused cases are
    // placeholders.
    struct Case { const char* text; bool ok; int column, row; };
    // Letters count in base 26 without a zero: AA is 26 + 1 = 27 and BK is 2 * 26 + 11 = 63, the
    // last column. A leading zero in the row is allowed. The long row number must be refused
    // without overflowing an int on the way.
    const Case cases[] = {
        {"A1", true, 1, 1}, {"Z9", true, 26, 9}, {"AA10", true, 27, 10}, {"AZ5", true, 52, 5},
        {"BA7", true, 53, 7}, {"BK253", true, 63, 253}, {"A08", true, 1, 8},
        {"BL1", false, 0, 0}, {"A0", false, 0, 0}, {"A254", false, 0, 0}, {"AAA1", false, 0, 0},
        {"A", false, 0, 0}, {"1", false, 0, 0}, {"A99999999999", false, 0, 0},
    };
    for (const Case& c : cases) {
        std::size_t pos = 0;
        int column = 0, row = 0;
        EXPECT_EQ(readreference(c.text, pos, column, row), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(column, c.column) << c.text;
            EXPECT_EQ(row, c.row) << c.text;
            // The way back: the name made from the column must equal the letters the text starts
            // with. Cutting at the name's own length leaves the row digits out.
            EXPECT_EQ(columnname(column), std::string(c.text).substr(0, columnname(column).size()));
        }
    }
    // Columns count from 1 to 63, and a number outside gives an empty name, not a wrong letter.
    EXPECT_EQ(columnname(0), "");
    EXPECT_EQ(columnname(64), "");
}

TEST(CodePage437, GlyphsAndNul) {
    // Markup characters pass through untouched. Escaping belongs to the XML writer, and doing it
    // here as well would escape them twice.
    EXPECT_EQ(dos::cp437toutf8("Plain <&> text"), "Plain <&> text");
    // The explicit length is needed because a C string would end at the first byte. Control codes
    // become the glyphs DOS showed for them, even the tab, and NUL becomes U+FFFD, so none of them
    // reaches the XML, which forbids most of them.
    EXPECT_EQ(dos::cp437toutf8(std::string_view("\x00\x01\x03\x09\x7F", 5)), "\uFFFD\u263A\u2665\u25CB\u2302");
    EXPECT_EQ(dos::cp437toutf8("\x80\x82\x9B\xB3\xC9\xDB\xE1\xE3\xFD\xFF"), "\u00C7\u00E9\u00A2\u2502\u2554\u2588\u00DF\u03C0\u00B2\u00A0");
}

// A small sheet: a template's commands and widths, a heading, an account row,
// a cell replaced by a later line, and lines that cannot be translated.
const char fixture[] =
    "/W1\r\n/GOC\r\n/GRA\r\n/GF2/GC12\r\n"
    ">A1:/GCC9\r\n>B1:/GCC27\r\n"
    ">B5:\"        Name\r\n"
    ">E8:@NA\r\n"                        // 8
    ">D8:1500\r\n"
    ">F8:/AH@IF(@ISNA(E8),0,D8)\r\n"
    ">BJ8:/F%@IF((BH8=0),0, ((BI8-BH8)+BH8/BH8)\r\n"
    ">B8:/FL\"Cash <in> \"bank\" & \x82\x01\r\n"
    ">A8:/F21000.05\r\n"                 // 13
    ">E8:/F$1234.56\r\n"                 // 14: replaces the @NA
    ">C9:@FOO(1)\r\n"                    // 15: kept as text
    ">B254:\"beyond the last row\r\n"    // 16: left out
    ">BL9:1\r\n"                         // 17: left out
    "/ZZ\r\n"                            // 18: left out
    ">D9:/XX5\r\n"                       // 19: kept as text
    "garbage\r\n"                        // 20: left out, not among the first five
    "/X>A1:>A1:\r\n"
    "\x1A>A2:\"after the end of data\r\n";

TEST(LineReader, CellsWidthsAndCommands) {
    QvSheet sheet;
    EXPECT_EQ(readsheet(fixture, sheet), 6);
    EXPECT_EQ(sheet.lines, 21);
    EXPECT_EQ(sheet.badlines, (std::vector<int>{15, 16, 17, 18, 19}));
    EXPECT_EQ(sheet.defaultwidth, 12);
    EXPECT_EQ(sheet.globalformat, "F2");
    EXPECT_EQ(sheet.widths[1], 9);
    EXPECT_EQ(sheet.widths[2], 27);
    // 0 stands for a column without a width of its own, which then takes defaultwidth.
    EXPECT_EQ(sheet.widths[3], 0);

    struct Expect { int row, column, kind; const char* format; const char* value; };
    // Formats are stored without their slash, and labels already converted to UTF-8. E8 has the
    // later line's value and format, with nothing left of @NA. A1 stays empty although a line
    // named it, because that line only set a width.
    const Expect cells[] = {
        {5, 2, CELLLABEL, "", "        Name"},
        {8, 1, CELLNUMBER, "F2", "1000.05"},
        {8, 2, CELLLABEL, "FL", "Cash <in> \"bank\" & \u00E9\u263A"},
        {8, 4, CELLNUMBER, "", "1500"},
        {8, 5, CELLNUMBER, "F$", "1234.56"},
        {8, 6, CELLFORMULA, "AH", "of:=IF(ISNA([.E8]);0;[.D8])"},
        {8, 62, CELLFORMULA, "F%", "of:=IF(([.BH8]=0);0;((([.BI8]-[.BH8])+[.BH8])/[.BH8]))"},
        {9, 3, CELLTEXT, "", "@FOO(1)"},
        {9, 4, CELLTEXT, "", "/XX5"},
        {1, 1, CELLEMPTY, "", ""},
        {2, 1, CELLEMPTY, "", ""},
    };
    for (const Expect& e : cells) {
        const QvCell& c = sheetcell(sheet, e.row, e.column);
        EXPECT_EQ(c.kind, e.kind) << columnname(e.column) << e.row;
        EXPECT_EQ(c.format, e.format) << columnname(e.column) << e.row;
        EXPECT_EQ(c.value, e.value) << columnname(e.column) << e.row;
    }
}

// An empty line is no fault, a last line needs no line end, and empty input has no lines at all.
TEST(LineReader, LineEndsAndEmptyInput) {
    QvSheet empty;
    EXPECT_EQ(readsheet("", empty), 0);
    EXPECT_EQ(empty.lines, 0);

    QvSheet mixed;  // LF alone, CR LF, an empty line, a last line without LF
    EXPECT_EQ(readsheet(">A1:1\n>A2:2\r\n\r\n>A3:\"three", mixed), 0);
    EXPECT_EQ(sheetcell(mixed, 1, 1).value, "1");
    EXPECT_EQ(sheetcell(mixed, 2, 1).value, "2");
    EXPECT_EQ(sheetcell(mixed, 3, 1).value, "three");

    QvSheet binary;  // not text: the data ends at the first 0x1A
    // The length is given because the text holds a NUL, where a view made from a C string would
    // stop. The NUL does not end the label either and is read as U+FFFD.
    EXPECT_EQ(readsheet(std::string_view(">A1:\"a\x00z\r\n\x1A\xFF\xFE>A2:1", 14), binary), 0);
    EXPECT_EQ(sheetcell(binary, 1, 1).value, "a\uFFFDz");
    EXPECT_EQ(sheetcell(binary, 2, 1).kind, CELLEMPTY);
}

// readsheetline returns false in two ways. If the head cannot be read, the sheet stays untouched.
// If only the body cannot, the cell is known and keeps the body as text, so nothing the user typed
// is lost.
TEST(LineReader, UnreadableHeadsAndBodies) {
    // Beside broken references these include widths just outside the range, 0 and 241, and
    // commands with something wrong after a readable start.
    const char* leftout[] = {">", ">A", ">A1", ">1:1", ">A0:1", ">A254:1", ">BL1:1", ">AAA1:1", "A1:1", "/", "//", "/GC", "/GC0", "/GC241", "/GFX", "/W1/Q", "\x1B[A"};
    for (const char* line : leftout) {
        QvSheet sheet;
        EXPECT_FALSE(readsheetline(line, sheet)) << line;
        EXPECT_EQ(sheet.defaultwidth, 0) << line;
        // The whole sheet is searched, since a misread head could have put its cell anywhere. The
        // assertion ends the test at the first such cell.
        for (const QvCell& c : sheet.cells) ASSERT_EQ(c.kind, CELLEMPTY) << line;
    }
    // The body is kept whole: where a format reads but the formula after it does not, as in
    // "/F2@SUM(", the format stays part of the text and is not applied.
    const std::pair<const char*, const char*> astext[] = {
        {">A1:", ""}, {">A1:/F", "/F"}, {">A1:/FL", "/FL"}, {">A1:/GCC0", "/GCC0"}, {">A1:/GCCx", "/GCCx"},
        {">A1:12a", "12a"}, {">A1:/F2@SUM(", "/F2@SUM("}, {">A1:\xB3", "\u2502"},
    };
    for (const auto& [line, text] : astext) {
        QvSheet sheet;
        EXPECT_FALSE(readsheetline(line, sheet)) << line;
        EXPECT_EQ(sheetcell(sheet, 1, 1).kind, CELLTEXT) << line;
        EXPECT_EQ(sheetcell(sheet, 1, 1).value, text) << line;
    }
}

TEST(Document, Paragraphs) {
    // OpenDocument readers collapse runs of spaces and drop those at the ends of a paragraph. Only
    // a single space between other characters may stand as it is; the rest become text:s, with a
    // count when there is more than one. In "a b  c" the first of the two spaces stays and the
    // second becomes an element.
    const std::pair<const char*, const char*> cases[] = {
        {"", "<text:p/>"},
        {"Budget", "<text:p>Budget</text:p>"},
        {"     Budget", "<text:p><text:s text:c=\"5\"/>Budget</text:p>"},
        {" x", "<text:p><text:s/>x</text:p>"},
        {"a b  c", "<text:p>a b <text:s/>c</text:p>"},
        {"x ", "<text:p>x<text:s/></text:p>"},
        {"   ", "<text:p><text:s text:c=\"3\"/></text:p>"},
        {"<&>\"'", "<text:p>&lt;&amp;&gt;&quot;&apos;</text:p>"},
    };
    for (const auto& [text, xml] : cases) EXPECT_EQ(paragraph(text), xml) << '"' << text << '"';
}

// The name must suit a spreadsheet table: the directory and the extension go, each byte that is
// not allowed becomes one underscore, and the result is cut at 31 characters, Excel's limit for
// sheet names. A name with nothing left becomes Sheet1, while ".QV" is all extension and is kept.
TEST(Document, TableNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"BUDGET.QV", "BUDGET"}, {"/tmp/x/Sales 1.QV", "Sales_1"}, {"a[1]:b.QV", "a_1__b"},
        {"noext", "noext"}, {".QV", ".QV"}, {"", "Sheet1"}, {"dir/", "Sheet1"}, {"it's.QV", "it_s"},
        {"\xE9t\xE9.QV", "_t_"}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.QV", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
    };
    for (const auto& [file, name] : cases) EXPECT_EQ(tablename(file), name) << file;
}

TEST(Document, WellFormedWithStylesAndWidths) {
    QvSheet sheet;
    readsheet(fixture, sheet);
    evaluatesheet(sheet);
    // The table name contains an ampersand on purpose: it appears in elements, attributes and cell
    // ranges, and each place has to escape it.
    std::vector<std::string> docs = {contentxml(sheet, "A&B"), flatxml(sheet, "A&B")};
    // The package's parts are checked one by one, since a fault in a small part would make the
    // file unreadable as surely as one in the content.
    for (const OdsPart& part : odsparts(sheet, "A&B")) docs.push_back(part.text);
    for (const std::string& doc : docs) EXPECT_EQ(xmlcheck::check(doc), "");
    std::string xml = flatxml(sheet, "A&B");
    EXPECT_NE(xml.find("table:name=\"A&amp;B\""), std::string::npos);
    // Widths come out at 0.09 inch a character: 9 * 0.09 = 0.81 for column A, and 27 * 0.09 = 2.43
    // for column B below.
    EXPECT_NE(xml.find("style:name=\"co9\" style:family=\"table-column\"><style:table-column-properties"
                       " fo:break-before=\"auto\" style:column-width=\"0.81in\""), std::string::npos);
    EXPECT_NE(xml.find("style:column-width=\"2.43in\""), std::string::npos);
    // Columns A and B form the repeated header. The other 63 - 2 = 61 columns all have the default
    // width and are written once with a repeat count.
    EXPECT_NE(xml.find("<table:table-header-columns><table:table-column table:style-name=\"co9\""
                       " table:default-cell-style-name=\"ceG\"/><table:table-column table:style-name=\"co27\""
                       " table:default-cell-style-name=\"ceG\"/></table:table-header-columns>"
                       "<table:table-column table:style-name=\"co12\" table:number-columns-repeated=\"61\""),
              std::string::npos);
    // The global format F2 reaches numbers and formulas without a format, not
    // labels; amounts get thousands separators, the account numbers of column A not.
    EXPECT_NE(xml.find("<table:table-cell table:style-name=\"ceFA\" office:value-type=\"float\" office:value=\"1500\">"),
              std::string::npos);
    EXPECT_NE(xml.find("<table:table-cell table:style-name=\"ceF2\" office:value-type=\"float\" office:value=\"1000.05\">"),
              std::string::npos);
    // A label has no number to format, so it gets the general style although the sheet's global
    // format is F2. Its eight leading spaces survive as a counted element.
    EXPECT_NE(xml.find("<table:table-cell table:style-name=\"ceG\" office:value-type=\"string\"><text:p>"
                       "<text:s text:c=\"8\"/>Name</text:p>"),
              std::string::npos);
    EXPECT_NE(xml.find("<table:table-cell table:style-name=\"ceFM\" office:value-type=\"float\" office:value=\"1234.56\">"),
              std::string::npos);
    // A hidden cell keeps its formula in the document; only its style hides it.
    EXPECT_NE(xml.find("<table:table-cell table:style-name=\"ceAH\" table:formula=\"of:=IF(ISNA([.E8]);0;[.D8])\""),
              std::string::npos);
    EXPECT_NE(xml.find("<text:p>Cash &lt;in&gt; &quot;bank&quot; &amp; \u00E9\u263A</text:p>"), std::string::npos);
    // Whatever follows the 0x1A must not reach the output.
    EXPECT_EQ(xml.find("after the end"), std::string::npos);
    // The page, the properties and the panes.
    EXPECT_NE(xml.find("style:print-orientation=\"landscape\""), std::string::npos);
    EXPECT_NE(xml.find("<style:footer><text:p>Page <text:page-number>1</text:page-number> of "), std::string::npos);
    EXPECT_NE(xml.find("<dc:title>A&amp;B</dc:title>"), std::string::npos);
    EXPECT_NE(xml.find("<dc:creator>glqv-convert</dc:creator>"), std::string::npos);
    // The print range spans the furthest column and the furthest row with content, BJ from row 8
    // and row 9 from C9 and D9, though BJ9 itself is empty.
    EXPECT_NE(xml.find("table:print-ranges=\"&apos;A&amp;B&apos;.A1:&apos;A&amp;B&apos;.BJ9\""), std::string::npos);
}

// A table needs at least one column and one row to be valid, so a sheet without cells still gets
// one of each.
TEST(Document, EmptySheetIsAnEmptyDocument) {
    QvSheet sheet;
    readsheet("", sheet);
    std::string xml = flatxml(sheet, "EMPTY");
    EXPECT_EQ(xmlcheck::check(xml), "");
    EXPECT_NE(xml.find("<table:table table:name=\"EMPTY\" table:style-name=\"taReport\">"
                       "<table:table-column table:default-cell-style-name=\"ceG\"/>\n"
                       "<table:table-row><table:table-cell/></table:table-row></table:table>"),
              std::string::npos);
}

TEST(Document, AnyBytesGiveWellFormedXml) {
    // Every byte value in labels, bodies and heads, and a formula nested too deep.
    std::string data;
    for (int b = 0; b < 256; ++b) {
        // These two bytes would work on the structure of the input: 0x1A would end it and hide all
        // later bytes, and a line feed would split the line.
        if (b == 0x1A || b == '\n') continue;
        char c = static_cast<char>(b);
        // Rows wrap at 253, so the last three bytes land in rows 1 to 3 again and replace what the
        // first ones left there. The markup characters sit between two copies of the byte, so that
        // it meets them on both sides.
        data += ">A" + std::to_string(b % 253 + 1) + ":\"" + c + "<&" + c + "\n";
        data += ">B" + std::to_string(b % 253 + 1) + ":" + c + "\n";
        // The byte stands where the column letter belongs. Most of these heads are refused, but A
        // to Z write real cells. Starting from a std::string makes the + join text instead of
        // moving a pointer.
        data += std::string(">") + c + "1:1\n";
    }
    // This replaces the number that the byte C put in C1. The 200 levels are beyond the formula
    // limit, so the cell must be kept as text, and without harm to the document.
    data += ">C1:" + std::string(200, '(') + "1\n";
    QvSheet sheet;
    readsheet(data, sheet);
    EXPECT_EQ(sheetcell(sheet, 1, 3).kind, CELLTEXT);
    // The sheet was not evaluated, so the writers must also give well-formed XML for cells that
    // have no result yet.
    EXPECT_EQ(xmlcheck::check(flatxml(sheet, "x")), "");
    EXPECT_EQ(xmlcheck::check(contentxml(sheet, "x")), "");
}

// Other tests here rely on this checker, and one that accepted everything would let them all pass,
// so its refusals are tested as well.
TEST(XmlCheck, CatchesWhatAStrictParserRefuses) {
    // Among these, &nbsp; is an entity of HTML that XML does not define, \xC3 is the first byte of
    // a UTF-8 pair without its second, and p: is a prefix never declared.
    const char* bad[] = {"", "<a>", "<a></b>", "<a/><b/>", "<a x=1/>", "<a x='1' x='2'/>", "<a>&nbsp;</a>",
                         "<a>\x01</a>", "<a>\xC3</a>", "<p:a/>", "<a p:x='1'/>", "<a>x<</a>", "text<a/>"};
    for (const char* doc : bad) EXPECT_NE(xmlcheck::check(doc), "") << doc;
    // A strict checker must not refuse good input either: a declaration, both kinds of quotes, a
    // numeric reference, a prefix declared on the very element that uses it, and a line end after
    // the root.
    EXPECT_EQ(xmlcheck::check("<?xml version=\"1.0\"?>\n<p:a xmlns:p='u' p:x=\"&amp;&#38;\"><p:b/>t\u00E9</p:a>\n"), "");
}

}  // namespace
