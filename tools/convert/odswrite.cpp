// The writer of the content of an .ods package or a .fods document of the
// converter, with expat (odsrefresh.h): a fresh cell's styles copied into the
// old content, repeated rows and cells split where a cell changes, the names
// set.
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

bool patchods(const std::string&, const std::string&, bool, const std::vector<CellChange>&, const BookNames&,
              std::string&, std::string& why) {
    why = NOEXPAT;
    return false;
}

#else

using namespace odsnodes;

namespace {


// ------------------------------------------------------------------ tags

// A start tag as written: its name and each attribute's text (name="value").
struct Tag {
    std::string name;
    std::vector<std::string> attrs;
    bool empty = false;
};

std::string attrname(const std::string& raw) { return raw.substr(0, raw.find('=')); }

Tag tagof(std::string_view text) {
    Tag tag;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t pos = 1;
    while (pos < text.size() && !blank(text[pos]) && text[pos] != '/' && text[pos] != '>') tag.name += text[pos++];
    for (;;) {
        while (pos < text.size() && blank(text[pos])) ++pos;
        if (pos >= text.size() || text[pos] == '>') break;
        if (text[pos] == '/') {
            tag.empty = true;
            break;
        }
        std::string name;
        while (pos < text.size() && !blank(text[pos]) && text[pos] != '=') name += text[pos++];
        while (pos < text.size() && text[pos] != '"' && text[pos] != '\'') ++pos;
        if (pos >= text.size()) break;
        char quote = text[pos];
        std::size_t close = text.find(quote, pos + 1);
        if (close == std::string_view::npos) break;
        tag.attrs.push_back(name + "=" + std::string(text.substr(pos, close - pos + 1)));
        pos = close + 1;
    }
    return tag;
}

std::string tagtext(const Tag& tag) {
    std::string out = "<" + tag.name;
    for (const std::string& a : tag.attrs) out += " " + a;
    return out + (tag.empty ? "/>" : ">");
}

// Removes the attributes with the local name; returns the qualified name of
// the first one removed, or "".
std::string dropattr(Tag& tag, const char* name) {
    std::string found;
    for (std::size_t k = 0; k < tag.attrs.size();) {
        std::string qname = attrname(tag.attrs[k]);
        if (std::strcmp(local(qname.c_str()), name) == 0) {
            if (found.empty()) found = qname;
            tag.attrs.erase(tag.attrs.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
            ++k;
        }
    }
    return found;
}

// Sets the attribute with the local name (named `qname` when it is not there).
void setattr(Tag& tag, const char* name, const std::string& qname, const std::string& value) {
    for (std::string& a : tag.attrs)
        if (std::strcmp(local(attrname(a).c_str()), name) == 0) {
            a = attrname(a) + "=\"" + xmlescape(value) + "\"";
            return;
        }
    tag.attrs.push_back(qname + "=\"" + xmlescape(value) + "\"");
}

std::string prefixof(const std::string& qname) {
    std::size_t colon = qname.find(':');
    return colon == std::string::npos ? std::string() : qname.substr(0, colon + 1);
}

// The repeat count of a tag set to n (none for 1).
void setrepeat(Tag& tag, const char* name, long count) {
    std::string was = dropattr(tag, name);
    if (count > 1) tag.attrs.push_back((was.empty() ? prefixof(tag.name) + name : was) + "=\"" + std::to_string(count) + "\"");
}

// The attributes of a cell's value, which a written or emptied cell loses.
const char* const VALUEATTRS[] = {"value-type", "value", "date-value", "time-value", "boolean-value",
                                  "string-value", "currency", "formula"};

bool valueattr(const std::string& raw) {
    std::string qname = attrname(raw);
    for (const char* name : VALUEATTRS)
        if (std::strcmp(local(qname.c_str()), name) == 0) return true;
    return false;
}

// ------------------------------------------------------------------ the patch

struct Edit {
    std::size_t from, to;
    std::string text;
};

struct Patch {
    const Doc* old = nullptr;
    const Doc* fresh = nullptr;
    const std::string* oldstyles = nullptr;  // the package's styles.xml, or null
    std::map<std::string, std::string> missing;  // the fresh document's namespaces the old one lacks: prefix, URI
    std::map<std::string, std::string> carried;  // fresh style: its name in the old document
    std::map<std::pair<std::string, std::string>, std::string> reformed;  // (old style, fresh style): the style made
    std::set<std::string> taken;                 // names given to carried styles
    std::string styles;                          // the carried styles
    std::map<std::tuple<int, int, int>, int> freshcells;  // (area, row, column): the fresh cell
    std::vector<Edit> edits;
};

std::string_view bytesof(const Doc& doc, std::size_t from, std::size_t to) {
    return std::string_view(*doc.bytes).substr(from, to - from);
}

const Node& nodeof(const Doc& doc, int index) { return doc.nodes[static_cast<std::size_t>(index)]; }

// Declares on the tag of an element carried over from the fresh document the
// namespaces that the element (`text`, its tag and content) uses and the old
// document lacks, unless the tag declares them already.
void declare(const Patch& patch, Tag& tag, const std::string& text) {
    for (const auto& [prefix, uri] : patch.missing) {
        bool used = text.find("<" + prefix + ":") != std::string::npos || text.find(" " + prefix + ":") != std::string::npos;
        bool there = false;
        for (const std::string& a : tag.attrs) there = there || attrname(a) == "xmlns:" + prefix;
        if (used && !there) tag.attrs.push_back("xmlns:" + prefix + "=\"" + xmlescape(uri) + "\"");
    }
}

bool nameused(const Patch& patch, const std::string& name) {
    std::string attribute = ":name=\"" + xmlescape(name) + "\"";
    return patch.taken.count(name) > 0 || patch.old->bytes->find(attribute) != std::string::npos ||
           (patch.oldstyles != nullptr && patch.oldstyles->find(attribute) != std::string::npos);
}

// The automatic style (or data style) of a document named `name`, or -1.
int automaticstyle(const Doc& doc, const std::string& name, int kind) {
    for (int k : children(doc, childof(doc, 0, KAUTOSTYLES))) {
        const Node& node = nodeof(doc, k);
        if (node.kind == kind && attrtext(node, "name") == name) return k;
    }
    return -1;
}

// Copies the fresh style element into the old document's automatic styles, its
// data style renamed to `data` where that is given; returns its name there.
std::string carryelement(Patch& patch, int index, const std::string& name, const std::string& data) {
    const Doc& fresh = *patch.fresh;
    const Node& node = nodeof(fresh, index);
    std::string_view text = bytesof(fresh, node.start, node.end);
    int same = automaticstyle(*patch.old, name, node.kind);
    bool datakept = data.empty() || data == attrtext(node, "data-style-name");
    if (same >= 0 && datakept && bytesof(*patch.old, nodeof(*patch.old, same).start, nodeof(*patch.old, same).end) == text)
        return name;
    std::string chosen = name;
    for (int k = 1; nameused(patch, chosen); ++k) chosen = name + "_" + std::to_string(k);
    patch.taken.insert(chosen);
    Tag tag = tagof(bytesof(fresh, node.start, node.tagend));
    setattr(tag, "name", "style:name", chosen);
    if (!data.empty()) setattr(tag, "data-style-name", "style:data-style-name", data);
    declare(patch, tag, std::string(text));
    patch.styles += tagtext(tag);
    if (!tag.empty) patch.styles += bytesof(fresh, node.tagend, node.end);
    return chosen;
}

// The name in the old document of the fresh document's cell style `name`.
std::string carry(Patch& patch, const std::string& name) {
    auto known = patch.carried.find(name);
    if (known != patch.carried.end()) return known->second;
    std::string result = name;
    int style = automaticstyle(*patch.fresh, name, KSTYLE);
    if (style >= 0) {
        std::string data = attrtext(nodeof(*patch.fresh, style), "data-style-name");
        int datastyle = data.empty() ? -1 : automaticstyle(*patch.fresh, data, KDATASTYLE);
        std::string dataname = datastyle < 0 ? std::string() : carryelement(patch, datastyle, data, std::string());
        result = carryelement(patch, style, name, dataname);
    }
    patch.carried[name] = result;
    return result;
}

// The name of a style in the old document for a cell of its style `own` that
// takes the number format of the fresh document's cell style `name`: the old
// style with the fresh data style (a copy of an automatic style, or a style on
// a named one); "" when the fresh style cannot be found.
std::string reformat(Patch& patch, const std::string& own, const std::string& name) {
    auto known = patch.reformed.find({own, name});
    if (known != patch.reformed.end()) return known->second;
    std::string& result = patch.reformed[{own, name}];
    int style = automaticstyle(*patch.fresh, name, KSTYLE);
    if (style < 0) return result;
    std::string data = attrtext(nodeof(*patch.fresh, style), "data-style-name");
    int datastyle = data.empty() ? -1 : automaticstyle(*patch.fresh, data, KDATASTYLE);
    std::string dataname = datastyle < 0 ? std::string() : carryelement(patch, datastyle, data, std::string());
    int mine = own.empty() ? -1 : automaticstyle(*patch.old, own, KSTYLE);
    if (mine >= 0 && attrtext(nodeof(*patch.old, mine), "data-style-name") == dataname) return result = own;
    const Doc& from = mine >= 0 ? *patch.old : *patch.fresh;
    const Node& node = nodeof(from, mine >= 0 ? mine : style);
    Tag tag = tagof(bytesof(from, node.start, node.tagend));
    std::string base = own.empty() ? name : own;
    std::string chosen = base;
    for (int k = 1; nameused(patch, chosen); ++k) chosen = base + "_" + std::to_string(k);
    patch.taken.insert(chosen);
    setattr(tag, "name", "style:name", chosen);
    auto isdata = [](const std::string& a) { return std::strcmp(local(attrname(a).c_str()), "data-style-name") == 0; };
    tag.attrs.erase(std::remove_if(tag.attrs.begin(), tag.attrs.end(), isdata), tag.attrs.end());
    if (!dataname.empty()) tag.attrs.push_back(prefixof(attrname(tag.attrs.front())) + "data-style-name=\"" +
                                               xmlescape(dataname) + "\"");
    std::string inner;
    if (mine >= 0) {
        if (!tag.empty) inner = std::string(bytesof(from, node.tagend, node.end));
    } else {
        // A named style (or none) of the old document: the new one takes its look from it.
        setattr(tag, "parent-style-name", "style:parent-style-name", own.empty() ? "Default" : own);
        declare(patch, tag, tagtext(tag));
        tag.empty = true;
    }
    patch.styles += tagtext(tag) + inner;
    return result = chosen;
}

// The cell that takes a change at its place: the old cell `index` (-1: none
// there) written from the fresh cell `fresh` (-1: none) or emptied.
std::string newcell(Patch& patch, int index, int fresh, int action, const std::string& prefix) {
    const Doc& old = *patch.old;
    Tag tag;
    std::string inner;
    bool oldcontent = false;
    if (index >= 0) {
        const Node& node = nodeof(old, index);
        tag = tagof(bytesof(old, node.start, node.tagend));
        dropattr(tag, "number-columns-repeated");
        tag.attrs.erase(std::remove_if(tag.attrs.begin(), tag.attrs.end(), valueattr), tag.attrs.end());
        oldcontent = hascontent(old, node);
        for (int k : children(old, index))
            if (nodeof(old, k).kind != KPARAGRAPH) inner += bytesof(old, nodeof(old, k).start, nodeof(old, k).end);
    } else {
        tag.name = prefix + "table-cell";
    }
    if (action != CHANGECLEAR && fresh >= 0) {
        const Doc& doc = *patch.fresh;
        const Node& node = nodeof(doc, fresh);
        Tag written = tagof(bytesof(doc, node.start, node.tagend));
        bool styled = false;
        for (const std::string& a : tag.attrs) styled = styled || std::strcmp(local(attrname(a).c_str()), "style-name") == 0;
        std::string style = attrtext(node, "style-name");
        if (action == CHANGERESTYLE && !style.empty()) {
            std::string own = index >= 0 ? attrtext(nodeof(old, index), "style-name") : std::string();
            std::string made = reformat(patch, own, style);
            if (!made.empty()) setattr(tag, "style-name", prefix + "style-name", made);
        } else if (!styled && !oldcontent && !style.empty()) {
            setattr(tag, "style-name", prefix + "style-name", carry(patch, style));
        }
        for (const std::string& a : written.attrs)
            if (valueattr(a)) tag.attrs.push_back(a);
        std::string content;
        for (int k : children(doc, fresh))
            if (nodeof(doc, k).kind == KPARAGRAPH) content += bytesof(doc, nodeof(doc, k).start, nodeof(doc, k).end);
        declare(patch, tag, tagtext(written) + content);
        inner += content;
    }
    tag.empty = inner.empty();
    return tagtext(tag) + (tag.empty ? std::string() : inner + "</" + tag.name + ">");
}

// An element whose repeat count is set to n, its content kept.
std::string repeated(const Doc& doc, int index, const char* name, long count) {
    const Node& node = nodeof(doc, index);
    Tag tag = tagof(bytesof(doc, node.start, node.tagend));
    setrepeat(tag, name, count);
    return tagtext(tag) + std::string(tag.empty ? std::string_view() : bytesof(doc, node.tagend, node.end));
}

using RowChanges = std::map<int, int>;  // column: action

int freshcell(const Patch& patch, int area, int row, int column) {
    auto found = patch.freshcells.find({area, row, column});
    return found == patch.freshcells.end() ? -1 : found->second;
}

// The cells of changed columns past a row's last cell, from column `next`.
std::string appended(Patch& patch, int area, int row, const RowChanges& changes, long next, const std::string& prefix) {
    std::string out;
    for (const auto& [column, action] : changes) {
        if (column < next) continue;
        int fresh = freshcell(patch, area, row, column);
        if (action == CHANGECLEAR || fresh < 0) continue;
        if (column > next) {
            Tag gap;
            gap.name = prefix + "table-cell";
            gap.empty = true;
            setrepeat(gap, "number-columns-repeated", column - next);
            out += tagtext(gap);
        }
        out += newcell(patch, -1, fresh, action, prefix);
        next = column + 1;
    }
    return out;
}

// The row element `index` standing for one row, `row`, with its changes made.
std::string changedrow(Patch& patch, int area, int index, int row, const RowChanges& changes, const std::string& prefix) {
    const Doc& old = *patch.old;
    const Node& node = nodeof(old, index);
    Tag tag = tagof(bytesof(old, node.start, node.tagend));
    setrepeat(tag, "number-rows-repeated", 1);
    bool empty = tag.empty;
    tag.empty = false;
    std::string out = tagtext(tag);
    std::size_t pos = node.tagend;
    long next = 1;
    std::vector<Run> cells = cellsof(old, index);
    std::size_t c = 0;
    for (int k : children(old, index)) {
        const Node& child = nodeof(old, k);
        out += bytesof(old, pos, child.start);
        pos = child.end;
        if (c >= cells.size() || cells[c].node != k) {
            out += bytesof(old, child.start, child.end);
            continue;
        }
        const Run& run = cells[c++];
        next = run.first + run.count;
        auto first = changes.lower_bound(static_cast<int>(std::min<long>(run.first, INT_MAX)));
        if (first == changes.end() || first->first >= next) {
            out += bytesof(old, child.start, child.end);
            continue;
        }
        for (long column = run.first; column < next;) {
            auto at = changes.lower_bound(static_cast<int>(std::min<long>(column, INT_MAX)));
            long until = at == changes.end() ? next : std::min<long>(at->first, next);
            if (until > column) {
                out += repeated(old, k, "number-columns-repeated", until - column);
                column = until;
                continue;
            }
            out += newcell(patch, k, freshcell(patch, area, row, at->first), at->second, prefix);
            ++column;
        }
    }
    out += appended(patch, area, row, changes, next, prefix);
    if (empty) return out + "</" + tag.name + ">";
    return out + std::string(bytesof(old, pos, node.end));
}

// The edits of one table: its changed rows split out of their runs and
// patched, and rows past its last one added.
bool patchtable(Patch& patch, int area, int table, const std::map<int, RowChanges>& changes) {
    const Doc& old = *patch.old;
    std::string prefix = prefixof(tagof(bytesof(old, nodeof(old, table).start, nodeof(old, table).tagend)).name);
    std::vector<Run> rows = rowsof(old, table);
    long next = 1;
    for (const Run& run : rows) {
        next = run.first + run.count;
        auto first = changes.lower_bound(static_cast<int>(std::min<long>(run.first, INT_MAX)));
        if (first == changes.end() || first->first >= next) continue;
        const Node& node = nodeof(old, run.node);
        std::string text;
        for (long row = run.first; row < next;) {
            auto at = changes.lower_bound(static_cast<int>(std::min<long>(row, INT_MAX)));
            long until = at == changes.end() ? next : std::min<long>(at->first, next);
            if (until > row) {
                text += repeated(old, run.node, "number-rows-repeated", until - row);
                row = until;
                continue;
            }
            text += changedrow(patch, area, run.node, at->first, at->second, prefix);
            ++row;
        }
        patch.edits.push_back({node.start, node.end, text});
    }
    std::string added;
    for (const auto& [row, cells] : changes) {
        if (row < next) continue;
        std::string made = appended(patch, area, row, cells, 1, prefix);
        if (made.empty()) continue;
        if (row > next) {
            Tag gap;
            gap.name = prefix + "table-row";
            setrepeat(gap, "number-rows-repeated", row - next);
            added += tagtext(gap) + "<" + prefix + "table-cell/></" + gap.name + ">";
        }
        added += "<" + prefix + "table-row>" + made + "</" + prefix + "table-row>";
        next = row + 1;
    }
    if (added.empty()) return true;
    std::size_t at = nodeof(old, table).endtag;
    for (int k : children(old, table))
        if (nodeof(old, k).kind == KROW || nodeof(old, k).kind == KROWGROUP) at = nodeof(old, k).end;
    patch.edits.push_back({at, at, added});
    return true;
}

// Inserts `text` at the end of the element `index`'s content (an empty
// element opened and closed for it).
void append(Patch& patch, int index, const std::string& text) {
    const Doc& old = *patch.old;
    const Node& node = nodeof(old, index);
    if (node.end != node.tagend) {
        patch.edits.push_back({node.endtag, node.endtag, text});
        return;
    }
    Tag tag = tagof(bytesof(old, node.start, node.tagend));
    tag.empty = false;
    patch.edits.push_back({node.start, node.end, tagtext(tag) + text + "</" + tag.name + ">"});
}

// The converter's names of the old document replaced by `names`.
void patchnames(Patch& patch, const BookNames& names) {
    const Doc& old = *patch.old;
    std::string base = names.area[AREASHEET].table;
    std::string text;
    for (int a = 0; a < AREAS; ++a)
        if (!names.area[a].table.empty()) text += odsrangename(AREANAMES[a], names.area[a]);
    if (!names.source.empty()) text += odstextname(SOURCENAME, base, names.source);
    for (std::size_t k = 0; k * RECORDPIECE < names.record.size(); ++k)
        text += odstextname((RECORDNAME + std::to_string(k + 1)).c_str(), base,
                            names.record.substr(k * RECORDPIECE, RECORDPIECE));
    int spreadsheet = spreadsheetof(old);
    int list = childof(old, spreadsheet, KNAMES);
    if (list >= 0) {
        for (int k : children(old, list)) {
            const Node& node = nodeof(old, k);
            if ((node.kind == KRANGE || node.kind == KEXPRESSION) && ours(attrtext(node, "name")))
                patch.edits.push_back({node.start, node.end, std::string()});
        }
        if (!text.empty()) append(patch, list, text);
        return;
    }
    if (text.empty()) return;
    std::size_t at = nodeof(old, spreadsheet).endtag;
    for (int k : children(old, spreadsheet))
        if (nodeof(old, k).kind == KTABLE) at = nodeof(old, k).end;
    patch.edits.push_back({at, at, "<table:named-expressions>" + text + "</table:named-expressions>"});
}

// The carried styles into the old document's automatic styles.
void patchstyles(Patch& patch) {
    if (patch.styles.empty()) return;
    const Doc& old = *patch.old;
    int list = childof(old, 0, KAUTOSTYLES);
    if (list >= 0) {
        append(patch, list, patch.styles);
        return;
    }
    std::string prefix = prefixof(tagof(bytesof(old, 0, nodeof(old, 0).tagend)).name);
    std::size_t at = nodeof(old, 0).endtag;
    int before = childof(old, 0, KMASTER);
    if (before < 0) before = childof(old, 0, KBODY);
    if (before >= 0) at = nodeof(old, before).start;
    patch.edits.push_back({at, at, "<" + prefix + "automatic-styles>" + patch.styles + "</" + prefix + "automatic-styles>"});
}

std::string applied(const std::string& bytes, std::vector<Edit>& edits) {
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& x, const Edit& y) { return x.from < y.from; });
    std::string out;
    std::size_t pos = 0;
    for (const Edit& edit : edits) {
        out.append(bytes, pos, edit.from - pos);
        out += edit.text;
        pos = edit.to;
    }
    out.append(bytes, pos, std::string::npos);
    return out;
}

