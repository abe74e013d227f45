// The XML of the OpenDocument spreadsheet.
#include "odsdoc.h"

#include <set>

#include "exact.h"

namespace {

constexpr const char* XMLHEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

constexpr const char* NAMESPACES =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\""
    " office:version=\"1.2\"";

// The data styles and cell styles of the five formats.
constexpr const char* FORMATSTYLES =
    "<number:number-style style:name=\"NF2\">"
    "<number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\"/>"
    "</number:number-style>"
    "<number:currency-style style:name=\"NFM\">"
    "<number:currency-symbol number:language=\"en\" number:country=\"US\">$</number:currency-symbol>"
    "<number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
    "</number:currency-style>"
    "<number:percentage-style style:name=\"NFP\">"
    "<number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\"/>"
    "<number:text>%</number:text>"
    "</number:percentage-style>"
    "<number:number-style style:name=\"NAHP0\" style:volatile=\"true\"><number:text/></number:number-style>"
    "<number:number-style style:name=\"NAHP1\" style:volatile=\"true\"><number:text/></number:number-style>"
    "<number:number-style style:name=\"NAHP2\" style:volatile=\"true\"><number:text/></number:number-style>"
    "<number:text-style style:name=\"NAH\"><number:text/>"
    "<style:map style:condition=\"value()&gt;0\" style:apply-style-name=\"NAHP0\"/>"
    "<style:map style:condition=\"value()&lt;0\" style:apply-style-name=\"NAHP1\"/>"
    "<style:map style:condition=\"value()=0\" style:apply-style-name=\"NAHP2\"/>"
    "</number:text-style>"
    "<style:style style:name=\"ceF2\" style:family=\"table-cell\" style:data-style-name=\"NF2\"/>"
    "<style:style style:name=\"ceFM\" style:family=\"table-cell\" style:data-style-name=\"NFM\"/>"
    "<style:style style:name=\"ceFP\" style:family=\"table-cell\" style:data-style-name=\"NFP\"/>"
    "<style:style style:name=\"ceFL\" style:family=\"table-cell\">"
    "<style:table-cell-properties style:text-align-source=\"fix\"/>"
    "<style:paragraph-properties fo:text-align=\"start\"/>"
    "</style:style>"
    "<style:style style:name=\"ceAH\" style:family=\"table-cell\" style:data-style-name=\"NAH\"/>";

// The sheet's one font: fixed-width, as the sheets were laid out for, at a size
// whose characters fit the columns' widths (a character of a column is 0.09
// inch; one of the font 0.083).
constexpr const char* FONTFACES =
    "<office:font-face-decls><style:font-face style:name=\"Liberation Mono\""
    " svg:font-family=\"&apos;Liberation Mono&apos;, &apos;Courier New&apos;\""
    " style:font-family-generic=\"modern\" style:font-pitch=\"fixed\"/></office:font-face-decls>";

constexpr const char* CELLFONT =
    "<style:text-properties style:font-name=\"Liberation Mono\" fo:font-size=\"10pt\""
    " style:font-name-asian=\"Liberation Mono\" style:font-size-asian=\"10pt\""
    " style:font-name-complex=\"Liberation Mono\" style:font-size-complex=\"10pt\"/>";

std::string commonstyles() {
    return std::string("<office:styles><style:default-style style:family=\"table-cell\">") + CELLFONT +
           "</style:default-style><style:style style:name=\"Default\" style:family=\"table-cell\">" + CELLFONT +
           "</style:style></office:styles>";
}

const char* cellstyle(std::string_view format) {
    if (format == "F2") return "ceF2";
    if (format == "F$") return "ceFM";
    if (format == "F%") return "ceFP";
    if (format == "FL") return "ceFL";
    if (format == "AH") return "ceAH";
    return nullptr;
}

// n characters of 0.09 inch, as "0.81in".
std::string inches(int characters) {
    int hundredths = characters * 9;
    std::string cents = std::to_string(hundredths % 100);
    if (cents.size() < 2) cents = "0" + cents;
    return std::to_string(hundredths / 100) + "." + cents + "in";
}

std::string columnstyles(const QvSheet& sheet) {
    std::set<int> widths;
    for (int c = 1; c <= SHEETCOLUMNS; ++c)
        if (columnwidth(sheet, c) > 0) widths.insert(columnwidth(sheet, c));
    std::string out;
    for (int w : widths)
        out += "<style:style style:name=\"co" + std::to_string(w) +
               "\" style:family=\"table-column\"><style:table-column-properties"
               " fo:break-before=\"auto\" style:column-width=\"" + inches(w) + "\"/></style:style>";
    return out;
}

std::string automaticstyles(const QvSheet& sheet) {
    return "<office:automatic-styles>" + columnstyles(sheet) + FORMATSTYLES + "</office:automatic-styles>";
}

bool rowisempty(const QvSheet& sheet, int row) {
    for (int c = 1; c <= SHEETCOLUMNS; ++c)
        if (sheetcell(sheet, row, c).kind != CELLEMPTY) return false;
    return true;
}

std::string repeated(const char* attribute, int count) {
    return count > 1 ? std::string(" ") + attribute + "=\"" + std::to_string(count) + "\"" : std::string();
}

std::string columns(const QvSheet& sheet) {
    int last = sheet.defaultwidth > 0 ? SHEETCOLUMNS : 1;
    for (int c = 1; c <= SHEETCOLUMNS; ++c) {
        if (sheet.widths[c] > 0 && c > last) last = c;
        for (int r = 1; r <= SHEETROWS; ++r)
            if (sheetcell(sheet, r, c).kind != CELLEMPTY && c > last) last = c;
    }
    std::string out;
    int c = 1;
    while (c <= last) {
        int width = columnwidth(sheet, c);
        int run = 1;
        while (c + run <= last && columnwidth(sheet, c + run) == width) ++run;
        out += "<table:table-column";
        if (width > 0) out += " table:style-name=\"co" + std::to_string(width) + "\"";
        out += repeated("table:number-columns-repeated", run) + "/>";
        c += run;
    }
    return out;
}

std::string cell(const QvSheet& sheet, const QvCell& c) {
    std::string format = c.format;
    if (format.empty() && (c.kind == CELLNUMBER || c.kind == CELLFORMULA)) format = sheet.globalformat;
    std::string out = "<table:table-cell";
    if (const char* style = c.kind == CELLTEXT ? nullptr : cellstyle(format))
        out += std::string(" table:style-name=\"") + style + "\"";
    switch (c.kind) {
    case CELLNUMBER:
        out += " office:value-type=\"float\" office:value=\"" + c.value + "\">" + paragraph(c.value);
        break;
    case CELLFORMULA:
        out += " table:formula=\"" + xmlescape(c.value) + "\"";
        if (c.result.kind == VALNUMBER) {
            std::string number = exacttext(c.result.number);
            out += " office:value-type=\"float\" office:value=\"" + number + "\" calcext:value-type=\"float\">" +
                   paragraph(number);
        } else if (c.result.kind == VALTEXT) {
            out += " office:value-type=\"string\" office:string-value=\"" + xmlescape(c.result.text) +
                   "\" calcext:value-type=\"string\">" + paragraph(c.result.text);
        } else if (c.result.kind == VALERROR) {
            out += " office:value-type=\"string\" office:string-value=\"\" calcext:value-type=\"error\">" +
                   paragraph(c.result.text);
        } else {
            return out + "/>";
        }
        break;
    default:
        out += " office:value-type=\"string\">" + paragraph(c.value);
        break;
    }
    return out + "</table:table-cell>";
}

std::string row(const QvSheet& sheet, int r) {
    int last = SHEETCOLUMNS;
    while (sheetcell(sheet, r, last).kind == CELLEMPTY) --last;
    std::string out = "<table:table-row>";
    int c = 1;
    while (c <= last) {
        int empty = 0;
        while (sheetcell(sheet, r, c + empty).kind == CELLEMPTY) ++empty;
        if (empty > 0) {
            out += "<table:table-cell" + repeated("table:number-columns-repeated", empty) + "/>";
            c += empty;
        } else {
            out += cell(sheet, sheetcell(sheet, r, c));
            ++c;
        }
    }
    return out + "</table:table-row>\n";
}

std::string body(const QvSheet& sheet, std::string_view name) {
    std::string out = "<office:body><office:spreadsheet><table:table table:name=\"" +
                      xmlescape(name) + "\">" + columns(sheet) + "\n";
    int last = SHEETROWS;
    while (last > 0 && rowisempty(sheet, last)) --last;
    if (last == 0) out += "<table:table-row><table:table-cell/></table:table-row>";
    int r = 1;
    while (r <= last) {
        int empty = 0;
        while (rowisempty(sheet, r + empty)) ++empty;
        if (empty > 0) {
            out += "<table:table-row" + repeated("table:number-rows-repeated", empty) +
                   "><table:table-cell/></table:table-row>\n";
            r += empty;
        } else {
            out += row(sheet, r);
            ++r;
        }
    }
    return out + "</table:table></office:spreadsheet></office:body>";
}

constexpr const char* METABODY =
    "<office:meta><meta:generator>glqv-convert</meta:generator></office:meta>";

}  // namespace

