// glqv-convert SHEET.QV [OUT]: a spreadsheet file to an OpenDocument spreadsheet.
//
// OUT defaults to the sheet's name with ".ods" beside it; an OUT ending in ".fods"
// gives the flat XML form. The document is written to a new file beside OUT,
// flushed to the disk and renamed into place (the directory flushed after it), so
// OUT is either the old file or the whole new one, also after a crash; the
// sheet itself is only read. Exit status: 0 every line translated, 3 some lines
// kept as text or left out (reported on the error stream), 1 nothing written,
// 2 a wrong command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "odsdoc.h"
#include "odszip.h"
#include "qvsheet.h"

namespace fs = std::filesystem;

namespace {

constexpr int EXITOK = 0;
constexpr int EXITFAIL = 1;
constexpr int EXITUSAGE = 2;
constexpr int EXITPARTLY = 3;

constexpr const char* USAGE =
    "usage: glqv-convert SHEET.QV [OUT]\n"
    "Converts a spreadsheet file to an OpenDocument spreadsheet with the same cells,\n"
    "formats, column widths and working formulas.\n"
    "  OUT ending in .ods   a zip package (the default: SHEET's name with .ods, beside it)\n"
    "  OUT ending in .fods  the same document as one flat XML file\n"
    "Exit status: 0 done, 3 done but some lines kept as text or left out,\n"
    "1 nothing written, 2 wrong command line.\n";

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

// The file's data up to its first 0x1A. False with the reason when it cannot be read.
bool readdata(const std::string& path, std::string& data, std::string& reason) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        reason = "is a directory";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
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

// Writes the bytes beside the target, flushes them to the disk, renames them into
// place and flushes the directory (the platform layer's replacefile).
bool writeinplace(const std::string& target, const std::string& bytes, std::string& reason) {
    return dos::replacefile(target, bytes, reason) == 0;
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> names;
    bool options = true;
    for (int k = 1; k < argc; ++k) {
        std::string arg = argv[k];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help")) {
            std::fputs(USAGE, stdout);
            return EXITOK;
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
        if (!endswith(target, ".ods") && !endswith(target, ".fods"))
            return usage(("the output must end in .ods or .fods: " + target).c_str());
    } else {
        target = fs::path(source).replace_extension(".ods").string();
    }
    bool flat = endswith(target, ".fods");

    std::error_code ec;
    if (fs::exists(target, ec) && fs::equivalent(source, target, ec))
        return usage(("the output would replace the sheet itself: " + target).c_str());
    if (fs::is_directory(target, ec)) return failure(target + " is a directory");

    std::string data, reason;
    if (!readdata(source, data, reason)) return failure("cannot read " + source + ": " + reason);

    QvSheet sheet;
    readsheet(data, sheet);
    std::string name = tablename(source);
    std::string bytes;
    if (flat) {
        bytes = flatxml(sheet, name);
    } else if (!odspackage(sheet, name, bytes, reason)) {
        return failure("cannot build " + target + ": " + reason);
    }
    if (!writeinplace(target, bytes, reason)) return failure("cannot write " + target + ": " + reason);
    report(sheet);
    return sheet.untranslated > 0 ? EXITPARTLY : EXITOK;
}
