// Console output with a column count: every text shown goes through here.
#pragma once

#include "console/basics.h"

/// Writes the text's characters through the direct console output and adds its
/// length to the column count. Returns the length.
Int showtext(const Text& text);
/// Writes CR LF and sets the column count to 0. Returns 0.
Int newline();
/// showtext of the text, then newline. Returns 0.
Int showline(const Text& text);
/// The column count plus 1: the column in which the next character appears.
Int curcol();
/// Moves to column n (at least 1) of this line, or of a new line when the cursor is
/// already right of n. Returns n.
Int tabto(Int n);
/// Sounds the bell (character 7); the column count does not change. Returns 0.
Int ringbell();
