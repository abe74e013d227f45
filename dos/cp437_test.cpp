// Code page 437: the table both ways and the UTF-8 forms the console reads.
#include <string>

#include <gtest/gtest.h>

#include "dos/cp437.h"

namespace {

// Going from byte to character and back for all 256 values also proves that no two bytes share a
// character.
TEST(CodePage, EveryByteHasOneCharacterAndBack) {
    for (int b = 0; b < 256; ++b) {
        char32_t c = dos::cp437char(static_cast<unsigned char>(b));
        EXPECT_EQ(dos::cp437byte(c), b) << b;
        EXPECT_EQ(c < 0x80, b < 0x80) << b;
        char bytes[4];
        int n = dos::utf8put(c, bytes);
        // The lead byte alone must give the count utf8put returned, because utf8char relies on
        // that length.
        EXPECT_EQ(dos::utf8length(static_cast<unsigned char>(bytes[0])), n) << b;
        EXPECT_EQ(dos::utf8char(reinterpret_cast<const unsigned char*>(bytes), n), static_cast<long>(c)) << b;
    }
    struct Case { unsigned char byte; char32_t c; };
    // Fixed pairs are needed because a table with two entries swapped would still pass the round
    // trip above.
    const Case cases[] = {{0x80, 0xC7}, {0x82, 0xE9}, {0x9B, 0xA2}, {0xB3, 0x2502}, {0xC9, 0x2554},
                          {0xE1, 0xDF}, {0xE3, 0x3C0}, {0xFF, 0xA0}, {0x07, 0x07}, {0x41, 0x41}};
    for (const Case& c : cases) EXPECT_EQ(dos::cp437char(c.byte), c.c) << int{c.byte};
    // U+0080 must not pass through as byte 0x80, which stands for U+00C7.
    for (char32_t lacking : {char32_t{0x80}, char32_t{0x9F}, char32_t{0xC0}, char32_t{0x20AC},
                             char32_t{0x1F600}, char32_t{0xFFFD}})
        EXPECT_EQ(dos::cp437byte(lacking), -1) << static_cast<long>(lacking);
}

TEST(CodePage, MalformedUtf8) {
    struct Case { std::string bytes; long want; };
    // The literal after \xc3 is split because A is a hex digit and would join the escape.
    const Case cases[] = {
        {"\xc3\xa9", 0xE9},       {"\xe2\x82\xac", 0x20AC}, {"\xf0\x9f\x98\x80", 0x1F600},
        {"\xc3" "A", -1},         // not a continuation byte
        {"\xe0\x80\xaf", -1},     // overlong
        {"\xed\xa0\x80", -1},     // a surrogate
        {"\xf4\x90\x80\x80", -1}, // beyond U+10FFFF
    };
    for (const Case& c : cases) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(dos::utf8char(p, static_cast<int>(c.bytes.size())), c.want) << c.bytes;
    }
    // C1 BF would only spell U+007F overlong, and F5 80 80 80 would be 0x140000, past the last
    // code point.
    for (int lead : {0x80, 0xBF, 0xC0, 0xC1, 0xF5, 0xFF}) EXPECT_EQ(dos::utf8length(static_cast<unsigned char>(lead)), 0) << lead;
}

}  // namespace
