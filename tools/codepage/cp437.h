// Code page 437 and UTF-8: the one table of the code page that the helper programs
// share. The converter shows bytes as the screen does (control bytes as their
// glyphs); the ledger builder stores account names in the code page and prints
// them back.
#pragma once

#include <string>
#include <string_view>

/// The UTF-8 text of bytes read as code page 437: 0x20 to 0x7E stay as they are,
/// 0x01 to 0x1F and 0x7F become their screen glyphs (a smiling face, a heart ...,
/// a house), 0x80 to 0xFF their letters, lines and symbols, and NUL becomes U+FFFD.
/// So the result never holds a control character. Never fails.
std::string cp437toutf8(std::string_view bytes);

/// The UTF-8 form of code page 437 bytes as text: bytes 0 to 127 are the same code
/// points, control bytes included; the upper half as cp437toutf8. Never fails.
std::string fromcp437(std::string_view cp437);

/// The code page 437 bytes of UTF-8 text into `out`. Returns true, or false with
/// the reason in `why` when the text is not UTF-8 ("is not valid UTF-8") or holds
/// a character the code page lacks ("holds U+20AC, which code page 437 lacks").
bool tocp437(const std::string& utf8, std::string& out, std::string& why);
