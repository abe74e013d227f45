// Keys of the Windows console in the DOS way: the decoding of dos/winkeys.h.
#include "dos/winkeys.h"

#include "dos/cp437.h"

namespace dos {

namespace {

// Virtual key codes and control key states of the Windows console.
constexpr unsigned VK_TAB_ = 0x09;
constexpr unsigned VK_ESCAPE_ = 0x1B;
constexpr unsigned VK_MENU_ = 0x12;  // Alt
constexpr unsigned SHIFT = 0x0010;
constexpr unsigned LEFT_ALT = 0x0002;
constexpr unsigned RIGHT_ALT = 0x0001;
constexpr unsigned LEFT_CTRL = 0x0008;
constexpr unsigned RIGHT_CTRL = 0x0004;

/// The DOS scan code of a special key by its virtual key code; 0 for none.
unsigned scanofvk(unsigned vk) {
    switch (vk) {
    case 0x21: return 73;   // Page Up
    case 0x22: return 81;   // Page Down
    case 0x23: return 79;   // End
    case 0x24: return 71;   // Home
    case 0x25: return 75;   // Left
    case 0x26: return 72;   // Up
    case 0x27: return 77;   // Right
    case 0x28: return 80;   // Down
    case 0x2D: return 82;   // Insert
    case 0x2E: return 83;   // Del
    case 0x0C: return 76;   // the keypad's middle key
    case 0x7A: return 133;  // F11
    case 0x7B: return 134;  // F12
    default: return vk >= 0x70 && vk <= 0x79 ? 59 + (vk - 0x70) : 0;  // F1 to F10
    }
}

/// Whether a scan code given with no character is one of the special keys.
bool specialscan(unsigned scan) {
    switch (scan) {
    case 71: case 72: case 73: case 75: case 76: case 77: case 79: case 80: case 81: case 82: case 83:
    case 133: case 134:
        return true;
    default:
        return scan >= 59 && scan <= 68;
    }
}

}  // namespace

int winkey(WinKeyState& state, const WinKey& e) {
    unsigned u = e.unit;
    // The character that Alt and the keypad's digits make comes as Alt is let go.
    bool altmade = !e.down && e.vk == VK_MENU_ && u != 0;
    if (!e.down && !altmade) return WINKEY_NONE;
    // Wine's console gives Escape typed on a terminal without its character, and
    // two Escapes typed together as Alt and Escape.
    if (e.vk == VK_ESCAPE_ && (u == 0 || u == 27)) {
        state.high = 0;
        return 27;
    }
    if (u == 0) {
        state.high = 0;
        unsigned scan = scanofvk(e.vk);
        if (scan == 0 && specialscan(e.scan)) scan = e.scan;
        return scan != 0 ? WINKEY_EXTENDED + static_cast<int>(scan) : WINKEY_NONE;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {  // the first half of a pair: wait for the second
        state.high = u;
        return WINKEY_NONE;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {  // a whole pair lies beyond the code page; half of one is broken
        state.high = 0;
        return WINKEY_REFUSED;
    }
    state.high = 0;
    bool alt = (e.state & (LEFT_ALT | RIGHT_ALT)) != 0;
    bool ctrl = (e.state & (LEFT_CTRL | RIGHT_CTRL)) != 0;
    if (alt && !ctrl && !altmade) return WINKEY_NONE;
    if (u == 9 && e.vk == VK_TAB_ && (e.state & SHIFT) != 0) return WINKEY_EXTENDED + 15;  // Shift-Tab
    int b = cp437byte(static_cast<char32_t>(u));
    return b < 0 ? WINKEY_REFUSED : b;
}

unsigned winchar(unsigned char b) { return static_cast<unsigned>(cp437char(b)); }

}  // namespace dos
