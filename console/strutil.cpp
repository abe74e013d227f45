// Small pure operations on integers and texts.
#include "console/strutil.h"

#include <string>

namespace {

/// TRUE when the character occurs in the set text.
bool inset(char c, const Text& set) { return set.find(c) != Text::npos; }

/// A text length as a 16-bit position (texts hold at most 32,767 characters).
Int lengthof(const Text& text) { return static_cast<Int>(text.size()); }

}  // namespace

Int between(Int x, Int a, Int b) { return truth(minof(a, b) <= x && x <= maxof(a, b)); }

Int minof(Int a, Int b) { return a < b ? a : b; }

Int maxof(Int a, Int b) { return b < a ? a : b; }

Int pickint(Int condition, Int a, Int b) { return condition != 0 ? a : b; }

Text pickstr(Int condition, const Text& a, const Text& b) { return condition != 0 ? a : b; }

// Positions count from 1, so 0 can mean not found. An empty pattern finds nothing, though compare
// would match it at each place.
Int findfrom(Int start, const Text& text, const Text& pattern) {
    if (pattern.empty() || text.empty()) return 0;
    if (start < 1) start = 1;
    // Last start where the pattern still fits: 3 for ab in abab. The lengths become signed first,
    // so a longer pattern gives 0 or less and the loop does not run.
    long last = static_cast<long>(text.size()) - static_cast<long>(pattern.size()) + 1;
    for (long p = start; p <= last; ++p) {
        if (text.compare(static_cast<std::size_t>(p - 1), pattern.size(), pattern) == 0) return static_cast<Int>(p);
    }
    return 0;
}

Int findtext(const Text& text, const Text& pattern) { return findfrom(1, text, pattern); }

// Steps on by one position, not by the pattern's length, so overlaps are found: aa in aaaa is met
// at 1, 2 and 3, and 3 is returned.
Int findlast(const Text& text, const Text& pattern) {
    Int last = 0;
    Int p = findtext(text, pattern);
    while (p > 0) {
        last = p;
        // A match at the last character ends the search, which also keeps p + 1 within 16 bits for
        // a text of 32,767 characters.
        if (p >= lengthof(text)) break;
        p = findfrom(static_cast<Int>(p + 1), text, pattern);
    }
    return last;
}

Text trimlead(const Text& text, const Text& set) {
    if (text.empty() || set.empty()) return text;
    std::size_t i = 0;
    while (i < text.size() && inset(text[i], set)) ++i;
    return text.substr(i);
}

Text trimtrail(const Text& text, const Text& set) {
    if (text.empty() || set.empty()) return text;
    std::size_t j = text.size();
    while (j > 0 && inset(text[j - 1], set)) --j;
    return text.substr(0, j);
}

Text trimset(const Text& text, const Text& set) { return trimtrail(trimlead(text, set), set); }

Text dropset(const Text& text, const Text& set) {
    if (text.empty() || set.empty()) return text;
    Text kept;
    for (char c : text) {
        if (!inset(c, set)) kept += c;
    }
    return kept;
}

Text swapchar(const Text& text, const Text& from, const Text& to) {
    if (from.empty() || to.empty()) return text;
    Text result = text;
    for (char& c : result) {
        if (c == from[0]) c = to[0];
    }
    return result;
}

// A negative n must be caught before the cast, which would turn it into a huge length.
Text spaces(Int n) { return n > 0 ? Text(static_cast<std::size_t>(n), ' ') : Text(); }

Text fitwidth(const Text& text, const Text& fill, Int n) {
    if (n <= 0) return Text();
    Text result = text;
    std::size_t width = static_cast<std::size_t>(n);
    // Whole fills are added and the excess is cut afterwards: AB with fill xyz and n = 4 grows to
    // ABxyz, then becomes ABxy. An empty fill leaves a short text short.
    for (Int i = 0; i < n && result.size() < width && !fill.empty(); ++i) result += fill;
    if (result.size() > width) result.resize(width);
    return result;
}

Int comparepadded(const Text& a, const Text& b) {
    // The bytes both have, as unsigned bytes; then the longer one's rest against
    // the blanks the shorter is padded with.
    const bool alonger = a.size() > b.size();
    const std::size_t common = alonger ? b.size() : a.size();
    // Unsigned bytes put 0xE9 after the letter a, also where plain char is signed.
    const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
    for (std::size_t i = 0; i < common; ++i)
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    const Text& longer = alonger ? a : b;
    for (std::size_t i = common; i < longer.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(longer[i]);
        // The first remaining byte that is not a blank decides. A byte below the blank makes the
        // longer text the smaller: ab with byte 1 against ab gives -1, and 1 with the sides
        // swapped.
        if (c != ' ') return (c < ' ') == alonger ? -1 : 1;
    }
    return 0;
}

Text systemletter() { return "M"; }

Text uppercase(const Text& text) {
    Text result = text;
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

Text inttext(long n) { return std::to_string(n); }
