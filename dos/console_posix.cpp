// The host console: DOS console output, key input and the typed line on a POSIX
// host.
//
// Output is gathered in a fixed buffer and written out after every LF byte, before
// every keyboard read and on every way out (consolestop and the signal handlers).
// When the program ends with its output on a terminal and its last output did not
// end a line, CR LF is written, so that the shell's prompt starts on a new line.
//
// Characters above 127: the program's text is code page 437. When the locale
// (LC_ALL, else LC_CTYPE, else LANG) names UTF-8, bytes above 127 are written as
// their UTF-8 characters and typed UTF-8 characters are taken as their code page
// bytes; one the code page lacks, and malformed UTF-8, is refused (the bell on a
// terminal, dropped in scripted input). In any other locale bytes pass as they are.
//
// Input from a terminal: the terminal is in raw mode while the program runs. Special
// keys arrive as escape sequences (ESC [ ... and ESC O ..., with numbers and
// modifiers) and are delivered the DOS way, 0 and then the scan code; an ESC that no
// byte follows within 50 ms is the Escape key; an unknown sequence is dropped whole.
// Ctrl-Z stops the program's whole process group, SIGTSTP stops the program, both
// after the terminal is put back; on SIGCONT the terminal is raw again, the keys
// typed meanwhile are discarded and the current line is shown again on a new line.
// A program started in the background waits, stopped, until it is in the
// foreground before it takes the terminal.
//
// Scripted input (standard input is not a terminal): one line per answer. Lines end
// at LF, a CR right before the LF is dropped, a last line without LF counts.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "dos/cp437.h"
#include "dos/dos.h"

namespace dos {

namespace {

constexpr int OutSize = 4096;
constexpr int InSize = 4096;
constexpr int LineMax = 255;
constexpr int EscapeWaitMs = 50;
constexpr int NoKey = -1;    // nothing arrived in the time given
constexpr int EndKey = -2;   // the input has ended
constexpr int Refused = -3;  // a character that cannot be taken (not in the code page, malformed)
constexpr int CtrlZ = 26;
constexpr int LineKeep = 1024;
constexpr int Extended = 256;  // a decoded special key is Extended + its scan code

// Gathered output; the signal handlers write it out too, so its length is atomic.
char outbuf[OutSize];
volatile sig_atomic_t outlen = 0;
volatile sig_atomic_t outfd = 1;
volatile sig_atomic_t outtty = 0;    // the output is a terminal
volatile sig_atomic_t lineopen = 0;  // the last output did not end a line

// The current line: the output since the last line end, in the program's bytes,
// with what Backspace erased taken away (bells are not kept). Shown again after a
// resume.
char linekept[LineKeep];
int linekeptlen = 0;

// The terminal's settings before raw mode, put back on every way out, and raw mode.
struct termios saved;
struct termios rawmode;
volatile sig_atomic_t rawon = 0;    // the terminal is in raw mode now
volatile sig_atomic_t wantraw = 0;  // the terminal is raw while the program runs
volatile sig_atomic_t ttyfd = -1;

// Suspend and resume.
volatile sig_atomic_t continued = 0;  // a SIGCONT arrived
volatile sig_atomic_t resumed = 0;    // the line is to be shown again, the keys discarded
int wakepipe[2] = {-1, -1};           // the SIGCONT handler wakes a waiting read through it
struct sigaction stopaction;

// Input.
int infd = 0;
bool modeknown = false;
bool interactive = false;  // standard input is a terminal
bool utf8 = false;         // the locale names UTF-8: the console converts at its edge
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

/// Ends an open last line on a terminal with CR LF. Async-signal-safe.
void endline() {
    if (outtty && lineopen) {
        writeall(outfd, "\r\n", 2);
        lineopen = 0;
    }
}

/// Puts the terminal back as it was. Async-signal-safe.
void restoreterminal() {
    if (rawon) {
        ::tcsetattr(ttyfd, TCSANOW, &saved);
        rawon = 0;
    }
}

/// Puts the terminal into raw mode again. From a background process group the
/// terminal's SIGTTOU stops the program until it is in the foreground. Async-signal-safe.
void takeraw() {
    while (::tcsetattr(ttyfd, TCSANOW, &rawmode) != 0) {
        if (errno != EINTR) return;
    }
    rawon = 1;
}

extern "C" void onsignal(int sig) {
    flushout();
    endline();
    restoreterminal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

/// SIGTSTP: the terminal back as it was, then the stop itself (the default action).
/// When the kernel discards the stop (an orphaned process group) no SIGCONT comes
/// and the terminal is raw again at once.
extern "C" void onstop(int) {
    int keep = errno;
    restoreterminal();
    continued = 0;
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::signal(SIGTSTP, SIG_DFL);
    ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    ::raise(SIGTSTP);
    ::sigprocmask(SIG_BLOCK, &tstp, nullptr);
    ::sigaction(SIGTSTP, &stopaction, nullptr);
    if (!continued && wantraw && !rawon) takeraw();
    errno = keep;
}

/// SIGCONT: raw mode again, the keys typed meanwhile discarded; the main flow is
/// woken to show the current line again.
extern "C" void oncontinue(int) {
    int keep = errno;
    continued = 1;
    if (wantraw) {
        takeraw();
        if (rawon) ::tcflush(ttyfd, TCIFLUSH);
        resumed = 1;
        if (wakepipe[1] >= 0) {
            char b = 1;
            ssize_t ignored = ::write(wakepipe[1], &b, 1);
            (void)ignored;
        }
    }
    errno = keep;
}

extern "C" void atend() {
    flushout();
    endline();
    restoreterminal();
}

/// TRUE when the locale of characters (LC_ALL, else LC_CTYPE, else LANG) names UTF-8.
bool utf8locale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string v;
        for (const char* p = value; *p; ++p) {
            char c = *p;
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != '-' && c != '_') v += c;
        }
        return v.find("utf8") != std::string::npos;
    }
    return false;
}

