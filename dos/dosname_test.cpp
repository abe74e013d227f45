// Host names turned into DOS names: which names are DOS names, the alias of every
// other one, and a directory's names with their clashes.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/dosname.h"

namespace {

TEST(DosName, WhichHostNamesAreDosNames) {
    struct Case { const char* name; bool dos; };
    const Case cases[] = {
        {"GLACCT.DAT", true}, {"glacct.dat", true}, {"A", true}, {"ABCDEFGH.XYZ", true},
        {"$%'-_@~`", true}, {"!(){}^#&.~~~", true}, {"BAKE~VPL", true},
        {"", false}, {"ABCDEFGHI", false}, {"A.ABCD", false}, {"A.", false}, {".A", false},
        {"A.B.C", false}, {"A B", false}, {"A+B", false}, {"A[1]", false}, {"\xc4.DAT", false},
        {"A*", false}, {"A?", false},
    };
    for (const Case& c : cases) EXPECT_EQ(dos::isdosname(c.name), c.dos) << c.name;
}

TEST(DosName, AliasesAreMadeFromTheNameAlone) {
    struct Case { const char* name; const char* alias; };
    const Case cases[] = {
        {"bakery_books_2024", "BAKE~VPL"},
        {"bakery_books_2023", "BAKE~HEK"},  // the same four characters, another hash
        {"Budget 2024.qv", "BUDG~K4H.QV"},  // a blank is dropped
        {"a b.dat", "AB~SJ9.DAT"},          // fewer than four characters before the point
        {"a+b,c;d=e[f]g.x[y", "A_B_~V5U.X_Y"},
        {".profile", "~W6A.PRO"},           // a leading point: all of it is the extension
        {"\xc4\xc5", "~G4I"},               // no usable character
        {"....", "~BDH"},
        {"name.", "NAME~KWO"},              // nothing after the last point: no extension
        {"tar.gz.backup", "TARG~WZ9.BAC"},  // only the last point starts the extension
        {"x.html", "X~RNQ.HTM"},
        {"~~~~~~~~~", "~~~~~TC1"},
        {"Documents", "DOCU~7LX"},
        {"documents", "DOCU~EHX"},          // the hash sees the case
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dos::namealias(c.name), c.alias) << c.name;
        EXPECT_TRUE(dos::isdosname(dos::namealias(c.name))) << c.name;
    }
    EXPECT_EQ(dos::namealias("ledger_1592", 1), "LEDG~KVT");
    EXPECT_EQ(dos::namealias("x", 36 * 36 * 36), dos::namealias("x"));  // the values wrap round
}

TEST(DosName, ADirectorysNamesWithTheirClashes) {
    using Names = std::vector<dos::HostName>;
    using Map = std::map<std::string, std::string>;
    struct Case { const char* what; Names names; Map dos; };
    const Case cases[] = {
        {"case twins: the upper-case one wins", {{"glacct.dat", ""}, {"GLACCT.DAT", ""}}, {{"GLACCT.DAT", "GLACCT.DAT"}}},
        {"case twins: the first in byte order", {{"mixed.dat", ""}, {"Mixed.Dat", ""}}, {{"MIXED.DAT", "Mixed.Dat"}}},
        {"long case twins: an alias each", {{"bakery_books", ""}, {"Bakery_Books", ""}},
         {{"BAKE~73C", "bakery_books"}, {"BAKE~CDK", "Bakery_Books"}}},
        {"a clash of two names: the later takes the next value", {{"ledger_3020", ""}, {"ledger_1592", ""}},
         {{"LEDG~KVS", "ledger_1592"}, {"LEDG~KVT", "ledger_3020"}}},
        {"a DOS name keeps its name before any alias", {{"ledger_1592", ""}, {"ledg~kvs", ""}},
         {{"LEDG~KVS", "ledg~kvs"}, {"LEDG~KVT", "ledger_1592"}}},
        {"the file system's own short name", {{"Budget 2024.qv", "BUDGET~1.QV"}}, {{"BUDGET~1.QV", "Budget 2024.qv"}}},
        {"a short name a DOS name holds", {{"BUDGET~1.QV", ""}, {"Budget 2024.qv", "budget~1.qv"}},
         {{"BUDGET~1.QV", "BUDGET~1.QV"}, {"BUDG~K4H.QV", "Budget 2024.qv"}}},
        {"a short name that is no DOS name", {{"x.html", "X.HTML"}}, {{"X~RNQ.HTM", "x.html"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(dos::dosnames(c.names), c.dos) << c.what;
}

}  // namespace
