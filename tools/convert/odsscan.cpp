// The reader of the content of an .ods package or a .fods document of the
// converter, with expat (odsrefresh.h): the content taken into nodes, its
// names and the cells of its boxes.
#include "odsparts.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <map>
#include <set>
#include <string_view>
#include <tuple>

#include "odsdoc.h"
#include "odszip.h"
#include "packcheck.h"
#include "qvsheet.h"
#include "workbookmark.h"

#if !GLQV_EXPAT

constexpr const char* NOEXPAT = "this glqv-convert was built without expat (Debian's libexpat1-dev), which reads it";

bool scanods(const std::string&, bool, BookScan&, std::string& why) {
    why = NOEXPAT;
    return false;
}

#else

namespace odsnodes {

const std::pair<const char*, int> KINDS[] = {
    {"body", KBODY}, {"spreadsheet", KSPREADSHEET}, {"table", KTABLE}, {"table-header-rows", KROWGROUP},
    {"table-rows", KROWGROUP}, {"table-row-group", KROWGROUP}, {"table-row", KROW}, {"table-cell", KCELL},
    {"covered-table-cell", KCOVERED}, {"named-expressions", KNAMES}, {"named-range", KRANGE},
    {"named-expression", KEXPRESSION}, {"p", KPARAGRAPH}, {"s", KBLANKS}, {"tab", KTAB}, {"line-break", KBREAK},
    {"automatic-styles", KAUTOSTYLES}, {"style", KSTYLE}, {"number-style", KDATASTYLE},
    {"currency-style", KDATASTYLE}, {"percentage-style", KDATASTYLE}, {"date-style", KDATASTYLE},
    {"time-style", KDATASTYLE}, {"boolean-style", KDATASTYLE}, {"text-style", KDATASTYLE},
    {"master-styles", KMASTER},
};

const char* local(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

int kindof(const char* name) {
    const char* l = local(name);
    for (const auto& [text, kind] : KINDS)
        if (std::strcmp(l, text) == 0) return kind;
    return KOTHER;
}

const std::string* attr(const Node& node, const char* name) {
    for (const auto& [key, value] : node.attrs)
        if (std::strcmp(local(key.c_str()), name) == 0) return &value;
    return nullptr;
}

std::string attrtext(const Node& node, const char* name) {
    const std::string* value = attr(node, name);
    return value ? *value : std::string();
}

void XMLCALL opened(void* data, const char* name, const char** attrs) {
    Doc& doc = *static_cast<Doc*>(data);
    int index = static_cast<int>(doc.nodes.size());
    Node node;
    node.start = static_cast<std::size_t>(XML_GetCurrentByteIndex(doc.parser));
    node.tagend = node.start + static_cast<std::size_t>(XML_GetCurrentByteCount(doc.parser));
    node.parent = doc.open.empty() ? -1 : doc.open.back();
    node.kind = kindof(name);
    if (node.kind != KOTHER || node.parent < 0)
        for (int k = 0; attrs[k]; k += 2) node.attrs.emplace_back(attrs[k], attrs[k + 1]);
    if (node.parent < 0)
        for (const auto& [key, value] : node.attrs)
            if (key.compare(0, 6, "xmlns:") == 0) doc.namespaces[key.substr(6)] = value;
    int parentkind = node.parent < 0 ? KOTHER : doc.nodes[static_cast<std::size_t>(node.parent)].kind;
    if (node.kind == KCELL && parentkind == KROW) {
        doc.cell = index;
        doc.paragraphs = 0;
        node.text = static_cast<int>(doc.texts.size());
        doc.texts.emplace_back();
    } else if (doc.cell >= 0 && node.kind == KPARAGRAPH && node.parent == doc.cell) {
        doc.paragraph = index;
        if (doc.paragraphs++ > 0) doc.texts.back() += '\n';
    } else if (doc.paragraph >= 0) {
        std::string& text = doc.texts.back();
        if (node.kind == KBLANKS) {
            const std::string* count = attr(node, "c");
            long blanks = count ? std::strtol(count->c_str(), nullptr, 10) : 1;
            text.append(static_cast<std::size_t>(std::clamp(blanks, 1L, 1024L)), ' ');
        } else if (node.kind == KTAB) {
            text += '\t';
        } else if (node.kind == KBREAK) {
            text += '\n';
        }
    }
    doc.nodes.push_back(std::move(node));
    doc.open.push_back(index);
}

void XMLCALL closed(void* data, const char*) {
    Doc& doc = *static_cast<Doc*>(data);
    int index = doc.open.back();
    doc.open.pop_back();
    Node& node = doc.nodes[static_cast<std::size_t>(index)];
    const std::string& bytes = *doc.bytes;
    if (node.tagend >= 2 && bytes.compare(node.tagend - 2, 2, "/>") == 0) {
        node.endtag = node.end = node.tagend;
    } else {
        node.endtag = static_cast<std::size_t>(XML_GetCurrentByteIndex(doc.parser));
        node.end = node.endtag + static_cast<std::size_t>(XML_GetCurrentByteCount(doc.parser));
    }
    node.after = static_cast<int>(doc.nodes.size());
    if (index == doc.paragraph) doc.paragraph = -1;
    if (index == doc.cell) doc.cell = -1;
}

void XMLCALL characters(void* data, const char* text, int length) {
    Doc& doc = *static_cast<Doc*>(data);
    if (doc.paragraph >= 0) doc.texts.back().append(text, static_cast<std::size_t>(length));
}

void XMLCALL doctype(void* data, const char*, const char*, const char*, int) {
    Doc& doc = *static_cast<Doc*>(data);
    doc.doctype = true;
    XML_StopParser(doc.parser, XML_FALSE);
}

bool parse(const std::string& text, const std::string& name, Doc& doc, std::string& why) {
    doc.bytes = &text;
    doc.parser = XML_ParserCreate(nullptr);
    if (doc.parser == nullptr) {
        why = "no memory to read " + name;
        return false;
    }
    XML_SetUserData(doc.parser, &doc);
    XML_SetElementHandler(doc.parser, opened, closed);
    XML_SetCharacterDataHandler(doc.parser, characters);
    XML_SetStartDoctypeDeclHandler(doc.parser, doctype);
    XML_SetParamEntityParsing(doc.parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_Status status = XML_Parse(doc.parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    bool ok = true;
    if (doc.doctype) {
        why = name + " holds a document type declaration, which a workbook never has";
        ok = false;
    } else if (status != XML_STATUS_OK) {
        why = name + " is not well-formed XML (line " + std::to_string(XML_GetCurrentLineNumber(doc.parser)) + ": " +
              XML_ErrorString(XML_GetErrorCode(doc.parser)) + ")";
        ok = false;
    }
    XML_ParserFree(doc.parser);
    doc.parser = nullptr;
    return ok;
}

// The direct children of a node, in order.
std::vector<int> children(const Doc& doc, int index) {
    std::vector<int> out;
    const Node& node = doc.nodes[static_cast<std::size_t>(index)];
    for (int k = index + 1; k < node.after; k = doc.nodes[static_cast<std::size_t>(k)].after) out.push_back(k);
    return out;
}

int childof(const Doc& doc, int index, int kind) {
    if (index < 0) return -1;
    for (int k : children(doc, index))
        if (doc.nodes[static_cast<std::size_t>(k)].kind == kind) return k;
    return -1;
}

int spreadsheetof(const Doc& doc) {
    return doc.nodes.empty() ? -1 : childof(doc, childof(doc, 0, KBODY), KSPREADSHEET);
}

// The table right under the spreadsheet named `name`; -1 when there is none.
int tablenamed(const Doc& doc, const std::string& name) {
    int spreadsheet = spreadsheetof(doc);
    if (spreadsheet < 0) return -1;
    for (int k : children(doc, spreadsheet)) {
        const Node& node = doc.nodes[static_cast<std::size_t>(k)];
        if (node.kind == KTABLE && attrtext(node, "name") == name) return k;
    }
    return -1;
}

// ------------------------------------------------------------------ names

// A column and row such as "$BJ$11" or "A1" at `pos`; false when there is none.
bool readcell(const std::string& text, std::size_t& pos, int& row, int& column) {
    if (pos < text.size() && text[pos] == '$') ++pos;
    long c = 0, r = 0;
    std::size_t letters = pos;
    while (pos < text.size() && std::isupper(static_cast<unsigned char>(text[pos])) && c < 100000)
        c = c * 26 + (text[pos++] - 'A' + 1);
    if (pos == letters) return false;
    if (pos < text.size() && text[pos] == '$') ++pos;
    std::size_t digits = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && r < 100000000)
        r = r * 10 + (text[pos++] - '0');
    if (pos == digits || r == 0) return false;
    row = static_cast<int>(r);
    column = static_cast<int>(c);
    return true;
}

// A table name at `pos` ("$T", "'My sheet'", "$'It''s'"), up to its ".".
bool readtable(const std::string& text, std::size_t& pos, std::string& table) {
    if (pos < text.size() && text[pos] == '$') ++pos;
    table.clear();
    if (pos < text.size() && text[pos] == '\'') {
        for (++pos; pos < text.size(); ++pos) {
            if (text[pos] != '\'') {
                table += text[pos];
            } else if (pos + 1 < text.size() && text[pos + 1] == '\'') {
                table += '\'';
                ++pos;
            } else {
                ++pos;
                break;
            }
        }
    } else {
        while (pos < text.size() && text[pos] != '.') table += text[pos++];
    }
    return pos < text.size() && text[pos] == '.' && !table.empty();
}

// A range address: "$'T'.$A$1:.$H$40", "$T.$A$1:$T.$H$40", "T.A1", or a
// formula's "of:=[$T.$A$1:.$H$40]". False when it does not read.
bool readrange(std::string text, Area& area) {
    if (text.compare(0, 3, "of:") == 0) text.erase(0, 3);
    if (text.compare(0, 1, "=") == 0) text.erase(0, 1);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    std::size_t pos = 0;
    std::string table;
    if (!readtable(text, pos, table)) return false;
    ++pos;
    int top, left, bottom, right;
    if (!readcell(text, pos, top, left)) return false;
    bottom = top, right = left;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        std::string second;
        if (pos < text.size() && text[pos] != '.' && !readtable(text, pos, second)) return false;
        if (pos >= text.size() || text[pos] != '.') return false;
        ++pos;
        if (!readcell(text, pos, bottom, right)) return false;
    }
    if (pos != text.size() || bottom < top || right < left) return false;
    area.table = table;
    area.top = top, area.left = left, area.bottom = bottom, area.right = right;
    return true;
}

// The text of a text constant: "of:=\"a\"\"b\"", "=\"a\"", "\"a\"".
bool readconstant(std::string text, std::string& value) {
    if (text.compare(0, 3, "of:") == 0) text.erase(0, 3);
    if (text.compare(0, 1, "=") == 0) text.erase(0, 1);
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    value.clear();
    for (std::size_t k = 1; k + 1 < text.size(); ++k) {
        if (text[k] == '"') {
            if (text[k + 1] != '"' || k + 2 >= text.size()) return false;
            ++k;
        }
        value += text[k];
    }
    return true;
}

// The number of a record piece's name ("GLQV_CELLS12": 12), or 0.
int recordpiece(const std::string& name) {
    std::size_t length = std::strlen(RECORDNAME);
    if (name.compare(0, length, RECORDNAME) != 0 || name.size() == length || name.size() > length + 6) return 0;
    int number = 0;
    for (std::size_t k = length; k < name.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(name[k]))) return 0;
        number = number * 10 + (name[k] - '0');
    }
    return number;
}

