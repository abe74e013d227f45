// The fatal error of the record-file and number layer.
#include "files/fatal.h"

#include <cstdint>

#include "dos/dos.h"

Text statementip(Statement where) {
    // FNV-1a over the base name of the source file and the line: the same
    // statement gives the same four digits in every build directory.
    const char* name = where.file_name();
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    std::uint32_t hash = 2166136261u;
    auto mix = [&hash](unsigned byte) {
        hash ^= byte & 0xFFu;
        hash *= 16777619u;
    };
    for (const char* p = name; *p; ++p) mix(static_cast<unsigned char>(*p));
    std::uint32_t line = where.line();
    for (int k = 0; k < 4; ++k) mix(line >> (8 * k));
    std::uint32_t ip = (hash ^ (hash >> 16)) & 0xFFFFu;
    static const char hex[] = "0123456789ABCDEF";
    Text out;
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(ip >> shift) & 0xFu];
    return out;
}

Int fatalerror(const char* code, Statement where) {
    dos::constring("\r\nERROR " + Text(code) + " AT IP " + statementip(where) + "H");
    dos::terminate(STATUS_FAIL);
    return 1;
}
