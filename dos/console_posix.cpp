// The host console: DOS console output, key input and the typed line on a POSIX
// host.
//
// Output is gathered in a fixed buffer and written out after every LF byte, before
// every keyboard read and on every way out (consolestop and the signal handlers),
// the bytes exactly as given.
//
// Input from a terminal: the terminal is in raw mode while the program runs. Special
// keys arrive as escape sequences (ESC [ ... and ESC O ..., with numbers and
// modifiers) and are delivered the DOS way, 0 and then the scan code; an ESC that no
// byte follows within 50 ms is the Escape key; an unknown sequence is dropped whole.
//
// Scripted input (standard input is not a terminal): one line per answer. Lines end
// at LF, a CR right before the LF is dropped, a last line without LF counts.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "dos/dos.h"

namespace dos {

namespace {

constexpr int OutSize = 4096;
constexpr int InSize = 4096;
constexpr int LineMax = 255;
constexpr int EscapeWaitMs = 50;
constexpr int NoKey = -1;   // nothing arrived in the time given
constexpr int EndKey = -2;  // the input has ended
constexpr int Extended = 256;  // a decoded special key is Extended + its scan code

// Gathered output; the signal handlers write it out too, so its length is atomic.
char outbuf[OutSize];
volatile sig_atomic_t outlen = 0;
volatile sig_atomic_t outfd = 1;

// The terminal's settings before raw mode, put back on every way out.
struct termios saved;
volatile sig_atomic_t rawon = 0;
volatile sig_atomic_t ttyfd = -1;

// Input.
int infd = 0;
bool modeknown = false;
bool interactive = false;  // standard input is a terminal
unsigned char inbuf[InSize];
int inpos = 0;
int inlen = 0;
bool ineof = false;
int pendingscan = 0;  // the scan code that follows a 0 from 07h
bool stopped = false;
bool handlers = false;

const char NoMoreInput[] = "\r\nNo more input - exiting program.";

/// Writes every byte, retrying interrupted and short writes. Async-signal-safe.
void writeall(int fd, const char* p, long n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, static_cast<size_t>(n));
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {  // an output left non-blocking
                struct pollfd wait = {fd, POLLOUT, 0};
                ::poll(&wait, 1, -1);
                continue;
            }
            return;  // the output has gone; nothing more can be shown
        }
        p += w;
        n -= w;
    }
}

/// Writes out the gathered output. Async-signal-safe.
void flushout() {
    long n = outlen;
    outlen = 0;
    if (n > 0) writeall(outfd, outbuf, n);
}

/// Puts the terminal back as it was. Async-signal-safe.
void restoreterminal() {
    if (rawon) {
        ::tcsetattr(ttyfd, TCSANOW, &saved);
        rawon = 0;
    }
}