std::string xmlescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string paragraph(std::string_view text) {
    if (text.empty()) return "<text:p/>";
    std::string out = "<text:p>";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t blanks = 0;
        while (pos + blanks < text.size() && text[pos + blanks] == ' ') ++blanks;
        if (blanks == 0) {
            std::size_t end = text.find(' ', pos);
            if (end == std::string_view::npos) end = text.size();
            out += xmlescape(text.substr(pos, end - pos));
            pos = end;
            continue;
        }
        bool inside = pos > 0 && pos + blanks < text.size();
        std::size_t marked = inside ? blanks - 1 : blanks;
        if (inside) out += ' ';
        if (marked == 1) out += "<text:s/>";
        if (marked > 1) out += "<text:s text:c=\"" + std::to_string(marked) + "\"/>";
        pos += blanks;
    }
    return out + "</text:p>";
}

std::string tablename(std::string_view filename) {
    std::size_t slash = filename.find_last_of('/');
    if (slash != std::string_view::npos) filename = filename.substr(slash + 1);
    std::size_t dot = filename.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) filename = filename.substr(0, dot);
    std::string name;
    for (char c : filename) {
        bool plain = c > ' ' && c < 127 && std::string_view("[]*?:/\\'").find(c) == std::string_view::npos;
        name += plain ? c : '_';
        if (name.size() == 31) break;
    }
    return name.empty() ? std::string("Sheet1") : name;
}

