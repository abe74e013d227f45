// The account index tree GLATREE.DAT: node reads, the TreeStack on TREESTAK.TMP,
// the in-order walk in account order and the search by key.
#include "ledger/accounttree.h"

#include <array>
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
// A node record read successfully is kept, decoded, in a table of HELDSLOTS
// entries, node n in entry n modulo HELDSLOTS, and a later read of it takes the
// kept fields instead of reading the record again while it is there: the file is
// only read, so a second read would give the same fields. A node whose entry a
// later node took is read from the file again. A read that fails is never kept,
// so every failure comes from a real read at the moment the plain reading would
// meet it. Keys of more than HELDKEY bytes are not kept (such a node is read each
// time). The table is the same size for every ledger, so memory does not grow
// with the chart: a walk's path down a long chain is on disk, and the nodes it
// visits on the way back up are read again where the table no longer holds them.

constexpr std::size_t HELDKEY = 13;
constexpr std::size_t HELDSLOTS = 2048;
constexpr std::uint8_t NOTHELD = 255;

/// One node as decoded, in 26 bytes.
struct HeldNode {
    Int number = 0;  // the node held; 0: none
    Int nodeint1 = 0;
    Int acctrec = 0;
    Int nodeint2 = 0;
    Int left = 0;
    Int right = 0;
    std::uint8_t keylen = NOTHELD;  // NOTHELD: not read yet in this job
    char key[HELDKEY] = {};
};

/// The kept nodes, of the tree file opened as `heldopening`.
std::vector<HeldNode> heldnodes;
Int heldfile = 0;
long heldopening = 0;
Int rootheld = FALSE;  // the root record's rootnode is kept in heldroot
Int heldroot = 0;
long heldgeneration = 0;  // changes whenever the kept nodes are forgotten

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
    if (heldfile != fileno || n < 1 || heldnodes.empty()) return nullptr;
    if (heldopening != recordfiles[fileno].opening) return nullptr;
    const HeldNode& h = heldnodes[static_cast<std::size_t>(n) % HELDSLOTS];
    return h.number == n && h.keylen != NOTHELD ? &h : nullptr;
}

/// Keeps curnode as node n of the file.
void holdnode(Int fileno, long n) {
    if (!holding(fileno) || curnode.key.size() > HELDKEY || n < 1 || n > 32767) return;
    if (heldnodes.empty()) heldnodes.assign(HELDSLOTS, HeldNode{});
    HeldNode& h = heldnodes[static_cast<std::size_t>(n) % HELDSLOTS];
    h.number = static_cast<Int>(n);
    h.nodeint1 = curnode.nodeint1;
    h.acctrec = curnode.acctrec;
    h.nodeint2 = curnode.nodeint2;
    h.left = curnode.left;
    h.right = curnode.right;
    h.keylen = static_cast<std::uint8_t>(curnode.key.size());
    std::memcpy(h.key, curnode.key.data(), curnode.key.size());
}

// The keys of the nodes a search read, by node number, packed four bits a
// character in 4 bytes (up to eight characters of digits, the point, a blank
// and the signs; 0: none kept), so that a search following the last one's path
// compares its key with the nodes of that path without reading them again.

std::vector<std::uint32_t> heldkeys;
const char KEYSYMBOLS[] = "0123456789. -+,";  // symbol s + 1 stands for KEYSYMBOLS[s]

/// The key packed, or 0 when it cannot be.
std::uint32_t packkey(const Text& key) {
    if (key.empty() || key.size() > 8) return 0;
    // The symbol of each byte plus 1, 0 for a byte with none.
    static const auto symbols = [] {
        std::array<std::uint8_t, 256> table{};
        for (std::size_t s = 0; KEYSYMBOLS[s] != '\0'; ++s)
            table[static_cast<unsigned char>(KEYSYMBOLS[s])] = static_cast<std::uint8_t>(s + 1);
        return table;
    }();
    std::uint32_t packed = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const std::uint32_t symbol = symbols[static_cast<unsigned char>(key[i])];
        if (symbol == 0) return 0;
        packed |= symbol << (4 * i);
    }
    return packed;
}

