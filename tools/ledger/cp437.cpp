// Code page 437 to and from UTF-8. Bytes 0 to 127 are the same code points; the
// upper half is the table below.
#include "ledgertool.h"

namespace {

// The index is the byte less 0x80, so byte 0x82 is entry 2, U+00E9. No value repeats, so the
// search in tocp437 has at most one match, and none exceeds 0xFFFF, so pututf8 needs no four-byte
// form.
const unsigned UPPER[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

/// The U+XXXX form of a code point.
std::string codename(unsigned cp) {
    static const char hex[] = "0123456789ABCDEF";
    std::string digits;
    // Digits come out lowest first, so each goes in at the front. The size test pads to four: 0xE9
    // gives 00E9, while 0x1F600 keeps its five digits.
    for (unsigned v = cp; v != 0 || digits.size() < 4; v >>= 4) digits.insert(digits.begin(), hex[v & 0xF]);
    return "U+" + digits;
}

// Appends one code point, which must be no higher than 0xFFFF. For example, 0x20A7 becomes the
// bytes E2 82 A7.
void pututf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// On failure, out keeps the characters converted before the bad one, and why is a phrase without a
// subject, which the caller puts after its own, as in "the name ".
bool tocp437(const std::string& utf8, Text& out, std::string& why) {
    out.clear();
    std::size_t i = 0;
    while (i < utf8.size()) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned cp = 0;
        std::size_t len = 0;
        // The smallest code point that needs a sequence of this length.
        unsigned least = 0;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1Fu; len = 2; least = 0x80; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0Fu; len = 3; least = 0x800; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07u; len = 4; least = 0x10000; }
        else { why = "is not valid UTF-8"; return false; }
        // Must come before the loop below, which reads up to utf8[i + len - 1].
        if (i + len > utf8.size()) { why = "is not valid UTF-8"; return false; }
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(utf8[i + k]);
            if ((d & 0xC0) != 0x80) { why = "is not valid UTF-8"; return false; }
            cp = (cp << 6) | (d & 0x3Fu);
        }
        // The bytes C0 AF decode to 0x2F, which is below the least of 0x80 and so an overlong
        // form. Surrogates are no characters of their own in UTF-8.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            why = "is not valid UTF-8";
            return false;
        }
        // Advances here because the ASCII branch below leaves by continue.
        i += len;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        int found = -1;
        for (int k = 0; k < 128; ++k)
            if (UPPER[k] == cp) found = k;
        if (found < 0) {
            why = "holds " + codename(cp) + ", which code page 437 lacks";
            return false;
        }
        out += static_cast<char>(0x80 + found);
    }
    return true;
}

std::string fromcp437(const Text& cp437) {
    std::string out;
    for (char ch : cp437) {
        // Where char is signed, an upper byte would be negative, pass the test below 0x80 and
        // never reach the table.
        unsigned char c = static_cast<unsigned char>(ch);
        pututf8(out, c < 0x80 ? c : UPPER[c - 0x80]);
    }
    return out;
}
