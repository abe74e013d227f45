// The account master file GLACCT.DAT: one AccountRecord per account, record
// length 384, read by record number. Each record holds its 28 fields as
// comma-separated text (numbers as number text, the name between double quotes),
// then blanks and CR LF up to its 384 bytes:
//   leadint, acctnum, acctname, monthtodate, quartertodate, yeartodate,
//   prevmonthtodate, prevquartertodate, prevyeartodate, budget 1 to 12,
//   tailint1 to tailint7.
#pragma once

#include "console/basics.h"
#include "files/decimalreal.h"

struct AccountRecord {
    Int leadint = 0;
    DecimalReal acctnum;
    Text acctname;
    DecimalReal monthtodate;
    DecimalReal quartertodate;
    DecimalReal yeartodate;
    DecimalReal prevmonthtodate;
    DecimalReal prevquartertodate;
    DecimalReal prevyeartodate;
    DecimalReal budget[13];   // 1 to 12 by fiscal period; 0 is never used
    Int tailint[8] = {};      // tailint1 to tailint7 at 1 to 7
};

/// The current account record: every read overwrites it.
extern AccountRecord curacct;

/// The fields of curacct a read fills (a mask). Every field of the record is read
/// and checked whatever the mask; the account number is always filled, the fields
/// left out keep the values of an earlier read.
enum : Int {
    ACCTNUMBER = 1,     // acctnum
    ACCTNAME = 2,       // acctname
    ACCTAMOUNTS = 4,    // the six to date amounts
    ACCTBUDGET = 8,     // budget 1 to 12
    ACCTINTEGERS = 16,  // leadint, tailint1 to tailint7
    ACCTALL = 31,
};

/// Reads record `recno` of the file into curacct (the fields of `fields`); FALSE
/// for a number below 1 or a record beyond the end of the file.
Int readacct(Int fileno, Int recno, Int fields = ACCTALL);
/// readacct for a number above 0, or stop with "Can't read data from account
/// file". A number of 0 or less reads nothing. Returns TRUE (FALSE only when a
/// test's replacement of the program's end returned from the stop).
Int getacct(Int fileno, Int recno, Int fields = ACCTALL);
/// TRUE when curacct holds the account number of the index key (the two compared
/// as numbers): an index and an account file of two different builds fail it.
Int matchacct(const Text& key);
/// matchacct for a key already taken as a number.
Int matchacct(DecimalReal key);
