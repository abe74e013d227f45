// RecordFile: the statements on record files, over one 128-byte buffer per file.
//
// The buffer holds one block (bufblock) and is written back, when it holds
// unwritten data, as soon as a statement needs another block, and at close. A
// byte at or past the end of the file, or past the last block number, reads as
// 0x1A. A sequential write starts each new block as 128 bytes of 0x1A, which is
// the padding of the file's last block at close; a write into a file with a
// record length reads its block first, so neighbouring records are kept.
//
// The byte readers look at the buffer directly while the position lies in the
// block it holds; only a byte of another block, an LF or a 0x1A goes the long way
// through load and the end handling.
#include "files/recordfile.h"

#include <cstring>

#include "dos/dos.h"
#include "files/fatal.h"
#include "files/recordsweep.h"

RecordFile recordfiles[21];
long blocksread = 0;
Int sweeprecords = TRUE;
long blockswritten = 0;

namespace {

using Where = Statement;
using namespace recordio;

Int fatal(const char* code, Where where) {
    fatalerror(code, where);
    return ENDFATAL;
}

/// The end `kind` when the caller registered for it, else the fatal error `code`.
Int endof(const RecordFile& f, Int kind, const char* code, Where where) {
    if (f.handles & kind) return kind;
    return fatal(code, where);
}

/// The open file under a number: ENDNONE and `file` set, or fatal NF / FU.
Int openfileof(Int fileno, RecordFile*& file, Where where) {
    file = nullptr;
    if (fileno < 1 || fileno > MAXFILES) return fatal("NF", where);
    if (!recordfiles[fileno].isopen) return fatal("FU", where);
    file = &recordfiles[fileno];
    return ENDNONE;
}

/// Writes the buffer out when it holds unwritten data: ENDNONE, or the failed
/// block write (ENDWRITE when handled, else fatal DW). A failed block stays
/// unwritten in the buffer.
Int flush(RecordFile& f, Where where) {
    if (!f.dirty) return ENDNONE;
    if (dos::blockwrite(f.handle, f.bufblock, f.buffer) != 0) return endof(f, ENDWRITE, "DW", where);
    ++blockswritten;
    f.dirty = FALSE;
    return ENDNONE;
}

/// Brings block `block` (below MAXBLOCKS) into the buffer, writing out the one
/// it holds first. A `fresh` block is not read: it starts as 128 bytes of 0x1A.
/// A block the host cannot read is fatal DR.
Int load(RecordFile& f, long block, bool fresh, Where where) {
    if (f.bufblock == block) return ENDNONE;
    Int r = flush(f, where);
    if (r != ENDNONE) return r;
    f.bufblock = -1;
    if (fresh) {
        std::memset(f.buffer, ENDBYTE, sizeof f.buffer);
    } else {
        int n = 0;
        if (ahead.file == &f && block >= ahead.first && block < ahead.first + ahead.count) {
            // Read ahead by this statement: taken as it was read.
            const long k = block - ahead.first;
            n = ahead.got[k];
            std::memcpy(f.buffer, stage + (k + 1) * BLOCK, BLOCK);
        } else {
            n = dos::blockread(f.handle, block, f.buffer);
        }
        if (n < 0) {
            std::memset(f.buffer, ENDBYTE, sizeof f.buffer);
            return fatal("DR", where);
        }
        if (n > 0) ++blocksread;  // a block wholly past the end moves nothing
        if (n < BLOCK) std::memset(f.buffer + n, ENDBYTE, static_cast<std::size_t>(BLOCK - n));
    }
    f.bufblock = block;
    return ENDNONE;
}

/// The byte at the position, 0x1A at or past the end of the file; no end is taken.
Int fetchblock(RecordFile& f, std::uint8_t& c, Where where) {
    c = ENDBYTE;
    if (f.position >= LIMIT) return ENDNONE;
    Int r = load(f, f.position / BLOCK, false, where);
    if (r != ENDNONE) return r;
    c = f.buffer[f.position % BLOCK];
    return ENDNONE;
}

inline Int fetch(RecordFile& f, std::uint8_t& c, Where where) {
    long at = inbuffer(f);
    if (at < 0) return fetchblock(f, c, where);
    c = f.buffer[at];
    return ENDNONE;
}

/// The byte at the position; 0x1A is the end of data (ENDDATA when handled,
/// else fatal EF), and the position stays in front of it.
Int peek(RecordFile& f, std::uint8_t& c, Where where) {
    Int r = fetch(f, c, where);
    if (r != ENDNONE) return r;
    if (c == ENDBYTE) return endof(f, ENDDATA, "EF", where);
    return ENDNONE;
}

/// The next byte of a field, not yet consumed. An LF is passed over in a
/// sequential file and is fatal RE in a file with a record length.
Int fieldbytelong(RecordFile& f, std::uint8_t& c, Where where) {
    for (;;) {
        Int r = peek(f, c, where);
        if (r != ENDNONE) return r;
        if (c != LF) return ENDNONE;
        if (f.reclen > 0) return fatal("RE", where);
        ++f.position;
    }
}

inline Int fieldbyte(RecordFile& f, std::uint8_t& c, Where where) {
    long at = inbuffer(f);
    if (at >= 0) {
        c = f.buffer[at];
        if (c != LF && c != ENDBYTE) return ENDNONE;
    }
    return fieldbytelong(f, c, where);
}

/// Passes over the rest of a record, up to just past its LF; a record that the
/// end of data cuts short ends the skip in front of the 0x1A. Each block on the
/// way is searched whole.
Int skiprecord(RecordFile& f, Where where) {
    long held = inbuffer(f);
    if (held >= 0 && f.buffer[held] == LF) {
        // The usual case: the record's last field ended with its CR.
        ++f.position;
        return ENDNONE;
    }
    for (;;) {
        if (f.position >= LIMIT) return ENDNONE;
        Int r = load(f, f.position / BLOCK, false, where);
        if (r != ENDNONE) return r;
        long at = f.position % BLOCK;
        const std::uint8_t* from = f.buffer + at;
        std::size_t rest = static_cast<std::size_t>(BLOCK - at);
        const void* lf = std::memchr(from, LF, rest);
        std::size_t upto = lf ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - from) : rest;
        if (const void* end = std::memchr(from, ENDBYTE, upto)) {
            f.position += static_cast<long>(static_cast<const std::uint8_t*>(end) - from);
            return ENDNONE;
        }
        if (lf) {
            f.position += static_cast<long>(upto) + 1;
            return ENDNONE;
        }
        f.position += static_cast<long>(rest);
    }
}

