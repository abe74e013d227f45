// The Windows console's keys and characters in the DOS way, as a table of events.
#include "dos/winkeys.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using dos::WINKEY_EXTENDED;
using dos::WINKEY_NONE;
using dos::WINKEY_REFUSED;
using dos::WinKey;

// The same bits that winkey tests under its own private names, so the two sets must stay in step.
// NUMLOCK and ENHANCED are bits winkey does not look at; rows carry them to show that they change
// nothing.
constexpr unsigned SHIFT = 0x10, LALT = 0x02, RALT = 0x01, LCTRL = 0x08, NUMLOCK = 0x20, ENHANCED = 0x100;

// The braces fill WinKey by position, and its last four fields are all unsigned: reordering them
// there would still compile, but would swap the values here.
WinKey down(unsigned vk, unsigned scan, unsigned unit, unsigned state = 0) { return {true, vk, scan, unit, state}; }
// A release gives a key only for virtual key 0x12 with a character; other releases end as
// WINKEY_NONE.
WinKey up(unsigned vk, unsigned scan, unsigned unit, unsigned state = 0) { return {false, vk, scan, unit, state}; }

TEST(WinKeys, OneEventEach) {
    struct Case {
        const char* what;
        WinKey event;
        // Either a byte, WINKEY_EXTENDED plus a scan code (Up is 256 + 72 = 328), or one of the
        // negative results.
        int key;
    };
    // Some rows pin the order of the checks. F11 comes with scan code 87 but gives 133, because
    // the virtual key is looked up before the scan code. DEL shares virtual key 0x2E with Del, yet
    // its character 127 is not zero, so it is taken as a character. AltGr passes because Ctrl is
    // down along with Alt.
    const Case cases[] = {
        {"a letter", down(0x41, 30, 'a'), 'a'},
        {"a capital", down(0x41, 30, 'A', SHIFT), 'A'},
        {"Enter", down(0x0D, 28, 13), 13},
        {"Escape", down(0x1B, 1, 27), 27},
        {"Escape from a terminal under Wine, without its character", down(0x1B, 1, 0), 27},
        {"two Escapes from a terminal under Wine, as Alt and Escape", down(0x1B, 1, 27, LALT), 27},
        {"Escape let go", up(0x1B, 1, 0), WINKEY_NONE},
        {"Backspace", down(0x08, 14, 8), 8},
        {"Tab", down(0x09, 15, 9), 9},
        {"Shift-Tab", down(0x09, 15, 9, SHIFT), WINKEY_EXTENDED + 15},
        {"Ctrl-C, a key while processed input is off", down(0x43, 46, 3, LCTRL), 3},
        {"Ctrl-Z, a control byte like any other", down(0x5A, 44, 26, LCTRL), 26},
        {"Up", down(0x26, 72, 0, ENHANCED), WINKEY_EXTENDED + 72},
        {"Down", down(0x28, 80, 0, ENHANCED), WINKEY_EXTENDED + 80},
        {"Left", down(0x25, 75, 0, ENHANCED), WINKEY_EXTENDED + 75},
        {"Right", down(0x27, 77, 0, ENHANCED), WINKEY_EXTENDED + 77},
        {"Home", down(0x24, 71, 0), WINKEY_EXTENDED + 71},
        {"End", down(0x23, 79, 0), WINKEY_EXTENDED + 79},
        {"Page Up", down(0x21, 73, 0), WINKEY_EXTENDED + 73},
        {"Page Down", down(0x22, 81, 0), WINKEY_EXTENDED + 81},
        {"Insert", down(0x2D, 82, 0), WINKEY_EXTENDED + 82},
        {"Del", down(0x2E, 83, 0), WINKEY_EXTENDED + 83},
        {"F1", down(0x70, 59, 0), WINKEY_EXTENDED + 59},
        {"F10", down(0x79, 68, 0), WINKEY_EXTENDED + 68},
        {"F11", down(0x7A, 87, 0), WINKEY_EXTENDED + 133},
        {"F12", down(0x7B, 88, 0), WINKEY_EXTENDED + 134},
        {"a special key known by its scan code only", down(0, 72, 0), WINKEY_EXTENDED + 72},
        {"the keypad's 7 with Num Lock", down(0x67, 71, '7', NUMLOCK), '7'},
        {"Shift alone", down(0x10, 42, 0, SHIFT), WINKEY_NONE},
        {"Ctrl alone", down(0x11, 29, 0, LCTRL), WINKEY_NONE},
        {"Caps Lock", down(0x14, 58, 0), WINKEY_NONE},
        {"a key let go", up(0x41, 30, 'a'), WINKEY_NONE},
        {"Alt and a letter, dropped", down(0x46, 33, 'f', LALT), WINKEY_NONE},
        {"AltGr makes a character", down(0x51, 16, '@', RALT | LCTRL), '@'},
        {"Alt let go after the keypad's digits", up(0x12, 56, 0x00E9), 0x82},
        {"Alt let go alone", up(0x12, 56, 0), WINKEY_NONE},
        {"e acute", down(0xDE, 40, 0x00E9), 0x82},
        {"the pound sign", down(0x33, 4, 0x00A3, SHIFT), 0x9C},
        {"a character code page 437 lacks", down(0x45, 18, 0x20AC, RALT | LCTRL), WINKEY_REFUSED},
        {"half of a surrogate pair, alone", down(0, 0, 0xDE00), WINKEY_REFUSED},
        {"DEL", down(0x2E, 83, 127, LCTRL), 127},
    };
    for (const Case& c : cases) {
        // A fresh state for each row keeps the rows independent of their order.
        dos::WinKeyState state;
        EXPECT_EQ(dos::winkey(state, c.event), c.key) << c.what;
    }
}

