// The pair check: GLACCT.DAT and GLATREE.DAT are built together, one index node
// for each account record, so an account file holding more records than the
// index has nodes (records 3 and above of GLATREE.DAT, counted by the files'
// lengths) is paired with another build's index: the accounts beyond it are
// reached by no walk and no search. A job makes the check at the end of a walk
// or search that met no stop, before it saves.
#pragma once

#include "console/basics.h"

/// TRUE when the account file `acctfileno` holds no more records than the index
/// `treefileno` holds node records; FALSE for a mismatched pair.
Int pairholds(Int acctfileno, Int treefileno);
