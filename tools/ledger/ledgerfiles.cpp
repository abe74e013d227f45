// Writing GLACCT.DAT and GLATREE.DAT through the program's record-file layer on
// a drive of their own (D:), and reading GLACCT.DAT back for the dump.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "dos/hostfs.h"
#include "files/recordfile.h"
#include "ledger/account.h"
#include "ledgertool.h"

namespace {

constexpr Int ACCTNO = 1;
constexpr Int TREENO = 2;
/// How long a build waits for another to end, in seconds.
constexpr int LOCKWAIT = 30;

/// The host directory of drive D:.
std::string hostdir;

/// Maps the host directory as drive D:. FALSE with the reason.
bool mapdir(const std::string& dir, std::string& why) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(dir, ec);
    if (ec || !std::filesystem::is_directory(abs, ec)) {
        why = dir + " is not a directory";
        return false;
    }
    std::string host = abs.string();
    hostdir = host;
    if (host.find(';') != std::string::npos) {
        why = "cannot use the directory " + dir + ": its path holds a ';'";
        return false;
    }
    if (dos::mapdrives(("D=" + host).c_str()) != 0) {
        why = "cannot use the directory " + dir;
        return false;
    }
    return true;
}

/// The order in which the nodes are inserted: the rows' own order, or the middle
/// account of each range first, which gives a balanced tree.
std::vector<std::size_t> insertorder(const std::vector<LedgerRow>& rows, bool inputorder) {
    std::vector<std::size_t> order(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) order[k] = k;
    if (inputorder) return order;
    std::sort(order.begin(), order.end(),
              [&rows](std::size_t a, std::size_t b) { return rows[a].cents < rows[b].cents; });
    std::vector<std::size_t> out;
    std::vector<std::pair<std::size_t, std::size_t>> ranges = {{0, order.size()}};
    while (!ranges.empty()) {
        auto [lo, hi] = ranges.back();
        ranges.pop_back();
        if (lo >= hi) continue;
        std::size_t mid = lo + (hi - lo) / 2;
        out.push_back(order[mid]);
        ranges.push_back({mid + 1, hi});
        ranges.push_back({lo, mid});
    }
    return out;
}

/// The node records of a binary search tree built by inserting the rows in the
/// order given: node k + 3 is the k-th row inserted. A new key hangs below its
/// in-order neighbour: right of its predecessor when that has no right subtree,
/// else left of its successor.
struct Tree {
    std::vector<Int> left, right, acctrec;
    std::vector<long> cents;
};

Tree buildtree(const std::vector<LedgerRow>& rows, const std::vector<std::size_t>& order) {
    Tree t;
    std::map<long, std::size_t> placed;  // account -> index of its node
    for (std::size_t row : order) {
        std::size_t node = t.cents.size();
        long key = rows[row].cents;
        t.cents.push_back(key);
        t.acctrec.push_back(static_cast<Int>(row + 1));
        t.left.push_back(0);
        t.right.push_back(0);
        Int number = static_cast<Int>(node + 3);
        auto succ = placed.lower_bound(key);
        if (succ != placed.begin() && t.right[std::prev(succ)->second] == 0) {
            t.right[std::prev(succ)->second] = number;
        } else if (succ != placed.end()) {
            t.left[succ->second] = number;
        }
        placed[key] = node;
    }
    return t;
}

/// The host path of a DOS name on D:; empty when it cannot be had.
std::string hostof(const std::string& dosname, bool creating) {
    std::string out;
    return dos::hostpath(dosname, creating, out) == 0 ? out : std::string();
}

/// Removes the work files of a failed build.
void dropwork() {
    for (const char* name : {"D:GLACCT.$$$", "D:GLATREE.$$$"}) {
        std::string path = hostof(name, false);
        if (!path.empty()) dos::host.remove(path.c_str());
    }
}