// The two halves D83D and DE00 make the one character U+1F600, so a single refusal is expected,
// given at the second half.
TEST(WinKeys, SurrogatePairIsOneRefusedCharacter) {
    dos::WinKeyState state;
    EXPECT_EQ(dos::winkey(state, down(0, 0, 0xD83D)), WINKEY_NONE);
    EXPECT_EQ(dos::winkey(state, down(0, 0, 0xDE00)), WINKEY_REFUSED);
    // The same state goes on to an ordinary letter, which must come through untouched by the pair
    // before it.
    EXPECT_EQ(dos::winkey(state, down(0x41, 30, 'a')), 'a');
}

TEST(WinKeys, OutputShowsEveryByteOfTheCodePage) {
    struct Case {
        unsigned char byte;
        unsigned unit;
    };
    const Case cases[] = {
        {0x0D, 0x0D},   {0x0A, 0x0A},   {0x07, 0x07},  {0x08, 0x08}, {'A', 'A'},     {0x7F, 0x7F},
        {0x80, 0x00C7}, {0x82, 0x00E9}, {0x9C, 0x00A3}, {0xB3, 0x2502}, {0xC9, 0x2554}, {0xDB, 0x2588},
        {0xE1, 0x00DF}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
    };
    // The cast makes a failure print the byte as a number, not as a raw character.
    for (const Case& c : cases) EXPECT_EQ(dos::winchar(c.byte), c.unit) << int(c.byte);
    // Each upper-half byte has a character of its own, and typing it gives the byte back.
    std::vector<bool> seen(0x10000, false);
    // The counter is wider than a byte: an unsigned char would wrap from 0xFF to 0 and the loop
    // would not end.
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        unsigned u = dos::winchar(static_cast<unsigned char>(b));
        ASSERT_GE(u, 0x80u) << b;
        // If two bytes shared a character, typing it could give back only one of them.
        EXPECT_FALSE(seen[u]) << b;
        seen[u] = true;
        dos::WinKeyState state;
        // With virtual key and scan code 0, the character alone decides: 0x82 shows as 0x00E9,
        // which must decode to 0x82 again.
        EXPECT_EQ(dos::winkey(state, down(0, 0, u)), static_cast<int>(b)) << b;
    }
}

}  // namespace
