// The account master file GLACCT.DAT: reading one AccountRecord into curacct.
#include "ledger/account.h"

#include "app/driver.h"
#include "files/recordfile.h"

AccountRecord curacct;

namespace {

/// The targets of a read into curacct, the number fields passed over in a row
/// standing as one run.
struct Targets {
    Field fields[28] = {Field::passnumber(), Field::passnumber(), Field::passnumber(), Field::passnumber(),
                        Field::passnumber(), Field::passnumber(), Field::passnumber(), Field::passnumber(),
                        Field::passnumber(), Field::passnumber(), Field::passnumber(), Field::passnumber(),
                        Field::passnumber(), Field::passnumber(), Field::passnumber(), Field::passnumber(),
                        Field::passnumber(), Field::passnumber(), Field::passnumber(), Field::passnumber(),
                        Field::passnumber(), Field::passnumber(), Field::passnumber(), Field::passnumber(),
                        Field::passnumber(), Field::passnumber(), Field::passnumber(), Field::passnumber()};
    std::size_t size = 0;

    void add(Field f) {
        if (f.kind == Field::PASSNUMBER && size > 0 && fields[size - 1].kind == Field::PASSNUMBER) {
            fields[size - 1].count += f.count;
            return;
        }
        fields[size++] = f;
    }
    /// An integer target when `kept`, else one field passed over.
    void integer(bool kept, Int& v) { add(kept ? Field(v) : Field::passnumber()); }
    /// A number target when `kept`, else one field passed over.
    void amount(bool kept, DecimalReal& v) { add(kept ? Field(v) : Field::passnumber()); }
};

/// The targets of a read of the fields of `fields`, made once for each mask.
const Targets& targetsof(Int fields) {
    static Targets made[ACCTALL + 1];
    static bool ready[ACCTALL + 1] = {};
    const std::size_t m = static_cast<std::size_t>(fields & ACCTALL);
    Targets& t = made[m];
    if (ready[m]) return t;
    AccountRecord& a = curacct;
    const bool integers = (fields & ACCTINTEGERS) != 0;
    const bool amounts = (fields & ACCTAMOUNTS) != 0;
    const bool budget = (fields & ACCTBUDGET) != 0;
    t.integer(integers, a.leadint);
    t.add(Field(a.acctnum));
    t.add((fields & ACCTNAME) ? Field(a.acctname) : Field::passtext());
    for (DecimalReal* v : {&a.monthtodate, &a.quartertodate, &a.yeartodate, &a.prevmonthtodate,
                           &a.prevquartertodate, &a.prevyeartodate})
        t.amount(amounts, *v);
    for (int k = 1; k <= 12; ++k) t.amount(budget, a.budget[k]);
    for (int k = 1; k <= 7; ++k) t.integer(integers, a.tailint[k]);
    ready[m] = true;
    return t;
}

}  // namespace

Int readacct(Int fileno, Int recno, Int fields) {
    RecordFile::onEnd(fileno, ENDDATA);
    if (recno < 1) return FALSE;
    const Targets& t = targetsof(fields);
    Int end = RecordFile::read(fileno, recno, t.fields, t.size);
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
