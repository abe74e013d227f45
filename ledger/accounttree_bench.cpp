// A full walk over 21,845 accounts (the most GLACCT.DAT addresses) on a balanced
// and on a degenerate, left-leaning tree, counting node reads and blocks read per
// account, the bytes the path takes in TREESTAK.TMP and the growth of the
// process's peak memory during the walks (the path is on disk, not in memory). The trees are written on a scratch drive D: before the walks.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/driver.h"
#include "dos/dos.h"
#include "files/recordfile.h"
#include "ledger/accounttree.h"

namespace {

constexpr long Accounts = 21845;

std::string key(long k) {
    std::string whole = std::to_string(k / 100);
    std::string frac = std::to_string(k % 100);
    return std::string(4 - whole.size(), '0') + whole + "." + (frac.size() < 2 ? "0" : "") + frac;
}

/// Writes a tree of keys 0 .. Accounts-1 as D:<name>: node k + 3 is the k-th key of
/// `order`, hung by ordinary insertion (here: each range's middle first, or
/// descending so every node is the left child of the one before).
void writetree(const std::string& name, bool balanced) {
    std::vector<long> order;
    if (balanced) {
        std::vector<std::pair<long, long>> ranges = {{0, Accounts}};
        while (!ranges.empty()) {
            auto [lo, hi] = ranges.back();
            ranges.pop_back();
            if (lo >= hi) continue;
            long mid = lo + (hi - lo) / 2;
            order.push_back(mid);
            ranges.push_back({mid + 1, hi});
            ranges.push_back({lo, mid});
        }
    } else {
        for (long k = Accounts - 1; k >= 0; --k) order.push_back(k);
    }
    std::vector<long> nodeofkey(Accounts), left(Accounts, 0), right(Accounts, 0);
    for (long n = 0; n < Accounts; ++n) nodeofkey[order[n]] = n;
    // Insert in order, walking down from the root (a balanced tree is shallow; a
    // descending one hangs each key left of the previous one).
    for (long n = 1; n < Accounts; ++n) {
        long k = order[n];
        if (!balanced) {
            left[n - 1] = n + 3;
            continue;
        }
        long at = 0;
        for (;;) {
            long& link = k < order[at] ? left[at] : right[at];
            if (link == 0) {
                link = n + 3;
                break;
            }
            at = link - 3;
        }
    }
    RecordFile::create("D:" + name, 1, 50);
    RecordFile::write(1, 1, {static_cast<Int>(Accounts), 0});
    RecordFile::write(1, 2, {3});
    for (long n = 0; n < Accounts; ++n)
        RecordFile::write(1, n + 3, {0, key(order[n]), static_cast<Int>(order[n] + 1), 0,
                                     static_cast<Int>(left[n]), static_cast<Int>(right[n])});
    RecordFile::close(1);
}

std::string scratch;

void setup() {
    if (!scratch.empty()) return;
    char pattern[] = "/tmp/glqv-treebench-XXXXXX";
    scratch = mkdtemp(pattern);
    dos::mapdrives(("D=" + scratch).c_str());
    writetree("BALANCED.DAT", true);
    writetree("LEFT.DAT", false);
}

void walk(benchmark::State& state, const char* name) {
    setup();
    treefile = 2;
    stackfile = 3;
    RecordFile::open(std::string("D:") + name, treefile, 50);
    RecordFile::create("D:TREESTAK.TMP", stackfile, 8);
    long reads = 0, blocks = 0, visited = 0;
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        long r0 = nodereads, b0 = blocksread;
        seekacct(0);
        while (iterrec != 0) {
            ++visited;
            stepacct(treefile, stackfile);
        }
        reads += nodereads - r0;
        blocks += blocksread - b0;
    }
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    RecordFile::close(treefile);
    RecordFile::close(stackfile);
    std::error_code ec;
    auto stackbytes = std::filesystem::file_size(scratch + "/TREESTAK.TMP", ec);
    state.counters["stack_file_bytes"] = ec ? 0.0 : static_cast<double>(stackbytes);
    state.counters["peak_memory_growth_kb"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss);
    double per = visited > 0 ? 1.0 / static_cast<double>(visited) : 0;
    state.counters["accounts"] = static_cast<double>(visited) / static_cast<double>(state.iterations());
    state.counters["node_reads_per_account"] = static_cast<double>(reads) * per;
    state.counters["blocks_read_per_account"] = static_cast<double>(blocks) * per;
    state.SetItemsProcessed(visited);
}

void BalancedWalk(benchmark::State& state) { walk(state, "BALANCED.DAT"); }
void LeftLeaningWalk(benchmark::State& state) { walk(state, "LEFT.DAT"); }

BENCHMARK(BalancedWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(LeftLeaningWalk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!scratch.empty()) std::filesystem::remove_all(scratch);
    return 0;
}
