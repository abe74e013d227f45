// The dialogues driven by scripted keys: the script is written into a pipe that the
// platform reads as standard input, and the output is read back from another pipe.
// The program's end is replaced by a recorder, so a stop is an outcome.
#include "console/dialog.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "testsupport/host_test.h"

namespace {

/// The status of every stop, in order.
std::vector<int>& stops = hosttest::statuses;

// Connects the console to pipes for one test: script() supplies the keys and written() returns
// what was shown. Both ends of the output pipe stay open, so one pipe serves every script of a
// test.
class Dialog : public ::testing::Test {
protected:
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    dos::HostCalls saved{};

    void SetUp() override {
        saved = dos::host;
        hosttest::recordstops();
        ASSERT_EQ(hosttest::outputpipe(out), 0);
    }
    void TearDown() override {
        // The console goes back to descriptors 0 and 1 before the pipes are closed, or it would
        // keep numbers that are closed or reused.
        dos::conuse(0, 1);
        dos::host = saved;
        if (in[0] >= 0) ::close(in[0]);
        ::close(out[0]);
        ::close(out[1]);
    }
    /// Starts a script of answers: the lines the user would type.
    void script(const std::string& keys) {
        if (in[0] >= 0) ::close(in[0]);
        ASSERT_EQ(::pipe(in), 0);
        // The whole script is written before anything reads it, so it must fit in the pipe's
        // buffer. Closing the write end afterwards puts end of input right behind the last key.
        ASSERT_EQ(::write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        ::close(in[1]);
        dos::conuse(in[0], out[1]);
        // The column count outlives a case, so it is reset here, and output left from the case
        // before is thrown away.
        colcount = 0;
        written();
    }
    /// Everything written since the last call.
    std::string written() { return hosttest::drain(out[0]); }
};

TEST_F(Dialog, YesNoKeys) {
    struct Case { const char* keys; Int want; const char* shown; };
    const Case cases[] = {
        {"y\n", TRUE, "Go? Yes\r\n"},   {"Y\n", TRUE, "Go? Yes\r\n"},   {",\n", TRUE, "Go? Yes\r\n"},
        {"n\n", FALSE, "Go? No\r\n"},   {"N\n", FALSE, "Go? No\r\n"},   {".\n", FALSE, "Go? No\r\n"},
        {"Q\n\nyes\n", TRUE, "Go? Yes\r\n"},   // Q and Enter are ignored; a line gives its first key
        {"\0\nn\n", FALSE, "Go? No\r\n"},      // a NUL is no key
    };
    for (const Case& c : cases) {
        // length() stops at the leading NUL and gives 0 for the last case; adding 3 passes the
        // NUL, the line end and n, without the final line end.
        script(std::string(c.keys, std::char_traits<char>::length(c.keys) + (c.keys[0] == 0 ? 3 : 0)));
        EXPECT_EQ(askyesno("Go?"), c.want) << c.keys;
        EXPECT_EQ(written(), c.shown) << c.keys;
        EXPECT_TRUE(stops.empty());
    }
}

TEST_F(Dialog, YesNoPromptSpacing) {
    struct Case { const char* prompt; const char* shown; };
    // A blank is added only when the prompt does not already end in one, so the first two cases
    // show the same; an empty prompt still gets it.
    const Case cases[] = {{"Again?", "Again? Yes\r\n"}, {"Again? ", "Again? Yes\r\n"}, {"", " Yes\r\n"}};
    for (const Case& c : cases) {
        script("y\n");
        askyesno(c.prompt);
        EXPECT_EQ(written(), c.shown);
    }
}

TEST_F(Dialog, UserStopsAtOneKeyAnswers) {
    for (const char* keys : {"\x1b\n", "\x03\n", "\x1b"}) {
        stops.clear();
        script(keys);
        // The recorder returns where the real program would end, so askyesno must still come back
        // with a value, here FALSE.
        EXPECT_EQ(askyesno("Go?"), FALSE);
        EXPECT_EQ(stops, std::vector<int>{STATUS_USER});
        EXPECT_EQ(written(), "Go? \r\nExiting program at user request.");
    }
}

// Keys that the keyboard reader has taken ahead are handed out in the order typed:
// two polls take two keys, and the second readkey gives the second key, not the
// next one typed.
TEST_F(Dialog, KeysTakenAheadComeInOrder) {
    // This test needs a terminal, not a pipe, so it bypasses script() and in[0] stays -1. O_NOCTTY
    // keeps the terminal from becoming the controlling one of the test process.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios t;
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    ::cfmakeraw(&t);
    // Raw mode hands over bytes without waiting for a line end; in line mode abc, with no Enter,
    // would not be readable.
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
    dos::conuse(slave, out[1]);
    ASSERT_EQ(::write(master, "abc", 3), 3);
    // Waits up to one second for the bytes to reach the slave side, because keyready itself never
    // waits and could otherwise run too early.
    struct pollfd p = {slave, POLLIN, 0};
    ::poll(&p, 1, 1000);
    EXPECT_EQ(keyready(), TRUE);
    EXPECT_EQ(keyready(), TRUE);
    EXPECT_EQ(readkey(), "a");
    EXPECT_EQ(readkey(), "b");
    EXPECT_EQ(readkey(), "c");
    EXPECT_EQ(keyready(), FALSE);
    dos::conuse(0, 1);
    ::close(slave);
    ::close(master);
}

TEST_F(Dialog, EndOfInputStopsWithStatusOne) {
    // Q and the line end are no answers, so the question is still open when the input runs out;
    // that gives STATUS_FAIL, not STATUS_USER.
    script("Q\n");
    EXPECT_EQ(askyesno("Go?"), FALSE);
    EXPECT_EQ(stops, std::vector<int>{STATUS_FAIL});
    EXPECT_EQ(written(), "Go? \r\nNo more input - exiting program.");
    script("");
    EXPECT_EQ(askline("Name?"), "");
    EXPECT_EQ(written(), "Name? \r\nNo more input - exiting program.");
}

TEST_F(Dialog, ShortMenuTakesOneKey) {
    const std::string list =
        "1)   Create an Account Spreadsheet\r\n2)   Extract Account Information\r\n"
        "3)   Use Predefined Budget Template\r\n\r\n";
    struct Case { const char* prompt; const char* keys; Int want; std::string shown; };
    // In the first case 4, 9 and x are passed over without an echo and 2 is taken. A prompt of
    // blanks only counts as empty and brings the standard question.
    const Case cases[] = {
        {"", "4\n9\nx\n2\n", 2, list + "Please select desired function, or 0 to quit: 2\r\n\r\n"},
        {"   ", "0\n", 0, list + "Please select desired function, or 0 to quit: 0\r\n\r\n"},
        {"Pick: ", "3\n", 3, list + "Pick: 3\r\n\r\n"},
    };
    for (const Case& c : cases) {
        script(c.keys);
        UMSTART(3);
        UMITEM(1, "Create an Account Spreadsheet");
        UMITEM(2, "Extract Account Information");
        UMITEM(3, "Use Predefined Budget Template");
        EXPECT_EQ(UMSELECT(c.prompt), c.want) << c.keys;
        EXPECT_EQ(written(), c.shown) << c.keys;
        EXPECT_TRUE(stops.empty());
    }
}

TEST_F(Dialog, EscapeAtMenuStops) {
    script("\x1b\n");
    UMSTART(2);
    UMITEM(1, "a");
    UMITEM(2, "b");
    // This 0 is the same value as a chosen 0; only the recorded status tells the two apart.
    EXPECT_EQ(UMSELECT(""), 0);
    EXPECT_EQ(stops, std::vector<int>{STATUS_USER});
    EXPECT_EQ(written(), "1)   a\r\n2)   b\r\n\r\nPlease select desired function, or 0 to quit: "
                         "\r\nExiting program at user request.");
}

TEST_F(Dialog, LongMenuTakesTypedLine) {
    std::string list;
    for (int i = 1; i <= 12; ++i) list += std::to_string(i) + ")   item\r\n";
    list += "\r\n";
    const std::string ask = "Please select desired function, or 0 to quit: ";
    struct Case { const char* keys; Int want; std::string shown; };
    // In the second case 13 exceeds the 12 items, 1a is not all digits and a leading blank is
    // refused; each brings the question again, but not the list. An empty line means 0.
    const Case cases[] = {
        {"12\n", 12, list + ask + " 12\r\r\n\r\n\r\n"},
        {"13\n1a\n 1\n7\n", 7, list + ask + " 13\r\r\n" + ask + " 1a\r\r\n" + ask + "  1\r\r\n" + ask + " 7\r\r\n\r\n\r\n"},
        {"\n", 0, list + ask + " \r\r\n\r\n\r\n"},
        {"0012\n", 12, list + ask + " 0012\r\r\n\r\n\r\n"},
    };
    for (const Case& c : cases) {
        script(c.keys);
        UMSTART(12);
        for (Int i = 1; i <= 12; ++i) UMITEM(i, "item");
        EXPECT_EQ(UMSELECT(""), c.want) << c.keys;
        EXPECT_EQ(written(), c.shown) << c.keys;
    }
}

TEST_F(Dialog, MenuItemOutOfRange) {
    struct Case { Int number; const char* shown; };
    const Case cases[] = {{4, "\r\nUMITEM: Menu item 4,  out of range."},
                          {0, "\r\nUMITEM: Menu item 0,  out of range."},
                          {-1, "\r\nUMITEM: Menu item -1,  out of range."}};
    for (const Case& c : cases) {
        stops.clear();
        script("");
        UMSTART(3);
        UMITEM(c.number, "x");
        EXPECT_EQ(stops, std::vector<int>{STATUS_FAIL});
        EXPECT_EQ(written(), c.shown);
    }
}

TEST_F(Dialog, TypedLine) {
    // The carriage return is not part of the answer, and CR with LF ends one line, not two.
    script("BUDGET\r\nsecond\n");
    EXPECT_EQ(askline("Name?"), "BUDGET");
    EXPECT_EQ(curcol(), 1);  // the prompt and the echo are outside the column count
    EXPECT_EQ(askline(""), "second");
    EXPECT_EQ(written(), "Name? BUDGET\r\r\n second\r\r\n");
}

TEST_F(Dialog, TypedNumber) {
    struct Case { const char* keys; Int want; const char* shown; };
    // Trailing characters that are no part of the number are dropped: 7x gives 7. Blanks alone
    // give 0, but an empty line is refused, as are a comma outside quotes and an unclosed quote. A
    // refused line does not bring the prompt again.
    const Case cases[] = {
        {"12\n", 12, "Month? 12\r\r\n"},
        {" -4\n", -4, "Month?  -4\r\r\n"},
        {"7x\n", 7, "Month? 7x\r\r\n"},
        {"abc\n", 0, "Month? abc\r\r\n"},
        {"   \n", 0, "Month?    \r\r\n"},
        {"\"5\"\n", 5, "Month? \"5\"\r\r\n"},
        {"\"1,2\"\n", 1, "Month? \"1,2\"\r\r\n"},
        {"\n3\n", 3, "Month? \r\r\nimproper input - reenter\r\n3\r\r\n"},
        {"1,2\n\"6\n5\n", 5,
         "Month? 1,2\r\r\nimproper input - reenter\r\n\"6\r\r\nimproper input - reenter\r\n5\r\r\n"},
    };
    for (const Case& c : cases) {
        script(c.keys);
        EXPECT_EQ(asknumber("Month?"), c.want) << c.keys;
        EXPECT_EQ(written(), c.shown) << c.keys;
    }
}

TEST_F(Dialog, Banner) {
    script("");
    banner("Velbrook", "General Ledger to Cellarix Interface Program", "1988", "1.00M");
    const std::string stars(50, '*');
    const std::string notice = "Copyright (C) 1988, all rights reserved.";
    // A centred line gets (50 - length) / 2 - 1 blanks: 20 for the 8 characters of the maker, 4
    // for the 40 of the notice, 2 for the 44 of the title. The version line ends at column 50.
    const std::string want = "\r\n" + stars + "\r\n" + std::string(20, ' ') + "Velbrook\r\n" +
                             std::string((50 - notice.size()) / 2 - 1, ' ') + notice + "\r\n" +
                             "  General Ledger to Cellarix Interface Program\r\n" + std::string(41, ' ') +
                             "Ver 1.00M\r\n" + stars + "\r\n\r\n";
    EXPECT_EQ(written(), want);
    // With 48 characters the formula gives 0 blanks; with 49 it would give -1, which wraps to a
    // huge count in size_t.
    EXPECT_LE(notice.size(), 48u);
    EXPECT_TRUE(stops.empty());
}

TEST_F(Dialog, CentredText) {
    struct Case { const char* text; size_t blanks; };
    // The half is rounded down: abc gives 47 / 2 = 23, less 1 is 22.
    const Case cases[] = {{"Velbrook", 20}, {"", 24}, {"abc", 22}, {"ab", 23}};
    for (const Case& c : cases) {
        script("");
        centretext(c.text);
        EXPECT_EQ(written(), std::string(c.blanks, ' ') + c.text) << c.text;
    }
}

}  // namespace