// The fresh document's namespace declarations the old document's root lacks.
std::map<std::string, std::string> missingnamespaces(const Doc& old, const Doc& fresh) {
    std::map<std::string, std::string> out;
    for (const auto& [prefix, uri] : fresh.namespaces) {
        auto there = old.namespaces.find(prefix);
        if (there == old.namespaces.end() || there->second != uri) out[prefix] = uri;
    }
    return out;
}

}  // namespace

bool patchods(const std::string& old, const std::string& fresh, bool flat, const std::vector<CellChange>& changes,
              const BookNames& names, std::string& out, std::string& why) {
    std::string oldcontent, oldstyles, freshcontent;
    if (!contentof(old, flat, oldcontent, flat ? nullptr : &oldstyles, why)) return false;
    std::string wrong;
    if (!contentof(fresh, flat, freshcontent, nullptr, wrong)) {
        why = "the new document does not read back: " + wrong;
        return false;
    }
    Doc olddoc, freshdoc;
    if (!parse(oldcontent, partname(flat), olddoc, why)) return false;
    if (!parse(freshcontent, "the new " + std::string(partname(flat)), freshdoc, why)) return false;
    BookScan oldscan, freshscan;
    readnames(olddoc, oldscan);
    readnames(freshdoc, freshscan);
    std::vector<Found> found;
    if (!readcells(freshdoc, freshscan, found, why)) return false;
    Patch patch;
    patch.old = &olddoc;
    patch.fresh = &freshdoc;
    patch.oldstyles = flat ? nullptr : &oldstyles;
    patch.missing = missingnamespaces(olddoc, freshdoc);
    for (const Found& f : found) patch.freshcells[{f.cell.area, f.cell.row, f.cell.column}] = f.node;
    std::map<int, RowChanges> byarea[AREAS];
    for (const CellChange& change : changes) {
        if (change.area < 0 || change.area >= AREAS || change.row < 1 || change.column < 1) {
            why = "a change outside the converter's tables";
            return false;
        }
        byarea[change.area][change.row][change.column] = change.action;
    }
    for (int a = 0; a < AREAS; ++a) {
        if (byarea[a].empty()) continue;
        int table = oldscan.area[a].table.empty() ? -1 : tablenamed(olddoc, oldscan.area[a].table);
        if (table < 0) {
            why = std::string("the workbook has no table for its ") + AREANAMES[a];
            return false;
        }
        patchtable(patch, a, table, byarea[a]);
    }
    patchnames(patch, names);
    patchstyles(patch);
    std::string content = applied(oldcontent, patch.edits);
    if (flat) {
        out = std::move(content);
        return true;
    }
    out = old;
    return zipreplace(out, "content.xml", content, why);
}

#endif