extern "C" void onsignal(int sig) {
    flushout();
    restoreterminal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

extern "C" void atend() {
    flushout();
    restoreterminal();
}

/// Learns whether the input is a terminal, once.
void knowmode() {
    if (modeknown) return;
    interactive = ::isatty(infd) == 1;
    modeknown = true;
}

/// Makes sure a byte is buffered: waits at most `ms` milliseconds (-1: as long as
/// it takes). TRUE when a byte is there.
bool fillin(int ms) {
    if (inpos < inlen) return true;
    if (ineof) return false;
    if (ms >= 0) {
        struct pollfd p = {infd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, ms);
        } while (r < 0 && errno == EINTR);
        if (r == 0) return false;
        if (r < 0) {
            ineof = true;
            return false;
        }
    }
    ssize_t n;
    for (;;) {
        n = ::read(infd, inbuf, sizeof inbuf);
        if (n >= 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        // An input left non-blocking by another program: wait for it instead.
        struct pollfd p = {infd, POLLIN, 0};
        int r = ::poll(&p, 1, ms);
        if (r == 0) return false;
        if (r < 0 && errno != EINTR) break;
    }
    if (n <= 0) {  // end of file, a terminal that hung up (EIO), a closed input
        ineof = true;
        return false;
    }
    inpos = 0;
    inlen = static_cast<int>(n);
    return true;
}

/// The next input byte within `ms` milliseconds (-1: waits); NoKey or EndKey.
int nextbyte(int ms) {
    if (!fillin(ms)) return ineof ? EndKey : NoKey;
    return inbuf[inpos++];
}

/// The scan code of the final byte of an ESC [ or ESC O sequence with the first
/// number `num` (0 when none); 0 when the sequence means nothing here.
int scancode(int final, int num) {
    switch (final) {
    case 'A': return 72;  // Up
    case 'B': return 80;  // Down
    case 'C': return 77;  // Right
    case 'D': return 75;  // Left
    case 'E': return 76;  // the keypad's middle key
    case 'H': return 71;  // Home
    case 'F': return 79;  // End
    case 'P': return 59;  // F1
    case 'Q': return 60;  // F2
    case 'R': return 61;  // F3
    case 'S': return 62;  // F4
    case 'Z': return 15;  // Shift-Tab
    case '~':
        switch (num) {
        case 1: case 7: return 71;    // Home
        case 2: return 82;            // Insert
        case 3: return 83;            // Del
        case 4: case 8: return 79;    // End
        case 5: return 73;            // Page Up
        case 6: return 81;            // Page Down
        case 11: case 12: case 13: case 14: case 15: return 59 + (num - 11);  // F1 to F5
        case 17: case 18: case 19: case 20: case 21: return 64 + (num - 17);  // F6 to F10
        case 23: return 133;          // F11
        case 24: return 134;          // F12
        default: return 0;
        }
    default: return 0;
    }
}

/// Reads the rest of a sequence after ESC and its introducer ('[' or 'O'): the
/// decoded key (a byte, or Extended + scan code), or NoKey when it is dropped.
int sequence(int introducer) {
    int num = 0;
    bool firstnum = true;
    for (int length = 0;; ++length) {
        int b = nextbyte(EscapeWaitMs);
        if (b < 0) return NoKey;  // cut short: dropped
        if (length == 0 && introducer == '[' && b == '[') {
            int f = nextbyte(EscapeWaitMs);  // ESC [ [ A to E: F1 to F5
            return f >= 'A' && f <= 'E' ? Extended + 59 + (f - 'A') : NoKey;
        }
        if (b >= '0' && b <= '9') {
            if (firstnum && num < 1000) num = num * 10 + (b - '0');
            continue;
        }
        if (b >= 0x20 && b <= 0x3F) {  // ';' and the other parameter and intermediate bytes
            if (b == ';') firstnum = false;
            continue;
        }
        if (b < 0x40 || b > 0x7E) return NoKey;  // not a sequence after all
        if (introducer == 'O') {
            if (b == 'M') return 13;                     // the keypad's Enter
            if (b >= 'p' && b <= 'y') return '0' + (b - 'p');  // the keypad's digits
        }
        int scan = scancode(b, num);
        return scan != 0 ? Extended + scan : NoKey;
    }
}

/// The next key from the terminal within `ms` milliseconds (-1: waits): a byte,
/// Extended + a scan code, NoKey or EndKey.
int termkey(int ms) {
    for (;;) {
        int b = nextbyte(ms);
        if (b != 27) return b;
        int c = nextbyte(EscapeWaitMs);
        if (c < 0) return 27;  // a lone Escape
        if (c == 27) {         // Escape, and the next Escape begins anew
            --inpos;
            return 27;
        }
        if (c == '[' || c == 'O') {
            int key = sequence(c);
            if (key != NoKey) return key;
        }
        // Any other sequence (an Alt key, a cut-off sequence) is dropped whole.
    }
}

/// Scripted input: reads the next line, giving each byte to `take`. FALSE when
/// the input has ended before any line.
template <class Take>
bool eachline(Take take) {
    int b = nextbyte(-1);
    if (b < 0) return false;
    for (;;) {
        if (b < 0 || b == '\n') return true;
        if (b == '\r') {
            int c = nextbyte(-1);
            if (c < 0 || c == '\n') return true;
            take('\r');
            b = c;
            continue;
        }
        take(b);
        b = nextbyte(-1);
    }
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
        int k = termkey(-1);
        if (k == EndKey) {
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
        } else if (k >= Extended || k < 32 || text.size() >= LineMax) {
            conout(7);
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
    std::string text;
    bool interrupted = false;
    bool got = eachline([&](int b) {
        if (interrupted) return;
        if (b == 27) {
            text.clear();
        } else if (b == 3) {
            interrupted = true;
        } else if (b >= 32 && b != 127 && text.size() < LineMax) {
            text += static_cast<char>(b);
        }
    });
    if (interrupted) return ctrlc(out);
    if (!got) {
        endofinput();
        return 0;
    }
    for (char c : text) conout(static_cast<unsigned char>(c));
    conout(13);
    flushout();
    out = text;
    return static_cast<int>(out.size());
}

/// Installs the handlers that write out, restore and end by the signal.
void installhandlers() {
    if (handlers) return;
    handlers = true;
    struct sigaction sa = {};
    sa.sa_handler = onsignal;
    sigemptyset(&sa.sa_mask);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int s : signals) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = 0;
    for (int s : signals) ::sigaction(s, &sa, nullptr);
    std::atexit(atend);
}

}  // namespace

