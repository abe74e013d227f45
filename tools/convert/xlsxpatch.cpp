// Error values marked in the worksheet XML.
#include "xlsxpatch.h"

#include "qvtext.h"

bool isworkbookerror(std::string_view text) {
    for (const char* error : {"#N/A", "#DIV/0!", "#VALUE!", "#NUM!", "#REF!", "#NAME?", "#NULL!"})
        if (text == error) return true;
    return false;
}

int markerrorcells(std::string& xml, const QvSheet& sheet) {
    static const std::string head = "<c r=\"";
    static const std::string astext = " t=\"str\"";
    int marked = 0;
    std::size_t pos = 0;
    while ((pos = xml.find(head, pos)) != std::string::npos) {
        pos += head.size();
        std::size_t at = pos;
        int column = 0, row = 0;
        std::size_t end = xml.find('>', pos);
        if (end == std::string::npos) break;
        if (!readreference(xml, at, column, row) || at >= xml.size() || xml[at] != '"') continue;
        const QvCell& cell = sheetcell(sheet, row, column);
        if (cell.kind != CELLFORMULA || cell.result.kind != VALERROR || !isworkbookerror(cell.result.text)) continue;
        std::size_t type = xml.find(astext, at);
        if (type == std::string::npos || type > end) continue;
        xml.replace(type, astext.size(), " t=\"e\"");
        ++marked;
    }
    return marked;
}

bool setdefaultfont(std::string& xml) {
    std::size_t fonts = xml.find("<fonts ");
    if (fonts == std::string::npos) return false;
    std::size_t start = xml.find("<font>", fonts);
    std::size_t end = start == std::string::npos ? start : xml.find("</font>", start);
    if (end == std::string::npos) return false;
    xml.replace(start, end + 7 - start,
                "<font><sz val=\"10\"/><color theme=\"1\"/><name val=\"Courier New\"/><family val=\"3\"/></font>");
    return true;
}
