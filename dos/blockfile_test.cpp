// Gathered block writes: one host call for a run of blocks, pushed on demand, seen
// by reads before they reach the host, and a refused run failing what follows.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "testsupport/host_test.h"

namespace {

/// The host writes seen, as (offset, length); a write to refuse in part.
std::vector<std::pair<long, long>> writes;
long refuseat = -1;  // the write (from 0) that the host takes only in part
long refusedkeeps = 0;  // bytes that write keeps

long recordwrite(const char* path, int fd, long offset, const void* buf, long len) {
    long k = static_cast<long>(writes.size());
    writes.emplace_back(offset, len);
    if (k == refuseat) return refusedkeeps > 0 ? dos::realhost.blockwrite(path, fd, offset, buf, refusedkeeps) : -1;
    return dos::realhost.blockwrite(path, fd, offset, buf, len);
}

std::vector<int> lost;
void recordlost(int handle) { lost.push_back(handle); }

class Gathering : public ::testing::Test {
protected:
    std::string dir;
    int handle = -1;

    void SetUp() override {
        dir = hosttest::scratchdir("gather");
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(hosttest::mapdrived(dir), 0);
        writes.clear();
        lost.clear();
        refuseat = -1;
        refusedkeeps = 0;
        dos::host = dos::realhost;
        dos::host.blockwrite = recordwrite;
        dos::onlostwrites(recordlost);
        ASSERT_EQ(dos::filecreate("D:RUN.TMP", handle), 0);
        ASSERT_EQ(dos::gatherwrites(handle), 0);
    }
    void TearDown() override {
        dos::onlostwrites(nullptr);
        dos::host = dos::realhost;
        dos::mapdrives(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        ASSERT_FALSE(ec) << dir;
    }
    static std::vector<std::uint8_t> block(char c) { return std::vector<std::uint8_t>(128, static_cast<std::uint8_t>(c)); }
    std::string bytes() {
        std::ifstream f(dir + "/RUN.TMP", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST_F(Gathering, ConsecutiveBlocksReachTheHostInOneCall) {
    for (int b = 0; b < 5; ++b) ASSERT_EQ(dos::blockwrite(handle, b, block(static_cast<char>('a' + b)).data()), 0);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(dos::blockpush(handle), 0);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], std::make_pair(0L, 640L));
    // A block that does not follow sends the run before it.
    ASSERT_EQ(dos::blockwrite(handle, 9, block('j').data()), 0);
    ASSERT_EQ(dos::blockwrite(handle, 2, block('C').data()), 0);
    EXPECT_EQ(writes.size(), 2u);
    EXPECT_EQ(dos::blockpushall(), 0);
    EXPECT_EQ(writes.size(), 3u);
    EXPECT_EQ(dos::fileclose(handle), 0);
    std::string b = bytes();
    ASSERT_EQ(b.size(), 1280u);
    EXPECT_EQ(b.substr(0, 256), std::string(128, 'a') + std::string(128, 'b'));
    EXPECT_EQ(b.substr(256, 128), std::string(128, 'C'));
    EXPECT_EQ(b.substr(640, 512), std::string(512, '\0'));
    EXPECT_EQ(b.substr(1152), std::string(128, 'j'));
    EXPECT_TRUE(lost.empty());
}

TEST_F(Gathering, ReadsSeeTheBlocksBeforeTheyReachTheHost) {
    ASSERT_EQ(dos::blockwrite(handle, 0, block('a').data()), 0);
    ASSERT_EQ(dos::blockpush(handle), 0);
    ASSERT_EQ(dos::blockwrite(handle, 3, block('d').data()), 0);
    ASSERT_EQ(dos::blockwrite(handle, 4, block('e').data()), 0);
    std::uint8_t buf[128];
    // The written file would hold blocks 0 to 4, with a hole of zeros at 1 and 2.
    const std::pair<long, char> want[] = {{4, 'e'}, {0, 'a'}, {1, '\0'}, {2, '\0'}, {3, 'd'}};
    for (auto [b, c] : want) {
        ASSERT_EQ(dos::blockread(handle, b, buf), 128) << b;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 128), std::string(128, c)) << b;
    }
    EXPECT_EQ(dos::blockread(handle, 5, buf), 0);
    EXPECT_EQ(writes.size(), 1u);  // reading sent nothing
    EXPECT_EQ(dos::filelength(handle), 640);
    EXPECT_EQ(writes.size(), 2u);
    EXPECT_EQ(dos::fileclose(handle), 0);
}

TEST_F(Gathering, ARefusedRunFailsWhatFollows) {
    refuseat = 0;
    refusedkeeps = 256;
    for (int b = 0; b < 4; ++b) ASSERT_EQ(dos::blockwrite(handle, b, block(static_cast<char>('a' + b)).data()), 0);
    // Found before a DOS call, with no statement of the file to report it.
    EXPECT_EQ(dos::blockpushall(), -1);
    EXPECT_EQ(lost, std::vector<int>{handle});
    EXPECT_EQ(dos::blockwrite(handle, 4, block('e').data()), -1);
    EXPECT_EQ(dos::blockpush(handle), -1);
    EXPECT_EQ(writes.size(), 1u);
    EXPECT_EQ(dos::fileclose(handle), -1);
    EXPECT_EQ(bytes(), std::string(128, 'a') + std::string(128, 'b'));
}

TEST_F(Gathering, AFullRunIsSentByTheWriteAfterIt) {
    refuseat = 0;
    const long run = 32768 / 128;
    for (long b = 0; b < run; ++b) ASSERT_EQ(dos::blockwrite(handle, b, block('x').data()), 0);
    // The write that finds the run full sends it, and its refusal is that write's.
    EXPECT_EQ(dos::blockwrite(handle, run, block('y').data()), -1);
    EXPECT_TRUE(lost.empty());
    EXPECT_EQ(dos::fileclose(handle), -1);
}

/// The errno every refused block write and flush gives.
int refusedwith = 0;
long refusewrite(const char*, int, long, const void*, long) { return errno = refusedwith, -1; }
int refusesync(const char*, int) { return errno = refusedwith, -1; }

TEST_F(Gathering, ARefusalKeepsTheHostsReason) {
    // A full disk, or no reason given, is told by the caller's own words; another
    // reason is told as the host gives it.
    struct Case {
        int error;
        std::string cause;
    };
    const Case cases[] = {
        {ENOSPC, ""},
        {0, ""},
        {EIO, std::strerror(EIO)},
        {EROFS, "the disk is read-only"},
        {EFBIG, std::strerror(EFBIG)},
    };
    const char* const ways[] = {"a block write", "a gathered run", "a flush"};
    int made = 0;
    for (const Case& c : cases) {
        for (int way = 0; way < 3; ++way) {
            SCOPED_TRACE(std::string(ways[way]) + " refused with errno " + std::to_string(c.error));
            int h = -1;
            ASSERT_EQ(dos::filecreate("D:R" + std::to_string(++made) + ".TMP", h), 0);
            if (way == 1) {
                ASSERT_EQ(dos::gatherwrites(h), 0);
            }
            refusedwith = c.error;
            dos::host.blockwrite = way < 2 ? refusewrite : recordwrite;
            dos::host.sync = refusesync;
            errno = EIO;  // a reason left from before is not this refusal's
            int result = dos::blockwrite(h, 0, block('a').data());
            EXPECT_EQ(result, way == 0 ? -1 : 0);
            errno = EIO;
            if (way == 1) result = dos::blockpush(h);
            if (way == 2) result = dos::filesync(h);
            EXPECT_EQ(result, -1);
            EXPECT_EQ(dos::writerefusal(), c.cause);
            dos::host = dos::realhost;
            dos::fileclose(h);
        }
    }
    // A run the host takes only in part gives no reason: the disk is full.
    refuseat = static_cast<long>(writes.size());
    refusedkeeps = 128;
    for (int b = 0; b < 2; ++b) ASSERT_EQ(dos::blockwrite(handle, b, block('p').data()), 0);
    dos::host.blockwrite = recordwrite;
    errno = EIO;
    EXPECT_EQ(dos::blockpush(handle), -1);
    EXPECT_EQ(dos::writerefusal(), "");
    EXPECT_EQ(dos::fileclose(handle), -1);
}

}  // namespace