/// After a CR that ended a field of a sequential file, the following byte (the
/// LF) is consumed too, unless it is the end of data.
Int aftercr(RecordFile& f, Where where) {
    if (f.reclen > 0) return ENDNONE;
    std::uint8_t c = 0;
    Int r = fetch(f, c, where);
    if (r != ENDNONE) return r;
    if (c != ENDBYTE) ++f.position;
    return ENDNONE;
}

/// A number field: its bytes up to the comma or CR, blanks dropped, the first 50
/// kept in `held` (`n` of them). The bytes of the field that the buffer holds are
/// taken directly; the byte that ends the field, an LF, a 0x1A and the next block
/// go the long way.
Int numberbytes(RecordFile& f, char (&held)[NUMBERKEPT], std::size_t& n, Where where) {
    n = 0;
    for (;;) {
        long at = inbuffer(f);
        if (at >= 0) {
            long i = at;
            while (i < BLOCK) {
                std::uint8_t b = f.buffer[i];
                if (b > ',') {
                    // Digits, the point, signs and letters: the bytes of a number.
                    if (n < NUMBERKEPT) held[n++] = static_cast<char>(b);
                    ++i;
                    continue;
                }
                if (b == ',' || b == CR) {
                    // The comma or CR that ends the field, in the buffer.
                    f.position += i + 1 - at;
                    return b == CR ? aftercr(f, where) : Int{ENDNONE};
                }
                if (b == ' ') {
                    // The blanks that pad a record after its last field, eight at a time.
                    i = pastblanks(f.buffer, i + 1);
                    continue;
                }
                if (b == CR || b == LF || b == ENDBYTE) break;
                if (n < NUMBERKEPT) held[n++] = static_cast<char>(b);
                ++i;
            }
            f.position += i - at;
        }
        std::uint8_t c = 0;
        Int r = fieldbyte(f, c, where);
        if (r != ENDNONE) return r;
        ++f.position;
        if (c == ',' || c == CR) return c == CR ? aftercr(f, where) : Int{ENDNONE};
        if (c != ' ' && n < NUMBERKEPT) held[n++] = static_cast<char>(c);
    }
}

/// A number field's kept bytes as a text (with no `kept` the field is only passed over).
Int numberfield(RecordFile& f, Text* kept, Where where) {
    if (kept) kept->clear();
    char held[NUMBERKEPT];
    std::size_t n = 0;
    Int r = numberbytes(f, held, n, where);
    if (r == ENDNONE && kept) kept->assign(held, n);
    return r;
}

