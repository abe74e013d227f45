// The FCB form of names and patterns, and the match between them.
#include "dos/fcbname.h"

namespace dos {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Splits at the first point, so "A.B.C" gives "A" padded to 8 and the extension "B.C".
std::string fcbform(const std::string& name) {
    std::size_t dot = name.find('.');
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    base.resize(8, ' ');
    ext.resize(3, ' ');
    return base + ext;
}

std::string patternform(const std::string& pattern) {
    std::size_t dot = pattern.find('.');
    // With no point the extension part is empty and becomes three blanks, so "*" alone matches
    // only names without an extension.
    std::string parts[2] = {dot == std::string::npos ? pattern : pattern.substr(0, dot),
                            dot == std::string::npos ? "" : pattern.substr(dot + 1)};
    const std::size_t widths[2] = {8, 3};
    std::string out;
    for (int k = 0; k < 2; ++k) {
        std::string field;
        for (char c : parts[k]) {
            if (field.size() >= widths[k]) break;
            if (c == '*') {
                field.resize(widths[k], '?');
                break;
            }
            field += upper(c);
        }
        field.resize(widths[k], ' ');
        out += field;
    }
    return out;
}

// Case counts: a lower-case letter in `name` fails against the capitals patternform makes. "?"
// also matches padding blanks.
bool fcbmatch(const std::string& name, const std::string& pattern) {
    for (std::size_t k = 0; k < 11; ++k)
        if (pattern[k] != '?' && pattern[k] != name[k]) return false;
    return true;
}

}  // namespace dos
