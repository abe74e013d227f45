// The fault build's table: its GLQV_FAULT entries, its name patterns, which call
// of a kind fails, and the report of the counts. The table's own source is taken
// in here, as the fault build is the only program that links it.
#include "dos/faults.cpp"

#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport/host_test.h"

namespace {

using dos::Rule;

class Faults : public ::testing::Test {
protected:
    // The rules, their counts and the paths are globals of the source taken in above, so they
    // would carry over into the next test. With reportpath empty, the report() run at the
    // program's end writes nothing.
    void TearDown() override {
        dos::rules.clear();
        dos::holds.clear();
        dos::holdpath.clear();
        dos::reportpath.clear();
    }
};

TEST_F(Faults, EntriesOfGLQV_FAULT) {
    std::vector<Rule> got;
    std::string bad;
    ASSERT_EQ(dos::faultparse("blockwrite:*.$$$:7,rename:*:1,exit:*:2", got, bad), 0);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].kind, dos::BLOCKWRITE);
    EXPECT_EQ(got[0].pattern, "*.$$$");
    EXPECT_EQ(got[0].fail, 7);
    EXPECT_EQ(got[1].kind, dos::RENAME);
    EXPECT_EQ(got[2].kind, dos::EXIT);
    // The "+" is taken off before the number is read, so "2+" gives a k of 2 with onward set.
    ASSERT_EQ(dos::faultparse("lock:*.$$$:1,unlock:*:2,sync:*.$$$:3,syncdir:GL:4,ofdlock:*:2+", got, bad), 0);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].kind, dos::LOCK);
    EXPECT_FALSE(got[0].onward);
    EXPECT_EQ(got[1].kind, dos::UNLOCK);
    EXPECT_EQ(got[2].kind, dos::SYNC);
    EXPECT_EQ(got[3].kind, dos::SYNCDIR);
    EXPECT_EQ(got[4].kind, dos::OFDLOCK);
    EXPECT_EQ(got[4].fail, 2);
    EXPECT_TRUE(got[4].onward);
    ASSERT_EQ(dos::faultparse("delete:GL*.DAT:12,", got, bad), 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].fail, 12);
    // Each entry comes after a good one, so the parser must get past the first and blame the
    // second. "lock:*:1++" loses one "+" and fails on the other as a non-digit; in
    // "sync:*:1:EIO:EIO" all that follows the third colon is one reason, and no such reason is
    // known.
    for (const char* entry : {"blockwrite", "read:*:1", "close:*:0", "close:*:x", "close::1", "create:A.DAT:",
                              "blockread:*:1:2", ",close:*:1", "lock:*:+", "lock:*:1++", "sync:*:1:",
                              "sync:*:1:EWHAT", "sync:*:1:EIO:EIO"}) {
        EXPECT_EQ(dos::faultparse(std::string("close:*:1,") + entry, got, bad), 1) << entry;
        // The entry that starts with a comma leaves nothing between two commas. That empty piece
        // is the bad entry, and it is not excused as a trailing comma because more text follows.
        EXPECT_EQ(bad, entry[0] == ',' ? "" : entry);
    }
    // The list still holds the good entry read before the last failure, so finding it empty shows
    // that parsing clears it first.
    EXPECT_EQ(dos::faultparse("", got, bad), 0);  // set but empty: no faults
    EXPECT_TRUE(got.empty());
}

