// The host console: scripted input through a pipe, and keys and the typed line
// from a pseudo-terminal in raw mode, on a UTF-8 and on the C locale; the line
// end written when the program ends on a terminal.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "testsupport/host_test.h"

using namespace std::string_literals;

namespace {

/// The status of every stop, in order.
std::vector<int>& stops = hosttest::statuses;

using hosttest::drain;

class HostConsole : public ::testing::Test {
protected:
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int master = -1;
    int slave = -1;
    dos::HostCalls saved{};

    std::string oldlocale;
    bool hadlocale = false;

    void SetUp() override {
        saved = dos::host;
        hosttest::recordstops();
        ASSERT_EQ(hosttest::outputpipe(out), 0);
        const char* l = std::getenv("LC_ALL");
        hadlocale = l != nullptr;
        if (l) oldlocale = l;
        locale("C");
    }
    void TearDown() override {
        dos::conuse(0, 1);
        dos::host = saved;
        for (int fd : {in[0], out[0], out[1], master, slave}) {
            if (fd >= 0) ::close(fd);
        }
        if (hadlocale) {
            ::setenv("LC_ALL", oldlocale.c_str(), 1);
        } else {
            ::unsetenv("LC_ALL");
        }
    }
    /// The locale the console sees from the next script() or terminal() on.
    void locale(const char* name) { ::setenv("LC_ALL", name, 1); }
    /// Scripted input: the bytes of `keys` through a pipe.
    void script(const std::string& keys) {
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        ::close(in[1]);
        dos::conuse(in[0], out[1]);
    }
    /// A pseudo-terminal in raw mode as the keyboard.
    void terminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        struct termios t;
        ASSERT_EQ(::tcgetattr(slave, &t), 0);
        ::cfmakeraw(&t);
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
        dos::conuse(slave, out[1]);
    }
    void type(const std::string& keys) {
        ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        struct pollfd p = {slave, POLLIN, 0};
        ::poll(&p, 1, 1000);  // the keys have arrived at the terminal
    }
    std::string output() { return drain(out[0]); }
};

TEST_F(HostConsole, ScriptedKeys) {
    script("yes\r\n\n\r\n\0\nQ\n\x1b\nlast"s);
    EXPECT_EQ(dos::conpoll(), 0);  // nothing ever waits on a script
    EXPECT_EQ(dos::conwait(), 'y');
    EXPECT_EQ(dos::conwait(), 13);  // an empty line is Enter
    EXPECT_EQ(dos::conwait(), 13);  // so is a line of only CR
    EXPECT_EQ(dos::conwait(), 'Q');  // the NUL line is no key
    EXPECT_EQ(dos::conwait(), 27);
    EXPECT_EQ(dos::conwait(), 'l');  // a last line without LF counts
    EXPECT_TRUE(stops.empty());
    EXPECT_EQ(output(), "");  // keys are not echoed
    dos::conwait();
    EXPECT_EQ(stops, std::vector<int>{1});
    EXPECT_EQ(output(), "\r\nNo more input - exiting program.");
}

TEST_F(HostConsole, ScriptedLines) {
    const std::string longline(300, 'x');
    script("a\tb\x1a" "c\0d\r\n" "junk\x1b" "kept\n" "\xe9t\xe9\x7f\n"s + longline + "\nr\rs\r\n");
    struct Case { std::string want; };
    // The C locale: bytes above 127 pass as they are.
    const Case cases[] = {{"abcd"}, {"kept"}, {"\xe9t\xe9"}, {std::string(255, 'x')}, {"rs"}};
    std::string echoed;
    for (const Case& c : cases) {
        std::string line;
        EXPECT_EQ(dos::conline(line), static_cast<int>(c.want.size()));
        EXPECT_EQ(line, c.want);
        echoed += c.want + "\r";
    }
    EXPECT_EQ(output(), echoed);
    EXPECT_TRUE(stops.empty());
}

