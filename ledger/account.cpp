// The account master file GLACCT.DAT: reading one AccountRecord into curacct.
#include "ledger/account.h"

#include "app/driver.h"
#include "files/recordfile.h"

AccountRecord curacct;

namespace {

/// The targets of a read into curacct; the number fields passed over in a row
/// stand as one run.
struct Targets {
    Field fields[28];
    std::size_t size = 0;
    /// Adds a target; a number field passed over joins the run before it.
    void add(Field f);
};

/// The targets of a read of the fields of `fields`, made once for each mask.
const Targets& targetsof(Int fields);
}  // namespace

Int readacct(Int fileno, Int recno, Int fields) {
    RecordFile::onEnd(fileno, ENDDATA);
    if (recno < 1) return FALSE;
    const Targets& t = targetsof(fields);
    Int end = RecordFile::read(fileno, recno, t.fields, t.size);
    return truth(end == ENDNONE);
}

namespace {

void Targets::add(Field f) {
    if (f.kind == Field::PASSNUMBER && size > 0 && fields[size - 1].kind == Field::PASSNUMBER) {
        fields[size - 1].count += f.count;
        return;
    }
    fields[size++] = f;
}

const Targets& targetsof(Int fields) {
    static Targets made[ACCTALL + 1];
    static bool ready[ACCTALL + 1] = {};
    const std::size_t m = static_cast<std::size_t>(fields & ACCTALL);
    Targets& t = made[m];
    if (ready[m]) return t;
    AccountRecord& a = curacct;
    auto integer = [fields, &t](Int& v) { t.add((fields & ACCTINTEGERS) ? Field(v) : Field::passnumber()); };
    auto amount = [fields, &t](Int group, DecimalReal& v) { t.add((fields & group) ? Field(v) : Field::passnumber()); };
    integer(a.leadint);
    t.add(Field(a.acctnum));
    t.add((fields & ACCTNAME) ? Field(a.acctname) : Field::passtext());
    for (DecimalReal* v : {&a.monthtodate, &a.quartertodate, &a.yeartodate, &a.prevmonthtodate,
                           &a.prevquartertodate, &a.prevyeartodate})
        amount(ACCTAMOUNTS, *v);
    for (int k = 1; k <= 12; ++k) amount(ACCTBUDGET, a.budget[k]);
    for (int k = 1; k <= 7; ++k) integer(a.tailint[k]);
    ready[m] = true;
    return t;
}

}  // namespace

Int getacct(Int fileno, Int recno, Int fields) {
    if (recno > 0 && !readacct(fileno, recno, fields)) {
        fatalstop("Can't read data from account file");
        return FALSE;
    }
    return TRUE;
}

Int matchacct(const Text& key) { return matchacct(DecimalReal::parse(key)); }

Int matchacct(DecimalReal key) {
    // The same stored bytes are the same number; other bytes are compared as numbers.
    if (DecimalReal::samebytes(key, curacct.acctnum)) return TRUE;
    return truth(DecimalReal::compare(key, curacct.acctnum) == 0);
}
