// The reader of an .xlsx workbook of the converter, with expat and libzip
// (xlsxrefresh.h): the package's parts, the workbook part's sheets and names,
// a worksheet's cells.
#include "xlsxparts.h"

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

// Turns the bytes of a workbook package into names, sheets, rows and cells, and notes the byte
// spans a patch needs to replace them. Expat drives the reading: readxml feeds a part to the
// handlers, which pass element names, attributes and byte offsets to the callbacks set on a
// Reader. scanxlsx starts with readbook, which follows the relationships to the workbook part, and
// then has tablecells find and read the sheet of each named table. The Opened passed along holds
// the book and the shared strings, which are loaded once. Built without expat, two stubs that
// answer false take the place of all this.
bool canrefresh() { return false; }

// The stub leaves `scan` as the caller gave it; the reason for the failure is in `why`.
bool scanxlsx(const std::string&, BookScan&, std::string& why) {
    why = "this glqv-convert was built without expat (Debian's libexpat1-dev), which reads it";
    return false;
}

#else

namespace xlsxparts {

// Also the cap of count(), so style indexes and number format ids share this limit. readsheet
// takes a row number above it as if the row had no number.
constexpr long ROWSMAX = 1048576;  // the rows of a worksheet

// A count or index as an attribute writes it; 0 for none, at most a million.
int count(const std::string& text) {
    // strtol stops at the first character that is no digit and gives 0 where no number starts, so
    // "12x" is 12 and "" is 0. A number too large for a long comes back as the largest long and
    // ends at the cap.
    long value = std::strtol(text.c_str(), nullptr, 10);
    return value < 0 ? 0 : value > ROWSMAX ? static_cast<int>(ROWSMAX) : static_cast<int>(value);
}

// A part may bind its namespaces to a prefix of its choice, so elements are told by what follows
// the last colon: "x:row" and "row" both give "row". The result points into `name` and lives no
// longer than it.
const char* local(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// The prefix of a qualified name with its colon ("x:"), "" for none.
std::string prefixof(const char* name) {
    // The colon is kept so that a tag can be written as "<" + prefix + "row" with no separate case
    // for a part without prefixes.
    const char* colon = std::strrchr(name, ':');
    return colon ? std::string(name, static_cast<std::size_t>(colon - name + 1)) : std::string();
}

// Expat gives names and values in turn, ended by a null pointer, hence the step of two. The prefix
// of the attribute is ignored as well, so "id" finds r:id; the first match counts.
const char* attribute(const char** attrs, const char* name) {
    for (int k = 0; attrs[k]; k += 2)
        if (std::strcmp(local(attrs[k]), name) == 0) return attrs[k + 1];
    return nullptr;
}

bool is(const char* name, const char* element) { return std::strcmp(local(name), element) == 0; }

// `at` is the "<" of the start tag and `end` the byte after its ">". Both go on stacks, since the
// matching onclose needs them after the nested elements have come and gone.
void XMLCALL onopen(void* data, const char* name, const char** attrs) {
    Reader& reader = *static_cast<Reader*>(data);
    auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(reader.parser));
    auto end = at + static_cast<std::size_t>(XML_GetCurrentByteCount(reader.parser));
    reader.starts.push_back(at);
    reader.ends.push_back(end);
    if (reader.opened) reader.opened(name, attrs, at, end);
}

// Gives the callback the span of the whole element, from the "<" of its start tag to the byte
// after its end tag.
void XMLCALL onclose(void* data, const char* name) {
    Reader& reader = *static_cast<Reader*>(data);
    auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(reader.parser));
    auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(reader.parser));
    // For an empty element expat reports an end event of no bytes, so the end of its start tag is
    // used. A <c/> at byte 10 gives 10 to 14; a <v>5</v> at byte 20 has its end tag at 24 with 4
    // bytes, which gives 20 to 28.
    std::size_t start = reader.starts.back(), end = count == 0 ? reader.ends.back() : at + count;
    reader.starts.pop_back();
    reader.ends.pop_back();
    if (reader.closed) reader.closed(name, start, end);
}

// Expat may deliver one run of text in several calls and does not end it with a zero byte, so the
// callbacks append by length.
void XMLCALL ontext(void* data, const char* text, int length) {
    Reader& reader = *static_cast<Reader*>(data);
    if (reader.text) reader.text(text, length);
}