/// FALSE with the reason when a name the builder makes a file at holds anything
/// but a regular file of one link: a symbolic link there is never followed, a
/// second name of another file never emptied.
bool nolink(const std::string& dir, const char* name, std::string& why) {
    // A name the lookup refuses (a dangling link) is looked at as it is spelled.
    std::string path = hostof(std::string("D:") + name, true), target;
    if (path.empty()) path = hostdir + "/" + name;
    int planted = dos::hostplanted(path, target);
    if (planted == dos::PLANTNONE) return true;
    std::string at = std::string(name) + " in " + dir;
    if (planted == dos::PLANTLINK)
        why = at + " is a symbolic link" + (target.empty() ? "" : " to " + target) +
              ", which is not followed: remove the link; nothing was written";
    else if (planted == dos::PLANTLINKED)
        why = at + " is a second name of another file, which is not emptied: remove it; nothing was written";
    else
        why = at + " is not a file: remove it; nothing was written";
    return false;
}

/// The pair as a set of files replaced together: GLACCT.DAT and GLATREE.DAT
/// with their .$$$ and .BAK, as the host spells them where they are.
std::vector<dos::SetFile> pairset() {
    std::vector<dos::SetFile> set;
    for (const char* base : {"GLACCT", "GLATREE"}) {
        dos::SetFile f;
        std::string* parts[3] = {&f.file, &f.work, &f.backup};
        const char* exts[3] = {".DAT", ".$$$", ".BAK"};
        for (int k = 0; k < 3; ++k) {
            std::string name = std::string(base) + exts[k];
            *parts[k] = hostof("D:" + name, true);
            if (parts[k]->empty()) *parts[k] = hostdir + "/" + name;
        }
        set.push_back(f);
    }
    return set;
}

/// The ledger directory's lock, against another build and a job opening the
/// pair, held from before the pair is looked at until the run ends.
struct LedgerLock {
    int lock = dos::HOSTNOLOCK;
    bool take(const std::string& dir, std::string& why) {
        lock = dos::lockset(hostdir, LOCKWAIT);
        if (lock != -1) return true;
        why = errno == EWOULDBLOCK ? "the ledger in " + dir + " is being built by another program (or a job is "
                                     "opening it) after " + std::to_string(LOCKWAIT) + " seconds: nothing written"
                                   : "cannot lock the ledger in " + dir + ": " + dos::hostcause(errno);
        return false;
    }
    ~LedgerLock() { dos::unlockset(lock); }
};

/// Completes (or undoes) a replacement of the pair that a run left half done,
/// with a line on the error stream saying so. FALSE with the reason when it
/// cannot be done.
bool recover(const std::string& dir, std::string& why) {
    std::string reason;
    int found = dos::finishset(hostdir, pairset(), reason);
    if (found == dos::SETCOMPLETED)
        std::fprintf(stderr, "glqv-ledger: the ledger files in %s were left half replaced by an interrupted build: "
                             "its new files are now in place\n", dir.c_str());
    if (found == dos::SETUNDONE)
        std::fprintf(stderr, "glqv-ledger: the work files of an interrupted build in %s were removed\n", dir.c_str());
    if (found >= 0) return true;
    why = "the ledger files in " + dir + " are half replaced by an interrupted build, which cannot be completed: " +
          reason;
    return false;
}

/// Writes one record; FALSE when the disk is full.
bool put(Int fileno, long recno, std::initializer_list<Item> items) {
    return RecordFile::write(fileno, recno, items) == ENDNONE;
}

}  // namespace