/// The plain integer field held whole by the buffer (an optional sign, digits,
/// then blanks up to the comma or CR) taken at once: TRUE with `r` the field's
/// end; FALSE (nothing consumed) for any other field, which goes the long way.
inline bool plaininteger(RecordFile& f, Int& value, Int& r, Where where) {
    long at = inbuffer(f);
    if (at < 0) return false;
    const std::uint8_t* b = f.buffer;
    Int v = 0;
    long i = plaindigits(b, at, v);
    if (i < 0 || i >= BLOCK || (b[i] != ',' && b[i] != CR)) return false;
    f.position += i + 1 - at;
    r = b[i] == CR ? aftercr(f, where) : Int{ENDNONE};
    if (r == ENDNONE) value = v;
    return true;
}

/// An integer field: the number field's kept bytes taken as DecimalReal::parseInt
/// takes a text (an optional sign, then digits up to the first other byte, modulo
/// 65536), without making the text.
Int integerfield(RecordFile& f, Int& value, Where where) {
    Int r = ENDNONE;
    if (plaininteger(f, value, r, where)) return r;
    char held[NUMBERKEPT];
    std::size_t n = 0;
    r = numberbytes(f, held, n, where);
    if (r != ENDNONE) return r;
    std::size_t k = 0;
    bool negative = false;
    if (k < n && (held[k] == '+' || held[k] == '-')) negative = held[k++] == '-';
    // Unsigned arithmetic wraps modulo 2^32, a multiple of 65536.
    std::uint32_t v = 0;
    for (; k < n && held[k] >= '0' && held[k] <= '9'; ++k) v = v * 10u + static_cast<std::uint32_t>(held[k] - '0');
    if (negative) v = 0u - v;
    value = static_cast<Int>(static_cast<std::uint16_t>(v));
    return ENDNONE;
}

/// Passes fields of the block from byte `at` up to the first byte below 0x20:
/// the byte after the `count`-th comma when that comes first (`count` is then
/// 0), else the byte below 0x20 or BLOCK, with `count` lowered by the commas
/// passed on the way. `count` is at least 1.
inline long passinblock(const std::uint8_t* block, long at, std::size_t& count) {
    for (long half = at / 64; half < 2; ++half) {
        std::uint64_t commas = 0;
        std::uint64_t controls = 0;
        markhalf(block + 64 * half, commas, controls);
        if (half == at / 64) {
            const std::uint64_t from = ~0ULL << (at % 64);
            commas &= from;
            controls &= from;
        }
        const long p = passhalf(commas, controls, count);
        if (count == 0 || p < 64) return 64 * half + p;
    }
    return BLOCK;
}

/// Passes over `count` number fields. The fields the buffer holds whole, up to
/// their comma, are passed in one sweep of the block; a field that meets a byte
/// below 0x20 (a CR, an LF, a 0x1A among them) goes the way of numberfield from
/// that byte on, with its ends and errors, and the sweep goes on after it and
/// into the next block, brought in as any byte is.
Int passnumbers(RecordFile& f, std::size_t count, Where where) {
    while (count > 0) {
        long at = inbuffer(f);
        if (at < 0 && f.position < LIMIT) {
            // The field's block, brought in as its first byte is.
            std::uint8_t c = 0;
            Int r = fetch(f, c, where);
            if (r != ENDNONE) return r;
            at = inbuffer(f);
        }
        if (at >= 0) {
            long i = passinblock(f.buffer, at, count);
            f.position += i - at;
            if (count == 0) return ENDNONE;
            if (i == BLOCK && f.position < LIMIT) continue;
        }
        // numberfield passes over the rest of the field that holds the byte at
        // the position the same way from any byte of it.
        Int r = numberfield(f, nullptr, where);
        if (r != ENDNONE) return r;
        --count;
    }
    return ENDNONE;
}

