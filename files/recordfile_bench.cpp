// Reading a 10,000-record file of record length 50 (the index tree's layout) by
// record number, in order and scattered, and sequentially; the counters give the
// 128-byte blocks moved per record. Sequential reading touches each block once
// (50 / 128 = 0.39 blocks per record); by number, a record is read with the one
// or two blocks that hold it unless the buffer already holds them. Accounts reads
// records of the account master file's shape (28 fields in 384 bytes, mostly
// padding) by number, the field scan's heaviest case; AccountsPassed the same
// records with only the account number kept, as a row past the sheet's last reads them.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "files/recordfile.h"

namespace {

constexpr long RECORDS = 10000;
constexpr Int RECLEN = 50;
constexpr long ACCOUNTS = 5000;
constexpr Int ACCTLEN = 384;

std::string scratch;

void noexit(int status) {
    std::fprintf(stderr, "the program stopped with status %d\n", status);
    std::abort();
}

/// Makes the scratch drive and the file once.
void prepare() {
    if (!scratch.empty()) return;
    char tmpl[] = "/tmp/glqv-recordbench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    scratch = tmpl;
    dos::host.exit = noexit;
    if (dos::mapdrives(("D=" + scratch).c_str()) != 0) std::abort();
    if (RecordFile::create("D:TREE.DAT", 1, RECLEN) != ENDNONE) std::abort();
    for (long n = 1; n <= RECORDS; ++n) {
        Int k = static_cast<Int>(n % 30000);
        if (RecordFile::write(1, n, {"1000.05", k, static_cast<Int>(k + 1), static_cast<Int>(k + 2)}) != ENDNONE)
            std::abort();
    }
    if (RecordFile::close(1) != ENDNONE) std::abort();
    if (RecordFile::create("D:ACCT.DAT", 1, ACCTLEN) != ENDNONE) std::abort();
    for (long n = 1; n <= ACCOUNTS; ++n) {
        Int k = static_cast<Int>(n);
        if (RecordFile::write(1, n, {0, DecimalReal::parse("1000.05"), "Account 1000.05", k, static_cast<Int>(k * 3),
                                     static_cast<Int>(k * 7), 11, 22, 33, 0, 13, 26, 39, 52, 65, 78, 91, 104, 117,
                                     130, 143, 0, 0, 0, 0, 0, 0, 0}) != ENDNONE)
            std::abort();
    }
    if (RecordFile::close(1) != ENDNONE) std::abort();
    std::atexit([] {
        std::remove((scratch + "/ACCT.DAT").c_str());
        std::remove((scratch + "/TREE.DAT").c_str());
        rmdir(scratch.c_str());
    });
}

struct Node {
    Text key;
    Int record = 0, left = 0, right = 0;
};

Int readnode(long recno, Node& node) {
    return RecordFile::read(1, recno, {node.key, node.record, node.left, node.right});
}

void report(benchmark::State& state, long read0, long records) {
    double per = records ? static_cast<double>(blocksread - read0) / static_cast<double>(records) : 0;
    state.counters["blocks/record"] = per;
    state.counters["records"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}

void ByRecordNumberInOrder(benchmark::State& state) {
    prepare();
    if (RecordFile::open("D:TREE.DAT", 1, RECLEN) != ENDNONE) std::abort();
    long read0 = blocksread;
    long records = 0;
    Node node;
    for (auto _ : state) {
        for (long n = 1; n <= RECORDS; ++n) readnode(n, node);
        records += RECORDS;
    }
    report(state, read0, records);
    RecordFile::close(1);
}

void ByRecordNumberScattered(benchmark::State& state) {
    prepare();
    if (RecordFile::open("D:TREE.DAT", 1, RECLEN) != ENDNONE) std::abort();
    long read0 = blocksread;
    long records = 0;
    Node node;
    for (auto _ : state) {
        long n = 1;
        for (long k = 0; k < RECORDS; ++k) {
            n = (n * 7919) % RECORDS + 1;  // a walk that jumps about the file
            readnode(n, node);
        }
        records += RECORDS;
    }
    report(state, read0, records);
    RecordFile::close(1);
}

void Sequentially(benchmark::State& state) {
    prepare();
    long read0 = blocksread;
    long records = 0;
    Node node;
    for (auto _ : state) {
        if (RecordFile::open("D:TREE.DAT", 1, RECLEN) != ENDNONE) std::abort();
        RecordFile::onEnd(1, ENDDATA);
        if (readnode(1, node) != ENDNONE) std::abort();
        long n = 1;
        while (readnode(NOREC, node) == ENDNONE) ++n;
        if (n != RECORDS) std::abort();
        records += n;
        RecordFile::close(1);
    }
    report(state, read0, records);
}

/// Reads every account record by number with the targets given.
void readaccounts(benchmark::State& state, const Field* targets, std::size_t count) {
    prepare();
    if (RecordFile::open("D:ACCT.DAT", 1, ACCTLEN) != ENDNONE) std::abort();
    long read0 = blocksread;
    long records = 0;
    for (auto _ : state) {
        for (long n = 1; n <= ACCOUNTS; ++n) RecordFile::read(1, n, targets, count);
        records += ACCOUNTS;
    }
    report(state, read0, records);
    RecordFile::close(1);
}

void Accounts(benchmark::State& state) {
    Int i[25] = {};
    DecimalReal number;
    Text name;
    std::vector<Field> targets = {i[0], number, name};
    for (Int& v : i) targets.push_back(Field(v));
    readaccounts(state, targets.data(), targets.size());
    benchmark::DoNotOptimize(i);
}

/// The read of a row no cell shows: only the account number is kept.
void AccountsPassed(benchmark::State& state) {
    DecimalReal number;
    Field targets[] = {Field::passnumber(), Field(number), Field::passtext(), Field::passnumber()};
    targets[3].count = 25;
    readaccounts(state, targets, 4);
    benchmark::DoNotOptimize(number);
}

}  // namespace

BENCHMARK(Accounts)->Unit(benchmark::kMillisecond);
BENCHMARK(AccountsPassed)->Unit(benchmark::kMillisecond);
BENCHMARK(ByRecordNumberInOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(ByRecordNumberScattered)->Unit(benchmark::kMillisecond);
BENCHMARK(Sequentially)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
