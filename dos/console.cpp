// The host console's shared half: DOS console output, the keys of 07h and 06h
// and the typed line, over the host's half of dos/hostconsole.h.
//
// Output is gathered in a fixed buffer and written out after every LF byte, before
// every keyboard read and on every way out (consolestop, and the host's signal or
// control handlers). When the program ends with its output on a terminal and its
// last output did not end a line, CR LF is written, so that the shell's prompt
// starts on a new line.
//
// Where the host converts UTF-8 at the console's edge (a POSIX locale that names
// UTF-8), bytes above 127 are written as their code page 437 characters in UTF-8
// and scripted UTF-8 characters are taken as their code page bytes; one the code
// page lacks, and malformed UTF-8, is dropped. Elsewhere bytes pass as they are.
//
// Scripted input (the input is not a terminal): one line per answer. Lines end
// at LF, a CR right before the LF is dropped, a last line without LF counts.
#include <csignal>
#include <string>

#include "dos/cp437.h"
#include "dos/dos.h"
#include "dos/hostconsole.h"

namespace dos {

namespace {

constexpr int OutSize = 4096;
constexpr int LineMax = 255;
constexpr int LineKeep = 1024;

// Gathered output; the host's signal handlers write it out too, so its length
// is atomic.
char outbuf[OutSize];
volatile sig_atomic_t outlen = 0;
volatile sig_atomic_t outterminal = 0;  // the output is a terminal
volatile sig_atomic_t lineopen = 0;     // the last output did not end a line

// The current line (keptline).
char linekept[LineKeep];
int linekeptlen = 0;

// The mode of the streams, learnt once after each start and change of streams.
ConsoleMode mode;
bool modeknown = false;

int pendingscan = 0;  // the scan code that follows a 0 from 07h
bool stopped = false;

const char NoMoreInput[] = "\r\nNo more input - exiting program.";

/// Ends an open last line on a terminal with CR LF. Async-signal-safe on POSIX.
void endline() {
    hostconlock();
    if (outterminal && lineopen) {
        hostconwrite("\r\n", 2);
        lineopen = 0;
    }
    hostconunlock();
}

/// Keeps byte `b` of the output in the current line.
void keepline(int b) {
    if (b == '\n') {
        linekeptlen = 0;
    } else if (b == 8) {
        if (linekeptlen > 0) --linekeptlen;
    } else if (b != 7 && linekeptlen < LineKeep) {
        linekept[linekeptlen++] = static_cast<char>(b);
    }
}

/// Scripted input: reads the next line, giving each byte to `take`. FALSE when
/// the input has ended before any line.
template <class Take>
bool eachline(Take take) {
    int b = hostconbyte();
    if (b < 0) return false;
    for (;;) {
        if (b < 0 || b == '\n') return true;
        if (b == '\r') {
            int c = hostconbyte();
            if (c < 0 || c == '\n') return true;
            take('\r');
            b = c;
            continue;
        }
        take(b);
        b = hostconbyte();
    }
}

/// Scripted input: the next line's bytes into `raw`. FALSE when the input has
/// ended before any line.
bool rawline(std::string& raw) {
    raw.clear();
    return eachline([&](int b) { raw += static_cast<char>(b); });
}

/// The character of the line `raw` at `i` in the program's bytes, `i` moved past
/// it: the byte itself, or where the console converts UTF-8 the code page byte of
/// the UTF-8 character there; KEY_REFUSED for a character the code page lacks or
/// malformed UTF-8 (then only its first byte is passed).
int scriptchar(const std::string& raw, std::size_t& i) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data());
    int b = p[i];
    if (b < 0x80 || !consolemode().utf8) {
        ++i;
        return b;
    }
    int len = utf8length(p[i]);
    long c = len > 0 && i + static_cast<std::size_t>(len) <= raw.size() ? utf8char(p + i, len) : -1;
    if (c < 0) {
        ++i;
        return KEY_REFUSED;
    }
    i += static_cast<std::size_t>(len);
    int byte = cp437byte(static_cast<char32_t>(c));
    return byte >= 0 ? byte : KEY_REFUSED;
}

/// The input has ended while an answer was awaited: the message, then status 1.
/// Returns Ctrl-C (3) for when a test replaced the end.
int endofinput() {
    for (const char* p = NoMoreInput; *p; ++p) conout(static_cast<unsigned char>(*p));
    terminate(1);
    return 3;
}

/// Ends the program for a Ctrl-C in a typed line: status 2, nothing shown.
int ctrlc(std::string& out) {
    out.clear();
    terminate(2);
    return 0;
}

/// The typed line from a terminal, edited as it is typed.
int terminalline(std::string& out) {
    std::string text;
    pendingscan = 0;
    for (;;) {
        flushout();
        int k = hostconkey(true);
        if (k == KEY_END) {
            endofinput();
            return 0;
        }
        if (k == 13 || k == 10) {
            conout(13);
            break;
        }
        if (k == 3) return ctrlc(out);
        if (k == 27) {
            text.clear();
            conout('\\');
            conout(13);
            conout(10);
        } else if (k == 8 || k == 127) {
            if (!text.empty()) {
                text.pop_back();
                conout(8);
                conout(' ');
                conout(8);
            }
        } else if (k < 0 || k >= KEY_EXTENDED || k < 32 || text.size() >= LineMax) {
            conout(7);  // a special key, a control byte, a character the code page lacks, a full line
        } else {
            text += static_cast<char>(k);
            conout(k);
        }
    }
    flushout();
    out = text;
    return static_cast<int>(out.size());
}

