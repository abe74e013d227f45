// The host console's Windows half (dos/hostconsole.h), through the Windows
// console API: the console's modes, the control handler, reading key events and
// bytes, writing UTF-16 or bytes. The gathered output, the scripted lines, the
// typed line's editing and the keys of 07h and 06h are the shared half's
// (dos/console.cpp); here the console never converts UTF-8.
//
// Output goes to a console as UTF-16 (WriteConsoleW), each byte shown as its code
// page 437 character, whatever the console's own code page; to a file or a pipe
// the bytes go exactly as given. An open last line is ended on a console, as the
// command interpreter begins its prompt on a new line.
//
// Input from a console: while the program runs the console is in raw form (no
// line input, no echo, no processed input, so Ctrl-C is a key, and no terminal
// sequences for the special keys); its modes are
// put back on every way out: the program's end, and Ctrl-Break, closing the
// window, logging off and shutting down through a console control handler, after
// which the program ends as Windows ends it. Wine's console on a terminal that is
// its controlling terminal gives Ctrl-C as a control event even in raw form: the
// handler hands it on as the Ctrl-C key. Keys come from ReadConsoleInputW,
// which sleeps until an event arrives, decoded by dos/winkeys.h. Windows has no
// job control: Ctrl-Z is a control byte like the others.
//
// Scripted input comes from a file or a pipe; the standard streams are read and
// written in binary form.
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
#include "dos/hostconsole.h"
#include "dos/winkeys.h"

