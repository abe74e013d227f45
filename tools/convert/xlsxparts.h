// The parts of an .xlsx workbook as the reader (xlsxscan.cpp) finds them and
// the writer (xlsxwrite.cpp) patches them: the XML read by expat with each
// element's place in the part's bytes, the workbook part, a worksheet's rows and
// cells. Internal to the two; callers use xlsxrefresh.h.
#ifndef GLQV_XLSXPARTS_H
#define GLQV_XLSXPARTS_H

#include "xlsxrefresh.h"

#ifndef GLQV_EXPAT
#define GLQV_EXPAT 0  // built without expat
#endif

#if GLQV_EXPAT
#include <expat.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace xlsxparts {

constexpr std::size_t NONE = std::string::npos;

// An XML part read by expat, its elements with their place in the part's bytes.
struct Reader {
    std::function<void(const char* name, const char** attrs, std::size_t at, std::size_t end)> opened;
    std::function<void(const char* name, std::size_t at, std::size_t end)> closed;  // [at, end): the whole element
    std::function<void(const char* text, int length)> text;
    XML_Parser parser = nullptr;
    bool doctype = false;
    std::vector<std::size_t> starts;  // of the open elements
    std::vector<std::size_t> ends;    // of their start tags
};

struct Span {
    std::size_t at = NONE, end = NONE;
};

struct Sheet {
    std::string name, part;
};

// The workbook part: its sheets, its parts of strings and styles, its global
// defined names, and where they stand for a patch.
struct Book {
    std::string part, xml;
    std::vector<Sheet> sheets;
    std::string strings, styles;
    std::string calcchain, calcchainid;  // the order of recalculation Excel keeps, and its relationship
    std::map<std::string, std::string> names;
    std::vector<std::pair<std::string, Span>> namespans;  // the global defined names
    Span definednames, calcpr;
    std::size_t namesclose = NONE;  // the </definedNames> tag
    std::size_t sheetsend = NONE;
    std::string prefix;
};

// A cell of a worksheet part as written.
struct Cell {
    int row = 0, column = 0;
    bool hasstyle = false;
    std::string style, type;
    bool hasformula = false, hasvalue = false, hasinline = false;
    std::string formula, value, inlinetext;
    std::string shared;          ///< a shared formula's index ("" for none)
    bool sharedmaster = false;   ///< the cell that holds the shared formula's text
    std::size_t at = 0, end = 0;
};

struct Row {
    int r = 0;
    std::size_t at = 0, startend = 0, end = 0;
    std::vector<Cell> cells;
};

struct SheetXml {
    std::vector<Row> rows;
    Span data;                      // <sheetData> ... </sheetData>
    std::size_t datastartend = NONE, dataclose = NONE;
    Span dimension;
    std::string dimref, prefix;
};

// A workbook open for its cells: the workbook part and the tables' parts as read.
struct Opened {
    Book book;
    std::vector<std::string> strings;
    bool stringsread = false;
};

/// A count or index as an attribute writes it; 0 for none, at most a million.
int count(const std::string& text);
/// The local part of a qualified name (after its colon).
const char* local(const char* name);
/// The prefix of a qualified name with its colon ("x:"), "" for none.
std::string prefixof(const char* name);
/// The value of the attribute of local name `name`; nullptr when it has none.
const char* attribute(const char** attrs, const char* name);
/// Whether the element's local name is `element`.
bool is(const char* name, const char* element);
/// Reads the XML `part` (named `name`) through the reader's handlers; false with what is wrong.
bool readxml(const std::string& part, const std::string& name, Reader& reader, std::string& why);
/// The text with XML's special characters escaped (also '"' for an attribute).
std::string escaped(const std::string& text, bool attr);
/// An entry of the package: false with what is wrong (also for one not there).
bool readpart(const std::string& bytes, const std::string& name, std::string& text, std::string& why);
/// The workbook part of the package `bytes`; false with what is wrong.
bool readbook(const std::string& bytes, Book& book, std::string& why);
/// "$B$12" at text[pos]; false when it is no cell reference.
bool readcell(const std::string& text, std::size_t& pos, int& row, int& column);
/// A range name's text ("'BUDGET'!$A$1:$L$40") as an Area; an empty table when it names no range.
Area readarea(std::string text);
/// The cell's content as a BookCell; false for a cell without content.
bool contentof(const Cell& cell, const std::vector<std::string>& strings, BookCell& out);
/// The part of the table and its cells; false with what is wrong.
bool tablecells(const std::string& bytes, Opened& opened, const std::string& table, std::string& part,
                std::string& xml, SheetXml& sheet, std::string& why);

}  // namespace xlsxparts

#endif
#endif
