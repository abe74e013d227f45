// The host side of drives, directories and names, on real scratch directories.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "testsupport/host_test.h"

namespace fs = std::filesystem;

namespace {

/// A scratch tree mapped as drives A: (missing at first), B: and D:.
class Drives : public ::testing::Test {
protected:
    // Root of the scratch tree. The mapping and the expected host paths are built from it, and it
    // has to stay unchanged until TearDown has removed it.
    fs::path top;

    // The directory b starts with gl/sub inside, d starts empty, and a is deliberately not made,
    // so that A: is a letter whose host directory does not exist when the mapping is read.
    void SetUp() override {
        top = hosttest::scratchdir("drives");
        ASSERT_FALSE(top.empty());
        fs::create_directories(top / "b" / "gl" / "sub");
        fs::create_directories(top / "d");
        ASSERT_EQ(dos::mapdrives(mapping().c_str()), 0);
    }
    // The real host calls come back first, since a test may have put a failing remove or rename in
    // the table. The mapping is dropped before the directories it names are deleted.
    void TearDown() override {
        dos::host = dos::realhost;
        dos::mapdrives(nullptr);
        fs::remove_all(top);
    }
    // The letters are written in both cases on purpose, so each test of the fixture also relies on
    // "a" and "B" being taken alike. D: is the highest letter, which makes the drive count 4.
    std::string mapping() const {
        return "a=" + (top / "a").string() + ";B=" + (top / "b").string() + ";d=" + (top / "d").string();
    }
    // The path is taken relative to the scratch root, and its directory must already exist: the
    // stream creates no directories, and a failed open goes unreported here. A file of the same
    // name is cut to the new size.
    void file(const fs::path& rel, std::size_t size = 0) {
        std::ofstream(top / rel, std::ios::binary) << std::string(size, 'x');
    }
    // The result code is dropped, so a search that fails and one that finds nothing both come back
    // as an empty list. Sorting keeps the comparisons independent of the order in which the files
    // were found.
    std::vector<std::string> names(const std::string& pattern) {
        std::vector<dos::FoundFile> found;
        dos::findfiles(pattern, found);
        std::vector<std::string> r;
        for (const auto& f : found) r.push_back(f.name);
        std::sort(r.begin(), r.end());
        return r;
    }
    // Drives are numbered from 1 here (2 is B:, 4 is D:), whereas selectdisk and currentdisk count
    // from 0. The root is reported as an empty string, so the "?" that is left when nothing was
    // written cannot be mistaken for it.
    std::string cur(int drive) {
        std::string out = "?";
        dos::getcurdir(drive, out);
        return out;
    }
};

TEST(DriveMap, MalformedEntriesAreReportedQuoted) {
    struct Case { const char* mapping; const char* quoted; };
    // A row gives the whole mapping and the one entry the message must quote. In "A=/tmp;a=/srv"
    // the second entry is the culprit, because both cases of a letter mean the same drive. Q is
    // refused while the next test maps P, so the letters end at P.
    const Case cases[] = {
        {"A/tmp", "\"A/tmp\""},
        {"B=", "\"B=\""},
        {"Q=/tmp", "\"Q=/tmp\""},
        {"z=/tmp", "\"z=/tmp\""},
        {"A=/tmp;a=/srv", "\"a=/srv\""},
        {"AB=/tmp", "\"AB=/tmp\""},
        {"=/tmp", "\"=/tmp\""},
        {"1=/tmp", "\"1=/tmp\""},
    };
    for (const Case& c : cases) {
        // The capture has to start before the call and be fetched within the same round, because
        // the framework allows one capture of the error stream at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(dos::mapdrives(c.mapping), 1) << c.mapping;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.quoted), std::string::npos) << c.mapping << ": " << err;
    }
    // A null mapping and an empty one are both valid and leave no host directory mapped by letter.
    EXPECT_EQ(dos::mapdrives(nullptr), 0);
    EXPECT_EQ(dos::mapdrives(""), 0);
    EXPECT_EQ(dos::mapdrives("A=/tmp;"), 0);  // a last ";" holds no entry
    // The map belongs to the process, not to a test, so it is put back for whatever test runs
    // next.
    dos::mapdrives(nullptr);
}

TEST(DriveMap, DriveCountIsTheHighestLetterAndAtLeastThree) {
    EXPECT_EQ(dos::mapdrives(nullptr), 0);
    // selectdisk takes a drive counted from 0 and returns the number of drives, so 2 selects C:
    // and the 3 is the count. With P: mapped, drive 15 is valid and the count becomes 16.
    EXPECT_EQ(dos::selectdisk(2), 3);
    EXPECT_EQ(dos::currentdisk(), 2);
    EXPECT_EQ(dos::mapdrives("p=/tmp"), 0);
    EXPECT_EQ(dos::selectdisk(15), 16);
    EXPECT_EQ(dos::currentdisk(), 15);
    // The new mapping ends at A:, so the P: selected just before no longer exists and cannot stay
    // current.
    EXPECT_EQ(dos::mapdrives("A=/tmp"), 0);
    EXPECT_EQ(dos::currentdisk(), 2);      // C: is current after a mapping
    EXPECT_EQ(dos::selectdisk(5), 3);      // F: is not a drive: C: stays current
    EXPECT_EQ(dos::currentdisk(), 2);
    EXPECT_EQ(dos::changedir("B:\\"), dos::ERR_PATH_NOT_FOUND);  // B: below the count: no disk
    EXPECT_EQ(dos::changedir("A:\\"), 0);
    dos::mapdrives(nullptr);
}

TEST_F(Drives, MissingDirectoryIsADriveWithNoDiskUntilAReset) {
    // The count is 4 although A: has no disk, since D: sets it. Selecting A: succeeds all the
    // same: a drive without a disk is still a drive, and the failure shows when a path on it is
    // used.
    EXPECT_EQ(dos::selectdisk(0), 4);
    EXPECT_EQ(dos::changedir("A:\\"), dos::ERR_PATH_NOT_FOUND);
    fs::create_directories(top / "a");
    EXPECT_EQ(dos::changedir("A:\\"), dos::ERR_PATH_NOT_FOUND);  // not looked for before a reset
    dos::diskreset();
    EXPECT_EQ(dos::changedir("A:\\"), 0);
    // This is still the selection made at the top of the test. Neither the refused directory
    // changes nor the reset moved the current drive.
    EXPECT_EQ(dos::currentdisk(), 0);
}

TEST_F(Drives, ChangeDirectoryKeepsEachDrivesOwnDirectory) {
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // The path is given in lower case and reported in upper case, without the drive letter or a
    // leading backslash.
    EXPECT_EQ(dos::changedir("b:\\gl\\sub"), 0);
    EXPECT_EQ(cur(2), "GL\\SUB");
    EXPECT_EQ(dos::changedir("D:\\"), 0);
    EXPECT_EQ(cur(2), "GL\\SUB");
    EXPECT_EQ(cur(4), "");
    EXPECT_EQ(dos::currentdisk(), 2);  // a path with a drive leaves the current drive alone
    char after[PATH_MAX];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);  // the process never changes directory
    std::string out;
    // 17 lies past the sixteenth letter, the last one a mapping accepts, while 5 is an acceptable
    // letter that this mapping does not reach. Both give the same error.
    EXPECT_EQ(dos::getcurdir(17, out), dos::ERR_INVALID_DRIVE);
    EXPECT_EQ(dos::getcurdir(5, out), dos::ERR_INVALID_DRIVE);  // E: lies beyond D:
}

