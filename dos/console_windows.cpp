// The host console on Windows: DOS console output, key input and the typed line
// through the Windows console API.
//
// Output is gathered in a fixed buffer and written out after every LF byte, before
// every keyboard read and on every way out. To a console it goes as UTF-16
// (WriteConsoleW), each byte shown as its code page 437 character, whatever the
// console's own code page; to a file or a pipe the bytes go exactly as given.
// When the program ends with its output on a console and its last output did not
// end a line, CR LF ends it, as the command interpreter begins its prompt on a
// new line.
//
// Input from a console: while the program runs the console is in raw form (no
// line input, no echo, no processed input, so Ctrl-C is a key, and no terminal
// sequences for the special keys); its modes are
// put back on every way out: the program's end, and Ctrl-Break, closing the
// window, logging off and shutting down through a console control handler, after
// which the program ends as Windows ends it. Keys come from ReadConsoleInputW,
// which sleeps until an event arrives, decoded by dos/winkeys.h. Windows has no
// job control: Ctrl-Z is a control byte like the others.
//
// Scripted input (standard input is a file or a pipe): one line per answer. Lines
// end at LF, a CR right before the LF is dropped, a last line without LF counts.
// The standard streams are read and written in binary form.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/dos.h"
#include "dos/winkeys.h"