/// Keeps the key of node n of the file (the one held).
void holdkey(Int fileno, long n, const Text& key) {
    if (heldfile != fileno || heldopening != recordfiles[fileno].opening || n < 1) return;
    if (heldkeys.empty()) {
        long records = RecordFile::recordCount(fileno, Statement{__FILE__, 98});
        heldkeys.assign(static_cast<std::size_t>(records > 0 ? records + 1 : 1), 0);
    }
    if (static_cast<std::size_t>(n) < heldkeys.size()) heldkeys[static_cast<std::size_t>(n)] = packkey(key);
}

/// The stack's gathered blocks were refused before the dialogue went on: the stop
/// of a stack write.
void stacklost() { treestop(StackFull); }

/// Reads node n for the running walk, counting it against the walk's bound of
/// twice the records of the tree file. FALSE after a stop.
Int walknode(Int n) {
    ++walkreads;
    if (walkreads > 2 * walkbound) return treestop(TreeError);
    return getnode(walkfile, n);
}

/// Visits node n: reads it, takes its right subtree as the next to descend and
/// returns its account record (0 after a stop). An acctrec below 0 is a damaged tree.
Int visit(Int n) {
    if (!walknode(n)) return 0;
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
        key = uppercase(Text(h->key, h->keylen));
        return true;
    }
    if (heldfile == fileno && heldopening == recordfiles[fileno].opening && n > 0 &&
        static_cast<std::size_t>(n) < heldkeys.size() && heldkeys[static_cast<std::size_t>(n)] != 0) {
        key.clear();
        for (std::uint32_t packed = heldkeys[static_cast<std::size_t>(n)]; packed != 0; packed >>= 4)
            key += KEYSYMBOLS[(packed & 15) - 1];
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
            IndexNode& n = curnode;
            n.nodeint1 = h->nodeint1;
            n.key.assign(h->key, h->keylen);
            n.acctrec = h->acctrec;
            n.nodeint2 = h->nodeint2;
            n.left = h->left;
            n.right = h->right;
            return TRUE;
        }
        ++nodereads;
        IndexNode& n = curnode;
        end = RecordFile::readNode(fileno, recno, n.nodeint1, n.key, n.acctrec, n.nodeint2, n.left, n.right, NODEREAD);
        if (end == ENDNONE) holdnode(fileno, recno);
    }
    return truth(end == ENDNONE);
}

void forgetnodes() {
    std::vector<HeldNode>().swap(heldnodes);
    std::vector<std::uint32_t>().swap(heldkeys);
    heldfile = 0;
    heldopening = 0;
    rootheld = FALSE;
    heldroot = 0;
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
        if (!pushnode(n)) return 0;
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
    while (n > 2) {
        if (++reads > bound) return treestop(TreeError);
        if (!getnode(treefileno, n)) return 0;
        holdkey(treefileno, n, curnode.key);
        Text m = uppercase(curnode.key);
        // A path of distinct nodes is shorter than PATHMOST (node numbers are 16
        // bits); a longer one runs round a cycle and is not kept.
        if (p.nodes.size() >= PATHMOST) {
            p.nodes.clear();
            p.lefts.clear();
            p.descending = 0;
            longpath = true;
        }
        p.nodes.push_back(n);
        if (k == m) {
            p.key = k;
            p.valid = !longpath;
            return n;
        }
        if (comparepadded(k, m) == -1) {
            if (p.descending == p.lefts.size()) {
                Text above;
                if (p.lefts.empty() ||
                    (heldkey(treefileno, p.nodes[static_cast<std::size_t>(p.lefts.back())], above) &&
                     comparepadded(m, above) == -1))
                    ++p.descending;
            }
            p.lefts.push_back(static_cast<std::uint16_t>(p.nodes.size() - 1));
            n = curnode.left;
        } else {
            n = curnode.right;
        }
    }
    p.key = k;
    p.valid = !longpath;
    return 0;
}
