// The writer of an .xlsx workbook of the converter, with expat and libzip
// (xlsxrefresh.h): a fresh cell's format carried into the old workbook's
// styles, the worksheet and the workbook part patched.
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

// Makes the updated workbook by splicing text into the parts of the old one, using the offsets the
// scanner noted. patchxlsx opens the old book, and the fresh one when there are changes; for each
// area with changes patchedsheet merges them into the rows and asks the Carrier for styles. The
// Carrier gathers new formats as it is asked, so patchedstyles may run only after the last sheet.
// The rewritten parts are collected first and put into the package at the end. Without expat, a
// stub that answers false is built instead.
bool patchxlsx(const std::string&, const std::string&, const std::vector<CellChange>&, const BookNames&, std::string&,
               std::string& why) {
    why = "this glqv-convert was built without expat (Debian's libexpat1-dev), which reads it";
    return false;
}

#else

using namespace xlsxparts;

namespace {

// ----- The styles: a fresh cell's format carried into the old workbook.

struct Section {
    // Offsets into the xml of the Styles it belongs to. span.at stays NONE when the part has no
    // such section; `close` is NONE for that and also for an empty one like <fonts/>.
    Span span;
    std::size_t startend = NONE, close = NONE;  // end of its start tag; its end tag
    // In the order of the part, so a child's position is the index by which an xf refers to it.
    std::vector<Span> children;
};

// The spans of the sections point into `xml`, so that text must stay unchanged until patchedstyles
// has applied its edits.
struct Styles {
    std::string part, xml, prefix;
    std::size_t sheetstartend = NONE;
    Section numfmts, fonts, fills, borders, xfs;
    // Filled from the part and, for the old workbook, extended by the Carrier with the formats it
    // adds, before they stand in `xml`.
    std::map<int, std::string> formats;  // numFmtId: formatCode
};

bool readstyles(const std::string& xml, const std::string& name, Styles& styles, std::string& why) {
    styles.xml = xml;
    Reader reader;
    // The root is at depth 1, the sections at 2 and their children at 3. Going by depth keeps the
    // <font> inside a <dxf>, which sits deeper, out of the list of fonts.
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
            // Null for a section that is not carried, so its children are passed over.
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
        // `depth` is still that of the element being closed; it goes down only at the end, after
        // both tests.
        if (depth == 3 && current) current->children.push_back({at, end});
        if (depth == 2 && current) {
            current->span.end = end;
            // The last "<" before the end is that of the end tag. An empty section has none, and
            // NONE tells that nothing can be inserted there.
            current->close = end > current->startend ? styles.xml.rfind('<', end - 1) : NONE;
            if (current->close != NONE && current->close < current->startend) current->close = NONE;
            current = nullptr;
        }
        --depth;
    };
    styles.part = name;
    return readxml(xml, name, reader, why);
}

// The bytes as they stand in the part. same() compares these texts, so two elements are equal only
// when written alike.
std::string raw(const Styles& styles, const Span& span) { return styles.xml.substr(span.at, span.end - span.at); }

// The value of an attribute in an element's text; "" when it has none.
std::string attrvalue(const std::string& element, const std::string& name) {
    // The space before the name keeps a search for "Id" from matching inside "fontId". The value
    // comes back as written, with its entities not undone.
    std::size_t at = element.find(" " + name + "=\"");
    if (at == NONE) return "";
    // Steps over the space, the name, the "=" and the quote: in <xf fontId="2"/> the match is at
    // 3, and 3 + 6 + 3 = 12 is the digit.
    at += name.size() + 3;
    return element.substr(at, element.find('"', at) - at);
}

// The element's text with the attribute set (added to its start tag where missing).
std::string withattr(std::string element, const std::string& name, const std::string& value) {
    // `value` goes in unchanged, so it must already be escaped where it needs to be.
    std::size_t at = element.find(" " + name + "=\"");
    if (at != NONE) {
        at += name.size() + 3;
        element.replace(at, element.find('"', at) - at, value);
        return element;
    }
    // A new attribute goes before the ">" or "/>" of the start tag: <xf/> becomes <xf
    // fontId="2"/>.
    std::size_t end = element.find('>');
    if (end != NONE && end > 0 && element[end - 1] == '/') --end;
    element.insert(end, " " + name + "=\"" + value + "\"");
    return element;
}