/// Adds to a text value (nullptr: only counts) the bytes the buffer holds up to
/// the first that ends it (`stop` or a CR) or needs the long way (an LF, a 0x1A),
/// and no more than keep the value within the text limit. `size` is the length
/// of the value so far.
void taketext(RecordFile& f, Text* value, long& size, std::uint8_t stop) {
    long at = inbuffer(f);
    long room = MAXTEXT - size;
    if (at < 0 || room <= 0) return;
    long last = room < BLOCK - at ? at + room : BLOCK;
    long i = at;
    // Whole words with no `stop` and no byte below 0x20 (CR, LF and 0x1A among them).
    i = firstmarked(f.buffer, i, last, [stop](std::uint64_t w) { return bytesof(w, stop) | controlbytes(w); });
    for (; i < last; ++i) {
        std::uint8_t b = f.buffer[i];
        if (b == stop || b == CR || b == LF || b == ENDBYTE) break;
    }
    if (value) value->append(reinterpret_cast<const char*>(f.buffer + at), static_cast<std::size_t>(i - at));
    size += i - at;
    f.position += i - at;
}

/// Adds a byte to a text value (nullptr: only counts); a value over the text
/// limit is fatal OM.
Int append(Text* value, long& size, std::uint8_t c, Where where) {
    if (size >= MAXTEXT) return fatal("OM", where);
    if (value) *value += static_cast<char>(c);
    ++size;
    return ENDNONE;
}

/// A text field: quoted (up to the next quote, or a CR; the rest of the field is
/// skipped) or unquoted (every byte up to the comma or CR). With no value the
/// field is passed over, through the same ends and errors.
Int textfield(RecordFile& f, Text* value, Where where) {
    long at = inbuffer(f);
    if (at >= 0 && f.buffer[at] == '"') {
        long end = quotedtoend(f.buffer, at + 1);
        if (end >= 0) {
            if (value) value->assign(reinterpret_cast<const char*>(f.buffer + at + 1), static_cast<std::size_t>(end - at - 1));
            f.position += end + 2 - at;
            return ENDNONE;
        }
    }
    if (value) value->clear();
    long size = 0;
    std::uint8_t c = 0;
    Int r = fieldbyte(f, c, where);
    if (r != ENDNONE) return r;
    bool quoted = c == '"';
    if (quoted) ++f.position;
    for (;;) {
        taketext(f, value, size, quoted ? '"' : ',');
        r = fieldbyte(f, c, where);
        if (r != ENDNONE) return r;
        ++f.position;
        if (c == CR) return aftercr(f, where);
        if (quoted ? c == '"' : c == ',') break;
        r = append(value, size, c, where);
        if (r != ENDNONE) return r;
    }
    if (!quoted) return ENDNONE;
    for (;;) {
        r = fieldbyte(f, c, where);
        if (r != ENDNONE) return r;
        ++f.position;
        if (c == ',') return ENDNONE;
        if (c == CR) return aftercr(f, where);
    }
}

/// Adds the number text of an integer (the text DecimalReal::format gives it:
/// digits, a minus sign before a negative one) without going through a DecimalReal.
void appendinteger(Text& out, Int value) {
    char digits[8];
    int n = 0;
    long v = value < 0 ? -static_cast<long>(value) : value;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    if (value < 0) out += '-';
    while (n > 0) out += digits[--n];
}

/// Sets the position to the first byte of record `recno`: fatal RU for a
/// sequential file, IR for a record number below 1.
Int seek(RecordFile& f, long recno, Where where) {
    if (f.reclen <= 0) return fatal("RU", where);
    if (recno < 1) return fatal("IR", where);
    f.position = recno > LIMIT ? LIMIT : (recno - 1) * f.reclen;
    return ENDNONE;
}

/// Puts bytes at the position, as many at a time as the block holds. A byte at
/// or past the last block number is a failed block write.
Int put(RecordFile& f, const char* bytes, std::size_t size, Where where) {
    std::size_t done = 0;
    while (done < size) {
        if (f.position >= LIMIT) return endof(f, ENDWRITE, "DW", where);
        Int r = load(f, f.position / BLOCK, f.reclen == 0, where);
        if (r != ENDNONE) return r;
        long at = f.position % BLOCK;
        std::size_t n = static_cast<std::size_t>(BLOCK - at);
        if (n > size - done) n = size - done;
        std::memcpy(f.buffer + at, bytes + done, n);
        f.dirty = TRUE;
        f.written = TRUE;
        f.position += static_cast<long>(n);
        done += n;
    }
    return ENDNONE;
}

Int put(RecordFile& f, const Text& bytes, Where where) { return put(f, bytes.data(), bytes.size(), where); }

