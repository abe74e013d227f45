// The 11-character file control block form of DOS names and search patterns:
// the name part padded with blanks to 8 characters, the extension to 3, no point.
// In a pattern "?" matches any one character and "*" fills the rest of its part
// with "?".
#pragma once

#include <string>

namespace dos {

/// The FCB form of a DOS name as it stands (no change of case, "*" kept); a longer
/// part is cut to its width. Never fails.
std::string fcbform(const std::string& name);

/// The FCB form of a search pattern, upper case, with "*" filling the rest of its
/// part with "?"; a longer part is cut to its width. Never fails.
std::string patternform(const std::string& pattern);

/// TRUE when the FCB form `name` matches the FCB form `pattern` ("?" matches any
/// character); both are 11 characters. Never fails.
bool fcbmatch(const std::string& name, const std::string& pattern);

}  // namespace dos