// Carries the cell formats of a fresh workbook into an old one, each at most once.
struct Carrier {
    // Both point to Styles owned by patchxlsx. They stay null, with `usable` false, when either
    // workbook has no styles part; style() and reformat() ask `usable` before they use them.
    const Styles* fresh = nullptr;
    Styles* old = nullptr;
    bool usable = false;
    // Also remembers the styles that cannot be carried, as "".
    std::map<std::string, std::string> done;  // fresh s: old s
    // The new children of each section in the order of their indexes. Fonts, fills, borders and
    // xfs end in a line feed each, by which same() tells them apart.
    std::string fonts, fills, borders, xfs, numfmts;
    int addedfonts = 0, addedfills = 0, addedborders = 0, addedxfs = 0, addednumfmts = 0;
    // Ids from 164 up are for a workbook's own number formats; those below are built in.
    int nextformat = 164;

    void start() {
        // New children are pasted without a prefix and before an end tag, so a part that uses a
        // prefix or has an empty section among these is left alone. numFmts is not asked for,
        // since patchedstyles can create it.
        usable = old->prefix.empty() && old->fonts.close != NONE && old->fills.close != NONE &&
                 old->borders.close != NONE && old->xfs.close != NONE;
        // Starts above the highest id in the old workbook, so a new format cannot take an id
        // already in use.
        for (const auto& [id, code] : old->formats) nextformat = std::max(nextformat, id + 1);
    }

    // The index of an element in the old section the same as `element`, or of
    // one appended as a copy of it.
    std::string same(const std::string& element, const Section& to, std::string& into, int& added) {
        // An entry already there is used again, which keeps the sections from growing at each
        // update.
        for (std::size_t k = 0; k < to.children.size(); ++k)
            if (raw(*old, to.children[k]) == element) return std::to_string(k);
        // Then the entries added in this run are searched; the k-th of them will stand after the
        // old children and has the index children.size() + k.
        for (std::size_t at = 0, k = 0; at < into.size(); ++k) {
            std::size_t next = into.find('\n', at);
            if (into.compare(at, next - at, element) == 0) return std::to_string(to.children.size() + k);
            at = next + 1;
        }
        into += element + "\n";
        // With 5 old children and 1 already added, the new one gets index 6. `added` goes up only
        // after its value is taken.
        return std::to_string(to.children.size() + static_cast<std::size_t>(added++));
    }

    // The same for the fresh section's k-th child.
    std::string carry(const Section& from, const Section& to, std::size_t k, std::string& into, int& added) {
        // An index past the end falls back to entry 0 of the old section.
        if (k >= from.children.size()) return "0";
        return same(raw(*fresh, from.children[k]), to, into, added);
    }

    // The old workbook's s for the fresh workbook's s; "" when it cannot be carried.
    std::string style(const std::string& s) {
        if (!usable || s.empty()) return "";
        auto at = done.find(s);
        if (at != done.end()) return at->second;
        std::size_t k = static_cast<std::size_t>(count(s));
        // Index out of range: the failure is noted and returned in one step.
        if (k >= fresh->xfs.children.size()) return done[s] = "";
        std::string xf = raw(*fresh, fresh->xfs.children[k]);
        auto index = [&xf](const char* name) { return static_cast<std::size_t>(count(attrvalue(xf, name))); };
        // The ids in an xf are indexes into the other sections of its own workbook, so each is
        // replaced by the index of the same element in the old one. An absent attribute reads as
        // 0.
        xf = withattr(xf, "fontId", carry(fresh->fonts, old->fonts, index("fontId"), fonts, addedfonts));
        xf = withattr(xf, "fillId", carry(fresh->fills, old->fills, index("fillId"), fills, addedfills));
        xf = withattr(xf, "borderId", carry(fresh->borders, old->borders, index("borderId"), borders, addedborders));
        // xfId refers to the named cell styles, which are not carried over; the fresh index could
        // mean another style in the old workbook.
        xf = withattr(xf, "xfId", "0");
        // numformat reads the id still in `xf`, which is the fresh workbook's, before withattr
        // replaces it.
        xf = withattr(xf, "numFmtId", numformat(xf));
        // Compared only now: with its ids translated, the xf can be matched against those of the
        // old workbook.
        return done[s] = same(xf, old->xfs, xfs, addedxfs);
    }

