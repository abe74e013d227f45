// The content of an .ods package or a .fods document as the reader
// (odsscan.cpp) takes it into nodes and the writer (odswrite.cpp) patches it:
// the elements looked at, the nodes with their bytes, the runs of rows and
// cells. Internal to the two; callers use odsrefresh.h.
#ifndef GLQV_ODSPARTS_H
#define GLQV_ODSPARTS_H

#include "odsrefresh.h"

#ifndef GLQV_EXPAT
#define GLQV_EXPAT 0  // built without expat
#endif

#if GLQV_EXPAT
#include <expat.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace odsnodes {

// The elements the reader and the writer look at, by their local names.
enum Kind {
    KOTHER, KBODY, KSPREADSHEET, KTABLE, KROWGROUP, KROW, KCELL, KCOVERED, KNAMES, KRANGE, KEXPRESSION,
    KPARAGRAPH, KBLANKS, KTAB, KBREAK, KAUTOSTYLES, KSTYLE, KDATASTYLE, KMASTER,
};

// One element as read: its bytes (start tag, content, end tag), its place in
// the tree, and for the elements looked at their attributes (decoded).
struct Node {
    std::size_t start = 0, tagend = 0, endtag = 0, end = 0;
    int parent = -1, after = 0;  // after: the first node past its subtree
    int kind = KOTHER;
    int text = -1;  // a cell: its paragraphs' text in Doc::texts
    std::vector<std::pair<std::string, std::string>> attrs;
};

struct Doc {
    const std::string* bytes = nullptr;
    XML_Parser parser = nullptr;
    std::vector<Node> nodes;
    std::vector<int> open;
    std::vector<std::string> texts;
    std::map<std::string, std::string> namespaces;  // the root's declarations: prefix, URI
    int cell = -1, paragraph = -1, paragraphs = 0;
    bool doctype = false;
};

// A run of rows or cells: the first row (column), how many, the element.
struct Run {
    long first = 0, count = 0;
    int node = -1;
};

struct Found {
    BookCell cell;
    int node = -1;
};

/// The local part of a qualified name (after its colon).
const char* local(const char* name);
/// The value of the node's attribute of local name `name`; "" when it has none.
std::string attrtext(const Node& node, const char* name);
/// The document `text` (named `name`) read into nodes; false with what is wrong.
bool parse(const std::string& text, const std::string& name, Doc& doc, std::string& why);
/// The direct children of a node, in order.
std::vector<int> children(const Doc& doc, int index);
/// The first child of the node of the kind; -1 when there is none (or index is -1).
int childof(const Doc& doc, int index, int kind);
/// The spreadsheet element under the body; -1 when there is none.
int spreadsheetof(const Doc& doc);
/// The table right under the spreadsheet named `name`; -1 when there is none.
int tablenamed(const Doc& doc, const std::string& name);
/// Whether a name of the document is one the converter writes.
bool ours(const std::string& name);
/// The names of the document (those right under the spreadsheet) into the scan.
void readnames(const Doc& doc, BookScan& scan);
/// A repeat attribute's count: 1 when it has none, at most 1 << 24.
long repeat(const Node& node, const char* name);
/// The rows of a table, in order.
std::vector<Run> rowsof(const Doc& doc, int table);
/// The cells and covered cells of a row, in order.
std::vector<Run> cellsof(const Doc& doc, int row);
/// Whether the node is a cell with a value, a formula or text.
bool hascontent(const Doc& doc, const Node& node);
/// Every cell with content in each box; a box whose table is not there is
/// given zeros. False when the boxes hold more than SCANCELLS.
bool readcells(const Doc& doc, BookScan& scan, std::vector<Found>& found, std::string& why);
/// The content of a document: a package's content.xml (and its styles.xml in
/// `styles`), or a flat document whole.
bool contentof(const std::string& bytes, bool flat, std::string& content, std::string* styles, std::string& why);
/// The name of the content in a message: "content.xml", or "the document" when flat.
const char* partname(bool flat);

}  // namespace odsnodes

#endif
#endif
