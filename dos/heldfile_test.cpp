// Held files on real scratch directories: a file another program holds is left
// as it is, a lock outlives the file's close, a file left by a program that ended
// blocks nobody, the delete of release spares a name another file has taken, the
// temporary directory gives each holder a file of its own that leaves no name
// there, and a stop removes the files this run holds and no other.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "dos/hostfs.h"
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
    const std::string path = (top / "d" / "BUDGET.$$$").string();
    int other = dos::host.hold(path.c_str());  // a second description: another holder
    ASSERT_GE(other, 0);
    ASSERT_EQ(dos::host.lock(path.c_str(), other), 0);
    int handle = -1, lock = 0;
    EXPECT_EQ(dos::filecreateheld("D:BUDGET.$$$", handle, lock), dos::ERR_SHARING_VIOLATION);
    EXPECT_EQ(lock, 0);
    EXPECT_EQ(dos::heldrefusal().why, dos::REFUSED_HELD);
    EXPECT_EQ(dos::heldrefusal().detail, "");  // a lock of this computer's host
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

TEST_F(Held, ACreatedFileStartsEmptyWhateverWasThere) {
    // Missing, empty, or left with bytes by an earlier run: the create leaves
    // the name's file empty, and what is written then is all it holds.
    struct Case {
        const char* what;
        const char* before;  // nullptr: no file of the name
    };
    const Case cases[] = {{"no file", nullptr}, {"an empty file", ""}, {"a file left with bytes", "an old stack"}};
    for (const Case& c : cases) {
        const fs::path name = top / "d" / "TREESTAK.TMP";
        if (c.before != nullptr) {
            put("TREESTAK.TMP", c.before);
            fs::last_write_time(name, fs::last_write_time(name) - std::chrono::hours(48));
        }
        int handle = -1, lock = 0;
        ASSERT_EQ(dos::filecreateheld("D:TREESTAK.TMP", handle, lock), 0) << c.what;
#ifndef _WIN32
        // Made now, as far as its times tell.
        EXPECT_GT(fs::last_write_time(name), fs::file_time_type::clock::now() - std::chrono::hours(1)) << c.what;
#endif
        std::uint8_t block[128];
        EXPECT_EQ(dos::blockread(handle, 0, block), 0) << c.what;
        EXPECT_EQ(bytes(top / "d" / "TREESTAK.TMP"), "") << c.what;
        std::fill(block, block + 128, 'x');
        ASSERT_EQ(dos::blockwrite(handle, 0, block), 0) << c.what;
        dos::fileclose(handle);
        EXPECT_EQ(bytes(top / "d" / "TREESTAK.TMP"), std::string(128, 'x')) << c.what;
        EXPECT_EQ(dos::fileunlock(lock, true), 0) << c.what;
        EXPECT_FALSE(fs::exists(top / "d" / "TREESTAK.TMP")) << c.what;
    }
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
        int error;  // errno of the refused hold
        int want;
        int why;
    };
    static int why = 0;
    const Case cases[] = {{"read-only medium", EROFS, dos::ERR_ACCESS_DENIED, dos::REFUSED_READONLY},
                          {"no permission", EACCES, dos::ERR_ACCESS_DENIED, dos::REFUSED_DENIED},
                          {"another user's file", EPERM, dos::ERR_ACCESS_DENIED, dos::REFUSED_OWNER},
                          {"a link at the name", ELOOP, dos::ERR_ACCESS_DENIED, dos::REFUSED_LINK},
                          {"a directory", EISDIR, dos::ERR_ACCESS_DENIED, dos::REFUSED_DIRECTORY},
                          {"a device", ENODEV, dos::ERR_ACCESS_DENIED, dos::REFUSED_NOTFILE},
                          {"a file of two names", EMLINK, dos::ERR_ACCESS_DENIED, dos::REFUSED_NAMES},
                          {"no such directory", ENOENT, dos::ERR_CANNOT_MAKE, dos::REFUSED_NODIR},
                          {"full disk", ENOSPC, dos::ERR_CANNOT_MAKE, dos::REFUSED_FULL},
#ifdef EDQUOT
                          {"quota", EDQUOT, dos::ERR_CANNOT_MAKE, dos::REFUSED_FULL},
#endif
                          {"i/o", EIO, dos::ERR_CANNOT_MAKE, dos::REFUSED_OTHER},
                          {"held elsewhere", EWOULDBLOCK, dos::ERR_SHARING_VIOLATION, dos::REFUSED_HELD}};
    dos::host.hold = [](const char*) {
        errno = why;
        return -1;
    };
    for (const Case& c : cases) {
        why = c.error;
        int handle = -1, lock = 0;
        EXPECT_EQ(dos::filecreateheld("D:BUDGET.$$$", handle, lock), c.want) << c.what;
        EXPECT_EQ(dos::heldrefusal().why, c.why) << c.what;
        EXPECT_EQ(fs::path(dos::heldrefusal().path), top / "d" / "BUDGET.$$$") << c.what;
        EXPECT_TRUE(fs::is_empty(top / "d")) << c.what;
    }
    // A lock taken but a file that cannot then be emptied: nothing is left held.
    dos::host = dos::realhost;
    dos::host.create = hosttest::failingcreate;
    int handle = -1, lock = 0;
    EXPECT_EQ(dos::filecreateheld("D:BUDGET.$$$", handle, lock), dos::ERR_CANNOT_MAKE);
    EXPECT_TRUE(fs::is_empty(top / "d"));
}