    // The old workbook's numFmtId for the number format of the fresh xf.
    std::string numformat(const std::string& xf) {
        int format = count(attrvalue(xf, "numFmtId"));
        // A built-in id means the same in both workbooks and needs no translation.
        if (format < 164) return std::to_string(format);
        auto code = fresh->formats.find(format);
        int id = -1;
        // Formats are matched by their code, as the ids differ between workbooks. Where the old
        // one has the code several times, the highest id is taken.
        for (const auto& [oldid, oldcode] : old->formats)
            if (code != fresh->formats.end() && oldcode == code->second) id = oldid;
        if (id < 0 && code != fresh->formats.end()) {
            id = nextformat++;
            // Recorded at once, so that the next cell with this code finds it instead of adding it
            // again.
            old->formats[id] = code->second;
            numfmts += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + escaped(code->second, true) +
                       "\"/>";
            ++addednumfmts;
        }
        // An id whose code the fresh workbook does not list becomes 0, the General format.
        return std::to_string(id < 0 ? 0 : id);
    }

    // The old workbook's s for a cell of its style `own` that takes the number
    // format of the fresh workbook's s: its own xf with the fresh numFmt; "" when
    // it cannot be made.
    std::string reformat(const std::string& own, const std::string& s) {
        if (!usable || s.empty()) return "";
        std::size_t k = static_cast<std::size_t>(count(s));
        // A cell without a style attribute uses xf 0, so that is the one to start from.
        std::size_t mine = own.empty() ? 0 : static_cast<std::size_t>(count(own));
        if (k >= fresh->xfs.children.size() || mine >= old->xfs.children.size()) return "";
        std::string xf = raw(*old, old->xfs.children[mine]);
        std::string format = numformat(raw(*fresh, fresh->xfs.children[k]));
        // Nothing to change. `own` may be "" here; the caller takes that as no new style and keeps
        // what the cell had, which comes to the same.
        if (attrvalue(xf, "numFmtId") == format) return own;
        // applyNumberFormat marks the number format as the cell's own, not that of its named
        // style. Font, fill and border stay those of the old cell.
        xf = withattr(withattr(xf, "numFmtId", format), "applyNumberFormat", "1");
        return same(xf, old->xfs, xfs, addedxfs);
    }
};

// Replaces the bytes from `at` up to but not including `end`; with both equal it is an insertion.
struct Edit {
    std::size_t at, end;
    std::string text;
};

