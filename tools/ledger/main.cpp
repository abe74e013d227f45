// glqv-ledger: the command line of the ledger builder.
//   glqv-ledger build [--order input] ACCOUNTS.csv DIR
//   glqv-ledger dump DIR
//   glqv-ledger --help | --version
// Status 0 when done, 1 when the input or the files are refused (a message on
// the error stream, nothing written), 2 for a wrong command line.
#include <cstdio>
#include <string>
#include <vector>

#include "glqvversion.h"
#include "ledgertool.h"

namespace {

const char* const Usage =
    "usage: glqv-ledger build [--order input] ACCOUNTS.csv DIR\n"
    "       glqv-ledger dump DIR\n"
    "       glqv-ledger --help | --version\n"
    "build writes GLACCT.DAT and GLATREE.DAT into DIR from a CSV chart of accounts\n"
    "(header row: account,name,monthtodate,quartertodate,yeartodate,prevmonthtodate,\n"
    "prevquartertodate,prevyeartodate,budget1..budget12); the index tree is balanced\n"
    "unless --order input inserts the accounts in the file's order.\n"
    "dump prints the ledger in DIR back as CSV with the same header row, in account\n"
    "order.\n";

int usage() {
    std::fputs(Usage, stderr);
    return 2;
}

int refuse(const std::string& where, const std::string& why) {
    std::fprintf(stderr, "glqv-ledger: %s%s\n", where.empty() ? "" : (where + " ").c_str(), why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
        bool written = std::fputs(args[0] == "--help" ? Usage : "glqv-ledger " GLQV_VERSION "\n", stdout) >= 0;
        return std::fflush(stdout) == 0 && written ? 0 : 1;
    }
    if (args.size() == 2 && args[0] == "dump") {
        std::string why;
        return dumpledger(args[1], why) ? 0 : refuse("", why);
    }
    if (args.empty() || args[0] != "build") return usage();
    bool inputorder = false;
    std::size_t at = 1;
    if (args.size() > at && args[at] == "--order") {
        if (args.size() <= at + 1 || args[at + 1] != "input") return usage();
        inputorder = true;
        at += 2;
    }
    if (args.size() != at + 2) return usage();
    const std::string& csv = args[at];
    const std::string& dir = args[at + 1];
    std::vector<LedgerRow> rows;
    std::string why;
    if (!readchart(csv, rows, why)) return refuse(csv, why);
    if (!writeledger(dir, rows, inputorder, why)) return refuse("", why);
    return 0;
}
