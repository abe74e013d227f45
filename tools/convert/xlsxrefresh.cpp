// An .xlsx workbook of the converter read and patched with expat and libzip
// (xlsxrefresh.h).
#include "xlsxrefresh.h"

#ifndef GLQV_EXPAT
#define GLQV_EXPAT 0  // built without expat
#endif

#if GLQV_EXPAT
#include <expat.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "odszip.h"
#include "packcheck.h"
#include "qvsheet.h"
#include "workbookmark.h"

#if !GLQV_EXPAT

// Without expat the three entry points are still defined, so callers link in either build and can
// ask here before they offer a refresh.
bool canrefresh() { return false; }

bool scanxlsx(const std::string&, BookScan&, std::string& why) {
    why = "this glqv-convert was built without expat (Debian's libexpat1-dev), which reads it";
    return false;
}

bool patchxlsx(const std::string&, const std::string&, const std::vector<CellChange>&, const BookNames&, std::string&,
               std::string& why) {
    why = "this glqv-convert was built without expat (Debian's libexpat1-dev), which reads it";
    return false;
}

#else

namespace {

constexpr std::size_t NONE = std::string::npos;
constexpr long ROWSMAX = 1048576;  // the rows of a worksheet

// A count or index as an attribute writes it; 0 for none, at most a million.
int count(const std::string& text) {
    // Text without a leading number gives 0, and a number too large for a long saturates in strtol
    // and is then cut to the limit: "-5" becomes 0, "99999999" becomes 1048576. The result thus
    // fits an int and can be cast to an index.
    long value = std::strtol(text.c_str(), nullptr, 10);
    return value < 0 ? 0 : value > ROWSMAX ? static_cast<int>(ROWSMAX) : static_cast<int>(value);
}

// The result points into the name passed in ("x:row" gives its "row"), so it lives no longer than
// that name. Comparing local parts lets the readers accept a part whether or not it writes its
// elements with a prefix.
const char* local(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// The prefix of a qualified name with its colon ("x:"), "" for none.
std::string prefixof(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? std::string(name, static_cast<std::size_t>(colon - name + 1)) : std::string();
}

// expat hands over names and values in turn, ended by a null pointer, hence the step of two. The
// prefix is ignored, so "id" finds r:id; of two attributes with the same local name the first one
// counts.
const char* attribute(const char** attrs, const char* name) {
    for (int k = 0; attrs[k]; k += 2)
        if (std::strcmp(local(attrs[k]), name) == 0) return attrs[k + 1];
    return nullptr;
}

bool is(const char* name, const char* element) { return std::strcmp(local(name), element) == 0; }

// An XML part read by expat, its elements with their place in the part's bytes.
struct Reader {
    // Here at and end enclose the start tag alone, since the rest of the element has not been read
    // yet; the handler for the close gets the whole element.
    std::function<void(const char* name, const char** attrs, std::size_t at, std::size_t end)> opened;
    std::function<void(const char* name, std::size_t at, std::size_t end)> closed;  // [at, end): the whole element
    std::function<void(const char* text, int length)> text;
    // Set while readxml() runs and null again afterwards; the callbacks need it to ask for byte
    // positions.
    XML_Parser parser = nullptr;
    bool doctype = false;
    // Both stacks grow in onopen() and shrink in onclose(), so their last entries belong to the
    // innermost open element.
    std::vector<std::size_t> starts;  // of the open elements
    std::vector<std::size_t> ends;    // of their start tags
};

// expat calls this for each start tag. The positions are taken at once, because they describe the
// current event and change with the next one; they are kept on the stacks until the element
// closes.
void XMLCALL onopen(void* data, const char* name, const char** attrs) {
    Reader& reader = *static_cast<Reader*>(data);
    auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(reader.parser));
    auto end = at + static_cast<std::size_t>(XML_GetCurrentByteCount(reader.parser));
    reader.starts.push_back(at);
    reader.ends.push_back(end);
    if (reader.opened) reader.opened(name, attrs, at, end);
}

void XMLCALL onclose(void* data, const char* name) {
    Reader& reader = *static_cast<Reader*>(data);
    auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(reader.parser));
    auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(reader.parser));
    // An empty-element tag raises a closing event without bytes of its own, so the element ends
    // where its start tag ended. Otherwise the end tag is added: a v element "5" that starts at
    // byte 100 has its end tag at 104 with 4 bytes and so spans 100 to 108.
    std::size_t start = reader.starts.back(), end = count == 0 ? reader.ends.back() : at + count;
    reader.starts.pop_back();
    reader.ends.pop_back();
    if (reader.closed) reader.closed(name, start, end);
}

void XMLCALL ontext(void* data, const char* text, int length) {
    Reader& reader = *static_cast<Reader*>(data);
    if (reader.text) reader.text(text, length);
}

void XMLCALL ondoctype(void* data, const char*, const char*, const char*, int) {
    Reader& reader = *static_cast<Reader*>(data);
    // The flag is what tells this stop from malformed XML, as XML_Parse() reports an error for
    // both. Stopping at the start of the declaration means that the entities it might define are
    // never read.
    reader.doctype = true;
    XML_StopParser(reader.parser, XML_FALSE);
}

bool readxml(const std::string& part, const std::string& name, Reader& reader, std::string& why) {
    reader.parser = XML_ParserCreate(nullptr);
    if (reader.parser == nullptr) {
        why = "no memory to read " + name;
        return false;
    }
    XML_SetUserData(reader.parser, &reader);
    XML_SetElementHandler(reader.parser, onopen, onclose);
    XML_SetCharacterDataHandler(reader.parser, ontext);
    XML_SetStartDoctypeDeclHandler(reader.parser, ondoctype);
    XML_SetParamEntityParsing(reader.parser, XML_PARAM_ENTITY_PARSING_NEVER);
    // The whole part goes in as one final piece, so the byte positions expat reports are offsets
    // into this very string, which is what the spans kept by the handlers rely on.
    XML_Status status = XML_Parse(reader.parser, part.data(), static_cast<int>(part.size()), XML_TRUE);
    bool ok = true;
    // This test comes first: the stopped parse also has a failing status, and the message below
    // would describe it as bad XML.
    if (reader.doctype) {
        why = name + " holds a document type declaration, which a workbook never has";
        ok = false;
    } else if (status != XML_STATUS_OK) {
        why = name + " is not well-formed XML (line " + std::to_string(XML_GetCurrentLineNumber(reader.parser)) +
              ": " + XML_ErrorString(XML_GetErrorCode(reader.parser)) + ")";
        ok = false;
    }
    // The parser is freed after the message is built, since the line number and the error code are
    // read from it.
    XML_ParserFree(reader.parser);
    reader.parser = nullptr;
    return ok;
}

std::string escaped(const std::string& text, bool attr) {
    std::string out;
    for (char c : text) {
        // Going character by character means an ampersand made here is not escaped again: "a<b"
        // becomes "a&lt;b". The double quote needs escaping just inside an attribute, where it
        // would end the value.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += attr ? "&quot;" : "\""; break;
        default: out += c;
        }
    }
    return out;
}

// An entry of the package: false with what is wrong (also for one not there).
bool readpart(const std::string& bytes, const std::string& name, std::string& text, std::string& why) {
    // Zero means that the entry is not there and gets its message here; for a negative result why
    // is left as packagepart() set it.
    int got = packagepart(bytes, name, PARTMAX, text, why);
    if (got == 0) why = "its part " + name + " is missing";
    return got > 0;
}

// A relationship's target as a part's name, from the part `from`.
std::string resolve(const std::string& from, const std::string& target) {
    // A target with a leading slash counts from the package's root; part names are kept without
    // that slash, as the zip entries are named.
    if (!target.empty() && target[0] == '/') return target.substr(1);
    // Other targets count from the folder of the part that names them: "worksheets/sheet1.xml"
    // from "xl/workbook.xml" is "xl/worksheets/sheet1.xml", and "../styles.xml" from that sheet is
    // "xl/styles.xml".
    std::string base = from.substr(0, from.rfind('/') == NONE ? 0 : from.rfind('/') + 1);
    std::string path = base + target;
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        std::string piece = path.substr(start, slash == NONE ? NONE : slash - start);
        if (piece == "..") {
            // A ".." beyond the root is dropped, so the name cannot leave the package.
            if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        if (slash == NONE) break;
        start = slash + 1;
    }
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
    return out;
}

