// Cell lines of a spreadsheet file: column letters, row texts, cell heads and the
// numeric and label cell lines built on them.
#include "sheet/cells.h"

const Text ClosingLine = "/X>A1:>A1:";

namespace {

/// The column names by number, 1 to 63; entry 0 is the empty text.
Text ColumnTable[64];
Int columnsready = FALSE;

/// Fills the ColumnTable once: A to Z, then AA to AZ, then BA to BK. Returns TRUE.
Int fillcolumns() {
    const Text letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int n = 1; n <= 63; ++n) {
        if (n <= 26) {
            ColumnTable[n] = letters.substr(static_cast<std::size_t>(n - 1), 1);
        } else if (n <= 52) {
            ColumnTable[n] = "A" + letters.substr(static_cast<std::size_t>(n - 27), 1);
        } else {
            ColumnTable[n] = "B" + letters.substr(static_cast<std::size_t>(n - 53), 1);
        }
    }
    columnsready = TRUE;
    return TRUE;
}

/// The column name of a column number held in a wider integer (empty outside 1 to 63).
const Text& columnof(long column) {
    static const Text none;
    if (!columnsready) fillcolumns();
    if (column < 1 || column > 63) return none;
    return ColumnTable[column];
}

/// The row texts of rows 0 to SheetCapacity, each made the first time it is asked for.
Text RowTable[SheetCapacity + 1];

/// The row text of a row number held in a wider integer ("254" above 253).
const Text& rowof(long row) {
    static const Text beyond = "254";
    if (row > SheetCapacity) return beyond;
    static Text other;
    Text& text = row >= 0 ? RowTable[row] : other;
    if (row < 0 || text.empty()) text = DecimalReal::format(DecimalReal::fromInt(static_cast<Int>(row)));
    return text;
}

}  // namespace

Text columnname(Int column) { return columnof(column); }

Text rowname(Int row) { return rowof(row); }

Text celladdress(Int row, Int column) {
    // The absolute values are taken in a wider integer, so that -32768 is a large row.
    const long r = row < 0 ? -static_cast<long>(row) : row;
    const long c = column < 0 ? -static_cast<long>(column) : column;
    Text line(1, '>');
    line += columnof(c);
    line += rowof(r);
    line += ':';
    return line;
}

Text formatprefix(const Text& code) {
    if (code.empty()) return Text();
    return "/" + code;
}

Text numbercell(Int row, Int column, const Text& code, DecimalReal value) {
    Text line = celladdress(row, column);
    if (!code.empty()) (line += '/') += code;
    line += DecimalReal::format(value);
    return line;
}

Text labelcell(Int row, Int column, const Text& code, const Text& text) {
    Text line = celladdress(row, column);
    if (!code.empty()) (line += '/') += code;
    (line += '"') += text;
    return line;
}