/// Learns whether the input and the output are terminals and whether the locale is
/// UTF-8, once.
void knowmode() {
    if (modeknown) return;
    interactive = ::isatty(infd) == 1;
    outtty = ::isatty(outfd) == 1 ? 1 : 0;
    utf8 = utf8locale();
    modeknown = true;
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

/// After a resume: the keys read ahead are discarded too, and the current line is
/// shown again on a new line.
void showagain() {
    if (!resumed) return;
    resumed = 0;
    inpos = inlen = 0;
    if (wakepipe[0] >= 0) {
        char drop[64];
        while (::read(wakepipe[0], drop, sizeof drop) > 0) {
        }
    }
    std::string line(linekept, static_cast<std::size_t>(linekeptlen));
    conout(13);
    conout(10);
    for (char c : line) conout(static_cast<unsigned char>(c));
    flushout();
}

/// Makes sure a byte is buffered: waits at most `ms` milliseconds (-1: as long as
/// it takes). TRUE when a byte is there. A terminal's wait is woken by a resume,
/// which discards what was read ahead and shows the current line again.
bool fillin(int ms) {
    for (;;) {
        if (interactive) showagain();
        if (inpos < inlen) return true;
        if (ineof) return false;
        if (ms >= 0 || interactive) {
            struct pollfd p[2] = {{infd, POLLIN, 0}, {interactive ? wakepipe[0] : -1, POLLIN, 0}};
            int r = ::poll(p, 2, ms);
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) return false;
            if (r < 0) {
                ineof = true;
                return false;
            }
            if (p[0].revents == 0) continue;  // woken by a resume
        }
        ssize_t n = ::read(infd, inbuf, sizeof inbuf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // An input left non-blocking by another program: wait for it instead.
            struct pollfd p = {infd, POLLIN, 0};
            int r = ::poll(&p, 1, ms);
            if (r == 0) return false;
            if (r > 0 || errno == EINTR) continue;
        }
        if (n <= 0) {  // end of file, a terminal that hung up (EIO), a closed input
            ineof = true;
            return false;
        }
        inpos = 0;
        inlen = static_cast<int>(n);
        return true;
    }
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

/// Ctrl-Z typed at the terminal: the terminal back as it was, then the program's
/// whole process group stopped (under `make run` the shell then gets the terminal
/// back); the SIGTSTP handler stops the program itself and takes the terminal again
/// when it goes on.
void suspendgroup() {
    flushout();
    restoreterminal();
    ::kill(0, SIGTSTP);
}

/// The code page byte of the UTF-8 character that begins with byte `lead` from the
/// terminal, its further bytes read within 50 ms each; Refused when the code page
/// lacks it or it is malformed (a byte that cannot belong to it is left unread).
int termchar(int lead) {
    unsigned char bytes[4] = {static_cast<unsigned char>(lead), 0, 0, 0};
    int len = utf8length(bytes[0]);
    if (len < 2) return Refused;
    for (int k = 1; k < len; ++k) {
        int b = nextbyte(EscapeWaitMs);
        if (b < 0) return Refused;
        if ((b & 0xC0) != 0x80) {
            --inpos;
            return Refused;
        }
        bytes[k] = static_cast<unsigned char>(b);
    }
    long c = utf8char(bytes, len);
    int b = c < 0 ? -1 : cp437byte(static_cast<char32_t>(c));
    return b >= 0x80 ? b : Refused;
}

/// The next key from the terminal within `ms` milliseconds (-1: waits): a byte,
/// Extended + a scan code, NoKey, EndKey or Refused. Ctrl-Z suspends the program
/// and the key after it is read.
int termkey(int ms) {
    for (;;) {
        int b = nextbyte(ms);
        if (b == CtrlZ) {
            suspendgroup();
            continue;
        }
        if (b >= 0x80 && utf8) return termchar(b);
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

/// Scripted input: the next line's bytes into `raw`. FALSE when the input has
/// ended before any line.
bool rawline(std::string& raw) {
    raw.clear();
    return eachline([&](int b) { raw += static_cast<char>(b); });
}

/// The character of the line `raw` at `i` in the program's bytes, `i` moved past
/// it: the byte itself, or on a UTF-8 locale the code page byte of the UTF-8
/// character there; Refused for a character the code page lacks or malformed UTF-8
/// (then only its first byte is passed).
int scriptchar(const std::string& raw, std::size_t& i) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data());
    int b = p[i];
    if (b < 0x80 || !utf8) {
        ++i;
        return b;
    }
    int len = utf8length(p[i]);
    long c = len > 0 && i + static_cast<std::size_t>(len) <= raw.size() ? utf8char(p + i, len) : -1;
    if (c < 0) {
        ++i;
        return Refused;
    }
    i += static_cast<std::size_t>(len);
    int byte = cp437byte(static_cast<char32_t>(c));
    return byte >= 0 ? byte : Refused;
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

/// Installs the handlers of suspend and resume for a terminal, and the pipe that
/// wakes a waiting read on a resume. The ending signals wait while they run.
void installjobcontrol() {
    static bool done = false;
    if (done) return;
    done = true;
    if (::pipe(wakepipe) == 0) {
        for (int fd : wakepipe) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
        }
    } else {
        wakepipe[0] = wakepipe[1] = -1;
    }
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = 0;
    sa.sa_handler = oncontinue;
    sigaddset(&sa.sa_mask, SIGTSTP);
    ::sigaction(SIGCONT, &sa, nullptr);
    sigdelset(&sa.sa_mask, SIGTSTP);
    sa.sa_handler = onstop;
    stopaction = sa;
    ::sigaction(SIGTSTP, &stopaction, nullptr);
}

/// A program started in the background waits, stopped, until it is in the
/// foreground of its terminal (as a read would make it wait), so that it never
/// changes the terminal under the shell. Where the kernel discards the stop (an
/// orphaned process group) it goes on.
void waitforeground(int fd) {
    for (;;) {
        pid_t front = ::tcgetpgrp(fd);
        if (front < 0 || front == ::getpgrp()) return;
        continued = 0;
        ::kill(0, SIGTTIN);
        if (!continued) return;
    }
}

}  // namespace