/// The name as a file is opened or made under it: upper case, the name part cut
/// to 8 and the extension to 3 characters. FALSE when it breaks the name rules.
bool filename(const Text& given, Text& out) {
    Text s = given;
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (s.empty() || s.size() > 14) return false;
    Text drive;
    if (s.size() >= 2 && s[1] == ':') {
        if (s[0] < 'A' || s[0] > 'P') return false;
        drive = s.substr(0, 2);
        s = s.substr(2);
    }
    if (s.find_first_of(":?*") != Text::npos) return false;
    std::size_t dot = s.find('.');
    Text base = s.substr(0, dot).substr(0, 8);
    Text ext = dot == Text::npos ? "" : s.substr(dot + 1).substr(0, 3);
    if (base.empty()) return false;
    out = drive + base + (ext.empty() ? "" : "." + ext);
    return true;
}

/// How begin reaches its file.
enum How { OPENING, MAKING, HOLDING, TEMPORARY };

/// Opens or makes a file under a free number; a held one sets `lock`.
Int begin(const Text& name, Int fileno, Int reclen, How how, Int* lock, Where where) {
    if (fileno < 1 || fileno > MAXFILES) return fatal("NF", where);
    RecordFile& f = recordfiles[fileno];
    if (f.isopen) return fatal("DF", where);
    Text dosname;
    if (!filename(name, dosname)) return fatal("IF", where);
    int handle = -1;
    int held = 0;
    int err = how == OPENING  ? dos::fileopen(dosname, handle)
              : how == MAKING ? dos::filecreate(dosname, handle)
              : how == HOLDING ? dos::filecreateheld(dosname, handle, held)
                               : dos::filecreatetemp(dosname, handle, held);
    if (err != 0 && how >= HOLDING && err == dos::ERR_SHARING_VIOLATION) return ENDINUSE;
    if (err != 0 && how >= HOLDING && err == dos::ERR_ACCESS_DENIED) return ENDREADONLY;
    if (err != 0) return how == OPENING ? endof(f, ENDMISSING, "OE", where) : endof(f, ENDNOTMADE, "ME", where);
    if (lock) *lock = static_cast<Int>(held);
    Int handles = f.handles;
    f = RecordFile{};
    f.handles = handles;
    f.isopen = TRUE;
    f.handle = handle;
    f.name = dosname;
    f.reclen = reclen > 0 ? reclen : Int{0};
    static long openings = 0;
    f.opening = ++openings;
    return ENDNONE;
}

}  // namespace

Int RecordFile::open(const Text& name, Int fileno, Int reclen, Statement where) {
    return begin(name, fileno, reclen, OPENING, nullptr, where);
}

Int RecordFile::create(const Text& name, Int fileno, Int reclen, Statement where) {
    return begin(name, fileno, reclen, MAKING, nullptr, where);
}

Int RecordFile::createHeld(const Text& name, Int fileno, Int reclen, Int& lock, Statement where) {
    return begin(name, fileno, reclen, HOLDING, &lock, where);
}

Int RecordFile::createTemp(const Text& name, Int fileno, Int reclen, Int& lock, Statement where) {
    return begin(name, fileno, reclen, TEMPORARY, &lock, where);
}

Int RecordFile::release(Int lock, Int remove) { return truth(dos::fileunlock(lock, remove != FALSE) == 0); }

Int RecordFile::sync(Int fileno, Statement where) {
    RecordFile* f = nullptr;
    Int r = openfileof(fileno, f, where);
    if (r == ENDNONE) r = flush(*f, where);
    if (r != ENDNONE) return r;
    if (dos::filesync(f->handle) != 0) return endof(*f, ENDWRITE, "DW", where);
    return ENDNONE;
}

Int RecordFile::close(Int fileno, Statement where) {
    if (fileno < 1 || fileno > MAXFILES) return fatal("NF", where);
    RecordFile& f = recordfiles[fileno];
    if (!f.isopen) return fatal("CU", where);
    // The host file is closed and the number freed even when the last block
    // cannot be written: the failure is then reported as the statement's end.
    bool writefailed = dos::blockpush(f.handle) != 0;
    if (f.dirty && !writefailed) {
        if (dos::blockwrite(f.handle, f.bufblock, f.buffer) == 0) ++blockswritten;
        else writefailed = true;
    }
    bool closefailed = dos::fileclose(f.handle) != 0;
    Int handles = f.handles;
    f = RecordFile{};
    if (writefailed) return (handles & ENDWRITE) ? Int{ENDWRITE} : fatal("DW", where);
    if (closefailed) return (handles & ENDWRITE) ? Int{ENDWRITE} : fatal("CE", where);
    return ENDNONE;
}