// Used on relationship types, whose last part stays the same while the address before it differs
// between the transitional and the strict form of the format.
bool endswith(const std::string& text, const char* tail) {
    std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The target is already a part's name in the package, resolved against the part that holds the
// relationship.
struct Relation {
    std::string type, target;
};

// The relationships of part `of` (its _rels part), by id; false with what is wrong.
bool readrelations(const std::string& bytes, const std::string& of, std::map<std::string, Relation>& relations,
                   std::string& why) {
    std::size_t slash = of.rfind('/');
    // The relationships of "xl/workbook.xml" stand in "xl/_rels/workbook.xml.rels"; an empty name
    // gives "_rels/.rels", those of the package itself.
    std::string name = slash == NONE ? "_rels/" + of + ".rels"
                                     : of.substr(0, slash + 1) + "_rels/" + of.substr(slash + 1) + ".rels";
    std::string xml;
    if (!readpart(bytes, name, xml, why)) return false;
    Reader reader;
    reader.opened = [&](const char* element, const char** attrs, std::size_t, std::size_t) {
        if (!is(element, "Relationship")) return;
        const char* id = attribute(attrs, "Id");
        const char* type = attribute(attrs, "Type");
        const char* target = attribute(attrs, "Target");
        const char* mode = attribute(attrs, "TargetMode");
        // An external target names something outside the package, so it is left out, and an id
        // that leads to one is later treated as unknown. An id given twice keeps its last target.
        if (id && type && target && !(mode && std::strcmp(mode, "External") == 0))
            relations[id] = {type, resolve(of, target)};
    };
    return readxml(xml, name, reader, why);
}

// A half-open range of bytes in the part's text; NONE in at means that the element was not found.
struct Span {
    std::size_t at = NONE, end = NONE;
};

struct Sheet {
    std::string name, part;
};

// The workbook part: its sheets, its parts of strings and styles, its global
// defined names, and where they stand for a patch.
struct Book {
    // The spans below are offsets into xml, so the text must stay as read until patchedbook() has
    // applied its edits.
    std::string part, xml;
    std::vector<Sheet> sheets;
    std::string strings, styles;
    std::string calcchain, calcchainid;  // the order of recalculation Excel keeps, and its relationship
    std::map<std::string, std::string> names;
    // Kept beside the map because a patch has to remove each element, also when a name is defined
    // twice; the map holds just the last text.
    std::vector<std::pair<std::string, Span>> namespans;  // the global defined names
    Span definednames, calcpr;
    // Stays NONE both without definedNames and when it is an empty-element tag; definednames.at
    // tells the two apart.
    std::size_t namesclose = NONE;  // the </definedNames> tag
    // The end of the sheets element, after which definedNames goes in a workbook that has none.
    std::size_t sheetsend = NONE;
    std::string prefix;
};

// Follows the package from its root: the root relationships name the workbook part, whose own
// relationships must be known before its XML is parsed, since each sheet gives just a relationship
// id. The handlers then collect sheets and names along with their byte positions.
bool readbook(const std::string& bytes, Book& book, std::string& why) {
    // Tested before the zip signature so that such a file gets a message of its own instead of "no
    // zip package".
    if (bytes.size() >= 8 && bytes.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0) {
        why = "it is an encrypted workbook (or one in the old binary format), which the converter cannot read";
        return false;
    }
    if (bytes.size() < 4 || bytes.compare(0, 4, "PK\x03\x04", 4) != 0) {
        why = "it is no zip package";
        return false;
    }
    std::map<std::string, Relation> top, relations;
    if (!readrelations(bytes, "", top, why)) return false;
    for (const auto& [id, relation] : top)
        if (endswith(relation.type, "/officeDocument")) book.part = relation.target;
    if (book.part.empty()) {
        why = "it names no workbook part (_rels/.rels)";
        return false;
    }
    if (!readpart(bytes, book.part, book.xml, why) || !readrelations(bytes, book.part, relations, why)) return false;
    for (const auto& [id, relation] : relations) {
        if (endswith(relation.type, "/sharedStrings")) book.strings = relation.target;
        if (endswith(relation.type, "/styles")) book.styles = relation.target;
        if (endswith(relation.type, "/calcChain")) {
            book.calcchain = relation.target;
            book.calcchainid = id;
        }
    }
    Reader reader;
    std::string name, text;
    bool global = false, inname = false;
    reader.opened = [&](const char* element, const char** attrs, std::size_t at, std::size_t) {
        if (is(element, "workbook")) book.prefix = prefixof(element);
        if (is(element, "sheet")) {
            const char* sheet = attribute(attrs, "name");
            const char* id = attribute(attrs, "id");
            // A sheet whose id has no relationship within the package is skipped, so each entry in
            // sheets has a part to read; the order is the workbook's.
            auto relation = id ? relations.find(id) : relations.end();
            if (sheet && relation != relations.end()) book.sheets.push_back({sheet, relation->second.target});
        } else if (is(element, "definedNames")) {
            book.definednames.at = at;
        } else if (is(element, "definedName")) {
            const char* named = attribute(attrs, "name");
            name = named ? named : "";
            // A name with localSheetId holds for one sheet alone. It is neither recorded nor given
            // a span, so it can neither hide a global name nor be removed by a patch.
            global = attribute(attrs, "localSheetId") == nullptr;
            inname = true;
            text.clear();
        }
    };
    reader.closed = [&](const char* element, std::size_t at, std::size_t end) {
        if (is(element, "sheets")) {
            book.sheetsend = end;
        } else if (is(element, "definedNames")) {
            book.definednames.end = end;
            // Unless the element is an empty-element tag, the last '<' before its end begins the
            // end tag, and new names are inserted there.
            book.namesclose = end > at && book.xml.compare(end - 2, 2, "/>") != 0 ? book.xml.rfind('<', end - 1) : NONE;
        } else if (is(element, "definedName")) {
            inname = false;
            if (global && !name.empty()) {
                book.names[name] = text;
                book.namespans.push_back({name, {at, end}});
            }
        } else if (is(element, "calcPr")) {
            book.calcpr = {at, end};
        }
    };
    reader.text = [&](const char* data, int length) {
        // expat may deliver one text in several pieces, so they are appended; clearing happens
        // when the name opens.
        if (inname && text.size() < PARTMAX) text.append(data, static_cast<std::size_t>(length));
    };
    return readxml(book.xml, book.part, reader, why);
}

// A name's text constant ("\"glqv-convert 1\"", "=\"x\""), "" quotes undone.
std::string constant(std::string text) {
    // Undoes what quoted() in patchedbook() writes. Text without quotes at both ends comes back as
    // it is, less a leading '='.
    if (!text.empty() && text[0] == '=') text.erase(0, 1);
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
    std::string out;
    for (std::size_t k = 1; k + 1 < text.size(); ++k) {
        out += text[k];
        // The first quote of a pair is kept and the second skipped: "a""b" with its outer quotes
        // gives a"b.
        if (text[k] == '"' && text[k + 1] == '"') ++k;
    }
    return out;
}

// "$B$12" at text[pos]; false when it is no cell reference.
bool readcell(const std::string& text, std::size_t& pos, int& row, int& column) {
    // Leaves pos after what was read, also on failure, and does not ask that the text ends there;
    // callers check that where it matters. "$B$12" gives column 2 and row 12.
    if (pos < text.size() && text[pos] == '$') ++pos;
    column = 0;
    std::size_t start = pos;
    // Three letters at most: in "BUDG1" the G stands where a digit is due, and the text is no
    // reference.
    while (pos < text.size() && pos - start < 3 && std::isalpha(static_cast<unsigned char>(text[pos])))
        column = column * 26 + (std::toupper(static_cast<unsigned char>(text[pos++])) - 'A' + 1);
    if (pos == start) return false;
    if (pos < text.size() && text[pos] == '$') ++pos;
    row = 0;
    std::size_t digits = pos;
    // Eight digits fit an int, so the row cannot overflow; row 0 is refused below.
    while (pos < text.size() && pos - digits < 8 && std::isdigit(static_cast<unsigned char>(text[pos])))
        row = row * 10 + (text[pos++] - '0');
    return pos > digits && row > 0;
}

// A sheet's name before "!" at text[pos] (quoted or not); pos moves past the "!".
std::string readtable(const std::string& text, std::size_t& pos) {
    std::string table;
    // A quoted name writes its own apostrophes doubled: 'IT''S' reads as IT'S. A single apostrophe
    // ends the name.
    if (pos < text.size() && text[pos] == '\'') {
        for (++pos; pos < text.size(); ++pos) {
            if (text[pos] == '\'') {
                if (pos + 1 < text.size() && text[pos + 1] == '\'') {
                    table += '\'';
                    ++pos;
                    continue;
                }
                ++pos;
                break;
            }
            table += text[pos];
        }
    } else {
        std::size_t bang = text.find('!', pos);
        // Without a "!" there is no sheet name: the result is empty and pos has not moved.
        if (bang == NONE) return "";
        table = text.substr(pos, bang - pos);
        pos = bang;
    }
    if (pos < text.size() && text[pos] == '!') ++pos;
    return table;
}

// A range name's text ("'BUDGET'!$A$1:$L$40") as an Area; an empty table when
// it names no range (deleted cells show as #REF!).
Area readarea(std::string text) {
    Area area;
    if (!text.empty() && text[0] == '=') text.erase(0, 1);
    // Checked first, because the sheet name before the lost reference may still be whole.
    if (text.find("#REF!") != NONE) return area;
    std::size_t pos = 0;
    std::string table = readtable(text, pos);
    if (table.empty() || !readcell(text, pos, area.top, area.left)) return Area();
    // A reference to one cell is an area of one cell, both corners the same.
    area.bottom = area.top;
    area.right = area.left;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        std::size_t at = pos;
        // The second corner may repeat the sheet name, as in 'A'!$A$1:'A'!$B$2; it is read to get
        // past it and not compared.
        if (text.find('!', pos) != NONE) readtable(text, at);
        pos = at;
        if (!readcell(text, pos, area.bottom, area.right)) return Area();
    }
    // Anything left over, such as a comma and a second range, means that the name is not one
    // rectangle. Corners in the wrong order are refused as well, so an Area with a table always
    // has top <= bottom and left <= right.
    if (pos != text.size() || area.bottom < area.top || area.right < area.left) return Area();
    area.table = table;
    return area;
}

