// The console output layer: the column count and tabto, seen through the bytes
// the platform writes to a pipe.
#include "console/console.h"

#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "testsupport/host_test.h"

namespace {

/// Console output goes to a pipe that the test reads back; no input.
class ConsoleOutput : public ::testing::Test {
protected:
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};

    void SetUp() override {
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(hosttest::outputpipe(out), 0);
        ::close(in[1]);
        dos::conuse(in[0], out[1]);
        newline();
        written();
    }
    void TearDown() override {
        dos::conuse(0, 1);
        ::close(in[0]);
        ::close(out[0]);
        ::close(out[1]);
    }
    /// Everything written since the last call.
    std::string written() { return hosttest::drain(out[0]); }
};

TEST_F(ConsoleOutput, ColumnCount) {
    EXPECT_EQ(curcol(), 1);
    showtext("");
    EXPECT_EQ(curcol(), 1);
    EXPECT_EQ(written(), "");
    showtext("abc");
    EXPECT_EQ(curcol(), 4);
    showtext("\r\n");  // line ends inside a text count like any character
    EXPECT_EQ(curcol(), 6);
    ringbell();
    EXPECT_EQ(curcol(), 6);
    EXPECT_EQ(written(), "abc\r\n\a");
    newline();
    EXPECT_EQ(curcol(), 1);
    showline("xy");
    EXPECT_EQ(curcol(), 1);
    EXPECT_EQ(written(), "\r\nxy\r\n");
}

TEST_F(ConsoleOutput, TabTo) {
    struct Case { const char* before; Int column; const char* want; };
    const Case cases[] = {
        {"", 5, "    "},
        {"abcd", 5, "abcd"},
        {"abcdefgh", 5, "abcdefgh\r\n    "},
        {"", 1, ""},
        {"ab", 2, "ab\r\n "},
    };
    for (const Case& c : cases) {
        newline();
        written();
        showtext(c.before);
        EXPECT_EQ(tabto(c.column), c.column);
        EXPECT_EQ(curcol(), c.column);
        EXPECT_EQ(written(), c.want) << c.before << " to " << c.column;
    }
}

TEST_F(ConsoleOutput, BytesPassUnchanged) {
    // On the C locale the platform writes every byte as it is.
    const char* const before = std::getenv("LC_ALL");
    const std::string kept = before ? before : "";
    ::setenv("LC_ALL", "C", 1);
    dos::conuse(in[0], out[1]);
    Text all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    showtext(all);
    EXPECT_EQ(written(), all);  // byte 255 included, although 06h reads a key with it
    EXPECT_EQ(curcol(), 256);
    if (before) ::setenv("LC_ALL", kept.c_str(), 1); else ::unsetenv("LC_ALL");
}

TEST_F(ConsoleOutput, WrittenOutAtLineEnds) {
    showtext("Checking that directory, just a moment please...\r\n");
    char buf[128];
    ssize_t n = ::read(out[0], buf, sizeof buf);  // no flush asked for
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "Checking that directory, just a moment please...\r\n");
    showtext("held");
    EXPECT_LT(::read(out[0], buf, sizeof buf), 0);  // gathered until the next line end or read
    EXPECT_EQ(written(), "held");
}

}  // namespace