namespace {

long hostreads = 0;
long countread(const char* path, int fd, long offset, void* buf, long len) {
    ++hostreads;
    return dos::realhost.blockread(path, fd, offset, buf, len);
}

}  // namespace

TEST_F(Gathering, BlocksPastTheEndOfAHeldFileAreNotAskedOfTheHost) {
    // The tree stack's way: each new block read (past the end) before it is
    // written. A held file made afresh reads them as nothing without the host; a
    // file that is not held asks the host each time, and so does a held one once
    // a run was refused or another descriptor wrote the file.
    dos::host.blockread = countread;
    struct Case {
        const char* what;
        bool held;
        bool refuse;     // the first run of 8 blocks is refused
        long expected;   // host reads of the 16 blocks before their writes
    };
    const Case cases[] = {
        {"a held file", true, false, 0},
        {"a file not held", false, false, 16},
        {"a held file after a refused run", true, true, 8},
    };
    for (const Case& c : cases) {
        int h = -1;
        int lock = 0;
        ASSERT_EQ(c.held ? dos::filecreateheld("D:STACK.TMP", h, lock) : dos::filecreate("D:STACK.TMP", h), 0) << c.what;
        ASSERT_EQ(dos::gatherwrites(h), 0);
        writes.clear();
        refuseat = c.refuse ? 0 : -1;
        hostreads = 0;
        std::vector<std::uint8_t> got(128);
        for (int b = 0; b < 16; ++b) {
            if (b == 8) dos::blockpush(h);
            int n = dos::blockread(h, b, got.data());
            if (!c.refuse || b < 8) {
                EXPECT_EQ(n, 0) << c.what << ", block " << b;
            }
            EXPECT_EQ(dos::blockwrite(h, b, block(static_cast<char>('a' + b)).data()), c.refuse && b >= 8 ? -1 : 0);
        }
        EXPECT_EQ(hostreads, c.expected) << c.what;
        // What was written reads back.
        dos::blockpush(h);
        if (!c.refuse) {
            for (int b = 0; b < 16; ++b) {
                ASSERT_EQ(dos::blockread(h, b, got.data()), 128) << c.what;
                EXPECT_EQ(got, block(static_cast<char>('a' + b))) << c.what << ", block " << b;
            }
        }
        dos::fileclose(h);
        if (lock) dos::fileunlock(lock, true);
    }
    EXPECT_EQ(dos::fileclose(handle), 0);
}

