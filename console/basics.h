// Basic value types shared by the whole program.
//
// Integers are 16-bit signed. Booleans are integers: TRUE is -1 and FALSE is 0;
// a condition counts as true when it is not 0, and operations that answer a
// question return exactly TRUE or FALSE. Texts are byte strings of 0 to 32,767
// characters; positions in texts count from 1.
#pragma once

#include <cstdint>
#include <string>

using Int = std::int16_t;
using Text = std::string;

constexpr Int TRUE = -1;
constexpr Int FALSE = 0;

/// The longest text a value may hold.
constexpr long MAXTEXT = 32767;

/// Returns TRUE for a true condition, FALSE otherwise.
inline Int truth(bool condition) { return condition ? TRUE : FALSE; }

/// Exit statuses, chosen by the caller of a stop: 0 for the orderly end, 2 when
/// the user ends the program (Escape, Ctrl-C), 1 for every other stop.
constexpr Int STATUS_OK = 0;
constexpr Int STATUS_FAIL = 1;
constexpr Int STATUS_USER = 2;