// An exact match on any sheet wins over one that differs in case, which is why there are two
// passes. The pointer goes into book.sheets and holds as long as that list is not changed.
const Sheet* findsheet(const Book& book, const std::string& table) {
    for (const Sheet& sheet : book.sheets)
        if (sheet.name == table) return &sheet;
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (const Sheet& sheet : book.sheets)
        if (lower(sheet.name) == lower(table)) return &sheet;
    return nullptr;
}

// A cell of a worksheet part as written.
struct Cell {
    int row = 0, column = 0;
    // Kept apart from the text so that a cell without the s attribute can be written back without
    // one.
    bool hasstyle = false;
    std::string style, type;
    // These tell that the element was there, even if it was empty.
    bool hasformula = false, hasvalue = false, hasinline = false;
    std::string formula, value, inlinetext;
    std::string shared;          ///< a shared formula's index ("" for none)
    bool sharedmaster = false;   ///< the cell that holds the shared formula's text
    std::size_t at = 0, end = 0;
};

// A formula's relative references moved by `rows` and `columns` (the "$" parts stay).
std::string moved(const std::string& formula, int rows, int columns) {
    // Splits the formula into quoted text, words and the characters between them, and rewrites
    // just the words that are cell references. Moved by 2 rows and 1 column, "$A1+B$2" becomes
    // "$A3+C$2".
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
    std::string out;
    std::size_t pos = 0;
    while (pos < formula.size()) {
        char c = formula[pos];
        if (c == '"' || c == '\'') {  // a text constant, a quoted sheet name
            std::size_t end = pos + 1;
            // A doubled quote belongs to the text and is stepped over as two characters, so a
            // reference inside a text constant stays as it is. An unclosed quote runs to the
            // formula's end.
            while (end < formula.size() && !(formula[end] == c && (end + 1 >= formula.size() || formula[end + 1] != c)))
                end += formula[end] == c ? 2 : 1;
            end = std::min(end + 1, formula.size());
            out.append(formula, pos, end - pos);
            pos = end;
            continue;
        }
        if (!(word(c) || c == '$')) {
            out += c;
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < formula.size() && (word(formula[end]) || formula[end] == '$')) ++end;
        std::string token = formula.substr(pos, end - pos);
        // "LOG10(" has the form of a cell but is a function, and "Q1!" is the name of a sheet;
        // both must stay. The reference after the "!" is a word of its own and is moved.
        bool call = end < formula.size() && formula[end] == '(';
        bool sheet = end < formula.size() && formula[end] == '!';
        std::size_t at = 0;
        bool columnfixed = at < token.size() && token[at] == '$';
        if (columnfixed) ++at;
        std::size_t letters = at;
        int column = 0;
        while (at < token.size() && std::isalpha(static_cast<unsigned char>(token[at])) && at - letters < 3)
            column = column * 26 + (std::toupper(static_cast<unsigned char>(token[at++])) - 'A' + 1);
        bool lettersok = at > letters;
        bool rowfixed = at < token.size() && token[at] == '$';
        if (rowfixed) ++at;
        std::size_t digits = at;
        long row = 0;
        while (at < token.size() && std::isdigit(static_cast<unsigned char>(token[at])) && at - digits < 8)
            row = row * 10 + (token[at++] - '0');
        // The whole word has to be letters followed by digits. "TOTAL" stops after three letters
        // without a digit, and "12" has no letters; both are copied as they are.
        if (call || sheet || !lettersok || at == digits || at != token.size()) {
            out += token;
        } else {
            int newcolumn = columnfixed ? column : column + columns;
            long newrow = rowfixed ? row : row + rows;
            // A reference pushed off the sheet's top or left edge has no cell any more.
            if (newcolumn < 1 || newrow < 1) {
                out += "#REF!";
            } else {
                std::string name;
                // Letters are made from the last to the first; k - 1 is used because there is no
                // letter for zero. 28 gives B, then k = 1 gives A: "AB".
                for (int k = newcolumn; k > 0; k = (k - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (k - 1) % 26));
                out += (columnfixed ? "$" : "") + name + (rowfixed ? "$" : "") + std::to_string(newrow);
            }
        }
        pos = end;
    }
    return out;
}

struct Row {
    int r = 0;
    // startend is where the row's start tag ends; for an empty-element row it equals end.
    std::size_t at = 0, startend = 0, end = 0;
    std::vector<Cell> cells;
};

struct SheetXml {
    std::vector<Row> rows;
    Span data;                      // <sheetData> ... </sheetData>
    // dataclose is where the sheetData end tag begins, NONE when the element is an empty-element
    // tag.
    std::size_t datastartend = NONE, dataclose = NONE;
    Span dimension;
    std::string dimref, prefix;
};

