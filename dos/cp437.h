// Code page 437, the DOS code page of the program's text (the ledger's names, typed
// titles, the sheets' labels), and UTF-8: the one table of the code page. The
// console converts with it at its edge on a UTF-8 terminal; the converter shows bytes
// as the screen does (control bytes as their glyphs); the ledger builder stores
// account names in the code page and prints them back.
#pragma once

#include <string>
#include <string_view>

namespace dos {

/// The character of code page 437 byte `b` as text: bytes 0 to 127 are the same
/// code points, control bytes included; 128 to 255 their letters, lines and
/// symbols. Never fails.
char32_t cp437char(unsigned char b);

/// The character that byte `b` shows on the screen: as cp437char, except that 1 to
/// 31 and 127 are their glyphs (a smiling face, a heart ..., a house) and NUL is
/// U+FFFD, so never a control character. Never fails.
char32_t cp437glyph(unsigned char b);

/// The code page 437 byte of character `c`: the same value for 0 to 127, the
/// upper-half byte for a character the code page holds, or -1 when it lacks it.
int cp437byte(char32_t c);

/// How many bytes the UTF-8 character that begins with byte `lead` has (1 to 4),
/// or 0 when no character begins with it (a continuation byte, C0, C1, F5 to FF).
int utf8length(unsigned char lead);

/// The character of the `len` bytes at `p`, where len is utf8length(p[0]) (1 to
/// 4); -1 when they are not one well-formed character (a byte that is not a
/// continuation, an overlong form, a surrogate, beyond U+10FFFF).
long utf8char(const unsigned char* p, int len);

/// Writes the UTF-8 form of character `c` (at most U+10FFFF) to `out`, which has
/// room for 4 bytes. Returns the number of bytes, 1 to 4.
int utf8put(char32_t c, char* out);

/// The UTF-8 text of bytes read as the screen shows them (cp437glyph): the result
/// never holds a control character. Never fails.
std::string cp437toutf8(std::string_view bytes);

/// The UTF-8 form of code page 437 bytes as text (cp437char): bytes 0 to 127 stay
/// as they are, control bytes included. Never fails.
std::string fromcp437(std::string_view cp437);

/// The code page 437 bytes of UTF-8 text into `out`. Returns true, or false with
/// the reason in `why` when the text is not UTF-8 ("is not valid UTF-8") or holds
/// a character the code page lacks ("holds U+20AC, which code page 437 lacks").
bool tocp437(const std::string& utf8, std::string& out, std::string& why);

}  // namespace dos
