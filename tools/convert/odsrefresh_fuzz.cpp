// Any flat document: the update's reader ends with cells or a reason, and the
// patch of a document it read (every cell of its boxes written from a fresh
// document of the converter, others cleared) is a document it reads again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "evaluate.h"
#include "odsdoc.h"
#include "odsrefresh.h"
#include "qvsheet.h"

namespace {

const std::string& freshdocument() {
    static const std::string fresh = [] {
        QvSheet sheet;
        readsheet(">A1:\"Account\n>B1:12.5\n>A2:@SUM(B1,B1)\n>C3:/F$7\n", sheet);
        evaluatesheet(sheet);
        return flatxml(sheet, "T");
    }();
    return fresh;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size), why;
    BookScan scan;
    if (!scanods(bytes, true, scan, why)) return 0;
    std::vector<CellChange> changes;
    for (const BookCell& cell : scan.cells)
        changes.push_back({cell.area, cell.row, cell.column, (cell.row + cell.column) % 3 ? CHANGEWRITE : CHANGECLEAR});
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) changes.push_back({AREASHEET, r, c, CHANGEWRITE});
    BookNames names;
    names.area[AREASHEET] = {"T", 1, 1, 3, 3};
    names.source = "T";
    names.record = std::string(500, 'x');
    std::string out;
    if (!patchods(bytes, freshdocument(), true, changes, names, out, why)) return 0;
    BookScan again;
    if (!scanods(out, true, again, why)) {
        std::fprintf(stderr, "the patched document does not read back: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
