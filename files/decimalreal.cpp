// DecimalReal: 14 decimal digits and an exponent, held in the 8-byte stored form.
//
// The operations unpack the stored form into a sign, an exponent and the 14
// digits as one integer (10^13 <= digits < 10^14, or 0), work on integers only
// (__int128 where a product or an aligned difference needs it) and pack again.
// Reading a number text, the hot path of every record read, takes one pass over
// its bytes and gathers the digits straight into their BCD nibbles, so the stored
// form is built once, without a division and without touching the heap.
#include "files/decimalreal.h"

#include <bit>

#include <cstddef>

#include "files/fatal.h"

namespace {

using Digits = std::uint64_t;
__extension__ typedef unsigned __int128 Wide;

constexpr int NDIGITS = 14;
constexpr int MINEXP = -63;
constexpr int MAXEXP = 63;
constexpr Digits LOW14 = 10000000000000ULL;   // 10^13: the smallest 14-digit count
constexpr Digits HIGH14 = 100000000000000ULL; // 10^14

/// A value taken apart: 0.digits x 10^exp (14 digits), or zero when digits is 0.
struct Parts {
    bool negative = false;
    int exp = 0;
    Digits digits = 0;
};

/// 10^0 to 10^38: every power an unsigned 128-bit integer holds.
constexpr int NPOWERS = 39;
struct Powers {
    Wide p[NPOWERS];
    constexpr Powers() : p{} {
        Wide v = 1;
        for (int k = 0; k < NPOWERS; ++k) {
            p[k] = v;
            v *= 10;
        }
    }
};
constexpr Powers POWERS;

Wide power10(int n) {
    if (n >= 0 && n < NPOWERS) return POWERS.p[n];
    Wide p = 1;
    for (int k = 0; k < n; ++k) p *= 10;
    return p;
}

/// The number of decimal places of v (0 for 0).
int digitcount(Wide v) {
    int n = 0;
    while (n < NPOWERS && v >= POWERS.p[n]) ++n;
    return n;
}

Parts unpack(const DecimalReal& v) {
    Parts p;
    if ((v.bytes[0] & 0x7F) == 0) return p;
    p.negative = (v.bytes[0] & 0x80) != 0;
    p.exp = (v.bytes[0] & 0x7F) - 64;
    for (int b = 7; b >= 1; --b) {
        p.digits = p.digits * 10 + static_cast<Digits>(v.bytes[b] >> 4);
        p.digits = p.digits * 10 + static_cast<Digits>(v.bytes[b] & 0x0F);
    }
    if (p.digits == 0) p = Parts{};
    return p;
}

/// Packs a normalized value (digits of 14 places or 0, exp in range).
DecimalReal pack(const Parts& p) {
    DecimalReal v;
    if (p.digits == 0) return v;
    v.bytes[0] = static_cast<std::uint8_t>((p.negative ? 0x80 : 0) | (p.exp + 64));
    Digits d = p.digits;
    for (int b = 1; b <= 7; ++b) {
        unsigned low = static_cast<unsigned>(d % 10);
        d /= 10;
        unsigned high = static_cast<unsigned>(d % 10);
        d /= 10;
        v.bytes[b] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return v;
}

// The statements that stop on an overflow, at the places they have always had in
// this file, so that their IPs stay the same wherever the code moves.
constexpr Statement SUBTRACTOVERFLOW{__FILE__, 325};
constexpr Statement MULTIPLYOVERFLOW{__FILE__, 336};

/// Stores the sign and exponent byte into byte 0 and 14 BCD digits (d1 in bits
/// 52 to 55) into bytes 1 to 7, all eight bytes at once.
inline void storevalue(DecimalReal& v, std::uint8_t first, std::uint64_t bcd) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const std::uint64_t word = (bcd << 8) | first;
    __builtin_memcpy(v.bytes, &word, 8);
#else
    v.bytes[0] = first;
    for (int b = 1; b <= 7; ++b) v.bytes[b] = static_cast<std::uint8_t>(bcd >> (8 * (b - 1)));
#endif
}

/// The largest value of a sign: 0.99999999999999 x 10^63.
DecimalReal largest(bool negative) {
    return pack(Parts{negative, MAXEXP, HIGH14 - 1});
}

/// The value `magnitude` x 10^scale, rounded half away from zero to 14 digits.
/// Below the range gives 0; above it sets `overflow` and gives the largest value.
DecimalReal rounded(bool negative, Wide magnitude, int scale, bool& overflow) {
    overflow = false;
    if (magnitude == 0) return DecimalReal{};
    int n = digitcount(magnitude);
    int exp = n + scale;
    Wide digits = magnitude;
    if (n > NDIGITS) {
        Wide unit = power10(n - NDIGITS);
        Wide rest = magnitude % unit;
        digits = magnitude / unit;
        if (rest * 2 >= unit) ++digits;
        if (digits == HIGH14) {
            digits = LOW14;
            ++exp;
        }
    } else {
        digits *= power10(NDIGITS - n);
    }
    if (exp > MAXEXP) {
        overflow = true;
        return largest(negative);
    }
    if (exp < MINEXP) return DecimalReal{};
    return pack(Parts{negative, exp, static_cast<Digits>(digits)});
}

bool isdigit(char c) { return c >= '0' && c <= '9'; }

/// Appends bytes to a fixed buffer: the number texts are at most 18 bytes.
struct Out {
    char text[32];
    std::size_t n = 0;
    void put(char c) { text[n++] = c; }
    void put(const char* from, int count) {
        for (int k = 0; k < count; ++k) text[n++] = from[k];
    }
};

}  // namespace

