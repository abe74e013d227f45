// Reading an existing spreadsheet: every line of the old file is copied to the
// output once, in order, and the copy stops after each account row so that the
// caller can add its cells to the row.
#include "sheet/reader.h"

#include "app/driver.h"
#include "files/recordfile.h"
#include "sheet/cells.h"

Text heldline;
Int lineheld = FALSE;
Int sheetrow = 0;
DecimalReal sheetaccount;

namespace {

/// TRUE when the byte is a digit 0 to 9.
bool isdigit09(char c) { return c >= '0' && c <= '9'; }

/// Reads the next line of the old file into heldline; TRUE when one was read,
/// FALSE at the end of the file (heldline and lineheld are then cleared).
Int nextline(Int fileno) {
    if (RecordFile::readLine(fileno, heldline) != ENDNONE) {
        heldline.clear();
        lineheld = FALSE;
        return FALSE;
    }
    lineheld = TRUE;
    return TRUE;
}

/// The row number written in a column-A cell line: the whole part of the number
/// from its third character, at most 32767 (every row above 253 is written "254").
Int rowofcell(const Text& line) {
    DecimalReal whole = DecimalReal::truncate(DecimalReal::parse(line.substr(2)));
    if (DecimalReal::compare(whole, DecimalReal::fromInt(32767)) > 0) return 32767;
    return DecimalReal::toInt(whole);
}

}  // namespace

Int columnacell(const Text& line) {
    return truth(line.size() >= 3 && line[0] == '>' && line[1] == 'A' && isdigit09(line[2]));
}

Int accountcell(const Text& line, long& valuestart) {
    valuestart = 0;
    if (!columnacell(line)) return FALSE;
    std::size_t colon = line.size() >= 4 ? line.find(':', 3) : Text::npos;
    if (colon == Text::npos) return FALSE;
    std::size_t slash = line.find('/', colon + 1);
    std::size_t start = slash == Text::npos ? colon + 1 : slash + 3;  // 0-based
    if (start >= line.size() || !isdigit09(line[start])) return FALSE;
    if (slash != Text::npos && line[slash + 1] != 'A' && line[slash + 1] != 'F') return FALSE;
    valuestart = static_cast<long>(start) + 1;
    return TRUE;
}

Int samerow(const Text& line, Int row) {
    if (line == ClosingLine) return FALSE;
    std::size_t colon = line.find(':');
    if (colon == Text::npos || colon < 3) return TRUE;
    std::size_t digit = 2;
    while (digit < colon && !isdigit09(line[digit])) ++digit;
    if (digit >= colon) return TRUE;
    DecimalReal value = DecimalReal::parse(line.substr(digit, colon - digit));
    return truth(DecimalReal::compare(value, DecimalReal::fromInt(row)) == 0);
}

Int readaccountrow(Int fileno) {
    // Phase 1: copy up to and through the next account cell; the end of the
    // file here ends the extraction.
    RecordFile::onEnd(fileno, ENDDATA);
    long valuestart = 0;
    for (;;) {
        if (!lineheld && !nextline(fileno)) return FALSE;
        while (!columnacell(heldline)) {
            if (putline(heldline) != 0) return FALSE;  // stopped: the disk is full
            if (!nextline(fileno)) return FALSE;
        }
        Int found = accountcell(heldline, valuestart);
        if (putline(heldline) != 0) return FALSE;
        lineheld = FALSE;
        if (found) break;
    }
    sheetaccount = DecimalReal::parse(heldline.substr(static_cast<std::size_t>(valuestart - 1)));
    sheetrow = rowofcell(heldline);
    heldline.clear();

    // Phase 2: the rest of the row; the end of the file here completes it.
    if (!nextline(fileno)) return TRUE;
    while (samerow(heldline, sheetrow)) {
        if (putline(heldline) != 0) return FALSE;
        if (!nextline(fileno)) return TRUE;
    }
    return TRUE;
}