namespace {

long hostbytes = 0;
long countbytes(const char* path, int fd, long offset, void* buf, long len) {
    long n = dos::realhost.blockread(path, fd, offset, buf, len);
    if (n > 0) hostbytes += n;
    return n;
}

}  // namespace

TEST(ReadAhead, RecordsReadBackwardAreReadFromTheHostAboutOnce) {
    // Records of three blocks taken from the last to the first, each block of a
    // record in order: the bytes asked of the host stay within a few windows' worth
    // of the file, and every block reads back as written.
    const std::string dir = hosttest::scratchdir("backward");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(hosttest::mapdrived(dir), 0);
    constexpr long BLOCKS = 3 * 700;  // 268,800 bytes
    {
        std::ofstream f(dir + "/ACCT.DAT", std::ios::binary);
        for (long b = 0; b < BLOCKS; ++b) f << std::string(128, static_cast<char>('A' + b % 26));
    }
    dos::host = dos::realhost;
    dos::host.blockread = countbytes;
    hostbytes = 0;
    int h = -1;
    ASSERT_EQ(dos::fileopen("D:ACCT.DAT", h), 0);
    std::vector<std::uint8_t> got(128);
    for (long record = BLOCKS / 3 - 1; record >= 0; --record) {
        for (long b = 3 * record; b < 3 * record + 3; ++b) {
            ASSERT_EQ(dos::blockread(h, b, got.data()), 128);
            ASSERT_EQ(got[0], static_cast<std::uint8_t>('A' + b % 26)) << b;
        }
    }
    dos::fileclose(h);
    dos::host = dos::realhost;
    EXPECT_LT(hostbytes, BLOCKS * 128 * 5 / 4) << "host bytes for a file of " << BLOCKS * 128;
    dos::mapdrives(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST(ReadAhead, ABlockWrittenThroughOneDescriptorIsReadThroughAnother) {
    // A file open twice: a block written through one descriptor reads as written
    // through the other, whose read-ahead held the block before; a descriptor of
    // another file keeps its read-ahead.
    const std::string dir = hosttest::scratchdir("twice");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(hosttest::mapdrived(dir), 0);
    dos::host = dos::realhost;
    {
        std::ofstream f(dir + "/OTHER.DAT", std::ios::binary);
        f << std::string(4 * 128, 'o');
    }
    int writer = -1, reader = -1, other = -1;
    ASSERT_EQ(dos::filecreate("D:TWICE.TMP", writer), 0);
    const std::vector<std::uint8_t> a(128, 'a'), c(128, 'c');
    for (long b = 0; b < 4; ++b) ASSERT_EQ(dos::blockwrite(writer, b, a.data()), 0);
    ASSERT_EQ(dos::fileopen("D:TWICE.TMP", reader), 0);
    ASSERT_EQ(dos::fileopen("D:OTHER.DAT", other), 0);
    std::vector<std::uint8_t> got(128);
    ASSERT_EQ(dos::blockread(reader, 1, got.data()), 128);
    ASSERT_EQ(dos::blockread(other, 1, got.data()), 128);
    long viewed = 0;
    ASSERT_NE(dos::blockview(reader, 2, viewed), nullptr);  // its read-ahead holds block 2
    ASSERT_EQ(dos::blockwrite(writer, 2, c.data()), 0);
    EXPECT_EQ(dos::blockview(reader, 2, viewed), nullptr);
    ASSERT_EQ(dos::blockread(reader, 2, got.data()), 128);
    EXPECT_EQ(got, c);
    EXPECT_NE(dos::blockview(other, 2, viewed), nullptr);
    for (int h : {writer, reader, other}) dos::fileclose(h);
    dos::mapdrives(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

namespace {

long hostcalls = 0;
long countcalls(const char* path, int fd, long offset, void* buf, long len) {
    ++hostcalls;
    return countbytes(path, fd, offset, buf, len);
}

}  // namespace

TEST(ReadAhead, TheWindowGrowsOnlyWhileTheReadingStaysNextToIt) {
    // Blocks read every `step` blocks of a file of 8,192 blocks (1 MiB), forward or
    // backward: read one after another the window grows to 32 KiB and the file is
    // read in few calls; read far apart each takes FIRST bytes, not a whole window.
    const std::string dir = hosttest::scratchdir("ahead");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(hosttest::mapdrived(dir), 0);
    constexpr long BLOCKS = 8192;
    {
        std::ofstream f(dir + "/ACCT.DAT", std::ios::binary);
        for (long b = 0; b < BLOCKS; ++b) f << std::string(128, static_cast<char>('A' + b % 26));
    }
    struct Case {
        const char* what;
        long step;        // blocks from one read to the next (negative: backward)
        long mostcalls;   // host calls at most
        long mostbytes;   // host bytes at most
    };
    const Case cases[] = {
        {"every block forward", 1, BLOCKS / 256 + 8, BLOCKS * 128 * 5 / 4},
        {"every block backward", -1, BLOCKS / 256 + 8, BLOCKS * 128 * 5 / 4},
        {"every 8th block forward", 8, BLOCKS / 256 + 8, BLOCKS * 128 * 5 / 4},
        {"every 264th block forward", 264, BLOCKS / 264 + 2, (BLOCKS / 264 + 2) * 4096},
        {"every 264th block backward", -264, BLOCKS / 264 + 2, (BLOCKS / 264 + 2) * 4096},
    };
    for (const Case& c : cases) {
        dos::host = dos::realhost;
        dos::host.blockread = countcalls;
        hostbytes = 0;
        hostcalls = 0;
        int h = -1;
        ASSERT_EQ(dos::fileopen("D:ACCT.DAT", h), 0);
        std::vector<std::uint8_t> got(128);
        for (long b = c.step > 0 ? 0 : BLOCKS - 1; b >= 0 && b < BLOCKS; b += c.step) {
            ASSERT_EQ(dos::blockread(h, b, got.data()), 128) << c.what;
            ASSERT_EQ(got[0], static_cast<std::uint8_t>('A' + b % 26)) << c.what << ", block " << b;
        }
        dos::fileclose(h);
        dos::host = dos::realhost;
        EXPECT_LE(hostcalls, c.mostcalls) << c.what;
        EXPECT_LE(hostbytes, c.mostbytes) << c.what;
    }
    dos::mapdrives(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
