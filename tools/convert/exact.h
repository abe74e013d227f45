// Exact decimal numbers for the converter's evaluation of formulas.
//
// A value is a sign, a run of decimal digits and a power of ten: digits x
// 10^exponent, the digits without leading or trailing zeros ("" for zero, which
// has no sign). Sums, differences and products are exact up to EXACTDIGITS
// significant digits (beyond that rounded half to even); a quotient is rounded to
// EXACTDIGITS significant digits. No binary floating point is used.
#pragma once

#include <string>
#include <string_view>

/// Significant digits kept by every operation.
constexpr int EXACTDIGITS = 40;

struct Exact {
    bool negative = false;
    std::string digits;  ///< '0' to '9', most significant first; empty for zero
    int exponent = 0;
};

/// The value of a number text as numbertext() accepts it ("-1234.56", "1E-03",
/// ".5"); zero when the text is not one.
Exact exactparse(std::string_view text);
/// The exact value of a small integer.
Exact exactint(int n);

bool exactiszero(const Exact& a);
/// -1, 0 or 1: the numeric order of a and b.
int exactcompare(const Exact& a, const Exact& b);

Exact exactadd(const Exact& a, const Exact& b);
Exact exactsubtract(const Exact& a, const Exact& b);
Exact exactmultiply(const Exact& a, const Exact& b);
/// a / b; false when b is zero (the quotient is then left unset).
bool exactdivide(const Exact& a, const Exact& b, Exact& quotient);
Exact exactnegate(const Exact& a);

/// True when the value lies beyond the spreadsheets' numbers (above
/// 1.7976931348623157E308 in size); such a result is the error #NUM!.
bool exactoverflows(const Exact& a);
/// The value with sizes below 2.2250738585072014E-308 taken as zero, as the
/// spreadsheets hold it.
Exact exactflush(const Exact& a);

/// The value as an xsd:double text rounded to `significant` digits: fixed
/// notation ("1234.56", "-0.001") for 1E-5 <= |x| < 1E21, else with an exponent
/// ("1.5E-30"); "0" for zero.
std::string exacttext(const Exact& a, int significant = 20);
