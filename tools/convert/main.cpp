// glqv-convert SHEET.QV [OUT]: a spreadsheet file to an OpenDocument spreadsheet
// or an Excel workbook.
//
// OUT defaults to the sheet's name with ".ods" beside it; an OUT ending in ".fods"
// gives the flat XML form, one ending in ".xlsx" a workbook. Every formula cell
// carries the value the converter computed for it (evaluate.h); cells found in a
// circle are listed on the error stream. The document is read back whole (every
// zip entry's CRC, every XML part well-formed), written to a new file in a
// directory of the run's own beside OUT (mode 0700: no other program can put a
// link at a name opened there), flushed to the disk, read back and renamed into
// place (the directory flushed after it), so OUT is either the old file or the
// whole new one, also after a crash or on a full disk ("disk full"); a signal
// that stops it removes what it made beside OUT. The sheet itself is only read.
// A budget template also gets a summary sheet with a chart (summary.h); a sheet
// with a template's captions but not its months gets none, with a line on the
// error stream. Exit status: 0 every line translated, 3 some lines kept as text
// or left out (reported on the error stream), 1 nothing written, 2 a wrong
// command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef GLQV_XLSX
#define GLQV_XLSX 0  // built without libxlsxwriter
#endif

#include "dos/dos.h"
#include "dos/hostfs.h"
#include "evaluate.h"
#include "glqvversion.h"
#include "odsdoc.h"
#include "odszip.h"
#include "packcheck.h"
#include "qvsheet.h"
#include "summary.h"
#if GLQV_XLSX
#include "xlsxbook.h"
#endif

namespace fs = std::filesystem;

namespace {

constexpr int EXITOK = 0;
constexpr int EXITFAIL = 1;
constexpr int EXITUSAGE = 2;
constexpr int EXITPARTLY = 3;

constexpr const char* USAGE =
    "usage: glqv-convert SHEET.QV [OUT]\n"
    "       glqv-convert --help | --version\n"
    "Converts a spreadsheet file to an OpenDocument spreadsheet or an Excel workbook\n"
    "with the same cells, formats, column widths and working formulas, each formula\n"
    "stored with its computed value.\n"
    "  OUT ending in .ods   a zip package (the default: SHEET's name with .ods, beside it)\n"
    "  OUT ending in .fods  the same document as one flat XML file\n"
    "  OUT ending in .xlsx  an Excel workbook\n"
    "Exit status: 0 done, 3 done but some lines kept as text or left out,\n"
    "1 nothing written, 2 wrong command line.\n";

#if !GLQV_XLSX
constexpr const char* NOXLSX =
    "this glqv-convert was built without libxlsxwriter, which .xlsx output needs:\n"
    "install Debian's libxlsxwriter-dev (sudo apt-get install libxlsxwriter-dev, or run\n"
    "tools/setup-deps.sh as root) and build again (make). .ods and .fods work as they are.\n";
#endif

int usage(const char* problem) {
    std::fprintf(stderr, "glqv-convert: %s\n%s", problem, USAGE);
    return EXITUSAGE;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "glqv-convert: %s\n", message.c_str());
    return EXITFAIL;
}

bool endswith(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) return false;
    for (std::size_t k = 0; k < tail.size(); ++k) {
        char c = text[text.size() - tail.size() + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[k]) return false;
    }
    return true;
}

// A path of the command line (UTF-8) as the file system library takes it, and back.
fs::path native(const std::string& path) { return fs::path(std::u8string(path.begin(), path.end())); }

std::string utf8(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The file's data up to its first 0x1A. False with the reason when it cannot be read.
bool readdata(const std::string& path, std::string& data, std::string& reason) {
    std::error_code ec;
    if (fs::is_directory(native(path), ec)) {
        reason = "is a directory";
        return false;
    }
    std::ifstream in(native(path), std::ios::binary);
    if (!in) {
        reason = std::strerror(errno);
        return false;
    }
    std::vector<char> chunk(65536);
    for (;;) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        std::streamsize got = in.gcount();
        std::string_view piece(chunk.data(), static_cast<std::size_t>(got));
        std::size_t end = piece.find('\x1A');
        if (end != std::string_view::npos) {
            data.append(piece.substr(0, end));
            return true;
        }
        data.append(piece);
        if (in.bad()) {
            reason = "read error";
            return false;
        }
        if (!in) return true;
    }
}

// The run's temporary files, every one in this directory of its own beside the
// output (made by dos::scratchbeside, removed by dropscratch on every way out); ""
// while there is none.
std::string scratch;

int dropscratch(int status) {
    dos::dropscratch(scratch);
    scratch.clear();
    return status;
}

// The document read back as a reader will read it: false with what is wrong.
bool whole(const std::string& bytes, bool flat, std::string& wrong) {
    return flat ? checkflat(bytes, wrong) : checkpackage(bytes, wrong);
}

// The workbook library's failure with its cause: its failed writes show only in
// what it made (or in the host's error it leaves), and a disk without room for
// the parts of such a sheet (each cell takes some 60 bytes of XML where the sheet's
// line takes 15) is why.
std::string withroom(int cause, const std::string& data, const std::string& reason) {
    long long room = dos::hostroom(scratch);
    bool full = cause == ENOSPC || (room >= 0 && room < 16 * static_cast<long long>(data.size()) + 65536);
    return full ? dos::hostcause(ENOSPC) + " (" + reason + ")" : reason;
}