TEST_F(Faults, PatternsMatchTheBaseName) {
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
    };
    // The directories are cut off before matching, so the dot in "/gl.dat/" plays no part. A "?"
    // stands for one place, so "?.QV" is too short for AB.QV, and a lone "*" accepts a name before
    // any comparison is made.
    const Case cases[] = {
        {"*.$$$", "/tmp/x/BUDGET.$$$", true}, {"*.$$$", "/tmp/x/BUDGET.QV", false},
        {"budget.*", "/a/BUDGET.BAK", true},  {"GL*.DAT", "/gl/glacct.dat", true},
        {"GL*.DAT", "/gl/TREESTAK.TMP", false}, {"*", "/gl/anything", true},
        {"?.QV", "/s/AB.QV", false},          {"??.QV", "/s/ab.qv", true},
        {"TREESTAK.TMP", "/gl.dat/TREESTAK.TMP", true}, {"*.*", "/s/NOEXT", true},
    };
    for (const Case& c : cases) EXPECT_EQ(dos::faultmatch(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}

TEST_F(Faults, TheKthMatchingCallFailsAndIsCounted) {
    std::string bad;
    ASSERT_EQ(dos::faultparse("blockwrite:*.$$$:2,rename:*.BAK:1,exit:*:1", dos::rules, bad), 0);
    EXPECT_FALSE(dos::failing(dos::BLOCKWRITE, "/s/A.$$$"));
    EXPECT_FALSE(dos::failing(dos::BLOCKWRITE, "/s/A.QV"));   // not counted
    EXPECT_FALSE(dos::failing(dos::BLOCKREAD, "/s/A.$$$"));   // another kind
    EXPECT_TRUE(dos::failing(dos::BLOCKWRITE, "/s/A.$$$"));
    EXPECT_FALSE(dos::failing(dos::BLOCKWRITE, "/s/A.$$$"));  // only the k-th
    EXPECT_TRUE(dos::failing(dos::RENAME, "/s/A.QV", "/s/A.BAK"));  // the new name matches
    EXPECT_TRUE(dos::failing(dos::EXIT, nullptr));
    // The three block writes on A.$$$ count, including the one after the failure. The write on
    // A.QV and the block read leave the number alone.
    EXPECT_EQ(dos::rules[0].count, 3);
    std::vector<Rule> onward;
    ASSERT_EQ(dos::faultparse("lock:*:2+", onward, bad), 0);
    std::vector<bool> failed;
    // The second rule is counted in a list of its own, so the counts in dos::rules stay as they
    // are for the report below.
    for (int k = 0; k < 4; ++k) failed.push_back(dos::counting(onward, dos::LOCK, "/s/A.$$$", nullptr));
    EXPECT_EQ(failed, (std::vector<bool>{false, true, true, true}));  // the second call and every later one

    std::string dir = hosttest::scratchdir("faults");
    ASSERT_FALSE(dir.empty());
    std::string report = (std::filesystem::path(dir) / "report.txt").string();
    dos::reportpath = report;
    // Writing the report also clears reportpath, so the same lines are not appended again at the
    // program's end.
    dos::report();
    std::ifstream f(report);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str(), "blockwrite *.$$$ 3\nrename *.BAK 1\nexit * 1\n");
    f.close();
    std::filesystem::remove_all(dir);
}

TEST_F(Faults, AFailedCallGivesTheReasonItsEntryNames) {
    // Without one named, a block write's is a full disk, a flush's an I/O error.
    struct Case {
        const char* entry;
        int kind;
        int error;
    };
    const Case cases[] = {
        {"blockwrite:*:1", dos::BLOCKWRITE, ENOSPC}, {"blockwrite:*:1:EIO", dos::BLOCKWRITE, EIO},
        {"blockwrite:*:1+:EROFS", dos::BLOCKWRITE, EROFS}, {"sync:*:1", dos::SYNC, EIO},
        {"sync:*:1:ENOSPC", dos::SYNC, ENOSPC}, {"sync:*:1:EROFS", dos::SYNC, EROFS},
        {"syncdir:*:1:EFBIG", dos::SYNCDIR, EFBIG}, {"lock:*:1", dos::LOCK, ENOLCK},
        {"rename:*:1:EACCES", dos::RENAME, EACCES},
    };
    for (const Case& c : cases) {
        std::string bad;
        // Parsing replaces the rules and starts their counts at 0, so the single call below is the
        // first match in each round.
        ASSERT_EQ(dos::faultparse(c.entry, dos::rules, bad), 0) << c.entry;
        // Cleared so that an error left by the round before cannot pass for this one's.
        errno = 0;
        const char block[128] = {};
        long result = 0;
        switch (c.kind) {
        // The descriptor of -1 is not used: a failing call returns before it reaches the host. The
        // write is one block long, so no earlier block has to be written either, and the result is
        // -1.
        case dos::BLOCKWRITE: result = dos::faultwrite("/s/A.$$$", -1, 0, block, 128); break;
        case dos::SYNC: result = dos::faultsync("/s/A.$$$", -1); break;
        case dos::SYNCDIR: result = dos::faultsyncdir("/s"); break;
        case dos::LOCK: result = dos::faultlock("/s/A.$$$", -1); break;
        case dos::RENAME: result = dos::faultrename("/s/A.QV", "/s/A.BAK"); break;
        }
        EXPECT_EQ(result, -1) << c.entry;
        EXPECT_EQ(errno, c.error) << c.entry;
    }
}

