// The update's reader and writer of .ods and .fods documents: hand-written
// contents for repeat counts, covered cells, names and styles, and the
// converter's own documents.
#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <tuple>
#include <vector>

#include "evaluate.h"
#include "odsdoc.h"
#include "odsrefresh.h"
#include "odszip.h"
#include "packcheck.h"
#include "qvsheet.h"

namespace {

// Each declaration begins with a blank, so the whole string can be put straight after an element's
// name. It is the default of flat(); a test that needs other prefixes passes its own string
// instead.
const char* const NS =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\"";

// A flat document of the automatic styles, the tables and the names.
std::string flat(const std::string& styles, const std::string& tables, const std::string& names,
                 const char* namespaces = NS) {
    // The root's start tag is left open after its name for the declarations, so `namespaces` must
    // begin with a blank. The other arguments go in unescaped, as XML. Old, fresh and expected
    // documents all come from this one frame, so a comparison of whole documents shows nothing but
    // what the patch did.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document") + namespaces +
           " office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:automatic-styles>" + styles +
           "</office:automatic-styles><office:body><office:spreadsheet>" + tables + "<table:named-expressions>" +
           names + "</table:named-expressions></office:spreadsheet></office:body></office:document>\n";
}

// The address goes into the attribute as it is, so a caller writes an apostrophe as &apos; or
// plain, but never a bare double quote. The base cell stays $T.$A$1 even where the range lies in
// another table; the tests expect the box's table to come from the range address alone.
std::string range(const char* name, const std::string& address) {
    return std::string("<table:named-range table:name=\"") + name +
           "\" table:base-cell-address=\"$T.$A$1\" table:cell-range-address=\"" + address + "\"/>";
}

// The expression is put in as XML, so the quotes around a text constant must be written &quot;.
// Callers pass it with "of:=", with "=" or with neither, to cover the spellings a saved document
// may have.
std::string constant(const char* name, const std::string& expression) {
    return std::string("<table:named-expression table:name=\"") + name +
           "\" table:base-cell-address=\"$T.$A$1\" table:expression=\"" + expression + "\"/>";
}

// The name that makes a scan's `marked` true. Documents built without it must read as unmarked
// even when they hold other names of the converter.
const std::string MARK = constant("GLQV_CONVERT", "of:=&quot;glqv-convert 1&quot;");

using Cell = std::tuple<int, int, int, int, std::string, std::string>;  // area, row, column, kind, text, style

// Tuples have the == and the printing that gtest needs to show a difference. The order of the scan
// is kept, so the expected lists must follow it: row by row, and by column within a row.
std::vector<Cell> cellsof(const BookScan& scan) {
    std::vector<Cell> out;
    for (const BookCell& c : scan.cells) out.emplace_back(c.area, c.row, c.column, c.kind, c.text, c.style);
    return out;
}

// A failed read is reported with its reason but does not stop the test, so the caller goes on with
// whatever the scan holds then.
BookScan scanned(const std::string& bytes, bool isflat) {
    BookScan scan;
    std::string why;
    EXPECT_TRUE(scanods(bytes, isflat, scan, why)) << why;
    return scan;
}

// Reads one box, A1:E3, out of a table that uses most of what the reader must count: repeated rows
// and cells, a covered cell, a header row, an annotation, and runs that go far past the box.
TEST(OdsScan, CellsOfTheBoxesByTheNamesTables) {
    // The 9 in the table Other must not turn up, since the names point to My sheet. In that table
    // the first row element stands for rows 1 and 2, the one inside the header rows is row 3, and
    // the last stands for the remaining 1048573 rows, 1048576 in all.
    std::string tables =
        "<table:table table:name=\"Other\"><table:table-row><table:table-cell office:value-type=\"float\""
        " office:value=\"9\"><text:p>9</text:p></table:table-cell></table:table-row></table:table>"
        "<table:table table:name=\"My sheet\"><table:table-column table:number-columns-repeated=\"5\"/>"
        "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell table:number-columns-repeated=\"2\""
        " table:style-name=\"k\" office:value-type=\"float\" office:value=\"1.5E3\"><text:p>1500</text:p>"
        "</table:table-cell><table:covered-table-cell office:value-type=\"float\" office:value=\"7\"/>"
        "<table:table-cell office:value-type=\"string\"><office:annotation><text:p>note</text:p></office:annotation>"
        "<text:p><text:s/>a<text:s text:c=\"2\"/><text:span>b</text:span></text:p><text:p>c<text:tab/>d"
        "<text:line-break/>e &amp;</text:p></table:table-cell></table:table-row>"
        "<table:table-header-rows><table:table-row><table:table-cell table:formula=\"of:=[.A1]+1\""
        " office:value-type=\"float\" office:value=\"1501\"><text:p>1501</text:p></table:table-cell>"
        "<table:table-cell/><table:table-cell table:number-columns-repeated=\"1000\" office:value-type=\"string\">"
        "<text:p>far</text:p></table:table-cell></table:table-row></table:table-header-rows>"
        "<table:table-row table:number-rows-repeated=\"1048573\"><table:table-cell table:number-columns-repeated=\"1024\"/>"
        "</table:table-row></table:table>";
    // The second piece of the record stands before the first, so "onetwo" below shows that pieces
    // are joined by their number and not by their place in the document. The source is written
    // without "of:=", the pieces with it.
    std::string names = range("GLQV_AREA", "$'My sheet'.$A$1:.$E$3") + constant("GLQV_SOURCE", "&quot;S&quot;") +
                        constant("GLQV_CELLS2", "of:=&quot;two&quot;") + constant("GLQV_CELLS1", "of:=&quot;one&quot;") +
                        MARK;
    BookScan scan = scanned(flat("", tables, names), true);
    EXPECT_TRUE(scan.marked);
    EXPECT_EQ(scan.source, "S");
    EXPECT_EQ(scan.record, "onetwo");
    EXPECT_EQ(scan.area[AREASHEET].table, "My sheet");
    EXPECT_EQ(scan.area[AREASUMMARY].table, "");
    // A text:s without a count is one blank, and text:c="2" is two. The end of a paragraph and a
    // text:line-break both become a newline, a tab becomes a tab character, and the annotation's
    // "note" is left out although it is a text:p too.
    const std::string text = " a  b\nc\td\ne &";
    // Numbers are the office:value as written, 1.5E3, not the paragraph's 1500, and a formula cell
    // gives its formula, not its value 1501. Column 3 is missing from rows 1 and 2 because the
    // covered cell takes up a column but is not read. The run of 1000 labels starts at C3 and is
    // cut off at E3 by the box.
    std::vector<Cell> expected = {
        {0, 1, 1, CELLNUMBER, "1.5E3", "k"}, {0, 1, 2, CELLNUMBER, "1.5E3", "k"}, {0, 1, 4, CELLLABEL, text, ""},
        {0, 2, 1, CELLNUMBER, "1.5E3", "k"}, {0, 2, 2, CELLNUMBER, "1.5E3", "k"}, {0, 2, 4, CELLLABEL, text, ""},
        {0, 3, 1, CELLFORMULA, "of:=[.A1]+1", ""}, {0, 3, 3, CELLLABEL, "far", ""}, {0, 3, 4, CELLLABEL, "far", ""},
        {0, 3, 5, CELLLABEL, "far", ""},
    };
    EXPECT_EQ(cellsof(scan), expected);
}

// Checks the spellings of addresses and text constants one at a time, each in a small document of
// its own, through GLQV_SUMMARY and GLQV_SOURCE.
TEST(OdsScan, NamesAsTheProgramsSpellThem) {
    struct Case {
        std::string address;
        Area area;
    };
    // The numbers of an area are top, left, bottom, right, so $H$40 gives 40, 8. BK is column 63:
    // B is 2 and K is 11, and 2 x 26 + 11 = 63. A doubled apostrophe inside a quoted table name
    // stands for one. An address that cannot be used keeps its table's name, with zeros for the
    // box.
    const Case cases[] = {
        {"$T.$A$1:.$H$40", {"T", 1, 1, 40, 8}},
        {"$&apos;T&apos;.$B$2:.$C$3", {"T", 2, 2, 3, 3}},
        {"$T.$B$2:$T.$C$3", {"T", 2, 2, 3, 3}},
        {"T.A1", {"T", 1, 1, 1, 1}},
        {"$&apos;It&apos;&apos;s&apos;.$A$1:.$BK$253", {"It's", 1, 1, 253, 63}},
        {"of:=[$T.$A$1:.$B$2]", {"T", 1, 1, 2, 2}},
        {"$Gone.$A$1:.$B$2", {"Gone", 0, 0, 0, 0}},        // its table deleted
        {"$#REF!.$A$1:.$B$2", {"#REF!", 0, 0, 0, 0}},      // as LibreOffice leaves it then
        {"$T.$B$2:.$A$1", {"T", 0, 0, 0, 0}},  // not a box
    };
    // Only T and It's exist, which is what turns the well-formed address in Gone into a box of
    // zeros. Neither table has rows, so a box is read without regard to how many cells its table
    // holds.
    std::string tables = "<table:table table:name=\"T\"/><table:table table:name=\"It's\"/>";
    for (const Case& c : cases) {
        BookScan scan = scanned(flat("", tables, range("GLQV_SUMMARY", c.address)), true);
        const Area& got = scan.area[AREASUMMARY];
        EXPECT_EQ(std::tie(got.table, got.top, got.left, got.bottom, got.right),
                  std::tie(c.area.table, c.area.top, c.area.left, c.area.bottom, c.area.right))
            << c.address;
        // The document has a name of the converter but not its mark, and the one must not stand in
        // for the other.
        EXPECT_FALSE(scan.marked);
    }
    // Only a single quoted constant counts as a text, with a doubled quote inside it read as one.
    // A cell reference, or two constants joined with &, is a formula and gives an empty source.
    const std::pair<const char*, const char*> constants[] = {
        {"of:=&quot;a&quot;&quot;b&quot;", "a\"b"}, {"&quot;T&quot;", "T"}, {"=&quot;&quot;", ""},
        {"of:=[.A1]", ""}, {"of:=&quot;a&quot; &amp; &quot;b&quot;", ""},
    };
    for (const auto& [expression, text] : constants)
        EXPECT_EQ(scanned(flat("", tables, constant("GLQV_SOURCE", expression)), true).source, text) << expression;
}

// A package of the entries, mimetype first.
std::string package(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Starts from the converter's own package of an empty sheet and replaces the named entries in
    // it, so a case differs from a readable package only in what it names. With no entries it is
    // that readable package itself.
    QvSheet sheet;
    std::string bytes, why;
    EXPECT_TRUE(odspackage(sheet, "T", bytes, why)) << why;
    for (const auto& [name, text] : entries) EXPECT_TRUE(zipreplace(bytes, name.c_str(), text, why)) << why;
    return bytes;
}

// Each document must be refused by the reader and by the writer, both giving the same reason.
TEST(OdsScan, DocumentsItCannotRead) {
    const std::string good = flat("", "<table:table table:name=\"T\"/>", MARK);
    struct Case {
        std::string bytes;
        bool flat;
        const char* says;
    };
    // Each `says` is the part of the message that tells the reasons apart. The cut-off flat
    // document must report a line, a broken part of a package must be named as content.xml, and
    // the blanks are one byte more than PARTMAX, the smallest size that is too large.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
         "<office:document>&b;</office:document>",
         true, "document type declaration"},
        {good.substr(0, good.size() / 2), true, "not well-formed XML (line"},
        {"<office:document><manifest:encryption-data/></office:document>", true, "encrypted"},
        {std::string(PARTMAX + 1, ' '), true, "larger than 64 MiB"},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest", false, "encrypted"},
        {"just text", false, "no zip package"},
        {package({{"META-INF/manifest.xml", "<manifest:manifest><manifest:encryption-data/></manifest:manifest>"}}),
         false, "encrypted"},
        {package({{"content.xml", "<office:document-content><table:table>"}}), false, "content.xml is not well-formed"},
    };
    for (const Case& c : cases) {
        BookScan scan;
        std::string why;
        EXPECT_FALSE(scanods(c.bytes, c.flat, scan, why)) << c.says;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        std::string out;
        // Without this the message left by scanods would satisfy the next check even if patchods
        // gave no reason.
        why.clear();
        // The fresh document is readable and of the same form, and there are no changes to make,
        // so the old document is the only thing that can fail here.
        EXPECT_FALSE(patchods(c.bytes, c.flat ? good : package({}), c.flat, {}, BookNames(), out, why)) << c.says;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

// ------------------------------------------------------------------ the patch

const char* const OLDSTYLES =
    "<style:style style:name=\"keep\" style:family=\"table-cell\"/>"
    "<style:style style:name=\"ceF2\" style:family=\"table-cell\"><style:text-properties/></style:style>";
// ceF2 is also a name in OLDSTYLES, with another definition, so a copy of it must get a new name.
// It refers to the data style NF2, which must be copied along with it. ceG is unknown to the old
// document and can keep its name.
const char* const FRESHSTYLES =
    "<number:number-style style:name=\"NF2\"><number:number number:decimal-places=\"2\"/></number:number-style>"
    "<style:style style:name=\"ceF2\" style:family=\"table-cell\" style:data-style-name=\"NF2\"/>"
    "<style:style style:name=\"ceG\" style:family=\"table-cell\"/>";

// Serves both as input and as expected output, so its attributes must stand in the order the
// writer gives them: the cell's own style first, then the value type and the value.
std::string number(const char* style, const char* value) {
    return std::string("<table:table-cell table:style-name=\"") + style +
           "\" office:value-type=\"float\" office:value=\"" + value + "\"><text:p>" + value + "</text:p></table:table-cell>";
}

// The box starts at A1 of T and ends at the given row and column. The summary's area is left as
// BookNames makes it, so the documents get no GLQV_SUMMARY.
BookNames namesof(int bottom, int right, const std::string& record) {
    BookNames names;
    names.area[AREASHEET] = {"T", 1, 1, bottom, right};
    names.source = "S";
    names.record = record;
    return names;
}

// Puts every way of changing a cell into one patch and compares the whole output, so that a byte
// altered outside the changed cells and names also fails the test.
TEST(OdsPatch, WrittenClearedSplitAndAddedCells) {
    // A1 is a number, B1 a text with an annotation of the user's, and C1:D1 one empty element
    // standing for two cells, of which only C1 will be written.
    const std::string row1 =
        "<table:table-row table:style-name=\"ro\">" + number("keep", "1") +
        "<table:table-cell table:style-name=\"keep\" office:value-type=\"string\"><office:annotation><text:p>mine"
        "</text:p></office:annotation><text:p>x</text:p></table:table-cell>"
        "<table:table-cell table:number-columns-repeated=\"2\"/></table:table-row>";
    // One element for rows 2 to 4, each with four styled empty cells. The newlines inside it must
    // come out again in every row it is split into.
    const std::string rows =
        "<table:table-row table:number-rows-repeated=\"3\">\n<table:table-cell table:number-columns-repeated=\"4\""
        " table:style-name=\"gray\"/>\n</table:table-row>";
    // The old record has two pieces and the new one needs only one, so GLQV_CELLS2 has to
    // disappear. Mine is a user's name and must stay.
    const std::string names = MARK + constant("Mine", "&quot;x&quot;") + range("GLQV_AREA", "$T.$A$1:.$B$1") +
                              constant("GLQV_CELLS1", "&quot;old&quot;") + constant("GLQV_CELLS2", "&quot;older&quot;");
    const std::string old = flat(OLDSTYLES, "<table:table table:name=\"T\">" + row1 + rows + "</table:table>", names);
    const std::string fresh = flat(
        FRESHSTYLES,
        "<table:table table:name=\"T\"><table:table-row>" + number("ceG", "2") +
            "<table:table-cell/>" + number("ceF2", "3") + "</table:table-row><table:table-row><table:table-cell/>"
            "</table:table-row><table:table-row><table:table-cell/>" + number("ceF2", "4") +
            "</table:table-row><table:table-row table:number-rows-repeated=\"2\"><table:table-cell/></table:table-row>"
            "<table:table-row><table:table-cell/>" + number("ceG", "6") + "</table:table-row></table:table>",
        range("GLQV_AREA", "$T.$A$1:.$D$6") + MARK);
    // The old table ends at row 4. Writing B6 therefore makes the table longer, while clearing I9,
    // which lies outside it, must add nothing.
    std::vector<CellChange> changes = {
        {AREASHEET, 1, 1, CHANGEWRITE}, {AREASHEET, 1, 2, CHANGECLEAR}, {AREASHEET, 1, 3, CHANGEWRITE},
        {AREASHEET, 3, 2, CHANGEWRITE}, {AREASHEET, 6, 2, CHANGEWRITE}, {AREASHEET, 9, 9, CHANGECLEAR},
    };
    std::string out, why;
    ASSERT_TRUE(patchods(old, fresh, true, changes, namesof(6, 4, "new"), out, why)) << why;
    // The data style comes before the cell style that refers to it and keeps its name, as the old
    // document has no NF2. ceF2 is taken there, so the copy becomes ceF2_1 and C1 below must refer
    // to it by that name.
    const std::string carried =
        "<number:number-style style:name=\"NF2\"><number:number number:decimal-places=\"2\"/></number:number-style>"
        "<style:style style:name=\"ceF2_1\" style:family=\"table-cell\" style:data-style-name=\"NF2\"/>";
    // A1 keeps its own style, so the fresh ceG is not used for it. B1 loses its value type and its
    // text but keeps its style and the annotation. C1:D1 is split, and D1, now alone, drops its
    // repeat count.
    const std::string newrow1 =
        "<table:table-row table:style-name=\"ro\">" + number("keep", "2") +
        "<table:table-cell table:style-name=\"keep\"><office:annotation><text:p>mine</text:p></office:annotation>"
        "</table:table-cell>" + number("ceF2_1", "3") + "<table:table-cell/></table:table-row>";
    // Writing B3 splits three rows into one before, the changed one and one after, each without a
    // repeat count since each stands for one row. In the changed row the four cells become 1 + 1 +
    // 2, and B3 keeps the gray style it already had although it was empty.
    const std::string newrows =
        "<table:table-row>\n<table:table-cell table:number-columns-repeated=\"4\" table:style-name=\"gray\"/>\n"
        "</table:table-row>"
        "<table:table-row>\n<table:table-cell table:style-name=\"gray\"/>"
        "<table:table-cell table:style-name=\"gray\" office:value-type=\"float\" office:value=\"4\"><text:p>4</text:p>"
        "</table:table-cell><table:table-cell table:style-name=\"gray\" table:number-columns-repeated=\"2\"/>\n"
        "</table:table-row>"
        "<table:table-row>\n<table:table-cell table:number-columns-repeated=\"4\" table:style-name=\"gray\"/>\n"
        "</table:table-row>";
    // The row after the last one, a row of no cells before it, its new cells' styles carried over.
    const std::string added = "<table:table-row><table:table-cell/></table:table-row><table:table-row>"
                              "<table:table-cell/>" + number("ceG", "6") + "</table:table-row>";
    // ceG is carried over for B6 alone, after the styles that C1 needed earlier in the table. The
    // converter's mark and Mine stay where they were; the other names of the converter are taken
    // out and written anew behind them, with the table's name quoted.
    const std::string expected = flat(
        std::string(OLDSTYLES) + carried + "<style:style style:name=\"ceG\" style:family=\"table-cell\"/>",
        "<table:table table:name=\"T\">" + newrow1 + newrows + added + "</table:table>",
        MARK + constant("Mine", "&quot;x&quot;") + "<table:named-range table:name=\"GLQV_AREA\""
        " table:base-cell-address=\"$&apos;T&apos;.$A$1\" table:cell-range-address=\"$&apos;T&apos;.$A$1:.$D$6\"/>"
        "<table:named-expression table:name=\"GLQV_SOURCE\" table:base-cell-address=\"$&apos;T&apos;.$A$1\""
        " table:expression=\"of:=&quot;S&quot;\"/><table:named-expression table:name=\"GLQV_CELLS1\""
        " table:base-cell-address=\"$&apos;T&apos;.$A$1\" table:expression=\"of:=&quot;new&quot;\"/>");
    EXPECT_EQ(out, expected);
}

// A cell whose kind changed keeps its own look with the fresh cell's number
// format (a copy of its style with the fresh data style carried over); one
// written as it was keeps its own style.
TEST(OdsPatch, ARestyledCellTakesTheFreshStyle) {
    // The names are the same in both documents, so the only differences between them are the
    // styles and the numbers.
    const std::string names = MARK + range("GLQV_AREA", "$T.$A$1:.$B$1");
    const std::string old = flat(OLDSTYLES, "<table:table table:name=\"T\"><table:table-row>" + number("keep", "1") +
                                                number("keep", "5") + "</table:table-row></table:table>", names);
    const std::string fresh = flat(FRESHSTYLES, "<table:table table:name=\"T\"><table:table-row>" +
                                                    number("ceF2", "2") + number("ceF2", "6") +
                                                    "</table:table-row></table:table>", names);
    // Both cells start with the style keep and both fresh cells have ceF2, so the kind of change
    // alone decides whether A1 and B1 end up looking different.
    std::vector<CellChange> changes = {{AREASHEET, 1, 1, CHANGERESTYLE}, {AREASHEET, 1, 2, CHANGEWRITE}};
    std::string out, why;
    ASSERT_TRUE(patchods(old, fresh, true, changes, namesof(1, 2, "new"), out, why)) << why;
    // A1 moves to keep_1 while B1 stays with keep. The old document's own style cannot simply be
    // altered, because B1 still uses it.
    EXPECT_NE(out.find("<table:table-row>" + number("keep_1", "2") + number("keep", "6") + "</table:table-row>"),
              std::string::npos) << out;
    EXPECT_NE(out.find("<number:number-style style:name=\"NF2\">"), std::string::npos) << out;
    // The new style is a copy of keep with the data style added, not a copy of the fresh ceF2, so
    // the rest of the cell's look survives.
    EXPECT_NE(out.find("<style:style style:name=\"keep_1\" style:family=\"table-cell\" style:data-style-name=\"NF2\"/>"),
              std::string::npos) << out;
}

// Copied XML brings its prefixes along, and the old document may not declare them or may use them
// for something else. The patch must then declare them where they are used.
TEST(OdsPatch, NamespacesTheOldDocumentLacks) {
    // The prefix number is missing here, and text is bound to a different namespace. The second
    // case is the harder one: the prefix exists, so only comparing its URI shows that it cannot be
    // used as it is.
    const char* bare =
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
        " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:text=\"urn:x-another\"";
    const std::string old = flat("", "<table:table table:name=\"T\"><table:table-row><table:table-cell/>"
                                     "</table:table-row></table:table>",
                                 MARK + range("GLQV_AREA", "$T.$A$1:.$A$1"), bare);
    const std::string fresh = flat(FRESHSTYLES, "<table:table table:name=\"T\"><table:table-row>" +
                                                    number("ceF2", "5") + "</table:table-row></table:table>",
                                   range("GLQV_AREA", "$T.$A$1:.$A$1") + MARK);
    std::string out, why;
    ASSERT_TRUE(patchods(old, fresh, true, {{AREASHEET, 1, 1, CHANGEWRITE}}, namesof(1, 1, "r"), out, why)) << why;
    ASSERT_TRUE(checkflat(out, why)) << why << "\n" << out;
    // The missing prefix is declared on the copied data style itself and not on the root.
    EXPECT_NE(out.find("<number:number-style style:name=\"NF2\" xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:"
                       "datastyle:1.0\"><number:number"),
              std::string::npos)
        << out;
    // The written cell binds text anew for its own content, so its text:p is a paragraph of the
    // document format whatever the root says about the prefix.
    EXPECT_NE(out.find("office:value=\"5\" xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><text:p>5"),
              std::string::npos)
        << out;
    BookScan scan = scanned(out, true);
    // The style is still called ceF2 because this old document has no styles to clash with.
    EXPECT_EQ(cellsof(scan), (std::vector<Cell>{{0, 1, 1, CELLNUMBER, "5", "ceF2"}}));
    // The next update of that cell declares nothing twice.
    std::string again;
    // The cell now carries a declaration of text from the first patch. Adding another would give
    // the element the same attribute twice, which is not well-formed XML.
    ASSERT_TRUE(patchods(out, fresh, true, {{AREASHEET, 1, 1, CHANGEWRITE}}, namesof(1, 1, "r"), again, why)) << why;
    ASSERT_TRUE(checkflat(again, why)) << why << "\n" << again;
}

// A merged cell keeps its span; a covered cell takes content where it is
// written (and, empty before, the fresh cell's style); a cell with content but
// no style of its own (the column's) is given none.
TEST(OdsPatch, MergedCoveredAndUnstyledCells) {
    // A1 spans two columns and hides B1, which is empty. C1 has content but no style attribute,
    // since its look comes from the column's default.
    const std::string old = flat(
        "", "<table:table table:name=\"T\"><table:table-column table:default-cell-style-name=\"col\"/><table:table-row>"
            "<table:table-cell table:number-columns-spanned=\"2\" office:value-type=\"string\"><text:p>wide</text:p>"
            "</table:table-cell><table:covered-table-cell/><table:table-cell office:value-type=\"float\" office:value=\"1\">"
            "<text:p>1</text:p></table:table-cell></table:table-row></table:table>",
        MARK + range("GLQV_AREA", "$T.$A$1:.$C$1"));
    const std::string fresh = flat(FRESHSTYLES, "<table:table table:name=\"T\"><table:table-row>" + number("ceG", "7") +
                                                    number("ceG", "8") + number("ceF2", "9") +
                                                    "</table:table-row></table:table>",
                                   range("GLQV_AREA", "$T.$A$1:.$C$1") + MARK);
    std::vector<CellChange> changes = {
        {AREASHEET, 1, 1, CHANGEWRITE}, {AREASHEET, 1, 2, CHANGEWRITE}, {AREASHEET, 1, 3, CHANGEWRITE}};
    std::string out, why;
    ASSERT_TRUE(patchods(old, fresh, true, changes, namesof(1, 3, "r"), out, why)) << why;
    // B1 was empty and unstyled, so it takes the fresh ceG. A1 and C1 had content, so they get no
    // style attribute; one would override the look they take from their column. The span stays on
    // A1, ahead of the new value.
    const std::string row =
        "<table:table-row><table:table-cell table:number-columns-spanned=\"2\" office:value-type=\"float\""
        " office:value=\"7\"><text:p>7</text:p></table:table-cell><table:covered-table-cell table:style-name=\"ceG\""
        " office:value-type=\"float\""
        " office:value=\"8\"><text:p>8</text:p></table:covered-table-cell><table:table-cell office:value-type=\"float\""
        " office:value=\"9\"><text:p>9</text:p></table:table-cell></table:table-row>";
    EXPECT_NE(out.find(row), std::string::npos) << out;
    // ceF2 and its data style are not copied, because no written cell ended up using them. Only
    // ceG is, for B1.
    EXPECT_NE(out.find("<office:automatic-styles><style:style style:name=\"ceG\" style:family=\"table-cell\"/>"
                       "</office:automatic-styles>"),
              std::string::npos);
    // The 8 written to the covered cell is in the document but is not read back, since covered
    // cells are only counted.
    EXPECT_EQ(cellsof(scanned(out, true)),
              (std::vector<Cell>{{0, 1, 1, CELLNUMBER, "7", ""}, {0, 1, 3, CELLNUMBER, "9", ""}}));
}

// As Gnumeric writes a document: indented, the table's own names inside it (a
// GLQV_AREA there is not the workbook's), rows to its last column and beyond.
TEST(OdsPatch, IndentedWithNamesOfTheTable) {
    // Both rows and columns come to 126: 1 + 125 in each direction. The table's inner GLQV_AREA
    // reaches to Z9, so a reader that took it for the workbook's would show a different box.
    const std::string table =
        "\n  <table:table table:name=\"T\">\n    <table:table-row table:style-name=\"AROW-0\">\n"
        "      <table:table-cell table:style-name=\"ACE-0\" office:value-type=\"float\" office:value=\"2\">"
        "<text:p>2</text:p></table:table-cell>\n"
        "      <table:table-cell table:number-columns-repeated=\"125\" table:style-name=\"ACE-0\"/>\n"
        "    </table:table-row>\n"
        "    <table:table-row table:style-name=\"AROW-0\" table:number-rows-repeated=\"125\">\n"
        "      <table:table-cell table:number-columns-repeated=\"126\"/>\n    </table:table-row>\n"
        "    <table:named-expressions>\n      " + range("GLQV_AREA", "$T.$A$1:.$Z$9") +
        "\n    </table:named-expressions>\n  </table:table>\n  ";
    const std::string old = flat("", table, "\n    " + range("GLQV_AREA", "$T.$A$1:.$B$2") + "\n    " + MARK + "\n  ");
    BookScan before = scanned(old, true);
    // 2 comes from the workbook's name; the table's own would give 9.
    EXPECT_EQ(before.area[AREASHEET].bottom, 2);
    const std::string fresh = flat(FRESHSTYLES, "<table:table table:name=\"T\"><table:table-row>" + number("ceG", "3") +
                                                    "</table:table-row><table:table-row><table:table-cell/>" +
                                                    number("ceF2", "4") + "</table:table-row></table:table>",
                                   range("GLQV_AREA", "$T.$A$1:.$B$2") + MARK);
    std::string out, why;
    ASSERT_TRUE(patchods(old, fresh, true, {{AREASHEET, 1, 1, CHANGEWRITE}, {AREASHEET, 2, 2, CHANGEWRITE}},
                         namesof(2, 2, "r"), out, why))
        << why;
    // Writing B2 splits the 125 rows into row 2 and 124 more, and its 126 cells into 1 + 1 + 124.
    // The new pieces follow one another without indentation, as the blanks between the old
    // elements are copied only where they stood. The GLQV_AREA inside the table still says Z9.
    EXPECT_NE(out.find("\n    <table:table-row table:style-name=\"AROW-0\">\n      <table:table-cell table:style-name="
                       "\"ACE-0\" office:value-type=\"float\" office:value=\"3\"><text:p>3</text:p></table:table-cell>\n"
                       "      <table:table-cell table:number-columns-repeated=\"125\" table:style-name=\"ACE-0\"/>\n"
                       "    </table:table-row>\n"
                       "    <table:table-row table:style-name=\"AROW-0\">\n      <table:table-cell/><table:table-cell"
                       " table:style-name=\"ceF2\" office:value-type=\"float\" office:value=\"4\"><text:p>4</text:p>"
                       "</table:table-cell><table:table-cell table:number-columns-repeated=\"124\"/>\n"
                       "    </table:table-row>"
                       "<table:table-row table:style-name=\"AROW-0\" table:number-rows-repeated=\"124\">\n"
                       "      <table:table-cell table:number-columns-repeated=\"126\"/>\n    </table:table-row>\n"
                       "    <table:named-expressions>\n      " + range("GLQV_AREA", "$T.$A$1:.$Z$9")),
              std::string::npos)
        << out;
    // A1 keeps the style it had, while B2 was empty and without one and so takes the fresh ceF2.
    EXPECT_EQ(cellsof(scanned(out, true)),
              (std::vector<Cell>{{0, 1, 1, CELLNUMBER, "3", "ACE-0"}, {0, 2, 2, CELLNUMBER, "4", "ceF2"}}));
}

// ------------------------------------------------------------------ the converter's documents

QvSheet sheetof(const std::vector<std::string>& lines) {
    // Lines are entered in order and a later line for a cell replaces the earlier one, which
    // RecordedThenUpdated relies on to make its changed sheet. The sheet has to be evaluated
    // before a document is made of it, because the computed values are stored with the formulas.
    QvSheet sheet;
    for (const std::string& line : lines) readsheetline(line, sheet);
    joinspreadlabels(sheet);
    evaluatesheet(sheet);
    return sheet;
}

// The table is named S in both forms, so the same expectations hold for the package and the flat
// document.
std::string documentof(const QvSheet& sheet, bool isflat) {
    if (isflat) return flatxml(sheet, "S");
    std::string bytes, why;
    EXPECT_TRUE(odspackage(sheet, "S", bytes, why)) << why;
    return bytes;
}

// Every entry of a package as stored: its name and its compressed bytes.
std::vector<std::pair<std::string, std::string>> stored(const std::string& bytes) {
    // The compressed bytes are compared instead of the text, so an entry that was unpacked and
    // packed again can show as a difference even where its content is the same.
    std::vector<std::pair<std::string, std::string>> out;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads from `bytes` without freeing it, so
    // the string has to live until the archive is discarded.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    EXPECT_NE(archive, nullptr);
    // EXPECT_NE does not end the function, so the loop and the discard below test the archive
    // again before they use it.
    for (zip_int64_t k = 0; archive && k < zip_get_num_entries(archive, 0); ++k) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(k), 0, &st);
        std::string data(static_cast<std::size_t>(st.comp_size), '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(k), ZIP_FL_COMPRESSED);
        EXPECT_EQ(zip_fread(file, data.data(), data.size()), static_cast<zip_int64_t>(data.size()));
        zip_fclose(file);
        out.emplace_back(st.name, data);
    }
    // Discarding closes the archive without writing anything and releases its source too.
    if (archive) zip_discard(archive);
    zip_error_fini(&error);
    return out;
}

