// The account index tree GLATREE.DAT: node reads, the TreeStack on TREESTAK.TMP,
// the in-order walk in account order and the search by key.
#include "ledger/accounttree.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/driver.h"
#include "console/console.h"
#include "console/strutil.h"
#include "files/decimalreal.h"
#include "files/recordfile.h"

IndexNode curnode;
Int headint1 = 0;
Int headint2 = 0;
Int rootnode = 0;
Int walkfile = 0;
Int pending = 0;
Int stacktop = 0;
Int iterrec = 0;
long walkbound = 0;
long walkreads = 0;
long nodereads = 0;

namespace {

const Text TreeError = Text("Fatal ") + "Read" + " Error in Tree File";

// The places the statements of this file have always had: a fatal error of the
// record-file layer (a short node record, an unreadable block) names its
// statement by its place, and that stays what it was.
constexpr Statement HEADREAD{__FILE__, 201};
constexpr Statement ROOTREAD{__FILE__, 207};
constexpr Statement NODEREAD{__FILE__, 225};
constexpr Statement PUSHWRITE{__FILE__, 248};
constexpr Statement POPREAD{__FILE__, 261};
constexpr Statement WALKGATHER{__FILE__, 293};
constexpr Statement WALKMEASURE{__FILE__, 294};
constexpr Statement SEARCHMEASURE{__FILE__, 335};
const Text StackFull = "Out of Disk Space for Tree Stack file";

/// TRUE once this file stopped the program and a test's replacement of the end
/// returned: the operations then return at once.
Int halted = FALSE;

/// Stops through the orderly stop. Returns FALSE (only seen under a test).
Int treestop(const Text& message) {
    halted = TRUE;
    fatalstop(message);
    return FALSE;
}

// ---- Nodes decoded once -------------------------------------------------------
//
// A node record read successfully is kept, decoded, in a table of 10 bytes for
// every node number a link can name (node n in entry n), and a later read of it
// takes the kept fields instead of reading the record again: the file is only
// read, so a second read would give the same fields. A node is kept when its two
// integers nodeint1 and nodeint2 are 0 and its key is one to eight characters
// of the digits and "*+,-." (four bits each); any other node is read from the
// file each time. A read that fails is never kept, so every failure comes from a
// real read at the moment the plain reading would meet it. The table is made
// whole on the first node kept: it is the same size for every ledger, so memory
// does not grow with the chart, and a walk down a long chain reads each node once.

constexpr std::size_t NODESMOST = 32768;  // node numbers are 16-bit integers above 0

/// One node as kept: its key packed (0: not kept) and its links.
struct HeldNode {
    std::uint16_t keylow = 0;
    std::uint16_t keyhigh = 0;
    Int acctrec = 0;
    Int left = 0;
    Int right = 0;
};
static_assert(sizeof(HeldNode) == 10, "a kept node takes 10 bytes");
static_assert(std::endian::native == std::endian::little, "a key is packed from its bytes as a little-endian word");

/// The kept nodes, of the tree file opened as `heldopening`.
std::vector<HeldNode> heldnodes;
Int heldfile = 0;
long heldopening = 0;
Int rootheld = FALSE;  // the root record's rootnode is kept in heldroot
Int heldroot = 0;
long heldgeneration = 0;  // changes whenever the kept nodes are forgotten
Int inhand = 0;           // the kept node curnode holds as read last; 0: none

/// Whether the kept nodes are those of the file open under the number now;
/// a file opened since (or another number) forgets them.
bool holding(Int fileno) {
    if (fileno < 1 || fileno > 20 || !recordfiles[fileno].isopen) return false;
    if (heldfile == fileno && heldopening == recordfiles[fileno].opening) return true;
    forgetnodes();
    heldfile = fileno;
    heldopening = recordfiles[fileno].opening;
    return true;
}

/// The kept node n of the file, or nullptr.
const HeldNode* heldnode(Int fileno, long n) {
    if (heldfile != fileno || n < 1 || static_cast<std::size_t>(n) >= heldnodes.size()) return nullptr;
    if (heldopening != recordfiles[fileno].opening) return nullptr;
    const HeldNode& h = heldnodes[static_cast<std::size_t>(n)];
    return (h.keylow | h.keyhigh) != 0 ? &h : nullptr;
}

/// The key packed, character k in bits 4k to 4k + 3 as its low four bits plus 1
/// (each of the digits and "*+,-." has its own), or 0 when it cannot be.
std::uint32_t packkey(const char* key, std::size_t size) {
    if (size == 0 || size > 8) return 0;
    // The key's bytes in a word, the first lowest: from four on, its first four
    // and its last four (over the same bytes where they meet).
    const auto* p = reinterpret_cast<const unsigned char*>(key);
    std::uint64_t w = 0;
    if (size >= 4) {
        std::uint32_t first = 0, last = 0;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + size - 4, 4);
        w = first | static_cast<std::uint64_t>(last) << (8 * (size - 4));
    } else {
        for (std::size_t k = 0; k < size; ++k) w |= static_cast<std::uint64_t>(p[k]) << (8 * k);
    }
    // Byte by byte in the word (the key's first byte lowest): the high bit of
    // each of the key's bytes from 0x2A to 0x39.
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    const std::uint64_t low7 = w & ~high;
    const std::uint64_t from2a = ((low7 | high) - 0x2A * ones) & high;
    const std::uint64_t upto39 = ((0x39 * ones | high) - low7) & high;
    const std::uint64_t keybytes = size == 8 ? high : high & ((1ULL << (8 * size)) - 1);
    const std::uint64_t good = from2a & upto39 & ~w & keybytes;
    if (good != keybytes) return 0;
    // Each byte's low four bits plus 1 (1 to 15), four bits a byte.
    std::uint64_t x = ((w & 0x0F0F0F0F0F0F0F0FULL) + ones) & (keybytes >> 7) * 0xFF;
    if ((x & 0xF0F0F0F0F0F0F0F0ULL) != 0) return 0;  // '/' would take 16
    x = (x | x >> 4) & 0x00FF00FF00FF00FFULL;
    x = (x | x >> 8) & 0x0000FFFF0000FFFFULL;
    x = (x | x >> 16) & 0x00000000FFFFFFFFULL;
    return static_cast<std::uint32_t>(x);
}

