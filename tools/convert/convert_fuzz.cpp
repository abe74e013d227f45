// Any sheet text gives a document that a strict XML parser accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>

#include "odsdoc.h"
#include "qvsheet.h"
#include "xmlcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QvSheet sheet;
    readsheet(std::string_view(reinterpret_cast<const char*>(data), size), sheet);
    std::string problem = xmlcheck::check(flatxml(sheet, "Sheet"));
    if (problem.empty()) problem = xmlcheck::check(contentxml(sheet, "Sheet"));
    if (!problem.empty()) {
        std::fprintf(stderr, "not well-formed: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