// The handlers fill one cell at a time and add it to the last row when it closes. After the parse
// a second pass gives the cells of shared formulas their text, which needs all rows, as it starts
// from the cell that holds the formula.
bool readsheet(const std::string& xml, const std::string& name, SheetXml& sheet, std::string& why) {
    Reader reader;
    Cell cell;
    int nextrow = 1, nextcolumn = 1;
    // Points at a field of the cell being read while an f, v or t element is open and is null
    // otherwise, so the white space between elements goes nowhere.
    std::string* into = nullptr;  // the text being gathered
    // Counts open rPh elements, the phonetic guides; the t elements inside them are no part of the
    // cell's text.
    int phonetic = 0;
    bool incell = false;
    reader.opened = [&](const char* element, const char** attrs, std::size_t at, std::size_t end) {
        const char* local_ = local(element);
        if (std::strcmp(local_, "sheetData") == 0) {
            sheet.data.at = at;
            sheet.datastartend = end;
            sheet.prefix = prefixof(element);
        } else if (std::strcmp(local_, "dimension") == 0) {
            const char* ref = attribute(attrs, "ref");
            sheet.dimension.at = at;
            if (ref) sheet.dimref = ref;
        } else if (std::strcmp(local_, "row") == 0) {
            Row row;
            const char* r = attribute(attrs, "r");
            long number = r ? std::strtol(r, nullptr, 10) : nextrow;
            // The r attribute may be left out: a row without one follows the row before it, so
            // after row 7 it is row 8. A number outside the sheet is treated the same way.
            row.r = number > 0 && number <= ROWSMAX ? static_cast<int>(number) : nextrow;
            nextrow = row.r + 1;
            nextcolumn = 1;
            row.at = at;
            row.startend = end;
            sheet.rows.push_back(row);
        } else if (std::strcmp(local_, "c") == 0 && !sheet.rows.empty()) {
            // Starting from an empty Cell keeps the style, type and formula of the previous cell
            // out of this one.
            cell = Cell();
            incell = true;
            cell.at = at;
            const char* r = attribute(attrs, "r");
            std::string ref = r ? r : "";
            std::size_t pos = 0;
            // The reference has to be read to its last character. Otherwise the cell stands right
            // after the one before it, or in column A at the start of a row.
            if (!(r && readcell(ref, pos, cell.row, cell.column) && pos == ref.size())) {
                cell.row = sheet.rows.back().r;
                cell.column = nextcolumn;
            }
            nextcolumn = cell.column + 1;
            const char* s = attribute(attrs, "s");
            const char* t = attribute(attrs, "t");
            cell.hasstyle = s != nullptr;
            if (s) cell.style = s;
            if (t) cell.type = t;
        } else if (incell && std::strcmp(local_, "f") == 0) {
            cell.hasformula = true;
            const char* t = attribute(attrs, "t");
            const char* si = attribute(attrs, "si");
            if (t && std::strcmp(t, "shared") == 0 && si) {
                cell.shared = si;
                // In a shared formula just the first cell carries the range it covers, so the ref
                // attribute marks it.
                cell.sharedmaster = attribute(attrs, "ref") != nullptr;
            }
            into = &cell.formula;
        } else if (incell && std::strcmp(local_, "v") == 0) {
            cell.hasvalue = true;
            into = &cell.value;
        } else if (incell && std::strcmp(local_, "is") == 0) {
            cell.hasinline = true;
        } else if (incell && std::strcmp(local_, "rPh") == 0) {
            ++phonetic;
        } else if (incell && cell.hasinline && std::strcmp(local_, "t") == 0 && phonetic == 0) {
            into = &cell.inlinetext;
        }
    };
    reader.closed = [&](const char* element, std::size_t at, std::size_t end) {
        const char* local_ = local(element);
        if (std::strcmp(local_, "sheetData") == 0) {
            sheet.data.end = end;
            // For an empty-element tag the element ends with its start tag, and there is no place
            // between two tags to write to.
            sheet.dataclose = end > sheet.datastartend ? xml.rfind('<', end - 1) : NONE;
            if (sheet.dataclose != NONE && sheet.dataclose < sheet.datastartend) sheet.dataclose = NONE;
        } else if (std::strcmp(local_, "dimension") == 0) {
            sheet.dimension.end = end;
        } else if (std::strcmp(local_, "row") == 0 && !sheet.rows.empty()) {
            sheet.rows.back().end = end;
        } else if (std::strcmp(local_, "c") == 0 && incell) {
            cell.end = end;
            sheet.rows.back().cells.push_back(cell);
            incell = false;
        } else if (std::strcmp(local_, "rPh") == 0 && phonetic > 0) {
            --phonetic;
        } else if (std::strcmp(local_, "f") == 0 || std::strcmp(local_, "v") == 0 || std::strcmp(local_, "t") == 0) {
            into = nullptr;
        }
        (void)at;
    };
    reader.text = [&](const char* data, int length) {
        if (into && into->size() < PARTMAX) into->append(data, static_cast<std::size_t>(length));
    };
    if (!readxml(xml, name, reader, why)) return false;
    // A shared formula's cells other than its first hold no text: theirs is the
    // first one's, its references moved as far as the cell is from it.
    std::map<std::string, const Cell*> masters;
    // The pointers stay valid because sheet.rows no longer grows. If two cells claim the same
    // index, the first one is kept.
    for (const Row& row : sheet.rows)
        for (const Cell& c : row.cells)
            if (c.sharedmaster) masters.emplace(c.shared, &c);
    for (Row& row : sheet.rows)
        for (Cell& c : row.cells) {
            if (c.shared.empty() || c.sharedmaster) continue;
            auto master = masters.find(c.shared);
            // With "A2*2" in B2, the cell B5 lies 3 rows below and gets "A5*2". The first cell's
            // own text is not touched, so the order of the cells does not matter. An index without
            // a first cell gives a text that is no formula, such as "#shared 3".
            c.formula = master == masters.end() ? "#shared " + c.shared
                                                : moved(master->second->formula, c.row - master->second->row,
                                                        c.column - master->second->column);
        }
    // Without sheetData a patch would have no place for its rows, so the sheet is refused here.
    if (sheet.data.at == NONE) {
        why = name + " holds no cells (no sheetData)";
        return false;
    }
    return true;
}

bool readstrings(const std::string& xml, const std::string& name, std::vector<std::string>& strings,
                 std::string& why) {
    Reader reader;
    bool intext = false;
    int phonetic = 0;
    reader.opened = [&](const char* element, const char**, std::size_t, std::size_t) {
        // Each si makes an entry, even an empty one, because cells refer to strings by their
        // position. The t elements of its runs are joined into one text.
        if (is(element, "si")) strings.emplace_back();
        else if (is(element, "rPh")) ++phonetic;
        else if (is(element, "t") && phonetic == 0 && !strings.empty()) intext = true;
    };
    reader.closed = [&](const char* element, std::size_t, std::size_t) {
        if (is(element, "rPh") && phonetic > 0) --phonetic;
        if (is(element, "t")) intext = false;
    };
    std::size_t total = 0;
    reader.text = [&](const char* data, int length) {
        total += static_cast<std::size_t>(length);
        // Beyond the limit text is dropped, but entries are still made, so the positions hold.
        if (intext && total < PARTMAX) strings.back().append(data, static_cast<std::size_t>(length));
    };
    return readxml(xml, name, reader, why);
}

// The cell's content as a BookCell; false for a cell without content.
bool contentof(const Cell& cell, const std::vector<std::string>& strings, BookCell& out) {
    out.row = cell.row;
    out.column = cell.column;
    out.style = cell.style;
    // A formula comes first: its content is the formula's text, whatever value is stored with it,
    // so a recalculated result alone makes no difference.
    if (cell.hasformula) {
        out.kind = CELLFORMULA;
        out.text = cell.formula;
        return true;
    }
    if (cell.type == "inlineStr") {
        out.kind = CELLLABEL;
        out.text = cell.inlinetext;
        return cell.hasinline;
    }
    // A cell that has just a style counts as empty; its place and style have been filled in all
    // the same.
    if (!cell.hasvalue) return false;
    if (cell.type == "s") {
        std::size_t index = static_cast<std::size_t>(std::strtoul(cell.value.c_str(), nullptr, 10));
        out.kind = CELLLABEL;
        // An index beyond the table gives an empty label instead of a failure.
        out.text = index < strings.size() ? strings[index] : "";
        return true;
    }
    // Anything but a text or an error goes as a number, including a boolean, stored as 0 or 1.
    out.kind = cell.type == "str" || cell.type == "e" ? CELLLABEL : CELLNUMBER;
    out.text = cell.value;
    return true;
}

// A workbook open for its cells: the workbook part and the tables' parts as read.
struct Opened {
    Book book;
    std::vector<std::string> strings;
    bool stringsread = false;
};

bool strings(const std::string& bytes, Opened& opened, std::string& why) {
    // A workbook without a table of strings is in order: the list stays empty.
    if (opened.stringsread || opened.book.strings.empty()) return true;
    std::string xml;
    // Set before the read, so the strings are not appended a second time when another table is
    // opened.
    opened.stringsread = true;
    return readpart(bytes, opened.book.strings, xml, why) &&
           readstrings(xml, opened.book.strings, opened.strings, why);
}

// The part of the table and its cells; false with what is wrong.
bool tablecells(const std::string& bytes, Opened& opened, const std::string& table, std::string& part,
                std::string& xml, SheetXml& sheet, std::string& why) {
    const Sheet* found = findsheet(opened.book, table);
    if (found == nullptr) {
        why = "it has no sheet " + table;
        return false;
    }
    part = found->part;
    // The first step that fails ends the chain, and its message is the one left in why. The
    // strings are read last and just once for each workbook.
    return readpart(bytes, part, xml, why) && readsheet(xml, part, sheet, why) && strings(bytes, opened, why);
}

