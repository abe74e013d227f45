// The line reader: .QV lines to cells, formats and widths.
#include "qvsheet.h"

#include "budgetlayout.h"
#include "dos/cp437.h"

namespace {

// Digits only, 1 to 3 of them, value 1 to WIDESTCOLUMN; 0 otherwise.
int widthof(std::string_view digits) {
    // At most three digits keep the sum at 999 or less, so it cannot overflow. "240" gives 240,
    // while "241", "000" and "12x" give 0, which callers take as unreadable.
    if (digits.empty() || digits.size() > 3) return 0;
    int width = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        width = width * 10 + (c - '0');
    }
    return width <= WIDESTCOLUMN ? width : 0;
}

// Global commands: every "/"-led command of the line must be known, else the
// line changes nothing.
bool readcommands(std::string_view line, QvSheet& sheet) {
    // The closing line is matched whole, as its text would fail as an unknown command in the loop
    // below.
    if (line == "/X>A1:>A1:") return true;
    // Settings are collected in copies and stored after the loop, so an unknown command late in
    // the line also undoes those before it.
    int defaultwidth = sheet.defaultwidth;
    std::string globalformat = sheet.globalformat;
    std::size_t pos = 0;
    while (pos < line.size()) {
        if (line[pos] != '/') return false;
        std::size_t next = line.find('/', pos + 1);
        if (next == std::string_view::npos) next = line.size();
        // The command runs up to the next slash: "/GF2/GC12" yields "GF2", then "GC12". A later
        // command of the same kind wins.
        std::string_view command = line.substr(pos + 1, next - pos - 1);
        pos = next;
        // These are recognised so that the line counts as translated, but they set nothing in the
        // sheet.
        if (command == "W1" || command == "GOC" || command == "GRA") continue;
        if (command.size() == 3 && command.substr(0, 2) == "GF") {
            std::string code = std::string("F") + command[2];
            if (!isformatcode(code)) return false;
            globalformat = code;
            continue;
        }
        if (command.size() > 2 && command.substr(0, 2) == "GC") {
            int width = widthof(command.substr(2));
            if (width == 0) return false;
            defaultwidth = width;
            continue;
        }
        return false;
    }
    sheet.defaultwidth = defaultwidth;
    sheet.globalformat = globalformat;
    return true;
}

// The rest of a cell line after its address: a width, or the cell itself.
bool readcell(std::string_view rest, int row, int column, QvSheet& sheet) {
    // A width line sets the column's width whatever its row. With an unreadable width it drops to
    // the end of the function and is kept as text in the addressed cell.
    if (rest.substr(0, 4) == "/GCC") {
        int width = widthof(rest.substr(4));
        if (width > 0) {
            sheet.widths[column] = width;
            return true;
        }
    } else {
        std::string format;
        std::string_view body = rest;
        bool readable = true;
        if (!body.empty() && body[0] == '/') {
            format = std::string(body.substr(1, 2));
            // The start is clamped to the body's length because substr() throws beyond it.
            // "/F2125.5" splits into format "F2" and body "125.5"; a bare "/F" leaves an empty
            // body and an unknown format.
            body = body.substr(body.size() < 3 ? body.size() : 3);
            readable = isformatcode(format);
        }
        QvCell cell;
        cell.format = format;
        if (readable && !body.empty() && body[0] == '"') {
            cell.kind = CELLLABEL;
            cell.value = dos::cp437toutf8(body.substr(1));
        } else if (readable && !body.empty()) {
            // The number is tried first; an empty result means the body is not a number the reader
            // accepts, and it is then tried as a formula.
            cell.value = numbertext(body);
            cell.kind = CELLNUMBER;
            if (cell.value.empty()) {
                if (readformula(body, cell.formula)) cell.value = openformula(cell.formula);
                cell.kind = CELLFORMULA;
            }
        }
        // An empty value marks a body that could not be read, except for a label, which may be
        // empty. This also discards the formula kind set above when readformula() failed.
        if (!cell.value.empty() || cell.kind == CELLLABEL) {
            sheetcell(sheet, row, column) = std::move(cell);
            return true;
        }
    }
    // The fallback keeps everything after the address, any format prefix included, so nothing of
    // the line is lost. It replaces what the cell held, and the false makes readsheet() count the
    // line.
    QvCell text;
    text.kind = CELLTEXT;
    text.value = dos::cp437toutf8(rest);
    sheetcell(sheet, row, column) = std::move(text);
    return false;
}

}  // namespace

