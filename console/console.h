// Console output with a column count: every text shown goes through here.
#pragma once

#include "console/basics.h"

/// The column count: characters written by showtext since the last newline (every
/// character counts one). Only newline sets it back to 0.
extern Int colcount;
/// Writes one byte by the direct console output (06h); the byte 255, which 06h
/// takes as a request for a key, goes by the display output (02h). The column
/// count does not change. Returns the byte.
Int conbyte(unsigned char c);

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
