// Reading account records from a GLACCT.DAT made by glqv-ledger (which the build
// puts beside this test) on a mapped drive D:. A stop is recorded through the host
// call table instead of ending the tests.
#include "ledger/account.h"

#include <stdio.h>
#include <stdlib.h>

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

// Three accounts: the first and second with every field distinct, the third with
// all-zero budgets; the first name holds a comma.
const char* const Chart =
    "1000.05,\"Cash, Petty\",1.5,2.25,-3,4,5,6,101,102,103,104,105,106,107,108,109,110,111,112\n"
    "2000,Accounts Payable,-7,-8,-9,-10,-11,-12,201,202,203,204,205,206,207,208,209,210,211,212.75\n"
    "4000.02,Sales - Wholesale,30,31,32,33,34,35,0,0,0,0,0,0,0,0,0,0,0,0\n";

/// The 28 fields of curacct as texts, in record order.
std::vector<std::string> fields() {
    const AccountRecord& a = curacct;
    std::vector<std::string> out = {std::to_string(a.leadint), DecimalReal::format(a.acctnum), a.acctname};
    // Pointers to the six amounts, listed in record order, so that one loop formats them: a
    // different order here would compare the wrong fields with the expected texts.
    for (const DecimalReal* v : {&a.monthtodate, &a.quartertodate, &a.yeartodate, &a.prevmonthtodate,
                                 &a.prevquartertodate, &a.prevyeartodate})
        out.push_back(DecimalReal::format(*v));
    // Both arrays are read from index 1, as entry 0 is not part of the record. The texts come to 3
    // + 6 + 12 + 7 = 28.
    for (int p = 1; p <= 12; ++p) out.push_back(DecimalReal::format(a.budget[p]));
    for (int k = 1; k <= 7; ++k) out.push_back(std::to_string(a.tailint[k]));
    return out;
}

// Completes nine leading texts to a full record: twelve budgets, then seven zero integers. With
// budgetlead "2", period 3 gives "203" and period 12 "212", unless `last` is given and replaces
// the twelfth. An empty budgetlead makes the budgets "0".
std::vector<std::string> expected(std::vector<std::string> head, const std::string& budgetlead,
                                  const std::string& last) {
    for (int p = 1; p <= 12; ++p)
        head.push_back(p == 12 && !last.empty() ? last
                       : budgetlead.empty()     ? "0"
                                                : budgetlead + (p < 10 ? "0" : "") + std::to_string(p));
    for (int k = 0; k < 7; ++k) head.push_back("0");
    return head;
}

// Each test gets its own freshly built ledger directory, mapped as D:, with the account file open
// under number 7 at record length 384.
class Accounts : public ::testing::Test {
protected:
    fs::path dir;
    FILE* screen = nullptr;
    FILE* keys = nullptr;
    static constexpr Int File = 7;

    void SetUp() override {
        std::string tool = hosttest::buildertool();
        // A skip or failed assertion here still leads to TearDown, which therefore tests `screen`
        // and `dir` before using them.
        if (tool.empty() || !fs::exists(tool)) GTEST_SKIP() << "glqv-ledger is not built";
        dir = hosttest::scratchdir("account");
        ASSERT_FALSE(dir.empty());
        // The temporary stream is destroyed at the end of this statement, so the chart is flushed
        // and closed before the builder reads it.
        std::ofstream(dir / "chart.csv") << hosttest::CSVHEADER << Chart;
        ASSERT_EQ(hosttest::runbuilder({"build", (dir / "chart.csv").string(), dir.string()}), 0);
        ASSERT_EQ(hosttest::mapdrived(dir.string()), 0);
        sourceloc = "D:\\";
        sheetdir = "D:\\";
        hosttest::recordstops();
        ASSERT_EQ(hosttest::gatherconsole(keys, screen), 0);
        // curacct is global: without this reset, values from an earlier test could pass for fields
        // just read.
        curacct = AccountRecord{};
        ASSERT_EQ(RecordFile::open("D:GLACCT.DAT", File, 384), ENDNONE);
    }
    void TearDown() override {
        // Files are closed first, while their drive is still mapped and their directory still
        // exists.
        for (Int n = 1; n <= 20; ++n)
            if (recordfiles[n].isopen) RecordFile::close(n);
        dos::host = dos::realhost;
        if (screen) hosttest::releaseconsole(keys, screen);
        dos::mapdrives(nullptr);
        if (!dir.empty()) fs::remove_all(dir);
    }
    std::string shown() { return hosttest::shownin(screen); }
};

const std::vector<std::string> First = expected(
    {"0", "1000.05", "Cash, Petty", "1.5", "2.25", "-3", "4", "5", "6"}, "1", "");
