// The pair check of GLACCT.DAT against GLATREE.DAT, by the files' lengths (the
// index header's fields are not used by the program, so they prove nothing).
#include "ledger/paircheck.h"

#include "files/recordfile.h"

Int pairholds(Int acctfileno, Int treefileno) {
    long nodes = RecordFile::recordCount(treefileno) - 2;
    if (nodes < 0) nodes = 0;
    return truth(RecordFile::recordCount(acctfileno) <= nodes);
}
