// Cell lines of a spreadsheet file: ">" column row ":" [ "/" format ] body, where
// the body is a number text, a double quote and a label, or a formula ("@...").
// Columns 1 to 63 are A to BK; rows run from 1 to 253 (any larger row is "254").
#pragma once

#include "console/basics.h"
#include "files/decimalreal.h"

/// The most rows a spreadsheet holds.
constexpr Int SheetCapacity = 253;
/// The last line of every spreadsheet the program creates.
extern const Text ClosingLine;

/// The column's letters for 1 to 63; empty for 0 and above 63.
Text columnname(Int column);
/// The row's number text up to 253; "254" for every larger row.
Text rowname(Int row);
/// ">" + column letters + row text + ":" (of the absolute values).
Text celladdress(Int row, Int column);
/// "/" + code, or empty for an empty code.
Text formatprefix(const Text& code);
/// celladdress + formatprefix + number text of the value.
Text numbercell(Int row, Int column, const Text& code, DecimalReal value);
/// celladdress + formatprefix + a double quote + the text.
Text labelcell(Int row, Int column, const Text& code, const Text& text);
