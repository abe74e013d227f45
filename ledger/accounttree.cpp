// The account index tree GLATREE.DAT: node reads, the TreeStack on TREESTAK.TMP,
// the in-order walk in account order and the search by key.
#include "ledger/accounttree.h"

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

}  // namespace

Int readnode(Int fileno, long recno) {
    if (recno < 1) return FALSE;
    RecordFile::onEnd(fileno, ENDDATA);
    Int end = ENDNONE;
    if (recno == 1) {
        end = RecordFile::read(fileno, recno, {headint1, headint2});
    } else if (recno == 2) {
        end = RecordFile::read(fileno, recno, {rootnode});
    } else {
        ++nodereads;
        IndexNode& n = curnode;
        end = RecordFile::read(fileno, recno, {n.nodeint1, n.key, n.acctrec, n.nodeint2, n.left, n.right});
    }
    return truth(end == ENDNONE);
}

Int getnode(Int fileno, long recno) {
    if (readnode(fileno, recno)) return TRUE;
    return treestop(TreeError);
}

Int pushnode(Int node) {
    RecordFile::onEnd(stackfile, ENDWRITE);
    ++stacktop;
    if (RecordFile::write(stackfile, stacktop, {node}) != ENDNONE) return treestop(StackFull);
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
    Int end = RecordFile::read(stackfile, stacktop, {node});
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
    walkbound = RecordFile::recordCount(treefileno);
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
    while (iterrec != 0 && !halted &&
           DecimalReal::compare(DecimalReal::truncate(DecimalReal::parse(curnode.key)), wanted) < 0) {
        stepacct(treefile, stackfile);
    }
    return truth(!halted);
}

Int findkey(const Text& key, Int treefileno) {
    halted = FALSE;
    Text k = uppercase(key);
    if (!getnode(treefileno, 2)) return 0;
    Int n = rootnode;
    long bound = RecordFile::recordCount(treefileno);
    long reads = 0;
    while (n > 2) {
        if (++reads > bound) return treestop(TreeError);
        if (!getnode(treefileno, n)) return 0;
        Text m = uppercase(curnode.key);
        if (k == m) return n;
        n = comparepadded(k, m) == -1 ? curnode.left : curnode.right;
    }
    return 0;
}
