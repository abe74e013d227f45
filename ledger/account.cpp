// The account master file GLACCT.DAT: reading one AccountRecord into curacct.
#include "ledger/account.h"

#include "app/driver.h"
#include "files/recordfile.h"

AccountRecord curacct;

Int readacct(Int fileno, Int recno, Int fields) {
    RecordFile::onEnd(fileno, ENDDATA);
    if (recno < 1) return FALSE;
    AccountRecord& a = curacct;
    auto integer = [fields](Int& v) { return (fields & ACCTINTEGERS) ? Field(v) : Field::passnumber(); };
    auto amount = [fields](Int group, DecimalReal& v) { return (fields & group) ? Field(v) : Field::passnumber(); };
    const Field targets[] = {
        integer(a.leadint), Field(a.acctnum),
        (fields & ACCTNAME) ? Field(a.acctname) : Field::passtext(),
        amount(ACCTAMOUNTS, a.monthtodate), amount(ACCTAMOUNTS, a.quartertodate),
        amount(ACCTAMOUNTS, a.yeartodate), amount(ACCTAMOUNTS, a.prevmonthtodate),
        amount(ACCTAMOUNTS, a.prevquartertodate), amount(ACCTAMOUNTS, a.prevyeartodate),
        amount(ACCTBUDGET, a.budget[1]), amount(ACCTBUDGET, a.budget[2]), amount(ACCTBUDGET, a.budget[3]),
        amount(ACCTBUDGET, a.budget[4]), amount(ACCTBUDGET, a.budget[5]), amount(ACCTBUDGET, a.budget[6]),
        amount(ACCTBUDGET, a.budget[7]), amount(ACCTBUDGET, a.budget[8]), amount(ACCTBUDGET, a.budget[9]),
        amount(ACCTBUDGET, a.budget[10]), amount(ACCTBUDGET, a.budget[11]), amount(ACCTBUDGET, a.budget[12]),
        integer(a.tailint[1]), integer(a.tailint[2]), integer(a.tailint[3]), integer(a.tailint[4]),
        integer(a.tailint[5]), integer(a.tailint[6]), integer(a.tailint[7]),
    };
    Int end = RecordFile::read(fileno, recno, targets, sizeof targets / sizeof targets[0]);
    return truth(end == ENDNONE);
}

Int getacct(Int fileno, Int recno, Int fields) {
    if (recno > 0 && !readacct(fileno, recno, fields)) {
        fatalstop("Can't read data from account file");
        return FALSE;
    }
    return TRUE;
}

Int matchacct(const Text& key) { return matchacct(DecimalReal::parse(key)); }

Int matchacct(DecimalReal key) { return truth(DecimalReal::compare(key, curacct.acctnum) == 0); }