/// The packed key of a kept node.
inline std::uint32_t packedkey(const HeldNode& h) { return h.keylow | static_cast<std::uint32_t>(h.keyhigh) << 16; }

/// The key of a kept node: its four-bit symbols spread one a byte, each turned
/// back into its character (below 10 a digit, from 0x30; else from 0x20).
void unpackkey(const HeldNode& h, Text& key) {
    const std::uint32_t packed = packedkey(h);
    const std::size_t size = static_cast<std::size_t>(std::bit_width(packed) + 3) / 4;
    std::uint64_t x = packed;
    x = (x | x << 16) & 0x0000FFFF0000FFFFULL;
    x = (x | x << 8) & 0x00FF00FF00FF00FFULL;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0FULL;
    // The bytes past the key's last character are 0 and turn into anything;
    // they are not taken.
    const std::uint64_t low = x - 0x0101010101010101ULL;
    const std::uint64_t above9 = (low + 0x7676767676767676ULL) & 0x8080808080808080ULL;
    const std::uint64_t chars = low + 0x3030303030303030ULL - (above9 >> 3);
    char bytes[8];
    std::memcpy(bytes, &chars, sizeof bytes);
    key.assign(bytes, size);
}

/// Fills a table entry. Returns nothing.
void keep(HeldNode& h, std::uint32_t packed, Int acctrec, Int left, Int right) {
    h.keylow = static_cast<std::uint16_t>(packed);
    h.keyhigh = static_cast<std::uint16_t>(packed >> 16);
    h.acctrec = acctrec;
    h.left = left;
    h.right = right;
}