bool ours(const std::string& name) {
    return name == AREANAMES[AREASHEET] || name == AREANAMES[AREASUMMARY] || name == SOURCENAME ||
           recordpiece(name) > 0;
}

// The names of the document (those right under the spreadsheet) into the scan.
void readnames(const Doc& doc, BookScan& scan) {
    int names = childof(doc, spreadsheetof(doc), KNAMES);
    if (names < 0) return;
    std::map<int, std::string> pieces;
    for (int k : children(doc, names)) {
        const Node& node = doc.nodes[static_cast<std::size_t>(k)];
        if (node.kind != KRANGE && node.kind != KEXPRESSION) continue;
        std::string name = attrtext(node, "name");
        std::string value = attrtext(node, node.kind == KRANGE ? "cell-range-address" : "expression");
        std::string text;
        for (int a = 0; a < AREAS; ++a)
            if (name == AREANAMES[a] && !readrange(value, scan.area[a])) {
                // Its table deleted, or not a range: the name is there, its box is not.
                std::size_t pos = 0;
                Area broken;
                if (!readtable(value, pos, broken.table)) broken.table = value.empty() ? "?" : value;
                scan.area[a] = broken;
            }
        if (!readconstant(value, text)) continue;
        if (name == MARKNAME) scan.marked = text == MARKVALUE;
        if (name == SOURCENAME) scan.source = text;
        if (int number = recordpiece(name)) pieces[number] = text;
    }
    for (const auto& [number, text] : pieces) scan.record += text;
}

