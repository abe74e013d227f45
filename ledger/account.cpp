// The account master file GLACCT.DAT: reading one AccountRecord into curacct.
#include "ledger/account.h"

#include "app/driver.h"
#include "files/recordfile.h"

AccountRecord curacct;

Int readacct(Int fileno, Int recno) {
    RecordFile::onEnd(fileno, ENDDATA);
    if (recno < 1) return FALSE;
    AccountRecord& a = curacct;
    Int end = RecordFile::read(fileno, recno,
                               {a.leadint, a.acctnum, a.acctname,
                                a.monthtodate, a.quartertodate, a.yeartodate,
                                a.prevmonthtodate, a.prevquartertodate, a.prevyeartodate,
                                a.budget[1], a.budget[2], a.budget[3], a.budget[4],
                                a.budget[5], a.budget[6], a.budget[7], a.budget[8],
                                a.budget[9], a.budget[10], a.budget[11], a.budget[12],
                                a.tailint[1], a.tailint[2], a.tailint[3], a.tailint[4],
                                a.tailint[5], a.tailint[6], a.tailint[7]});
    return truth(end == ENDNONE);
}

Int getacct(Int fileno, Int recno) {
    if (recno > 0 && !readacct(fileno, recno)) {
        fatalstop("Can't read data from account file");
        return FALSE;
    }
    return TRUE;
}

Int matchacct(const Text& key) {
    return truth(DecimalReal::compare(DecimalReal::parse(key), curacct.acctnum) == 0);
}
