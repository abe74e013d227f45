// File specifications: the text operations as tables, and the drive and
// directory primitives over mapped scratch drives.
#include "files/filespec.h"

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "console/osdoor.h"
#include "dos/dos.h"
#include "testsupport/host_test.h"

namespace fs = std::filesystem;

namespace {

// Checks the file specification operations against tables of inputs and expected results, then the
// drive and directory primitives against real directories. The text tests need no set-up. The
// drive tests share a fixture that maps A: and B: onto a scratch tree and removes it afterwards.
// The current drive outlasts a single call, so those tests select C: again before they end.
struct Pair { const char* in; const char* out; };
struct Triple { const char* a; const char* b; const char* out; };

// Blanks go wherever they stand, but a tab stays, and the byte 0xE4 is not changed by the
// upper-casing.
TEST(FileSpecText, NormalForm) {
    const Pair cases[] = {
        {"b:/gl/ x.dat", "B:\\GL\\X.DAT"}, {"/GL", "\\GL"}, {"", ""}, {"  ", ""},
        {"a b\tc", "AB\tC"}, {"\xe4x", "\xe4X"},
    };
    for (const Pair& c : cases) EXPECT_EQ(normspec(c.in), c.out) << c.in;
}

// " b :x" has its colon in second place only once the blanks are gone, and "1:X" shows that
// hasdrive does not ask for a letter.
TEST(FileSpecText, DriveParts) {
    struct Case { const char* spec; Int has; const char* drive; const char* rest; };
    const Case cases[] = {
        {"GLACCT.DAT", FALSE, "", "GLACCT.DAT"},
        {"B:", TRUE, "B:", ""},
        {"b:\\gl", TRUE, "B:", "\\GL"},
        {" b :x", TRUE, "B:", "X"},
        {"B", FALSE, "", "B"},
        {"", FALSE, "", ""},
        {"1:X", TRUE, "1:", "X"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hasdrive(c.spec), c.has) << c.spec;
        EXPECT_EQ(drivepart(c.spec), c.drive) << c.spec;
        EXPECT_EQ(nodrive(c.spec), c.rest) << c.spec;
    }
}

// The drive argument gives only its first character, so "B:\GL" and "b" both mean B:, and it
// replaces a drive already in the text.
TEST(FileSpecText, JoinDrive) {
    const Triple cases[] = {
        {"X.DAT", "", "X.DAT"}, {"C:X.DAT", "B:\\GL", "B:X.DAT"}, {"\\GL", "b", "B:\\GL"},
        {"", "A:", "A:"}, {"gl", "a:", "A:GL"},
    };
    for (const Triple& c : cases) EXPECT_EQ(joindrive(c.a, c.b), c.out) << c.a << " " << c.b;
}

TEST(FileSpecText, FileDirectoryAndExtension) {
    struct Case { const char* spec; const char* file; const char* dir; Int ext; const char* noext; Int hasdir; };
    const Case cases[] = {
        {"B:\\GL\\GLACCT.DAT", "B:GLACCT.DAT", "\\GL", TRUE, "B:\\GL\\GLACCT", TRUE},
        {"\\GL\\", "", "\\GL", FALSE, "\\GL\\", TRUE},
        {"B:\\GL\\SUB\\X.DAT", "B:X.DAT", "\\GL\\SUB", TRUE, "B:\\GL\\SUB\\X", TRUE},
        {"\\X.DAT", "X.DAT", "\\", TRUE, "\\X", TRUE},
        {"B:X.DAT", "B:X.DAT", "", TRUE, "B:X", FALSE},
        {"B:\\GL.V2\\ACCT", "B:ACCT", "\\GL.V2", FALSE, "B:\\GL.V2\\ACCT", TRUE},
        {"B:\\GL.V2\\ACCT.DAT", "B:ACCT.DAT", "\\GL.V2", TRUE, "B:\\GL.V2\\ACCT", TRUE},
        {"A.B.C", "A.B.C", "", TRUE, "A.B", FALSE},
        {"", "", "", FALSE, "", FALSE},
    };
    // Five operations run on the same spec, so each row also shows that they agree on where the
    // directory ends and the name begins.
    for (const Case& c : cases) {
        EXPECT_EQ(filepart(c.spec), c.file) << c.spec;
        EXPECT_EQ(dirpart(c.spec), c.dir) << c.spec;
        EXPECT_EQ(hasext(c.spec), c.ext) << c.spec;
        EXPECT_EQ(noext(c.spec), c.noext) << c.spec;
        EXPECT_EQ(hasdir(c.spec), c.hasdir) << c.spec;
    }
    // The directory is a backslash and 80 letters, 81 characters; the cut to 67 leaves the
    // backslash and 66 letters.
    EXPECT_EQ(dirpart("C:\\" + std::string(80, 'A') + "\\X.DAT"), "\\" + std::string(66, 'A'));
}

// The directory's drive wins over the file name's, and a directory inside the file name is
// dropped: "C:\OLD\X.DAT" with "b:gl" gives "B:GL\X.DAT".
TEST(FileSpecText, FullName) {
    const Triple cases[] = {
        {"GLACCT.DAT", "B:\\GL", "B:\\GL\\GLACCT.DAT"},
        {"GLACCT.DAT", "B:\\", "B:\\GLACCT.DAT"},
        {"GLACCT.DAT", "B:", "B:GLACCT.DAT"},
        {"A:X.DAT", "\\GL", "A:\\GL\\X.DAT"},
        {"TREESTAK.TMP", "", "TREESTAK.TMP"},
        {"C:\\OLD\\X.DAT", "b:gl", "B:GL\\X.DAT"},
        {"", "B:\\GL", "B:\\GL"},
        {"gl*.dat", "a:\\ledger\\", "A:\\LEDGER\\GL*.DAT"},
    };
    for (const Triple& c : cases) EXPECT_EQ(fullname(c.a, c.b), c.out) << c.a << " " << c.b;
    // 3 + 67 = 70 characters. The first 67, drive included, are kept, which leaves 64 of the
    // letters.
    std::string seventy = "B:\\" + std::string(67, 'D');
    EXPECT_EQ(fullname("X.DAT", seventy), seventy.substr(0, 67) + "\\X.DAT");
}

TEST(FileSpecText, IsDrive) {
    struct Case { const char* spec; Int is; };
    const Case cases[] = {{"b:", TRUE}, {"A:", TRUE}, {"P:", TRUE}, {"Q:", FALSE}, {"B:\\", FALSE},
                          {"", FALSE}, {"B", FALSE}, {"1:", FALSE}, {" p : ", TRUE}};
    for (const Case& c : cases) EXPECT_EQ(isdrive(c.spec), c.is) << c.spec;
}

// A star fills the rest of the field and hides what follows it, as in "A*B", while a star just
// past the width has no effect.
TEST(FileSpecText, ControlBlockFields) {
    struct Case { const char* text; Int width; const char* out; };
    const Case cases[] = {
        {"AB*", 8, "AB??????"}, {"GLACCT", 8, "GLACCT  "}, {"ABCDEFGHIJ", 8, "ABCDEFGH"},
        {"*", 3, "???"}, {"", 3, "   "}, {"A*B", 3, "A??"}, {"ABCDEFGH*", 8, "ABCDEFGH"},
    };
    for (const Case& c : cases) EXPECT_EQ(fcbfield(c.text, c.width), c.out) << c.text;
}

// The name is split at its first point, so "A.B.C" has the extension field "B.C", unlike noext,
// which cuts at the last.
TEST(FileSpecText, ControlBlockImage) {
    struct Case { const char* name; int drive; const char* fields; };
    const Case cases[] = {
        {"b:treestak.tmp", 2, "TREESTAKTMP"},
        {"  BUDGET.$$$ ", 0, "BUDGET  $$$"},
        {"A:*.*", 1, "???????????"},
        {"GL*.DAT", 0, "GL??????DAT"},
        {"NOEXT", 0, "NOEXT      "},
        {"P:A.B.C", 16, "A       B.C"},
    };
    for (const Case& c : cases) {
        Text image = fcbimage(c.name);
        // Stops the test on a wrong size, since the lines below index and cut the image at fixed
        // places.
        ASSERT_EQ(image.size(), 37u) << c.name;
        EXPECT_EQ(static_cast<unsigned char>(image[0]), c.drive) << c.name;
        EXPECT_EQ(image.substr(1, 11), c.fields) << c.name;
        // Built with a count because a literal of zero bytes would compare as an empty text.
        EXPECT_EQ(image.substr(12), std::string(25, '\0')) << c.name;
    }
}

/// Drives A: (its directory missing) and B: with \GL, over a scratch tree.
class FileSpecDrives : public ::testing::Test {
protected:
    fs::path top;
    void SetUp() override {
        top = hosttest::scratchdir("spec");
        // With an empty path the directories below would be made relative to the working
        // directory.
        ASSERT_FALSE(top.empty());
        fs::create_directories(top / "b" / "gl");
        // Directory "a" is mapped but not created, which makes A: a drive with no disk behind it.
        std::string mapping = "A=" + (top / "a").string() + ";B=" + (top / "b").string();
        ASSERT_EQ(dos::mapdrives(mapping.c_str()), 0);
    }
    void TearDown() override {
        dos::mapdrives(nullptr);
        fs::remove_all(top);
    }
};

// "1", "Q:" and "Z" fall outside A to P and are refused before DOS is asked; "D:" is refused by
// the drive count that DOS returns.
TEST_F(FileSpecDrives, SelectDrive) {
    struct Case { const char* drive; Int ok; };
    const Case cases[] = {{"", TRUE}, {"b:", TRUE}, {" a ", TRUE}, {"C:", TRUE}, {"D:", FALSE},
                          {"1", FALSE}, {"Q:", FALSE}, {"Z", FALSE}};
    for (const Case& c : cases) {
        // Each case starts from C:, whatever the case before it selected.
        EXPECT_EQ(selectdrive("C:"), TRUE);
        EXPECT_EQ(selectdrive(c.drive), c.ok) << c.drive;
    }
    EXPECT_EQ(selectdrive("b"), TRUE);
    EXPECT_EQ(curdrive(), "B:");
    selectdrive("C:");
    EXPECT_EQ(curdrive(), "C:");
}

// The steps build on one another: the directory set on B: is what the later checks expect to find.
TEST_F(FileSpecDrives, ChangeDirectoryAndCurrentDirectory) {
    EXPECT_EQ(currentdir("B:"), "B:\\");
    EXPECT_EQ(changedir("b: \\ gl"), TRUE);
    EXPECT_EQ(currentdir("B:"), "B:\\GL");
    // Only the drive of the spec is used, so the directory named in it need not exist.
    EXPECT_EQ(currentdir("b:\\whatever\\x.dat"), "B:\\GL");
    // Neither changing nor asking for the directory of B: has moved the current drive.
    EXPECT_EQ(curdrive(), "C:");
    EXPECT_EQ(changedir("B:\\NONE"), FALSE);
    // DOS error 3 is "path not found", read before another call can replace it.
    EXPECT_EQ(lasterror(), 3);
    EXPECT_EQ(currentdir("B:"), "B:\\GL");
    EXPECT_EQ(changedir(""), TRUE);
    EXPECT_EQ(changedir("A:"), TRUE);      // only a drive: nothing is changed
    EXPECT_EQ(changedir("A:\\"), FALSE);   // a drive with no disk
    EXPECT_EQ(currentdir("A:"), "A:\\");
    EXPECT_EQ(currentdir("Q:"), "");
    EXPECT_EQ(currentdir("D:"), "");       // beyond the drives the system has
    // An empty spec has no drive, so currentdir falls back on the current one, here B:.
    selectdrive("B:");
    EXPECT_EQ(currentdir(""), "B:\\GL");
    selectdrive("C:");
}

}  // namespace