int consolestart() {
    modeknown = false;
    knowmode();
    stopped = false;
    if (interactive && !rawon && ::tcgetattr(infd, &saved) == 0) {
        struct termios raw = saved;
        raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
        raw.c_cflag |= CS8;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ttyfd = infd;
        installhandlers();
        if (::tcsetattr(infd, TCSANOW, &raw) == 0) rawon = 1;
    } else {
        installhandlers();
    }
    return 0;
}

int consolestop() {
    flushout();
    restoreterminal();
    stopped = true;
    return 0;
}

int conout(int c) {
    outbuf[outlen] = static_cast<char>(c & 0xFF);
    outlen = outlen + 1;
    if ((c & 0xFF) == '\n' || outlen >= OutSize) flushout();
    return c & 0xFF;
}

int constring(const std::string& s) {
    for (char c : s) conout(static_cast<unsigned char>(c));
    return 0;
}

int conpoll() {
    knowmode();
    int k = NoKey;
    if (interactive && !stopped) {
        k = pendingscan != 0 ? Extended + pendingscan : termkey(0);
        pendingscan = 0;
    }
    if (k < 0) {
        // The keyboard is empty: only now is the question shown, so that no key
        // typed after it appeared is thrown away with the keys typed before.
        flushout();
        return 0;
    }
    // A special key is taken whole: the poll only empties the keyboard, and a 0
    // would look like an empty one.
    return k >= Extended ? k - Extended : k;
}

int conwait() {
    flushout();
    knowmode();
    if (stopped) return 3;
    if (!interactive) {
        for (;;) {
            int first = -1;
            if (!eachline([&](int b) { if (first < 0) first = b; })) return endofinput();
            if (first < 0) return 13;  // an empty line is the Enter key
            if (first != 0) return first;
            // A NUL is no key: the next line is read.
        }
    }
    if (pendingscan != 0) {
        int scan = pendingscan;
        pendingscan = 0;
        return scan;
    }
    int k = termkey(-1);
    if (k == EndKey) return endofinput();
    if (k >= Extended) {
        pendingscan = k - Extended;
        return 0;
    }
    return k;
}

int conline(std::string& out) {
    flushout();
    knowmode();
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
    infd = newin;
    outfd = newout;
    modeknown = false;
    inpos = 0;
    inlen = 0;
    ineof = false;
    pendingscan = 0;
    stopped = false;
    return 0;
}

}  // namespace dos
