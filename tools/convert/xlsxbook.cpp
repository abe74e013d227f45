// The workbook written with libxlsxwriter.
#include "xlsxbook.h"

#include <xlsxwriter.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "exact.h"

namespace {

struct Formats {
    lxw_format* plain = nullptr;
    lxw_format* f2 = nullptr;
    lxw_format* money = nullptr;
    lxw_format* percent = nullptr;
    lxw_format* left = nullptr;
    lxw_format* hidden = nullptr;
};

lxw_format* fontformat(lxw_workbook* book, const char* numbers, bool left) {
    lxw_format* f = workbook_add_format(book);
    if (f == nullptr) return nullptr;
    format_set_font_name(f, "Courier New");
    format_set_font_size(f, 10);
    if (numbers != nullptr) format_set_num_format(f, numbers);
    if (left) format_set_align(f, LXW_ALIGN_LEFT);
    return f;
}

lxw_format* formatof(const Formats& formats, std::string_view code) {
    if (code == "F2") return formats.f2;
    if (code == "F$") return formats.money;
    if (code == "F%") return formats.percent;
    if (code == "FL") return formats.left;
    if (code == "AH") return formats.hidden;
    return formats.plain;
}

double todouble(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The text cut to the longest a cell holds, at a character's start.
std::string celltext(const std::string& text) {
    if (text.size() <= XLSXTEXTMAX) return text;
    std::size_t cut = XLSXTEXTMAX;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

lxw_error writecell(lxw_worksheet* sheet, const QvSheet& qv, const Formats& formats, int r, int c) {
    const QvCell& cell = sheetcell(qv, r, c);
    std::string format = cell.format;
    if (format.empty() && (cell.kind == CELLNUMBER || cell.kind == CELLFORMULA)) format = qv.globalformat;
    lxw_format* f = cell.kind == CELLTEXT ? formats.plain : formatof(formats, format);
    lxw_row_t row = static_cast<lxw_row_t>(r - 1);
    lxw_col_t col = static_cast<lxw_col_t>(c - 1);
    switch (cell.kind) {
    case CELLNUMBER:
        return worksheet_write_number(sheet, row, col, todouble(cell.value), f);
    case CELLFORMULA: {
        std::string formula = excelformula(cell.formula);
        if (formula.size() > XLSXFORMULAMAX) {
            if (cell.result.kind == VALNUMBER)
                return worksheet_write_number(sheet, row, col, todouble(exacttext(cell.result.number, 17)), f);
            return worksheet_write_string(sheet, row, col, celltext(cell.result.text).c_str(), f);
        }
        if (cell.result.kind == VALNUMBER)
            return worksheet_write_formula_num(sheet, row, col, formula.c_str(), f,
                                               todouble(exacttext(cell.result.number, 17)));
        return worksheet_write_formula_str(sheet, row, col, formula.c_str(), f, celltext(cell.result.text).c_str());
    }
    case CELLLABEL:
    case CELLTEXT:
        if (cell.value.empty()) return worksheet_write_blank(sheet, row, col, f);
        return worksheet_write_string(sheet, row, col, celltext(cell.value).c_str(), f);
    default:
        return LXW_NO_ERROR;
    }
}

std::string directoryof(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool readback(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

bool xlsxworkbook(const QvSheet& qv, std::string_view name, const std::string& scratch, std::string& bytes,
                  std::string& error) {
    std::string tmpdir = directoryof(scratch);
    lxw_workbook_options options = {};
    options.constant_memory = LXW_FALSE;
    options.tmpdir = tmpdir.data();
    lxw_workbook* book = workbook_new_opt(scratch.c_str(), &options);
    if (book == nullptr) {
        error = "xlsx: cannot start the workbook";
        std::remove(scratch.c_str());
        return false;
    }
    std::string sheetname(name);
    lxw_worksheet* sheet = workbook_add_worksheet(book, sheetname.c_str());
    Formats formats;
    formats.plain = fontformat(book, nullptr, false);
    formats.f2 = fontformat(book, "0.00", false);
    formats.money = fontformat(book, "$#,##0.00", false);
    formats.percent = fontformat(book, "0.00%", false);
    formats.left = fontformat(book, nullptr, true);
    formats.hidden = fontformat(book, ";;;", false);
    lxw_error status = sheet == nullptr ? LXW_ERROR_MEMORY_MALLOC_FAILED : LXW_NO_ERROR;

    for (int c = 1; status == LXW_NO_ERROR && c <= SHEETCOLUMNS; ++c) {
        int width = columnwidth(qv, c);
        double units = width > 0 ? (8.64 * width - 5) / 7 : LXW_DEF_COL_WIDTH;
        if (units < 0) units = 0;
        status = worksheet_set_column(sheet, static_cast<lxw_col_t>(c - 1), static_cast<lxw_col_t>(c - 1), units,
                                      formats.plain);
    }
    for (int r = 1; status == LXW_NO_ERROR && r <= SHEETROWS; ++r)
        for (int c = 1; status == LXW_NO_ERROR && c <= SHEETCOLUMNS; ++c) status = writecell(sheet, qv, formats, r, c);

    if (status != LXW_NO_ERROR) {
        error = std::string("xlsx: ") + lxw_strerror(status);
        workbook_close(book);
        std::remove(scratch.c_str());
        return false;
    }
    status = workbook_close(book);
    bool ok = status == LXW_NO_ERROR;
    if (!ok) error = std::string("xlsx: ") + lxw_strerror(status);
    if (ok && !readback(scratch, bytes)) {
        ok = false;
        error = "xlsx: cannot read back the workbook";
    }
    std::remove(scratch.c_str());
    return ok;
}
