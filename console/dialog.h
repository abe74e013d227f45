// Prompts, answers, menus, the banner and the stop with a message.
#pragma once

#include "console/basics.h"

/// TRUE when a key is waiting. Never waits.
Int keyready();
/// Waits for a key and takes it; a one-character text.
Text readkey();
/// Takes and throws away every waiting key. Returns 0.
Int flushkeys();
/// Empties the keyboard, waits for one key and returns it; Escape or Ctrl-C end
/// the program with "Exiting program at user request." (status 2).
Text answerkey();
/// Shows the message on a new line and ends the program with the status, without
/// closing files. Returns the status only when a test replaced the program's end.
Int stopwith(const Text& message, Int status);
/// Asks a question answered by one key; TRUE for yes.
Int askyesno(Text prompt);
/// Shows the prompt and one blank and reads one typed line; the line.
Text askline(const Text& prompt);
/// Shows the prompt and one blank and reads one typed whole number; the number.
/// A refused line gets "improper input - reenter" and is read again.
Int asknumber(const Text& prompt);
/// Starts a new current menu of n empty items. Returns n.
Int UMSTART(Int n);
/// Sets the text of item `number`; a number outside 1 to n stops the program with
/// "UMITEM: Menu item N,  out of range.". Returns the number.
Int UMITEM(Int number, const Text& text);
/// Shows the current menu; the number chosen, 0 to n.
Int UMSELECT(const Text& prompt);
/// Shows the start banner (and resets the disk system first). Returns 0.
Int banner(const Text& maker, const Text& title, const Text& year, const Text& version);
/// Writes the text centred over a 50-column line, without a line end. Returns 0.
Int centretext(const Text& text);
