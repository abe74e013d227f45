// The account index tree GLATREE.DAT (record length 50) and its walk.
//   record 1: headint1, headint2 (integers)
//   record 2: rootnode (integer): the root's node number, 0 for an empty tree
//   record 3 and above, one IndexNode each: nodeint1, key (text, such as
//   "1000.05"), acctrec, nodeint2, left, right (integers; 0 = no node)
// The walk keeps its path on disk, on the TreeStack in TREESTAK.TMP (record
// length 8, one node number per record). A node record read successfully is
// kept decoded in 10 bytes (its key packed four bits a character, its links)
// until forgetnodes or until the tree file is opened again, and read again from
// memory, when its key is one to eight characters of the digits and "*+,-."
// and its two other integers are 0; any other node is read from the file each
// time. The table has room for every node number, the same for every ledger. A failed read is never kept, so every
// failure comes from the record itself when the walk or search reads it.
//
// A damaged tree never makes the walk or the search loop or fill the disk: the
// walk stops with "Fatal Read Error in Tree File" when it meets a link of 1 or 2
// or an acctrec below 0, when its stack would hold more entries than GLATREE.DAT
// has records, or when it has read more than twice as many nodes as that; the
// search stops so when it has read more nodes than the file has records.
#pragma once

#include "console/basics.h"

struct IndexNode {
    Int nodeint1 = 0;
    Text key;
    Int acctrec = 0;
    Int nodeint2 = 0;
    Int left = 0;
    Int right = 0;
};

extern IndexNode curnode;   // the node read last
extern Int headint1;
extern Int headint2;
extern Int rootnode;
extern Int walkfile;        // tree file of the running walk
extern Int pending;         // subtree to descend next; 0 = none
extern Int stacktop;        // entries on the TreeStack
extern Int iterrec;         // the iterator's current account record; 0 = none
extern long walkbound;      // records of the running walk's tree file (its guard)
extern long walkreads;      // node records read by the running walk
extern long nodereads;      // node records (3 and above) read from the file since the start

/// Reads record `recno`: 1 into the header, 2 into rootnode, higher into curnode.
/// FALSE below 1 or beyond the end.
Int readnode(Int fileno, long recno);
/// readnode, or stop with "Fatal Read Error in Tree File". Returns TRUE (FALSE
/// only when a test's replacement of the program's end returned from the stop).
Int getnode(Int fileno, long recno);
/// Forgets the nodes kept from earlier reads (a job starts with none). Returns
/// nothing.
void forgetnodes();
/// Puts a node number on the TreeStack; a failed write stops with "Out of Disk
/// Space for Tree Stack file". Returns the number.
Int pushnode(Int node);
/// Takes the top entry off the TreeStack; 0 when it is empty (or its end of data
/// was met). A changed block of the stack that cannot be written back stops with
/// "Out of Disk Space for Tree Stack file".
Int popnode();
/// Pushes the node and its chain of left descendants, then pops; the node popped.
/// A damaged chain (a link of 1 or 2, a stack deeper than the tree file has
/// records, too many nodes read) stops with "Fatal Read Error in Tree File".
Int descend(Int node);
/// The account record of the first account in key order; 0 for an empty tree.
Int firstacct(Int treefileno, Int stackfileno);
/// The account record of the next account of the walk; 0 when it is over.
Int nextacct();
/// iterrec := firstacct when iterrec is 0, else nextacct. Returns iterrec.
Int stepacct(Int treefileno, Int stackfileno);
/// Positions the iterator on the first account whose main number is at least
/// `start`; FALSE (after "No accounts in chart of accounts") for an empty tree.
Int seekacct(Int start);
/// The node number whose key equals the key (ignoring case), or 0; curnode holds
/// it. Links of 2 or less are no node; a search that reads more nodes than the
/// tree file has records stops with "Fatal Read Error in Tree File".
Int findkey(const Text& key, Int treefileno);
