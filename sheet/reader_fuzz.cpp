// The spreadsheet reader over arbitrary sheet text: every line that readLine
// delivers (up to the first 0x1A, a CR before each LF dropped, a last line
// without LF too) comes out exactly once, in order, unchanged, ended by CR LF,
// and nothing else does; the reader never hangs or stops.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/driver.h"
#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "files/recordfile.h"
#include "sheet/reader.h"

namespace {

std::string scratch;

void noexit(int status) {
    std::fprintf(stderr, "the program stopped with status %d\n", status);
    std::abort();
}

/// The lines readLine delivers from the bytes, each followed by CR LF.
std::string expected(const std::string& bytes) {
    std::string data = bytes.substr(0, bytes.find('\x1a'));
    std::string out;
    std::size_t from = 0;
    for (std::size_t lf = data.find('\n'); lf != std::string::npos; lf = data.find('\n', from)) {
        std::string line = data.substr(from, lf - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out += line + "\r\n";
        from = lf + 1;
    }
    if (from < data.size()) {  // a last line without its LF
        std::string line = data.substr(from);
        if (line.back() == '\r') line.pop_back();
        out += line + "\r\n";
    }
    return out;
}

std::string readall(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/glqv-readerfuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    scratch = tmpl;
    dos::host.exit = noexit;
    if (dos::mapdrives(("D=" + scratch).c_str()) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= static_cast<std::size_t>(MAXTEXT)) return -1;  // below the text limit
    std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream f(scratch + "/IN.QV", std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    if (RecordFile::open("D:IN.QV", 1, 0) != ENDNONE) std::abort();
    if (RecordFile::create("D:OUT.QV", 2, 0) != ENDNONE) std::abort();
    sheetfile = 2;
    long rows = 0;
    while (readaccountrow(1)) {
        if (++rows > static_cast<long>(size)) std::abort();  // more rows than lines: a hang
    }
    if (lineheld != FALSE || !heldline.empty()) std::abort();
    RecordFile::close(1);
    RecordFile::close(2);

    std::string out = readall(scratch + "/OUT.QV");
    std::string want = expected(bytes);
    if (out.size() % 128 != 0) std::abort();
    if (out.compare(0, want.size(), want) != 0) std::abort();
    if (out.find_first_not_of('\x1a', want.size()) != std::string::npos) std::abort();
    return 0;
}
