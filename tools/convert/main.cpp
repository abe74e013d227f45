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
// that stops it removes what it made beside OUT. The OUT it replaces is kept as
// NAME.bak.EXT beside it (the file's second name, or a copy where the file system
// has none), replacing an older one. An OUT there must carry the converter's mark
// (workbookmark.h) unless --replace is given: another file is left alone. A
// workbook the converter made is updated in place rather than written afresh
// (refresh.h): its cells of the sheet get their new contents, the rest stays as
// read; cells changed by hand there stop it (listed) unless --keep-edits or
// --overwrite-edits is given, and so do rows or columns inserted, deleted or
// moved among them and a sheet other than the one it was made from, unless
// --replace is given. A workbook that a spreadsheet program has
// open (its lock file beside it) is left alone unless --ignore-lock is given. The sheet itself is only read.
// A budget template also gets a summary sheet with a chart (summary.h); a sheet
// with a template's captions but not its months gets none, with a line on the
// error stream. Exit status: 0 every line translated, 3 some lines kept as text
// or left out (reported on the error stream), 1 nothing written, 2 a wrong
// command line.
#include <algorithm>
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
#include "inuse.h"
#include "odsdoc.h"
#include "odsrefresh.h"
#include "odszip.h"
#include "packcheck.h"
#include "qvsheet.h"
#include "refresh.h"
#include "summary.h"
#include "workbookmark.h"
#include "xlsxrefresh.h"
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
    "usage: glqv-convert SHEET.QV [OUT] [--replace] [--ignore-lock] [--keep-edits | --overwrite-edits]\n"
    "       glqv-convert --help | --version\n"
    "Converts a spreadsheet file to an OpenDocument spreadsheet or an Excel workbook\n"
    "with the same cells, formats, column widths and working formulas, each formula\n"
    "stored with its computed value.\n"
    "  OUT ending in .ods   a zip package (the default: SHEET's name with .ods, beside it)\n"
    "  OUT ending in .fods  the same document as one flat XML file\n"
    "  OUT ending in .xlsx  an Excel workbook\n"
    "An OUT that glqv-convert made is updated in place: its cells of SHEET get their\n"
    "new contents, everything else in it stays as it is. Where cells of SHEET were\n"
    "changed by hand there, it is left alone and they are listed:\n"
    "  --keep-edits         leave those cells as they are and update the rest\n"
    "  --overwrite-edits    write SHEET's cells over them\n"
    "An OUT whose rows or columns of SHEET's cells were inserted, deleted or moved,\n"
    "one made from another sheet, or one that glqv-convert did not make is left alone:\n"
    "  --replace            write a new OUT over it all the same\n"
    "The OUT replaced is kept as NAME.bak.EXT beside it, replacing an older one.\n"
    "A workbook open in a spreadsheet program (its lock file beside it) is left alone.\n"
    "  --ignore-lock        write it all the same (a lock left behind by a crash)\n"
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

// Why OUT must be left alone: a spreadsheet program's lock file beside it says a
// program has it open (and, where the lock tells, who on which computer since
// when); "" when there is none. The message names OUT as `shown`.
std::string inuse(const std::string& target, const std::string& shown) {
    LockNames names = locknames(target);
    for (bool excel : {false, true}) {
        const std::string& lock = excel ? names.excel : names.office;
        dos::HostFileId id;
        if (!dos::hostfileid(lock, id) || id.isdir) continue;
        std::string text;
        dos::hostreadsmall(lock, text);
        std::string who = lockholder(text, excel);
        return shown + " is open in a spreadsheet program" + (who.empty() ? "" : ", " + who) + " (its lock file " +
               utf8(native(lock).filename()) + " is there); nothing written: close it there first, or give --ignore-lock when no program " +
               "has it open any more";
    }
    return "";
}

// The name the previous OUT is kept under: NAME.bak.EXT beside it.
std::string backupname(const std::string& target) {
    fs::path path = native(target);
    std::u8string name = (path.parent_path() / (path.stem().u8string() + u8".bak" + path.extension().u8string()))
                             .generic_u8string();
    return std::string(name.begin(), name.end());
}

