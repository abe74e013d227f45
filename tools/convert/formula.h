// Formulas of sheet lines, translated to OpenFormula.
//
// The partner spreadsheet reads a formula strictly from left to right: there is
// no precedence between + - * /, so "1+2*3" is 9; a comparison (= < > <= >= <>)
// compares the whole arithmetic on each of its sides; closing parentheses left
// open at the end of a formula are supplied. Its parts are numbers, cell
// references (A1 to BK253), parentheses, unary minus and plus, and the functions
// @SUM(list), @IF(condition,then,else), @ISNA(value) and @NA. Blanks between the
// parts are allowed.
//
// The translation names the same computation under the usual precedence: it
// puts in the parentheses that left-to-right order implies ("(1+2)*3"), closes
// what is left open, writes references as "[.A1]", argument lists with ";", and
// the functions as SUM, IF, ISNA and NA().
#pragma once

#include <string>
#include <string_view>

/// The deepest nesting of parentheses and function calls read; deeper formulas
/// are not translated (the template's own formulas nest four deep).
constexpr int FORMULADEPTH = 64;

/// The OpenFormula text of a formula, "of:=" first ("@SUM(D8,G8)" gives
/// "of:=SUM([.D8];[.G8])"); the empty text when the formula cannot be read (an
/// unknown function, a malformed or out-of-sheet reference, a stray byte, a
/// missing argument, nesting deeper than FORMULADEPTH).
std::string openformula(std::string_view formula);
