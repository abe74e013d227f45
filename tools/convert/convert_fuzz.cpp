// Any sheet text gives a document that a strict XML parser accepts, an
// evaluation that ends, and a workbook the library writes without complaint,
// which the converter's update reads back with its record and takes as
// unchanged by hand.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#ifndef GLQV_XLSX
#define GLQV_XLSX 0  // built without libxlsxwriter
#endif

#include "evaluate.h"
#include "odsdoc.h"
#include "qvsheet.h"
#include "xmlcheck.h"
#if GLQV_XLSX
#include <unistd.h>

#include "refresh.h"
#include "xlsxbook.h"
#include "xlsxrefresh.h"

namespace {

// The library writes only to files: a scratch directory of this run's own.
const std::string& scratchdirectory() {
    static std::string dir = [] {
        char pattern[] = "/tmp/convert_fuzz.XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) std::abort();
        return std::string(made);
    }();
    return dir;
}

}  // namespace
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QvSheet sheet;
    readsheet(std::string_view(reinterpret_cast<const char*>(data), size), sheet);
    joinspreadlabels(sheet);
    evaluatesheet(sheet);
    std::string problem = xmlcheck::check(flatxml(sheet, "Sheet"));
    if (problem.empty()) problem = xmlcheck::check(contentxml(sheet, "Sheet"));
    if (!problem.empty()) {
        std::fprintf(stderr, "not well-formed: %s\n", problem.c_str());
        std::abort();
    }
#if GLQV_XLSX
    std::string bytes, error;
    if (!xlsxworkbook(sheet, "Sheet", scratchdirectory() + "/fuzz.xlsx", bytes, error) || bytes.size() < 4 ||
        bytes.compare(0, 2, "PK") != 0) {
        std::fprintf(stderr, "workbook not written: %s\n", error.c_str());
        std::abort();
    }
    if (canrefresh()) {
        BookScan fresh, again;
        std::string recorded;
        if (!scanxlsx(bytes, fresh, error) || !patchxlsx(bytes, bytes, {}, freshnames(fresh), recorded, error) ||
            !scanxlsx(recorded, again, error)) {
            std::fprintf(stderr, "workbook not read back: %s\n", error.c_str());
            std::abort();
        }
        RefreshPlan plan = planrefresh(again, fresh, EDITSREFUSE, {"S.QV", "S.xlsx", "S.bak.xlsx"});
        if (plan.verdict != PLANUPDATE || !plan.edited.empty()) {
            std::fprintf(stderr, "the workbook does not update from itself: %s\n", plan.message.c_str());
            std::abort();
        }
    }
#endif
    return 0;
}
