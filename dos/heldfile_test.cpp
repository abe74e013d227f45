// Held files on real scratch directories: a file another program holds is left
// as it is, a lock outlives the file's close, a file left by a program that ended
// blocks nobody, the delete of release spares a name another file has taken, the
// temporary directory gives each holder a file of its own that leaves no name
// there, and a stop removes the files this run holds and no other.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "testsupport/host_test.h"

namespace fs = std::filesystem;

namespace {

class Held : public ::testing::Test {
protected:
    fs::path top;

    void SetUp() override {
        top = hosttest::scratchdir("held");
        ASSERT_FALSE(top.empty());
        fs::create_directories(top / "d");
        fs::create_directories(top / "tmp");
        ASSERT_EQ(hosttest::mapdrived((top / "d").string()), 0);
        hosttest::settempdir((top / "tmp").string());
    }
    void TearDown() override {
        hosttest::settempdir("");
        dos::host = dos::realhost;
        dos::mapdrives(nullptr);
        fs::remove_all(top);
    }
    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(top / "d" / name, std::ios::binary) << bytes;
    }
    std::string bytes(const fs::path& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST_F(Held, AFileAnotherProgramHoldsIsLeftAsItIs) {
    put("BUDGET.$$$", "the other run's lines");
    int other = dos::host.lock((top / "d" / "BUDGET.$$$").string().c_str());  // a second description: another holder
    ASSERT_GE(other, 0);
    int handle = -1, lock = 0;
    EXPECT_EQ(dos::filecreateheld("D:BUDGET.$$$", handle, lock), dos::ERR_SHARING_VIOLATION);
    EXPECT_EQ(lock, 0);
    EXPECT_EQ(bytes(top / "d" / "BUDGET.$$$"), "the other run's lines");
    dos::host.unlock("", other);
    // Given up (its program ended): the file is made afresh and held.
    ASSERT_EQ(dos::filecreateheld("D:BUDGET.$$$", handle, lock), 0);
    EXPECT_GT(lock, 0);
    EXPECT_EQ(fs::file_size(top / "d" / "BUDGET.$$$"), 0u);
    // The lock outlives the file's close.
    ASSERT_EQ(dos::fileclose(handle), 0);
    int again = -1, second = 0;
    EXPECT_EQ(dos::filecreateheld("D:BUDGET.$$$", again, second), dos::ERR_SHARING_VIOLATION);
    EXPECT_EQ(dos::fileunlock(lock, false), 0);
    EXPECT_TRUE(fs::exists(top / "d" / "BUDGET.$$$"));
    ASSERT_EQ(dos::filecreateheld("D:BUDGET.$$$", again, second), 0);
    dos::fileclose(again);
    EXPECT_EQ(dos::fileunlock(second, true), 0);
    EXPECT_FALSE(fs::exists(top / "d" / "BUDGET.$$$"));
    EXPECT_EQ(dos::fileunlock(0, true), 0);       // no lock
    EXPECT_EQ(dos::fileunlock(second, true), 0);  // given up already
}

TEST_F(Held, ReleaseSparesANameAnotherFileHasTaken) {
    struct Case {
        const char* what;
        bool replaced;  // another file was renamed onto the held name
        bool kept;      // a file of that name remains
    };
    const Case cases[] = {{"the held file", false, false}, {"another file took the name", true, true}};
    for (const Case& c : cases) {
#ifdef _WIN32
        // Windows renames no file over one that is open: a held name is never taken.
        if (c.replaced) continue;
#endif
        int handle = -1, lock = 0;
        ASSERT_EQ(dos::filecreateheld("D:TREESTAK.TMP", handle, lock), 0) << c.what;
        dos::fileclose(handle);
        if (c.replaced) {
            put("OTHER.TMP", "another run's stack");
            fs::rename(top / "d" / "OTHER.TMP", top / "d" / "TREESTAK.TMP");
        }
        EXPECT_EQ(dos::fileunlock(lock, true), 0) << c.what;
        EXPECT_EQ(fs::exists(top / "d" / "TREESTAK.TMP"), c.kept) << c.what;
        fs::remove(top / "d" / "TREESTAK.TMP");
    }
}

TEST_F(Held, EachHolderGetsATemporaryFileOfItsOwnThatHasNoName) {
    int h1 = -1, l1 = 0, h2 = -1, l2 = 0;
    ASSERT_EQ(dos::filecreatetemp("D:TREESTAK.TMP", h1, l1), 0);
    ASSERT_EQ(dos::filecreatetemp("D:TREESTAK.TMP", h2, l2), 0);
#ifndef _WIN32
    // Nothing is left in the temporary directory, even before the run ends (on
    // Windows the name goes when the file's last handle is closed).
    EXPECT_TRUE(fs::is_empty(top / "tmp"));
#endif
    EXPECT_TRUE(fs::is_empty(top / "d"));
    std::uint8_t one[128], two[128], back[128];
    std::fill(one, one + 128, '1');
    std::fill(two, two + 128, '2');
    ASSERT_EQ(dos::blockwrite(h1, 0, one), 0);
    ASSERT_EQ(dos::blockwrite(h2, 0, two), 0);
    ASSERT_EQ(dos::blockread(h1, 0, back), 128);
    EXPECT_EQ(back[0], '1');
    ASSERT_EQ(dos::blockread(h2, 0, back), 128);
    EXPECT_EQ(back[0], '2');
    dos::fileclose(h1);
    dos::fileclose(h2);
    EXPECT_EQ(dos::fileunlock(l1, true), 0);
    EXPECT_EQ(dos::fileunlock(l2, true), 0);
    EXPECT_TRUE(fs::is_empty(top / "tmp"));
}

TEST_F(Held, AStopRemovesTheFilesThisRunHoldsAndNoOther) {
    put("BUDGET.QV", "the old sheet");
    int sheet = -1, sheetlock = 0, stack = -1, stacklock = 0, kept = -1, keptlock = 0;
    ASSERT_EQ(dos::filecreateheld("D:BUDGET.$$$", sheet, sheetlock), 0);
    ASSERT_EQ(dos::filecreateheld("D:TREESTAK.TMP", stack, stacklock), 0);
    ASSERT_EQ(dos::filecreateheld("D:KEPT.$$$", kept, keptlock), 0);
    dos::fileclose(kept);
    EXPECT_EQ(dos::fileunlock(keptlock, false), 0);  // given up: no longer this run's
    // A directory of the run's own with a file in it, entered after the
    // directory into the slot the given-up file left.
    fs::create_directories(top / "d" / "SUB");
    std::ofstream(top / "d" / "SUB" / "X.TMP") << "x";
    ASSERT_GT(dos::filemade((top / "d" / "SUB" / "X.TMP").string()), 0);
    ASSERT_GT(dos::filemade((top / "d" / "SUB").string()), 0);
    // A made file renamed away, and another program's file under its old name.
    int moved = dos::filemade((top / "d" / "BUDGET.QV").string());
    ASSERT_GT(moved, 0);
    fs::rename(top / "d" / "BUDGET.QV", top / "d" / "BUDGET.BAK");
    put("BUDGET.QV", "another program's sheet");
    EXPECT_EQ(dos::filemade((top / "d" / "NOSUCH").string()), 0);  // nothing there

    EXPECT_EQ(dos::removemade(), 4);  // the .$$$, the stack, the file in SUB and SUB itself
    EXPECT_EQ(dos::removemade(), 0);  // the list is empty now
    // (On Windows an open file's name goes when its last handle is closed.)
    dos::fileclose(sheet);
    dos::fileclose(stack);
    EXPECT_EQ(dos::fileunlock(sheetlock, true), 0);
    EXPECT_EQ(dos::fileunlock(stacklock, true), 0);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(top / "d")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"BUDGET.BAK", "BUDGET.QV", "KEPT.$$$"}));
    EXPECT_EQ(bytes(top / "d" / "BUDGET.QV"), "another program's sheet");
}

