// Small pure operations on integers and texts. None shows anything or keeps state.
#pragma once

#include "console/basics.h"

/// TRUE when x lies between a and b, both included, in either order.
Int between(Int x, Int a, Int b);
/// a when a < b, else b.
Int minof(Int a, Int b);
/// a when b < a, else b.
Int maxof(Int a, Int b);
/// a when the condition is true (not 0), else b.
Int pickint(Int condition, Int a, Int b);
/// a when the condition is true (not 0), else b.
Text pickstr(Int condition, const Text& a, const Text& b);
/// Position (from 1) of the first occurrence of the pattern at or after start; 0 when none.
Int findfrom(Int start, const Text& text, const Text& pattern);
/// findfrom with start 1.
Int findtext(const Text& text, const Text& pattern);
/// Position of the last occurrence of the pattern (overlaps count); 0 when none.
Int findlast(const Text& text, const Text& pattern);
/// The text without its leading characters of the set.
Text trimlead(const Text& text, const Text& set);
/// The text without its trailing characters of the set.
Text trimtrail(const Text& text, const Text& set);
/// trimtrail of trimlead.
Text trimset(const Text& text, const Text& set);
/// The text with every character of the set removed.
Text dropset(const Text& text, const Text& set);
/// The text with every occurrence of the first character of `from` replaced by
/// the first character of `to`.
Text swapchar(const Text& text, const Text& from, const Text& to);
/// A text of n spaces.
Text spaces(Int n);
/// The text cut or padded with the fill on the right to exactly n characters.
Text fitwidth(const Text& text, const Text& fill, Int n);
/// -1, 0 or 1: the order of a and b after the shorter is padded with spaces.
Int comparepadded(const Text& a, const Text& b);
/// "M": the code of the operating system the program is built for.
Text systemletter();
/// Upper case of the letters a to z; other bytes unchanged.
Text uppercase(const Text& text);
/// The decimal text of an integer (a minus sign when negative).
Text inttext(long n);
