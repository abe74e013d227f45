// glqv-ledger: builds the General Ledger files GLACCT.DAT and GLATREE.DAT from a
// chart of accounts in CSV, and prints them back as CSV.
//
// The CSV (UTF-8, comma-separated, double quotes around a field that needs them,
// "" for a quote inside one) has a header row and 20 columns:
//   account, name, monthtodate, quartertodate, yeartodate, prevmonthtodate,
//   prevquartertodate, prevyeartodate, budget1 .. budget12
// account is 1 to 9999.99 with at most two decimals; the amounts are numbers of at
// most 12 significant digits (an empty amount is 0); names are stored in code
// page 437 and hold no control bytes (below 32, or 127). A quoted field ends at
// its closing quote: only the comma or the line end may follow.
#pragma once

#include <string>
#include <vector>

#include "console/basics.h"
#include "dos/cp437.h"  // tocp437, fromcp437: names in the code page
#include "files/decimalreal.h"

/// The most accounts GLACCT.DAT can address (384-byte records, 16-bit blocks).
constexpr long MAXACCOUNTS = 21845;
/// The longest CSV row read, in bytes (a longer one is refused as it is read):
/// far beyond the longest row an account of the record holds.
constexpr std::size_t MAXCSVRECORD = 4096;
/// Record lengths of the two files.
constexpr Int ACCTLEN = 384;
constexpr Int TREELEN = 50;

/// One account of the chart, as read from the CSV.
struct LedgerRow {
    long line = 0;            // CSV line the row starts on
    long cents = 0;           // the account number x 100 (1000.05 is 100005)
    Text name;                // in code page 437
    DecimalReal amounts[6];   // monthtodate .. prevyeartodate
    DecimalReal budgets[12];  // budget1 .. budget12
};

/// The CSV column names, in order.
extern const char* const CSVCOLUMNS[20];

/// Reads and checks the chart of accounts, a row at a time: the memory it takes
/// is that of the rows kept, at most MAXACCOUNTS. FALSE with "line N: reason" (or
/// a reason about the file) when it is refused, at the first row refused (the
/// 21,846th account, a row longer than MAXCSVRECORD bytes), and with "cannot be
/// read: " and the system's reason for a file that cannot be opened or read (a
/// directory among them), never taken as the end of the chart.
bool readchart(const std::string& path, std::vector<LedgerRow>& rows, std::string& why);
/// The index key of an account: four digits, a point, two digits.
Text accountkey(long cents);
/// The bytes of the GLACCT.DAT record of a row, before padding.
Text accountrecord(const LedgerRow& row, long& length);

/// Writes GLACCT.DAT and GLATREE.DAT into the host directory, each through a
/// .$$$ file renamed over it; `inputorder` inserts the nodes in the rows' order,
/// else in an order that balances the tree. FALSE with the reason.
bool writeledger(const std::string& dir, const std::vector<LedgerRow>& rows, bool inputorder,
                 std::string& why);
/// Prints the ledger of the host directory as CSV in account order on standard
/// output. FALSE with the reason, nothing printed, when GLACCT.DAT is missing or
/// one of its records cannot be read; FALSE with the reason when the output
/// cannot be written.
bool dumpledger(const std::string& dir, std::string& why);