void report(const QvSheet& sheet) {
    if (sheet.untranslated == 0) return;
    std::string lines;
    for (std::size_t k = 0; k < sheet.badlines.size(); ++k)
        lines += (k > 0 ? ", " : "") + std::to_string(sheet.badlines[k]);
    if (sheet.untranslated > static_cast<int>(sheet.badlines.size())) lines += ", ...";
    bool one = sheet.untranslated == 1;
    std::fprintf(stderr, "glqv-convert: %d line%s could not be translated (line%s %s); %s kept as text or left out\n",
                 sheet.untranslated, one ? "" : "s", one ? "" : "s", lines.c_str(), one ? "it is" : "they are");
}

void reportcircle(const std::vector<std::string>& circle) {
    if (circle.empty()) return;
    std::string cells;
    for (std::size_t k = 0; k < circle.size(); ++k) cells += (k > 0 ? ", " : "") + circle[k];
    std::fprintf(stderr, "glqv-convert: %s refer%s to %s through a circle of references; stored as Err:522\n",
                 cells.c_str(), circle.size() == 1 ? "s" : "", circle.size() == 1 ? "itself" : "one another");
}

}  // namespace

int main(int argc, char** argv) {
    // A signal removes the files this conversion made beside OUT (each enters the
    // platform layer's list of them, dos::filemade) before it ends the converter.
    dos::removeonsignals();
    std::vector<std::string> args = dos::hostargs(argc, argv);
    std::vector<std::string> names;
    bool options = true;
    for (std::size_t k = 1; k < args.size(); ++k) {
        const std::string& arg = args[k];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help" || arg == "--version")) {
            bool written = std::fputs(arg == "--version" ? "glqv-convert " GLQV_VERSION "\n" : USAGE, stdout) >= 0;
            return std::fflush(stdout) == 0 && written ? EXITOK : EXITFAIL;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return usage(("unknown option " + arg).c_str());
        } else {
            names.push_back(arg);
        }
    }
    if (names.empty() || names.size() > 2) return usage(names.empty() ? "no sheet named" : "too many names");
    if (names[0].empty()) return usage("empty sheet name");

    const std::string& source = names[0];
    std::string target;
    if (names.size() == 2) {
        target = names[1];
        if (!endswith(target, ".ods") && !endswith(target, ".fods") && !endswith(target, ".xlsx"))
            return usage(("the output must end in .ods, .fods or .xlsx: " + target).c_str());
    } else {
        target = utf8(native(source).replace_extension(".ods"));
    }
    bool flat = endswith(target, ".fods");
    bool workbook = endswith(target, ".xlsx");
#if !GLQV_XLSX
    if (workbook) {
        std::fprintf(stderr, "glqv-convert: %s", NOXLSX);
        return EXITUSAGE;
    }
#endif

    std::error_code ec;
    if (fs::exists(native(target), ec) && fs::equivalent(native(source), native(target), ec))
        return usage(("the output would replace the sheet itself: " + target).c_str());
    if (fs::is_directory(native(target), ec)) return failure(target + " is a directory");

    std::string data, reason;
    if (!readdata(source, data, reason)) return failure("cannot read " + source + ": " + reason);

    QvSheet sheet;
    readsheet(data, sheet);
    joinspreadlabels(sheet);
    std::vector<std::string> circle = evaluatesheet(sheet);
    std::string name = tablename(utf8(native(source).filename()));
#ifdef _WIN32
    // Host paths have "/" between their parts (dos/hostfs.h); the target's is
    // absolute, since the workbook is made in another directory.
    std::u8string absolute = fs::absolute(native(target), ec).generic_u8string();
    target.assign(absolute.begin(), absolute.end());
    if (ec) return failure("cannot write " + target + ": " + ec.message());
#endif
    if (dos::scratchbeside(target, scratch, reason) != 0) return failure("cannot write " + target + ": " + reason);
    std::string bytes;
    int cause = 0;  // the host's error after the workbook library
    if (flat) {
        bytes = flatxml(sheet, name);
    } else if (workbook) {
#if GLQV_XLSX
        // The library opens its output and its part files by name: in the scratch
        // directory no other program can put a link or a file in their way.
        // Its own temporary files have names the converter never learns: a signal
        // waits until the library has removed them again.
        dos::holdstops(true);
        std::string book = scratch + "/book.xlsx";
#ifdef _WIN32
        // The library opens its files by narrow names, which Windows reads in its
        // ANSI code page: it works in the scratch directory, by plain names, and
        // leaves it again (a current directory cannot be removed on Windows).
        std::string start = dos::hoststartdir();
        if (start.empty() || dos::hostchdir(scratch) != 0) {
            dos::holdstops(false);
            return dropscratch(failure("cannot write " + target + ": " + std::strerror(errno)));
        }
        book = "book.xlsx";
#endif
        errno = 0;
        bool built = xlsxworkbook(sheet, name, book, bytes, reason);
        cause = errno;
#ifdef _WIN32
        dos::hostchdir(start);
#endif
        dos::holdstops(false);
        if (!built) return dropscratch(failure("cannot build " + target + ": " + withroom(cause, data, reason)));
#endif
    } else if (!odspackage(sheet, name, bytes, reason)) {
        return dropscratch(failure("cannot build " + target + ": " + reason));
    }
    std::string wrong;
    if (!whole(bytes, flat, wrong)) {
        reason = "the document written is damaged: " + wrong;
        return dropscratch(failure("cannot build " + target + ": " + (workbook ? withroom(cause, data, reason) : reason)));
    }
    if (dos::replacefile(target, bytes, scratch, reason) != 0)
        return dropscratch(failure("cannot write " + target + ": " + reason));
    dropscratch(0);
    std::string nosummary = makesummary(sheet, budgetlayout(sheet), name).why;
    if (!nosummary.empty()) std::fprintf(stderr, "glqv-convert: %s\n", nosummary.c_str());
    report(sheet);
    reportcircle(circle);
    return sheet.untranslated > 0 ? EXITPARTLY : EXITOK;
}
