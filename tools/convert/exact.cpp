// Exact decimal arithmetic on digit strings.
#include "exact.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// Drops leading and trailing zeros, moving the exponent with the trailing ones.
Exact normal(Exact a) {
    std::size_t lead = 0;
    while (lead < a.digits.size() && a.digits[lead] == '0') ++lead;
    a.digits.erase(0, lead);
    std::size_t trail = 0;
    while (trail < a.digits.size() && a.digits[a.digits.size() - 1 - trail] == '0') ++trail;
    a.digits.resize(a.digits.size() - trail);
    a.exponent += static_cast<int>(trail);
    if (a.digits.empty()) {
        a.negative = false;
        a.exponent = 0;
    }
    return a;
}

// Rounded half to even to `keep` significant digits.
Exact rounded(Exact a, int keep) {
    a = normal(a);
    if (static_cast<int>(a.digits.size()) <= keep) return a;
    std::size_t cut = static_cast<std::size_t>(keep);
    char first = a.digits[cut];
    bool rest = a.digits.find_first_not_of('0', cut + 1) != std::string::npos;
    int dropped = static_cast<int>(a.digits.size() - cut);
    a.digits.resize(cut);
    a.exponent += dropped;
    bool up = first > '5' || (first == '5' && (rest || ((a.digits.back() - '0') % 2 == 1)));
    if (up) {
        std::size_t k = a.digits.size();
        while (k > 0 && a.digits[k - 1] == '9') a.digits[--k] = '0';
        if (k == 0) {
            a.digits.insert(a.digits.begin(), '1');
        } else {
            ++a.digits[k - 1];
        }
    }
    return normal(a);
}

// The digit strings' numeric order, both without sign and aligned to one exponent.
int comparemagnitude(const Exact& a, const Exact& b) {
    if (a.digits.empty() || b.digits.empty()) return a.digits.empty() ? (b.digits.empty() ? 0 : -1) : 1;
    long amag = static_cast<long>(a.digits.size()) + a.exponent;
    long bmag = static_cast<long>(b.digits.size()) + b.exponent;
    if (amag != bmag) return amag < bmag ? -1 : 1;
    std::size_t n = std::max(a.digits.size(), b.digits.size());
    for (std::size_t k = 0; k < n; ++k) {
        char x = k < a.digits.size() ? a.digits[k] : '0';
        char y = k < b.digits.size() ? b.digits[k] : '0';
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Digit strings with the same exponent: a + b and a - b (a >= b).
std::string addstrings(const std::string& a, const std::string& b) {
    std::string out;
    int carry = 0;
    std::size_t n = std::max(a.size(), b.size());
    for (std::size_t k = 0; k < n; ++k) {
        int x = k < a.size() ? a[a.size() - 1 - k] - '0' : 0;
        int y = k < b.size() ? b[b.size() - 1 - k] - '0' : 0;
        int s = x + y + carry;
        out += static_cast<char>('0' + s % 10);
        carry = s / 10;
    }
    if (carry) out += '1';
    std::reverse(out.begin(), out.end());
    return out;
}

std::string subtractstrings(const std::string& a, const std::string& b) {
    std::string out;
    int borrow = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        int x = a[a.size() - 1 - k] - '0';
        int y = k < b.size() ? b[b.size() - 1 - k] - '0' : 0;
        int d = x - y - borrow;
        borrow = d < 0;
        out += static_cast<char>('0' + (d + 10) % 10);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// The sum of a and b where b's size is far below a's: only whether b is there
// and its sign matter for rounding, so b becomes one digit below a's last kept one.
Exact shrink(const Exact& big, const Exact& small) {
    Exact s = small;
    long bigbottom = static_cast<long>(big.digits.size()) + big.exponent - (EXACTDIGITS + 2);
    long smalltop = static_cast<long>(small.digits.size()) + small.exponent;
    if (smalltop < bigbottom) {
        s.digits = "1";
        s.exponent = static_cast<int>(bigbottom - 1);
    }
    return s;
}

}  // namespace

Exact exactparse(std::string_view text) {
    Exact a;
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) a.negative = text[pos++] == '-';
    int fraction = 0;
    bool point = false;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '.') {
            point = true;
        } else if (c >= '0' && c <= '9') {
            a.digits += c;
            if (point) ++fraction;
        } else {
            break;
        }
    }
    long exponent = 0;
    if (pos < text.size() && (text[pos] == 'E' || text[pos] == 'e')) {
        ++pos;
        bool negative = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
            if (exponent < 100000) exponent = exponent * 10 + (text[pos] - '0');
        if (negative) exponent = -exponent;
    }
    a.exponent = static_cast<int>(exponent - fraction);
    a = normal(a);
    if (a.digits.empty()) return a;
    return rounded(a, EXACTDIGITS);
}

Exact exactint(int n) {
    Exact a;
    a.negative = n < 0;
    long v = n < 0 ? -static_cast<long>(n) : n;
    a.digits = std::to_string(v);
    return normal(a);
}

bool exactiszero(const Exact& a) { return a.digits.empty(); }

int exactcompare(const Exact& a, const Exact& b) {
    bool aneg = a.negative && !a.digits.empty();
    bool bneg = b.negative && !b.digits.empty();
    if (aneg != bneg) return aneg ? -1 : 1;
    int order = comparemagnitude(a, b);
    return aneg ? -order : order;
}

Exact exactnegate(const Exact& a) {
    Exact n = a;
    if (!n.digits.empty()) n.negative = !n.negative;
    return n;
}