namespace {

/// The open file of a statement, positioned at record `recno` unless it is NOREC.
/// ENDNONE, or what opening the way met.
Int beginstatement(Int fileno, long recno, RecordFile*& f, Where where) {
    Int r = openfileof(fileno, f, where);
    if (r != ENDNONE || recno == NOREC) return r;
    return seek(*f, recno, where);
}

}  // namespace

namespace {

/// The gathered writes of a descriptor were refused between statements: its
/// file's `lost` runs.
void lostwrites(int handle) {
    for (Int n = 1; n <= MAXFILES; ++n) {
        RecordFile& f = recordfiles[n];
        if (f.isopen && f.handle == handle && f.lost) f.lost();
    }
}

}  // namespace

Int RecordFile::gather(Int fileno, void (*lost)(), Statement where) {
    RecordFile* f = nullptr;
    if (openfileof(fileno, f, where) != ENDNONE) return FALSE;
    f->lost = lost;
    dos::onlostwrites(lostwrites);
    dos::gatherwrites(f->handle);
    return TRUE;
}

Int RecordFile::onEndOfNoFile() {
    // The place this statement has always had, so its IP stays what it was.
    fatalerror("NF", Statement{__FILE__, 585});
    return FALSE;
}

namespace {

/// The fields of one read statement from the position on, field by field.
Int readfields(RecordFile* f, const Field* targets, std::size_t count, Where where) {
    Int r = ENDNONE;
    Text kept;
    for (std::size_t k = 0; k < count; ++k) {
        const Field& t = targets[k];
        switch (t.kind) {
        case Field::STRING: {
            Text value;
            r = textfield(*f, &value, where);
            Text& target = *static_cast<Text*>(t.target);
            if (r != ENDNONE) {
                target.clear();
                return r;
            }
            target = std::move(value);
            continue;
        }
        case Field::PASSTEXT:
            r = textfield(*f, nullptr, where);
            if (r != ENDNONE) return r;
            continue;
        case Field::PASSNUMBER: {
            std::size_t run = t.count;
            while (k + 1 < count && targets[k + 1].kind == Field::PASSNUMBER) run += targets[++k].count;
            if (run == 0) continue;
            r = passnumbers(*f, run, where);
            if (r != ENDNONE) return r;
            continue;
        }
        case Field::INTEGER:
            r = integerfield(*f, *static_cast<Int*>(t.target), where);
            if (r != ENDNONE) return r;
            continue;
        case Field::NUMBER:
            break;
        }
        if (long at = inbuffer(*f); at >= 0) {
            // A field with no blank held whole by the buffer, up to its comma or
            // CR, is its own kept bytes.
            long i = at;
            const long most = at + static_cast<long>(NUMBERKEPT) < BLOCK ? at + static_cast<long>(NUMBERKEPT) : BLOCK;
            for (; i < most; ++i) {
                std::uint8_t b = f->buffer[i];
                if (b == ',' || b == CR || b == ' ' || b == LF || b == ENDBYTE) break;
            }
            if (i < BLOCK && (f->buffer[i] == ',' || f->buffer[i] == CR)) {
                DecimalReal value =
                    DecimalReal::parse(reinterpret_cast<const char*>(f->buffer + at), static_cast<std::size_t>(i - at));
                f->position += i + 1 - at;
                if (f->buffer[i] == CR) {
                    r = aftercr(*f, where);
                    if (r != ENDNONE) return r;
                }
                *static_cast<DecimalReal*>(t.target) = value;
                continue;
            }
        }
        r = numberfield(*f, &kept, where);
        if (r != ENDNONE) return r;
        *static_cast<DecimalReal*>(t.target) = DecimalReal::parse(kept);
    }
    if (f->reclen == 0) return ENDNONE;
    return skiprecord(*f, where);
}

}  // namespace

Int RecordFile::read(Int fileno, long recno, std::initializer_list<Field> targets, Statement where) {
    return read(fileno, recno, targets.begin(), targets.size(), where);
}

Int RecordFile::read(Int fileno, long recno, const Field* targets, std::size_t count, Statement where) {
    RecordFile* f = nullptr;
    Int r = beginstatement(fileno, recno, f, where);
    if (r != ENDNONE) return r;
    if (f->reclen > 0 && count > 0 && sweeprecords) {
        if (shortrecord(*f, targets, count)) return ENDNONE;
        // The block the first field begins in, brought in as that field would
        // bring it in; then a plain record is read in one sweep.
        if (inbuffer(*f) < 0 && f->position < LIMIT) {
            if (viewedrecord(*f, targets, count)) return ENDNONE;
            r = load(*f, f->position / BLOCK, false, where);
            if (r != ENDNONE) return r;
        }
        if (sweptrecord(*f, targets, count)) return ENDNONE;
    }
    r = readfields(f, targets, count, where);
    ahead.file = nullptr;
    return r;
}