TEST_F(HostConsole, ScriptedCtrlCAndEnd) {
    script("abc\x03rest\nnext\n");
    std::string line;
    dos::conline(line);
    EXPECT_EQ(stops, std::vector<int>{2});
    EXPECT_EQ(line, "");
    EXPECT_EQ(output(), "");
    EXPECT_EQ(dos::conended(), 1);
    EXPECT_EQ(dos::conwait(), 3);  // after the end every key is Ctrl-C, at once
    ::close(in[0]);
    in[0] = -1;
    stops.clear();
    script("");
    EXPECT_EQ(dos::conended(), 0);
    dos::conline(line);
    EXPECT_EQ(stops, std::vector<int>{1});
    EXPECT_EQ(output(), "\r\nNo more input - exiting program.");
}

TEST_F(HostConsole, TerminalSpecialKeys) {
    terminal();
    struct Case { const char* keys; std::vector<int> codes; };
    const Case cases[] = {
        {"\x1b[A", {0, 72}},    {"\x1b[B", {0, 80}},     {"\x1b[D", {0, 75}},    {"\x1b[C", {0, 77}},
        {"\x1bOP", {0, 59}},    {"\x1b[21~", {0, 68}},   {"\x1b[H", {0, 71}},    {"\x1b[4~", {0, 79}},
        {"\x1b[3~", {0, 83}},   {"\x1b[1;5A", {0, 72}},  {"\x1b[[B", {0, 60}},   {"\x1b[15;2~", {0, 63}},
        {"\x1b[99~z", {'z'}},   // unknown sequences are dropped whole
        {"\x1bxq", {'q'}},      {"\x1b[1234567890123456789012345678901234567890~z", {'z'}},
        {"\x1b\x1b[A", {27, 0, 72}},
        {"a\r\x03", {'a', 13, 3}},
    };
    for (const Case& c : cases) {
        type(c.keys);
        for (int code : c.codes) EXPECT_EQ(dos::conwait(), code) << c.keys;
        EXPECT_EQ(dos::conpoll(), 0) << c.keys;  // nothing left over
    }
}

TEST_F(HostConsole, TerminalLoneEscapeAndPoll) {
    terminal();
    type("\x1b");
    EXPECT_EQ(dos::conwait(), 27);  // after 50 ms without a further byte
    type("k\x1b[A");
    EXPECT_EQ(dos::conpoll(), 'k');
    EXPECT_EQ(dos::conpoll(), 72);  // a special key is taken whole by the poll
    EXPECT_EQ(dos::conpoll(), 0);
}

TEST_F(HostConsole, TerminalLineEditing) {
    terminal();
    struct Case { std::string keys; std::string want; std::string echo; };
    const Case cases[] = {
        {"ab\x7f" "c\r", "ac", "ab\b \bc\r"},
        {"\bx\x08y\r", "y", "x\b \by\r"},
        {"a\x1b[Ab\tc\n", "abc", "a\ab\ac\r"},
        {"\xe9\r", "\xe9", "\xe9\r"},  // the C locale: bytes pass as they are
        {std::string(256, 'w') + "\r", std::string(255, 'w'), std::string(255, 'w') + "\a\r"},
    };
    for (const Case& c : cases) {
        type(c.keys);
        std::string line;
        EXPECT_EQ(dos::conline(line), static_cast<int>(c.want.size()));
        EXPECT_EQ(line, c.want);
        EXPECT_EQ(output(), c.echo);
    }
    // Escape typed by a person: no further byte follows within 50 ms.
    type("old\x1b");
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        type("new\r");
    });
    std::string fresh;
    EXPECT_EQ(dos::conline(fresh), 3);
    later.join();
    EXPECT_EQ(fresh, "new");
    EXPECT_EQ(output(), "old\\\r\nnew\r");
    type("abc\x03");
    std::string line;
    dos::conline(line);
    EXPECT_EQ(stops, std::vector<int>{2});
    EXPECT_EQ(output(), "abc");
}

