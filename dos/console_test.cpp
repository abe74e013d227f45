// The host console: scripted input through a pipe, and keys and the typed line
// from a pseudo-terminal in raw mode.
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

    void SetUp() override {
        saved = dos::host;
        hosttest::recordstops();
        ASSERT_EQ(hosttest::outputpipe(out), 0);
    }
    void TearDown() override {
        dos::conuse(0, 1);
        dos::host = saved;
        for (int fd : {in[0], out[0], out[1], master, slave}) {
            if (fd >= 0) ::close(fd);
        }
    }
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
        {"\xe9\r", "\xe9", "\xe9\r"},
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