// Covers a plain label, one with runs of blanks, numbers in two formats, a formula, and @NA alone.
// In >A3:/F21000 the format is F2 and the number 1000. Rows 2 and 4 are empty, and C5 sets the
// lower right corner of the box.
const std::vector<std::string> SHEET = {">A1:\"Account", ">B1:\"  two  blanks", ">A3:/F21000", ">B3:/F$12.5",
                                        ">C3:@SUM(A3,B3)", ">C5:@NA"};

TEST(OdsConverted, TheNamesTheConverterWrites) {
    for (bool isflat : {false, true}) {
        BookScan scan = scanned(documentof(sheetof(SHEET), isflat), isflat);
        EXPECT_TRUE(scan.marked);
        EXPECT_EQ(scan.source, "S");
        const Area& box = scan.area[AREASHEET];
        EXPECT_EQ(std::tie(box.table, box.top, box.left, box.bottom, box.right), std::make_tuple("S", 1, 1, 5, 3));
        EXPECT_EQ(scan.area[AREASUMMARY].table, "");
        // A formula cell is compared by its formula in the document's own notation, so the
        // computed 1012.5 of C3 does not appear. The lone @NA has a style of its own, ceGq, where
        // the SUM has ceG.
        std::vector<Cell> expected = {
            {0, 1, 1, CELLLABEL, "Account", "ceG"},   {0, 1, 2, CELLLABEL, "  two  blanks", "ceG"},
            {0, 3, 1, CELLNUMBER, "1000", "ceF2"},    {0, 3, 2, CELLNUMBER, "12.5", "ceFM"},
            {0, 3, 3, CELLFORMULA, "of:=SUM([.A3];[.B3])", "ceG"}, {0, 5, 3, CELLFORMULA, "of:=NA()", "ceGq"},
        };
        EXPECT_EQ(cellsof(scan), expected) << isflat;
    }
}