// ------------------------------------------------------------------ cells

long repeat(const Node& node, const char* name) {
    const std::string* value = attr(node, name);
    if (value == nullptr) return 1;
    long count = std::strtol(value->c_str(), nullptr, 10);
    return std::clamp(count, 1L, 1L << 24);
}

void collectrows(const Doc& doc, int index, std::vector<Run>& rows, long& next) {
    for (int k : children(doc, index)) {
        const Node& node = doc.nodes[static_cast<std::size_t>(k)];
        if (node.kind == KROWGROUP) {
            collectrows(doc, k, rows, next);
        } else if (node.kind == KROW) {
            long count = repeat(node, "number-rows-repeated");
            rows.push_back({next, count, k});
            next += count;
        }
    }
}

// The rows of a table, in order.
std::vector<Run> rowsof(const Doc& doc, int table) {
    std::vector<Run> rows;
    long next = 1;
    collectrows(doc, table, rows, next);
    return rows;
}

// The cells and covered cells of a row, in order.
std::vector<Run> cellsof(const Doc& doc, int row) {
    std::vector<Run> cells;
    long next = 1;
    for (int k : children(doc, row)) {
        const Node& node = doc.nodes[static_cast<std::size_t>(k)];
        if (node.kind != KCELL && node.kind != KCOVERED) continue;
        long count = repeat(node, "number-columns-repeated");
        cells.push_back({next, count, k});
        next += count;
    }
    return cells;
}

