// The host console's POSIX half (dos/hostconsole.h): the terminal's modes, the
// signals and job control, reading bytes and writing them. The gathered output,
// the scripted lines, the typed line's editing and the keys of 07h and 06h are
// the shared half's (dos/console.cpp).
//
// Characters above 127: the program's text is code page 437. When the locale
// (LC_ALL, else LC_CTYPE, else LANG) names UTF-8, the console converts at its
// edge: bytes above 127 are written as their UTF-8 characters and typed UTF-8
// characters are taken as their code page bytes; one the code page lacks, and
// malformed UTF-8, is refused (the bell on a terminal, dropped in scripted
// input). In any other locale bytes pass as they are.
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
#include "dos/hostconsole.h"

namespace dos {

namespace {

constexpr int InSize = 4096;
constexpr int EscapeWaitMs = 50;
constexpr int CtrlZ = 26;

// The output; the signal handlers write to it too.
volatile sig_atomic_t outfd = 1;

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
unsigned char inbuf[InSize];
int inpos = 0;
int inlen = 0;
bool ineof = false;
bool handlers = false;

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
    finishoutput();
    restoreterminal();
    removemade();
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
    finishoutput();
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
    std::string line = keptline();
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
        bool interactive = consolemode().interactive;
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

/// The next input byte within `ms` milliseconds (-1: waits); KEY_NONE or KEY_END.
int nextbyte(int ms) {
    if (!fillin(ms)) return ineof ? KEY_END : KEY_NONE;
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
/// decoded key (a byte, or KEY_EXTENDED + scan code), or KEY_NONE when it is
/// dropped.
int sequence(int introducer) {
    int num = 0;
    bool firstnum = true;
    for (int length = 0;; ++length) {
        int b = nextbyte(EscapeWaitMs);
        if (b < 0) return KEY_NONE;  // cut short: dropped
        if (length == 0 && introducer == '[' && b == '[') {
            int f = nextbyte(EscapeWaitMs);  // ESC [ [ A to E: F1 to F5
            return f >= 'A' && f <= 'E' ? KEY_EXTENDED + 59 + (f - 'A') : KEY_NONE;
        }
        if (b >= '0' && b <= '9') {
            if (firstnum && num < 1000) num = num * 10 + (b - '0');
            continue;
        }
        if (b >= 0x20 && b <= 0x3F) {  // ';' and the other parameter and intermediate bytes
            if (b == ';') firstnum = false;
            continue;
        }
        if (b < 0x40 || b > 0x7E) return KEY_NONE;  // not a sequence after all
        if (introducer == 'O') {
            if (b == 'M') return 13;                     // the keypad's Enter
            if (b >= 'p' && b <= 'y') return '0' + (b - 'p');  // the keypad's digits
        }
        int scan = scancode(b, num);
        return scan != 0 ? KEY_EXTENDED + scan : KEY_NONE;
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
/// terminal, its further bytes read within 50 ms each; KEY_REFUSED when the code page
/// lacks it or it is malformed (a byte that cannot belong to it is left unread).
int termchar(int lead) {
    unsigned char bytes[4] = {static_cast<unsigned char>(lead), 0, 0, 0};
    int len = utf8length(bytes[0]);
    if (len < 2) return KEY_REFUSED;
    for (int k = 1; k < len; ++k) {
        int b = nextbyte(EscapeWaitMs);
        if (b < 0) return KEY_REFUSED;
        if ((b & 0xC0) != 0x80) {
            --inpos;
            return KEY_REFUSED;
        }
        bytes[k] = static_cast<unsigned char>(b);
    }
    long c = utf8char(bytes, len);
    int b = c < 0 ? -1 : cp437byte(static_cast<char32_t>(c));
    return b >= 0x80 ? b : KEY_REFUSED;
}

/// The next key from the terminal within `ms` milliseconds (-1: waits): a byte,
/// KEY_EXTENDED + a scan code, KEY_NONE, KEY_END or KEY_REFUSED. Ctrl-Z suspends
/// the program and the key after it is read.
int termkey(int ms) {
    for (;;) {
        int b = nextbyte(ms);
        if (b == CtrlZ) {
            suspendgroup();
            continue;
        }
        if (b >= 0x80 && consolemode().utf8) return termchar(b);
        if (b != 27) return b;
        int c = nextbyte(EscapeWaitMs);
        if (c < 0) return 27;  // a lone Escape
        if (c == 27) {         // Escape, and the next Escape begins anew
            --inpos;
            return 27;
        }
        if (c == '[' || c == 'O') {
            int key = sequence(c);
            if (key != KEY_NONE) return key;
        }
        // Any other sequence (an Alt key, a cut-off sequence) is dropped whole.
    }
}

/// Installs the handlers that write out, restore, remove the files this run made
/// and end by the signal.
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

ConsoleMode hostconmode() {
    ConsoleMode m;
    m.interactive = ::isatty(infd) == 1;
    m.outterminal = ::isatty(outfd) == 1;
    m.utf8 = utf8locale();
    return m;
}

void hostconstart() {
    bool interactive = consolemode().interactive;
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
}

void hostconstop() {
    wantraw = 0;
    restoreterminal();
}

void hostconuse(int in, int out) {
    infd = in;
    outfd = out;
    inpos = 0;
    inlen = 0;
    ineof = false;
}

int hostconkey(bool wait) { return termkey(wait ? -1 : 0); }

int hostconbyte() { return nextbyte(-1); }

void hostconwrite(const char* p, long n) { writeall(outfd, p, n); }

void hostconhold(bool on) {
    sigset_t ending;
    sigemptyset(&ending);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, s);
    ::sigprocmask(on ? SIG_BLOCK : SIG_UNBLOCK, &ending, nullptr);
}

void hostconsignals() { installhandlers(); }

void hostconlock() {}

void hostconunlock() {}

}  // namespace dos
