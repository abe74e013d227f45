// Error values marked in the worksheet XML.
#include "xlsxpatch.h"

#include <cstdlib>

#include "qvtext.h"

// The comparison is exact, so "#n/a" or "#N/A" with a blank after it counts as plain text.
bool isworkbookerror(std::string_view text) {
    for (const char* error : {"#N/A", "#DIV/0!", "#VALUE!", "#NUM!", "#REF!", "#NAME?", "#NULL!"})
        if (text == error) return true;
    return false;
}

// Both tests on the cell are needed: a label that merely reads #N/A has no formula behind it, and
// an error with another text must stay a text.
int markerrorcells(std::string& xml, const QvSheet& sheet) {
    return markerrorcells(xml, [&sheet](int row, int column) {
        const QvCell& cell = sheetcell(sheet, row, column);
        return cell.kind == CELLFORMULA && cell.result.kind == VALERROR && isworkbookerror(cell.result.text);
    });
}

int markerrorcells(std::string& xml, const std::function<bool(int, int)>& iserror) {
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
        if (!iserror(row, column)) continue;
        std::size_t type = xml.find(astext, at);
        // The search runs on past this cell's start tag, so a hit beyond its '>' belongs to a
        // later cell and must not be changed here.
        if (type == std::string::npos || type > end) continue;
        // The tag gets two characters shorter, but pos stands before the change, right after the
        // cell's opening quote, so the search can go on from it.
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
    // The 7 is the length of the closing font tag. One font takes the place of one font, so the
    // indexes by which cell formats name their fonts still hold.
    xml.replace(start, end + 7 - start,
                "<font><sz val=\"10\"/><color theme=\"1\"/><name val=\"Courier New\"/><family val=\"3\"/></font>");
    return true;
}

bool seriesaslines(std::string& xml, int first) {
    std::size_t bar = xml.find("<c:barChart>");
    std::size_t barend = xml.find("</c:barChart>");
    if (bar == std::string::npos || barend == std::string::npos) return false;
    // The series to move: from the first-th <c:ser> to the last one's end.
    std::size_t from = bar;
    // With first = 1 the loop runs twice and leaves from at the second series. Too few series, or
    // a hit beyond the bar chart, returns before anything has changed.
    for (int k = 0; k <= first; ++k) {
        from = xml.find("<c:ser>", from + 1);
        if (from == std::string::npos || from > barend) return false;
    }
    std::size_t to = xml.rfind("</c:ser>", barend);
    if (to == std::string::npos || to < from) return false;
    to += 8;
    std::string lines = xml.substr(from, to - from);
    // A line's series has no invertIfNegative; its marker comes before its categories.
    const std::string invert = "<c:invertIfNegative val=\"0\"/>";
    const std::string marker = "<c:marker><c:symbol val=\"none\"/></c:marker>";
    for (std::size_t at; (at = lines.find(invert)) != std::string::npos;) lines.erase(at, invert.size());
    // The step passes the inserted marker and the 7 characters of the c:cat tag; a shorter one
    // would find the same tag again without end.
    for (std::size_t at = 0; (at = lines.find("<c:cat>", at)) != std::string::npos; at += marker.size() + 7)
        lines.insert(at, marker);
    std::string axes;
    // The line chart repeats the bar chart's axis ids, which is what puts both on the same axes.
    for (std::size_t at = xml.find("<c:axId ", bar); at != std::string::npos && at < barend;
         at = xml.find("<c:axId ", at + 1))
        axes += xml.substr(at, xml.find("/>", at) + 2 - at);
    xml.erase(from, to - from);
    // Taking the series out moved the end tag to the left, so it is looked up again; 13 is its
    // length.
    barend = xml.find("</c:barChart>") + 13;
    xml.insert(barend, "<c:lineChart><c:grouping val=\"standard\"/><c:varyColors val=\"0\"/>" + lines +
                           "<c:marker val=\"1\"/>" + axes + "</c:lineChart>");
    return true;
}

int fillchartcache(std::string& xml, const std::function<std::string(int, int)>& valueof) {
    int set = 0;
    std::size_t pos = 0;
    while ((pos = xml.find("<c:numRef><c:f>", pos)) != std::string::npos) {
        pos += 15;
        std::size_t end = xml.find("</c:f>", pos);
        std::size_t bang = xml.find("!$", pos);
        std::size_t cache = xml.find("<c:numCache>", pos);
        std::size_t cacheend = xml.find("</c:numCache>", pos);
        if (end == std::string::npos || bang == std::string::npos || bang > end || cache == std::string::npos ||
            cacheend == std::string::npos || cache > cacheend)
            break;
        std::size_t at = bang + 2, letters = at;
        while (letters < end && xml[letters] >= 'A' && xml[letters] <= 'Z') ++letters;
        int column = 0;
        // Letters count in base 26 from A = 1: "AB" gives 1 * 26 + 2 = 28.
        for (std::size_t k = at; k < letters; ++k) column = column * 26 + (xml[k] - 'A' + 1);
        std::size_t first = xml.find("<c:pt ", cache);
        // A cache without points gets the new ones right before its end tag.
        if (first == std::string::npos || first > cacheend) first = cacheend;
        std::size_t count = xml.find("<c:ptCount val=\"", cache);
        int points = 0;
        if (count != std::string::npos && count < first) points = std::atoi(xml.c_str() + count + 16);
        std::string pts;
        for (int k = 0; k < points; ++k) {
            std::string value = valueof(column, k);
            // The point count and the other points' idx stay as they are, so the place left out
            // shows as a gap.
            if (value.empty()) continue;
            pts += "<c:pt idx=\"" + std::to_string(k) + "\"><c:v>" + value + "</c:v></c:pt>";
            ++set;
        }
        xml.replace(first, cacheend - first, pts);
        pos = first + pts.size();
    }
    return set;
}