bool hascontent(const Doc& doc, const Node& node) {
    if (node.kind != KCELL) return false;
    return attr(node, "value-type") || attr(node, "formula") ||
           (node.text >= 0 && !doc.texts[static_cast<std::size_t>(node.text)].empty());
}

// A cell's content as BookCell holds it.
BookCell cellof(const Doc& doc, const Node& node) {
    BookCell cell;
    cell.style = attrtext(node, "style-name");
    std::string type;
    for (const auto& [key, value] : node.attrs)
        if (key.compare(0, 7, "office:") == 0 && std::strcmp(local(key.c_str()), "value-type") == 0) type = value;
    if (type.empty()) type = attrtext(node, "value-type");
    std::string text = node.text >= 0 ? doc.texts[static_cast<std::size_t>(node.text)] : std::string();
    if (const std::string* formula = attr(node, "formula")) {
        cell.kind = CELLFORMULA;
        cell.text = *formula;
    } else if (type == "float" || type == "percentage" || type == "currency") {
        cell.kind = CELLNUMBER;
        cell.text = attrtext(node, "value");
    } else if (type == "boolean") {
        cell.kind = CELLNUMBER;
        cell.text = attrtext(node, "boolean-value") == "true" ? "1" : "0";
    } else if (type == "date" || type == "time") {
        cell.kind = CELLLABEL;
        cell.text = attrtext(node, type == "date" ? "date-value" : "time-value");
    } else {
        cell.kind = CELLLABEL;
        cell.text = text;
    }
    return cell;
}