namespace dos {

namespace {

constexpr int OutSize = 4096;
constexpr int InSize = 4096;
constexpr int LineMax = 255;
constexpr int EndKey = -3;     // the input has ended
constexpr int Extended = WINKEY_EXTENDED;
constexpr DWORD VTINPUT = 0x0200;  // ENABLE_VIRTUAL_TERMINAL_INPUT, which older headers lack

// Gathered output; the control handler, on its own thread, writes it out too.
char outbuf[OutSize];
int outlen = 0;
HANDLE outh = INVALID_HANDLE_VALUE;
bool outconsole = false;
bool lineopen = false;  // the last output did not end a line
CRITICAL_SECTION outlock;
bool lockready = false;

// The console's modes before raw form, put back on every way out.
HANDLE inh = INVALID_HANDLE_VALUE;
DWORD savedmode = 0;
volatile LONG rawon = 0;

// Input.
bool modeknown = false;
bool interactive = false;  // standard input is a console
unsigned char inbuf[InSize];
int inpos = 0;
int inlen = 0;
bool ineof = false;
int pendingscan = 0;  // the scan code that follows a 0 from 07h
int repeats = 0;      // further copies of the last key (a key held down)
int repeatkey = 0;
WinKeyState keystate;
bool stopped = false;
bool handlers = false;

const char NoMoreInput[] = "\r\nNo more input - exiting program.";

void lockout() {
    if (!lockready) {
        InitializeCriticalSection(&outlock);
        lockready = true;
    }
    EnterCriticalSection(&outlock);
}

void unlockout() { LeaveCriticalSection(&outlock); }

/// Writes bytes to the output: to a console as their characters, else as they are.
void writeall(const char* p, int n) {
    if (n <= 0 || outh == INVALID_HANDLE_VALUE || outh == nullptr) return;
    if (outconsole) {
        wchar_t wide[OutSize];
        for (int k = 0; k < n; ++k) wide[k] = static_cast<wchar_t>(winchar(static_cast<unsigned char>(p[k])));
        const wchar_t* w = wide;
        DWORD left = static_cast<DWORD>(n);
        while (left > 0) {
            DWORD put = 0;
            if (!WriteConsoleW(outh, w, left, &put, nullptr) || put == 0) return;
            w += put;
            left -= put;
        }
        return;
    }
    while (n > 0) {
        DWORD put = 0;
        if (!WriteFile(outh, p, static_cast<DWORD>(n), &put, nullptr) || put == 0) return;  // the output has gone
        p += put;
        n -= static_cast<int>(put);
    }
}

/// Writes out the gathered output.
void flushout() {
    lockout();
    int n = outlen;
    outlen = 0;
    writeall(outbuf, n);
    unlockout();
}

/// Ends an open last line on a console with CR LF.
void endline() {
    lockout();
    if (outconsole && lineopen) {
        writeall("\r\n", 2);
        lineopen = false;
    }
    unlockout();
}

/// Puts the console back as it was.
void restoreconsole() {
    if (InterlockedExchange(&rawon, 0) != 0) SetConsoleMode(inh, savedmode);
}

/// Ctrl-Break, a closed window, logging off, shutting down (and Ctrl-C while the
/// input is not the console): the pending output, the console put back, then
/// Windows' own handling, which ends the program.
BOOL WINAPI oncontrol(DWORD) {
    flushout();
    endline();
    restoreconsole();
    return FALSE;
}

extern "C" void atend() {
    flushout();
    endline();
    restoreconsole();
}

/// Learns where input comes from and where output goes, once.
void knowmode() {
    if (modeknown) return;
    if (inh == INVALID_HANDLE_VALUE) inh = GetStdHandle(STD_INPUT_HANDLE);
    if (outh == INVALID_HANDLE_VALUE) outh = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    interactive = inh != nullptr && inh != INVALID_HANDLE_VALUE && GetConsoleMode(inh, &mode) != 0;
    outconsole = outh != nullptr && outh != INVALID_HANDLE_VALUE && GetConsoleMode(outh, &mode) != 0;
    modeknown = true;
}

/// Scripted input: makes sure a byte is buffered, waiting as long as it takes.
/// TRUE when a byte is there.
bool fillin() {
    if (inpos < inlen) return true;
    if (ineof) return false;
    DWORD got = 0;
    if (!ReadFile(inh, inbuf, sizeof inbuf, &got, nullptr) || got == 0) {  // the end, a closed pipe
        ineof = true;
        return false;
    }
    inpos = 0;
    inlen = static_cast<int>(got);
    return true;
}

/// The next scripted input byte, or EndKey.
int nextbyte() {
    if (!fillin()) return EndKey;
    return inbuf[inpos++];
}

/// Whether a console event is waiting.
bool eventwaiting() {
    DWORD n = 0;
    return GetNumberOfConsoleInputEvents(inh, &n) && n > 0;
}

/// The next key from the console: a byte, Extended + a scan code, WINKEY_REFUSED
/// for a character the code page lacks, or EndKey. With `wait` FALSE, WINKEY_NONE
/// when no key is waiting. A waiting program sleeps in ReadConsoleInputW.
int consolekey(bool wait) {
    if (repeats > 0) {
        --repeats;
        return repeatkey;
    }
    for (;;) {
        if (!wait && !eventwaiting()) return WINKEY_NONE;
        INPUT_RECORD rec;
        DWORD got = 0;
        if (!ReadConsoleInputW(inh, &rec, 1, &got)) return EndKey;  // the console has gone
        if (got == 0 || rec.EventType != KEY_EVENT) continue;       // mouse, focus, a resized window
        const KEY_EVENT_RECORD& k = rec.Event.KeyEvent;
        WinKey e;
        e.down = k.bKeyDown != 0;
        e.vk = k.wVirtualKeyCode;
        e.scan = k.wVirtualScanCode;
        e.unit = static_cast<unsigned>(k.uChar.UnicodeChar);
        e.state = k.dwControlKeyState;
        int key = winkey(keystate, e);
        if (key == WINKEY_NONE) continue;
        if (e.down && k.wRepeatCount > 1) {
            repeats = k.wRepeatCount - 1;
            repeatkey = key;
        }
        return key;
    }
}

/// Scripted input: reads the next line, giving each byte to `take`. FALSE when
/// the input has ended before any line.
template <class Take>
bool eachline(Take take) {
    int b = nextbyte();
    if (b < 0) return false;
    for (;;) {
        if (b < 0 || b == '\n') return true;
        if (b == '\r') {
            int c = nextbyte();
            if (c < 0 || c == '\n') return true;
            take('\r');
            b = c;
            continue;
        }
        take(b);
        b = nextbyte();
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

/// The typed line from the console, edited as it is typed.
int consoleline(std::string& out) {
    std::string text;
    pendingscan = 0;
    for (;;) {
        flushout();
        int k = consolekey(true);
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
        } else if (k < 0 || k >= Extended || k < 32 || text.size() >= LineMax) {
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

/// Installs the control handler and the end of the program's clean-up, once.
void installhandlers() {
    if (handlers) return;
    handlers = true;
    SetConsoleCtrlHandler(oncontrol, TRUE);
    std::atexit(atend);
}

}  // namespace

int consolestart() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    modeknown = false;
    knowmode();
    stopped = false;
    installhandlers();
    DWORD mode = 0;
    if (interactive && !rawon && GetConsoleMode(inh, &mode)) {
        savedmode = mode;
        // Without terminal sequences for the special keys, too: they come as key events.
        DWORD raw = mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                                               VTINPUT);
        if (SetConsoleMode(inh, raw)) InterlockedExchange(&rawon, 1);
    }
    return 0;
}

int consolestop() {
    flushout();
    endline();
    restoreconsole();
    stopped = true;
    return 0;
}

int conout(int c) {
    lockout();
    if ((c & 0xFF) != 7) lineopen = (c & 0xFF) != '\n';
    outbuf[outlen++] = static_cast<char>(c & 0xFF);
    bool full = (c & 0xFF) == '\n' || outlen >= OutSize;
    unlockout();
    if (full) flushout();
    return c & 0xFF;
}

int constring(const std::string& s) {
    for (char c : s) conout(static_cast<unsigned char>(c));
    return 0;
}

int conpoll() {
    knowmode();
    int k = WINKEY_NONE;
    if (interactive && !stopped) {
        if (pendingscan != 0) {
            k = Extended + pendingscan;
            pendingscan = 0;
        } else {
            // A character the code page lacks, typed ahead, is thrown away like any other key.
            do k = consolekey(false);
            while (k == WINKEY_REFUSED);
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
    for (;;) {
        int k = consolekey(true);
        if (k == EndKey) return endofinput();
        if (k == WINKEY_REFUSED) {  // a character the code page lacks: the bell
            conout(7);
            flushout();
            continue;
        }
        if (k >= Extended) {
            pendingscan = k - Extended;
            return 0;
        }
        return k;
    }
}

int conline(std::string& out) {
    flushout();
    knowmode();
    out.clear();
    if (stopped) return 0;
    return interactive ? consoleline(out) : scriptline(out);
}

int conflush() {
    flushout();
    return 0;
}

int conended() { return stopped ? 1 : 0; }

int conuse(int newin, int newout) {
    flushout();
    intptr_t in = _get_osfhandle(newin);
    intptr_t out = _get_osfhandle(newout);
    inh = in == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(in);
    outh = out == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(out);
    modeknown = false;
    knowmode();
    inpos = 0;
    inlen = 0;
    ineof = false;
    pendingscan = 0;
    repeats = 0;
    keystate = WinKeyState{};
    lineopen = false;
    stopped = false;
    return 0;
}

}  // namespace dos