// Typed lines with characters above 127: on a UTF-8 locale a UTF-8 character is
// taken as its code page 437 byte and echoed as typed; one the code page lacks and
// malformed UTF-8 ring the bell; Backspace erases the whole character. On the C
// locale the bytes pass as they are, Backspace erasing one.
const char* const UTF8 = "C.UTF-8";
struct AccentCase {
    const char* locale;
    std::string keys;
    std::string want;  // the stored answer, in code page 437
    std::string echo;
};
const AccentCase TypedAccents[] = {
    {UTF8, "\u00e9ch\u00e9ance\r", "\x82" "ch\x82" "ance", "\u00e9ch\u00e9ance\r"},
    {UTF8, "G\u00e2teaux\r", "G\x83teaux", "G\u00e2teaux\r"},
    {UTF8, "Caf\u00e9\x7f\x7f" "e Budget\r", "Cae Budget", "Caf\u00e9\b \b\b \be Budget\r"},
    {UTF8, "AB\u00e9\x7f\r", "AB", "AB\u00e9\b \b\r"},
    {UTF8, "\u20ac5\r", "5", "\a5\r"},                          // not in the code page
    {UTF8, "x\U0001F600\x7f\r", "", "x\a\b \b\r"},             // Backspace erases the x
    {UTF8, "\u2554\u2550\u00df\r", "\xc9\xcd\xe1", "\u2554\u2550\u00df\r"},
    {UTF8, "\xe9t\r", "t", "\at\r"},                             // a lone Latin-1 byte
    {UTF8, "\xc3" "A\r", "A", "\aA\r"},                          // a cut-off character
    {UTF8, "\xc0\xa9\xed\xa0\x80!\r", "!", "\a\a\a!\r"},  // C0, a stray A9, a surrogate
    {"C", "\u00e9\r", "\xc3\xa9", "\xc3\xa9\r"},
    {"C", "\u00e9\x7f\r", "\xc3", "\xc3\xa9\b \b\r"},
    {"C", "\x82\u20ac\r", "\x82\xe2\x82\xac", "\x82\xe2\x82\xac\r"},
};

TEST_F(HostConsole, TerminalCharactersAbove127) {
    for (const AccentCase& c : TypedAccents) {
        locale(c.locale);
        terminal();
        type(c.keys);
        std::string line;
        EXPECT_EQ(dos::conline(line), static_cast<int>(c.want.size())) << c.locale << " " << c.keys;
        EXPECT_EQ(line, c.want) << c.locale << " " << c.keys;
        EXPECT_EQ(output(), c.echo) << c.locale << " " << c.keys;
        ::close(master);
        ::close(slave);
        master = slave = -1;
    }
}

TEST_F(HostConsole, ScriptedCharactersAbove127) {
    // A script's lines are taken as a terminal takes them, without the bell and
    // without Backspace (127 is a dropped control byte).
    struct Case { const char* locale; std::string line; std::string want; std::string echo; };
    const Case cases[] = {
        {UTF8, "\u00e9ch\u00e9ance", "\x82" "ch\x82" "ance", "\u00e9ch\u00e9ance\r"},
        {UTF8, "G\u00e2teaux \u20ac\U0001F600!", "G\x83teaux !", "G\u00e2teaux !\r"},
        {UTF8, "\xe9t\xe9\xc3", "t", "t\r"},
        {"C", "\u00e9\x82", "\xc3\xa9\x82", "\xc3\xa9\x82\r"},
    };
    for (const Case& c : cases) {
        locale(c.locale);
        script(c.line + "\n");
        std::string line;
        EXPECT_EQ(dos::conline(line), static_cast<int>(c.want.size())) << c.locale << " " << c.line;
        EXPECT_EQ(line, c.want) << c.locale << " " << c.line;
        EXPECT_EQ(output(), c.echo) << c.locale << " " << c.line;
        ::close(in[0]);
        in[0] = -1;
    }
}

