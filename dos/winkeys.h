// Keys of the Windows console in the DOS way. A key event of the console
// (ReadConsoleInputW) comes here as plain numbers, so that the decoding is the
// same pure function on every host and is tested as a table anywhere; only
// dos/console_windows.cpp reads the events themselves.
//
// A character comes as UTF-16 and becomes its code page 437 byte; the special
// keys become their DOS scan codes (Up 72, F1 59 ...), found by their virtual key
// code, or by the scan code the console gives when the virtual key is not one of
// them. Key releases, Shift, Ctrl, Alt and the lock keys alone are no key; a
// character typed with Alt (and not AltGr, which is Ctrl and Alt together) is
// dropped, as the terminal drops an Alt sequence; the character that Alt and the
// keypad's digits make arrives when Alt is let go and is taken. Escape is Escape
// also without its character or with Alt: Wine's console gives an Escape typed on
// a terminal so, and two typed together as Alt and Escape.
#pragma once

namespace dos {

/// One key event: pressed or let go, the virtual key code, the scan code, the
/// UTF-16 code unit (0 for none) and the state of the control keys.
struct WinKey {
    bool down = true;
    unsigned vk = 0;
    unsigned scan = 0;
    unsigned unit = 0;
    unsigned state = 0;
};

/// What decoding remembers between events: the first half of a surrogate pair.
struct WinKeyState {
    unsigned high = 0;
};

/// The decoded key that is no key at all.
constexpr int WINKEY_NONE = -1;
/// A character that code page 437 lacks (or a broken surrogate pair): refused.
constexpr int WINKEY_REFUSED = -2;
/// A special key decodes to WINKEY_EXTENDED + its DOS scan code.
constexpr int WINKEY_EXTENDED = 256;

/// The key of one event: a byte 0 to 255 (code page 437), WINKEY_EXTENDED + a
/// scan code, WINKEY_NONE or WINKEY_REFUSED. Never fails.
int winkey(WinKeyState& state, const WinKey& event);

/// The UTF-16 code unit that shows byte `b` of the program's output: bytes below
/// 128 (control bytes included) are the same code points, the upper half the
/// code page's letters, lines and symbols. Never fails.
unsigned winchar(unsigned char b);

}  // namespace dos