// The record added to a fresh document (in pieces, every entry of a package
// but the content stored as it was), a cell changed by hand found, and a
// month later the new figures written: the cells read back as the fresh
// document's, those that were there keep their styles, and nothing reads as
// changed by hand.
TEST(OdsConverted, RecordedThenUpdated) {
    // Appended lines replace those above them: B3 goes from 12.5 to 99.25, C5 from @NA to 7, and
    // A1 gets a new text. D6 is new and makes the box grow from C5 to D6.
    std::vector<std::string> later = SHEET;
    later.insert(later.end(), {">B3:/F$99.25", ">C5:7", ">D6:/F%0.5", ">A1:\"Account, corrected"});
    for (bool isflat : {false, true}) {
        std::string first = documentof(sheetof(SHEET), isflat);
        BookScan made = scanned(first, isflat);
        BookNames names;
        for (int a = 0; a < AREAS; ++a) names.area[a] = made.area[a];
        names.source = made.source;
        // Needs three pieces, the last of only 7 characters, so both the splitting and the joining
        // are tested at an uneven end.
        names.record = std::string(2 * RECORDPIECE + 7, 'r');
        std::string recorded, why;
        // The document serves as its own fresh one and the list of changes is empty, so only the
        // names may differ afterwards.
        ASSERT_TRUE(patchods(first, first, isflat, {}, names, recorded, why)) << why;
        ASSERT_TRUE(isflat ? checkflat(recorded, why) : checkpackage(recorded, why)) << why;
        BookScan back = scanned(recorded, isflat);
        EXPECT_EQ(back.record, names.record);
        EXPECT_EQ(cellsof(back), cellsof(made));
        if (!isflat) {
            auto before = stored(first), after = stored(recorded);
            ASSERT_EQ(before.size(), after.size());
            for (std::size_t k = 0; k < before.size(); ++k) {
                EXPECT_EQ(before[k].first, after[k].first);
                // content.xml is the one entry that holds the names, so every other entry must
                // come through with the same stored bytes.
                if (before[k].first != "content.xml") {
                    EXPECT_EQ(before[k].second, after[k].second) << before[k].first;
                }
            }
        }

        // The record the converter adds, a cell changed by hand, the update
        // refused; then an update of the untouched document.
        ASSERT_TRUE(patchods(first, first, isflat, {}, freshnames(made), recorded, why)) << why;
        std::string fresh = documentof(sheetof(later), isflat);
        BookScan next = scanned(fresh, isflat);
        std::string edited;
        // Imitates an edit by hand: B3 becomes 13 while the names still carry the record made for
        // 12.5. The cell and the record then disagree, which is what planrefresh must notice.
        ASSERT_TRUE(patchods(recorded, documentof(sheetof({">B3:13"}), isflat), isflat, {{AREASHEET, 3, 2, CHANGEWRITE}},
                             freshnames(made), edited, why))
            << why;
        // With EDITSREFUSE one edited cell is enough to stop the update, and the plan must name
        // exactly that cell, B3, as row 3, column 2.
        RefreshPlan refused = planrefresh(scanned(edited, isflat), next, EDITSREFUSE, {"S.QV", "S.ods", "S.bak.ods"});
        EXPECT_EQ(refused.verdict, PLANEDITED) << refused.message;
        ASSERT_EQ(refused.edited.size(), 1u);
        EXPECT_EQ(std::tie(refused.edited[0].row, refused.edited[0].column), std::make_tuple(3, 2));

        // The same update planned on the document without the edit must go through, which shows
        // that the refusal above came from B3 alone.
        RefreshPlan plan = planrefresh(scanned(recorded, isflat), next, EDITSREFUSE, {"S.QV", "S.ods", "S.bak.ods"});
        ASSERT_EQ(plan.verdict, PLANUPDATE) << plan.message;
        std::string updated;
        ASSERT_TRUE(patchods(recorded, fresh, isflat, plan.changes, plan.names, updated, why)) << why;
        ASSERT_TRUE(isflat ? checkflat(updated, why) : checkpackage(updated, why)) << why;
        BookScan now = scanned(updated, isflat);
        // Contents are expected as in the fresh document, styles as in the first one wherever it
        // had a cell. So C5 is expected to show 7 with the ceGq it had as @NA, and D6, which is
        // new, has the fresh style. Row and column are enough to match cells here, since this
        // sheet has no summary table.
        std::vector<Cell> expected = cellsof(next);
        for (Cell& c : expected)
            for (const BookCell& was : made.cells)
                if (was.row == std::get<1>(c) && was.column == std::get<2>(c)) std::get<5>(c) = was.style;
        EXPECT_EQ(cellsof(now), expected);
        const Area& box = now.area[AREASHEET];
        EXPECT_EQ(std::tie(box.bottom, box.right), std::make_tuple(6, 4));
        // Planning the same update once more checks the record that was just written: if it did
        // not match the updated cells, they would be taken for edits by hand. The verdict is still
        // PLANUPDATE, even with the same fresh document.
        RefreshPlan again = planrefresh(now, next, EDITSREFUSE, {"S.QV", "S.ods", "S.bak.ods"});
        EXPECT_EQ(again.verdict, PLANUPDATE) << again.message;
        EXPECT_TRUE(again.edited.empty());
    }
}

}  // namespace
