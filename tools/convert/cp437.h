// The DOS code page 437, glyphs included, as UTF-8.
#pragma once

#include <string>
#include <string_view>

/// The UTF-8 text of bytes read as code page 437: 0x20 to 0x7E stay as they are,
/// 0x01 to 0x1F and 0x7F become their screen glyphs (a smiling face, a heart ...,
/// a house), 0x80 to 0xFF their letters, lines and symbols, and NUL becomes U+FFFD.
/// So the result never holds a control character. Never fails.
std::string cp437toutf8(std::string_view bytes);