// ----- The styles: a fresh cell's format carried into the old workbook.

struct Section {
    Span span;
    std::size_t startend = NONE, close = NONE;  // end of its start tag; its end tag
    // A child's position in this list is the index by which cell formats refer to it (fontId,
    // fillId) or cells do (s).
    std::vector<Span> children;
};

struct Styles {
    std::string part, xml, prefix;
    // The end of the root's start tag, where numFmts goes in a workbook that has none.
    std::size_t sheetstartend = NONE;
    Section numfmts, fonts, fills, borders, xfs;
    std::map<int, std::string> formats;  // numFmtId: formatCode
};

// Works by depth: 1 is the root, 2 a section, 3 one of its entries. Elements further down, such as
// the parts of a font, belong to the text of their entry.
bool readstyles(const std::string& xml, const std::string& name, Styles& styles, std::string& why) {
    styles.xml = xml;
    Reader reader;
    int depth = 0;
    Section* current = nullptr;
    auto section = [&styles](const char* element) -> Section* {
        const char* l = local(element);
        if (std::strcmp(l, "numFmts") == 0) return &styles.numfmts;
        if (std::strcmp(l, "fonts") == 0) return &styles.fonts;
        if (std::strcmp(l, "fills") == 0) return &styles.fills;
        if (std::strcmp(l, "borders") == 0) return &styles.borders;
        if (std::strcmp(l, "cellXfs") == 0) return &styles.xfs;
        return nullptr;
    };
    reader.opened = [&](const char* element, const char** attrs, std::size_t at, std::size_t end) {
        ++depth;
        if (depth == 1) {
            styles.prefix = prefixof(element);
            styles.sheetstartend = end;
        } else if (depth == 2) {
            current = section(element);
            if (current) {
                current->span.at = at;
                current->startend = end;
            }
        } else if (depth == 3 && current == &styles.numfmts && is(element, "numFmt")) {
            const char* id = attribute(attrs, "numFmtId");
            const char* code = attribute(attrs, "formatCode");
            if (id && code) styles.formats[count(id)] = code;
        }
    };
    reader.closed = [&](const char*, std::size_t at, std::size_t end) {
        // The depth is counted down at the end, so here it is still that of the closing element.
        // Without that, entries would be taken for sections.
        if (depth == 3 && current) current->children.push_back({at, end});
        if (depth == 2 && current) {
            current->span.end = end;
            current->close = end > current->startend ? styles.xml.rfind('<', end - 1) : NONE;
            if (current->close != NONE && current->close < current->startend) current->close = NONE;
            current = nullptr;
        }
        --depth;
    };
    styles.part = name;
    return readxml(xml, name, reader, why);
}

std::string raw(const Styles& styles, const Span& span) { return styles.xml.substr(span.at, span.end - span.at); }

// The value of an attribute in an element's text; "" when it has none.
std::string attrvalue(const std::string& element, const std::string& name) {
    // The leading blank and the opening quote make sure that a whole attribute name matches; the 3
    // steps over blank, "=" and quote. The first match counts, and the start tag comes before any
    // child.
    std::size_t at = element.find(" " + name + "=\"");
    if (at == NONE) return "";
    at += name.size() + 3;
    return element.substr(at, element.find('"', at) - at);
}

// The element's text with the attribute set (added to its start tag where missing).
std::string withattr(std::string element, const std::string& name, const std::string& value) {
    std::size_t at = element.find(" " + name + "=\"");
    if (at != NONE) {
        at += name.size() + 3;
        element.replace(at, element.find('"', at) - at, value);
        return element;
    }
    std::size_t end = element.find('>');
    // The attribute goes before the slash of an empty-element tag, not between the slash and the
    // '>'.
    if (end != NONE && end > 0 && element[end - 1] == '/') --end;
    element.insert(end, " " + name + "=\"" + value + "\"");
    return element;
}

// Carries the cell formats of a fresh workbook into an old one, each at most once.
struct Carrier {
    const Styles* fresh = nullptr;
    // Not const, because numformat() records the formats it adds here.
    Styles* old = nullptr;
    // False until start() has found the old styles fit to extend; style() and reformat() then
    // return "" and callers keep what the cell has.
    bool usable = false;
    // Also remembers, as "", a style that could not be carried.
    std::map<std::string, std::string> done;  // fresh s: old s
    // The elements to append, each followed by a newline that same() uses to tell them apart and
    // grow() takes out again; numfmts is written without it.
    std::string fonts, fills, borders, xfs, numfmts;
    int addedfonts = 0, addedfills = 0, addedborders = 0, addedxfs = 0, addednumfmts = 0;
    // Ids below 164 are kept for built-in number formats, so custom ones start here.
    int nextformat = 164;

    void start() {
        // Elements are copied as the fresh workbook writes them, without a prefix, so the old part
        // must not use one. Each of the four sections needs an end tag before which entries can be
        // added.
        usable = old->prefix.empty() && old->fonts.close != NONE && old->fills.close != NONE &&
                 old->borders.close != NONE && old->xfs.close != NONE;
        // New ids start after the highest one in use: with 164 and 170 taken, the next is 171.
        for (const auto& [id, code] : old->formats) nextformat = std::max(nextformat, id + 1);
    }

    // The index of an element in the old section the same as `element`, or of
    // one appended as a copy of it.
    std::string same(const std::string& element, const Section& to, std::string& into, int& added) {
        // Entries are compared as text, so equal formats written differently count as two. The
        // search covers the old entries and then those added earlier, which number on from them:
        // with 5 old fonts and 2 added, a third gets index 7.
        for (std::size_t k = 0; k < to.children.size(); ++k)
            if (raw(*old, to.children[k]) == element) return std::to_string(k);
        for (std::size_t at = 0, k = 0; at < into.size(); ++k) {
            std::size_t next = into.find('\n', at);
            if (into.compare(at, next - at, element) == 0) return std::to_string(to.children.size() + k);
            at = next + 1;
        }
        into += element + "\n";
        return std::to_string(to.children.size() + static_cast<std::size_t>(added++));
    }

    // The same for the fresh section's k-th child.
    std::string carry(const Section& from, const Section& to, std::size_t k, std::string& into, int& added) {
        // An index without an entry falls back to the section's first one.
        if (k >= from.children.size()) return "0";
        return same(raw(*fresh, from.children[k]), to, into, added);
    }

    // The old workbook's s for the fresh workbook's s; "" when it cannot be carried.
    std::string style(const std::string& s) {
        if (!usable || s.empty()) return "";
        // Many cells share a style, so each one is worked out once.
        auto at = done.find(s);
        if (at != done.end()) return at->second;
        std::size_t k = static_cast<std::size_t>(count(s));
        if (k >= fresh->xfs.children.size()) return done[s] = "";
        std::string xf = raw(*fresh, fresh->xfs.children[k]);
        auto index = [&xf](const char* name) { return static_cast<std::size_t>(count(attrvalue(xf, name))); };
        // A cell format names its font, fill and border by index, and those indexes mean something
        // else in the old workbook. Each is read from xf, carried over and put back before the
        // whole format is looked up or added.
        xf = withattr(xf, "fontId", carry(fresh->fonts, old->fonts, index("fontId"), fonts, addedfonts));
        xf = withattr(xf, "fillId", carry(fresh->fills, old->fills, index("fillId"), fills, addedfills));
        xf = withattr(xf, "borderId", carry(fresh->borders, old->borders, index("borderId"), borders, addedborders));
        // The named cell styles are not carried, so the format is tied to the old workbook's first
        // one.
        xf = withattr(xf, "xfId", "0");
        // Last of the attributes; numformat() needs the fresh id still standing in xf.
        xf = withattr(xf, "numFmtId", numformat(xf));
        return done[s] = same(xf, old->xfs, xfs, addedxfs);
    }

    // The old workbook's numFmtId for the number format of the fresh xf.
    std::string numformat(const std::string& xf) {
        int format = count(attrvalue(xf, "numFmtId"));
        // Built-in formats have the same id in both workbooks and need no definition.
        if (format < 164) return std::to_string(format);
        auto code = fresh->formats.find(format);
        int id = -1;
        for (const auto& [oldid, oldcode] : old->formats)
            if (code != fresh->formats.end() && oldcode == code->second) id = oldid;
        if (id < 0 && code != fresh->formats.end()) {
            id = nextformat++;
            // Recorded so that the next cell with this code finds the id instead of adding the
            // format again.
            old->formats[id] = code->second;
            numfmts += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + escaped(code->second, true) +
                       "\"/>";
            ++addednumfmts;
        }
        // An id without a definition falls back to 0, the general format.
        return std::to_string(id < 0 ? 0 : id);
    }