TEST_F(Drives, PathsThatEnterNothing) {
    fs::create_directories(top / "b" / "longdirectoryname");
    fs::create_directories(top / "b" / "with blank" / "sub");
    file("b/plain.txt");
    struct Case { const char* path; int error; const char* after; };
    // The rows build on each other: each starts in the directory the row before left B: in, so
    // they cannot be reordered freely. For example "B:SUB" works because "B:\GL" came first, and
    // the ".." after it climbs from GL\SUB back to GL.
    const Case cases[] = {
        {"B:\\GL", 0, "GL"},
        {"B:SUB", 0, "GL\\SUB"},          // relative to the drive's current directory
        {"B:..", 0, "GL"},
        {"B:..\\..\\..\\..", 0, ""},       // ".." at the root stays at the root
        {"B:.", 0, ""},
        {"B:\\GL\\", 0, "GL"},            // a trailing backslash
        {"B:\\", 0, ""},
        {"B:\\NOSUCH", 3, ""},
        {"B:\\G?", 3, ""},                // wildcards never enter anything
        {"B:\\*", 3, ""},
        {"B:\\GL\\*.*", 3, ""},
        {"B:\\LONGDIRECTORYNAME", 3, ""}, // host names that are not DOS names answer to their aliases only
        {"B:\\WITH BLANK", 3, ""},
        {"B:\\LONG~QMX", 0, "LONG~QMX"},
        {"B:\\with~83b\\sub", 0, "WITH~83B\\SUB"},
        {"B:\\LONG~QMY", 3, "WITH~83B\\SUB"}, // the next hash value is nobody's
        {"B:\\", 0, ""},
        {"B:\\PLAIN.TXT", 3, ""},         // a file is no directory
        {"B:\\GL\\\\SUB", 3, ""},
        {"B:\\..\\..\\etc", 3, ""},
        {"Q:\\", 3, ""},
        {"E:\\", 3, ""},
        {"C:\\GL/SUB", 3, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dos::changedir(c.path), c.error) << c.path;
        // The directory of B: is checked after refused rows too, and after rows that name another
        // drive. A refused change must leave it untouched: "B:\LONG~QMY" fails, and B: stays in
        // WITH~83B\SUB.
        EXPECT_EQ(cur(2), c.after) << c.path;
    }
}

