// The console between its shared half (dos/console.cpp: the gathered output and
// the last line, the scripted lines, the editing of a typed line, the keys of 07h
// and 06h) and each host's half (dos/console_posix.cpp, dos/console_windows.cpp:
// the terminal's or console's modes, the signals or the control handler, reading
// bytes or key events, writing bytes or UTF-16). The console functions of
// dos/dos.h are the shared half's; the host's half provides the hostcon calls.
#pragma once

#include <string>

namespace dos {

// ---- Keys -------------------------------------------------------------------------

// A key read gives a byte 0 to 255 (code page 437), KEY_EXTENDED + the DOS scan
// code of a special key, or one of the negative codes.

/// No key waits (from a read that does not wait).
constexpr int KEY_NONE = -1;
/// A character the code page lacks, or malformed UTF-8: refused.
constexpr int KEY_REFUSED = -2;
/// The input has ended.
constexpr int KEY_END = -3;
/// A special key is KEY_EXTENDED + its DOS scan code.
constexpr int KEY_EXTENDED = 256;

// ---- What the shared half keeps, for the host's half (dos/console.cpp) ------------

/// How the console's streams are, as the host tells it (hostconmode).
struct ConsoleMode {
    bool interactive = false;  // the input is a terminal (a console): keys, not lines
    bool outterminal = false;  // the output is a terminal (a console)
    bool utf8 = false;         // bytes above 127 leave and arrive as UTF-8 characters
};

/// The console's mode, learnt from the host once after each start and each change
/// of streams. Never fails.
const ConsoleMode& consolemode();

/// Writes out the gathered output. Async-signal-safe on POSIX (under the host's
/// output lock on Windows). Returns nothing.
void flushout();

/// Writes out the gathered output and ends an open last line with CR LF when the
/// output is a terminal: what every way out does. Async-signal-safe on POSIX.
/// Returns nothing.
void finishoutput();

/// The current line: the output since the last line end, in the program's bytes,
/// with what Backspace erased taken away and without bells (at most 1024 bytes).
/// Never fails.
std::string keptline();

// ---- What each host provides (dos/console_posix.cpp, dos/console_windows.cpp) -----

/// Learns whether the current input and output are a terminal (a console) and
/// whether the console converts UTF-8 at its edge. Never fails.
ConsoleMode hostconmode();

/// consolestart's host part: the standard streams set up, the handlers of the
/// ways out installed, and a terminal (a console) as input put into raw mode.
/// Returns nothing.
void hostconstart();

/// consolestop's host part: the terminal (the console) put back as it was.
/// Returns nothing.
void hostconstop();

/// conuse's host part: the streams of the file descriptors `in` and `out` taken,
/// whatever was read ahead and every half-decoded key forgotten. Returns nothing.
void hostconuse(int in, int out);

/// The next key from the terminal (the console): waits for it when `wait`, else
/// KEY_NONE when none waits. A byte, KEY_EXTENDED + a scan code, KEY_REFUSED or
/// KEY_END.
int hostconkey(bool wait);

/// The next byte of scripted input, waiting as long as it takes; KEY_END once the
/// input has ended.
int hostconbyte();

/// Writes `n` bytes of gathered output in the host's form (a Windows console gets
/// their characters as UTF-16), retrying short writes. Async-signal-safe on
/// POSIX. A failure is dropped: the output has gone. Returns nothing.
void hostconwrite(const char* p, long n);

/// With `on`, holds off the stops from outside (POSIX: SIGINT, SIGTERM, SIGHUP
/// and SIGQUIT blocked; Windows: the control handler waits) until the call
/// without it. Returns nothing.
void hostconhold(bool on);

/// Installs the handlers of the stops from outside (as hostconstart does),
/// without touching the streams. Returns nothing.
void hostconsignals();

/// Takes the lock of the gathered output (Windows: the control handler writes it
/// out on a thread of its own; POSIX: nothing, the signal handlers rely on the
/// output's atomic length). Returns nothing.
void hostconlock();
/// Gives back the lock of hostconlock. Returns nothing.
void hostconunlock();

}  // namespace dos