/// The typed line from a script: the next line, edited as a terminal would.
int scriptline(std::string& out) {
    std::string raw;
    if (!rawline(raw)) {
        endofinput();
        return 0;
    }
    std::string text;
    for (std::size_t i = 0; i < raw.size();) {
        int b = scriptchar(raw, i);
        if (b == 27) {
            text.clear();
        } else if (b == 3) {
            return ctrlc(out);
        } else if (b >= 32 && b != 127 && text.size() < LineMax) {
            text += static_cast<char>(b);
        }
    }
    for (char c : text) conout(static_cast<unsigned char>(c));
    conout(13);
    flushout();
    out = text;
    return static_cast<int>(out.size());
}

}  // namespace

const ConsoleMode& consolemode() {
    if (!modeknown) {
        mode = hostconmode();
        outterminal = mode.outterminal ? 1 : 0;
        modeknown = true;
    }
    return mode;
}

void flushout() {
    hostconlock();
    long n = outlen;
    outlen = 0;
    if (n > 0) hostconwrite(outbuf, n);
    hostconunlock();
}

void finishoutput() {
    flushout();
    endline();
}

std::string keptline() { return std::string(linekept, static_cast<std::size_t>(linekeptlen)); }

int consolestart() {
    modeknown = false;
    stopped = false;
    hostconstart();
    return 0;
}

int consolestop() {
    finishoutput();
    hostconstop();
    stopped = true;
    return 0;
}

int conout(int c) {
    bool utf8 = consolemode().utf8;
    int b = c & 0xFF;
    keepline(b);
    hostconlock();
    if (b != 7) lineopen = b != '\n';
    if (b >= 0x80 && utf8) {
        char bytes[4];
        int n = utf8put(cp437char(static_cast<unsigned char>(b)), bytes);
        for (int k = 0; k < n; ++k) {
            outbuf[outlen] = bytes[k];
            outlen = outlen + 1;
        }
    } else {
        outbuf[outlen] = static_cast<char>(b);
        outlen = outlen + 1;
    }
    bool full = b == '\n' || outlen >= OutSize - 4;
    hostconunlock();
    if (full) flushout();
    return b;
}

int constring(const std::string& s) {
    for (char c : s) conout(static_cast<unsigned char>(c));
    return 0;
}

int conpoll() {
    int k = KEY_NONE;
    if (consolemode().interactive && !stopped) {
        if (pendingscan != 0) {
            k = KEY_EXTENDED + pendingscan;
            pendingscan = 0;
        } else {
            // A character the code page lacks, typed ahead, is thrown away like any other key.
            do k = hostconkey(false);
            while (k == KEY_REFUSED);
        }
    }
    if (k < 0) {
        // The keyboard is empty: only now is the question shown, so that no key
        // typed after it appeared is thrown away with the keys typed before.
        flushout();
        return 0;
    }
    // A special key is taken whole: the poll only empties the keyboard, and a 0
    // would look like an empty one.
    return k >= KEY_EXTENDED ? k - KEY_EXTENDED : k;
}

int conwait() {
    flushout();
    bool interactive = consolemode().interactive;
    if (stopped) return 3;
    if (!interactive) {
        for (;;) {
            std::string raw;
            if (!rawline(raw)) return endofinput();
            if (raw.empty()) return 13;  // an empty line is the Enter key
            // The first character the line holds; a NUL, or only characters that
            // cannot be taken, is no key: the next line is read.
            for (std::size_t i = 0; i < raw.size();) {
                int first = scriptchar(raw, i);
                if (first == KEY_REFUSED) continue;
                if (first != 0) return first;
                break;
            }
        }
    }
    if (pendingscan != 0) {
        int scan = pendingscan;
        pendingscan = 0;
        return scan;
    }
    for (;;) {
        int k = hostconkey(true);
        if (k == KEY_END) return endofinput();
        if (k == KEY_REFUSED) {  // a character the code page lacks: the bell
            conout(7);
            flushout();
            continue;
        }
        if (k >= KEY_EXTENDED) {
            pendingscan = k - KEY_EXTENDED;
            return 0;
        }
        return k;
    }
}

int conline(std::string& out) {
    flushout();
    bool interactive = consolemode().interactive;
    out.clear();
    if (stopped) return 0;
    return interactive ? terminalline(out) : scriptline(out);
}

int conflush() {
    flushout();
    return 0;
}

int conended() { return stopped ? 1 : 0; }

int conuse(int newin, int newout) {
    flushout();
    hostconuse(newin, newout);
    modeknown = false;
    pendingscan = 0;
    stopped = false;
    lineopen = 0;
    linekeptlen = 0;
    return 0;
}

}  // namespace dos