void XMLCALL ondoctype(void* data, const char*, const char*, const char*, int) {
    Reader& reader = *static_cast<Reader*>(data);
    // The flag is what tells this stop from a syntax error: XML_Parse reports a failure in both
    // cases. XML_FALSE makes the stop final, with no resuming.
    reader.doctype = true;
    XML_StopParser(reader.parser, XML_FALSE);
}

// The callbacks of `reader` must be set before the call. The parser belongs to this function and
// exists only while it runs. After a failure, whatever the callbacks gathered up to the fault is
// still there, so a caller must go by the result.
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
    // The whole part goes in as one final block, so expat's byte offsets count from the start of
    // `part` and can be used as indexes into that string.
    XML_Status status = XML_Parse(reader.parser, part.data(), static_cast<int>(part.size()), XML_TRUE);
    bool ok = true;
    // Asked before the status, because the stop in ondoctype also gives an error status and would
    // otherwise be reported as bad XML.
    if (reader.doctype) {
        why = name + " holds a document type declaration, which a workbook never has";
        ok = false;
    } else if (status != XML_STATUS_OK) {
        why = name + " is not well-formed XML (line " + std::to_string(XML_GetCurrentLineNumber(reader.parser)) +
              ": " + XML_ErrorString(XML_GetErrorCode(reader.parser)) + ")";
        ok = false;
    }
    // Freed only now, since the message above still asks the parser for its line and error.
    XML_ParserFree(reader.parser);
    reader.parser = nullptr;
    return ok;
}

