// The record-file reader over arbitrary bytes. The first three bytes choose how
// the rest (the file) is read: sequential read statements, read statements by
// record number of a chosen record length, or readLine. Every read ends (no
// statement fails to move on, no loop outlasts the file), stays in its buffer
// (the sanitizers watch), and the only fatal errors are RE (more fields than a
// record holds) and OM (a text over the limit). readLine delivers exactly the
// lines before the first 0x1A, each without its LF and a CR before it, a last
// line without LF as well. Read by record number, every record reads the same
// in one sweep, or as an index node by the reader of that layout, as field by
// field (ends, targets, fatal errors, where the next statement goes on), and the
// records looked at in place as index nodes hold what field by field reads. The
// program's end is recorded, so a fatal error is an outcome.
#include <stdio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "files/recordfile.h"

namespace {

std::string scratch;
FILE* screen = nullptr;
FILE* keys = nullptr;
int stops = 0;

void recordexit(int) { ++stops; }

/// The fatal codes shown since the last call, each followed by a blank.
std::string fatalcodes() {
    dos::conflush();
    std::fflush(screen);
    std::string s;
    std::rewind(screen);
    for (int c; (c = std::fgetc(screen)) != EOF;) s += static_cast<char>(c);
    if (ftruncate(fileno(screen), 0) != 0) std::abort();
    std::rewind(screen);
    std::string codes;
    for (std::size_t at = s.find("ERROR "); at != std::string::npos; at = s.find("ERROR ", at + 1))
        codes += s.substr(at + 6, 2) + " ";
    return codes;
}

std::vector<std::string> expectedlines(const std::string& bytes) {
    std::string data = bytes.substr(0, bytes.find('\x1a'));
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t lf = data.find('\n'); lf != std::string::npos; lf = data.find('\n', from)) {
        std::string line = data.substr(from, lf - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        from = lf + 1;
    }
    if (from < data.size()) {  // a last line without its LF
        std::string line = data.substr(from);
        if (line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

/// One read statement with up to three targets chosen by the bits of `kinds`.
Int statement(long recno, unsigned kinds) {
    Int i = 0;
    DecimalReal d;
    Text t;
    switch (kinds % 6) {
    case 0: return RecordFile::read(1, recno, {i});
    case 1: return RecordFile::read(1, recno, {d});
    case 2: return RecordFile::read(1, recno, {t});
    case 3: return RecordFile::read(1, recno, {i, t, d});
    case 4: return RecordFile::read(1, recno, {t, t, t});
    default: return RecordFile::read(1, recno, {d, i, t, d});
    }
}

/// One read statement by record number with targets chosen by `kinds`, passed
/// fields among them: its end and what it filled, as text.
std::string transcript(long recno, unsigned kinds) {
    Int i = -1;
    Int j = -1;
    DecimalReal d = DecimalReal::parse("-1");
    Text t = "old";
    Text u = "old";
    Int k = -1;
    Int m = -1;
    Int q = -1;
    Field passed = Field::passnumber();
    passed.count = 1 + kinds % 7;
    Int r = ENDNONE;
    switch (kinds % 6) {
    case 5: r = RecordFile::readNode(1, recno, i, t, j, k, m, q); break;
    case 0: r = RecordFile::read(1, recno, {i, t, j}); break;
    case 1: r = RecordFile::read(1, recno, {Field::passnumber(), d, Field::passtext(), passed}); break;
    case 2: r = RecordFile::read(1, recno, {d, passed, t}); break;
    case 3: r = RecordFile::read(1, recno, {i, passed, j, u}); break;
    default: r = RecordFile::read(1, recno, {t, i, passed, d, j}); break;
    }
    return std::to_string(r) + " " + std::to_string(i) + " " + std::to_string(j) + " " + DecimalReal::format(d) +
           " [" + t + "] [" + u + "] " + std::to_string(k) + " " + std::to_string(m) + " " + std::to_string(q) + " ";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/glqv-recordfuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    scratch = tmpl;
    dos::host.exit = recordexit;
    if (dos::mapdrives(("D=" + scratch).c_str()) != 0) std::abort();
    screen = tmpfile();
    keys = tmpfile();
    if (!screen || !keys) std::abort();
    dos::conuse(fileno(keys), fileno(screen));
    std::atexit([] {
        std::remove((scratch + "/IN.DAT").c_str());
        rmdir(scratch.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return -1;
    const unsigned mode = data[0] % 3;
    const Int reclen = static_cast<Int>(mode == 1 ? 1 + data[1] : 0);
    const unsigned kinds = data[2];
    std::string bytes(reinterpret_cast<const char*>(data + 3), size - 3);
    {
        std::ofstream f(scratch + "/IN.DAT", std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    stops = 0;
    fatalcodes();
    RecordFile::onEnd(1, ENDDATA | ENDWRITE);
    if (RecordFile::open("D:IN.DAT", 1, reclen) != ENDNONE) std::abort();

    const long bound = static_cast<long>(bytes.size()) + 2;
    if (mode == 2) {
        std::vector<std::string> got;
        Text line;
        Int r = ENDNONE;
        while ((r = RecordFile::readLine(1, line)) == ENDNONE) {
            got.push_back(line);
            if (static_cast<long>(got.size()) > bound) std::abort();  // a read that does not move on
        }
        if (r == ENDDATA && got != expectedlines(bytes)) std::abort();
        if (r != ENDDATA && r != ENDFATAL) std::abort();
    } else if (mode == 0) {
        long statements = 0;
        for (unsigned k = kinds; statement(NOREC, k) == ENDNONE; k = k * 7 + 3) {
            if (++statements > bound) std::abort();
        }
    } else {
        const long records = static_cast<long>(bytes.size()) / reclen + 2;
        for (long n = 1; n <= records; ++n) {
            Int r = statement(n, kinds + static_cast<unsigned>(n));
            if (r == ENDFATAL) break;
            if (r == ENDNONE && (kinds & 0x80)) statement(NOREC, kinds >> 3);  // a statement that goes on from there
        }
    }
    const std::string codes = fatalcodes();
    for (std::size_t k = 0; k + 3 <= codes.size(); k += 3) {
        std::string code = codes.substr(k, 2);
        if (code != "RE" && code != "OM") std::abort();
    }
    if (mode == 1) {
        // Every record read in one sweep reads as field by field: the same ends,
        // targets, fatal errors and place for the statement after it.
        const long records = static_cast<long>(bytes.size()) / reclen + 2;
        std::string seen[2];
        for (int sweep = 0; sweep < 2; ++sweep) {
            if (RecordFile::close(1) != ENDNONE) std::abort();
            RecordFile::onEnd(1, ENDDATA | ENDWRITE);
            if (RecordFile::open("D:IN.DAT", 1, reclen) != ENDNONE) std::abort();
            sweeprecords = sweep ? TRUE : FALSE;
            for (long n = 1; n <= records; ++n) {
                const std::string one = transcript(n, kinds + static_cast<unsigned>(n));
                seen[sweep] += one + transcript(NOREC, kinds >> 2) + fatalcodes() + "/";
                if (one.compare(0, 3, std::to_string(ENDFATAL) + " ") == 0) break;
            }
            sweeprecords = TRUE;
        }
        if (seen[0] != seen[1]) std::abort();
        // The records after each one read that are looked at in place as index
        // nodes hold what the field-by-field read of those six targets takes.
        if (RecordFile::close(1) != ENDNONE) std::abort();
        RecordFile::onEnd(1, ENDDATA | ENDWRITE);
        if (RecordFile::open("D:IN.DAT", 1, reclen) != ENDNONE) std::abort();
        for (long n = 1; n <= records; ++n) {
            Int a = 0, b = 0, c = 0, d = 0, e = 0;
            Text t;
            RecordFile::readNode(1, n, a, t, b, c, d, e);  // brings the read-ahead in (a fatal error or not)
            NodeView views[8];
            const long got = RecordFile::viewNodes(1, n + 1, 8, views);
            if (got < 0 || got > 8) std::abort();
            std::string viewed[8];
            for (long k = 0; k < got; ++k) {
                viewed[k] = std::string(views[k].text, views[k].size);
                for (Int v : views[k].ints) viewed[k] += " " + std::to_string(v);
            }
            sweeprecords = FALSE;
            for (long k = 0; k < got; ++k) {
                Text u;
                if (RecordFile::read(1, n + 1 + k, {a, u, b, c, d, e}) != ENDNONE) std::abort();
                for (Int v : {a, b, c, d, e}) u += " " + std::to_string(v);
                if (u != viewed[k]) std::abort();
            }
            sweeprecords = TRUE;
        }
        fatalcodes();
    }
    if (RecordFile::close(1) != ENDNONE) std::abort();
    return 0;
}