#ifndef _WIN32
TEST_F(Held, NoLinkIsFollowedAndOnlyAFileOfOneNameIsEmptied) {
    // What the real host finds at the name; the file a link or a second name
    // leads to keeps its bytes.
    struct Case {
        const char* what;
        int why;
    };
    const Case cases[] = {{"a link to a file", dos::REFUSED_LINK},
                          {"a link leading nowhere", dos::REFUSED_LINK},
                          {"a second name of a file", dos::REFUSED_NAMES},
                          {"a directory", dos::REFUSED_DIRECTORY},
                          {"a pipe", dos::REFUSED_NOTFILE}};
    const fs::path victim = top / "victim.txt";
    const fs::path name = top / "d" / "BUDGET.$$$";
    for (const Case& c : cases) {
        std::ofstream(victim, std::ios::binary) << "the user's own file";
        const std::string what = c.what;
        if (what == "a link to a file") fs::create_symlink(victim, name);
        if (what == "a link leading nowhere") fs::create_symlink(top / "nowhere", name);
        if (what == "a second name of a file") fs::create_hard_link(victim, name);
        if (what == "a directory") fs::create_directory(name);
        if (what == "a pipe") {
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
        }
        for (const char* dosname : {"D:BUDGET.$$$", "D:budget.$$$"}) {
            int handle = -1, lock = 0;
            EXPECT_EQ(dos::filecreateheld(dosname, handle, lock), dos::ERR_ACCESS_DENIED) << c.what;
            EXPECT_EQ(dos::heldrefusal().why, c.why) << c.what;
            EXPECT_EQ(lock, 0) << c.what;
            if (what == "a link to a file") {
                EXPECT_EQ(dos::heldrefusal().detail, victim.string());
            }
        }
        EXPECT_EQ(bytes(victim), "the user's own file") << c.what;
        EXPECT_FALSE(fs::exists(top / "nowhere")) << c.what;
        EXPECT_FALSE(fs::exists(top / "d" / "BUDGET.LCK")) << c.what;
        fs::remove(name);
    }
    // The same for a plain create.
    fs::create_symlink(victim, name);
    int handle = -1;
    EXPECT_NE(dos::filecreate("D:BUDGET.$$$", handle), 0);
    EXPECT_EQ(bytes(victim), "the user's own file");
}
#endif

TEST_F(Held, WithoutTheHostsLocksTheSecondKindOrALockFileHolds) {
    // lock refused as unsupported: the second kind holds; both refused: a lock
    // file beside, which a second holder honours and the release removes.
    struct Case {
        const char* what;
        bool nolock, noofd;
        bool lockfile;
    };
    const Case cases[] = {{"the host's lock", false, false, false},
                          {"no flock", true, false, false},
                          {"no lock at all", true, true, true}};
    static bool nolock = false, noofd = false;
    const fs::path lck = top / "d" / "BUDGET.LCK";
    for (const Case& c : cases) {
        nolock = c.nolock;
        noofd = c.noofd;
        dos::host = dos::realhost;
        dos::host.lock = [](const char* path, int fd) {
            if (!nolock) return dos::realhost.lock(path, fd);
            errno = ENOLCK;
            return -1;
        };
        dos::host.ofdlock = [](const char* path, int fd) {
            if (!noofd) return dos::realhost.ofdlock(path, fd);
            errno = ENOLCK;
            return -1;
        };
        int handle = -1, lock = 0;
        ASSERT_EQ(dos::filecreateheld("D:BUDGET.$$$", handle, lock), 0) << c.what;
        dos::fileclose(handle);
#ifdef _WIN32
        const bool lockfile = c.lockfile || c.nolock;  // Windows has no second kind of lock
#else
        const bool lockfile = c.lockfile;
#endif
        EXPECT_EQ(fs::exists(lck), lockfile) << c.what;
        if (lockfile) {
            const std::string text = bytes(lck);
            EXPECT_NE(text.find("host="), std::string::npos) << text;
            EXPECT_NE(text.find("pid="), std::string::npos) << text;
            EXPECT_NE(text.find("start="), std::string::npos) << text;
        }
        // A second holder (another description of this process, which a lock file
        // tells apart by its live process) finds it held.
        int again = -1, second = 0;
        EXPECT_EQ(dos::filecreateheld("D:BUDGET.$$$", again, second), dos::ERR_SHARING_VIOLATION) << c.what;
        EXPECT_EQ(dos::fileunlock(lock, false), 0) << c.what;
        EXPECT_FALSE(fs::exists(lck)) << c.what;
        ASSERT_EQ(dos::filecreateheld("D:BUDGET.$$$", again, second), 0) << c.what;
        dos::fileclose(again);
        EXPECT_EQ(dos::fileunlock(second, true), 0) << c.what;
        EXPECT_TRUE(fs::is_empty(top / "d")) << c.what;
    }
}

