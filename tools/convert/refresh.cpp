// The update of a workbook the converter made: the canonical form of a cell,
// the record and the plan of an update (refresh.h).
#include "refresh.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "qvsheet.h"

namespace {

// Reduces cell contents to one canonical spelling, hashes that into digests, and compares three
// states of a workbook to plan its update: the recorded digests, the cells it holds now, and the
// cells of the fresh document. A formula passes through the reference and number helpers, then
// celldigest, and encoderecord and decoderecord carry the digests to and from text. planrefresh
// first checks that the record is usable and that boxes and rows still stand where they were,
// because the later steps pair cells purely by area, row and column. Only then does it sort out
// hand edits and list the changes with the next record.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The double's shortest text that reads back to it; "" when the text is no number.
std::string shortest(const std::string& text) {
    // strtod reads as far as it can, so end tells the outcome: still at start means no number at
    // all, and anything but blanks after it makes the text no number either. "1000.50" and
    // "1.0005E3" both come out as "1000.5".
    const char* start = text.c_str();
    char* end = nullptr;
    double value = std::strtod(start, &end);
    if (end == start) return "";
    while (*end != '\0' && blank(*end)) ++end;
    if (*end != '\0') return "";
    // -0 compares equal to 0, so the assignment drops the sign; otherwise to_chars would write
    // "-0" and the two zeros would get different digests.
    if (value == 0) value = 0;  // -0 as 0
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
    // result.ec needs no check.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// A sheet's name as a canonical formula writes it: in upper case, quoted only
// where it holds more than letters, digits and "_" (or starts with a digit).
std::string sheetname(std::string name) {
    // Only ASCII letters are raised. Bytes from 0x80 up stay as they are and do not force quotes,
    // so a UTF-8 name without blanks or signs stays bare, while "My sheet" becomes "'MY SHEET'".
    // An empty name is quoted.
    for (char& c : name) c = upper(c);
    bool plain = !name.empty() && !digit(name[0]);
    for (char c : name)
        if (!letter(c) && !digit(c) && c != '_' && static_cast<unsigned char>(c) < 0x80) plain = false;
    if (plain) return name;
    std::string quoted = "'";
    for (char c : name) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// Reads a quoted name ('...' with '' for a quote) at text[pos]; pos moves past it.
std::string readquoted(const std::string& text, std::size_t& pos) {
    // Expects pos on the opening quote. For "'it''s'.A1" it returns "it's" and leaves pos on the
    // point; a name that is never closed runs to the end of the text.
    std::string name;
    for (++pos; pos < text.size(); ++pos) {
        if (text[pos] == '\'') {
            if (pos + 1 < text.size() && text[pos + 1] == '\'') {
                name += '\'';
                ++pos;
                continue;
            }
            ++pos;
            break;
        }
        name += text[pos];
    }
    return name;
}

// One part of an OpenFormula reference ("$Sheet.A1", "'My sheet'.A1", ".A1"):
// its sheet ("" for none) and its cell.
void refpart(const std::string& part, std::string& sheet, std::string& cell) {
    std::size_t pos = 0;
    if (pos < part.size() && part[pos] == '$') ++pos;
    sheet.clear();
    if (pos < part.size() && part[pos] == '\'') {
        sheet = readquoted(part, pos);
    } else {
        // An unquoted sheet name ends at the last point, so a name may hold points itself. With no
        // point at all the sheet stays empty and the whole part is read as the cell.
        std::size_t dot = part.rfind('.');
        if (dot == std::string::npos || dot < pos) dot = pos;
        sheet = part.substr(pos, dot - pos);
        pos = dot;
    }
    if (pos < part.size() && part[pos] == '.') ++pos;
    cell.clear();
    // A "$" within the cell is kept, while the one before the sheet's name was skipped above:
    // "$Data.$A$1" gives the sheet "Data" and the cell "$A$1".
    for (; pos < part.size(); ++pos)
        if (!blank(part[pos])) cell += upper(part[pos]);
}

// "[.A1:.B5]" (its text between the brackets) as "A1:B5".
std::string odfreference(const std::string& inside) {
    // Splits at colons outside quotes, since a quoted sheet name may hold one. A doubled quote
    // toggles the flag twice and so leaves it as it was.
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (char c : inside) {
        if (c == '\'') quoted = !quoted;
        if (c == ':' && !quoted) {
            parts.emplace_back();
            continue;
        }
        parts.back() += c;
    }
    std::string out, first;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        std::string sheet, cell;
        refpart(parts[k], sheet, cell);
        if (k == 0) first = sheet;
        if (k > 0) out += ':';
        // The second corner repeats its sheet only when it differs from the first one's, which
        // matches Excel's spelling: "$Data.A1:$Data.B5" becomes "DATA!A1:B5".
        if (!sheet.empty() && (k == 0 || sheet != first)) out += sheetname(sheet) + "!";
        out += cell;
    }
    return out;
}

// Capitals suffice because singlecells runs on text whose references have already been raised to
// upper case.
bool refchar(char c) { return (c >= 'A' && c <= 'Z') || digit(c) || c == '$'; }

// A range of one cell ("AA4:AA4") as that cell, as some programs write it.
std::string singlecells(const std::string& text) {
    std::string out;
    bool quoted = false;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') quoted = !quoted;
        if (c == ':' && !quoted) {
            // The left corner is taken back out of what has been written, the right one is read
            // ahead. In "SUM(AA4:AA4)" both are "AA4", so the colon and the right corner are
            // skipped and "SUM(AA4)" remains.
            std::size_t left = out.size();
            while (left > 0 && refchar(out[left - 1])) --left;
            std::size_t right = pos + 1;
            while (right < text.size() && refchar(text[right])) ++right;
            std::string one = out.substr(left), other = text.substr(pos + 1, right - pos - 1);
            std::size_t first = one.find_first_not_of('$');
            // A letter in front and a digit at the end are required, so whole columns ("A:A") and
            // whole rows ("4:4") keep their colon. The corners must also agree in their "$" signs,
            // and a "(" after the right one marks a function's name instead of a cell.
            bool cell = first != std::string::npos && letter(one[first]) && digit(one.back());
            if (cell && one == other && (right >= text.size() || text[right] != '(')) {
                pos = right - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Makes one pass over the formula and picks a rule by the character at pos, each branch moving pos
// on. "of:=SUM([.A1];[.B1])" and "SUM(A1, B1)" both end as "SUM(A1,B1)", so saving in the other
// format does not look like an edit.
std::string canonicalformula(const std::string& formula) {
    std::size_t pos = 0;
    while (pos < formula.size() && blank(formula[pos])) ++pos;
    if (formula.size() - pos >= 3 && upper(formula[pos]) == 'O' && upper(formula[pos + 1]) == 'F' &&
        formula[pos + 2] == ':')
        pos += 3;
    while (pos < formula.size() && blank(formula[pos])) ++pos;
    if (pos < formula.size() && formula[pos] == '=') ++pos;
    std::string out;
    while (pos < formula.size()) {
        char c = formula[pos];
        if (c == '"') {  // a text constant as it stands, "" for a quote
            std::size_t end = pos + 1;
            for (; end < formula.size(); ++end) {
                if (formula[end] != '"') continue;
                if (end + 1 < formula.size() && formula[end + 1] == '"') {
                    ++end;
                    continue;
                }
                break;
            }
            end = std::min(end + 1, formula.size());
            out.append(formula, pos, end - pos);
            pos = end;
        } else if (c == '[') {
            // The closing bracket is sought outside quotes only, because a quoted sheet name may
            // contain "]".
            std::size_t end = pos + 1;
            bool quoted = false;
            for (; end < formula.size() && (quoted || formula[end] != ']'); ++end)
                if (formula[end] == '\'') quoted = !quoted;
            out += odfreference(formula.substr(pos + 1, end - pos - 1));
            pos = std::min(end + 1, formula.size());
        } else if (c == '\'') {
            // A quoted name outside brackets is Excel's spelling. Passing it through sheetname
            // drops needless quotes, so "'Data'!A1" gives the same "DATA!A1" as "[$Data.A1]".
            std::string name = readquoted(formula, pos);
            out += sheetname(name);
        } else if (blank(c)) {
            ++pos;
        } else if (c == ';') {
            out += ',';
            ++pos;
        } else if ((digit(c) || (c == '.' && pos + 1 < formula.size() && digit(formula[pos + 1]))) &&
                   (out.empty() || !(letter(out.back()) || digit(out.back()) || out.back() == '$' ||
                                     out.back() == '_' || out.back() == '.' || out.back() == ':'))) {
            // Digits count as a number only when the output so far does not end in a letter,
            // digit, "$", "_", "." or ":". That leaves the digits of "A1", "$A$12" and "LOG10"
            // alone, while in "A1+2.50" the constant becomes "2.5".
            std::size_t end = pos;
            while (end < formula.size() && digit(formula[end])) ++end;
            if (end < formula.size() && formula[end] == '.')
                for (++end; end < formula.size() && digit(formula[end]);) ++end;
            if (end < formula.size() && (formula[end] == 'e' || formula[end] == 'E')) {
                // The exponent is taken only if a digit follows the "E" and its sign; otherwise
                // end stays before the "E", which the next turn copies as an ordinary letter.
                std::size_t at = end + 1;
                if (at < formula.size() && (formula[at] == '+' || formula[at] == '-')) ++at;
                if (at < formula.size() && digit(formula[at])) {
                    while (at < formula.size() && digit(formula[at])) ++at;
                    end = at;
                }
            }
            std::string number = formula.substr(pos, end - pos);
            std::string canonical = shortest(number);
            out += canonical.empty() ? number : canonical;
            pos = end;
        } else {
            out += upper(c);
            ++pos;
        }
    }
    // This has to come last: the corners of a range can be compared only once both formats'
    // references have the same spelling.
    return singlecells(out);
}

// Column letters of any column (1 = "A", 27 = "AA").
std::string letters(int column) {
    std::string name;
    // There is no letter for zero, hence the column - 1 in both places: 26 gives "Z", and 28 gives
    // "B" and then "A" in front, "AB". A column below 1 gives the empty text.
    for (; column > 0; column = (column - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
    return name;
}

std::string address(int row, int column) { return letters(column) + std::to_string(row); }

// Reads "B12" at text[pos] (no "$"); false when it is none.
bool readaddress(const std::string& text, std::size_t& pos, int& row, int& column) {
    // At most three letters and seven digits are taken, so neither number can overflow an int. A
    // longer run leaves pos on the surplus character, where decoderecord then misses the separator
    // it expects. Row 0 is refused, as rows count from 1.
    column = 0;
    std::size_t start = pos;
    while (pos < text.size() && text[pos] >= 'A' && text[pos] <= 'Z' && pos - start < 3)
        column = column * 26 + (text[pos++] - 'A' + 1);
    if (pos == start) return false;
    row = 0;
    std::size_t digits = pos;
    while (pos < text.size() && digit(text[pos]) && pos - digits < 7) row = row * 10 + (text[pos++] - '0');
    return pos > digits && row > 0;
}

std::string boxtext(const Area& box) {
    return box.bottom > 0 ? address(box.top, box.left) + ":" + address(box.bottom, box.right) : "";
}

constexpr const char* DIGITS32 = "0123456789abcdefghijklmnopqrstuv";

// Eight digits of five bits each: the mask keeps the 40 lowest bits, just what encoderecord can
// spell.
std::uint64_t digestmask() { return (std::uint64_t(1) << (5 * RECORDDIGITS)) - 1; }

using Place = std::tuple<int, int, int>;  // area, row, column

// Tuples compare by area, then row, then column, so walking a map keyed by Place yields the order
// in which the record lists its cells.
Place placeof(const BookCell& cell) { return {cell.area, cell.row, cell.column}; }

bool inbox(const Area& box, int row, int column) {
    return box.bottom > 0 && row >= box.top && row <= box.bottom && column >= box.left && column <= box.right;
}

// The table's name is left out on purpose of the comparison: a renamed sheet still has the same
// box, and planrefresh looks at the names separately.
bool samebox(const Area& a, const Area& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

const char* AREATITLE[AREAS] = {"the sheet's cells", "the summary's cells"};

// What changed in a box: which rows and columns moved, in words.
std::string boxchange(const Area& was, const Area& now) {
    // A shifted corner is reported as a move and a changed size as an insertion or deletion. From
    // A1:L40 to A3:L43 the top went from 1 to 3 and the height grew by one, giving "moved down by
    // 2 rows, 1 row inserted among them". The boxes must differ, or nothing stands before the
    // bracket.
    std::vector<std::string> said;
    auto plural = [](int n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); };
    if (now.top != was.top)
        said.push_back(now.top > was.top ? "moved down by " + plural(now.top - was.top, "row")
                                         : "moved up by " + plural(was.top - now.top, "row"));
    if (now.left != was.left)
        said.push_back(now.left > was.left ? "moved right by " + plural(now.left - was.left, "column")
                                           : "moved left by " + plural(was.left - now.left, "column"));
    int rows = (now.bottom - now.top) - (was.bottom - was.top);
    int columns = (now.right - now.left) - (was.right - was.left);
    if (rows > 0) said.push_back(plural(rows, "row") + " inserted among them");
    if (rows < 0) said.push_back(plural(-rows, "row") + " deleted among them");
    if (columns > 0) said.push_back(plural(columns, "column") + " inserted among them");
    if (columns < 0) said.push_back(plural(-columns, "column") + " deleted among them");
    std::string text;
    for (std::size_t k = 0; k < said.size(); ++k) text += (k == 0 ? "" : ", ") + said[k];
    return text + " (they were at " + boxtext(was) + ", now at " + boxtext(now) + ")";
}

}  // namespace

// A number text that cannot be read as a number is returned unchanged, so it still gets a digest
// of its own spelling. Labels pass through untouched, blanks and case included.
std::string canonicalcell(int kind, const std::string& text) {
    if (kind == CELLNUMBER) {
        std::string number = shortest(text);
        return number.empty() ? text : number;
    }
    if (kind == CELLFORMULA) return canonicalformula(text);
    return text;
}

std::uint64_t celldigest(int kind, const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](unsigned char c) {
        hash ^= c;
        hash *= 1099511628211ull;
    };
    // The kind goes into the hash first, so the number 5 and the label "5" get different digests
    // and a change of kind alone shows up as an edit.
    add(kind == CELLNUMBER ? 'n' : kind == CELLFORMULA ? 'f' : 'l');
    for (char c : canonicalcell(kind, text)) add(static_cast<unsigned char>(c));
    std::uint64_t digest = hash & digestmask();
    // 0 is kept free to mean "no cell here", which planrefresh uses for an emptied cell, so a hash
    // that happens to be cut to 0 becomes 1.
    return digest == 0 ? 1 : digest;
}

std::string encoderecord(const Record& record) {
    std::string text = "1";
    for (int area = 0; area < AREAS; ++area) {
        // An area without a box is left out altogether, and cells listed for it go with it.
        if (record.box[area].bottom <= 0) continue;
        text += std::string(";") + (area == AREASHEET ? "A" : "S") + "=" + boxtext(record.box[area]) + "/";
        bool first = true;
        for (const RecordCell& cell : record.cells) {
            if (cell.area != area) continue;
            if (!first) text += ',';
            first = false;
            text += address(cell.row, cell.column) + "=";
            // The highest five bits come first and leading zeros are written, so the text has a
            // fixed width: the digest 33 is spelt "00000011".
            for (int k = RECORDDIGITS - 1; k >= 0; --k) text += DIGITS32[(cell.digest >> (5 * k)) & 31];
        }
    }
    return text;
}

bool decoderecord(const std::string& text, Record& record) {
    // The caller's record is reset first and then filled along the way, so after a false return it
    // may hold a part of the text and must not be used.
    record = Record();
    if (text.compare(0, 1, "1") != 0) return false;
    std::size_t pos = 1;
    bool seen[AREAS] = {};
    while (pos < text.size()) {
        if (text[pos] != ';' || pos + 2 >= text.size() || text[pos + 2] != '=') return false;
        char which = text[pos + 1];
        if (which != 'A' && which != 'S') return false;
        int area = which == 'A' ? AREASHEET : AREASUMMARY;
        if (seen[area]) return false;
        seen[area] = true;
        pos += 3;
        Area& box = record.box[area];
        // The order of these tests matters: the length is checked before text[pos++] reads the
        // separator, and the || stops at the first failure. A box turned upside down or left to
        // right is refused too.
        if (!readaddress(text, pos, box.top, box.left) || pos >= text.size() || text[pos++] != ':' ||
            !readaddress(text, pos, box.bottom, box.right) || pos >= text.size() || text[pos++] != '/' ||
            box.bottom < box.top || box.right < box.left)
            return false;
        while (pos < text.size() && text[pos] != ';') {
            RecordCell cell;
            cell.area = area;
            if (!readaddress(text, pos, cell.row, cell.column) || pos >= text.size() || text[pos++] != '=')
                return false;
            for (int k = 0; k < RECORDDIGITS; ++k) {
                if (pos >= text.size()) return false;
                const char* at = std::strchr(DIGITS32, text[pos++]);
                // strchr also finds the closing zero of DIGITS32 when it is asked for a zero byte,
                // so that match has to be refused separately.
                if (at == nullptr || *at == '\0') return false;
                cell.digest = cell.digest * 32 + static_cast<std::uint64_t>(at - DIGITS32);
            }
            record.cells.push_back(cell);
            if (pos < text.size() && text[pos] == ',') {
                ++pos;
                // A comma promises another cell; one at the end of the text or just before the
                // next area is an error.
                if (pos >= text.size() || text[pos] == ';') return false;
            }
        }
    }
    // The summary may be missing, but a record without the sheet's own box is refused, so
    // planrefresh can count on that box.
    return seen[AREASHEET];
}

BookNames freshnames(const BookScan& fresh) {
    BookNames names;
    Record record;
    for (int area = 0; area < AREAS; ++area) {
        names.area[area] = fresh.area[area];
        record.box[area] = fresh.area[area];
    }
    names.source = fresh.source;
    // Cells outside the boxes are not recorded. planrefresh filters the fresh cells in the same
    // way, so the record covers the cells an update works with.
    for (const BookCell& cell : fresh.cells)
        if (inbox(fresh.area[cell.area], cell.row, cell.column))
            record.cells.push_back({cell.area, cell.row, cell.column, celldigest(cell.kind, cell.text)});
    names.record = encoderecord(record);
    return names;
}

std::string celladdress(const BookScan& scan, int area, int row, int column) {
    std::string cell = address(row, column);
    if (area == AREASHEET) return cell;
    // The name comes from the given scan, so a table the user renamed is shown under its present
    // name. Unlike sheetname this keeps the letters' case, as the text is for reading and not for
    // comparing.
    std::string table = scan.area[area].table;
    bool plain = !table.empty() && !digit(table[0]);
    for (char c : table)
        if (!letter(c) && !digit(c) && c != '_' && static_cast<unsigned char>(c) < 0x80) plain = false;
    if (!plain) {
        std::string quoted = "'";
        for (char c : table) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        table = quoted + "'";
    }
    return table + "!" + cell;
}

// The checks run from the coarsest to the finest and the first that fails ends the plan: record,
// source, boxes, moved rows, edited cells. Changes are gathered only after all of them have
// passed.
RefreshPlan planrefresh(const BookScan& old, const BookScan& fresh, int edits, const PlanNames& shown) {
    RefreshPlan plan;
    const std::string replace = "nothing written: give --replace to write " + shown.out + " afresh from " +
                                shown.sheet + " (the old one kept as " + shown.backup + ")";
    // Empties the changes so that a refused plan cannot be applied by mistake, but leaves
    // plan.edited filled for a caller that wants to show the cells.
    auto refuse = [&plan](int verdict, const std::string& message) {
        plan.verdict = verdict;
        plan.message = message;
        plan.changes.clear();
        return plan;
    };
    Record record;
    // Both the area's name and the record must be missing here. If only the record is gone, the
    // workbook did carry the names once, and the check further down reports it as a structural
    // change.
    if (old.area[AREASHEET].table.empty() && old.record.empty())
        return refuse(PLANOLDFORM, shown.out + " was made by an earlier glqv-convert, which did not record its cells, "
                                               "so it cannot be updated in place; " + replace);
    if (!old.source.empty() && old.source != fresh.source)
        return refuse(PLANMISFIT, shown.sheet + " does not fit " + shown.out + ": " + shown.out + " was made from " +
                                      old.source + ", not from " + fresh.source + "; " + replace);
    if (old.record.empty() || !decoderecord(old.record, record))
        return refuse(PLANSTRUCTURE,
                      "the converter's record of its cells in " + shown.out +
                          (old.record.empty() ? " is gone" : " is damaged") +
                          " (its names GLQV_CELLS1, 2, ... were changed), so rows or columns inserted, deleted or "
                          "moved among its cells cannot be told; " + replace);
    // The boxes: where the cells the record holds are now.
    std::vector<std::string> moved;
    for (int area = 0; area < AREAS; ++area) {
        const Area& was = record.box[area];
        const Area& now = old.area[area];
        // Three separate facts: had is what the record says was written, has is what the workbook
        // still holds, comes is what the fresh document brings. The chain reports one reason per
        // area, and a summary absent from all three raises none.
        bool had = was.bottom > 0, has = !now.table.empty() && now.bottom > 0, comes = fresh.area[area].bottom > 0;
        if (had && !has)
            moved.push_back(std::string(area == AREASHEET ? "the sheet" : "the summary") + " of the converter's " +
                            "cells is gone from the workbook (its table deleted, or the cells of " +
                            boxtext(was) + " deleted)");
        else if (had && !samebox(was, now))
            moved.push_back(std::string(AREATITLE[area]) + ": " + boxchange(was, now));
        else if (!had && comes)
            moved.push_back(shown.sheet + " now gives a summary, which " + shown.out + " has not");
        else if (had && !comes)
            moved.push_back(shown.sheet + " gives no summary any more, which " + shown.out + " has");
    }
    // A renamed sheet alone does no harm, but with a summary the fresh formulas would name a table
    // the workbook no longer has. The check is skipped when something else is already reported.
    if (record.box[AREASUMMARY].bottom > 0 && old.area[AREASHEET].table != fresh.area[AREASHEET].table &&
        moved.empty())
        moved.push_back("the sheet " + fresh.area[AREASHEET].table + " was renamed " + old.area[AREASHEET].table +
                        ", and the summary's formulas name it");
    if (!moved.empty()) {
        std::string text = "rows or columns among the converter's cells in " + shown.out +
                           " were inserted, deleted or moved:";
        for (const std::string& line : moved) text += "\n  " + line;
        return refuse(PLANSTRUCTURE, text + "\n" + replace);
    }

    // The maps hold pointers into the cells of old and fresh, which stay unchanged during the
    // call. From here on a place is judged by which of now, comes and recorded contain it.
    std::map<Place, const BookCell*> now, comes;
    for (const BookCell& cell : old.cells) now[placeof(cell)] = &cell;
    for (const BookCell& cell : fresh.cells)
        if (inbox(fresh.area[cell.area], cell.row, cell.column)) comes[placeof(cell)] = &cell;
    std::map<Place, std::uint64_t> recorded;
    for (const RecordCell& cell : record.cells) recorded[{cell.area, cell.row, cell.column}] = cell.digest;
    // Looks in column A of the old workbook first, then of the fresh one. Formulas are passed over
    // because their text would be the formula and not a name to show.
    auto account = [&](int area, int row) {
        auto at = now.find({area, row, 1});
        if (at != now.end() && at->second->kind != CELLFORMULA) return at->second->text;
        at = comes.find({area, row, 1});
        if (at != comes.end() && at->second->kind != CELLFORMULA) return at->second->text;
        return std::string();
    };
    std::set<Place> edited;
    for (const auto& [place, digest] : recorded) {
        auto at = now.find(place);
        // Comparing digests of canonical text means that "1234.50" saved for "1234.5" is no edit.
        // A cell that is gone counts as 0, which celldigest never returns.
        std::uint64_t current = at == now.end() ? 0 : celldigest(at->second->kind, at->second->text);
        if (current == digest) continue;
        auto [area, row, column] = place;
        plan.edited.push_back({area, row, column, false, at == now.end(), account(area, row)});
        edited.insert(place);
    }
    for (const auto& [place, cell] : comes) {
        // The fresh sheet wants a place that was never recorded but is occupied, so the content
        // there is the user's own. Content of the user's where the fresh sheet has no cell is not
        // listed and stays untouched.
        if (recorded.count(place) > 0 || now.count(place) == 0) continue;
        auto [area, row, column] = place;
        plan.edited.push_back({area, row, column, true, false, account(area, row)});
        edited.insert(place);
    }
    std::sort(plan.edited.begin(), plan.edited.end(), [](const EditedCell& a, const EditedCell& b) {
        return std::tie(a.area, a.row, a.column) < std::tie(b.area, b.row, b.column);
    });

    // Rows moved within a box (cut and paste, a sort): a changed row whose text
    // constants all stand recorded at another row.
    std::vector<std::string> rowsmoved;
    std::set<std::pair<int, int>> looked;
    std::map<std::pair<int, int>, std::vector<const BookCell*>> labelsof;  // by area and row: recorded places
    for (const BookCell& c : old.cells)
        if (c.kind == CELLLABEL && recorded.count(placeof(c)) > 0) labelsof[{c.area, c.row}].push_back(&c);
    std::map<std::tuple<int, int, std::uint64_t>, std::vector<int>> rowsof;  // area, column, digest: rows
    for (const auto& [place, digest] : recorded) rowsof[{std::get<0>(place), std::get<2>(place), digest}].push_back(std::get<1>(place));
    for (const EditedCell& cell : plan.edited) {
        if (cell.conflict || !looked.insert({cell.area, cell.row}).second) continue;
        auto found = labelsof.find({cell.area, cell.row});
        if (found == labelsof.end()) continue;
        const std::vector<const BookCell*>& labels = found->second;
        // The first label's digest narrows the search to rows recorded with the same text in the
        // same column; the loop then demands that the row's other recorded labels match there too.
        // If "Rent" was recorded in row 7 and now stands in the changed row 5, row 7 is a
        // candidate.
        auto candidates = rowsof.find({cell.area, labels[0]->column, celldigest(labels[0]->kind, labels[0]->text)});
        if (candidates == rowsof.end()) continue;
        for (int from : candidates->second) {
            if (from == cell.row) continue;
            bool all = true;
            for (const BookCell* label : labels) {
                auto at = recorded.find({cell.area, from, label->column});
                if (at == recorded.end() || at->second != celldigest(label->kind, label->text)) all = false;
            }
            if (!all) continue;
            rowsmoved.push_back("row " + std::to_string(cell.row) + (cell.area == AREASUMMARY ? " of the summary" : "") +
                                " appears to have been moved from row " + std::to_string(from) + " to row " +
                                std::to_string(cell.row));
            break;
        }
    }
    // This refusal holds whatever edits says: with rows out of place, keeping or overwriting by
    // address would join one row's label to another row's amounts. At most ten rows are listed,
    // the rest are counted.
    if (!rowsmoved.empty()) {
        std::string text = "rows among the converter's cells in " + shown.out + " were inserted, deleted or moved:";
        for (std::size_t k = 0; k < rowsmoved.size() && k < 10; ++k) text += "\n  " + rowsmoved[k];
        if (rowsmoved.size() > 10) text += "\n  and " + std::to_string(rowsmoved.size() - 10) + " rows more";
        return refuse(PLANSTRUCTURE, text + "\n" + replace);
    }

    if (!plan.edited.empty() && edits == EDITSREFUSE) {
        int changed = 0, conflicts = 0;
        // The conditional picks one of the two counters, and the increment applies to that one.
        for (const EditedCell& cell : plan.edited) (cell.conflict ? conflicts : changed)++;
        std::string text = shown.out + ": ";
        if (changed > 0)
            text += std::to_string(changed) + (changed == 1 ? " cell" : " cells") +
                    " of the converter changed by hand since it wrote " + (changed == 1 ? "it" : "them");
        if (conflicts > 0)
            text += std::string(changed > 0 ? ", and " : "") + std::to_string(conflicts) + " cell" +
                    (conflicts == 1 ? "" : "s") + " of your own where " + shown.sheet + " now has cells";
        text += ":";
        for (const EditedCell& cell : plan.edited) {
            text += "\n  " + celladdress(old, cell.area, cell.row, cell.column);
            if (!cell.account.empty())
                text += (cell.area == AREASHEET ? " (account " : " (") + cell.account + ")";
            text += cell.conflict ? ": your own content, where " + shown.sheet + " now has a cell"
                                  : cell.emptied ? ": emptied by hand" : ": changed by hand";
        }
        return refuse(PLANEDITED, text + "\nnothing written: give --keep-edits to leave these cells as they are and "
                                         "update the rest, or --overwrite-edits to write " + shown.sheet +
                                         "'s cells over them");
    }

    // The changes, and the record of the cells as they will stand.
    Record next;
    for (int area = 0; area < AREAS; ++area) {
        next.box[area] = fresh.area[area];
        plan.names.area[area] = fresh.area[area];
        // The boxes are the fresh ones but the table keeps the name it has in the workbook, so a
        // sheet the user renamed is still found next time.
        plan.names.area[area].table = old.area[area].table;
        if (plan.names.area[area].table.empty()) plan.names.area[area].table = fresh.area[area].table;
    }
    plan.names.source = fresh.source;
    bool keep = edits == EDITSKEEP;
    std::map<Place, std::uint64_t> stands;
    for (const auto& [place, cell] : comes) {
        auto [area, row, column] = place;
        if (keep && edited.count(place) > 0) {
            ++plan.kept;
            // A kept cell holds on to its old digest, not that of its present content, so the next
            // update again sees it as changed by hand. A conflict has no recorded digest and gets
            // none, and so remains the user's own.
            auto at = recorded.find(place);
            if (at != recorded.end()) stands[place] = at->second;
            continue;
        }
        // A cell whose kind changes (@NA becoming the month's amount) takes the
        // fresh cell's format with it; any other keeps the look it has.
        auto was = now.find(place);
        bool restyle = was != now.end() && was->second->kind != cell->kind;
        // Content is not compared here, so a cell that already holds the fresh value is listed and
        // counted in written as well.
        plan.changes.push_back({area, row, column, restyle ? CHANGERESTYLE : CHANGEWRITE});
        ++plan.written;
        stands[place] = celldigest(cell->kind, cell->text);
    }
    for (const auto& [place, digest] : recorded) {
        // What remains are cells once written that the fresh document no longer has. They are
        // cleared if still present, edited ones too unless edits are kept, and drop out of the
        // record; a cell already emptied needs no change.
        if (comes.count(place) > 0) continue;
        auto [area, row, column] = place;
        if (keep && edited.count(place) > 0) {
            ++plan.kept;
            stands[place] = digest;
            continue;
        }
        if (now.count(place) > 0) plan.changes.push_back({area, row, column, CHANGECLEAR});
    }
    for (const auto& [place, digest] : stands) {
        auto [area, row, column] = place;
        next.cells.push_back({area, row, column, digest});
    }
    plan.names.record = encoderecord(next);
    // Writes and clears were collected in two separate passes, so they are merged here into one
    // order by area, row and column.
    std::sort(plan.changes.begin(), plan.changes.end(), [](const CellChange& a, const CellChange& b) {
        return std::tie(a.area, a.row, a.column) < std::tie(b.area, b.row, b.column);
    });
    return plan;
}