Text DecimalReal::format(DecimalReal value) {
    Parts p = unpack(value);
    if (p.digits == 0) return "0";
    // 12 significant digits, half away from zero at the 13th.
    Digits d = (p.digits + 50) / 100;
    int exp = p.exp;
    if (d == 1000000000000ULL) {
        d = 100000000000ULL;
        ++exp;
    }
    char digits[12];
    for (int k = 11; k >= 0; --k) {
        digits[k] = static_cast<char>('0' + d % 10);
        d /= 10;
    }
    int last = 12;  // the digits without trailing zeros; d1 is never zero
    while (last > 1 && digits[last - 1] == '0') --last;
    Out out;
    if (p.negative) out.put('-');
    if (exp >= -1 && exp <= 12) {
        if (exp > 0) {
            out.put(digits, exp);
            if (last > exp) {
                out.put('.');
                out.put(digits + exp, last - exp);
            }
        } else {
            out.put('0');
            out.put('.');
            for (int k = 0; k < -exp; ++k) out.put('0');
            out.put(digits, last);
        }
        return Text(out.text, out.n);
    }
    out.put(digits[0]);
    if (last > 1) {
        out.put('.');
        out.put(digits + 1, last - 1);
    }
    int shown = exp - 1;
    out.put('E');
    if (shown < 0) {
        out.put('-');
        shown = -shown;
    }
    out.put(static_cast<char>('0' + shown / 10));
    out.put(static_cast<char>('0' + shown % 10));
    return Text(out.text, out.n);
}

