// The string and number utilities, as tables of cases.
#include "console/strutil.h"

#include <gtest/gtest.h>

namespace {

TEST(Strutil, RangesAndChoices) {
    struct Case { Int x, a, b, want; };
    // The bounds belong to the range and may come in either order: 5 lies in 1 to 9 and in 9 to 1.
    const Case cases[] = {
        {5, 1, 9, TRUE}, {5, 9, 1, TRUE}, {0, 0, 1, TRUE}, {1, 1, 0, TRUE}, {0, 1, 0, TRUE},
        {10, 1, 9, FALSE}, {-1, 0, 1, FALSE}, {-5, -9, -1, TRUE}, {4, 1, 3, FALSE},
    };
    for (const Case& c : cases) EXPECT_EQ(between(c.x, c.a, c.b), c.want) << c.x << " " << c.a << " " << c.b;
    EXPECT_EQ(minof(3, 7), 3);
    EXPECT_EQ(minof(7, 3), 3);
    EXPECT_EQ(maxof(3, 7), 7);
    EXPECT_EQ(maxof(-2, -8), -2);
    EXPECT_EQ(pickint(TRUE, 1, 2), 1);
    // Any value but 0 counts as true, so 5 here and -1 below pick the first choice.
    EXPECT_EQ(pickint(5, 1, 2), 1);
    EXPECT_EQ(pickint(FALSE, 1, 2), 2);
    EXPECT_EQ(pickstr(-1, "a", "b"), "a");
    EXPECT_EQ(pickstr(0, "a", "b"), "b");
}

TEST(Strutil, Searching) {
    struct Case { Int start; const char* text; const char* pattern; Int want; };
    // A pattern longer than the text and a start past its end both give 0. In xaaa the pattern aa
    // is met at 2 and, from start 3, at 3, so the start itself is included.
    const Case cases[] = {
        {1, "abc", "", 0},       {1, "", "a", 0},        {1, "ab", "abc", 0},
        {1, "a:b", ":", 2},      {3, "abab", "ab", 3},   {4, "abab", "ab", 0},
        {1, "abc", "abc", 1},    {9, "abc", "c", 0},     {1, "aBc", "b", 0},
        {1, "a*c", "*", 2},      {1, "xaaa", "aa", 2},   {3, "xaaa", "aa", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(findfrom(c.start, c.text, c.pattern), c.want) << c.text << " " << c.pattern;
    EXPECT_EQ(findtext("a:b", ":"), 2);
    EXPECT_EQ(findlast("a.b.c", "."), 4);
    EXPECT_EQ(findlast("abc", "x"), 0);
    EXPECT_EQ(findlast("aaaa", "aa"), 3);  // overlapping matches count
    EXPECT_EQ(findlast("", "a"), 0);
}

TEST(Strutil, TrimmingAndDropping) {
    struct Case { const char* text; const char* set; const char* lead; const char* trail; const char* both; const char* drop; };
    // In x.-y-. the leading trim stops at once at x, the trailing one takes the last two
    // characters, and only dropset reaches the .- in the middle. An empty set changes nothing.
    const Case cases[] = {
        {"  a b  ", " ", "a b  ", "  a b", "a b", "ab"},
        {"    ", " ", "", "", "", ""},
        {"  a  ", "", "  a  ", "  a  ", "  a  ", "  a  "},
        {"", " ", "", "", "", ""},
        {"x.-y-.", ".-", "x.-y-.", "x.-y", "x.-y", "xy"},
        {"\\DIR\\", "\\", "DIR\\", "\\DIR", "DIR", "DIR"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trimlead(c.text, c.set), c.lead) << c.text;
        EXPECT_EQ(trimtrail(c.text, c.set), c.trail) << c.text;
        EXPECT_EQ(trimset(c.text, c.set), c.both) << c.text;
        EXPECT_EQ(dropset(c.text, c.set), c.drop) << c.text;
    }
}

TEST(Strutil, SwappingSpacesAndWidths) {
    EXPECT_EQ(swapchar("/a/b/", "/", "\\"), "\\a\\b\\");
    EXPECT_EQ(swapchar("aaa", "a", "a"), "aaa");
    EXPECT_EQ(swapchar("abc", "xyz", "Q"), "abc");
    EXPECT_EQ(swapchar("abca", "aq", "bq"), "bbcb");  // only the first characters count
    EXPECT_EQ(spaces(0), "");
    EXPECT_EQ(spaces(3), "   ");
    struct Case { const char* text; const char* fill; Int n; const char* want; };
    // A longer text is cut to 8 characters, a shorter one filled, one of exact width kept; a width
    // of 0 gives an empty text.
    const Case cases[] = {
        {"ABCDEFGHIJ", " ", 8, "ABCDEFGH"}, {"AB", "?", 3, "AB?"}, {"AB", " ", 0, ""},
        {"", "0", 4, "0000"},               {"ABC", " ", 3, "ABC"},
    };
    for (const Case& c : cases) EXPECT_EQ(fitwidth(c.text, c.fill, c.n), c.want) << c.text;
}

TEST(Strutil, PaddedComparison) {
    struct Case { Text a, b; Int want; };
    // The order is by bytes, not by value: 10 comes before 9 because 1 is below 9. Trailing blanks
    // do not count, so abc equals abc with a blank, but byte 1 sorts below the padding blank and
    // 0xE9 above it.
    const Case cases[] = {
        {"abc", "abc ", 0},  {"10", "9", -1},    {"9", "10", 1},      {"", "", 0},
        {"", "   ", 0},      {"ab", "abc", -1},  {"abc", "ab", 1},    {"ab", "ab\x01", 1},
        {"a", "\xe9", -1},   {"\xe9", "a", 1},   {"1000", "1000.05", -1},
        {"ab\x01", "ab", -1}, {"ab ", "ab", 0},    {"ab", "ab \x01", 1}, {"ab", "ab \xe9", -1},
        {"8281.01", "8281.00", 1}, {"8281.00", "8281.01", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(comparepadded(c.a, c.b), c.want) << c.a << "|" << c.b;
}

TEST(Strutil, Extras) {
    EXPECT_EQ(systemletter(), "M");
    // Digits, the hyphen and byte 0xE9 lie outside a to z and stay as they are.
    EXPECT_EQ(uppercase("budget-1z\xe9"), "BUDGET-1Z\xe9");
    EXPECT_EQ(inttext(-4), "-4");
    EXPECT_EQ(inttext(0), "0");
    EXPECT_EQ(inttext(32767), "32767");
}

}  // namespace