/// curnode := the kept node n, which is then in hand. Returns nothing.
void takeheld(const HeldNode& h, Int n) {
    IndexNode& node = curnode;
    node.nodeint1 = 0;
    unpackkey(h, node.key);
    node.acctrec = h.acctrec;
    node.nodeint2 = 0;
    node.left = h.left;
    node.right = h.right;
    inhand = n;
}

/// The order of a packed key among texts padded with blanks: each character's
/// rank ("*+,-." 1 to 5, the digits 6 to 15, as their bytes order them; a blank
/// past the key 0) a byte, the first character in the top byte. Two packed keys
/// order as comparepadded orders their texts, and are equal only for the same text.
std::uint64_t keyorder(std::uint32_t packed) {
    std::uint64_t x = packed;
    x = (x | x << 16) & 0x0000FFFF0000FFFFULL;
    x = (x | x << 8) & 0x00FF00FF00FF00FFULL;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0FULL;
    // Byte k: the symbol of character k (the digits 1 to 10, "*+,-." 11 to 15),
    // 0 past the key.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    const std::uint64_t present = ((x + 0x7F * ones) & 0x80 * ones) >> 7;
    const std::uint64_t punctuation = ((x + 0x75 * ones) & 0x80 * ones) >> 7;
    return __builtin_bswap64(x + 5 * present - 15 * punctuation);
}

/// Keeps curnode as node n of the file, when it can be kept: whether it is kept.
bool holdnode(Int fileno, long n) {
    if (curnode.nodeint1 != 0 || curnode.nodeint2 != 0 || n < 1) return false;
    const bool same = heldfile != 0 && heldfile == fileno && heldopening == recordfiles[fileno].opening;
    if (!same && !holding(fileno)) return false;
    const std::uint32_t packed = packkey(curnode.key.data(), curnode.key.size());
    if (packed == 0) return false;
    if (heldnodes.empty()) {
        heldnodes.assign(NODESMOST, HeldNode{});
    }
    if (static_cast<std::size_t>(n) >= heldnodes.size()) return false;
    keep(heldnodes[static_cast<std::size_t>(n)], packed, curnode.acctrec, curnode.left, curnode.right);
    return true;
}

// ---- Nodes decoded ahead ------------------------------------------------------
//
// A walk in key order reads the nodes of a tree numbered as it is walked (as a
// chart typed in order, or built parent before children, is) one after another
// in the file, and a search down a long chain does the same. So a node read from
// the file right after the node before it (read or decoded ahead) takes the
// nodes after it that the file's read-ahead already holds into the table,
// decoded in place by the node reader, with no read of the host: two after the
// first such read, twice as many after each read that again follows the last
// node decoded, up to AHEADMOST. Any other read decodes none, so a search in a
// bushy tree decodes next to nothing it does not meet. The run ends at a record
// not of the plain layout, not kept or not in the read-ahead: that node is read
// from the file when it is wanted, with its ends and stops.

constexpr long AHEADMOST = 1024;

long aheadlast = 0;  // the last node read from the file or decoded ahead
long aheadrun = 0;   // how many the last read decoded ahead

/// After node n was read from the file and kept: the nodes after it decoded
/// ahead, as above. Returns how many were.
long holdahead(Int fileno, long n) {
    aheadrun = n == aheadlast + 1 ? (aheadrun == 0 ? 2 : std::min(2 * aheadrun, AHEADMOST)) : 0;
    aheadlast = n;
    long done = 0;
    long m = n + 1;
    const long last = std::min(n + aheadrun, static_cast<long>(heldnodes.size()) - 1);
    while (m <= last) {
        NodeView views[64];
        const long got = RecordFile::viewNodes(fileno, m, std::min(last - m + 1, 64L), views);
        for (long k = 0; k < got; ++k, ++m) {
            HeldNode& h = heldnodes[static_cast<std::size_t>(m)];
            if ((h.keylow | h.keyhigh) == 0) {
                const NodeView& v = views[k];
                const std::uint32_t packed = v.ints[0] == 0 && v.ints[2] == 0 ? packkey(v.text, v.size) : 0;
                if (packed == 0) return done;
                keep(h, packed, v.ints[1], v.ints[3], v.ints[4]);
                ++done;
            }
            aheadlast = m;
        }
        if (got < 64) break;
    }
    return done;
}