TEST_F(Faults, AHeldCallWaitsUntilTheHoldFileIsGone) {
    std::string bad;
    ASSERT_EQ(dos::faultparse("rename:*.QV:2", dos::holds, bad), 0);
    std::string dir = hosttest::scratchdir("hold");
    ASSERT_FALSE(dir.empty());
    // The path must be set before the second call, since the holding code creates its file there.
    // The rules stay empty, so a held call can be delayed here but not failed.
    dos::holdpath = (std::filesystem::path(dir) / "held").string();
    EXPECT_FALSE(dos::failing(dos::RENAME, "/s/A.QV", "/s/A.BAK"));
    EXPECT_FALSE(std::filesystem::exists(dos::holdpath));  // the first call is not held
    // The second is: a thread stands in for the test that lets it go on.
    std::atomic<bool> seen{false};
    // The thread has to run before the second call, because that call blocks this one until the
    // file is gone.
    std::thread release([&seen] {
        // About two seconds of looking, then the thread gives up, so join cannot wait forever. The
        // held call has its own end after 24000 waits of 5 ms, which is two minutes.
        for (int k = 0; k < 2000 && !seen; ++k) {
            seen = std::filesystem::exists(dos::holdpath);
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::remove(dos::holdpath.c_str());
    });
    EXPECT_FALSE(dos::failing(dos::RENAME, "/s/B.QV", "/s/B.BAK"));  // held, then made: no failure
    release.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(dos::holds[0].count, 2);
    std::filesystem::remove_all(dir);
}

TEST_F(Faults, AWriteOfManyBlocksCountsEachBlockInOrder) {
    std::string bad;
    ASSERT_EQ(dos::faultparse("blockwrite:*.$$$:5", dos::rules, bad), 0);
    std::string dir = hosttest::scratchdir("faults");
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/RUN.$$$";
    const char* tmpl = path.c_str();
    int fd = dos::realhost.create(tmpl);
    ASSERT_GE(fd, 0);
    // Blocks that are let through go to this table, so it must hold the real calls for the file to
    // receive them.
    dos::real = dos::realhost;
    std::string run(3 * 128, 'r');
    EXPECT_EQ(dos::faultwrite(tmpl, fd, 0, run.data(), 3 * 128), 3 * 128);       // blocks 1 to 3
    // The offset 384 is 3 * 128. Block 4 passes and block 5 is refused, so the call writes the 128
    // bytes before it and returns that length instead of -1. The third block of this run is not
    // counted.
    EXPECT_EQ(dos::faultwrite(tmpl, fd, 384, run.data(), 3 * 128), 128);        // 4 written, 5 refused
    // Offset 640 is 5 * 128, one block past what was written. This is count 6, and as the rule has
    // no "+", it goes through.
    EXPECT_EQ(dos::faultwrite(tmpl, fd, 640, run.data(), 128), 128);            // 6
    EXPECT_EQ(dos::rules[0].count, 6);
    dos::realhost.close(tmpl, fd);
    std::ifstream f(tmpl, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    // Six places of 128 bytes make 768. The fifth, from 512 on, was skipped, and the host reads
    // such a gap as zeros.
    EXPECT_EQ(ss.str().size(), 768u);
    EXPECT_EQ(ss.str().substr(512, 128), std::string(128, '\0'));  // the refused block's place
    f.close();
    std::filesystem::remove_all(dir);
}

}  // namespace