DecimalReal DecimalReal::parse(const Text& whole) { return parse(whole.data(), whole.size()); }
DecimalReal DecimalReal::parse(const char* s, std::size_t size) {
    if (size > 0 && size <= static_cast<std::size_t>(NDIGITS)) {
        // The plain form, the whole text digits with at most one point: too short
        // to drop a digit or leave the range, so it is read in one pass here. The
        // digits go into the BCD as they come, zeros in front among them (they
        // add nothing to its value); the exponent is the digits before the point
        // less those zeros.
        std::uint64_t bcd = 0;
        int digits = 0;
        int before = -1;  // digits before the point; -1: no point yet
        std::size_t k = 0;
        for (; k < size; ++k) {
            unsigned d = static_cast<unsigned>(static_cast<unsigned char>(s[k])) - '0';
            if (d < 10) {
                bcd = (bcd << 4) | d;
                ++digits;
            } else if (s[k] == '.' && before < 0) {
                before = digits;
            } else {
                break;
            }
        }
        if (k == size) {
            DecimalReal v;
            if (bcd == 0) return v;
            if (before < 0) before = digits;
            const int zeros = (std::countl_zero(bcd) - (64 - 4 * digits)) / 4;
            const int kept = digits - zeros;
            bcd <<= 4 * (NDIGITS - kept);
            storevalue(v, static_cast<std::uint8_t>(before - zeros + 64), bcd);
            return v;
        }
    }
    const std::size_t end = size < 255 ? size : 255;
    std::size_t k = 0;
    while (k < end && s[k] == ' ') ++k;
    bool negative = false;
    if (k < end && (s[k] == '+' || s[k] == '-')) negative = s[k++] == '-';

    // The kept digits as BCD, the latest in the low nibble: d1 d2 ... d14 at most.
    std::uint64_t bcd = 0;
    int kept = 0;  // significant digits kept (at most 14); the first is never 0
    int exp = 0;   // the exponent of 0.d1 d2 ... before any "E"
    // Zeros before the first significant digit and before the point count for nothing.
    while (k < end && s[k] == '0') ++k;
    // Every digit before the point raises the exponent, kept or dropped.
    for (; k < end && isdigit(s[k]); ++k, ++exp) {
        if (kept < NDIGITS) {
            bcd = (bcd << 4) | static_cast<std::uint64_t>(s[k] - '0');
            ++kept;
        }
    }
    if (k < end && s[k] == '.') {
        ++k;
        if (kept == 0) {
            // Zeros after the point, before any other digit, lower the exponent.
            for (; k < end && s[k] == '0'; ++k) --exp;
        }
        for (; k < end && isdigit(s[k]); ++k) {
            if (kept < NDIGITS) {
                bcd = (bcd << 4) | static_cast<std::uint64_t>(s[k] - '0');
                ++kept;
            }
        }
    }
    if (kept == 0) return DecimalReal{};

    if (k < end && (s[k] == 'E' || s[k] == 'e')) {
        ++k;
        while (k < end && s[k] == ' ') ++k;
        bool expnegative = false;
        if (k < end && (s[k] == '+' || s[k] == '-')) expnegative = s[k++] == '-';
        int given = 0;
        for (int n = 0; n < 2 && k < end && isdigit(s[k]); ++n, ++k) given = given * 10 + (s[k] - '0');
        exp += expnegative ? -given : given;
    }
    if (exp > MAXEXP) return largest(negative);
    if (exp < MINEXP) return DecimalReal{};
    bcd <<= 4 * (NDIGITS - kept);  // d1 into bits 52 to 55, d14 into bits 0 to 3
    DecimalReal v;
    storevalue(v, static_cast<std::uint8_t>((negative ? 0x80 : 0) | (exp + 64)), bcd);
    return v;
}

Int DecimalReal::parseInt(const Text& text) {
    const char* s = text.data();
    const std::size_t end = text.size();
    std::size_t k = 0;
    bool negative = false;
    if (k < end && (s[k] == '+' || s[k] == '-')) negative = s[k++] == '-';
    // Unsigned arithmetic wraps modulo 2^32, a multiple of 65536: the low 16 bits
    // come out as if every step had been taken modulo 65536.
    std::uint32_t value = 0;
    for (; k < end && isdigit(s[k]); ++k) value = value * 10u + static_cast<std::uint32_t>(s[k] - '0');
    if (negative) value = 0u - value;
    return static_cast<Int>(static_cast<std::uint16_t>(value));
}

DecimalReal DecimalReal::fromInt(Int n) {
    long v = n;
    bool negative = v < 0;
    bool overflow = false;
    return rounded(negative, static_cast<Wide>(negative ? -v : v), 0, overflow);
}

Int DecimalReal::toInt(DecimalReal value) {
    Parts p = unpack(value);
    if (p.digits == 0 || p.exp < 0) return 0;  // below 0.1: rounds to 0
    // The whole part modulo 65536, then half away from zero on the first fraction digit.
    std::uint32_t whole = 0;
    Digits d = p.digits;
    bool roundup = false;
    if (p.exp >= NDIGITS) {
        whole = static_cast<std::uint32_t>(d % 65536);
        for (int k = NDIGITS; k < p.exp; ++k) whole = (whole * 10) % 65536;
    } else {
        Digits unit = static_cast<Digits>(power10(NDIGITS - p.exp));
        whole = static_cast<std::uint32_t>((d / unit) % 65536);
        roundup = (d % unit) * 2 >= unit;
    }
    if (roundup) whole = (whole + 1) % 65536;
    if (p.negative) whole = (65536 - whole) % 65536;
    return static_cast<Int>(static_cast<std::uint16_t>(whole));
}

DecimalReal DecimalReal::truncate(DecimalReal value) {
    Parts p = unpack(value);
    if (p.digits == 0 || p.exp >= NDIGITS) return value;
    if (p.exp <= 0) return DecimalReal{};
    Digits unit = static_cast<Digits>(power10(NDIGITS - p.exp));
    p.digits = p.digits / unit * unit;
    return pack(p);
}