TEST_F(Drives, PathsLongerThanTheLimitAreRefused) {
    // \AAAAAAAA\... : nine-character steps; seven of them make 65 with "B:" in front.
    fs::path deep = top / "b";
    std::string dos = "B:";
    for (int k = 0; k < 8; ++k) {
        deep /= "AAAAAAAA";
        // The host directory is made even for the step that is too long, so that a refusal can
        // come from the length alone and not from a missing directory.
        fs::create_directories(deep);
        dos += "\\AAAAAAAA";
        // The length counts the drive and its colon. Seven steps give 2 + 7 * 9 = 65, which is
        // accepted; eight give 74, which is over 67 and refused.
        EXPECT_EQ(dos::changedir(dos), dos.size() <= 67 ? 0 : dos::ERR_PATH_NOT_FOUND) << dos.size();
    }
    // Seven names of 8 characters with 6 backslashes between them make 56 + 6 = 62. The refused
    // eighth step has left the directory at the seventh.
    EXPECT_EQ(cur(2).size(), 62u);
    // The text is short, but joined to the current directory it would name the eighth level, so
    // the limit holds for the joined path and not just for what was typed.
    EXPECT_EQ(dos::changedir("B:AAAAAAAA"), dos::ERR_PATH_NOT_FOUND);  // a result beyond the limit
    EXPECT_EQ(cur(2).size(), 62u);
}