// Expects plain text, not text already escaped: "a&amp;b" would become "a&amp;amp;b". The double
// quote is replaced for attributes alone, as these are written between double quotes.
std::string escaped(const std::string& text, bool attr) {
    std::string out;
    for (char c : text) {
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
    // A result of zero means that the package has no such entry, and it gets its message here;
    // below zero `why` stays as packagepart left it.
    int got = packagepart(bytes, name, PARTMAX, text, why);
    if (got == 0) why = "its part " + name + " is missing";
    return got > 0;
}

// A relationship's target as a part's name, from the part `from`.
std::string resolve(const std::string& from, const std::string& target) {
    // A leading slash means the root of the package, while entry names have none: "/xl/styles.xml"
    // becomes "xl/styles.xml".
    if (!target.empty() && target[0] == '/') return target.substr(1);
    // Other targets count from the folder of `from`: "worksheets/sheet1.xml" seen from
    // "xl/workbook.xml" gives "xl/worksheets/sheet1.xml". With no slash in `from` the base is
    // empty.
    std::string base = from.substr(0, from.rfind('/') == NONE ? 0 : from.rfind('/') + 1);
    std::string path = base + target;
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        std::string piece = path.substr(start, slash == NONE ? NONE : slash - start);
        // A ".." at the root is dropped rather than refused: "xl/../../a.xml" ends as "a.xml".
        if (piece == "..") {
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

// Relationship types are long names in a namespace; comparing the last segment tells them apart
// whatever stands before it.
bool endswith(const std::string& text, const char* tail) {
    std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The target is stored already resolved to the name of a package entry, so it can go straight to
// readpart.
struct Relation {
    std::string type, target;
};

// The relationships of part `of` (its _rels part), by id; false with what is wrong.
bool readrelations(const std::string& bytes, const std::string& of, std::map<std::string, Relation>& relations,
                   std::string& why) {
    // "xl/workbook.xml" has its relationships in "xl/_rels/workbook.xml.rels"; the empty name,
    // meaning the package itself, gives "_rels/.rels".
    std::size_t slash = of.rfind('/');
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
        // An external target lies outside the package and can be no part. A relationship lacking
        // its id, type or target is passed over; of two with the same id the later one stays.
        if (id && type && target && !(mode && std::strcmp(mode, "External") == 0))
            relations[id] = {type, resolve(of, target)};
    };
    return readxml(xml, name, reader, why);
}

// Fills `book` in the order of dependence: signature, package relationships, workbook part with
// its own relationships, and last the workbook XML, whose sheets are looked up among those
// relationships.
bool readbook(const std::string& bytes, Book& book, std::string& why) {
    // Tested before the zip signature, so that the user hears of an encrypted or old workbook and
    // not just that it is no zip package.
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
        // The id is kept beside the part's name, because patchxlsx has to take out the
        // relationship as well as the entry.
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
            // This is the relationship id (r:id); sheetId does not match the name "id". A sheet
            // whose id leads to no known relationship is left out of book.sheets.
            const char* id = attribute(attrs, "id");
            auto relation = id ? relations.find(id) : relations.end();
            if (sheet && relation != relations.end()) book.sheets.push_back({sheet, relation->second.target});
        } else if (is(element, "definedNames")) {
            book.definednames.at = at;
        } else if (is(element, "definedName")) {
            const char* named = attribute(attrs, "name");
            name = named ? named : "";
            // A name with localSheetId belongs to one sheet. Such names are not recorded, so they
            // are neither read as the converter's nor replaced by patchedbook.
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
            // The offset of the end tag, before which new names go. The last "<" of the element is
            // that of its end tag; an empty <definedNames/> has none and gives NONE.
            book.namesclose = end > at && book.xml.compare(end - 2, 2, "/>") != 0 ? book.xml.rfind('<', end - 1) : NONE;
        } else if (is(element, "definedName")) {
            inname = false;
            if (global && !name.empty()) {
                // For a repeated name the last text stays in the map, while namespans keeps a span
                // for each occurrence, so that patchedbook takes out all of them.
                book.names[name] = text;
                book.namespans.push_back({name, {at, end}});
            }
        } else if (is(element, "calcPr")) {
            book.calcpr = {at, end};
        }
    };
    // Text outside <definedName> is dropped. The size is checked before a piece is added, so the
    // last piece may go past PARTMAX.
    reader.text = [&](const char* data, int length) {
        if (inname && text.size() < PARTMAX) text.append(data, static_cast<std::size_t>(length));
    };
    return readxml(book.xml, book.part, reader, why);
}

// A name's text constant ("\"glqv-convert 1\"", "=\"x\""), "" quotes undone.
std::string constant(std::string text) {
    // Text that is not enclosed in double quotes comes back as it is, less a leading "=".
    if (!text.empty() && text[0] == '=') text.erase(0, 1);
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
    std::string out;
    // Runs between the outer quotes and skips the second of a doubled pair: the six characters
    // "a""b" give a"b.
    for (std::size_t k = 1; k + 1 < text.size(); ++k) {
        out += text[k];
        if (text[k] == '"' && text[k + 1] == '"') ++k;
    }
    return out;
}

// "$B$12" at text[pos]; false when it is no cell reference.
bool readcell(const std::string& text, std::size_t& pos, int& row, int& column) {
    // Moves `pos` and overwrites `row` and `column` even when it fails, so these count only after
    // a true result.
    if (pos < text.size() && text[pos] == '$') ++pos;
    column = 0;
    std::size_t start = pos;
    // Column letters are digits from 1 to 26: "AB" is 1 * 26 + 2 = 28. A fourth letter is not
    // taken, and then no row digits follow, so "ABCD1" is refused.
    while (pos < text.size() && pos - start < 3 && std::isalpha(static_cast<unsigned char>(text[pos])))
        column = column * 26 + (std::toupper(static_cast<unsigned char>(text[pos++])) - 'A' + 1);
    if (pos == start) return false;
    if (pos < text.size() && text[pos] == '$') ++pos;
    row = 0;
    std::size_t digits = pos;
    // Eight digits keep the row within an int. A ninth stays unread at `pos`, which is why
    // readarea and readsheet check that the whole text was used.
    while (pos < text.size() && pos - digits < 8 && std::isdigit(static_cast<unsigned char>(text[pos])))
        row = row * 10 + (text[pos++] - '0');
    return pos > digits && row > 0;
}

// A sheet's name before "!" at text[pos] (quoted or not); pos moves past the "!".
std::string readtable(const std::string& text, std::size_t& pos) {
    // "'It''s'!$A$1" gives "It's" and leaves `pos` at the first "$".
    std::string table;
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
        // Without a "!" there is no sheet name; the empty result makes readarea refuse the text.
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
    if (text.find("#REF!") != NONE) return area;
    std::size_t pos = 0;
    std::string table = readtable(text, pos);
    if (table.empty() || !readcell(text, pos, area.top, area.left)) return Area();
    // A single cell is a range of one row and one column, unless a second corner follows.
    area.bottom = area.top;
    area.right = area.left;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        std::size_t at = pos;
        // The second corner may name the sheet again, as in 'BUDGET'!$A$1:'BUDGET'!$L$40. That
        // name is passed over without being compared with the first.
        if (text.find('!', pos) != NONE) readtable(text, at);
        pos = at;
        if (!readcell(text, pos, area.bottom, area.right)) return Area();
    }
    // Leftover text, such as a second range after a comma, and corners in the wrong order are
    // refused. `table` is set only after this, so a table name in the result vouches for all four
    // corners.
    if (pos != text.size() || area.bottom < area.top || area.right < area.left) return Area();
    area.table = table;
    return area;
}