// The whole file at the path, of at most `limit` bytes. False with the reason.
bool readwhole(const std::string& path, std::size_t limit, std::string& bytes, std::string& reason) {
    std::ifstream in(native(path), std::ios::binary);
    if (!in) {
        reason = std::strerror(errno);
        return false;
    }
    std::vector<char> chunk(65536);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > limit) {
            reason = "it is larger than " + std::to_string(limit >> 20) + " MiB";
            return false;
        }
    }
    if (in.bad()) {
        reason = "read error";
        return false;
    }
    return true;
}

// Why an OUT that is there must be left alone: it is no workbook this converter
// made (it carries no mark), or the converter cannot read it; "" when it may be
// written. The message names OUT as `shown`.
std::string notmine(const std::string& target, const std::string& shown, bool flat, std::string& bytes, bool& mine) {
    mine = false;
    dos::HostEntry entry;
    if (!dos::hoststat(target, entry) || !entry.isfile) return "";
    std::string why;
    int mark = readwhole(target, 4 * PARTMAX, bytes, why) ? workbookmark(bytes, flat, why) : MARKBROKEN;
    mine = mark == MARKMINE;
    if (mark == MARKMINE) return "";
    if (mark == MARKBROKEN)
        return shown + " cannot be read as a workbook: " + why + "; nothing written: give --replace to write a " +
               "new one over it (the old file kept as " + utf8(native(backupname(target)).filename()) + ")";
    return shown + " was not made by glqv-convert (it carries no mark of the converter); nothing written: give " +
           "--replace to write over it (the old file kept as " + utf8(native(backupname(target)).filename()) + ")";
}

// The update of a workbook the converter made, by its format's reader and writer.
enum { FORMATODS, FORMATFODS, FORMATXLSX };

bool scanbook(int format, const std::string& bytes, BookScan& scan, std::string& why) {
    if (format != FORMATXLSX) return scanods(bytes, format == FORMATFODS, scan, why);
    return scanxlsx(bytes, scan, why);
}

bool patchbook(int format, const std::string& old, const std::string& fresh, const std::vector<CellChange>& changes,
               const BookNames& names, std::string& out, std::string& why) {
    if (format != FORMATXLSX) return patchods(old, fresh, format == FORMATFODS, changes, names, out, why);
    return patchxlsx(old, fresh, changes, names, out, why);
}

// The old workbook's cells within its boxes grown to the fresh ones (where the
// user's own cells may stand in the way of the sheet's new cells), read from a
// copy of it whose box names say so; its own names stay as scanned.
bool widened(int format, const std::string& oldbytes, const std::string& fresh, const BookScan& freshscan,
             BookScan& old, std::string& why) {
    BookNames names;
    names.source = old.source;
    names.record = old.record;
    bool wider = false;
    for (int k = 0; k < AREAS; ++k) {
        Area& box = names.area[k];
        box = old.area[k];
        const Area& comes = freshscan.area[k];
        if (box.table.empty() || box.bottom <= 0 || comes.bottom <= 0) continue;
        Area grown = box;
        grown.top = std::min(box.top, comes.top);
        grown.left = std::min(box.left, comes.left);
        grown.bottom = std::max(box.bottom, comes.bottom);
        grown.right = std::max(box.right, comes.right);
        wider = wider || grown.top != box.top || grown.left != box.left || grown.bottom != box.bottom ||
                grown.right != box.right;
        box = grown;
    }
    if (!wider) return true;
    std::string copy;
    BookScan seen;
    if (!patchbook(format, oldbytes, fresh, {}, names, copy, why) || !scanbook(format, copy, seen, why)) return false;
    old.cells = std::move(seen.cells);
    return true;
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
    bool ignorelock = false;
    bool replace = false;
    int edits = EDITSREFUSE;
    bool keep = false, overwrite = false;
    for (std::size_t k = 1; k < args.size(); ++k) {
        const std::string& arg = args[k];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help" || arg == "--version")) {
            bool written = std::fputs(arg == "--version" ? "glqv-convert " GLQV_VERSION "\n" : USAGE, stdout) >= 0;
            return std::fflush(stdout) == 0 && written ? EXITOK : EXITFAIL;
        } else if (options && arg == "--ignore-lock") {
            ignorelock = true;
        } else if (options && arg == "--replace") {
            replace = true;
        } else if (options && arg == "--keep-edits") {
            keep = true;
            edits = EDITSKEEP;
        } else if (options && arg == "--overwrite-edits") {
            overwrite = true;
            edits = EDITSOVERWRITE;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return usage(("unknown option " + arg).c_str());
        } else {
            names.push_back(arg);
        }
    }
    if (keep && overwrite) return usage("--keep-edits and --overwrite-edits exclude each other");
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
    int format = flat ? FORMATFODS : workbook ? FORMATXLSX : FORMATODS;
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
    const std::string given = target;  // as the command line gave it, for messages