bool writeledger(const std::string& dir, const std::vector<LedgerRow>& rows, bool inputorder,
                 std::string& why) {
    if (!mapdir(dir, why)) return false;
    LedgerLock lock;
    if (!lock.take(dir, why)) return false;
    if (!nolink(dir, "GLACCT.$$$", why) || !nolink(dir, "GLATREE.$$$", why) || !recover(dir, why)) return false;
    Tree t = buildtree(rows, insertorder(rows, inputorder));
    const Int ends = ENDNOTMADE | ENDWRITE;
    RecordFile::onEnd(ACCTNO, ends);
    RecordFile::onEnd(TREENO, ends);
    bool ok = RecordFile::create("D:GLACCT.$$$", ACCTNO, ACCTLEN) == ENDNONE;
    ok = ok && RecordFile::create("D:GLATREE.$$$", TREENO, TREELEN) == ENDNONE;
    for (std::size_t k = 0; ok && k < rows.size(); ++k) {
        const LedgerRow& r = rows[k];
        const DecimalReal* a = r.amounts;
        const DecimalReal* b = r.budgets;
        ok = put(ACCTNO, static_cast<long>(k + 1),
                 {0, DecimalReal::parse(accountkey(r.cents)), r.name, a[0], a[1], a[2], a[3], a[4], a[5],
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                  0, 0, 0, 0, 0, 0, 0});
    }
    Int nodes = static_cast<Int>(t.cents.size());
    ok = ok && put(TREENO, 1, {nodes, 0});
    ok = ok && put(TREENO, 2, {nodes == 0 ? 0 : 3});
    for (std::size_t k = 0; ok && k < t.cents.size(); ++k) {
        ok = put(TREENO, static_cast<long>(k + 3),
                 {0, accountkey(t.cents[k]), t.acctrec[k], 0, t.left[k], t.right[k]});
    }
    // Both files reach the disk before either takes its name.
    for (Int n : {ACCTNO, TREENO}) {
        if (ok && RecordFile::sync(n) != ENDNONE) ok = false;
        if (recordfiles[n].isopen && RecordFile::close(n) != ENDNONE) ok = false;
    }
    if (!ok) {
        // A link put there since the look above is refused by the create itself.
        if (!nolink(dir, "GLACCT.$$$", why) || !nolink(dir, "GLATREE.$$$", why)) return false;
        dropwork();
        why = "cannot write the ledger files in " + dir + " (disk full or not writable)";
        return false;
    }
    std::string reason;
    if (dos::replaceset(hostdir, pairset(), reason) != 0) {
        why = "cannot put the ledger files in place in " + dir + ": " + reason;
        return false;
    }
    return true;
}

namespace {

/// A CSV field: quoted when it holds a comma, a quote, a line end or blanks at
/// its ends.
std::string csvfield(const std::string& s) {
    bool quote = s.find_first_of(",\"\r\n") != std::string::npos ||
                 (!s.empty() && (s.front() == ' ' || s.back() == ' '));
    if (!quote) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

bool dumpledger(const std::string& dir, std::string& why) {
    if (!mapdir(dir, why)) return false;
    LedgerLock lock;
    if (!lock.take(dir, why) || !recover(dir, why)) return false;
    RecordFile::onEnd(ACCTNO, ENDMISSING);
    if (RecordFile::open("D:GLACCT.DAT", ACCTNO, ACCTLEN) != ENDNONE) {
        why = "no GLACCT.DAT in " + dir;
        return false;
    }
    long count = RecordFile::recordCount(ACCTNO);
    if (count > MAXACCOUNTS) count = MAXACCOUNTS;
    std::vector<AccountRecord> all;
    for (long r = 1; r <= count; ++r) {
        // A record that cannot be read ends the dump with nothing printed: a
        // dump that stopped there would pass for the whole ledger.
        if (!readacct(ACCTNO, static_cast<Int>(r))) {
            RecordFile::close(ACCTNO);
            why = "record " + std::to_string(r) + " of GLACCT.DAT in " + dir + " cannot be read: the file is damaged";
            return false;
        }
        all.push_back(curacct);
    }
    RecordFile::close(ACCTNO);
    std::stable_sort(all.begin(), all.end(), [](const AccountRecord& a, const AccountRecord& b) {
        return DecimalReal::compare(a.acctnum, b.acctnum) < 0;
    });
    std::string out;
    for (std::size_t k = 0; k < 20; ++k) out += (k ? "," : "") + std::string(CSVCOLUMNS[k]);
    out += "\n";
    for (const AccountRecord& a : all) {
        out += DecimalReal::format(a.acctnum) + "," + csvfield(dos::fromcp437(a.acctname));
        for (const DecimalReal* v : {&a.monthtodate, &a.quartertodate, &a.yeartodate, &a.prevmonthtodate,
                                     &a.prevquartertodate, &a.prevyeartodate})
            out += "," + DecimalReal::format(*v);
        for (int p = 1; p <= 12; ++p) out += "," + DecimalReal::format(a.budget[p]);
        out += "\n";
    }
    // A dump that did not reach its reader (a full disk behind a redirection) is
    // no dump.
    errno = 0;
    bool written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
    if (std::fflush(stdout) == 0 && written && !std::ferror(stdout)) return true;
    why = "cannot write the dump of " + dir + ": " + dos::hostcause(errno != 0 ? errno : EIO);
    return false;
}