TEST_F(Drives, UnreadableDirectoryDoesNotExist) {
    fs::create_directories(top / "b" / "locked");
    // With no permission bits left, an ordinary user can neither list nor enter the directory.
    chmod((top / "b" / "locked").c_str(), 0);
    if (geteuid() != 0) {
        EXPECT_EQ(dos::changedir("B:\\LOCKED"), dos::ERR_PATH_NOT_FOUND);
    } else {
        // Root reads every directory: the look is made by a child that has become
        // the user nobody, once it has shown that it reaches the drive at all.
        chmod(top.c_str(), 0755);
        // The other user needs search permission on both directories above the locked one. Without
        // it the drive itself would be out of reach, and the refusal would prove nothing.
        chmod((top / "b").c_str(), 0755);
        // Giving up root cannot be undone in a process, and the parent still needs its own rights
        // to clean up, so the change of user is confined to a child.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first, because once the user has changed the process may no longer
            // set its group. _exit skips the exit handlers and buffered output that the child
            // inherited from the test program.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
            if (dos::changedir("B:\\") != 0) _exit(101);
            _exit(dos::changedir("B:\\LOCKED") == dos::ERR_PATH_NOT_FOUND ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The exit code means something only if the child ended by itself and was not killed by a
        // signal. 100 and 101 say that the check could not be made, 0 that the directory was
        // refused, and 1 that it was entered.
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "could not become the user nobody";
        if (WEXITSTATUS(status) == 101) GTEST_SKIP() << "the user nobody cannot reach the scratch directory";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "an unreadable directory was entered";
    }
    // Removing the tree has to open this directory, which an ordinary user cannot do with mode 0.
    // The skips above return before this line, but they are reached only as root, whom the mode
    // does not stop.
    chmod((top / "b" / "locked").c_str(), 0700);
}

TEST_F(Drives, HostNamesMatchWithoutCaseTheUpperCaseOneWinning) {
    file("b/gl/glacct.dat", 5);
    file("b/gl/Mixed.Dat", 1);
    // The three spellings have different sizes, so the size of 2 checked at the end proves which
    // of them was found. They can exist side by side only on a host file system that tells upper
    // case from lower.
    file("b/gl/MIXED.DAT", 2);
    file("b/gl/mixed.dat", 3);
    file("b/gl/b.dat", 4);
    file("b/gl/B.dat", 6);
    file("b/gl/longfilename.dat");
    file("b/gl/x.html");
    file("b/gl/a b.dat");
    file("b/gl/\xc4.dat");
    ASSERT_EQ(dos::changedir("B:\\GL"), 0);
    struct Case { const char* dosname; const char* host; int error; };
    // A name without a directory is looked up in B:\GL, entered just above. "B:SUB" exists there
    // as a directory, but a lookup for an existing file does not accept it. "B:GL*.DAT" fails
    // although GLACCT.DAT would match, because this call takes no wildcards.
    const Case cases[] = {
        {"B:GLACCT.DAT", "b/gl/glacct.dat", 0},
        {"b:glacct.dat", "b/gl/glacct.dat", 0},
        {"B:MIXED.DAT", "b/gl/MIXED.DAT", 0},
        {"B:B.DAT", "b/gl/B.dat", 0},     // neither upper case: the first in byte order
        {"B:\\GL\\GLACCT.DAT", "b/gl/glacct.dat", 0},
        {"B:LONGFILENAME.DAT", "", dos::ERR_FILE_NOT_FOUND},
        {"B:X.HTML", "", dos::ERR_FILE_NOT_FOUND},
        {"B:LONG~1UH.DAT", "b/gl/longfilename.dat", 0},  // the names that are no DOS names, by their aliases
        {"b:x~rnq.htm", "b/gl/x.html", 0},
        {"B:AB~SJ9.DAT", "b/gl/a b.dat", 0},
        {"B:~M6S.DAT", "b/gl/\xc4.dat", 0},
        {"B:SUB", "", dos::ERR_FILE_NOT_FOUND},
        {"B:NONE.DAT", "", dos::ERR_FILE_NOT_FOUND},
        {"B:GL*.DAT", "", dos::ERR_FILE_NOT_FOUND},
        {"B:\\NONE\\X.DAT", "", dos::ERR_PATH_NOT_FOUND},
        {"Q:X.DAT", "", dos::ERR_INVALID_DRIVE},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(dos::hostpath(c.dosname, false, out), c.error) << c.dosname;
        // The path is compared only after success; for the failing rows the host column is empty
        // and just the code counts.
        if (c.error == 0) {
            EXPECT_EQ(out, (top / c.host).string()) << c.dosname;
        }
    }
    // Ten files give seven names. The spellings that lose the match are left out instead of
    // appearing twice, and so is the directory sub.
    EXPECT_EQ(names("B:*.*"), (std::vector<std::string>{"AB~SJ9.DAT", "B.DAT", "GLACCT.DAT", "LONG~1UH.DAT",
                                                         "MIXED.DAT", "X~RNQ.HTM", "~M6S.DAT"}));
    EXPECT_EQ(names("B:L*.DAT"), (std::vector<std::string>{"LONG~1UH.DAT"}));
    std::vector<dos::FoundFile> found;
    ASSERT_EQ(dos::findfiles("B:MIXED.DAT", found), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].size, 2);
    EXPECT_FALSE(found[0].alias);
    ASSERT_EQ(dos::findfiles("B:LONG~1UH.DAT", found), 0);
    // The list still held MIXED.DAT from the search before, so a size of 1 also shows that a
    // search replaces what is in it.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].alias);
}