std::string applied(const std::string& xml, std::vector<Edit> edits) {
    // Edits at the same offset keep the order in which they were pushed. patchedbook relies on it
    // when definedNames and calcPr are both inserted after the sheets.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
    std::string out;
    std::size_t pos = 0;
    for (const Edit& edit : edits) {
        // An edit that starts inside the span of an earlier one is dropped; one that starts just
        // at its end is applied.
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
    // The count attribute must agree with the children: 5 old ones and 2 added give count="7".
    start = withattr(start, "count", std::to_string(section.children.size() + static_cast<std::size_t>(added)));
    edits.push_back({section.span.at, section.startend, start});
    std::string elements = children;
    // The line feeds served only to tell the children apart while they were gathered.
    elements.erase(std::remove(elements.begin(), elements.end(), '\n'), elements.end());
    edits.push_back({section.close, section.close, elements});
}

std::string patchedstyles(Carrier& carrier) {
    const Styles& old = *carrier.old;
    std::vector<Edit> edits;
    // A section with an end tag grows. A missing one is made right after the start tag of the
    // root, because numFmts has to come first there; an empty <numFmts/> is replaced whole.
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
    // Letters are found from the last to the first: column 27 gives 26 % 26 = 0, an "A", then 26 /
    // 26 = 1, another "A", so "AA".
    for (int c = column; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row);
}

// The fresh cell written at its place with the style attribute `style`.
std::string newcell(const std::string& p, const Cell& fresh, const BookCell& content, const std::string& style) {
    // The fresh cell's own row and column are used. An empty `style` writes no s attribute, which
    // means xf 0.
    std::string head = "<" + p + "c r=\"" + cellname(fresh.row, fresh.column) + "\"" +
                       (style.empty() ? "" : " s=\"" + style + "\"");
    if (fresh.hasformula) {
        // Kept only for results whose value stands in the cell itself. Any other type is dropped
        // and not copied along with the formula.
        std::string type = fresh.type == "str" || fresh.type == "e" || fresh.type == "b" ? fresh.type : "";
        return head + (type.empty() ? "" : " t=\"" + type + "\"") + "><" + p + "f>" + escaped(fresh.formula, false) +
               "</" + p + "f>" + (fresh.hasvalue ? "<" + p + "v>" + escaped(fresh.value, false) + "</" + p + "v>" : "") +
               "</" + p + "c>";
    }
    // A label is written into the cell, because an index into the fresh workbook's shared strings
    // means nothing in the old one. xml:space keeps blanks at the ends of the text.
    if (content.kind == CELLLABEL)
        return head + " t=\"inlineStr\"><" + p + "is><" + p + "t xml:space=\"preserve\">" +
               escaped(content.text, false) + "</" + p + "t></" + p + "is></" + p + "c>";
    return head + "><" + p + "v>" + escaped(fresh.value, false) + "</" + p + "v></" + p + "c>";
}

// `spans` is an optional hint of the columns a row uses; a cell added outside it would make it
// wrong, so it is dropped: <row r="3" spans="1:4"> becomes <row r="3">. The 8 is the length of the
// text searched for.
std::string withoutspans(std::string tag) {
    std::size_t at = tag.find(" spans=\"");
    if (at != NONE) tag.erase(at, tag.find('"', at + 8) + 1 - at);
    return tag;
}

// Keyed by row and column. Both forms are kept because newcell takes formula and value from the
// Cell, but a label's text, with shared strings resolved, from the BookCell.
struct FreshTable {
    std::map<std::pair<int, int>, std::pair<Cell, BookCell>> cells;  // with content
};

// The old sheet's XML with the changes of one table made.
std::string patchedsheet(const std::string& xml, const SheetXml& sheet, const FreshTable& fresh,
                         const std::vector<CellChange>& changes, Carrier& carrier) {
    const std::string& p = sheet.prefix;
    // Sorted by row and then column, so the changes can be merged with the sheet in one pass. Of
    // two changes to the same cell the later one counts. The pointers lead into `changes`.
    std::map<int, std::map<int, const CellChange*>> byrow;
    int lastrow = 0, lastcolumn = 0;
    for (const CellChange& change : changes) {
        byrow[change.row][change.column] = &change;
        lastrow = std::max(lastrow, change.row);
        lastcolumn = std::max(lastcolumn, change.column);
    }
    // The text for one changed cell; `had` is the old cell there, or null when the sheet has none.
    auto written = [&](const CellChange& change, const Cell* had) -> std::string {
        auto at = fresh.cells.find({change.row, change.column});
        if (change.action != CHANGECLEAR && at != fresh.cells.end()) {
            const std::string& freshstyle = at->second.first.style;
            // A cell that is new takes the fresh format, a restyled one its own format with the
            // fresh number format, and other changed cells get "" here.
            std::string carried = !had ? carrier.style(freshstyle)
                                  : change.action == CHANGERESTYLE ? carrier.reformat(had->hasstyle ? had->style : "", freshstyle)
                                                                   : "";
            // An old cell for which nothing was carried keeps its style, so formatting done by
            // hand outlasts a change of value.
            std::string style = had && carried.empty() ? (had->hasstyle ? had->style : "") : carried;
            return newcell(p, at->second.first, at->second.second, style);
        }
        // Reached for a clear, and also when the fresh table has no content at this place. A
        // styled cell stays as an empty one, such as <c r="B4" s="7"/>; one without a style
        // disappears.
        if (had && had->hasstyle)
            return "<" + p + "c r=\"" + cellname(change.row, change.column) + "\" s=\"" + had->style + "\"/>";
        return "";
    };
    // A row is written only if one of its cells yields text, so clearing cells that are not there
    // adds no empty row.
    auto newrow = [&](int r, const std::map<int, const CellChange*>& cells) {
        std::string out;
        for (const auto& [column, change] : cells) out += written(*change, nullptr);
        return out.empty() ? out : "<" + p + "row r=\"" + std::to_string(r) + "\">" + out + "</" + p + "row>";
    };
    // A shared formula whose first cell changes: its other cells get their own text.
    std::set<std::string> broken;
    for (const Row& row : sheet.rows)
        for (const Cell& cell : row.cells) {
            auto at = byrow.find(row.r);
            if (cell.sharedmaster && at != byrow.end() && at->second.count(cell.column) > 0) broken.insert(cell.shared);
        }
    // A cell that relied on a first cell which is now being replaced; with that gone, its `si`
    // would refer to nothing.
    auto orphan = [&broken](const Cell& cell) {
        return !cell.shared.empty() && !cell.sharedmaster && broken.count(cell.shared) > 0;
    };
    // cell.formula was already worked out by readsheet from the first cell's text, so it can be
    // written as a plain formula here. Style, type and stored value are kept.
    auto ownformula = [&p](const Cell& cell) {
        std::string type = cell.type.empty() ? "" : " t=\"" + cell.type + "\"";
        return "<" + p + "c r=\"" + cellname(cell.row, cell.column) + "\"" +
               (cell.hasstyle ? " s=\"" + cell.style + "\"" : "") + type + "><" + p + "f>" +
               escaped(cell.formula, false) + "</" + p + "f>" +
               (cell.hasvalue ? "<" + p + "v>" + escaped(cell.value, false) + "</" + p + "v>" : "") + "</" + p + "c>";
    };
    // Stands in for the changes of a row that is rebuilt only because of such dependent cells.
    const std::map<int, const CellChange*> none;
    // The rows and the cells of a row rebuilt keep the text between them as read.
    std::string rows;
    // Moves forward along with the rows below. The merge needs the rows of the sheet, and the
    // cells of a row, in ascending order.
    auto pending = byrow.begin();
    std::size_t gap = sheet.rows.empty() ? 0 : sheet.rows.front().at;
    for (const Row& row : sheet.rows) {
        // Changed rows the sheet does not have go before the first row with a higher number: with
        // rows 3 and 7 present, a new row 5 comes between them.
        for (; pending != byrow.end() && pending->first < row.r; ++pending) rows += newrow(pending->first, pending->second);
        rows.append(xml, gap, row.at - gap);
        gap = row.end;
        bool changed = pending != byrow.end() && pending->first == row.r;
        if (!changed && std::none_of(row.cells.begin(), row.cells.end(), orphan)) {
            rows.append(xml, row.at, row.end - row.at);
            continue;
        }
        const auto& cells = changed ? pending->second : none;
        // `cells` still refers to the entry just left; a map's entries stay in place when an
        // iterator moves on.
        if (changed) ++pending;
        std::string start = xml.substr(row.at, row.startend - row.at);
        bool empty = start.size() >= 2 && start.compare(start.size() - 2, 2, "/>") == 0;
        // A row like <row r="4"/> has no room for cells, so its tag is opened here and gets an end
        // tag below.
        if (empty) start = start.substr(0, start.size() - 2) + ">";
        std::string inner;
        auto change = cells.begin();
        bool added = false;
        std::size_t between = row.startend;
        for (const Cell& cell : row.cells) {
            inner.append(xml, between, cell.at - between);
            between = cell.end;
            // Cells must stand in ascending columns, so the changes to the left of this cell are
            // written first.
            for (; change != cells.end() && change->first < cell.column; ++change) {
                std::string made = written(*change->second, nullptr);
                // Only a cell really written counts; a change that yields no text leaves the
                // `spans` of the row as they were.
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
        // The changes to the right of the row's last cell, or all of them when the row had none.
        for (; change != cells.end(); ++change) {
            std::string made = written(*change->second, nullptr);
            added = added || !made.empty();
            inner += made;
        }
        // For a row that had an end tag, this takes the text after its last cell together with
        // that tag.
        std::string end = empty ? "</" + p + "row>" : xml.substr(between, row.end - between);
        rows += (added ? withoutspans(start) : start) + inner + end;
    }
    // What is left lies below the last row of the sheet, or is everything when the sheet had no
    // rows.
    for (; pending != byrow.end(); ++pending) rows += newrow(pending->first, pending->second);

    std::vector<Edit> edits;
    std::size_t first = sheet.rows.empty() ? NONE : sheet.rows.front().at;
    std::size_t last = sheet.rows.empty() ? NONE : sheet.rows.back().end;
    // Three forms of sheetData: an empty tag is opened and closed around the rows, an element
    // without rows is filled between its tags, and otherwise the span from the first row to the
    // last is replaced.
    if (sheet.dataclose == NONE) {  // <sheetData/>
        std::string start = xml.substr(sheet.data.at, sheet.datastartend - sheet.data.at);
        start = start.substr(0, start.size() - 2) + ">";
        edits.push_back({sheet.data.at, sheet.data.end, start + rows + "</" + p + "sheetData>"});
    } else if (first == NONE) {
        edits.push_back({sheet.datastartend, sheet.dataclose, rows});
    } else {
        edits.push_back({first, last, rows});
    }
    // The used range only grows: "A1:L40" with a change in row 42, column 3 becomes "A1:L42". A
    // range of one cell serves as both corners, and a ref that cannot be read is left alone.
    if (sheet.dimension.at != NONE && sheet.dimension.end != NONE && !sheet.dimref.empty() && lastrow > 0) {
        std::string ref = sheet.dimref;
        std::size_t colon = ref.find(':');
        std::string tail = colon == NONE ? ref : ref.substr(colon + 1);
        std::size_t pos = 0;
        int row = 0, column = 0, top = 1, left = 1;
        std::string head = colon == NONE ? ref : ref.substr(0, colon);
        std::size_t hpos = 0;
        if (readcell(head, hpos, top, left) && readcell(tail, pos, row, column)) {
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
    // Tells the names to be replaced: the two areas, the source, and the record name followed by
    // nothing but digits. Other names in the workbook keep their text.
    auto ours = [](const std::string& name) {
        if (name == AREANAMES[AREASHEET] || name == AREANAMES[AREASUMMARY] || name == SOURCENAME) return true;
        std::size_t n = std::strlen(RECORDNAME);
        if (name.compare(0, n, RECORDNAME) != 0 || name.size() == n) return false;
        return std::all_of(name.begin() + static_cast<long>(n), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The old pieces go whatever their number, so a record that became shorter leaves none of its
    // former tail behind.
    for (const auto& [name, span] : book.namespans)
        if (ours(name)) edits.push_back({span.at, span.end, ""});
    auto defined = [&p](const std::string& name, const std::string& value) {
        return "<" + p + "definedName name=\"" + name + "\">" + escaped(value, false) + "</" + p + "definedName>";
    };
    // The reverse of constant(): a"b is written as "a""b".
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
        return out + "\"";
    };
    std::string added;
    for (int area = 0; area < AREAS; ++area) {
        const Area& box = names.area[area];
        // An area without a range gets no new name, and its old one has been taken out above.
        if (box.bottom <= 0 || box.table.empty()) continue;
        // Quotes in the sheet's name are doubled, as readtable expects them: It's becomes 'It''s'.
        std::string table = "'";
        for (char c : box.table) table += c == '\'' ? std::string("''") : std::string(1, c);
        auto absolute = [](int row, int column) {
            std::string name = cellname(row, column);
            // The row begins at the first digit: "B12" is split into "B" and "12" and gives
            // "$B$12".
            std::size_t digits = name.find_first_of("0123456789");
            return "$" + name.substr(0, digits) + "$" + name.substr(digits);
        };
        added += defined(AREANAMES[area], table + "'!" + absolute(box.top, box.left) + ":" +
                                              absolute(box.bottom, box.right));
    }
    if (!names.source.empty()) added += defined(SOURCENAME, quoted(names.source));
    // Pieces are numbered from 1 without a gap, because scanxlsx stops at the first number
    // missing. An empty record writes none.
    for (std::size_t k = 0, n = 1; k < names.record.size(); k += RECORDPIECE, ++n)
        added += defined(RECORDNAME + std::to_string(n), quoted(names.record.substr(k, RECORDPIECE)));
    std::size_t after;  // where calcPr goes when there is none
    // New names go before the end tag if there is one, replace an empty <definedNames/>, or come
    // in a new element right after the sheets.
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
    // The values stored beside old formulas may no longer fit the changed cells, so they are to be
    // worked out again when the workbook is opened.
    if (book.calcpr.at != NONE) {
        std::string tag = book.xml.substr(book.calcpr.at, book.calcpr.end - book.calcpr.at);
        edits.push_back({book.calcpr.at, book.calcpr.end, withattr(tag, "fullCalcOnLoad", "1")});
    } else if (after != NONE) {
        // Pushed after the names and at the same offset when both are new; applied() keeps that
        // order, and calcPr has to follow definedNames.
        edits.push_back({after, after, "<" + p + "calcPr fullCalcOnLoad=\"1\"/>"});
    }
    return applied(book.xml, edits);
}

}  // namespace

bool patchxlsx(const std::string& old, const std::string& fresh, const std::vector<CellChange>& changes,
               const BookNames& names, std::string& out, std::string& why) {
    Opened was, made;
    if (!readbook(old, was.book, why)) return false;
    // Gathered here and written at the end, so a failure in reading or patching a part leaves
    // `out` as it was.
    std::vector<std::pair<std::string, std::string>> parts;  // part: new text
    Styles oldstyles, freshstyles;
    Carrier carrier;
    bool styled = false;
    for (int area = 0; area < AREAS; ++area) {
        std::vector<CellChange> these;
        for (const CellChange& change : changes)
            if (change.area == area) these.push_back(change);
        if (these.empty()) continue;
        // The fresh workbook and the styles are read once, at the first area with changes. With no
        // changes at all only the names and calcPr are rewritten.
        if (!styled) {
            styled = true;
            if (!readbook(fresh, made.book, why)) return false;
            std::string xml;
            // When either workbook has no styles part the carrier stays unusable: old cells keep
            // their style and new ones are written without any.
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
        // The old sheet is found by the name given in `names`, the fresh one by the fresh
        // workbook's own area name, so the two sheets may be called differently. Rows and columns
        // are taken to be the same in both.
        if (!tablecells(old, was, names.area[area].table, part, xml, sheet, why)) return false;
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
                // Cells without content are left out, so a change that points at one works like a
                // clear.
                if (contentof(cell, made.strings, content)) table.cells[{cell.row, cell.column}] = {cell, content};
            }
        // The same carrier serves each area, so the indexes it gives out run on from one sheet to
        // the next.
        parts.emplace_back(part, patchedsheet(xml, sheet, table, these, carrier));
    }
    parts.emplace_back(was.book.part, patchedbook(was.book, names));
    // Fonts, fills, borders and number formats are reached through an xf, so without a new xf the
    // styles part needs no change.
    if (carrier.usable && carrier.addedxfs > 0) parts.emplace_back(oldstyles.part, patchedstyles(carrier));
    // The order in which Excel recalculates names the formula cells it knew: it
    // goes, and Excel makes it anew.
    bool dropchain = !changes.empty() && !was.book.calcchain.empty();
    // The chain is known in three places: its entry, the relationship to it and its content type.
    // All three go together, as a mention left behind would point to a part that is not there.
    if (dropchain) {
        std::size_t slash = was.book.part.rfind('/');
        std::string relations = slash == NONE ? "_rels/" + was.book.part + ".rels"
                                              : was.book.part.substr(0, slash + 1) + "_rels/" +
                                                    was.book.part.substr(slash + 1) + ".rels";
        std::string types, rels;
        if (!readpart(old, relations, rels, why) || !readpart(old, "[Content_Types].xml", types, why)) return false;
        // Cuts out the tag around the first place where `attr` stands, from the "<" before it to
        // the ">" after it. Text without `attr` comes back unchanged.
        auto without = [](std::string xml, const std::string& attr) {
            std::size_t at = xml.find(attr);
            if (at == NONE) return xml;
            std::size_t start = xml.rfind('<', at), end = xml.find('>', at);
            if (start != NONE && end != NONE) xml.erase(start, end + 1 - start);
            return xml;
        };
        parts.emplace_back(relations, without(rels, "Id=\"" + was.book.calcchainid + "\""));
        parts.emplace_back("[Content_Types].xml", without(types, "PartName=\"/" + was.book.calcchain + "\""));
    }
    // The replacements work on this copy one by one. If one fails, `out` holds a workbook patched
    // in part, so it is to be used only after a true result.
    out = old;
    for (const auto& [part, text] : parts)
        if (!zipreplace(out, part.c_str(), text, why)) return false;
    if (dropchain && !zipremove(out, was.book.calcchain.c_str(), why)) return false;
    return true;
}

#endif
