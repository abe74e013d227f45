// The drive and directory dialogues with scripted answers from a file, over
// mapped scratch drives.
#include "files/driveprompt.h"

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "files/filespec.h"
#include "testsupport/host_test.h"

namespace fs = std::filesystem;

namespace {

using hosttest::laststatus;
using hosttest::recordexit;
using hosttest::stops;

const Text Source = "where the General Ledger data files are located";

/// Drives A: with \GL and B: with \GL over a scratch tree, the answers given
/// from a file, the console output gathered in a file, the end recorded.
class Prompts : public ::testing::Test {
protected:
    // Parent of the scratch trees that A: and B: are mapped to; TearDown removes it with whatever
    // a test left there.
    fs::path top;
    FILE* screen = nullptr;
    FILE* keys = nullptr;

    // The key script is not opened here, so a test calls answers before it starts a dialogue.
    // harddisk starts as TRUE, which keeps the disk-insert prompt out of the way of the tests that
    // don't set it to FALSE.
    void SetUp() override {
        top = hosttest::scratchdir("prompt");
        ASSERT_FALSE(top.empty());
        fs::create_directories(top / "a" / "gl");
        fs::create_directories(top / "b" / "gl");
        // The mapping is a list of letter=path pairs separated by semicolons. D:, E: and Q: are
        // left out, so tests can use them as drives that don't exist.
        std::string mapping = "A=" + (top / "a").string() + ";B=" + (top / "b").string();
        ASSERT_EQ(dos::mapdrives(mapping.c_str()), 0);
        hosttest::recordstops();
        screen = hosttest::scratchfile();
        harddisk = TRUE;
    }
    void TearDown() override {
        // The real host table and the standard descriptors go back before the files are closed, so
        // the console is not left pointing at closed descriptors.
        dos::host = dos::realhost;
        dos::conuse(0, 1);
        if (keys) fclose(keys);
        fclose(screen);
        dos::mapdrives(nullptr);
        fs::remove_all(top);
    }
    /// The scripted answers, one line each.
    void answers(const std::string& text) {
        // A second call drops what was left of the earlier script, while the screen file carries
        // on. Output from before the call therefore still shows in shown().
        if (keys) fclose(keys);
        keys = hosttest::keyfile(text);
        ASSERT_NE(keys, nullptr);
        dos::conuse(fileno(keys), fileno(screen));
    }
    std::string shown() { return hosttest::shownin(screen); }
    bool shows(const std::string& text) { return shown().find(text) != std::string::npos; }
    // One string holds the current drive and three current directories, so a single comparison
    // notices a change in any of them.
    std::string where() { return curdrive() + currentdir("A:") + currentdir("B:") + currentdir("C:"); }
};

TEST_F(Prompts, DirectoryOnAHardDiskNeedsNoDisk) {
    // The typed line is echoed in lower case as entered, while the confirmation and the returned
    // value are in upper case.
    answers("b:\\gl\n");
    EXPECT_EQ(askdir(Source), "B:\\GL");
    EXPECT_EQ(shown(),
              "Enter the Drive/Directory where the General Ledger data files are located: \r\n"
              "? b:\\gl\r\r\n"
              "(Drive/Directory is: B:\\GL)\r\n"
              "\r\n");
    EXPECT_EQ(stops, 0);
}

TEST_F(Prompts, FloppyUsersAreAskedToInsertTheDiskAndOnlyEnterGoesOn) {
    harddisk = FALSE;
    // After the directory, each script line stands for one key. The lines x, blank and y are
    // passed over without an echo, and the empty line is the Enter that ends the prompt.
    answers("b:\\gl\nx\n \ny\n\n");
    EXPECT_EQ(askdir(Source), "B:\\GL");
    EXPECT_EQ(shown(),
              "Enter the Drive/Directory where the General Ledger data files are located: \r\n"
              "? b:\\gl\r\r\n"
              "(Drive/Directory is: B:\\GL)\r\n"
              "Insert disk where the General Ledger data files are located in drive B:\r\n"
              "Press return when ready: \r\n\r\n"
              "\r\n");
    EXPECT_EQ(stops, 0);
}

TEST_F(Prompts, EscapeAtTheInsertDiskPromptEndsTheProgram) {
    harddisk = FALSE;
    answers("b:\\gl\n\x1b\n");
    // The recorded end lets askdir return instead of ending the test program, so its result is
    // ignored and the recorded status is what counts.
    askdir(Source);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(laststatus, STATUS_USER);
    EXPECT_TRUE(shows("Exiting program at user request."));
}

TEST_F(Prompts, EmptyAnswerTakesTheCurrentDirectoryOfTheCurrentDrive) {
    ASSERT_EQ(changedir("A:\\GL"), TRUE);
    ASSERT_EQ(selectdrive("A:"), TRUE);
    answers("\n");
    EXPECT_EQ(askdir(Source), "A:\\GL");
    // The empty answer is replaced by the current directory, which is shown on a line of its own
    // before the usual confirmation.
    EXPECT_TRUE(shows("? \r\r\nA:\\GL\r\n(Drive/Directory is: A:\\GL)\r\n"));
    // The current drive outlives the test, and other tests rely on starting at C:, so it is put
    // back while A: is still mapped.
    selectdrive("C:");
}

TEST_F(Prompts, AnswerWithoutADriveGetsTheCurrentDrive) {
    ASSERT_EQ(selectdrive("A:"), TRUE);
    // A: stands at its root, where GL exists, so the relative answer passes the directory check.
    answers("GL\n");
    EXPECT_EQ(askdir(Source), "A:GL");  // relative: the callers make it absolute
    EXPECT_TRUE(shows("(Drive/Directory is: A:GL)\r\n"));
    selectdrive("C:");
}

TEST_F(Prompts, DirectoriesThatDoNotExistAreAskedAgain) {
    // The list covers unmapped drives, a missing directory, wildcards that would match \GL, a
    // drive that is no letter, and a path of more than 64 characters.
    const char* wrong[] = {
        "Q:\\X", "B:\\NONE", "B:\\G*", "B:\\GL\\?", "1:\\GL", "E:\\",
        "B:\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\GL",
    };
    for (const char* answer : wrong) {
        // The screen file grows through the loop, so the length before each dialogue marks where
        // its own output starts.
        std::size_t before = shown().size();
        answers(std::string(answer) + "\nb: \\ g l\n");
        EXPECT_EQ(askdir(Source), "B:\\GL") << answer;
        std::string out = shown().substr(before);
        EXPECT_NE(out.find("\a" "That Drive/Directory doesn't exist.\r\n\r\nEnter the Drive/Directory "),
                  std::string::npos) << answer << ": " << out;
    }
    EXPECT_EQ(stops, 0);
}

TEST_F(Prompts, AskDriveTakesOnlyKeysOfValidDrives) {
    // The keys 1 and Q leave no trace on the screen: the output goes straight from the question to
    // B:. D, further down, is echoed and then refused with a message.
    answers("1\nQ\nb\n");
    EXPECT_EQ(askdrive(Source), "B:");
    EXPECT_EQ(shown(), "Enter the drive where the General Ledger data files are located: B:\r\n\r\n");
    answers("\n");
    EXPECT_EQ(askdrive(Source), "C:");  // Enter: the current drive
    answers("d\na\n");                  // D: is no drive of the system
    EXPECT_EQ(askdrive(Source), "A:");
    EXPECT_TRUE(shows("D:\r\n\aThat Drive doesn't exist.\r\n\r\nEnter the drive "));
    EXPECT_EQ(stops, 0);
}

TEST_F(Prompts, AskDriveForAFloppyUser) {
    harddisk = FALSE;
    // The first line picks the drive and the empty one answers the insert prompt that follows.
    answers("a\n\n");
    EXPECT_EQ(askdrive("for the BUDGET.QV file"), "A:");
    EXPECT_TRUE(shows("A:\r\nInsert disk for the BUDGET.QV file in drive A:\r\nPress return when ready: \r\n\r\n"));
}

TEST_F(Prompts, ChecksLeaveEveryDriveAsItWas) {
    // B: stands in \GL, not at its root, so a check that forgot to go back would show in where().
    // It also gives "B:.." a parent to reach.
    ASSERT_EQ(changedir("B:\\GL"), TRUE);
    std::string before = where();
    struct Case { const char* spec; Int drive; Int dir; };
    const Case cases[] = {
        {"A:\\GL", TRUE, TRUE}, {"B:\\", TRUE, TRUE}, {"B:..", TRUE, TRUE}, {"B:\\NONE", TRUE, FALSE},
        {"D:\\", FALSE, FALSE}, {"Q:", FALSE, FALSE}, {"", TRUE, TRUE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(driveexists(drivepart(c.spec)), c.drive) << c.spec;
        EXPECT_EQ(direxists(c.spec), c.dir) << c.spec;
        EXPECT_EQ(where(), before) << c.spec;
    }
}

TEST_F(Prompts, TheAnswersAreKept) {
    // One script feeds three questions in turn: n for the hard-disk question, then the source,
    // then the destination.
    answers("n\nb:\\gl\na:\n");
    EXPECT_EQ(askharddisk(), FALSE);
    EXPECT_EQ(harddisk, FALSE);
    EXPECT_TRUE(shows("Are all the files on hard disk(s)?  (Y or N) No\r\n\r\n"));
    // The answer n has just set this to FALSE. Without the reset the location questions would also
    // ask for disks, and the script has no Enter lines for that.
    harddisk = TRUE;
    asksource(Source);
    EXPECT_EQ(sourceloc, "B:\\GL");
    askdest("for the BUDGET.QV file");
    EXPECT_EQ(destloc, "A:");
}

TEST_F(Prompts, EndOfInputEndsTheQuestion) {
    // The wrong answer makes askdir ask again, and the script is then exhausted. The repeat loop
    // has to end there with a failure stop instead of asking forever.
    answers("Q:\\X\n");
    EXPECT_EQ(askdir(Source), "");
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(laststatus, STATUS_FAIL);
}

}  // namespace