    // The old workbook's s for a cell of its style `own` that takes the number
    // format of the fresh workbook's s: its own xf with the fresh numFmt; "" when
    // it cannot be made.
    std::string reformat(const std::string& own, const std::string& s) {
        if (!usable || s.empty()) return "";
        std::size_t k = static_cast<std::size_t>(count(s));
        // A cell without an s attribute uses the first cell format, so that is the one to start
        // from.
        std::size_t mine = own.empty() ? 0 : static_cast<std::size_t>(count(own));
        if (k >= fresh->xfs.children.size() || mine >= old->xfs.children.size()) return "";
        std::string xf = raw(*old, old->xfs.children[mine]);
        std::string format = numformat(raw(*fresh, fresh->xfs.children[k]));
        // The cell already shows this number format and keeps its style; no entry is added.
        if (attrvalue(xf, "numFmtId") == format) return own;
        xf = withattr(withattr(xf, "numFmtId", format), "applyNumberFormat", "1");
        return same(xf, old->xfs, xfs, addedxfs);
    }
};

// Replaces the bytes from at to end with text; at == end inserts, and an empty text deletes.
struct Edit {
    std::size_t at, end;
    std::string text;
};

std::string applied(const std::string& xml, std::vector<Edit> edits) {
    // The sort must be stable: several edits may insert at the same place, and they have to come
    // out in the order in which they were pushed.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
    std::string out;
    std::size_t pos = 0;
    for (const Edit& edit : edits) {
        // An edit that begins inside one already applied is skipped, as its bytes have been
        // replaced.
        if (edit.at < pos) continue;
        out.append(xml, pos, edit.at - pos);
        out += edit.text;
        pos = edit.end;
    }
    out.append(xml, pos, NONE);
    return out;
}

// The section's start tag with its count, and the new children before its end.
void grow(const Styles& styles, const Section& section, int added, const std::string& children,
          std::vector<Edit>& edits) {
    if (added == 0) return;
    std::string start = styles.xml.substr(section.span.at, section.startend - section.span.at);
    // The count covers old and new entries: 10 children and 2 added give 12.
    start = withattr(start, "count", std::to_string(section.children.size() + static_cast<std::size_t>(added)));
    edits.push_back({section.span.at, section.startend, start});
    std::string elements = children;
    elements.erase(std::remove(elements.begin(), elements.end(), '\n'), elements.end());
    edits.push_back({section.close, section.close, elements});
}

std::string patchedstyles(Carrier& carrier) {
    const Styles& old = *carrier.old;
    std::vector<Edit> edits;
    // Number formats are pushed before the other sections. When numFmts is new, it goes right
    // after the root's start tag, where the next section may begin as well, and the stable order
    // then keeps it in front. An empty-element numFmts is replaced whole.
    if (carrier.addednumfmts > 0) {
        if (old.numfmts.close != NONE)
            grow(old, old.numfmts, carrier.addednumfmts, carrier.numfmts, edits);
        else if (old.numfmts.span.at == NONE)
            edits.push_back({old.sheetstartend, old.sheetstartend,
                             "<numFmts count=\"" + std::to_string(carrier.addednumfmts) + "\">" + carrier.numfmts +
                                 "</numFmts>"});
        else
            edits.push_back({old.numfmts.span.at, old.numfmts.span.end,
                             "<numFmts count=\"" + std::to_string(carrier.addednumfmts) + "\">" + carrier.numfmts +
                                 "</numFmts>"});
    }
    grow(old, old.fonts, carrier.addedfonts, carrier.fonts, edits);
    grow(old, old.fills, carrier.addedfills, carrier.fills, edits);
    grow(old, old.borders, carrier.addedborders, carrier.borders, edits);
    grow(old, old.xfs, carrier.addedxfs, carrier.xfs, edits);
    return applied(old.xml, edits);
}

// ----- The worksheet patched.

std::string cellname(int row, int column) {
    std::string letters;
    for (int c = column; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row);
}

// The fresh cell written at its place with the style attribute `style`.
std::string newcell(const std::string& p, const Cell& fresh, const BookCell& content, const std::string& style) {
    std::string head = "<" + p + "c r=\"" + cellname(fresh.row, fresh.column) + "\"" +
                       (style.empty() ? "" : " s=\"" + style + "\"");
    if (fresh.hasformula) {
        // The type describes the stored result, so it is kept for a text, an error or a boolean; a
        // number needs none.
        std::string type = fresh.type == "str" || fresh.type == "e" || fresh.type == "b" ? fresh.type : "";
        return head + (type.empty() ? "" : " t=\"" + type + "\"") + "><" + p + "f>" + escaped(fresh.formula, false) +
               "</" + p + "f>" + (fresh.hasvalue ? "<" + p + "v>" + escaped(fresh.value, false) + "</" + p + "v>" : "") +
               "</" + p + "c>";
    }
    // A label is written into the cell itself, because its index in the fresh workbook's table of
    // strings would point to another text in the old one. The space attribute keeps blanks at
    // either end.
    if (content.kind == CELLLABEL)
        return head + " t=\"inlineStr\"><" + p + "is><" + p + "t xml:space=\"preserve\">" +
               escaped(content.text, false) + "</" + p + "t></" + p + "is></" + p + "c>";
    return head + "><" + p + "v>" + escaped(fresh.value, false) + "</" + p + "v></" + p + "c>";
}

std::string withoutspans(std::string tag) {
    // The attribute tells which columns the row uses and may be left out; dropping it is simpler
    // than widening it when cells are added. The 8 is the length of the text searched for, the 1
    // takes the closing quote.
    std::size_t at = tag.find(" spans=\"");
    if (at != NONE) tag.erase(at, tag.find('"', at + 8) + 1 - at);
    return tag;
}

struct FreshTable {
    std::map<std::pair<int, int>, std::pair<Cell, BookCell>> cells;  // with content
};