/// The stack's gathered blocks were refused before the dialogue went on: the stop
/// of a stack write.
void stacklost() { treestop(StackFull); }

/// Counts a node read of the running walk against its bound of twice the records
/// of the tree file: TRUE, or FALSE after the stop.
Int countwalkread() {
    ++walkreads;
    if (walkreads > 2 * walkbound) return treestop(TreeError);
    return TRUE;
}

/// Reads node n for the running walk, counted against the walk's bound. FALSE
/// after a stop.
Int walknode(Int n) { return countwalkread() ? getnode(walkfile, n) : FALSE; }

/// A kept node taken from the table by the running walk instead of read: counted
/// as a read, with the end handler a read registers. FALSE after a stop.
Int walktableread() {
    if (!countwalkread()) return FALSE;
    RecordFile::onEnd(walkfile, ENDDATA);
    return TRUE;
}

/// Visits node n: reads it, takes its right subtree as the next to descend and
/// returns its account record (0 after a stop). An acctrec below 0 is a damaged tree.
/// A kept node that curnode holds as read last (a node without a left subtree,
/// popped at once) is taken as it is, the read counted as any other.
Int visit(Int n) {
    if (n != 0 && n == inhand && heldfile == walkfile && heldopening == recordfiles[walkfile].opening) {
        if (!countwalkread()) return 0;
    } else if (!walknode(n)) {
        return 0;
    }
    if (curnode.acctrec < 0) return treestop(TreeError);
    pending = curnode.right;
    return curnode.acctrec;
}

// ---- The search's last path -----------------------------------------------------
//
// A search for a key that sorts after the key of the last search turns right
// wherever the last one turned right (its key sorts after those nodes' keys too),
// so it follows the last path up to the first node where the last search turned
// left and this key does not sort before the node's key (or up to the path's last
// node). The search takes the kept nodes of the path up to there as read and
// goes on from that node as the plain search would, counting every node of the
// path against its bound. (The nodes taken as read were read successfully by the
// last search, and the file is only read.) Where the keys of the left turns descend (as in every
// proper search tree) that node is found by halving, elsewhere by looking at each
// left turn in path order; any other search starts from the root.

struct SearchPath {
    bool valid = false;
    Int file = 0;
    Int root = 0;
    long generation = 0;
    Text key;                 // the last search's key, in upper case
    std::vector<Int> nodes;   // the nodes it read, from the root
    std::vector<std::uint16_t> lefts;  // where in `nodes` it turned left
    std::size_t descending = 0;  // the first lefts whose keys descend strictly
};

SearchPath lastsearch;

/// The longest search path kept, in nodes.
constexpr std::size_t PATHMOST = 65535;

/// The key of node n in upper case, kept or read again from the file (a node of
/// the last search's path, read successfully then); FALSE when it cannot be read.
bool heldkey(Int fileno, Int n, Text& key) {
    if (const HeldNode* h = heldnode(fileno, n)) {
        unpackkey(*h, key);
        return true;
    }
    IndexNode node;
    RecordFile::onEnd(fileno, ENDDATA);
    ++nodereads;
    if (RecordFile::readNode(fileno, n, node.nodeint1, node.key, node.acctrec, node.nodeint2, node.left, node.right,
                             NODEREAD) != ENDNONE)
        return false;
    key = uppercase(node.key);
    return true;
}