Exact exactadd(const Exact& x, const Exact& y) {
    if (x.digits.empty()) return y;
    if (y.digits.empty()) return x;
    bool xbigger = comparemagnitude(x, y) >= 0;
    Exact a = xbigger ? x : shrink(y, x);
    Exact b = xbigger ? shrink(x, y) : y;
    int exponent = std::min(a.exponent, b.exponent);
    std::string ad = a.digits + std::string(static_cast<std::size_t>(a.exponent - exponent), '0');
    std::string bd = b.digits + std::string(static_cast<std::size_t>(b.exponent - exponent), '0');
    Exact sum;
    sum.exponent = exponent;
    if (a.negative == b.negative) {
        sum.digits = addstrings(ad, bd);
        sum.negative = a.negative;
    } else if (comparemagnitude(a, b) >= 0) {
        sum.digits = subtractstrings(ad, bd);
        sum.negative = a.negative;
    } else {
        sum.digits = subtractstrings(bd, ad);
        sum.negative = b.negative;
    }
    return rounded(sum, EXACTDIGITS);
}

Exact exactsubtract(const Exact& a, const Exact& b) { return exactadd(a, exactnegate(b)); }

Exact exactmultiply(const Exact& a, const Exact& b) {
    if (a.digits.empty() || b.digits.empty()) return Exact();
    std::vector<int> sums(a.digits.size() + b.digits.size(), 0);
    for (std::size_t i = 0; i < a.digits.size(); ++i)
        for (std::size_t j = 0; j < b.digits.size(); ++j)
            sums[i + j + 1] += (a.digits[i] - '0') * (b.digits[j] - '0');
    for (std::size_t k = sums.size() - 1; k > 0; --k) {
        sums[k - 1] += sums[k] / 10;
        sums[k] %= 10;
    }
    Exact p;
    for (int d : sums) p.digits += static_cast<char>('0' + d);
    p.exponent = a.exponent + b.exponent;
    p.negative = a.negative != b.negative;
    return rounded(p, EXACTDIGITS);
}

bool exactdivide(const Exact& a, const Exact& b, Exact& quotient) {
    if (b.digits.empty()) return false;
    if (a.digits.empty()) {
        quotient = Exact();
        return true;
    }
    // Long division of a's digits, extended with zeros, by b's digits: two digits
    // more than kept, and whether anything remains, decide the rounding.
    const std::string& divisor = b.digits;
    std::string remainder;
    std::string digits;
    std::size_t next = 0;
    int produced = 0;
    int shifted = 0;  // zeros appended to a beyond its own digits
    bool started = false;
    while (produced < EXACTDIGITS + 2) {
        char d = next < a.digits.size() ? a.digits[next] : '0';
        if (next >= a.digits.size()) ++shifted;
        ++next;
        remainder += d;
        std::size_t lead = 0;
        while (lead + 1 < remainder.size() && remainder[lead] == '0') ++lead;
        remainder.erase(0, lead);
        int q = 0;
        auto fits = [&]() {
            if (remainder.size() != divisor.size()) return remainder.size() > divisor.size();
            return remainder >= divisor;
        };
        while (fits()) {
            remainder = subtractstrings(remainder, std::string(remainder.size() - divisor.size(), '0') + divisor);
            std::size_t z = 0;
            while (z + 1 < remainder.size() && remainder[z] == '0') ++z;
            remainder.erase(0, z);
            ++q;
        }
        digits += static_cast<char>('0' + q);
        if (q > 0) started = true;
        if (started) ++produced;
        if (next >= a.digits.size() && remainder == "0" && started) break;
    }
    bool more = remainder != "0" || a.digits.find_first_not_of('0', next) != std::string::npos;
    int unread = next < a.digits.size() ? static_cast<int>(a.digits.size() - next) : 0;
    Exact out;
    out.digits = digits;
    if (more) out.digits += '1';  // what remains only pushes the rounding up
    out.exponent = a.exponent - b.exponent - shifted + unread - (more ? 1 : 0);
    out.negative = a.negative != b.negative;
    quotient = rounded(out, EXACTDIGITS);
    return true;
}

bool exactoverflows(const Exact& a) {
    static const Exact largest = exactparse("1.7976931348623157E308");
    Exact size = a;
    size.negative = false;
    return exactcompare(size, largest) > 0;
}

Exact exactflush(const Exact& a) {
    static const Exact smallest = exactparse("2.2250738585072014E-308");
    Exact size = a;
    size.negative = false;
    return !a.digits.empty() && exactcompare(size, smallest) < 0 ? Exact() : a;
}

std::string exacttext(const Exact& value, int significant) {
    Exact a = rounded(value, significant);
    if (a.digits.empty()) return "0";
    std::string out = a.negative ? "-" : "";
    long size = static_cast<long>(a.digits.size()) + a.exponent;  // digits before the point
    if (size > 21 || size < -4) {
        out += a.digits[0];
        if (a.digits.size() > 1) out += "." + a.digits.substr(1);
        return out + "E" + std::to_string(size - 1);
    }
    if (size <= 0) return out + "0." + std::string(static_cast<std::size_t>(-size), '0') + a.digits;
    if (a.exponent >= 0) return out + a.digits + std::string(static_cast<std::size_t>(a.exponent), '0');
    std::size_t whole = static_cast<std::size_t>(size);
    return out + a.digits.substr(0, whole) + "." + a.digits.substr(whole);
}