TEST_F(Drives, CreatedFilesGetUpperCaseNamesUnlessOneExists) {
    file("b/budget.qv");
    std::string out;
    // The true asks for a name to create. With no file of that name in any case, the new host name
    // is the DOS name in upper case.
    EXPECT_EQ(dos::hostpath("B:treestak.tmp", true, out), 0);
    EXPECT_EQ(out, (top / "b" / "TREESTAK.TMP").string());
    EXPECT_EQ(dos::hostpath("B:BUDGET.QV", true, out), 0);
    EXPECT_EQ(out, (top / "b" / "budget.qv").string());  // replaced under its own name
    EXPECT_EQ(dos::hostpath("B:GL", true, out), dos::ERR_ACCESS_DENIED);
    EXPECT_EQ(out, (top / "b" / "gl").string());  // refused, but named: the create tells what is there
    // The name has 11 characters before the dot, so it is no DOS name, and creating it is refused
    // instead of cutting it to eight.
    EXPECT_EQ(dos::hostpath("B:TOOLONGNAME.TMP", true, out), dos::ERR_FILE_NOT_FOUND);
    EXPECT_EQ(dos::hostpath("A:X.TMP", true, out), dos::ERR_PATH_NOT_FOUND);  // no disk
    // The link points to nothing, so a check that follows links would take the name for free. It
    // is occupied all the same, and the create is refused.
    symlink((top / "nowhere").c_str(), (top / "b" / "LINK.TMP").c_str());
    EXPECT_EQ(dos::hostpath("B:LINK.TMP", true, out), dos::ERR_ACCESS_DENIED);
    EXPECT_EQ(out, (top / "b" / "LINK.TMP").string());
    // A pipe is not a regular file, and opening one can block until the other end is opened. The
    // lookup therefore treats it as absent.
    mkfifo((top / "b" / "PIPE.DAT").c_str(), 0600);
    EXPECT_EQ(dos::hostpath("B:PIPE.DAT", false, out), dos::ERR_FILE_NOT_FOUND);
}