/// How many nodes of the last path a search for k (upper case) meets as the last
/// search did, the first node it must look at itself at that index; -1 when it
/// starts from the root.
long samepath(const SearchPath& p, const Text& k, Int fileno) {
    if (!p.valid || p.nodes.empty() || p.file != fileno || p.root != rootnode ||
        p.generation != heldgeneration || comparepadded(k, p.key) != 1)
        return -1;
    Text m;
    // The left turns whose keys descend: the first where k no longer sorts before
    // the key, by halving.
    std::size_t lo = 0;
    std::size_t hi = p.descending;
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (!heldkey(fileno, p.nodes[static_cast<std::size_t>(p.lefts[mid])], m)) return -1;
        if (comparepadded(k, m) >= 0) hi = mid;
        else lo = mid + 1;
    }
    if (lo < p.descending) return p.lefts[lo];
    for (std::size_t i = p.descending; i < p.lefts.size(); ++i) {
        if (!heldkey(fileno, p.nodes[static_cast<std::size_t>(p.lefts[i])], m)) return -1;
        if (comparepadded(k, m) >= 0) return p.lefts[i];
    }
    // Every node of the path before the last is then met the same way.
    return static_cast<long>(p.nodes.size()) - 1;
}

/// Whether the whole part of the key's number is below `start` (`wanted` as a
/// number). A key of the usual form (up to four digits, a point, one or two
/// digits) is its digits before the point; any other key is taken as a number.
bool belowstart(const Text& key, Int start, DecimalReal wanted) {
    const std::size_t point = key.size() >= 3 ? key.find('.') : Text::npos;
    if (point != Text::npos && point >= 1 && point <= 4 && key.size() - point - 1 >= 1 && key.size() - point - 1 <= 2) {
        long whole = 0;
        bool plain = true;
        for (std::size_t i = 0; i < key.size() && plain; ++i) {
            if (i == point) continue;
            const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(key[i])) - '0';
            plain = d <= 9;
            if (i < point) whole = whole * 10 + static_cast<long>(d);
        }
        if (plain) return whole < start;
    }
    return DecimalReal::compare(DecimalReal::truncate(DecimalReal::parse(key)), wanted) < 0;
}

}  // namespace

Int readnode(Int fileno, long recno) {
    inhand = 0;
    if (recno < 1) return FALSE;
    RecordFile::onEnd(fileno, ENDDATA);
    Int end = ENDNONE;
    if (recno == 1) {
        end = RecordFile::read(fileno, recno, {headint1, headint2}, HEADREAD);
    } else if (recno == 2) {
        if (rootheld && heldfile == fileno && heldopening == recordfiles[fileno].opening) {
            rootnode = heldroot;
            return TRUE;
        }
        end = RecordFile::read(fileno, recno, {rootnode}, ROOTREAD);
        if (end == ENDNONE && holding(fileno)) {
            rootheld = TRUE;
            heldroot = rootnode;
        }
    } else {
        if (const HeldNode* h = heldnode(fileno, recno)) {
            takeheld(*h, static_cast<Int>(recno));
            return TRUE;
        }
        ++nodereads;
        IndexNode& n = curnode;
        end = RecordFile::readNode(fileno, recno, n.nodeint1, n.key, n.acctrec, n.nodeint2, n.left, n.right, NODEREAD);
        if (end == ENDNONE && holdnode(fileno, recno)) {
            inhand = static_cast<Int>(recno);
            holdahead(fileno, recno);
        } else {
            aheadlast = 0;
            aheadrun = 0;
        }
    }
    return truth(end == ENDNONE);
}

void forgetnodes() {
    std::vector<HeldNode>().swap(heldnodes);
    heldfile = 0;
    heldopening = 0;
    rootheld = FALSE;
    heldroot = 0;
    inhand = 0;
    aheadlast = 0;
    aheadrun = 0;
    ++heldgeneration;
}

Int getnode(Int fileno, long recno) {
    if (readnode(fileno, recno)) return TRUE;
    return treestop(TreeError);
}