TEST_F(Held, RefusalsOfTheHost) {
    struct Case {
        const char* what;
        int error;  // errno of the refused lock
        int want;
    };
    static int why = 0;
    const Case cases[] = {{"read-only medium", EROFS, dos::ERR_ACCESS_DENIED},
                          {"no permission", EACCES, dos::ERR_ACCESS_DENIED},
                          {"not permitted", EPERM, dos::ERR_ACCESS_DENIED},
                          {"full disk", ENOSPC, dos::ERR_CANNOT_MAKE},
                          {"held elsewhere", EWOULDBLOCK, dos::ERR_SHARING_VIOLATION}};
    dos::host.lock = [](const char*) {
        errno = why;
        return -1;
    };
    for (const Case& c : cases) {
        why = c.error;
        int handle = -1, lock = 0;
        EXPECT_EQ(dos::filecreateheld("D:BUDGET.$$$", handle, lock), c.want) << c.what;
        EXPECT_TRUE(fs::is_empty(top / "d")) << c.what;
    }
    // A lock taken but a file that cannot then be emptied: nothing is left held.
    dos::host = dos::realhost;
    dos::host.create = hosttest::failingcreate;
    int handle = -1, lock = 0;
    EXPECT_EQ(dos::filecreateheld("D:BUDGET.$$$", handle, lock), dos::ERR_CANNOT_MAKE);
    EXPECT_TRUE(fs::is_empty(top / "d"));
}

TEST_F(Held, TheDirectoryFlushOfAName) {
    put("BUDGET.QV", "x");
    EXPECT_EQ(dos::dirsync("D:BUDGET.QV"), 0);
    static std::string flushed;
    dos::host.syncdir = [](const char* path) {
        flushed = path;
        return -1;
    };
    EXPECT_EQ(dos::dirsync("D:BUDGET.QV"), -1);
    EXPECT_EQ(fs::path(flushed), top / "d");
}

}  // namespace