// The twelfth budget has a fraction, which the generated "212" could not express.
const std::vector<std::string> Second = expected(
    {"0", "2000", "Accounts Payable", "-7", "-8", "-9", "-10", "-11", "-12"}, "2", "212.75");
const std::vector<std::string> Third = expected(
    {"0", "4000.02", "Sales - Wholesale", "30", "31", "32", "33", "34", "35"}, "", "");

TEST_F(Accounts, RecordOneIsReadFromTheStartOfTheFileAndTheNameKeepsItsComma) {
    EXPECT_EQ(readacct(File, 1), TRUE);
    EXPECT_EQ(fields(), First);
}

// The order matters: record 3 after record 2 must turn budgets such as 201 back into 0, and record
// 1 last makes the file go backwards.
TEST_F(Accounts, EveryReadReplacesEveryFieldAndAllZeroBudgetsAreNoFailure) {
    ASSERT_EQ(readacct(File, 2), TRUE);
    EXPECT_EQ(fields(), Second);
    ASSERT_EQ(readacct(File, 2), TRUE);
    EXPECT_EQ(fields(), Second);
    ASSERT_EQ(readacct(File, 3), TRUE);
    EXPECT_EQ(fields(), Third);
    ASSERT_EQ(readacct(File, 1), TRUE);
    EXPECT_EQ(fields(), First);
    EXPECT_EQ(stops, 0);
}

TEST_F(Accounts, TheRecordMustHoldItsIndexKeysAccount) {
    struct Case {
        Int recno;
        const char* key;
        Int match;
    };
    const Case cases[] = {
        {1, "1000.05", TRUE},  {2, "2000.00", TRUE},  {3, "4000.02", TRUE},   // the keys the builder writes
        {2, "2000", TRUE},     {1, "1000.050", TRUE},                          // the same numbers
        {1, "1000.50", FALSE}, {1, "1000.00", FALSE}, {2, "4000.02", FALSE},  // another account
        {3, "", FALSE},
    };
    for (const Case& c : cases) {
        // matchacct looks only at curacct, so each case reads its own record first.
        ASSERT_EQ(readacct(File, c.recno), TRUE);
        EXPECT_EQ(matchacct(c.key), c.match) << c.recno << " " << c.key;
    }
}

// For these numbers getacct returns TRUE without reading, so its TRUE does not prove that curacct
// was filled.
TEST_F(Accounts, NumbersBelowOneReadNothing) {
    ASSERT_EQ(readacct(File, 2), TRUE);
    for (Int recno : {Int(0), Int(-1), Int(-32768)}) {
        EXPECT_EQ(readacct(File, recno), FALSE);
        EXPECT_EQ(getacct(File, recno), TRUE);
    }
    EXPECT_EQ(fields(), Second);
    EXPECT_EQ(stops, 0);
}

TEST_F(Accounts, ARecordBeyondTheEndIsFalseThenTheStop) {
    ASSERT_EQ(readacct(File, 3), TRUE);
    EXPECT_EQ(readacct(File, 4), FALSE);
    // The largest 16-bit record number would start at byte 32766 * 384 = 12582144, far beyond what
    // a 16-bit offset can hold.
    EXPECT_EQ(readacct(File, 32767), FALSE);
    EXPECT_EQ(fields(), Third);  // a record wholly beyond the end fills nothing
    // readacct reports the end by its result alone; only getacct below turns it into a stop.
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(getacct(File, 4), FALSE);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(laststatus, 1);
    EXPECT_NE(shown().find("Can't read data from account file"), std::string::npos);
}

TEST_F(Accounts, ARecordOfFewerThan28FieldsIsTheFatalErrorRE) {
    // Closed while the bytes are changed underneath and opened again afterwards, so the read
    // starts from the altered file.
    RecordFile::close(File);
    {
        // Record 2 cut to 27 fields (its last integer dropped), padded as before.
        std::fstream f(dir / "GLACCT.DAT", std::ios::in | std::ios::out | std::ios::binary);
        std::string record = "0,2000,\"Short\",1,2,3,4,5,6,1,2,3,4,5,6,7,8,9,10,11,12,0,0,0,0,0,0";
        // 382 characters plus CR LF keep the record at 384 bytes, so record 3 still starts at byte
        // 768.
        record.resize(382, ' ');
        // Record 2 starts at (2 - 1) * 384.
        f.seekp(384);
        f << record << "\r\n";
    }
    ASSERT_EQ(RecordFile::open("D:GLACCT.DAT", File, 384), ENDNONE);
    EXPECT_EQ(readacct(File, 2), FALSE);
    // The recorded exit returns, so the code runs on after the first stop and may reach another;
    // only a minimum is checked.
    EXPECT_GE(stops, 1);
    EXPECT_EQ(laststatus, 1);
    EXPECT_NE(shown().find("ERROR RE AT IP "), std::string::npos);
}

}  // namespace
