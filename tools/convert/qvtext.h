// The small tokens of a sheet line: column letters, cell references, number texts.
//
// A column is named by one or two capital letters, A to Z, AA to AZ, BA to BK
// (columns 1 to 63); a row by its decimal digits, 1 to 253. A number text is an
// optional sign, digits with an optional decimal point (".5" and "5." included),
// and an optional exponent ("E", an optional sign, digits), as the program writes
// them ("1000.05", "-0.05", "1E-03", "1.23456789012E12").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// The last column and row a sheet can hold (BK and 253).
constexpr int SHEETCOLUMNS = 63;
constexpr int SHEETROWS = 253;

/// The letters of column 1 to 63 ("A" ... "BK"); the empty text for any other.
std::string columnname(int column);

/// Reads capital letters and then digits at text[pos], moving pos past them.
/// Returns true when they name a cell of the sheet (column A to BK, row 1 to
/// 253) and sets column and row; false otherwise (pos is moved all the same).
bool readreference(std::string_view text, std::size_t& pos, int& column, int& row);

/// The number text as an xsd:double for office:value ("-0.5" for "-.5", "5"
/// for "+5.", "1E-03" as it stands); the empty text when the whole text is not
/// a number text, or when its size is 1E301 or more or below 1E-300 (not zero).
std::string numbertext(std::string_view text);

/// The length of the longest start of text[pos...] shaped like a number text
/// without sign (digits, point, digits, exponent); 0 if it does not start so.
std::size_t numberlength(std::string_view text, std::size_t pos);

/// The characters of UTF-8 text (its bytes that start a character).
std::size_t characters(std::string_view text);