// The old sheet's XML with the changes of one table made.
std::string patchedsheet(const std::string& xml, const SheetXml& sheet, const FreshTable& fresh,
                         const std::vector<CellChange>& changes, Carrier& carrier) {
    const std::string& p = sheet.prefix;
    // Sorted by row and then column, as the sheet is written. The pointers lead into changes, and
    // of two changes to one cell the later one counts.
    std::map<int, std::map<int, const CellChange*>> byrow;
    int lastrow = 0, lastcolumn = 0;
    for (const CellChange& change : changes) {
        byrow[change.row][change.column] = &change;
        lastrow = std::max(lastrow, change.row);
        lastcolumn = std::max(lastcolumn, change.column);
    }
    // Gives the text a changed cell gets, "" for none; had is the old cell or null when there was
    // none there.
    auto written = [&](const CellChange& change, const Cell* had) -> std::string {
        auto at = fresh.cells.find({change.row, change.column});
        if (change.action != CHANGECLEAR && at != fresh.cells.end()) {
            const std::string& freshstyle = at->second.first.style;
            // A new cell takes the fresh style. An old one keeps its own, and a restyle exchanges
            // just its number format, so formatting done by hand in the old workbook survives.
            std::string carried = !had ? carrier.style(freshstyle)
                                  : change.action == CHANGERESTYLE ? carrier.reformat(had->hasstyle ? had->style : "", freshstyle)
                                                                   : "";
            std::string style = had && carried.empty() ? (had->hasstyle ? had->style : "") : carried;
            return newcell(p, at->second.first, at->second.second, style);
        }
        // A cell that loses its content stays as an empty one if it has a style, so its format is
        // not lost.
        if (had && had->hasstyle)
            return "<" + p + "c r=\"" + cellname(change.row, change.column) + "\" s=\"" + had->style + "\"/>";
        return "";
    };
    auto newrow = [&](int r, const std::map<int, const CellChange*>& cells) {
        std::string out;
        for (const auto& [column, change] : cells) out += written(*change, nullptr);
        // A row whose changes write nothing is not created.
        return out.empty() ? out : "<" + p + "row r=\"" + std::to_string(r) + "\">" + out + "</" + p + "row>";
    };
    // A shared formula whose first cell changes: its other cells get their own text.
    std::set<std::string> broken;
    for (const Row& row : sheet.rows)
        for (const Cell& cell : row.cells) {
            auto at = byrow.find(row.r);
            // The other cells of such a group depend on this one's text, so any change to it makes
            // them orphans, even in rows without changes.
            if (cell.sharedmaster && at != byrow.end() && at->second.count(cell.column) > 0) broken.insert(cell.shared);
        }
    auto orphan = [&broken](const Cell& cell) {
        return !cell.shared.empty() && !cell.sharedmaster && broken.count(cell.shared) > 0;
    };
    // readsheet() has already worked out this cell's formula from the first cell, so it can be
    // written as an ordinary one; style, type and stored value stay.
    auto ownformula = [&p](const Cell& cell) {
        std::string type = cell.type.empty() ? "" : " t=\"" + cell.type + "\"";
        return "<" + p + "c r=\"" + cellname(cell.row, cell.column) + "\"" +
               (cell.hasstyle ? " s=\"" + cell.style + "\"" : "") + type + "><" + p + "f>" +
               escaped(cell.formula, false) + "</" + p + "f>" +
               (cell.hasvalue ? "<" + p + "v>" + escaped(cell.value, false) + "</" + p + "v>" : "") + "</" + p + "c>";
    };
    const std::map<int, const CellChange*> none;
    // The rows and the cells of a row rebuilt keep the text between them as read.
    std::string rows;
    // Old rows and changes are walked side by side, which relies on the sheet listing its rows in
    // ascending order.
    auto pending = byrow.begin();
    std::size_t gap = sheet.rows.empty() ? 0 : sheet.rows.front().at;
    for (const Row& row : sheet.rows) {
        // Changed rows that the sheet does not have go before the next higher one: with rows 3 and
        // 7, a change in row 5 is written before row 7.
        for (; pending != byrow.end() && pending->first < row.r; ++pending) rows += newrow(pending->first, pending->second);
        rows.append(xml, gap, row.at - gap);
        gap = row.end;
        bool changed = pending != byrow.end() && pending->first == row.r;
        // A row without changes or orphans is copied byte for byte, including whatever the reader
        // does not know about.
        if (!changed && std::none_of(row.cells.begin(), row.cells.end(), orphan)) {
            rows.append(xml, row.at, row.end - row.at);
            continue;
        }
        const auto& cells = changed ? pending->second : none;
        if (changed) ++pending;
        std::string start = xml.substr(row.at, row.startend - row.at);
        // An empty-element row is opened so that cells fit into it; its end tag is then written
        // below.
        bool empty = start.size() >= 2 && start.compare(start.size() - 2, 2, "/>") == 0;
        if (empty) start = start.substr(0, start.size() - 2) + ">";
        std::string inner;
        auto change = cells.begin();
        bool added = false;
        std::size_t between = row.startend;
        for (const Cell& cell : row.cells) {
            inner.append(xml, between, cell.at - between);
            between = cell.end;
            // New cells go in front of the first old cell to their right, which keeps the columns
            // ascending: a change in C comes between B and D.
            for (; change != cells.end() && change->first < cell.column; ++change) {
                std::string made = written(*change->second, nullptr);
                added = added || !made.empty();
                inner += made;
            }
            if (change != cells.end() && change->first == cell.column) {
                inner += written(*change->second, &cell);
                ++change;
            } else if (orphan(cell)) {
                inner += ownformula(cell);
            } else {
                inner.append(xml, cell.at, cell.end - cell.at);
            }
        }
        // What is left lies to the right of the last old cell.
        for (; change != cells.end(); ++change) {
            std::string made = written(*change->second, nullptr);
            added = added || !made.empty();
            inner += made;
        }
        // Without new content in the way, the rest of the old row, its end tag included, is taken
        // as it was.
        std::string end = empty ? "</" + p + "row>" : xml.substr(between, row.end - between);
        rows += (added ? withoutspans(start) : start) + inner + end;
    }
    for (; pending != byrow.end(); ++pending) rows += newrow(pending->first, pending->second);

    std::vector<Edit> edits;
    std::size_t first = sheet.rows.empty() ? NONE : sheet.rows.front().at;
    std::size_t last = sheet.rows.empty() ? NONE : sheet.rows.back().end;
    if (sheet.dataclose == NONE) {  // <sheetData/>
        std::string start = xml.substr(sheet.data.at, sheet.datastartend - sheet.data.at);
        // The last two characters are the "/>" of the tag, replaced so that the rows can follow.
        start = start.substr(0, start.size() - 2) + ">";
        edits.push_back({sheet.data.at, sheet.data.end, start + rows + "</" + p + "sheetData>"});
    } else if (first == NONE) {
        edits.push_back({sheet.datastartend, sheet.dataclose, rows});
    } else {
        // rows holds everything from the first old row to the last, including the text between
        // them, so it replaces exactly that stretch.
        edits.push_back({first, last, rows});
    }
    if (sheet.dimension.at != NONE && sheet.dimension.end != NONE && !sheet.dimref.empty() && lastrow > 0) {
        std::string ref = sheet.dimref;
        std::size_t colon = ref.find(':');
        std::string tail = colon == NONE ? ref : ref.substr(colon + 1);
        std::size_t pos = 0;
        int row = 0, column = 0, top = 1, left = 1;
        std::string head = colon == NONE ? ref : ref.substr(0, colon);
        std::size_t hpos = 0;
        if (readcell(head, hpos, top, left) && readcell(tail, pos, row, column)) {
            // The used range only grows: "A1:F20" with a change in H12 becomes "A1:H20". Its first
            // corner stays, and a reference to a single cell serves as both corners.
            std::string now = cellname(top, left) + ":" + cellname(std::max(row, lastrow), std::max(column, lastcolumn));
            std::string tag = xml.substr(sheet.dimension.at, sheet.dimension.end - sheet.dimension.at);
            edits.push_back({sheet.dimension.at, sheet.dimension.end, withattr(tag, "ref", now)});
        }
    }
    return applied(xml, edits);
}

// The workbook part with the converter's names set and a recalculation on loading asked for.
std::string patchedbook(const Book& book, const BookNames& names) {
    const std::string& p = book.prefix;
    std::vector<Edit> edits;
    // Recognises the names that are written anew below. After the record's name there must be
    // digits and nothing else, so a user's name that merely begins like it is kept.
    auto ours = [](const std::string& name) {
        if (name == AREANAMES[AREASHEET] || name == AREANAMES[AREASUMMARY] || name == SOURCENAME) return true;
        std::size_t n = std::strlen(RECORDNAME);
        if (name.compare(0, n, RECORDNAME) != 0 || name.size() == n) return false;
        return std::all_of(name.begin() + static_cast<long>(n), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The old definitions go first in any case; a name without a new value is thereby removed.
    for (const auto& [name, span] : book.namespans)
        if (ours(name)) edits.push_back({span.at, span.end, ""});
    auto defined = [&p](const std::string& name, const std::string& value) {
        return "<" + p + "definedName name=\"" + name + "\">" + escaped(value, false) + "</" + p + "definedName>";
    };
    // Doubles the quotes inside the text, which constant() undoes when the workbook is scanned.
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
        return out + "\"";
    };
    std::string added;
    for (int area = 0; area < AREAS; ++area) {
        const Area& box = names.area[area];
        if (box.bottom <= 0 || box.table.empty()) continue;
        // The sheet name is quoted whether it needs it or not, with its apostrophes doubled.
        std::string table = "'";
        for (char c : box.table) table += c == '\'' ? std::string("''") : std::string(1, c);
        auto absolute = [](int row, int column) {
            std::string name = cellname(row, column);
            // Splits the name at its first digit to set both "$" signs: "L40" becomes "$L$40".
            std::size_t digits = name.find_first_of("0123456789");
            return "$" + name.substr(0, digits) + "$" + name.substr(digits);
        };
        added += defined(AREANAMES[area], table + "'!" + absolute(box.top, box.left) + ":" +
                                              absolute(box.bottom, box.right));
    }
    if (!names.source.empty()) added += defined(SOURCENAME, quoted(names.source));
    // The record is cut into pieces numbered from 1, and scanxlsx() joins them until a number is
    // missing. Cutting comes before the quotes are doubled, so a pair is never split; an empty
    // record writes no name.
    for (std::size_t k = 0, n = 1; k < names.record.size(); k += RECORDPIECE, ++n)
        added += defined(RECORDNAME + std::to_string(n), quoted(names.record.substr(k, RECORDPIECE)));
    std::size_t after;  // where calcPr goes when there is none
    // Three cases: a definedNames with an end tag gets the names before it, an empty-element one
    // is replaced, and without one a new element follows the sheets.
    if (book.namesclose != NONE) {
        edits.push_back({book.namesclose, book.namesclose, added});
        after = book.definednames.end;
    } else if (book.definednames.at != NONE) {
        edits.push_back({book.definednames.at, book.definednames.end,
                         "<" + p + "definedNames>" + added + "</" + p + "definedNames>"});
        after = book.definednames.end;
    } else {
        after = book.sheetsend;
        edits.push_back({after, after, "<" + p + "definedNames>" + added + "</" + p + "definedNames>"});
    }
    if (book.calcpr.at != NONE) {
        std::string tag = book.xml.substr(book.calcpr.at, book.calcpr.end - book.calcpr.at);
        edits.push_back({book.calcpr.at, book.calcpr.end, withattr(tag, "fullCalcOnLoad", "1")});
    } else if (after != NONE) {
        // May go to the same place as a new definedNames. It is pushed later, so applied() writes
        // it after that element, the order the format asks for.
        edits.push_back({after, after, "<" + p + "calcPr fullCalcOnLoad=\"1\"/>"});
    }
    return applied(book.xml, edits);
}

}  // namespace

