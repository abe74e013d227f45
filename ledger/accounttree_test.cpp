// The index walk and the search on GLATREE.DAT files made by glqv-ledger (which
// the build puts beside this test), balanced and degenerate, and on trees damaged
// on purpose by rewriting node records. A stop is recorded through the host call
// table instead of ending the tests.
#include "ledger/accounttree.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/driver.h"
#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "files/driveprompt.h"
#include "files/recordfile.h"
#include "testsupport/host_test.h"

namespace fs = std::filesystem;

namespace {

using hosttest::laststatus;
using hosttest::recordexit;
using hosttest::stops;
using hosttest::failingwrite;

/// A CSV row with zero amounts.
std::string row(const std::string& account) {
    std::string r = account + ",Account " + account;
    for (int k = 0; k < 18; ++k) r += ",0";
    return r + "\n";
}

using Keys = std::vector<std::string>;

const Int TreeNo = 8;
const Int StackNo = 9;

class Tree : public ::testing::Test {
protected:
    fs::path dir;
    FILE* screen = nullptr;
    FILE* keys = nullptr;

    void SetUp() override {
        if (!fs::exists(hosttest::buildertool())) GTEST_SKIP() << "glqv-ledger is not built";
        dir = hosttest::scratchdir("tree");
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(hosttest::mapdrived(dir.string()), 0);
        sourceloc = "D:\\";
        sheetdir = "D:\\";
        hosttest::recordstops();
        ASSERT_EQ(hosttest::gatherconsole(keys, screen), 0);
        treefile = TreeNo;
        stackfile = StackNo;
        iterrec = 0;
    }
    void TearDown() override {
        closeboth();
        dos::host = dos::realhost;
        if (screen) hosttest::releaseconsole(keys, screen);
        dos::mapdrives(nullptr);
        if (!dir.empty()) fs::remove_all(dir);
    }
    void closeboth() {
        for (Int n : {TreeNo, StackNo})
            if (recordfiles[n].isopen) RecordFile::close(n);
    }
    /// Builds the ledger from the accounts (in this order) and opens the tree and
    /// a fresh stack.
    void build(const Keys& accounts, bool inputorder) {
        closeboth();
        std::string csv = hosttest::CSVHEADER;
        for (const std::string& a : accounts) csv += row(a);
        std::ofstream(dir / "chart.csv") << csv;
        std::vector<std::string> args = {"build", (dir / "chart.csv").string(), dir.string()};
        if (inputorder) args.insert(args.begin() + 1, {"--order", "input"});
        ASSERT_EQ(hosttest::runbuilder(args), 0);
        open();
    }
    void open() {
        closeboth();
        ASSERT_EQ(RecordFile::open("D:GLATREE.DAT", TreeNo, 50), ENDNONE);
        ASSERT_EQ(RecordFile::create("D:TREESTAK.TMP", StackNo, 8), ENDNONE);
    }
    /// Rewrites node record n (the tree file is closed and opened again).
    void patch(long n, const IndexNode& node) {
        closeboth();
        {
            std::fstream f(dir / "GLATREE.DAT", std::ios::in | std::ios::out | std::ios::binary);
            std::string rec = std::to_string(node.nodeint1) + ",\"" + node.key + "\"," +
                              std::to_string(node.acctrec) + "," + std::to_string(node.nodeint2) + "," +
                              std::to_string(node.left) + "," + std::to_string(node.right);
            rec.resize(48, ' ');
            f.seekp((n - 1) * 50);
            f << rec << "\r\n";
        }
        open();
    }
    /// The node number and record of a key.
    Int nodeof(const std::string& key, IndexNode& node) {
        Int n = findkey(key, TreeNo);
        node = curnode;
        return n;
    }
    /// The keys the walk visits from the start number (at most `limit` steps).
    Keys walk(Int start, std::size_t limit = 100000) {
        Keys out;
        if (!seekacct(start)) return out;
        while (iterrec != 0 && out.size() < limit) {
            out.push_back(curnode.key);
            stepacct(treefile, stackfile);
        }
        return out;
    }
    std::string shown() { return hosttest::shownin(screen); }
    void expectdamaged() {
        EXPECT_GE(stops, 1);
        EXPECT_EQ(laststatus, 1);
        EXPECT_NE(shown().find("Fatal Read Error in Tree File"), std::string::npos);
    }
};

const Keys Chart = {"2000", "1000.02", "500", "1000.01", "3000.05", "1000.03", "9000", "1500"};
const Keys Sorted = {"0500.00", "1000.01", "1000.02", "1000.03", "1500.00", "2000.00", "3000.05", "9000.00"};

Keys from(std::size_t first) { return Keys(Sorted.begin() + static_cast<long>(first), Sorted.end()); }

TEST_F(Tree, EveryShapeIsWalkedInKeyOrderFromEveryStart) {
    Keys ascending = Chart;
    std::sort(ascending.begin(), ascending.end(), [](const std::string& a, const std::string& b) {
        return std::stod(a) < std::stod(b);
    });
    Keys descending(ascending.rbegin(), ascending.rend());
    struct Shape { const char* name; Keys order; bool input; };
    const Shape shapes[] = {
        {"balanced", Chart, false},
        {"input order", Chart, true},
        {"leaning right", ascending, true},
        {"leaning left", descending, true},
    };
    struct Start { Int start; Keys visited; };
    const Start starts[] = {
        {0, Sorted}, {-5, Sorted}, {500, Sorted}, {501, from(1)},
        {1000, from(1)},  // every department of main account 1000, in key order
        {1001, from(4)}, {3000, from(6)}, {9000, from(7)}, {9001, {}}, {32767, {}},
    };
    for (const Shape& shape : shapes) {
        build(shape.order, shape.input);
        for (const Start& s : starts) {
            EXPECT_EQ(walk(s.start), s.visited) << shape.name << ", start " << s.start;
            EXPECT_EQ(iterrec, 0);
            EXPECT_EQ(stacktop, 0);
            EXPECT_EQ(pending, 0);
        }
        // The account records follow the CSV rows.
        ASSERT_TRUE(seekacct(0));
        for (; iterrec != 0; stepacct(treefile, stackfile)) {
            std::size_t rowno = std::find_if(shape.order.begin(), shape.order.end(), [](const std::string& a) {
                                    return std::stod(a) == std::stod(curnode.key);
                                }) - shape.order.begin();
            EXPECT_EQ(curnode.acctrec, static_cast<Int>(rowno + 1)) << curnode.key;
        }
    }
    EXPECT_EQ(stops, 0);
}

TEST_F(Tree, AOneNodeTree) {
    build({"1000"}, false);
    ASSERT_EQ(seekacct(0), TRUE);
    EXPECT_EQ(iterrec, 1);
    EXPECT_EQ(curnode.key, "1000.00");
    EXPECT_EQ(stepacct(treefile, stackfile), 0);
    EXPECT_EQ(iterrec, 0);
    EXPECT_EQ(stepacct(treefile, stackfile), 1);  // a step after the end starts again
}

TEST_F(Tree, AnEmptyTree) {
    build({}, false);
    EXPECT_EQ(seekacct(0), FALSE);
    EXPECT_NE(shown().find("\r\nNo accounts in chart of accounts\r\n"), std::string::npos);
    EXPECT_EQ(iterrec, 0);
    EXPECT_EQ(findkey("1000.00", TreeNo), 0);
    EXPECT_EQ(firstacct(TreeNo, StackNo), 0);
    EXPECT_EQ(stops, 0);
}

TEST_F(Tree, AnAbandonedWalkAndANewSeek) {
    build(Chart, false);
    EXPECT_EQ(walk(0, 3), Keys(Sorted.begin(), Sorted.begin() + 3));
    EXPECT_EQ(walk(2000), from(5));
    EXPECT_EQ(walk(1001, 1), Keys{"1500.00"});
    EXPECT_EQ(walk(0), Sorted);
    // A search in the middle of a walk does not move it.
    ASSERT_TRUE(seekacct(1000));
    EXPECT_NE(findkey("9000.00", TreeNo), 0);
    Keys rest;
    for (stepacct(treefile, stackfile); iterrec != 0; stepacct(treefile, stackfile)) rest.push_back(curnode.key);
    EXPECT_EQ(rest, from(2));
}

TEST_F(Tree, AnAcctrecOfZeroEndsTheWalk) {
    build(Chart, false);
    IndexNode node;
    Int n = nodeof("1000.02", node);
    ASSERT_GT(n, 2);
    node.acctrec = 0;
    patch(n, node);
    EXPECT_EQ(walk(0), Keys(Sorted.begin(), Sorted.begin() + 2));
    EXPECT_EQ(iterrec, 0);
    EXPECT_EQ(stops, 0);
}

TEST_F(Tree, FindkeyIgnoresCaseAndAPaddedKeyGoesRight) {
    build({"1000.01", "3000", "500", "9000"}, true);
    IndexNode node;
    Int n = nodeof("9000.00", node);
    ASSERT_GT(n, 2);
    node.key = "X900.00";  // still the largest key
    patch(n, node);
    EXPECT_EQ(findkey("x900.00", TreeNo), n);
    EXPECT_EQ(curnode.key, "X900.00");
    EXPECT_EQ(findkey("0500.00", TreeNo), 5);
    EXPECT_EQ(curnode.acctrec, 3);
    // "1000.01 " equals the root's key once padded: not found, the search went right.
    EXPECT_EQ(findkey("1000.01 ", TreeNo), 0);
    EXPECT_EQ(curnode.key, "3000.00");
    EXPECT_EQ(findkey("1000.01", TreeNo), 3);
    EXPECT_EQ(findkey("2000.00", TreeNo), 0);
    EXPECT_EQ(stops, 0);
}

TEST_F(Tree, SearchesInKeyOrderFindWhatASearchFromTheRootFinds) {
    Keys ascending(Sorted.begin(), Sorted.end());
    for (std::string& k : ascending)
        if (k[0] == '0') k = k.substr(1);
    Keys descending(ascending.rbegin(), ascending.rend());
    struct Shape {
        const char* name;
        Keys order;
        bool input;
        const char* damaged;   // a node whose key is changed, or ""
        const char* newkey;
    };
    const Shape shapes[] = {
        {"balanced", Chart, false, "", ""},
        {"leaning right", ascending, true, "", ""},
        {"leaning left", descending, true, "", ""},
        {"a key out of order on a right chain", ascending, true, "1000.03", "9999.99"},
        {"a key out of order on a left chain", descending, true, "1000.02", "0100.00"},
        {"a padded key in a balanced tree", Chart, false, "1500.00", "1000.03 "},
        {"a key in lower case", descending, true, "3000.05", "x000.05"},
    };
    const Keys wanted = {"0100.00", "0500.00", "0700.00", "1000.01", "1000.01 ", "1000.02", "1000.03",
                         "1000.03 ", "1500.00", "2000.00", "2500.00", "3000.05", "9000.00", "9999.99",
                         "X000.05", "zzzz"};
    for (const Shape& shape : shapes) {
        build(shape.order, shape.input);
        if (*shape.damaged) {
            IndexNode node;
            Int n = nodeof(shape.damaged, node);
            ASSERT_GT(n, 2) << shape.name;
            node.key = shape.newkey;
            patch(n, node);
        }
        std::vector<std::string> insequence, fromroot;
        for (const std::string& k : wanted) {
            Int n = findkey(k, TreeNo);
            insequence.push_back(std::to_string(n) + " " + curnode.key + " " + std::to_string(curnode.acctrec));
        }
        for (const std::string& k : wanted) {
            forgetnodes();
            Int n = findkey(k, TreeNo);
            fromroot.push_back(std::to_string(n) + " " + curnode.key + " " + std::to_string(curnode.acctrec));
        }
        EXPECT_EQ(insequence, fromroot) << shape.name;
    }
    EXPECT_EQ(stops, 0);
}

TEST_F(Tree, SearchesOrderKeptKeysAsTheirTexts) {
    // The chart's nodes given keys of every character a kept key may hold, of
    // every length, in key order along the walk (so the tree stays a search
    // tree): each is found, in key order and from the root, and every other key
    // is not, however it compares with them.
    const Keys given = {"*", "+1", ",", "-5", ".5", "0", "1-2", "99999999"};
    for (bool chain : {false, true}) {
        build(chain ? Sorted : Chart, chain);
        Keys seen = walk(0);
        ASSERT_EQ(seen.size(), given.size());
        for (std::size_t i = 0; i < given.size(); ++i) {
            IndexNode node;
            const Int n = nodeof(seen[i], node);
            ASSERT_GT(n, 2) << seen[i];
            node.key = given[i];
            patch(n, node);
        }
        const Keys others = {"", "*0", "+", "+1 ", "+2", "-", "-4", ".", "0 ", "00", "1", "1-3", "1-2*",
                             "9999999", "999999999", "A", " 0"};
        for (bool fromroot : {false, true}) {
            for (const Keys* list : {&given, &others}) {
                for (const std::string& k : *list) {
                    if (fromroot) forgetnodes();
                    const Int n = findkey(k, TreeNo);
                    const bool present = list == &given;
                    EXPECT_EQ(n > 2, present) << k << (chain ? " chain" : " balanced") << (fromroot ? " from the root" : "");
                    if (present) {
                        EXPECT_EQ(curnode.key, k);
                    }
                }
            }
        }
    }
    EXPECT_EQ(stops, 0);
}

TEST_F(Tree, ATwentyOneThousandNodeLeftLeaningTreeKeepsItsWholePathOnDisk) {
    const long count = 21845;
    Keys accounts;
    for (long k = count - 1; k >= 0; --k)
        accounts.push_back(std::to_string(k / 100 * 3 + 1) + "." + std::to_string(k % 100 / 10) + std::to_string(k % 10));
    build(accounts, true);
    long before = nodereads;
    ASSERT_TRUE(seekacct(0));
    long visited = 0;
    long maxdepth = 0;
    std::string previous;
    for (; iterrec != 0; stepacct(treefile, stackfile)) {
        ++visited;
        EXPECT_LT(previous, curnode.key);
        previous = curnode.key;
        if (visited == 1) maxdepth = stacktop + 1;  // the leftmost node was popped
    }
    EXPECT_EQ(visited, count);
    EXPECT_EQ(maxdepth, count);
    // Going down, a node read from the file right after the one before it takes
    // the nodes after it that the read-ahead holds, decoded in place, twice as
    // many each time: a few dozen reads for the whole chain. Every visit takes
    // its node as kept.
    EXPECT_LE(nodereads - before, count / 100);
    EXPECT_EQ(stops, 0);
    ASSERT_EQ(RecordFile::close(StackNo), ENDNONE);
    EXPECT_EQ(static_cast<long>(fs::file_size(dir / "TREESTAK.TMP")), (count * 8 + 127) / 128 * 128);
}

TEST_F(Tree, NodesThatCannotBeKeptAreReadAgainAtTheirVisit) {
    // Keys with a letter or a '/', a key of nine characters and a node whose own
    // two integers are not 0 are not kept: the walk reads each of them twice
    // (going down and at its visit) and shows each as its record holds it. A key
    // of eight of the other characters a key may hold is kept as it is.
    build(Chart, false);
    struct Change { const char* key; const char* now; Int nodeint1, nodeint2; };
    const Change changes[] = {
        {"2000.00", "2000.0A", 0, 0}, {"9000.00", "9000/00", 0, 0}, {"3000.05", "3000.0500", 0, 0},
        {"1000.02", "1000.02", 7, -3},
        {"1500.00", "-1,+2*.0", 0, 0},  // last: the searches above pass it
    };
    for (const Change& c : changes) {
        IndexNode node;
        const Int n = nodeof(c.key, node);
        ASSERT_GT(n, 2) << c.key;
        node.key = c.now;
        node.nodeint1 = c.nodeint1;
        node.nodeint2 = c.nodeint2;
        patch(n, node);
    }
    const long before = nodereads;
    ASSERT_TRUE(seekacct(0));
    Keys seen;
    for (; iterrec != 0; stepacct(treefile, stackfile)) {
        seen.push_back(curnode.key);
        const bool integers = curnode.key == "1000.02";
        EXPECT_EQ(curnode.nodeint1, integers ? 7 : 0) << curnode.key;
        EXPECT_EQ(curnode.nodeint2, integers ? -3 : 0) << curnode.key;
    }
    EXPECT_EQ(seen, Keys({"0500.00", "1000.01", "1000.02", "1000.03", "-1,+2*.0", "2000.0A", "3000.0500", "9000/00"}));
    // Each node not kept is read twice, going down and at its visit. One kept
    // node here follows a node that was read right after the node before it in
    // the file, and is decoded ahead with that read instead of read itself.
    EXPECT_EQ(nodereads - before, static_cast<long>(Chart.size()) + 4 - 1);
    EXPECT_EQ(stops, 0);
}

TEST_F(Tree, NodesDecodedAheadAreThoseTheReadsGive) {
    // A chain of 2,000 nodes (node r has account r - 2 and left link r + 1), walked
    // and searched down its whole length, with one node deep in it changed: the
    // nodes, the stop and the stack are the same as when every node is read field
    // by field (which decodes none ahead), up to the first stop.
    const long count = 2000;
    Keys accounts;
    for (long k = count - 1; k >= 0; --k) accounts.push_back(std::to_string(1000 + k) + ".00");
    struct Change { const char* what; long node; const char* record; bool stops; };
    const Change changes[] = {
        {"none", 0, nullptr, false},
        {"a key with a letter", 900, "0,\"2097.0A\",898,0,901,0", false},
        {"a node's own integer", 1300, "0,\"1697.00\",1298,5,1301,0", false},
        {"a signed link", 700, "0,\"2297.00\",698,0,+701,0", false},
        {"a blank before a comma", 1500, "0,\"1497.00\" ,1498,0,1501,0", false},
        {"a key of nine characters", 1600, "0,\"1397.0000\",1598,0,1601,0", false},
        {"an acctrec below 0", 1100, "0,\"1897.00\",-4,0,1101,0", true},
        {"a left cycle", 1700, "0,\"1297.00\",1698,0,1700,0", true},
        {"no record", 1000, "xyz", true},
        {"an end of data", 1200, "\x1a", true},
    };
    // What the screen shows up to the end of its first stop (under the tests the
    // program goes on after a stop, which a run of the program never does).
    auto untilstop = [this]() {
        std::string text = shown();
        const std::size_t stop = text.find("Fatal Read Error in Tree File");
        return stop == std::string::npos ? text : text.substr(0, stop + 29);
    };
    long walkstops = 0;
    auto run = [&]() {
        std::string out;
        if (seekacct(0))
            for (; iterrec != 0 && stops == 0; stepacct(treefile, stackfile)) {
                const IndexNode& n = curnode;
                out += n.key + " " + std::to_string(n.nodeint1) + " " + std::to_string(n.acctrec) + " " +
                       std::to_string(n.nodeint2) + " " + std::to_string(n.left) + " " + std::to_string(n.right) + ";";
            }
        walkstops = stops;
        out += " stack " + std::to_string(stacktop) + " stops " + std::to_string(stops) + " " + untilstop();
        // The search, in a fresh opening of the file, down the whole chain.
        open();
        dos::conuse(fileno(keys), fileno(screen));
        shown();
        stops = 0;
        const Int found = findkey("1000.00", TreeNo);
        return out + " found " + std::to_string(found) + " " + curnode.key + " stops " + std::to_string(stops) + " " +
               untilstop();
    };
    for (const Change& c : changes) {
        build(accounts, true);
        if (c.record) {
            closeboth();
            std::fstream f(dir / "GLATREE.DAT", std::ios::in | std::ios::out | std::ios::binary);
            std::string rec = c.record;
            if (rec != "\x1a") rec.resize(48, ' '), rec += "\r\n";
            f.seekp((c.node - 1) * 50);
            f << rec;
            f.close();
        }
        std::string byfields, ahead;
        for (std::string* got : {&byfields, &ahead}) {
            open();
            dos::conuse(fileno(keys), fileno(screen));
            shown();
            stops = 0;
            iterrec = 0;
            sweeprecords = got == &ahead ? TRUE : FALSE;
            *got = run();
        }
        sweeprecords = TRUE;
        EXPECT_EQ(ahead, byfields) << c.what;
        // Only a damaged node or the end of data stops the walk.
        EXPECT_EQ(walkstops != 0, c.stops)
            << c.what << ": " << ahead.substr(ahead.size() > 300 ? ahead.size() - 300 : 0);
    }
}

TEST_F(Tree, DamagedTreesStopTheWalkAndTheSearch) {
    struct Damage {
        const char* what;
        const char* at;    // the node changed
        int field;         // 0 left, 1 right, 2 acctrec, 3 root
        int value;         // -1: the node's own number
        bool search;       // met by findkey of `key` instead of the walk
        const char* key;
    };
    const Damage cases[] = {
        {"a left cycle met by the walk", "0500.00", 0, -1, false, ""},
        {"a right cycle met by the walk", "1500.00", 1, -1, false, ""},
        {"a left link to the header", "0500.00", 0, 1, false, ""},
        {"a right link to the root record", "9000.00", 1, 2, false, ""},
        {"an acctrec below 0", "1000.03", 2, -4, false, ""},
        {"a link beyond the file", "9000.00", 1, 300, false, ""},
        {"a root beyond the file", "", 3, 300, false, ""},
        {"a cycle met by the search", "9000.00", 1, 3, true, "9500.00"},
    };
    for (const Damage& d : cases) {
        build(Chart, false);
        stops = 0;
        IndexNode node;
        Int n = d.field == 3 ? 2 : nodeof(d.at, node);
        ASSERT_GT(n, 1) << d.what;
        if (d.field == 3) {
            closeboth();
            std::fstream f(dir / "GLATREE.DAT", std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(50);
            f << std::string(std::to_string(d.value)).append(48 - std::to_string(d.value).size(), ' ') << "\r\n";
            f.close();
            open();
        } else {
            int value = d.value == -1 ? n : d.value;
            if (d.field == 0) node.left = static_cast<Int>(value);
            if (d.field == 1) node.right = static_cast<Int>(value);
            if (d.field == 2) node.acctrec = static_cast<Int>(value);
            patch(n, node);
        }
        if (d.search) {
            EXPECT_EQ(findkey(d.key, TreeNo), 0) << d.what;
        } else {
            Keys seen = walk(0, 200);
            EXPECT_LT(seen.size(), 200u) << d.what;
        }
        expectdamaged();
        // The path never outgrows the records of the tree file.
        EXPECT_LE(stacktop, static_cast<Int>(fs::file_size(dir / "GLATREE.DAT") / 50)) << d.what;
        open();
        dos::conuse(fileno(keys), fileno(screen));
    }
}

TEST_F(Tree, TheSearchTakesAHeaderLinkAsNoNode) {
    build(Chart, false);
    for (Int link : {Int(1), Int(2), Int(-7)}) {
        IndexNode node;
        Int n = nodeof("9000.00", node);
        node.right = link;
        patch(n, node);
        EXPECT_EQ(findkey("9500.00", TreeNo), 0);
        EXPECT_EQ(findkey("9000.00", TreeNo), n);
    }
    EXPECT_EQ(stops, 0);
}

TEST_F(Tree, TheStackOnAFullDisk) {
    build(Chart, false);
    // An empty stack pops 0.
    stacktop = 0;
    EXPECT_EQ(popnode(), 0);
    EXPECT_EQ(stacktop, 0);
    // 17 entries: block 0 is written, block 1 is held changed in the buffer.
    for (Int k = 1; k <= 17; ++k) pushnode(static_cast<Int>(100 + k));
    dos::host.blockwrite = failingwrite;
    EXPECT_EQ(popnode(), 117);  // in the held block: nothing to write
    EXPECT_EQ(popnode(), 0);    // leaving it must write it back, which fails
    EXPECT_EQ(stops, 1);
    EXPECT_NE(shown().find("Out of Disk Space for Tree Stack file"), std::string::npos);

    open();
    dos::conuse(fileno(keys), fileno(screen));
    stops = 0;
    dos::host.blockwrite = dos::realhost.blockwrite;
    stacktop = 0;
    for (Int k = 1; k <= 16; ++k) pushnode(k);
    dos::host.blockwrite = failingwrite;
    EXPECT_EQ(pushnode(17), 0);  // the 17th leaves block 0, which cannot be written
    EXPECT_EQ(stops, 1);
    EXPECT_NE(shown().find("Out of Disk Space for Tree Stack file"), std::string::npos);
}

}  // namespace