// Cells lie row by row and both indexes start at 1: with 63 columns, row 2 column 3 is element 1 *
// 63 + 2 = 65. The range is not tested here, so callers must keep to it.
QvCell& sheetcell(QvSheet& sheet, int row, int column) {
    return sheet.cells[static_cast<std::size_t>((row - 1) * SHEETCOLUMNS + (column - 1))];
}

const QvCell& sheetcell(const QvSheet& sheet, int row, int column) {
    return sheet.cells[static_cast<std::size_t>((row - 1) * SHEETCOLUMNS + (column - 1))];
}

bool isformatcode(std::string_view code) {
    return code == "F2" || code == "F$" || code == "F%" || code == "FL" || code == "AH";
}

bool readsheetline(std::string_view line, QvSheet& sheet) {
    if (line.empty()) return true;
    if (line[0] == '/') return readcommands(line, sheet);
    if (line[0] != '>') return false;
    std::size_t pos = 1;
    int column = 0, row = 0;
    if (!readreference(line, pos, column, row)) return false;
    // Until the colon is found nothing has been stored, so a line with a broken address leaves the
    // sheet unchanged.
    if (pos >= line.size() || line[pos] != ':') return false;
    return readcell(line.substr(pos + 1), row, column, sheet);
}

int readsheet(std::string_view data, QvSheet& sheet) {
    std::size_t end = data.find('\x1A');
    if (end != std::string_view::npos) data = data.substr(0, end);
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t lf = data.find('\n', pos);
        // The last line may lack its LF; it then ends with the data, and `next` ends the loop.
        std::size_t next = lf == std::string_view::npos ? data.size() : lf + 1;
        std::string_view line = data.substr(pos, (lf == std::string_view::npos ? data.size() : lf) - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Empty lines count as well, so the numbers in `badlines` match the lines of the file,
        // starting at 1 for a fresh sheet.
        ++sheet.lines;
        if (!readsheetline(line, sheet)) {
            ++sheet.untranslated;
            if (static_cast<int>(sheet.badlines.size()) < BADLINESKEPT) sheet.badlines.push_back(sheet.lines);
        }
        pos = next;
    }
    return sheet.untranslated;
}

int columnwidth(const QvSheet& sheet, int column) {
    return sheet.widths[column] > 0 ? sheet.widths[column] : sheet.defaultwidth;
}

namespace {

// Joins the label of `column` + 1 into the label of `column` when both are
// labels and the first holds `piece` characters; true when it did.
bool joinpiece(QvSheet& sheet, int row, int column, std::size_t piece) {
    QvCell& first = sheetcell(sheet, row, column);
    QvCell& next = sheetcell(sheet, row, column + 1);
    // The length must match exactly: a shorter first piece did not fill its cut, so its neighbour
    // is a label of its own. Characters are counted instead of bytes, since code page 437 letters
    // may take several bytes in UTF-8.
    if (first.kind != CELLLABEL || next.kind != CELLLABEL || characters(first.value) != piece) return false;
    first.value += next.value;
    // The emptied cell loses its format too.
    next = QvCell();
    ++first.joined;
    return true;
}

}  // namespace

int joinspreadlabels(QvSheet& sheet) {
    if (!budgetlayout(sheet).istemplate) return 0;
    int joined = 0;
    for (int k = 0; k < 12; ++k)
        joined += joinpiece(sheet, TEMPLATEMONTHROW, monthbudgetcolumn(k), TEMPLATEPIECE);
    for (int q = 0; q < 4; ++q)
        joined += joinpiece(sheet, TEMPLATEMONTHROW, quarterbudgetcolumn(q) + 1, TEMPLATEPIECE);
    // The title: while the text so far ends with a piece that filled its cut,
    // the next column's piece joins it.
    std::size_t piece = characters(sheetcell(sheet, TEMPLATETITLEROW, 2).value);
    // `piece` is the length of the last piece taken, not of the growing title, and is compared
    // with the cut of that piece's column. A piece shorter than its cut therefore ends the title,
    // as does a column with no cut.
    for (int c = 2; titlepiece(c + 1) > 0 && piece == static_cast<std::size_t>(titlepiece(c)); ++c) {
        QvCell& first = sheetcell(sheet, TEMPLATETITLEROW, 2);
        QvCell& next = sheetcell(sheet, TEMPLATETITLEROW, c + 1);
        if (first.kind != CELLLABEL || next.kind != CELLLABEL) break;
        // Measured before the cell is cleared below, for the next round's comparison.
        piece = characters(next.value);
        first.value += next.value;
        next = QvCell();
        ++first.joined;
        ++joined;
    }
    return joined;
}
