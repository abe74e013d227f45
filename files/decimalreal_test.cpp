// DecimalReal: number text, parsing, the numeric operations and the stored form;
// and the differential check against cases that python's decimal module worked
// out (tests/test_decimal_oracle.py writes them and names the file in
// GLQV_ORACLE_CASES).
#include "files/decimalreal.h"

#include <stdio.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "testsupport/host_test.h"

namespace {

// Exercises DecimalReal mostly through text: num parses an input, one operation runs on it, and
// the result is compared as format's text or as canon's rendering of the stored bytes. canon shows
// all 14 digits, so it catches differences that format hides by rounding to 12. Overflow is fatal
// in normal use, so the fixture replaces the program's exit with a counter and sends the console
// to scratch files, which lets a test go on past it. The last test replays a file of worked cases
// through the same helpers and needs that fixture for the same reason.
DecimalReal num(const char* text) { return DecimalReal::parse(text); }

/// A value as sign, its 14 digits and its exponent ("-12345000000000E4"), read
/// from the stored form; "0" for zero.
std::string canon(const DecimalReal& v) {
    // Bits 0 to 6 alone decide zero, so a sign bit or leftover digits beside them do not show. A
    // stored form with an exponent but no digits is still written out as fourteen zeros.
    if ((v.bytes[0] & 0x7F) == 0) return "0";
    std::string s = (v.bytes[0] & 0x80) ? "-" : "";
    // Runs from byte 7 down because d1 d2 lie there. A nibble above 9 prints as the character that
    // many places after '0', so 10 shows as ':'.
    for (int b = 7; b >= 1; --b) {
        s += static_cast<char>('0' + (v.bytes[b] >> 4));
        s += static_cast<char>('0' + (v.bytes[b] & 0x0F));
    }
    // For 1234.05 byte 0 is 0x44, and 68 - 64 gives E4: the digits are read as 0.12340500000000 x
    // 10^4.
    return s + "E" + std::to_string((v.bytes[0] & 0x7F) - 64);
}

// Shared by recordexit and the tests; SetUp sets it to 0, so each fixture test counts from there.
int stops = 0;
// Returns instead of ending the process, so the operation that overflowed runs on and hands back a
// value; the tests look at the count, not at that value.
void recordexit(int) { ++stops; }

/// The program's end recorded and console output gathered in a scratch file.
class DecimalStops : public ::testing::Test {
protected:
    dos::HostCalls saved{};
    FILE* screen = nullptr;
    FILE* keys = nullptr;
    void SetUp() override {
        saved = dos::host;
        // Must come after the copy into saved, or TearDown would put the recorder back instead of
        // the real exit.
        dos::host.exit = recordexit;
        stops = 0;
        screen = hosttest::scratchfile();
        keys = hosttest::scratchfile();
        dos::conuse(fileno(keys), fileno(screen));
    }
    void TearDown() override {
        // The console goes back to descriptors 0 and 1 before the scratch files are closed, so
        // that it is not left on closed descriptors.
        dos::conuse(0, 1);
        fclose(screen);
        fclose(keys);
        dos::host = saved;
    }
    std::string shown() {
        // The flush comes before the rewind so that text the console still holds is in the file
        // when it is read back.
        dos::conflush();
        std::string s;
        rewind(screen);
        // c is an int so that a byte 0xFF in the output is not taken for EOF.
        for (int c; (c = fgetc(screen)) != EOF;) s += static_cast<char>(c);
        return s;
    }
};

// What expected holds depends on the test: format's text, canon's form, or, for truncate, another
// number text that is parsed first.
struct TextCase {
    const char* input;
    const char* expected;
};

TEST(DecimalFormat, TextOfEachValue) {
    // The notation follows the rounded value: 999999999999.5 rounds up to 1E12 and leaves fixed
    // notation, while 0.009999999999999 rounds up to 0.01 and enters it. Rounding is done once
    // from all the digits: 1.2345678901245 has 45 after its 12th digit and goes down, though
    // rounding first to 13 digits would have sent it up.
    const TextCase cases[] = {
        {"0", "0"}, {"123", "123"}, {"-5", "-5"}, {"1234.5", "1234.5"}, {"0.5", "0.5"},
        {"0.05", "0.05"}, {"0.0123456789012345", "0.0123456789012"}, {"0.001", "1E-03"},
        {"5E-10", "5E-10"}, {"3.14159265358979", "3.14159265359"}, {"123456789012", "123456789012"},
        {"999999999999.5", "1E12"}, {"1234567890123", "1.23456789012E12"}, {"1E13", "1E13"},
        {"-0.001", "-1E-03"}, {"-0.5", "-0.5"}, {"100", "100"}, {"1E62", "1E62"},
        {"0.01", "0.01"}, {"0.009999999999999", "0.01"}, {"0.0099999999994", "9.9999999994E-03"},
        {"1E-64", "1E-64"}, {"99999999999999E49", "1E63"}, {"-1.5E-30", "-1.5E-30"},
        {"1000.05", "1000.05"}, {"-999999999999.4", "-999999999999"}, {"1E11", "100000000000"},
        {"1.23456789012449", "1.23456789012"}, {"1.2345678901245", "1.23456789012"}, {"1.234567890125", "1.23456789013"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(DecimalReal::format(num(c.input)), c.expected) << c.input;
}

TEST(DecimalFormat, RoundingTheTextKeepsTheValue) {
    DecimalReal v = num("1.2345678901250");
    EXPECT_EQ(DecimalReal::format(v), "1.23456789013");
    EXPECT_EQ(canon(v), "12345678901250E1");
    // The value keeps its digits ...1250 while the text reads back as ...1300, so formatting and
    // parsing again is not lossless.
    EXPECT_NE(DecimalReal::compare(v, num("1.23456789013")), 0);
}

TEST(DecimalParse, ValueOfEachText) {
    // The exponent takes at most two digits, so 1E123 is read as 1E12, stored as 0.1 x 10^13. The
    // range applies to that stored exponent: 1E62 is 0.1 x 10^63 and fits, 1E63 would need 64 and
    // becomes the largest value. At the other end 1E-64 is 0.1 x 10^-63 and fits, and 1E-65
    // becomes zero.
    const TextCase cases[] = {
        {"  -12.50  ", "-12500000000000E2"},
        {"1.2.3", "12000000000000E1"},
        {"12abc", "12000000000000E2"},
        {"1 2", "10000000000000E1"},
        {"1E123", "10000000000000E13"},
        {"123456789012345678", "12345678901234E18"},
        {"1E-2", "10000000000000E-1"},
        {"99999999999999.5", "99999999999999E14"},
        {"-0", "0"}, {"", "0"}, {"-", "0"}, {".", "0"}, {"E5", "0"}, {"$5", "0"}, {"- 5", "0"},
        {"+7", "70000000000000E1"},
        {"1e5", "10000000000000E6"},
        {"1E 5", "10000000000000E6"},
        {"1E+05", "10000000000000E6"},
        {"1E-", "10000000000000E1"},
        {"2.5E3x", "25000000000000E4"},
        {"000.000123", "12300000000000E-3"},
        {".5", "50000000000000E0"},
        {"5.", "50000000000000E1"},
        {"0.0", "0"},
        {"1.23456789012345678", "12345678901234E1"},
        {"1E-64", "10000000000000E-63"},
        {"1E-65", "0"},
        {"0.1E-63", "10000000000000E-63"},
        {"1E62", "10000000000000E63"},
        {"1E63", "99999999999999E63"},
        {"-7E99", "-99999999999999E63"},
        {"12345678901234567890E50", "99999999999999E63"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(canon(num(c.input)), c.expected) << '"' << c.input << '"';
    // Parsing drops the .5 and keeps fourteen nines; it is format's rounding to 12 digits that
    // carries up to 1E14.
    EXPECT_EQ(DecimalReal::format(num("99999999999999.5")), "1E14");
}

TEST(DecimalParse, PlainTextsReadAsWithABlankBefore) {
    // Digits with at most one point, up to 15 bytes: the value of the text is the
    // value of the same text after a blank, each zero and point in every place.
    const char alphabet[] = {'0', '1', '5', '9', '.'};
    std::vector<std::string> texts = {""};
    // Grows the list while walking it, by index because push_back may move the elements. Five
    // characters in lengths 0 to 7 make 97656 texts, so the length test ends the growth well
    // before the 200000 limit.
    for (std::size_t at = 0; at < texts.size() && texts.size() < 200000; ++at) {
        if (texts[at].size() >= 7) continue;
        for (char c : alphabet) texts.push_back(texts[at] + c);
    }
    for (const char* t : {"12345678901234", "123456789012345", "0.0000000000001", "1234567.1234567", "00000000000000",
                          "99999999999999", ".99999999999999", "1000.05", "0100.00", "..1", "1..", "1.2.3"})
        texts.push_back(t);
    // Every text of up to eight bytes of a digit, a zero, a point and a byte that
    // is none of them, in every place (the bytes next to the digits among them).
    const char others[] = {'0', '7', '.', '/'};
    std::vector<std::string> more = {""};
    // Four characters in lengths 0 to 8 give 87381 texts.
    for (std::size_t at = 0; at < more.size(); ++at) {
        if (more[at].size() >= 8) continue;
        for (char c : others) more.push_back(more[at] + c);
    }
    texts.insert(texts.end(), more.begin(), more.end());
    // ':' is the byte right after '9', as '/' above is the one right before '0'. The bytes 0xB0 to
    // 0xB3 and 0xAE are digits and the point with the top bit set, and must not be read as such.
    // The literals are split because a hex escape would otherwise swallow the digit that follows.
    for (const char* t : {"8281.01", "12345678", "9999.999", "0000.001", ":123", "12:4", "123.", ".1234567", "1234567.", "12\xB3" "4",
                          "\xB0\xB1\xB2\xB3", "1\xAE" "23"})
        texts.push_back(t);
    // Compares two parses with each other, not with a known value; the table in ValueOfEachText
    // pins the values. ASSERT stops at the first difference instead of reporting thousands.
    for (const std::string& t : texts)
        ASSERT_EQ(canon(num(t.c_str())), canon(num((" " + t).c_str()))) << '"' << t << '"';
}

TEST(DecimalParse, OnlyTheFirst255BytesAreLookedAt) {
    // The 7 is byte 255 and the 5 is byte 256, so the result is 7 and not 75.
    std::string text = std::string(254, '0') + "75";
    EXPECT_EQ(canon(DecimalReal::parse(text)), "70000000000000E1");
    std::string digits = "1" + std::string(300, '0');
    EXPECT_EQ(canon(DecimalReal::parse(digits)), "99999999999999E63");  // 255 digits: too large
}

TEST(DecimalStoredForm, BytesOfAValue) {
    const DecimalReal v = num("1234.05");
    // 1234.05 is 0.123405 x 10^4: byte 0 is 64 + 4 = 0x44, and the digit pairs 12, 34, 05 go into
    // bytes 7, 6 and 5. The negative value only adds 0x80, giving 0xC4.
    const std::uint8_t expected[8] = {0x44, 0, 0, 0, 0, 0x05, 0x34, 0x12};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(v.bytes[k], expected[k]) << k;
    EXPECT_EQ(num("-1234.05").bytes[0], 0xC4);
    const DecimalReal zero = num("-0");
    for (std::uint8_t b : zero.bytes) EXPECT_EQ(b, 0);
    DecimalReal signedzero;
    // Sign and a digit but no exponent: this must print and compare as zero, although its bytes
    // differ from those of the plain zero.
    signedzero.bytes[0] = 0x80;
    signedzero.bytes[7] = 0x50;
    EXPECT_EQ(DecimalReal::format(signedzero), "0");
    EXPECT_EQ(DecimalReal::compare(signedzero, DecimalReal{}), 0);
}

struct IntCase {
    const char* input;
    Int expected;
};

TEST(DecimalParseInt, IntegerOfEachText) {
    // Results wrap into 16 bits: 70000 - 65536 = 4464, and 99999999999 leaves 59391, which reads
    // as -6145. Unlike parse, a leading blank is not skipped, so " 5" gives 0.
    const IntCase cases[] = {
        {"-5", -5}, {"+7", 7}, {"70000", 4464}, {"12.7", 12}, {"", 0}, {"abc", 0}, {" 5", 0},
        {"-32768", -32768}, {"32768", -32768}, {"65536", 0}, {"-", 0}, {"007", 7}, {"99999999999", -6145},
    };
    for (const IntCase& c : cases) EXPECT_EQ(DecimalReal::parseInt(c.input), c.expected) << c.input;
}

TEST(DecimalToInt, RoundsHalfAwayAndWraps) {
    // Rounding comes before wrapping: 32767.5 becomes 32768 and then -32768. In 12345678901234.9
    // the 9 is a 15th digit that parse has already dropped, so 12345678901234 itself wraps to
    // 12274.
    const IntCase cases[] = {
        {"2.5", 3}, {"-2.5", -3}, {"2.4", 2}, {"32768", -32768}, {"0.5", 1}, {"-0.5", -1},
        {"0.49999999999999", 0}, {"0", 0}, {"0.05", 0}, {"70000", 4464}, {"-70000", -4464},
        {"1E20", 0}, {"32767.5", -32768}, {"-32768.4", -32768}, {"12345678901234.9", 12274},
    };
    for (const IntCase& c : cases) EXPECT_EQ(DecimalReal::toInt(num(c.input)), c.expected) << c.input;
    for (Int n : {Int{0}, Int{1}, Int{-1}, Int{32767}, Int{-32768}, Int{1000}}) {
        EXPECT_EQ(DecimalReal::toInt(DecimalReal::fromInt(n)), n);
        EXPECT_EQ(DecimalReal::parseInt(DecimalReal::format(DecimalReal::fromInt(n))), n);
    }
}

TEST(DecimalTruncate, DropsTheFractionTowardZero) {
    const TextCase cases[] = {
        {"2.5", "2"}, {"-2.5", "-2"}, {"0.7", "0"}, {"1234.05", "1234"}, {"1E20", "1E20"},
        {"-0.001", "0"}, {"99999999999999.9", "99999999999999"}, {"12345678901234", "12345678901234"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(canon(DecimalReal::truncate(num(c.input))), canon(num(c.expected))) << c.input;
}

TEST(DecimalOperations, DepartmentOfAnAccountNumberIsExact) {
    for (const char* text : {"1234.05", "1000.01", "9999.99", "1.5", "1000"}) {
        DecimalReal x = num(text);
        // Takes the two decimals as a whole number: 1234.05 - 1234 = 0.05, times 100 = 5.
        DecimalReal cents = DecimalReal::multiply(DecimalReal::subtract(x, DecimalReal::truncate(x)),
                                                  DecimalReal::fromInt(100));
        std::string t = text;
        std::size_t dot = t.find('.');
        // The padding turns one decimal into two, so 1.5 expects 50 and not 5.
        Int expected = dot == std::string::npos ? Int{0} : DecimalReal::parseInt((t.substr(dot + 1) + "00").substr(0, 2));
        EXPECT_EQ(DecimalReal::toInt(cents), expected) << text;
        // toInt rounds and would hide a small residue, so the product is also checked to have no
        // fraction.
        EXPECT_EQ(DecimalReal::compare(cents, DecimalReal::truncate(cents)), 0) << text;
    }
}

struct OpCase {
    char op;
    const char* a;
    const char* b;
    const char* expected;  // canonical form
};

TEST(DecimalOperations, SubtractAndMultiplyRoundTo14Digits) {
    // Ties go away from zero: 1.0000000000001 x 1.5 = 1.50000000000015 ends in a 15th digit 5 and
    // becomes 1.5000000000002. Adding 0.5 to 10000000000000 therefore moves the last digit, and
    // adding 0.49999999999999 does not. A result below the smallest exponent is zero, not an
    // error: 1E-63 - 9.9E-64 = 1E-65.
    const OpCase cases[] = {
        {'*', "99999999999999", "99999999999999", "99999999999998E28"},
        {'-', "1", "0.00000000000001", "99999999999999E0"},
        {'*', "1E-40", "1E-40", "0"},
        {'-', "5", "5", "0"},
        {'-', "-5", "-5", "0"},
        {'-', "0.1", "0.3", "-20000000000000E0"},
        {'-', "1234.05", "0", "12340500000000E4"},
        {'-', "0", "1234.05", "-12340500000000E4"},
        {'-', "10000000000000", "-0.5", "10000000000001E14"},
        {'-', "-10000000000000", "0.5", "-10000000000001E14"},
        {'-', "10000000000000", "-0.49999999999999", "10000000000000E14"},
        {'-', "1E30", "1", "10000000000000E31"},
        {'-', "1E30", "-1E10", "10000000000000E31"},
        {'-', "1", "1E-30", "10000000000000E1"},
        {'-', "0.10000000000000", "0.000000000000000005", "10000000000000E0"},
        {'-', "1E-63", "9.9E-64", "0"},
        {'-', "99999999999999E49", "-0.49E49", "99999999999999E63"},
        {'*', "-2.5", "4", "-10000000000000E2"},
        {'*', "-2.5", "-4", "10000000000000E2"},
        {'*', "0", "-4", "0"},
        {'*', "1.0000000000001", "1.5", "15000000000002E1"},
        {'*', "-1.0000000000001", "1.5", "-15000000000002E1"},
        {'*', "1E31", "1E31", "10000000000000E63"},
        {'*', "1E-32", "1E-32", "10000000000000E-63"},
        {'*', "1E-32", "1E-33", "0"},
    };
    for (const OpCase& c : cases) {
        DecimalReal r = c.op == '*' ? DecimalReal::multiply(num(c.a), num(c.b)) : DecimalReal::subtract(num(c.a), num(c.b));
        EXPECT_EQ(canon(r), c.expected) << c.a << ' ' << c.op << ' ' << c.b;
    }
}

TEST_F(DecimalStops, OverflowIsFatalOF) {
    DecimalReal big = num("9E62");
    DecimalReal::multiply(num("1E40"), num("1E40"));
    EXPECT_EQ(stops, 1);
    DecimalReal::subtract(big, num("-9E62"));
    EXPECT_EQ(stops, 2);
    // 1E63 is the first power of ten out of range; 1E31 x 1E31 = 1E62 in the table above still
    // fits.
    DecimalReal::multiply(num("1E32"), num("1E31"));
    EXPECT_EQ(stops, 3);
    DecimalReal::subtract(num("99999999999999E49"), num("-0.5E49"));  // rounds up past the range
    EXPECT_EQ(stops, 4);
    std::string s = shown();
    // ASSERT, because the checks below index up to position 21. The message is 17 characters, four
    // hex digits and an H; the digits are checked only for being hex, not for a value.
    ASSERT_GE(s.size(), 22u);
    EXPECT_EQ(s.substr(0, 17), "\r\nERROR OF AT IP ");
    EXPECT_EQ(s[21], 'H');
    for (int k = 17; k < 21; ++k) EXPECT_NE(std::string("0123456789ABCDEF").find(s[static_cast<std::size_t>(k)]), std::string::npos);
}

TEST(DecimalOperations, CompareIsNumericOrder) {
    // Must stay strictly ascending, since the expected result is worked out from the positions
    // alone.
    const char* ordered[] = {"-1E62", "-1000", "-999.99", "-1", "-1E-60", "0", "1E-60", "0.01", "0.5",
                             "1", "1.0000000000001", "999.99", "1000", "1E62"};
    const int n = sizeof ordered / sizeof ordered[0];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            EXPECT_EQ(DecimalReal::compare(num(ordered[i]), num(ordered[j])), i < j ? -1 : (i > j ? 1 : 0))
                << ordered[i] << " " << ordered[j];
    EXPECT_EQ(canon(DecimalReal::abs(num("-12.5"))), canon(num("12.5")));
    EXPECT_EQ(canon(DecimalReal::abs(num("12.5"))), canon(num("12.5")));
    // 32768 does not fit a 16-bit Int, so this is the one value whose sign cannot be removed
    // within Int.
    EXPECT_EQ(canon(DecimalReal::fromInt(-32768)), "-32768000000000E5");
}

TEST(DecimalOperations, CompareTakesAnyStoredFormAsItsDigits) {
    // A stored form read from a damaged file: each nibble counts as the digit it
    // holds (10 to 15 too), a first digit of 0 is not moved up, and no digits or
    // no exponent is zero whatever the sign.
    auto raw = [](std::uint8_t head, std::uint64_t nibbles) {
        DecimalReal v;
        v.bytes[0] = head;
        // The 14 low hex digits of nibbles read in digit order: 0x1A000000000000 puts 1A in byte 7
        // as d1 d2.
        for (int b = 1; b <= 7; ++b) v.bytes[b] = static_cast<std::uint8_t>(nibbles >> (8 * (b - 1)));
        return v;
    };
    struct Case {
        DecimalReal a, b;
        Int order;
    };
    // Digits carry when they exceed 9: 1,10 counts 1 x 10 + 10 = 20, the same as 2,0. Exponents
    // are compared before digits, so a first digit of 10 at exponent 1 ranks below 1 at exponent
    // 2, though both work out to 10.
    const Case cases[] = {
        {raw(0x41, 0x1A000000000000ULL), raw(0x41, 0x20000000000000ULL), 0},   // 1,10 is 2,0
        {raw(0x41, 0x1B000000000000ULL), raw(0x41, 0x20000000000000ULL), 1},
        {raw(0x41, 0x0F000000000000ULL), raw(0x41, 0x10000000000000ULL), 1},   // 15 > 10
        {raw(0x41, 0xA0000000000000ULL), raw(0x42, 0x10000000000000ULL), -1},  // the exponent first
        {raw(0xC1, 0x1A000000000000ULL), raw(0xC1, 0x20000000000000ULL), 0},
        {raw(0xC1, 0x1B000000000000ULL), raw(0xC1, 0x20000000000000ULL), -1},
        {raw(0x41, 0x05000000000000ULL), raw(0x41, 0x10000000000000ULL), -1},  // first digit 0
        {raw(0x45, 0), DecimalReal{}, 0},                                   // no digits
        {raw(0x80, 0x55000000000000ULL), DecimalReal{}, 0},                 // no exponent
        {raw(0xC5, 0), raw(0x41, 0x10000000000000ULL), -1},
        {raw(0x41, 0xFFFFFFFFFFFFFFULL), raw(0x41, 0x99999999999999ULL), 1},
        {num("1000.05"), num("1000.05"), 0},
        {num("1000.05"), num("1000.5"), -1},
        {num("-1000.05"), num("-1000.5"), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecimalReal::compare(c.a, c.b), c.order) << canon(c.a) << " " << canon(c.b);
        EXPECT_EQ(DecimalReal::compare(c.b, c.a), -c.order) << canon(c.a) << " " << canon(c.b);
    }
}

// ---- Differential check against python's decimal module ----------------------

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        out.push_back(line.substr(from, tab - from));
    out.push_back(line.substr(from));
    return out;
}

class DecimalOracle : public DecimalStops {};

TEST_F(DecimalOracle, Cases) {
    const char* path = std::getenv("GLQV_ORACLE_CASES");
    // An unset variable skips the test, but a path that cannot be opened fails it.
    if (!path) GTEST_SKIP() << "GLQV_ORACLE_CASES is not set";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    long total = 0;
    long wrong = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f = split(line);
        // Lines of fewer than three fields are passed over and do not count toward the total.
        if (f.size() < 3) continue;
        ++total;
        std::string got;
        std::string want = f.back();
        if (f[0] == "P") {
            got = canon(DecimalReal::parse(f[1]));
        } else if (f[0] == "F") {
            got = DecimalReal::format(DecimalReal::parse(f[1]));
        } else if ((f[0] == "S" || f[0] == "M") && f.size() == 4) {
            // stops keeps growing over the whole file, so a case has overflowed only if the count
            // moved during it.
            int before = stops;
            DecimalReal a = DecimalReal::parse(f[1]);
            DecimalReal b = DecimalReal::parse(f[2]);
            DecimalReal r = f[0] == "S" ? DecimalReal::subtract(a, b) : DecimalReal::multiply(a, b);
            got = stops != before ? "OF" : canon(r);
        } else {
            // Also reached by S or M with a wrong number of fields; such a line then counts as a
            // mismatch.
            got = "(unknown case)";
        }
        // Every mismatch is counted, but only the first 20 are printed.
        if (got != want && ++wrong <= 20) ADD_FAILURE() << "case: " << line << "\n  got: " << got;
    }
    EXPECT_EQ(wrong, 0) << "of " << total << " cases";
    // Without this an empty or cut-off case file would pass with no mismatches.
    EXPECT_GE(total, 100000);
}

}  // namespace