Int pushnode(Int node) {
    RecordFile::onEnd(stackfile, ENDWRITE);
    ++stacktop;
    if (RecordFile::writeInteger(stackfile, stacktop, node, PUSHWRITE) != ENDNONE) return treestop(StackFull);
    return node;
}

Int popnode() {
    // A pop that leaves a changed block writes it back first: a failure there is
    // the full disk, not the end of the stack.
    RecordFile::onEnd(stackfile, ENDDATA | ENDWRITE);
    if (stacktop <= 0) {
        stacktop = 0;
        return 0;
    }
    Int node = 0;
    Int end = RecordFile::readInteger(stackfile, stacktop, node, POPREAD);
    if (end == ENDDATA) {
        stacktop = 0;
        return 0;
    }
    if (end == ENDWRITE) return treestop(StackFull);
    if (end != ENDNONE) return 0;
    --stacktop;
    return node;
}

Int descend(Int node) {
    Int n = node;
    while (n != 0) {
        // Links of 1 and 2 name the header and the root record, never a node;
        // a path deeper than the file has records runs round a cycle.
        if (n == 1 || n == 2 || stacktop >= walkbound) return treestop(TreeError);
        const HeldNode* h = heldnode(walkfile, n);
        if (h != nullptr && h->left == 0) {
            // A kept node with no left subtree ends the path: it would be pushed
            // and popped at once, so it is taken as popped, from the table and
            // whole, as its visit comes next.
            if (!walktableread()) return 0;
            takeheld(*h, n);
            return n;
        }
        if (!pushnode(n)) return 0;
        // Going down, only the left link of a kept node is wanted: it is taken
        // from the table and curnode is left to the node's visit.
        if (h != nullptr) {
            if (!walktableread()) return 0;
            inhand = 0;
            n = h->left;
            continue;
        }
        if (!walknode(n)) return 0;
        n = curnode.left;
    }
    return popnode();
}

Int firstacct(Int treefileno, Int stackfileno) {
    if (!getnode(treefileno, 2)) return 0;
    if (rootnode == 0) return 0;
    walkfile = treefileno;
    stackfile = stackfileno;
    stacktop = 0;
    // The stack's blocks reach the disk in runs, before each console output and
    // keyboard read; a refused one stops the walk as a refused push does.
    RecordFile::gather(stackfile, stacklost, WALKGATHER);
    walkbound = RecordFile::recordCount(treefileno, WALKMEASURE);
    walkreads = 0;
    Int n = descend(rootnode);
    if (n == 0) return 0;
    return visit(n);
}

Int nextacct() {
    Int n = descend(pending);
    if (n == 0) return 0;
    return visit(n);
}

Int stepacct(Int treefileno, Int stackfileno) {
    iterrec = iterrec == 0 ? firstacct(treefileno, stackfileno) : nextacct();
    return iterrec;
}

Int seekacct(Int start) {
    halted = FALSE;
    iterrec = 0;
    stepacct(treefile, stackfile);
    if (halted) return FALSE;
    if (iterrec == 0) {
        newline();
        showline("No accounts in chart of accounts");
        return FALSE;
    }
    DecimalReal wanted = DecimalReal::fromInt(start);
    while (iterrec != 0 && !halted && belowstart(curnode.key, start, wanted)) stepacct(treefile, stackfile);
    return truth(!halted);
}