Int RecordFile::write(Int fileno, long recno, std::initializer_list<Item> items, Statement where) {
    RecordFile* f = nullptr;
    Int r = beginstatement(fileno, recno, f, where);
    if (r != ENDNONE) return r;
    Text record;
    bool first = true;
    for (const Item& item : items) {
        if (!first) record += ',';
        first = false;
        switch (item.kind) {
        case Item::INTEGER: appendinteger(record, item.integer); break;
        case Item::NUMBER: record += DecimalReal::format(item.number); break;
        case Item::STRING: record += "\"" + item.text + "\""; break;
        }
    }
    if (f->reclen > 0) {
        long room = f->reclen - 2L;
        if (static_cast<long>(record.size()) > room) return fatal("ER", where);
        record.append(static_cast<std::size_t>(room) - record.size(), ' ');
    }
    record += "\r\n";
    return put(*f, record, where);
}

Int RecordFile::readInteger(Int fileno, long recno, Int& value, Statement where) {
    if (fileno >= 1 && fileno <= MAXFILES && recno >= 1 && recno <= LIMIT && recordfiles[fileno].isopen &&
        recordfiles[fileno].reclen > 0) {
        // The usual record at a position the buffer holds: one to five digits,
        // blanks, CR LF, taken as the statement below takes it.
        RecordFile& g = recordfiles[fileno];
        const long position = (recno - 1) * g.reclen;
        const unsigned long at = static_cast<unsigned long>(position - g.bufblock * BLOCK);
        if (at < static_cast<unsigned long>(BLOCK)) {
            const std::uint8_t* b = g.buffer;
            long i = static_cast<long>(at);
            Int v = 0;
            if (fewdigits(b, i, BLOCK, v)) {
                while (i < BLOCK && b[i] == ' ') ++i;
                if (i + 1 < BLOCK && b[i] == CR && b[i + 1] == LF) {
                    value = v;
                    g.position = position + i + 2 - static_cast<long>(at);
                    return ENDNONE;
                }
            }
        }
    }
    RecordFile* f = nullptr;
    Int r = beginstatement(fileno, recno, f, where);
    if (r != ENDNONE) return r;
    if (f->reclen > 0) {
        // The usual record, held by the buffer: plain digits, blanks, CR LF.
        const long at = inbuffer(*f);
        Int v = 0;
        const long i = at >= 0 ? plaindigits(f->buffer, at, v) : -1;
        if (i >= 0 && i + 1 < BLOCK && f->buffer[i] == CR && f->buffer[i + 1] == LF) {
            value = v;
            f->position += i + 2 - at;
            return ENDNONE;
        }
    }
    r = integerfield(*f, value, where);
    if (r != ENDNONE) return r;
    if (f->reclen == 0) return ENDNONE;
    return skiprecord(*f, where);
}