TEST_F(Drives, SearchesMatchWildcardsAndGiveSizesInBytes) {
    file("b/gl/GLACCT.DAT", 384);
    file("b/gl/GLATREE.DAT", 100);
    file("b/gl/GL.DAT", 1);
    file("b/gl/GLX", 2);
    file("b/gl/README.TXT", 3);
    // This directory fits "GL*.DAT" and "*.*" by name, yet it appears in no expected list: the
    // searches give files only.
    fs::create_directories(top / "b" / "gl" / "GLDIR.DAT");
    ASSERT_EQ(dos::changedir("B:\\GL"), 0);
    struct Case { const char* pattern; std::vector<std::string> names; };
    const Case cases[] = {
        {"B:GL*.DAT", {"GL.DAT", "GLACCT.DAT", "GLATREE.DAT"}},
        {"B:GL*", {"GLX"}},
        {"B:*.*", {"GL.DAT", "GLACCT.DAT", "GLATREE.DAT", "GLX", "README.TXT"}},
        {"B:GLA?????.DAT", {"GLACCT.DAT", "GLATREE.DAT"}},
        {"B:GL?.DAT", {"GL.DAT"}},
        {"B:\\GL\\*.TXT", {"README.TXT"}},
        {"b:readme.txt", {"README.TXT"}},
        {"B:*.Q", {}},
        {"A:*.*", {}},
        {"B:\\NONE\\*.*", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(names(c.pattern), c.names) << c.pattern;
    std::vector<dos::FoundFile> found;
    EXPECT_EQ(dos::findfiles("B:GLACCT.DAT", found), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].size, 384);
    // When nothing matches, the code is the one for the end of a search, not the one for a missing
    // file.
    EXPECT_EQ(dos::findfiles("B:*.Q", found), dos::ERR_NO_MORE_FILES);
}

/// The 37-byte file control block of a drive code and an 11-character name.
std::string fcb(int drive, const std::string& name11) {
    // The first byte is the drive code: 0 stands for the current drive, 1 for A:, 2 for B:.
    std::string image(1, static_cast<char>(drive));
    image += name11;
    // The name must come with its 11 characters, blanks included, since a shorter one would be
    // filled here with zero bytes, which are not blanks.
    image.resize(37, '\0');
    return image;
}

using hosttest::failingremove;
using hosttest::failingrename;

TEST_F(Drives, DeleteThroughAControlBlockRemovesEveryMatch) {
    file("b/BUDGET.$$$");
    file("b/budget.qv");
    file("b/OTHER.QV");
    file("b/gl/KEEP.QV");
    dos::host = dos::realhost;
    // Eight "?" take any name, and the extension is "QV" with a blank to fill its third place.
    // Both the lower case budget.qv and OTHER.QV match; BUDGET.$$$ does not and is used further
    // down.
    EXPECT_EQ(dos::deletefcb(fcb(2, "????????QV ")), 0);
    EXPECT_FALSE(fs::exists(top / "b" / "budget.qv"));
    EXPECT_FALSE(fs::exists(top / "b" / "OTHER.QV"));
    EXPECT_TRUE(fs::exists(top / "b" / "gl" / "KEEP.QV"));  // only the directory named
    EXPECT_EQ(dos::deletefcb(fcb(2, "????????QV ")), 0xFF);
    EXPECT_EQ(dos::deletefcb(fcb(5, "????????QV ")), 0xFF);  // E: is no drive
    // This makes B: the current drive, which is what drive code 0 refers to in the calls below.
    dos::selectdisk(1);
    // The file is there and matches, but the host refuses to remove it. The result is the same
    // 0xFF as for no match, and the file must survive.
    dos::host.remove = failingremove;
    EXPECT_EQ(dos::deletefcb(fcb(0, "BUDGET  $$$")), 0xFF);
    EXPECT_TRUE(fs::exists(top / "b" / "BUDGET.$$$"));
    dos::host = dos::realhost;
    EXPECT_EQ(dos::deletefcb(fcb(0, "BUDGET  $$$")), 0);
    EXPECT_FALSE(fs::exists(top / "b" / "BUDGET.$$$"));
}

TEST_F(Drives, RenameStaysInTheOldNamesDirectory) {
    file("b/gl/budget.$$$", 7);
    file("b/gl/OLD.QV");
    ASSERT_EQ(dos::changedir("B:\\GL"), 0);
    // The target exists, so the rename is refused instead of replacing it.
    EXPECT_EQ(dos::renamefile("B:BUDGET.$$$", "B:OLD.QV"), dos::ERR_ACCESS_DENIED);
    EXPECT_EQ(dos::renamefile("B:NONE.$$$", "B:NEW.QV"), dos::ERR_FILE_NOT_FOUND);
    // The new name has just eight characters, so it is the blank in it that makes it unacceptable.
    EXPECT_EQ(dos::renamefile("B:BUDGET.$$$", "B:BAD NAME"), dos::ERR_ACCESS_DENIED);
    dos::host.rename = failingrename;
    EXPECT_EQ(dos::renamefile("B:BUDGET.$$$", "B:BUDGET.QV"), dos::ERR_ACCESS_DENIED);
    dos::host = dos::realhost;
    // The new name carries no drive, and C: is current, yet the file stays in B:\GL. It also takes
    // the new name in upper case, although it was typed in lower case.
    EXPECT_EQ(dos::renamefile("B:BUDGET.$$$", "budget.qv"), 0);
    EXPECT_TRUE(fs::exists(top / "b" / "gl" / "BUDGET.QV"));
    EXPECT_FALSE(fs::exists(top / "b" / "gl" / "budget.$$$"));
}

/// Runs the body with the process in a new directory, restoring the old one.
class StartDirectory : public ::testing::Test {
protected:
    // The process's directory before the test. It is shared by the whole program, so TearDown must
    // return to it.
    std::string saved;
    fs::path top;
    void SetUp() override {
        char buf[PATH_MAX];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        saved = buf;
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/GQXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        top = pattern;
    }
    void TearDown() override {
        // The process leaves the scratch tree first, so that C: is not set up again inside
        // directories that are about to be removed.
        ASSERT_EQ(chdir(saved.c_str()), 0);
        dos::mapdrives(nullptr);
        fs::remove_all(top);
    }
    // Returns C:'s current directory for a program started in `dir`. The mapping must follow the
    // chdir, since C: is taken from the directory the process is in at that moment.
    std::string startin(const fs::path& dir) {
        fs::create_directories(dir);
        EXPECT_EQ(chdir(dir.c_str()), 0);
        EXPECT_EQ(dos::mapdrives(nullptr), 0);
        std::string out = "?";
        dos::getcurdir(3, out);
        return out;
    }
};

TEST_F(StartDirectory, WrittenTheDosWayUnderTheHostRoot) {
    // If /tmp were a link, the host would report the directory it leads to, and the expected
    // "TMP\" at the front would not hold.
    if (!fs::exists("/tmp") || fs::is_symlink("/tmp")) GTEST_SKIP() << "/tmp is not a plain directory";
    // "GQ" and the six characters filled in make exactly eight, so this name needs no alias and
    // only has to be put in upper case.
    std::string dosname = top.filename().string();
    for (char& c : dosname) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    fs::create_directories(top / "ledger_1592");  // takes the alias ledger_3020 would have
    struct Case { const char* rel; const char* dos; };
    const Case cases[] = {
        {"ledger", "LEDGER"},
        {"a directory", "ADIR~UTR"},  // names that are no DOS names: their aliases
        {"ninechars", "NINE~WGQ"},
        {"x.long", "X~8TX.LON"},
        {"Documents/Ledger", "DOCU~7LX\\LEDGER"},
        {"ledger_3020", "LEDG~KVT"},  // its own alias taken: the next hash value
    };
    for (const Case& c : cases) {
        const std::string want = "TMP\\" + dosname + "\\" + c.dos;
        EXPECT_EQ(startin(top / c.rel), want) << c.rel;
        EXPECT_EQ(dos::currentdisk(), 2) << c.rel;
        // The file marks the directory: finding it through C: shows that the DOS form leads to
        // this very host directory and not to another of a similar name.
        std::ofstream(top / c.rel / "glacct.dat") << "x";
        std::string out;
        EXPECT_EQ(dos::hostpath("C:GLACCT.DAT", false, out), 0) << c.rel;
        EXPECT_EQ(out, (top / c.rel / "glacct.dat").string());
        // The form leads back there, and the --dos-path form is the same.
        EXPECT_EQ(dos::changedir("C:\\"), 0);
        // C: was moved to its root just before, so the file can be found again only if the written
        // form really leads back.
        EXPECT_EQ(dos::changedir("C:\\" + want), 0) << want;
        EXPECT_EQ(dos::hostpath("C:GLACCT.DAT", false, out), 0) << c.rel;
        EXPECT_EQ(out, (top / c.rel / "glacct.dat").string());
        EXPECT_EQ(dos::dosformof((top / c.rel).string(), out), 0) << c.rel;
        EXPECT_EQ(out, "C:\\" + want);
    }
}

TEST_F(StartDirectory, RootedAtTheStartDirectoryWhenItCannotBeWritten) {
    struct Case { const char* rel; };
    // The first path is too long even without aliases: TMP, the scratch name and seven names of
    // eight characters take 12 + 7 * 9 = 75 characters, beyond the limit of 67.
    const Case cases[] = {{"AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG"},
                          {"a long name/another long name/one more/and more/and more still/the last"}};
    std::string out;
    for (const Case& c : cases) {
        // An empty result means that the root of C: is the start directory itself, so files in it
        // are reached as "C:\NAME". The directory still has no form counted from the host root,
        // hence the invalid drive below.
        EXPECT_EQ(startin(top / c.rel), "") << c.rel;
        std::ofstream(top / c.rel / "glacct.dat") << "x";
        EXPECT_EQ(dos::hostpath("C:\\GLACCT.DAT", false, out), 0) << c.rel;
        EXPECT_EQ(out, (top / c.rel / "glacct.dat").string());
        EXPECT_EQ(dos::dosformof((top / c.rel).string(), out), dos::ERR_INVALID_DRIVE) << c.rel;
    }
    // Another host name that differs only in case would win the match.
    fs::create_directories(top / "SUB");
    // The DOS name SUB leads to the upper case directory, so a path ending in it would open the
    // wrong one. C: is therefore rooted at sub, while SUB itself can still be written.
    EXPECT_EQ(startin(top / "sub"), "");
    EXPECT_EQ(dos::dosformof((top / "sub").string(), out), dos::ERR_INVALID_DRIVE);
    EXPECT_EQ(dos::dosformof((top / "SUB").string(), out), 0);
    EXPECT_EQ(dos::dosformof((top / "none").string(), out), dos::ERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos::dosformof((top / "SUB" / "..").string() + "/./SUB", out), 0);  // "." and ".." as the host has them
    EXPECT_EQ(out.substr(out.size() - 4), "\\SUB");
}

}  // namespace