// An exact match goes before one that ignores case, and case is ignored because Excel does not
// tell sheet names apart by it. The pointer leads into book.sheets and holds as long as that
// vector is unchanged.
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

// A formula's relative references moved by `rows` and `columns` (the "$" parts stay).
std::string moved(const std::string& formula, int rows, int columns) {
    // Walks the formula token by token. "A1+$B2" moved by 2 rows and 1 column becomes "B3+$B4":
    // the "$" holds column B, while both rows move.
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
    std::string out;
    std::size_t pos = 0;
    while (pos < formula.size()) {
        char c = formula[pos];
        if (c == '"' || c == '\'') {  // a text constant, a quoted sheet name
            std::size_t end = pos + 1;
            // A doubled quote is part of the constant and is stepped over in one go, so what looks
            // like a reference inside quotes stays unchanged.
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
        // LOG10( reads like column LOG, row 10, and a sheet called Q1 like a cell; the "(" or "!"
        // after the token tells that it is no reference.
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
        // A reference must use up the token as letters and then digits. TRUE stops after three
        // letters without a digit, and 1.5 has no letters, so both are copied.
        if (call || sheet || !lettersok || at == digits || at != token.size()) {
            out += token;
        } else {
            int newcolumn = columnfixed ? column : column + columns;
            long newrow = rowfixed ? row : row + rows;
            // A reference pushed off the top or the left edge has no cell: A1 moved up by one row
            // has row 0.
            if (newcolumn < 1 || newrow < 1) {
                out += "#REF!";
            } else {
                std::string name;
                // The reverse of the column sum, last letter first: 28 gives 27 % 26 = 1, a "B",
                // then 27 / 26 = 1, an "A" put before it.
                for (int k = newcolumn; k > 0; k = (k - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (k - 1) % 26));
                out += (columnfixed ? "$" : "") + name + (rowfixed ? "$" : "") + std::to_string(newrow);
            }
        }
        pos = end;
    }
    return out;
}

// Rows are appended to `sheet`, so it must come in empty. Its offsets point into `xml`, and the
// two must be kept together for a patch.
bool readsheet(const std::string& xml, const std::string& name, SheetXml& sheet, std::string& why) {
    Reader reader;
    Cell cell;
    int nextrow = 1, nextcolumn = 1;
    // Points at a field of `cell` while <f>, <v> or a counted <t> is open, and is null otherwise,
    // so that white space between elements is not gathered.
    std::string* into = nullptr;  // the text being gathered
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
            // A row without a number follows the one before: after row 5 it is row 6.
            long number = r ? std::strtol(r, nullptr, 10) : nextrow;
            row.r = number > 0 && number <= ROWSMAX ? static_cast<int>(number) : nextrow;
            nextrow = row.r + 1;
            nextcolumn = 1;
            row.at = at;
            row.startend = end;
            sheet.rows.push_back(row);
        } else if (std::strcmp(local_, "c") == 0 && !sheet.rows.empty()) {
            cell = Cell();
            incell = true;
            cell.at = at;
            const char* r = attribute(attrs, "r");
            std::string ref = r ? r : "";
            std::size_t pos = 0;
            // A cell whose reference is absent or unreadable takes the current row and the column
            // after the previous cell. Both are set again here, since readcell may have changed
            // them.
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
            // Cells of a shared formula carry the same `si`; the one that also has a `ref` holds
            // the text for the group.
            if (t && std::strcmp(t, "shared") == 0 && si) {
                cell.shared = si;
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
            // The <t> of several runs append to the same string, so formatted text comes out
            // joined.
            into = &cell.inlinetext;
        }
    };
    reader.closed = [&](const char* element, std::size_t at, std::size_t end) {
        const char* local_ = local(element);
        if (std::strcmp(local_, "sheetData") == 0) {
            sheet.data.end = end;
            // For <sheetData/> the element ends where its start tag does, and NONE tells
            // patchedsheet that there is no end tag to insert before.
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
    // The masters are collected in a pass of their own, so a cell may come before its master. The
    // pointers lead into sheet.rows, which must not grow or shrink until the second pass is done.
    for (const Row& row : sheet.rows)
        for (const Cell& c : row.cells)
            if (c.sharedmaster) masters.emplace(c.shared, &c);
    for (Row& row : sheet.rows)
        for (Cell& c : row.cells) {
            // With the master C2 holding A2*B2, the cell C5 is three rows on and gets A5*B5. Where
            // no master is found, a "#shared" text stands in, and the cell still counts as a
            // formula.
            if (c.shared.empty() || c.sharedmaster) continue;
            auto master = masters.find(c.shared);
            c.formula = master == masters.end() ? "#shared " + c.shared
                                                : moved(master->second->formula, c.row - master->second->row,
                                                        c.column - master->second->column);
        }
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
        // Cells refer to strings by position, so an empty <si> gets an entry too; leaving it out
        // would shift the indexes after it.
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
        // Counts the text of the whole part, including what is not kept, so the bound covers the
        // table of strings and not one string.
        total += static_cast<std::size_t>(length);
        if (intext && total < PARTMAX) strings.back().append(data, static_cast<std::size_t>(length));
    };
    return readxml(xml, name, reader, why);
}

// The cell's content as a BookCell; false for a cell without content.
bool contentof(const Cell& cell, const std::vector<std::string>& strings, BookCell& out) {
    // Place and style are set even for a cell without content; kind and text count only after a
    // true result.
    out.row = cell.row;
    out.column = cell.column;
    out.style = cell.style;
    // Asked first, because a formula cell also carries the type and value of its last result,
    // which must not make it a label or a number.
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
    // A cell that has a style alone ends here as one without content.
    if (!cell.hasvalue) return false;
    if (cell.type == "s") {
        // The value is an index into the shared strings. One past the end gives an empty label,
        // which still counts as content.
        std::size_t index = static_cast<std::size_t>(std::strtoul(cell.value.c_str(), nullptr, 10));
        out.kind = CELLLABEL;
        out.text = index < strings.size() ? strings[index] : "";
        return true;
    }
    // Texts and errors stored in the cell become labels. Other types, booleans among them, pass as
    // numbers with the value as written.
    out.kind = cell.type == "str" || cell.type == "e" ? CELLLABEL : CELLNUMBER;
    out.text = cell.value;
    return true;
}

// A workbook without a shared strings part is no failure. The flag is set before the reading, so a
// failed read is not repeated and a later call returns true; the first false must end the work.
bool strings(const std::string& bytes, Opened& opened, std::string& why) {
    if (opened.stringsread || opened.book.strings.empty()) return true;
    std::string xml;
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
    // The strings are loaded together with the cells because contentof needs them to resolve cells
    // of type "s".
    return readpart(bytes, part, xml, why) && readsheet(xml, part, sheet, why) && strings(bytes, opened, why);
}
}  // namespace xlsxparts