bool canrefresh() { return true; }

bool scanxlsx(const std::string& bytes, BookScan& scan, std::string& why) {
    // Nothing of an earlier scan is left in the result, even when this one fails.
    scan = BookScan();
    Opened opened;
    if (!readbook(bytes, opened.book, why)) return false;
    const auto& names = opened.book.names;
    auto named = [&names](const std::string& name) {
        auto at = names.find(name);
        return at == names.end() ? std::string() : at->second;
    };
    // The mark is just reported; a workbook without it is still read to the end, and the caller
    // decides.
    scan.marked = constant(named(MARKNAME)) == MARKVALUE;
    scan.source = constant(named(SOURCENAME));
    for (int n = 1; names.count(RECORDNAME + std::to_string(n)) > 0; ++n)
        scan.record += constant(named(RECORDNAME + std::to_string(n)));
    for (int area = 0; area < AREAS; ++area) {
        std::string text = named(AREANAMES[area]);
        if (text.empty()) continue;
        Area box = readarea(text);
        // An area on a sheet that is gone counts as no area, not as a failure to read the
        // workbook.
        if (!box.table.empty() && findsheet(opened.book, box.table) == nullptr) box = Area();
        scan.area[area] = box;
        if (box.table.empty()) continue;
        std::string part, xml;
        SheetXml sheet;
        if (!tablecells(bytes, opened, box.table, part, xml, sheet, why)) return false;
        for (const Row& row : sheet.rows)
            for (const Cell& cell : row.cells) {
                BookCell content;
                content.area = area;
                // Takes each cell with content on the area's sheet, also those outside its box.
                if (contentof(cell, opened.strings, content)) scan.cells.push_back(content);
            }
    }
    // Cells may be written in any order; afterwards they are sorted by area, row and column.
    std::stable_sort(scan.cells.begin(), scan.cells.end(), [](const BookCell& a, const BookCell& b) {
        return std::tie(a.area, a.row, a.column) < std::tie(b.area, b.row, b.column);
    });
    return true;
}

// The parts are first worked out in memory and then put into a copy of the old package, so
// whatever is not named in parts stays as it was.
bool patchxlsx(const std::string& old, const std::string& fresh, const std::vector<CellChange>& changes,
               const BookNames& names, std::string& out, std::string& why) {
    Opened was, made;
    if (!readbook(old, was.book, why)) return false;
    std::vector<std::pair<std::string, std::string>> parts;  // part: new text
    Styles oldstyles, freshstyles;
    Carrier carrier;
    bool styled = false;
    for (int area = 0; area < AREAS; ++area) {
        std::vector<CellChange> these;
        for (const CellChange& change : changes)
            if (change.area == area) these.push_back(change);
        if (these.empty()) continue;
        // The fresh workbook and both style parts are read once, at the first area that has
        // changes. Without changes just the workbook part is patched.
        if (!styled) {
            styled = true;
            if (!readbook(fresh, made.book, why)) return false;
            std::string xml;
            // If either workbook lacks a styles part, the carrier stays unusable and cells are
            // written without a carried style.
            if (!was.book.styles.empty() && !made.book.styles.empty()) {
                if (!readpart(old, was.book.styles, xml, why) || !readstyles(xml, was.book.styles, oldstyles, why))
                    return false;
                if (!readpart(fresh, made.book.styles, xml, why) ||
                    !readstyles(xml, made.book.styles, freshstyles, why))
                    return false;
                carrier.fresh = &freshstyles;
                carrier.old = &oldstyles;
                carrier.start();
            }
        }
        std::string part, xml, freshpart, freshxml;
        SheetXml sheet, freshsheet;
        if (!tablecells(old, was, names.area[area].table, part, xml, sheet, why)) return false;
        // The fresh table is found through its defined name, since its sheet may have another
        // title than in the old workbook.
        auto freshname = made.book.names.find(AREANAMES[area]);
        Area freshbox = freshname == made.book.names.end() ? Area() : readarea(freshname->second);
        if (freshbox.table.empty()) {
            why = "the new workbook has no " + std::string(AREANAMES[area]);
            return false;
        }
        if (!tablecells(fresh, made, freshbox.table, freshpart, freshxml, freshsheet, why)) return false;
        FreshTable table;
        for (const Row& row : freshsheet.rows)
            for (const Cell& cell : row.cells) {
                BookCell content;
                if (contentof(cell, made.strings, content)) table.cells[{cell.row, cell.column}] = {cell, content};
            }
        // This also adds to the carrier the styles that the new cells need.
        parts.emplace_back(part, patchedsheet(xml, sheet, table, these, carrier));
    }
    parts.emplace_back(was.book.part, patchedbook(was.book, names));
    // Has to follow the sheets, because the new formats are known only then. A font, fill, border
    // or number format is added just for a new cell format, so addedxfs tells whether there is
    // anything to write.
    if (carrier.usable && carrier.addedxfs > 0) parts.emplace_back(oldstyles.part, patchedstyles(carrier));
    // The order in which Excel recalculates names the formula cells it knew: it
    // goes, and Excel makes it anew.
    bool dropchain = !changes.empty() && !was.book.calcchain.empty();
    if (dropchain) {
        std::size_t slash = was.book.part.rfind('/');
        std::string relations = slash == NONE ? "_rels/" + was.book.part + ".rels"
                                              : was.book.part.substr(0, slash + 1) + "_rels/" +
                                                    was.book.part.substr(slash + 1) + ".rels";
        std::string types, rels;
        if (!readpart(old, relations, rels, why) || !readpart(old, "[Content_Types].xml", types, why)) return false;
        auto without = [](std::string xml, const std::string& attr) {
            // Finds the element by one of its attributes and cuts it from its '<' to its '>',
            // which fits these two parts, where such entries are empty-element tags.
            std::size_t at = xml.find(attr);
            if (at == NONE) return xml;
            std::size_t start = xml.rfind('<', at), end = xml.find('>', at);
            if (start != NONE && end != NONE) xml.erase(start, end + 1 - start);
            return xml;
        };
        // The part is named in the workbook's relationships and in the list of content types. Both
        // entries go along with the part itself, so that nothing refers to an entry that is no
        // longer there.
        parts.emplace_back(relations, without(rels, "Id=\"" + was.book.calcchainid + "\""));
        parts.emplace_back("[Content_Types].xml", without(types, "PartName=\"/" + was.book.calcchain + "\""));
    }
    // The parts are replaced one after another in out, so its content counts only when the result
    // is true.
    out = old;
    for (const auto& [part, text] : parts)
        if (!zipreplace(out, part.c_str(), text, why)) return false;
    if (dropchain && !zipremove(out, was.book.calcchain.c_str(), why)) return false;
    return true;
}

#endif