int consolestart() {
    modeknown = false;
    knowmode();
    stopped = false;
    installhandlers();
    if (interactive && !rawon) {
        installjobcontrol();
        waitforeground(infd);
        if (::tcgetattr(infd, &saved) == 0) {
            rawmode = saved;
            rawmode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
            rawmode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            rawmode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
            rawmode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
            rawmode.c_cflag |= CS8;
            rawmode.c_cc[VMIN] = 1;
            rawmode.c_cc[VTIME] = 0;
            ttyfd = infd;
            takeraw();
            wantraw = rawon;
        }
    }
    return 0;
}

int consolestop() {
    flushout();
    endline();
    wantraw = 0;
    restoreterminal();
    stopped = true;
    return 0;
}

int conout(int c) {
    knowmode();
    int b = c & 0xFF;
    keepline(b);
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
    if (b == '\n' || outlen >= OutSize - 4) flushout();
    return b;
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
        while (k == Refused) k = termkey(0);  // discarded with the other keys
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
            std::string raw;
            if (!rawline(raw)) return endofinput();
            if (raw.empty()) return 13;  // an empty line is the Enter key
            // The first character the line holds; a NUL, or only characters that
            // cannot be taken, is no key: the next line is read.
            for (std::size_t i = 0; i < raw.size();) {
                int first = scriptchar(raw, i);
                if (first == Refused) continue;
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
    int k = termkey(-1);
    while (k == Refused) {
        conout(7);
        flushout();
        k = termkey(-1);
    }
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
    lineopen = 0;
    linekeptlen = 0;
    return 0;
}

}  // namespace dos