using namespace xlsxparts;

bool canrefresh() { return true; }

bool scanxlsx(const std::string& bytes, BookScan& scan, std::string& why) {
    scan = BookScan();
    Opened opened;
    if (!readbook(bytes, opened.book, why)) return false;
    const auto& names = opened.book.names;
    auto named = [&names](const std::string& name) {
        auto at = names.find(name);
        return at == names.end() ? std::string() : at->second;
    };
    scan.marked = constant(named(MARKNAME)) == MARKVALUE;
    scan.source = constant(named(SOURCENAME));
    // The record is cut into numbered names; they are joined from 1 up to the first gap, so pieces
    // 1, 2 and 4 give the first two.
    for (int n = 1; names.count(RECORDNAME + std::to_string(n)) > 0; ++n)
        scan.record += constant(named(RECORDNAME + std::to_string(n)));
    for (int area = 0; area < AREAS; ++area) {
        std::string text = named(AREANAMES[area]);
        if (text.empty()) continue;
        Area box = readarea(text);
        // When the sheet of a name is gone, the area is reported as empty and the scan goes on;
        // tablecells would fail for it.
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
                if (contentof(cell, opened.strings, content)) scan.cells.push_back(content);
            }
    }
    // Puts the cells in reading order whatever their order in the part. Two cells at the same
    // place keep the order in which they were read.
    std::stable_sort(scan.cells.begin(), scan.cells.end(), [](const BookCell& a, const BookCell& b) {
        return std::tie(a.area, a.row, a.column) < std::tie(b.area, b.row, b.column);
    });
    return true;
}

#endif
