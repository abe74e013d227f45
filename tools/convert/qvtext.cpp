// Column letters, cell references and number texts of sheet lines.
#include "qvtext.h"

namespace {

// Turns the small texts of sheet lines into values and back: column letters, cell addresses and
// numbers. numberlength() finds how far an unsigned number reaches, and numbertext() builds on it
// to accept a whole text and rewrite it in one plain form. Unreadable input is reported by an
// empty string, false or a length of 0, with no exception or message. The letter and digit tests
// are plain ASCII ranges, so they do not depend on the locale.
bool isdigit(char c) { return c >= '0' && c <= '9'; }
bool iscapital(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

// There is no zero digit in column letters, hence the shifts by one: 52 gives 51 / 26 = 1 and 51 %
// 26 = 25, "AZ"; 63 gives 2 and 10, "BK". Out of range gives an empty name.
std::string columnname(int column) {
    if (column < 1 || column > SHEETCOLUMNS) return {};
    std::string name;
    if (column > 26) name += static_cast<char>('A' + (column - 1) / 26 - 1);
    name += static_cast<char>('A' + (column - 1) % 26);
    return name;
}

// `pos` moves past the letters and digits even when the reference is refused; `column` and `row`
// are set only on success. Lower case letters are not accepted, leading zeros of the row are.
bool readreference(std::string_view text, std::size_t& pos, int& column, int& row) {
    std::size_t letters = 0;
    int col = 0;
    while (pos < text.size() && iscapital(text[pos])) {
        if (letters < 3) col = col * 26 + (text[pos] - 'A' + 1);
        ++letters;
        ++pos;
    }
    std::size_t digits = 0;
    long r = 0;
    while (pos < text.size() && isdigit(text[pos])) {
        // The row stops growing once it is past the last one, so a long run of digits cannot
        // overflow: "99999" stays at 999 and is refused below.
        if (r <= SHEETROWS) r = r * 10 + (text[pos] - '0');
        ++digits;
        ++pos;
    }
    if (letters < 1 || letters > 2 || digits < 1) return false;
    if (col > SHEETCOLUMNS || r < 1 || r > SHEETROWS) return false;
    column = col;
    row = static_cast<int>(r);
    return true;
}

std::size_t numberlength(std::string_view text, std::size_t pos) {
    std::size_t p = pos;
    std::size_t mantissa = 0;
    while (p < text.size() && isdigit(text[p])) ++p, ++mantissa;
    if (p < text.size() && text[p] == '.') {
        ++p;
        while (p < text.size() && isdigit(text[p])) ++p, ++mantissa;
    }
    if (mantissa == 0) return 0;
    if (p < text.size() && (text[p] == 'E' || text[p] == 'e')) {
        std::size_t q = p + 1;
        if (q < text.size() && (text[q] == '+' || text[q] == '-')) ++q;
        // An E without digits after it is not part of the number: "2E+" has length 1, "2E+5"
        // length 4.
        if (q < text.size() && isdigit(text[q])) {
            while (q < text.size() && isdigit(text[q])) ++q;
            p = q;
        }
    }
    return p - pos;
}

std::string numbertext(std::string_view text) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    std::size_t length = numberlength(text, pos);
    if (length == 0 || pos + length != text.size()) return {};
    std::string_view body = text.substr(pos);

    // Split into whole digits, fraction digits and exponent.
    std::size_t end = 0;
    while (end < body.size() && body[end] != 'E' && body[end] != 'e') ++end;
    std::string_view mantissa = body.substr(0, end);
    std::size_t point = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, point == std::string_view::npos ? mantissa.size() : point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    long exponent = 0;
    bool expnegative = false;
    std::string exptext;
    if (end < body.size()) {
        std::size_t q = end + 1;
        // Reading body[q] needs no length test, as numberlength() takes an E only with a digit
        // following, after an optional sign.
        if (body[q] == '+' || body[q] == '-') expnegative = body[q++] == '-';
        exptext = std::string(body.substr(q));
        std::size_t digits = 0;
        for (char c : exptext) {
            // Leading zeros do not count, so "1E00012" passes; a fifth significant digit ends the
            // reading before `exponent` can overflow.
            if (digits > 0 || c != '0') ++digits;
            if (digits > 4) return {};
            exponent = exponent * 10 + (c - '0');
        }
        if (expnegative) exponent = -exponent;
    }

    // The decimal magnitude of the first significant digit, to keep the value
    // inside the range of the spreadsheet's numbers.
    long magnitude = 0;
    bool zero = true;
    std::size_t lead = 0;
    while (lead < whole.size() && whole[lead] == '0') ++lead;
    if (lead < whole.size()) {
        zero = false;
        // The magnitude is the power of ten when the value is written as 0.d...: "0012" gives 2,
        // "0.5" gives 0 and ".005" gives -2.
        magnitude = static_cast<long>(whole.size() - lead);
    } else {
        std::size_t f = 0;
        while (f < fraction.size() && fraction[f] == '0') ++f;
        if (f < fraction.size()) {
            zero = false;
            magnitude = -static_cast<long>(f);
        }
    }
    // "1E300" has 1 + 300 = 301 and passes, "1E301" is refused; at the other end "1E-300" passes
    // and "1E-301" does not. Zero has no first significant digit and skips the test.
    if (!zero && (magnitude + exponent > 301 || magnitude + exponent < -299)) return {};

    std::string out;
    if (negative) out += '-';
    // The digits are copied, not recomputed, so no precision is lost: "+.50e+07" becomes "0.50E07"
    // and "5." becomes "5".
    out += whole.empty() ? std::string_view("0") : whole;
    if (!fraction.empty()) {
        out += '.';
        out += fraction;
    }
    if (!exptext.empty()) {
        out += 'E';
        if (expnegative) out += '-';
        out += exptext;
    }
    return out;
}

std::size_t characters(std::string_view text) {
    // Counts the bytes that begin a UTF-8 character, skipping continuation bytes of the form
    // 10xxxxxx; a two-byte letter counts once.
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}