TEST_F(HostConsole, KeysAbove127) {
    locale(UTF8);
    terminal();
    type("\u00e9\u20acy");
    EXPECT_EQ(dos::conwait(), 0x82);
    EXPECT_EQ(dos::conwait(), 'y');  // the euro sign rang the bell and was passed over
    EXPECT_EQ(output(), "\a");
    type("\U0001F600\u00e9");
    EXPECT_EQ(dos::conpoll(), 0x82);  // emptying the keyboard passes over it silently
    EXPECT_EQ(dos::conpoll(), 0);
    EXPECT_EQ(output(), "");
    ::close(master);
    ::close(slave);
    master = slave = -1;
    script("\u00e9\n\u20ac\n\u20acn\n");
    EXPECT_EQ(dos::conwait(), 0x82);
    EXPECT_EQ(dos::conwait(), 'n');  // a line of only a refused character is no key
    ::close(in[0]);
    in[0] = -1;
    locale("C");
    script("\u00e9\n");
    EXPECT_EQ(dos::conwait(), 0xc3);
}

TEST_F(HostConsole, OutputAbove127) {
    const std::string text = "Caf\x82 \xc9\xcd\xbb \x07\x08\x7f\r\n";
    struct Case { const char* locale; std::string shown; };
    const Case cases[] = {
        {UTF8, "Caf\u00e9 \u2554\u2550\u2557 \x07\x08\x7f\r\n"},  // control bytes stay
        {"en_GB.utf8", "Caf\u00e9 \u2554\u2550\u2557 \x07\x08\x7f\r\n"},
        {"C", text},
        {"fr_FR.ISO-8859-1", text},
    };
    for (const Case& c : cases) {
        locale(c.locale);
        dos::conuse(0, out[1]);
        dos::constring(text);
        EXPECT_EQ(output(), c.shown) << c.locale;
    }
    // LC_ALL decides over LC_CTYPE and LANG.
    ::unsetenv("LC_ALL");
    const char* const ctype = std::getenv("LC_CTYPE");
    std::string oldctype = ctype ? ctype : "";
    ::setenv("LC_CTYPE", "C.UTF-8", 1);
    dos::conuse(0, out[1]);
    dos::conout(0x82);
    EXPECT_EQ(output(), "\u00e9");
    if (ctype) ::setenv("LC_CTYPE", oldctype.c_str(), 1); else ::unsetenv("LC_CTYPE");
}

TEST_F(HostConsole, LastLineEndedOnATerminal) {
    // Output to a terminal: a line left open gets CR LF when the program ends;
    // output to a pipe never does.
    struct Case { std::string shown; bool tty; std::string after; };
    const Case cases[] = {
        {"Exiting program at user request.", true, "Exiting program at user request.\r\n"},
        {"abc\r\n", true, "abc\r\n"},
        {"abc\r\n\a", true, "abc\r\n\a"},
        {"", true, ""},
        {"Exiting program at user request.", false, "Exiting program at user request."},
    };
    for (const Case& c : cases) {
        if (c.tty) {
            terminal();
            dos::conuse(slave, slave);
        } else {
            dos::conuse(0, out[1]);
        }
        dos::constring(c.shown);
        dos::consolestop();
        std::string shown;
        if (c.tty) {
            char buf[256];
            struct pollfd p = {master, POLLIN, 0};
            while (::poll(&p, 1, 100) > 0) {
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n <= 0) break;
                shown.append(buf, static_cast<size_t>(n));
            }
            ::close(master);
            ::close(slave);
            master = slave = -1;
        } else {
            shown = output();
        }
        EXPECT_EQ(shown, c.after) << c.shown;
    }
}

TEST_F(HostConsole, TerminalHangUpEndsInput) {
    terminal();
    ::close(master);
    master = -1;
    EXPECT_EQ(dos::conpoll(), 0);
    dos::conwait();
    EXPECT_EQ(stops, std::vector<int>{1});
    EXPECT_EQ(output(), "\r\nNo more input - exiting program.");
}

}  // namespace