#ifdef _WIN32
    // Host paths have "/" between their parts (dos/hostfs.h); the target's is
    // absolute, since the workbook is made in another directory.
    std::u8string absolute = fs::absolute(native(target), ec).generic_u8string();
    target.assign(absolute.begin(), absolute.end());
    if (ec) return failure("cannot write " + target + ": " + ec.message());
#endif
    // A workbook in use, or one the converter did not make, is left alone.
    if (!ignorelock) {
        std::string held = inuse(target, given);
        if (!held.empty()) return failure(held);
    }
    std::string oldbytes;  // OUT as it is, when it is updated
    bool update = false;
    if (!replace) {
        std::string foreign = notmine(target, given, flat, oldbytes, update);
        if (!foreign.empty()) return failure(foreign);
        update = update && canrefresh();
    }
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
    RefreshPlan plan;
    if (canrefresh()) {
        // The record of the converter's cells, as its reader reads them back.
        BookScan fresh;
        std::string recorded;
        if (!scanbook(format, bytes, fresh, wrong) ||
            !patchbook(format, bytes, bytes, {}, freshnames(fresh), recorded, wrong))
            return dropscratch(failure("cannot build " + target + ": " + wrong));
        bytes = std::move(recorded);
        if (update) {
            BookScan old;
            std::string backup = utf8(native(backupname(target)).filename());
            if (!scanbook(format, oldbytes, old, wrong) || !widened(format, oldbytes, bytes, fresh, old, wrong))
                return dropscratch(failure(given + " cannot be read as a workbook: " + wrong +
                                           "; nothing written: give --replace to write a new one over it (the old " +
                                           "file kept as " + backup + ")"));
            plan = planrefresh(old, fresh, edits, {source, given, backup});
            if (plan.verdict != PLANUPDATE) return dropscratch(failure(plan.message));
            std::string patched;
            if (!patchbook(format, oldbytes, bytes, plan.changes, plan.names, patched, wrong))
                return dropscratch(failure("cannot update " + given + ": " + wrong + "; nothing written"));
            bytes = std::move(patched);
        }
        if (!whole(bytes, flat, wrong))
            return dropscratch(failure("cannot build " + target + ": the document written is damaged: " + wrong));
    }
    if (dos::replacefile(target, bytes, scratch, reason, backupname(target)) != 0)
        return dropscratch(failure("cannot write " + target + ": " + reason));
    dropscratch(0);
    if (update && plan.kept > 0)
        std::fprintf(stderr, "glqv-convert: updated %s: %d cells written, %d kept as changed by hand\n", given.c_str(),
                     plan.written, plan.kept);
    std::string nosummary = makesummary(sheet, budgetlayout(sheet), name).why;
    if (!nosummary.empty()) std::fprintf(stderr, "glqv-convert: %s\n", nosummary.c_str());
    report(sheet);
    reportcircle(circle);
    return sheet.untranslated > 0 ? EXITPARTLY : EXITOK;
}
