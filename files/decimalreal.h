// DecimalReal: the number type of every amount and account number.
//
// 14 significant decimal digits and a decimal exponent: the value is
// 0.d1 d2 ... d14 x 10^e with d1 not zero, or exactly zero; e runs from -63 to +63.
// Stored form, 8 bytes: byte 0 holds the sign in bit 7 (1 = negative) and e + 64
// in bits 0 to 6; bytes 1 to 7 hold the digits as BCD, two per byte, high nibble
// first, d1 d2 in byte 7 down to d13 d14 in byte 1. Zero is all bytes zero; any
// value whose byte 0 has bits 0 to 6 equal to 0 counts as zero and has no sign.
// No binary floating point is used anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console/basics.h"

struct DecimalReal {
    std::uint8_t bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    /// The number text: "0"; fixed notation for 0.01 <= |x| < 1E12, else exponent
    /// notation ("1E-03", "1.23456789012E12"), rounded to 12 significant digits.
    static Text format(DecimalReal value);
    /// The value the text starts with (0 if none); never fails. Digits after the
    /// 14th are dropped; too small gives 0, too large the largest value of its sign.
    static DecimalReal parse(const Text& text);
    /// parse of the `size` bytes at `text`.
    static DecimalReal parse(const char* text, std::size_t size);
    /// The integer the text starts with (optional sign, then digits), modulo 65536.
    static Int parseInt(const Text& text);
    /// The same value, exact.
    static DecimalReal fromInt(Int n);
    /// Rounded half away from zero, as a 16-bit integer without range check.
    static Int toInt(DecimalReal value);
    /// The value without its fraction, toward zero.
    static DecimalReal truncate(DecimalReal value);
    /// The value without sign.
    static DecimalReal abs(DecimalReal value);
    /// a - b rounded half away from zero to 14 digits; too large is fatal "OF".
    static DecimalReal subtract(DecimalReal a, DecimalReal b);
    /// a x b rounded half away from zero to 14 digits; too large is fatal "OF".
    static DecimalReal multiply(DecimalReal a, DecimalReal b);
    /// -1, 0 or 1: the numeric order of a and b.
    static Int compare(DecimalReal a, DecimalReal b);
    /// Whether the two are stored in the same bytes, and so are the same number
    /// (the same number may also be stored in other bytes: a zero).
    static bool samebytes(DecimalReal a, DecimalReal b) { return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0; }
};