namespace dos {

namespace {

constexpr int InSize = 4096;
constexpr int WideChunk = 4096;  // the output's characters converted and written at a time
static_assert(WINKEY_NONE == KEY_NONE && WINKEY_REFUSED == KEY_REFUSED && WINKEY_EXTENDED == KEY_EXTENDED,
              "the decoded keys are the console's keys");
constexpr DWORD VTINPUT = 0x0200;  // ENABLE_VIRTUAL_TERMINAL_INPUT, which older headers lack

// The output; the control handler, on its own thread, writes the gathered output
// out too, under the lock.
HANDLE outh = INVALID_HANDLE_VALUE;
bool outconsole = false;
CRITICAL_SECTION outlock;
bool lockready = false;

// The console's modes before raw form, put back on every way out.
HANDLE inh = INVALID_HANDLE_VALUE;
DWORD savedmode = 0;
volatile LONG rawon = 0;
volatile LONG holding = 0;  // the stops are held off (hostconhold)

// Input.
unsigned char inbuf[InSize];
int inpos = 0;
int inlen = 0;
bool ineof = false;
int repeats = 0;      // further copies of the last key (a key held down)
int repeatkey = 0;
WinKeyState keystate;
bool handlers = false;

void lockout() {
    if (!lockready) {
        InitializeCriticalSection(&outlock);
        lockready = true;
    }
    EnterCriticalSection(&outlock);
}

void unlockout() { LeaveCriticalSection(&outlock); }

/// Writes bytes to the output: to a console as their characters, else as they are.
void writeall(const char* p, long n) {
    if (n <= 0 || outh == INVALID_HANDLE_VALUE || outh == nullptr) return;
    if (outconsole) {
        wchar_t wide[WideChunk];
        while (n > 0) {
            int part = n < WideChunk ? static_cast<int>(n) : WideChunk;
            for (int k = 0; k < part; ++k) wide[k] = static_cast<wchar_t>(winchar(static_cast<unsigned char>(p[k])));
            const wchar_t* w = wide;
            DWORD left = static_cast<DWORD>(part);
            while (left > 0) {
                DWORD put = 0;
                if (!WriteConsoleW(outh, w, left, &put, nullptr) || put == 0) return;
                w += put;
                left -= put;
            }
            p += part;
            n -= part;
        }
        return;
    }
    while (n > 0) {
        DWORD put = 0;
        if (!WriteFile(outh, p, static_cast<DWORD>(n), &put, nullptr) || put == 0) return;  // the output has gone
        p += put;
        n -= static_cast<long>(put);
    }
}

/// Puts the console back as it was.
void restoreconsole() {
    if (InterlockedExchange(&rawon, 0) != 0) SetConsoleMode(inh, savedmode);
}

/// Ctrl-C as the console's key event that a console in raw form gives for it,
/// added to the input: Wine's console on a terminal gives Ctrl-C as a control
/// event whatever the console's modes. TRUE when it was added.
bool ctrlckey() {
    INPUT_RECORD rec[2] = {};
    for (int k = 0; k < 2; ++k) {
        rec[k].EventType = KEY_EVENT;
        KEY_EVENT_RECORD& key = rec[k].Event.KeyEvent;
        key.bKeyDown = k == 0;
        key.wRepeatCount = 1;
        key.wVirtualKeyCode = 'C';
        key.wVirtualScanCode = 46;
        key.uChar.UnicodeChar = 3;
        key.dwControlKeyState = LEFT_CTRL_PRESSED;
    }
    DWORD put = 0;
    return WriteConsoleInputW(inh, rec, 2, &put) && put == 2;
}

/// Ctrl-C while the console is in raw form: the key, read as it is read from a
/// Windows console. Ctrl-Break, a closed window, logging off, shutting down (and
/// Ctrl-C while the input is not the console): the pending output, the console
/// put back, the files this run made removed, then Windows' own handling, which
/// ends the program.
BOOL WINAPI oncontrol(DWORD type) {
    if (type == CTRL_C_EVENT && rawon && ctrlckey()) return TRUE;
    // Steps held whole (a save's renames) are let finish first, within the few
    // seconds Windows gives a closing console.
    for (int waited = 0; holding != 0 && waited < 400; ++waited) Sleep(10);
    finishoutput();
    restoreconsole();
    removemade();
    return FALSE;
}

extern "C" void atend() {
    finishoutput();
    restoreconsole();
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

/// The next scripted input byte, or KEY_END.
int nextbyte() {
    if (!fillin()) return KEY_END;
    return inbuf[inpos++];
}

/// Whether a console event is waiting.
bool eventwaiting() {
    DWORD n = 0;
    return GetNumberOfConsoleInputEvents(inh, &n) && n > 0;
}

/// The next key from the console: a byte, KEY_EXTENDED + a scan code, KEY_REFUSED
/// for a character the code page lacks, or KEY_END. With `wait` FALSE, KEY_NONE
/// when no key is waiting. A waiting program sleeps in ReadConsoleInputW.
int consolekey(bool wait) {
    if (repeats > 0) {
        --repeats;
        return repeatkey;
    }
    for (;;) {
        if (!wait && !eventwaiting()) return KEY_NONE;
        INPUT_RECORD rec;
        DWORD got = 0;
        if (!ReadConsoleInputW(inh, &rec, 1, &got)) return KEY_END;  // the console has gone
        if (got == 0 || rec.EventType != KEY_EVENT) continue;       // mouse, focus, a resized window
        const KEY_EVENT_RECORD& k = rec.Event.KeyEvent;
        WinKey e;
        e.down = k.bKeyDown != 0;
        e.vk = k.wVirtualKeyCode;
        e.scan = k.wVirtualScanCode;
        e.unit = static_cast<unsigned>(k.uChar.UnicodeChar);
        e.state = k.dwControlKeyState;
        int key = winkey(keystate, e);
        if (key == KEY_NONE) continue;
        if (e.down && k.wRepeatCount > 1) {
            repeats = k.wRepeatCount - 1;
            repeatkey = key;
        }
        return key;
    }
}

/// Installs the control handler and the end of the program's clean-up, once.
void installhandlers() {
    if (handlers) return;
    handlers = true;
    SetConsoleCtrlHandler(oncontrol, TRUE);
    std::atexit(atend);
}

}  // namespace

ConsoleMode hostconmode() {
    if (inh == INVALID_HANDLE_VALUE) inh = GetStdHandle(STD_INPUT_HANDLE);
    if (outh == INVALID_HANDLE_VALUE) outh = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    ConsoleMode m;
    m.interactive = inh != nullptr && inh != INVALID_HANDLE_VALUE && GetConsoleMode(inh, &mode) != 0;
    outconsole = outh != nullptr && outh != INVALID_HANDLE_VALUE && GetConsoleMode(outh, &mode) != 0;
    m.outterminal = outconsole;
    return m;
}

void hostconstart() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    bool interactive = consolemode().interactive;
    installhandlers();
    DWORD mode = 0;
    if (interactive && !rawon && GetConsoleMode(inh, &mode)) {
        savedmode = mode;
        // Without terminal sequences for the special keys, too: they come as key events.
        DWORD raw = mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                                               VTINPUT);
        if (SetConsoleMode(inh, raw)) InterlockedExchange(&rawon, 1);
    }
}

void hostconstop() { restoreconsole(); }

void hostconuse(int in, int out) {
    intptr_t inhandle = _get_osfhandle(in);
    intptr_t outhandle = _get_osfhandle(out);
    inh = inhandle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(inhandle);
    outh = outhandle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(outhandle);
    inpos = 0;
    inlen = 0;
    ineof = false;
    repeats = 0;
    keystate = WinKeyState{};
}

int hostconkey(bool wait) { return consolekey(wait); }

int hostconbyte() { return nextbyte(); }

void hostconwrite(const char* p, long n) { writeall(p, n); }

void hostconhold(bool on) { InterlockedExchange(&holding, on ? 1 : 0); }

void hostconsignals() { installhandlers(); }

void hostconlock() { lockout(); }

void hostconunlock() { unlockout(); }

}  // namespace dos
