// The file-number pool and the guarded file operations, on mapped scratch drives.
// A stop is recorded through the host call table instead of ending the tests.
#include "files/filepool.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "files/filespec.h"
#include "files/recordfile.h"
#include "testsupport/host_test.h"

namespace fs = std::filesystem;

namespace {

using hosttest::laststatus;
using hosttest::recordexit;
using hosttest::stops;
using hosttest::failingwrite;

/// A fresh pool, drives A: (missing) and B: with \GL and \OTHER, B: at \OTHER,
/// console output gathered in a file, and the program's end recorded.
class Pool : public ::testing::Test {
protected:
    // Holds the trees behind the mapped drives. Tests put files here directly through the host,
    // then reach them by their drive names.
    fs::path top;
    FILE* screen = nullptr;
    FILE* keys = nullptr;

    // The directory for A: is mapped but not created, which makes it act like a drive without a
    // disk. B: starts in \OTHER while most work is in \GL, so an operation that acts in the wrong
    // directory or fails to go back is noticed.
    void SetUp() override {
        top = hosttest::scratchdir("pool");
        ASSERT_FALSE(top.empty());
        fs::create_directories(top / "b" / "gl");
        fs::create_directories(top / "b" / "other");
        std::string mapping = "A=" + (top / "a").string() + ";B=" + (top / "b").string();
        ASSERT_EQ(dos::mapdrives(mapping.c_str()), 0);
        ASSERT_EQ(changedir("B:\\OTHER"), TRUE);
        // The pool table is static and outlives a test, so numbers left taken by an earlier one
        // are freed here. Without this, nextfile would not start at 1.
        for (Int n = 1; n <= maxfiles; ++n) retfile(n);
        hosttest::recordstops();
        ASSERT_EQ(hosttest::gatherconsole(keys, screen), 0);
    }
    void TearDown() override {
        // The record files are closed directly, not through closefile, which skips numbers the
        // pool counts as free. Several tests open files under fixed numbers that nextfile never
        // gave out. This comes before the scratch tree is removed.
        for (Int n = 1; n <= maxfiles; ++n)
            if (recordfiles[n].isopen) RecordFile::close(n);
        dos::host = dos::realhost;
        hosttest::releaseconsole(keys, screen);
        dos::mapdrives(nullptr);
        fs::remove_all(top);
    }
    /// Everything written to the console so far.
    std::string shown() { return hosttest::shownin(screen); }
    /// Lets the console run again after a recorded stop.
    void revive() { dos::conuse(fileno(keys), fileno(screen)); }
    // Writes through the host, bypassing the drive layer, so the name keeps the case given and the
    // size is exact to the byte.
    void file(const fs::path& rel, std::size_t size) {
        std::ofstream(top / rel, std::ios::binary) << std::string(size, 'x');
    }
    /// The current drive and the current directories of A:, B: and C:.
    std::string where() { return curdrive() + currentdir("A:") + currentdir("B:") + currentdir("C:"); }
};

TEST_F(Pool, NumbersComeLowestFirstAndComeBack) {
    EXPECT_EQ(nextfile(), 1);
    EXPECT_EQ(nextfile(), 2);
    EXPECT_EQ(nextfile(), 3);
    // Frees a number in the middle: the next call has to fill that gap before it goes on to 4.
    retfile(2);
    EXPECT_EQ(nextfile(), 2);
    EXPECT_EQ(nextfile(), 4);
    EXPECT_EQ(closefile(5), TRUE);  // free: nothing happens
    EXPECT_EQ(nextfile(), 5);
    EXPECT_EQ(stops, 0);
}

TEST_F(Pool, TheTwentyFirstNumberStops) {
    for (Int n = 1; n <= 20; ++n) EXPECT_EQ(nextfile(), n);
    EXPECT_EQ(stops, 0);
    // The recorded stop lets the call return, so the status and the message can be checked
    // afterwards.
    nextfile();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(laststatus, STATUS_FAIL);
    EXPECT_EQ(shown(), "\r\nnextfile: no available files");
}

TEST_F(Pool, NumbersOutOfRangeStop) {
    struct Case { Int number; bool close; const char* message; };
    // The cases take both sides of the range, 0 and -1 below it and 21 and 25 above, through two
    // callers, because the message starts with the caller's name.
    const Case cases[] = {
        {0, true, "closefile: file 0 out of range"},
        {21, true, "closefile: file 21 out of range"},
        {25, false, "retfile: file 25 out of range"},
        {-1, false, "retfile: file -1 out of range"},
    };
    for (const Case& c : cases) {
        // The screen file collects the output of the whole loop, so the text from this position on
        // belongs to the current case.
        long before = static_cast<long>(shown().size());
        c.close ? closefile(c.number) : retfile(c.number);
        EXPECT_EQ(shown().substr(static_cast<std::size_t>(before)), std::string("\r\n") + c.message);
        EXPECT_EQ(laststatus, STATUS_FAIL);
        // The next case could not show its message without this, since the stop just recorded has
        // ended the console output.
        revive();
    }
    EXPECT_EQ(stops, 4);
    // 20 is the highest valid number, so the check passes without another stop.
    EXPECT_EQ(checkfileno(20, "x"), TRUE);
}

TEST_F(Pool, OpenInADirectoryPutsTheDrivesDirectoryBack) {
    // The host name is in lower case and the open below asks for upper case, so this also covers
    // finding a file whatever its case.
    file("b/gl/glacct.dat", 384);
    std::string before = where();
    Int n = nextfile();
    // B: stands in \OTHER, so the file is found only if \GL is entered for the open.
    ASSERT_EQ(openfile("B:\\GL\\GLACCT.DAT", n, 384), TRUE);
    EXPECT_EQ(where(), before);
    EXPECT_EQ(currentdir("B:"), "B:\\OTHER");
    EXPECT_EQ(curdrive(), "C:");
    EXPECT_EQ(recordfiles[n].isopen, TRUE);
    EXPECT_EQ(closefile(n), TRUE);
    EXPECT_EQ(recordfiles[n].isopen, FALSE);
    EXPECT_EQ(nextfile(), n);  // closefile gave the number back
}

TEST_F(Pool, OpenWithoutADirectoryUsesTheDrivesCurrentOne) {
    file("b/other/X.DAT", 10);
    std::string before = where();
    // With no directory in the name, enterdir changes nothing and the search takes place in
    // \OTHER. Record length 0 opens the file sequentially.
    ASSERT_EQ(openfile("B:X.DAT", 1, 0), TRUE);
    EXPECT_EQ(where(), before);
    EXPECT_EQ(closefile(1), TRUE);
}

TEST_F(Pool, FailedOpensAndCreatesAnswerFalseAndRestore) {
    std::string before = where();
    struct Case { const char* name; bool create; };
    // A missing file, a missing or wildcard directory, an empty drive and an unmapped drive give
    // the same plain FALSE. Whether that is worth a stop is left to mustopen and mustcreate.
    const Case cases[] = {
        {"B:\\GL\\NONE.DAT", false},   // missing file
        {"B:\\NONE\\X.DAT", false},    // missing directory
        {"B:\\NONE\\X.DAT", true},
        {"A:\\X.DAT", true},           // a drive with no disk
        {"B:\\G*\\X.DAT", true},       // wildcards enter nothing
        {"Q:\\X.DAT", false},
    };
    for (const Case& c : cases) {
        Int result = c.create ? createfile(c.name, 1, 8) : openfile(c.name, 1, 8);
        EXPECT_EQ(result, FALSE) << c.name;
        // Checked after each case, because a failure halfway is where going back to the old
        // directory is easily missed.
        EXPECT_EQ(where(), before) << c.name;
        EXPECT_EQ(recordfiles[1].isopen, FALSE) << c.name;
    }
    EXPECT_EQ(stops, 0);
    EXPECT_FALSE(fs::exists(top / "b" / "X.DAT"));
}

TEST_F(Pool, CreateMakesAnUpperCaseNameInTheNamedDirectory) {
    // The name is given in lower case, and the file appears on the host in upper case.
    ASSERT_EQ(createfile("b:\\gl\\treestak.tmp", 3, 8), TRUE);
    EXPECT_EQ(closefile(3), TRUE);
    EXPECT_TRUE(fs::exists(top / "b" / "gl" / "TREESTAK.TMP"));
    EXPECT_FALSE(fs::exists(top / "b" / "other" / "TREESTAK.TMP"));
}

TEST_F(Pool, MustOpenAndMustCreateStopWithTheirMessages) {
    mustopen("B:\\GL\\GLACCT.DAT", 1, 384);
    EXPECT_EQ(shown(), "\r\nFile B:\\GL\\GLACCT.DAT is missing or empty - can't continue");
    EXPECT_EQ(laststatus, STATUS_FAIL);
    revive();
    long before = static_cast<long>(shown().size());
    // The directory is what is missing here. createfile reports just FALSE, so mustcreate gives
    // its one message, about space, whatever the cause.
    mustcreate("B:\\NONE\\TREESTAK.TMP", 2, 8);
    EXPECT_EQ(shown().substr(static_cast<std::size_t>(before)), "\r\nOut of space on drive B: - can't continue");
    EXPECT_EQ(stops, 2);
    revive();
    // With the file in place the same call succeeds, and the stop count stays at 2.
    file("b/gl/GLACCT.DAT", 384);
    EXPECT_EQ(mustopen("B:\\GL\\GLACCT.DAT", 3, 384), TRUE);
    EXPECT_EQ(stops, 2);
}

TEST_F(Pool, FailedFinalWriteMakesCloseFalseAndFreesTheNumber) {
    Int n = nextfile();
    ASSERT_EQ(createfile("B:\\GL\\OUT.$$$", n, 0), TRUE);
    RecordFile::onEnd(n, ENDWRITE);
    // The short line stays in the buffer, so this write succeeds and the first block write comes
    // with the close.
    ASSERT_EQ(RecordFile::writeLine(n, "a line that stays in the buffer"), ENDNONE);
    // Swapped in after the buffered write, so the failure strikes the final write inside
    // closefile.
    dos::host.blockwrite = failingwrite;
    EXPECT_EQ(closefile(n), FALSE);
    dos::host = dos::realhost;
    // Restoring the whole host table also removed the recorded exit. It is put back because a
    // failing nextfile below would otherwise end the test program.
    dos::host.exit = recordexit;
    // Getting the same number again proves that closefile freed it in spite of the failed write.
    EXPECT_EQ(nextfile(), n);
    EXPECT_EQ(stops, 0);
}

TEST_F(Pool, DeleteRemovesEveryMatchInTheNamedDirectoryOnly) {
    file("b/gl/BUDGET.$$$", 1);
    file("b/gl/OTHER.$$$", 1);
    file("b/gl/BUDGET.QV", 1);
    // This file matches the wildcard too, and it lies in B:'s current directory. It would be
    // deleted if the delete ran without entering \GL.
    file("b/other/KEEP.$$$", 1);
    std::string before = where();
    EXPECT_EQ(deletefile("B:\\GL\\*.$$$"), TRUE);
    EXPECT_EQ(where(), before);
    EXPECT_FALSE(fs::exists(top / "b" / "gl" / "BUDGET.$$$"));
    EXPECT_FALSE(fs::exists(top / "b" / "gl" / "OTHER.$$$"));
    EXPECT_TRUE(fs::exists(top / "b" / "gl" / "BUDGET.QV"));
    EXPECT_TRUE(fs::exists(top / "b" / "other" / "KEEP.$$$"));
    EXPECT_EQ(deletefile("B:\\GL\\BUDGET.$$$"), FALSE);   // already gone
    EXPECT_EQ(deletefile("B:\\NONE\\BUDGET.QV"), FALSE);  // no such directory
    // The name has an extension but no base name and no drive. It matches nothing, so the answer
    // is FALSE without a stop.
    EXPECT_EQ(deletefile(".$$$"), FALSE);                  // the stop's delete before any job
    EXPECT_EQ(where(), before);
}

TEST_F(Pool, RenameKeepsTheFileInItsDirectory) {
    file("b/gl/BUDGET.$$$", 3);
    std::string before = where();
    // The new name asks for \OTHER, but its directory is dropped, so the file stays in \GL.
    EXPECT_EQ(renamefile("B:\\OTHER\\BUDGET.QV", "B:\\GL\\BUDGET.$$$"), TRUE);
    EXPECT_TRUE(fs::exists(top / "b" / "gl" / "BUDGET.QV"));
    EXPECT_FALSE(fs::exists(top / "b" / "other" / "BUDGET.QV"));
    // A missing old file is an ordinary FALSE. The fatal error is kept for a new name that already
    // exists.
    EXPECT_EQ(renamefile("B:\\GL\\X.QV", "B:\\GL\\NONE.$$$"), FALSE);
    EXPECT_EQ(renamefile("B:\\GL\\X.QV", "B:\\NONE\\BUDGET.$$$"), FALSE);
    EXPECT_EQ(where(), before);
    EXPECT_EQ(stops, 0);
}

TEST_F(Pool, RenameOntoAnExistingNameIsTheFatalErrorFR) {
    file("b/gl/BUDGET.QV", 1);
    file("b/gl/BUDGET.BAK", 1);
    std::string before = where();
    // Both names exist, so the rename is refused with access denied and the search then finds
    // BUDGET.BAK, which together make the clash.
    renamefile("B:\\GL\\BUDGET.BAK", "B:\\GL\\BUDGET.QV");
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(laststatus, STATUS_FAIL);
    // The four digits after the text are left out of the comparison, because they are derived from
    // the source file's name and the line of the failing statement.
    EXPECT_NE(shown().find("ERROR FR AT IP "), std::string::npos);
    // Holds because renamefile goes back to the old directory before it raises the fatal error.
    EXPECT_EQ(where(), before);
    EXPECT_TRUE(fs::exists(top / "b" / "gl" / "BUDGET.QV"));
}

TEST_F(Pool, FileSizeCountsEveryStartedKilobyte) {
    file("b/gl/ONE.DAT", 1);
    file("b/gl/KILO.DAT", 1024);
    file("b/gl/KILO1.DAT", 1025);
    file("b/gl/EMPTY.DAT", 0);
    // 640 bytes are exactly 5 blocks of 128, so the pair makes 10 blocks and 2 kilobytes, whereas
    // a single one would show as 1.
    file("b/other/GLA.DAT", 640);
    file("b/other/GLB.DAT", 640);
    file("b/other/gl_accounts.dat", 2048);  // its alias matches GL*.DAT, which counts it not
    struct Case { const char* name; Int size; };
    // B:\GL\*.DAT shows that rounding is done on the total: 1 + 8 + 9 + 0 = 18 blocks give (18 +
    // 7) / 8 = 3 kilobytes, while rounding file by file would give 1 + 1 + 2 = 4.
    const Case cases[] = {
        {"B:\\GL\\ONE.DAT", 1}, {"B:\\GL\\KILO.DAT", 1}, {"B:\\GL\\KILO1.DAT", 2},
        {"B:\\OTHER\\GL*.DAT", 2}, {"B:GL?.DAT", 2}, {"B:\\GL\\EMPTY.DAT", 0},
        {"B:\\GL\\NONE.DAT", 0}, {"B:\\NONE\\*.*", 0}, {"A:\\*.*", 0}, {"B:\\GL\\*.DAT", 3},
    };
    std::string before = where();
    for (const Case& c : cases) {
        EXPECT_EQ(filesize(c.name), c.size) << c.name;
        EXPECT_EQ(where(), before) << c.name;
    }
    // Named in full, the alias (or the host's own short name) counts.
    std::vector<dos::FoundFile> found;
    // The raw search does return the aliased file, so it is filesize that leaves it out of the
    // wildcard total above.
    ASSERT_EQ(dos::findfiles("B:\\OTHER\\GL*.DAT", found), 0);
    auto alias = std::find_if(found.begin(), found.end(), [](const dos::FoundFile& f) { return f.alias; });
    ASSERT_NE(alias, found.end());
    // A name without wildcards skips the alias filter: 2048 bytes are 16 blocks, which makes 2
    // kilobytes.
    EXPECT_EQ(filesize("B:\\OTHER\\" + alias->name), 2);
}

TEST_F(Pool, TrueDirGivesTheFullFormOrTheDrivesCurrentDirectory) {
    fs::create_directories(top / "b" / "gl" / "sub");
    std::string before = where();
    struct Pair { const char* in; const char* out; };
    // B: stands in \OTHER, so "B:..\GL\SUB" climbs to the root first. B:\NONE can't be entered and
    // gives the unchanged current directory, and an unmapped drive gives an empty string.
    const Pair cases[] = {
        {"b:\\gl", "B:\\GL"}, {"B:\\GL\\", "B:\\GL"}, {"B:..\\GL\\SUB", "B:\\GL\\SUB"},
        {"B:\\NONE", "B:\\OTHER"}, {"B:", "B:\\OTHER"}, {"B:\\", "B:\\"}, {"Q:\\X", ""},
    };
    for (const Pair& c : cases) {
        EXPECT_EQ(truedir(c.in), c.out) << c.in;
        EXPECT_EQ(where(), before) << c.in;
    }
}

}  // namespace