TEST_F(Held, ALockFileIsHonouredByEveryHolder) {
    // Whatever lock the host has, a lock file of the name holds it: one of a
    // process of this computer that has ended is taken over, one of another
    // computer is reported with that computer and its age.
    const fs::path lck = top / "d" / "BUDGET.LCK";
    const std::string here = dos::hostnodename();
    const long long now = static_cast<long long>(std::time(nullptr));
    struct Case {
        const char* what;
        std::string text;
        int want;
        std::string detail;
    };
    const Case cases[] = {
        {"a live run here", "host=" + here + "\npid=" + std::to_string(dos::hostprocess()) + "\nstart=1\n",
         dos::ERR_SHARING_VIOLATION, ""},
        {"an ended run here", "host=" + here + "\npid=999999999\nstart=1\n", 0, ""},
        {"a run elsewhere", "host=other-" + here + "\npid=1\nstart=" + std::to_string(now - 600) + "\n",
         dos::ERR_SHARING_VIOLATION, "other-" + here},
    };
    for (const Case& c : cases) {
        std::ofstream(lck, std::ios::binary) << c.text;
        put("BUDGET.$$$", "lines");
        int handle = -1, lock = 0;
        EXPECT_EQ(dos::filecreateheld("D:BUDGET.$$$", handle, lock), c.want) << c.what;
        if (c.want != 0) {
            EXPECT_EQ(bytes(top / "d" / "BUDGET.$$$"), "lines") << c.what;
            EXPECT_EQ(bytes(lck), c.text) << c.what;
            EXPECT_EQ(dos::heldrefusal().detail, c.detail) << c.what;
            if (!c.detail.empty()) {
                EXPECT_EQ(dos::heldrefusal().minutes, 10) << c.what;
            }
        } else {
            EXPECT_FALSE(fs::exists(lck)) << c.what;
            dos::fileclose(handle);
            dos::fileunlock(lock, true);
        }
        fs::remove(lck);
        fs::remove(top / "d" / "BUDGET.$$$");
    }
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

// The helper programs' saves: a name reserved is a new empty file, never one that
// is there already, and the replacement through a scratch directory beside the
// target leaves the new bytes under the target's name and nothing beside it; also
// under names with letters beyond ASCII (UTF-8 host paths).
TEST(HelperSave, ReserveIsExclusiveAndReplaceLeavesOnlyTheTarget) {
    fs::path top = hosttest::scratchdir("save");
    ASSERT_FALSE(top.empty());
    std::string dir = top.generic_string();
    for (std::string name : {"S.xlsx", "Caf\xC3\xA9 \xC3\xBC" "ber.xlsx"}) {
        SCOPED_TRACE(name);
        std::string path = dir + "/" + name + ".tmp";
        int fd = dos::hostreserve(path);
        ASSERT_GE(fd, 0);
        dos::hostdrop(fd);
        dos::HostEntry entry;
        ASSERT_TRUE(dos::hoststat(path, entry));
        EXPECT_TRUE(entry.isfile);
        EXPECT_EQ(entry.size, 0);
        errno = 0;
        EXPECT_EQ(dos::hostreserve(path), -1);
        EXPECT_EQ(errno, EEXIST);
        std::string target = dir + "/" + name;
        for (std::string bytes : {"old", "the new bytes"}) {
            std::string scratch, why;
            ASSERT_EQ(dos::scratchbeside(target, scratch, why), 0) << why;
            EXPECT_EQ(dos::replacefile(target, bytes, scratch, why), 0) << why;
            EXPECT_EQ(dos::dropscratch(scratch), 0);
        }
        ASSERT_TRUE(dos::hoststat(target, entry));
        EXPECT_EQ(entry.size, 13);
    }
    std::vector<dos::HostName> names;
    ASSERT_TRUE(dos::hostlist(dir, names));
    EXPECT_EQ(names.size(), 4u);  // the two reserved names and the two targets
    fs::remove_all(top);
}

}  // namespace