std::string contentxml(const QvSheet& sheet, std::string_view name) {
    return std::string(XMLHEAD) + "<office:document-content" + NAMESPACES + ">" + FONTFACES +
           automaticstyles(sheet) + body(sheet, name) + "</office:document-content>\n";
}

std::string stylesxml() {
    return std::string(XMLHEAD) + "<office:document-styles" + NAMESPACES +
           ">" + FONTFACES + commonstyles() + "</office:document-styles>\n";
}

std::string metaxml() {
    return std::string(XMLHEAD) + "<office:document-meta" + NAMESPACES + ">" + METABODY +
           "</office:document-meta>\n";
}

std::string manifestxml() {
    return std::string(XMLHEAD) +
           "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\""
           " manifest:version=\"1.2\">"
           "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" manifest:media-type=\"" +
           std::string(ODSMIMETYPE) +
           "\"/>"
           "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
           "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
           "<manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>"
           "</manifest:manifest>\n";
}

std::string flatxml(const QvSheet& sheet, std::string_view name) {
    return std::string(XMLHEAD) + "<office:document" + NAMESPACES + " office:mimetype=\"" +
           std::string(ODSMIMETYPE) + "\">" + METABODY + FONTFACES + commonstyles() + automaticstyles(sheet) +
           body(sheet, name) +
           "</office:document>\n";
}