/// The most cells a scan takes (a box a user widened to the whole sheet).
constexpr long SCANCELLS = 1L << 22;

// Every cell with content in each box; a box whose table is not there is
// given zeros. False when the boxes hold more than SCANCELLS.
bool readcells(const Doc& doc, BookScan& scan, std::vector<Found>& found, std::string& why) {
    long taken = 0;
    for (int a = 0; a < AREAS; ++a) {
        Area& area = scan.area[a];
        if (area.table.empty() || area.top == 0) continue;
        int table = tablenamed(doc, area.table);
        if (table < 0) {
            area.top = area.left = area.bottom = area.right = 0;
            continue;
        }
        for (const Run& row : rowsof(doc, table)) {
            long top = std::max<long>(row.first, area.top), bottom = std::min<long>(row.first + row.count - 1, area.bottom);
            if (top > bottom) continue;
            for (const Run& run : cellsof(doc, row.node)) {
                const Node& node = doc.nodes[static_cast<std::size_t>(run.node)];
                long left = std::max<long>(run.first, area.left);
                long right = std::min<long>(run.first + run.count - 1, area.right);
                if (left > right || !hascontent(doc, node)) continue;
                taken += (bottom - top + 1) * (right - left + 1);
                if (taken > SCANCELLS) {
                    why = "the converter's cells are more than " + std::to_string(SCANCELLS);
                    return false;
                }
                BookCell cell = cellof(doc, node);
                cell.area = a;
                for (long r = top; r <= bottom; ++r)
                    for (long c = left; c <= right; ++c) {
                        cell.row = static_cast<int>(r);
                        cell.column = static_cast<int>(c);
                        found.push_back({cell, run.node});
                    }
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& x, const Found& y) {
        return std::tie(x.cell.area, x.cell.row, x.cell.column) < std::tie(y.cell.area, y.cell.row, y.cell.column);
    });
    return true;
}

// The content of a document: a package's content.xml (and its styles.xml in
// `styles`), or a flat document whole.
bool contentof(const std::string& bytes, bool flat, std::string& content, std::string* styles, std::string& why) {
    if (bytes.size() >= 8 && bytes.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0) {
        why = "it is an encrypted workbook (or one in the old binary format), which the converter cannot read";
        return false;
    }
    if (flat) {
        if (bytes.size() > PARTMAX) {
            why = "it is larger than " + std::to_string(PARTMAX >> 20) + " MiB";
            return false;
        }
        if (bytes.find("encryption-data") != std::string::npos) {
            why = "it is an encrypted document";
            return false;
        }
        content = bytes;
        return true;
    }
    if (bytes.size() < 4 || bytes.compare(0, 4, "PK\x03\x04", 4) != 0) {
        why = "it is no zip package";
        return false;
    }
    std::string manifest;
    int got = packagepart(bytes, "META-INF/manifest.xml", PARTMAX, manifest, why);
    if (got < 0) return false;
    if (got > 0 && manifest.find("encryption-data") != std::string::npos) {
        why = "it is an encrypted document";
        return false;
    }
    got = packagepart(bytes, "content.xml", PARTMAX, content, why);
    if (got == 0) why = "the package has no content.xml";
    if (got <= 0) return false;
    if (styles != nullptr && packagepart(bytes, "styles.xml", PARTMAX, *styles, why) < 0) return false;
    return true;
}

const char* partname(bool flat) { return flat ? "the document" : "content.xml"; }

}  // namespace odsnodes

using namespace odsnodes;

bool scanods(const std::string& bytes, bool flat, BookScan& scan, std::string& why) {
    std::string content;
    if (!contentof(bytes, flat, content, nullptr, why)) return false;
    Doc doc;
    if (!parse(content, partname(flat), doc, why)) return false;
    scan = BookScan();
    readnames(doc, scan);
    std::vector<Found> found;
    if (!readcells(doc, scan, found, why)) return false;
    for (Found& f : found) scan.cells.push_back(std::move(f.cell));
    return true;
}

#endif
