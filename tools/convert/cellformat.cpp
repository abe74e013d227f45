// Formats as shown, and the widths they need.
#include "cellformat.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "exact.h"
#include "qvtext.h"

namespace {

// Thousands separators into the integer digits of a fixed-point text.
std::string grouped(const std::string& fixed) {
    // The sign is kept out of the count, so "-123456.00" becomes "-123,456.00" and never
    // "-,123,456.00".
    std::size_t start = fixed[0] == '-' ? 1 : 0;
    std::size_t point = fixed.find('.');
    if (point == std::string::npos) point = fixed.size();
    std::string out = fixed.substr(0, start);
    for (std::size_t k = start; k < point; ++k) {
        // A comma goes in where the digits left before the point are a multiple of three:
        // "1234567.00" gets one with 6 left and one with 3 left, "1,234,567.00".
        if (k > start && (point - k) % 3 == 0) out += ',';
        out += fixed[k];
    }
    return out + fixed.substr(point);
}

std::string fixed2(double value) {
    // Room for the longest finite double, which has 309 digits before the point, with its sign and
    // decimals.
    std::string out(400, '\0');
    int n = std::snprintf(out.data(), out.size(), "%.2f", value);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // A small negative such as -0.004 rounds to "-0.00"; the sign is dropped so that it shows as
    // plain zero.
    if (out == "-0.00") out = "0.00";
    return out;
}

}  // namespace

int fitwidth(std::size_t chars) {
    if (chars == 0) return 0;
    // chars / 12 inch of text and 0.1 inch of margins in columns of 0.09 inch.
    return static_cast<int>((chars * 100 + 120 + 107) / 108);
}

int shownformat(const QvSheet& sheet, int row, int column) {
    const QvCell& cell = sheetcell(sheet, row, column);
    if (cell.kind == CELLTEXT || cell.kind == CELLEMPTY) return SHOWGENERAL;
    std::string code = cell.format;
    // Numbers and formulas fall back on the sheet's global format; a label without a code does
    // not.
    if (code.empty() && cell.kind != CELLLABEL) code = sheet.globalformat;
    if (code == "F2") return column == 1 ? SHOWFIXED : SHOWAMOUNT;
    if (code == "F$") return SHOWMONEY;
    if (code == "F%") return SHOWPERCENT;
    if (code == "FL") return SHOWLEFT;
    if (code == "AH") return SHOWHIDDEN;
    return SHOWGENERAL;
}

std::string showntext(const std::string& number, int format) {
    double value = std::strtod(number.c_str(), nullptr);
    switch (format) {
    case SHOWFIXED: return fixed2(value);
    case SHOWAMOUNT: return grouped(fixed2(value));
    case SHOWMONEY: {
        std::string text = grouped(fixed2(value));
        // The minus is moved in front of the dollar sign: "-12.00" becomes "-$12.00".
        return text[0] == '-' ? "-$" + text.substr(1) : "$" + text;
    }
    case SHOWPERCENT: return fixed2(value * 100) + "%";
    case SHOWHIDDEN: return std::string();
    // General and left-aligned numbers start from the original text and not from the double.
    default: return exacttext(exactparse(number), 15);
    }
}

ColumnWidths fittedwidths(const QvSheet& sheet) {
    ColumnWidths widths;
    for (int c = 1; c <= SHEETCOLUMNS; ++c) {
        int need = 0;
        for (int r = 1; r <= SHEETROWS; ++r) {
            const QvCell& cell = sheetcell(sheet, r, c);
            int format = shownformat(sheet, r, c);
            std::size_t chars = 0;
            bool label = false;
            if (cell.kind == CELLNUMBER) {
                chars = characters(showntext(cell.value, format));
            } else if (cell.kind == CELLFORMULA && cell.result.kind == VALNUMBER) {
                std::string number = exacttext(cell.result.number);
                chars = characters(showntext(number, format));
                // A reader may show a formula without a format in the format of
                // the cells it adds up (money, say): room for that too.
                if (format == SHOWGENERAL && characters(showntext(number, SHOWMONEY)) > chars)
                    chars = characters(showntext(number, SHOWMONEY));
            } else if (format == SHOWHIDDEN) {
                // Reached by hidden labels and by hidden formulas whose result is not a number; a
                // hidden number already has an empty text. Neither may widen the column.
                chars = 0;
            } else if (cell.kind == CELLFORMULA) {
                chars = characters(cell.result.text);
                // Only a text result counts as a label. An error is not held to FITLABELMOST.
                label = cell.result.kind == VALTEXT;
            } else if ((cell.kind == CELLLABEL && cell.joined == 0) || cell.kind == CELLTEXT) {
                // A joined label fails the test above and keeps chars at 0, so a long title does
                // not stretch its first column.
                chars = characters(cell.value);
                label = true;
            }
            // One character more for the gap before left-aligned text, but not for a cell that
            // shows nothing.
            if (format == SHOWLEFT && chars > 0) chars += 1;
            int width = fitwidth(chars);
            if (label && width > FITLABELMOST) width = FITLABELMOST;
            if (width > FITMOST) width = FITMOST;
            if (width > need) need = width;
        }
        int own = columnwidth(sheet, c);
        // The sheet's own width is a floor: own 12 with need 9 stays 12, with need 15 becomes 15.
        // The FITMOST limit applies to need alone, so a wider own width is kept.
        if (own > 0) widths.of[c] = need > own ? need : own;
        else widths.of[c] = need > FITDEFAULT ? need : 0;
    }
    return widths;
}