Int RecordFile::writeInteger(Int fileno, long recno, Int value, Statement where) {
    if (fileno >= 1 && fileno <= MAXFILES && recno >= 1 && recno <= LIMIT && recordfiles[fileno].isopen &&
        recordfiles[fileno].reclen >= 8 && recordfiles[fileno].reclen <= BLOCK) {
        // The usual record, which has room for any integer's text: written in
        // place where the buffer's block holds it whole, as below.
        RecordFile& g = recordfiles[fileno];
        const long reclen = g.reclen;
        const long position = (recno - 1) * reclen;
        const unsigned long at = static_cast<unsigned long>(position - g.bufblock * BLOCK);
        if (at <= static_cast<unsigned long>(BLOCK - reclen)) {
            char* record = reinterpret_cast<char*>(g.buffer + at);
            std::memset(record, ' ', static_cast<std::size_t>(reclen - 2));
            unsigned v = value < 0 ? static_cast<unsigned>(-static_cast<int>(value)) : static_cast<unsigned>(value);
            const int digits = v >= 10000 ? 5 : v >= 1000 ? 4 : v >= 100 ? 3 : v >= 10 ? 2 : 1;
            char* p = record + digits;
            if (value < 0) *record = '-', ++p;
            // Two digits at a time from the last.
            static const char pairs[] =
                "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                "8081828384858687888990919293949596979899";
            int left = digits;
            for (; left >= 2; left -= 2, v /= 100) {
                p -= 2;
                std::memcpy(p, pairs + 2 * (v % 100), 2);
            }
            if (left == 1) *--p = static_cast<char>('0' + v);
            record[reclen - 2] = '\r';
            record[reclen - 1] = '\n';
            g.dirty = TRUE;
            g.written = TRUE;
            g.position = position + reclen;
            return ENDNONE;
        }
    }
    RecordFile* f = nullptr;
    Int r = beginstatement(fileno, recno, f, where);
    if (r != ENDNONE) return r;
    // The record of one integer: its digits, the blanks up to the record length
    // and CR LF (a long record the way of any other).
    long v = value < 0 ? -static_cast<long>(value) : value;
    char digits[8];
    int d = 0;
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    const std::size_t size = static_cast<std::size_t>(d) + (value < 0 ? 1 : 0);
    std::size_t n = size + 2;
    if (f->reclen > 0) {
        long room = f->reclen - 2L;
        if (static_cast<long>(size) > room) return fatal("ER", where);
        if (room + 2 > BLOCK) return write(fileno, NOREC, {value}, where);
        n = static_cast<std::size_t>(room) + 2;
    }
    long at = inbuffer(*f);
    const bool inplace = at >= 0 && at + static_cast<long>(n) <= BLOCK;
    // The record goes into the block the buffer holds, as put would put it, or
    // is made aside and put.
    char aside[BLOCK];
    char* record = inplace ? reinterpret_cast<char*>(f->buffer + at) : aside;
    std::size_t k = 0;
    if (value < 0) record[k++] = '-';
    while (d > 0) record[k++] = digits[--d];
    std::memset(record + k, ' ', n - 2 - k);
    record[n - 2] = '\r';
    record[n - 1] = '\n';
    if (!inplace) return put(*f, aside, n, where);
    f->dirty = TRUE;
    f->written = TRUE;
    f->position += static_cast<long>(n);
    return ENDNONE;
}

Int RecordFile::readLine(Int fileno, Text& line, Statement where) {
    RecordFile* f = nullptr;
    Int r = openfileof(fileno, f, where);
    if (r != ENDNONE) return r;
    Text value;
    for (;;) {
        std::uint8_t c = 0;
        r = fetch(*f, c, where);
        if (r != ENDNONE) {
            line.clear();
            return r;
        }
        // A last line without its line end is a line like any other; the end of
        // data is met by the next read.
        if (c == ENDBYTE && !value.empty()) break;
        if (c == ENDBYTE) {
            line.clear();
            return endof(*f, ENDDATA, "EF", where);
        }
        ++f->position;
        if (c == LF) break;
        // One byte over the limit may be the CR that the line end drops.
        if (static_cast<long>(value.size()) > MAXTEXT) {
            line.clear();
            return fatal("OM", where);
        }
        value += static_cast<char>(c);
    }
    if (!value.empty() && static_cast<std::uint8_t>(value.back()) == CR) value.pop_back();
    if (static_cast<long>(value.size()) > MAXTEXT) {
        line.clear();
        return fatal("OM", where);
    }
    line = std::move(value);
    return ENDNONE;
}

Int RecordFile::writeLine(Int fileno, const Text& text, Statement where) {
    RecordFile* f = nullptr;
    Int r = openfileof(fileno, f, where);
    if (r != ENDNONE) return r;
    const long at = inbuffer(*f);
    const long size = static_cast<long>(text.size());
    if (at >= 0 && size <= BLOCK - 2 - at) {
        // A line that fits in the rest of the buffer's block goes in there at once.
        std::memcpy(f->buffer + at, text.data(), static_cast<std::size_t>(size));
        f->buffer[at + size] = CR;
        f->buffer[at + size + 1] = LF;
        f->dirty = TRUE;
        f->written = TRUE;
        f->position += size + 2;
        return ENDNONE;
    }
    // The text and its line end go in one after the other, as one run of bytes.
    r = put(*f, text, where);
    if (r != ENDNONE) return r;
    return put(*f, "\r\n", 2, where);
}

long RecordFile::recordCount(Int fileno, Statement where) {
    RecordFile* f = nullptr;
    if (openfileof(fileno, f, where) != ENDNONE) return 0;
    long length = dos::filelength(f->handle);
    if (f->dirty) {
        long held = f->reclen > 0 ? (f->bufblock + 1) * BLOCK : f->position;
        if (held > length) length = held;
    }
    return f->reclen > 0 ? length / f->reclen : length;
}