Int findkey(const Text& key, Int treefileno) {
    halted = FALSE;
    Text k = uppercase(key);
    if (!getnode(treefileno, 2)) return 0;
    Int n = rootnode;
    long bound = RecordFile::recordCount(treefileno, SEARCHMEASURE);
    long reads = 0;
    SearchPath& p = lastsearch;
    long same = samepath(p, k, treefileno);
    if (same >= 0) {
        // The nodes before `same` are met as the last search met them.
        n = p.nodes[static_cast<std::size_t>(same)];
        reads = same;
        p.nodes.resize(static_cast<std::size_t>(same));
        while (!p.lefts.empty() && p.lefts.back() >= same) p.lefts.pop_back();
        if (p.descending > p.lefts.size()) p.descending = p.lefts.size();
    } else {
        p.nodes.clear();
        p.lefts.clear();
        p.descending = 0;
    }
    p.valid = false;
    bool longpath = false;
    p.file = treefileno;
    p.root = rootnode;
    p.generation = heldgeneration;
    // A kept node is looked at in the table, by its key's order, when the key
    // sought could be kept too: curnode then takes the node met last at the end,
    // as if it had been read.
    const std::uint32_t kpacked = packkey(k.data(), k.size());
    const std::uint64_t korder = kpacked != 0 ? keyorder(kpacked) : 0;
    const HeldNode* intable = nullptr;  // the node met last, when looked at in the table
    Int intablenode = 0;
    // The key of this search's last left turn and its node, while that node is
    // kept (and so its key in the table is this one).
    Text above;
    Int abovenode = 0;
    // curnode as the plain reading leaves it: the node met last.
    auto settle = [&intable, &intablenode]() {
        if (intable != nullptr) takeheld(*intable, intablenode);
        intable = nullptr;
    };
    while (n > 2) {
        if (++reads > bound) {
            settle();
            return treestop(TreeError);
        }
        const HeldNode* h = kpacked != 0 ? heldnode(treefileno, n) : nullptr;
        Text upper;
        const Text* m = nullptr;
        if (h != nullptr) {
            // What getnode does for a kept node, but for filling curnode.
            inhand = 0;
            RecordFile::onEnd(treefileno, ENDDATA);
            intable = h;
            intablenode = n;
        } else {
            settle();
            if (!getnode(treefileno, n)) return 0;
            // A kept node's key has no letters: it is its own upper case.
            if (inhand != n) upper = uppercase(curnode.key);
            m = inhand == n ? &curnode.key : &upper;
        }
        // A path of distinct nodes is shorter than PATHMOST (node numbers are 16
        // bits); a longer one runs round a cycle and is not kept.
        if (p.nodes.size() >= PATHMOST) {
            p.nodes.clear();
            p.lefts.clear();
            p.descending = 0;
            longpath = true;
        }
        p.nodes.push_back(n);
        // Only the same text is the key sought; a key equal to it padded with
        // blanks sorts after it. Two orders are equal only for the same text.
        const std::uint64_t morder = h != nullptr ? keyorder(packedkey(*h)) : 0;
        const Int order = h != nullptr ? (korder < morder ? -1 : korder > morder ? 1 : 0) : comparepadded(k, *m);
        if (order == 0 && (h != nullptr || k.size() == m->size())) {
            settle();
            p.key = k;
            p.valid = !longpath;
            return n;
        }
        if (order == -1) {
            if (p.descending == p.lefts.size()) {
                const Int last = p.lefts.empty() ? 0 : p.nodes[static_cast<std::size_t>(p.lefts.back())];
                bool below = last == 0;
                const HeldNode* lh = last != 0 && h != nullptr ? heldnode(treefileno, last) : nullptr;
                if (lh != nullptr) {
                    below = morder < keyorder(packedkey(*lh));
                } else if (last != 0) {
                    if (last != abovenode) {
                        abovenode = 0;
                        if (!heldkey(treefileno, last, above)) above.clear();
                        else abovenode = last;
                    }
                    Text unpacked;
                    if (h != nullptr) unpackkey(*h, unpacked);
                    below = abovenode != 0 && comparepadded(h != nullptr ? unpacked : *m, above) == -1;
                }
                if (below) ++p.descending;
            }
            p.lefts.push_back(static_cast<std::uint16_t>(p.nodes.size() - 1));
            const bool kept = h == nullptr && inhand == n;
            if (kept) above = *m;
            abovenode = kept ? n : 0;
            n = h != nullptr ? h->left : curnode.left;
        } else {
            n = h != nullptr ? h->right : curnode.right;
        }
    }
    settle();
    p.key = k;
    p.valid = !longpath;
    return 0;
}