DecimalReal DecimalReal::abs(DecimalReal value) {
    Parts p = unpack(value);
    p.negative = false;
    return pack(p);
}

DecimalReal DecimalReal::subtract(DecimalReal a, DecimalReal b) {
    Parts x = unpack(a);
    Parts y = unpack(b);
    y.negative = !y.negative;
    if (y.digits == 0) return pack(x);
    if (x.digits == 0) return pack(y);
    if (x.exp < y.exp) {
        Parts t = x;
        x = y;
        y = t;
    }
    // y lies more than 20 places below x's last digit: it cannot move the rounding.
    int shift = x.exp - y.exp;
    if (shift > 20) return pack(x);
    Wide big = static_cast<Wide>(x.digits) * power10(shift);
    Wide small = y.digits;
    bool negative = x.negative;
    Wide magnitude = 0;
    if (x.negative == y.negative) {
        magnitude = big + small;
    } else if (big >= small) {
        magnitude = big - small;
    } else {
        magnitude = small - big;
        negative = y.negative;
    }
    bool overflow = false;
    DecimalReal r = rounded(negative, magnitude, y.exp - NDIGITS, overflow);
    if (overflow) fatalerror("OF", SUBTRACTOVERFLOW);
    return r;
}

DecimalReal DecimalReal::multiply(DecimalReal a, DecimalReal b) {
    Parts x = unpack(a);
    Parts y = unpack(b);
    if (x.digits == 0 || y.digits == 0) return DecimalReal{};
    Wide magnitude = static_cast<Wide>(x.digits) * y.digits;
    bool overflow = false;
    DecimalReal r = rounded(x.negative != y.negative, magnitude, x.exp + y.exp - 2 * NDIGITS, overflow);
    if (overflow) fatalerror("OF", MULTIPLYOVERFLOW);
    return r;
}

namespace {

/// The 14 digit nibbles of the stored form as one integer, d1 in bits 52 to 55.
inline std::uint64_t nibbles(const DecimalReal& v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint64_t word = 0;
    __builtin_memcpy(&word, v.bytes, sizeof word);
    return word >> 8;
#else
    std::uint64_t d = 0;
    for (int b = 7; b >= 1; --b) d = (d << 8) | v.bytes[b];
    return d;
#endif
}

/// Whether every nibble is a decimal digit 0 to 9: adding 6 to each then carries
/// out of none of them.
inline bool decimalnibbles(std::uint64_t d) {
    constexpr std::uint64_t SIX = 0x66666666666666ULL;
    constexpr std::uint64_t CARRIES = 0x111111111111110ULL;  // into nibbles 1 to 14
    return (((d + SIX) ^ d ^ SIX) & CARRIES) == 0;
}

}  // namespace

Int DecimalReal::compare(DecimalReal a, DecimalReal b) {
    // Digit nibbles of 0 to 9 order as the digits they stand for, so two such
    // values compare by sign, exponent and nibbles without being taken apart.
    const std::uint64_t da = nibbles(a);
    const std::uint64_t db = nibbles(b);
    if (decimalnibbles(da) && decimalnibbles(db)) {
        const int sa = (a.bytes[0] & 0x7F) == 0 || da == 0 ? 0 : ((a.bytes[0] & 0x80) ? -1 : 1);
        const int sb = (b.bytes[0] & 0x7F) == 0 || db == 0 ? 0 : ((b.bytes[0] & 0x80) ? -1 : 1);
        if (sa != sb) return sa < sb ? Int{-1} : Int{1};
        if (sa == 0) return 0;
        const int ea = a.bytes[0] & 0x7F;
        const int eb = b.bytes[0] & 0x7F;
        int order = 0;
        if (ea != eb) order = ea < eb ? -1 : 1;
        else if (da != db) order = da < db ? -1 : 1;
        return static_cast<Int>(sa < 0 ? -order : order);
    }
    Parts x = unpack(a);
    Parts y = unpack(b);
    auto signof = [](const Parts& p) { return p.digits == 0 ? 0 : (p.negative ? -1 : 1); };
    int sx = signof(x);
    int sy = signof(y);
    if (sx != sy) return sx < sy ? Int{-1} : Int{1};
    if (sx == 0) return 0;
    int order = 0;
    if (x.exp != y.exp) order = x.exp < y.exp ? -1 : 1;
    else if (x.digits != y.digits) order = x.digits < y.digits ? -1 : 1;
    return static_cast<Int>(sx < 0 ? -order : order);
}
