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

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dos/dos.h"
#include "files/fatal.h"

RecordFile recordfiles[21];
long blocksread = 0;
Int sweeprecords = TRUE;
long blockswritten = 0;

namespace {

using Where = Statement;

constexpr long BLOCK = 128;
constexpr long MAXBLOCKS = 65536;           // block numbers are 16 bits
constexpr long LIMIT = BLOCK * MAXBLOCKS;   // no byte lies at or past this offset
constexpr std::uint8_t ENDBYTE = 0x1A;
constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;
constexpr std::size_t NUMBERKEPT = 50;      // bytes of a number field that are looked at
constexpr Int MAXFILES = 20;
constexpr int STAGED = 4;                   // the most blocks of a record swept at once
constexpr std::size_t SWEPTMOST = 32;       // the most targets of a record swept at once

/// The blocks of a record read in one sweep: the buffer's block, then those read
/// ahead of the fields.
std::uint8_t stage[STAGED * BLOCK];

/// The blocks read ahead for the statement running on `file`: block `first` on,
/// `count` of them, the stage's second block on, with what the host's block read
/// returned for each. The statement's loads take them from there.
struct Ahead {
    const RecordFile* file = nullptr;
    long first = 0;
    int count = 0;
    int got[STAGED] = {};
};
Ahead ahead;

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

/// Where the position lies in the buffer, or -1 when the buffer does not hold
/// its block.
inline long inbuffer(const RecordFile& f) {
    // With no block held (bufblock -1) the difference is at least BLOCK, as the
    // position is never negative: one unsigned comparison covers both cases.
    unsigned long at = static_cast<unsigned long>(f.position - f.bufblock * BLOCK);
    return at < static_cast<unsigned long>(BLOCK) ? static_cast<long>(at) : -1;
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
            f.position += static_cast<const std::uint8_t*>(end) - from;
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

/// Whether the eight bytes at `p` are all blanks.
inline bool eightblanks(const std::uint8_t* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word == 0x2020202020202020ULL;
}

/// The first of the eight-byte steps from `i` whose eight bytes (of the block, or
/// of the bytes up to `end`) are not all blanks, or the step where fewer than
/// eight bytes are left: the blanks that pad a record passed over 32 bytes at a time.
inline long pastblanks(const std::uint8_t* block, long i, long end = BLOCK) {
    constexpr std::uint64_t BLANKS = 0x2020202020202020ULL;
    if (i + 8 > end || !eightblanks(block + i)) return i;
    i += 8;
    while (i + 32 <= end) {
        std::uint64_t w0, w1, w2, w3;
        std::memcpy(&w0, block + i, 8);
        std::memcpy(&w1, block + i + 8, 8);
        std::memcpy(&w2, block + i + 16, 8);
        std::memcpy(&w3, block + i + 24, 8);
        if (((w0 ^ BLANKS) | (w1 ^ BLANKS) | (w2 ^ BLANKS) | (w3 ^ BLANKS)) != 0) break;
        i += 32;
    }
    while (i + 8 <= end && eightblanks(block + i)) i += 8;
    return i;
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

/// The plain integer text at b[i] of a block (or of the bytes up to `end`): an
/// optional sign, fewer digits than the kept bytes of a field (so none is
/// dropped), then blanks. Returns the position of the byte after it (`end` when
/// the bytes end first), with its value modulo 65536 in `value`; -1 when the
/// digits reach that limit.
inline long plaindigits(const std::uint8_t* b, long i, Int& value, long end = BLOCK) {
    bool negative = false;
    if (b[i] == '+' || b[i] == '-') negative = b[i++] == '-';
    std::uint32_t v = 0;
    const long most = i + static_cast<long>(NUMBERKEPT) - 1;
    const long digitsend = most < end ? most : end;
    for (; i < digitsend && b[i] >= '0' && b[i] <= '9'; ++i) v = v * 10u + static_cast<std::uint32_t>(b[i] - '0');
    if (i >= digitsend) return -1;
    while (i < end && b[i] == ' ') i = pastblanks(b, i + 1, end);
    if (negative) v = 0u - v;
    value = static_cast<Int>(static_cast<std::uint16_t>(v));
    return i;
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

/// The high bit of each byte of the word that equals `b`, and no other bit.
inline std::uint64_t bytesof(std::uint64_t word, std::uint8_t b) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    std::uint64_t x = word ^ (0x0101010101010101ULL * b);
    return ~(((x & low7) + low7) | x | low7);
}

/// The high bit of each byte of the word below 0x20 (CR, LF and 0x1A among them).
inline std::uint64_t controlbytes(std::uint64_t word) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((word & low7) + 0x6060606060606060ULL) | word | low7);
}

/// The high bit of each byte of the word up to a blank (0x20 and below).
inline std::uint64_t uptoblank(std::uint64_t word) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((word & low7) + 0x5F5F5F5F5F5F5F5FULL) | word | low7);
}

/// Steps of eight bytes from b[i] while eight are left before `end`: the first
/// byte that `marks` (a word's high bits of the bytes looked for) finds in a step,
/// or the step where fewer than eight are left.
template <typename Marks>
inline long firstmarked(const std::uint8_t* b, long i, long end, Marks marks) {
    for (; i + 8 <= end; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, b + i, sizeof word);
        if (const std::uint64_t found = marks(word)) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            i += __builtin_ctzll(found) / 8;  // the first byte found, the lowest in the word
#endif
            break;
        }
    }
    return i;
}

/// The bytes of one half of a block (64 bytes from `half`) as two masks, bit j
/// standing for byte j of the half: its commas, and its bytes below 0x20 (CR, LF
/// and 0x1A among them).
inline void markhalf(const std::uint8_t* half, std::uint64_t& commas, std::uint64_t& controls) {
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i blank = _mm_set1_epi8(' ');
    auto at = [half](int j) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(half + 16 * j)); };
    const __m128i blanks = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(at(0), blank), _mm_cmpeq_epi8(at(1), blank)),
                                         _mm_and_si128(_mm_cmpeq_epi8(at(2), blank), _mm_cmpeq_epi8(at(3), blank)));
    if (_mm_movemask_epi8(blanks) == 0xFFFF) {
        // The padding of a record: no comma, no byte below 0x20.
        commas = 0;
        controls = 0;
        return;
    }
    auto marks = [&](int j, std::uint64_t& c, std::uint64_t& k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(half + 16 * j));
        c = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, comma)));
        // A byte at most 0x1F is its own minimum with 0x1F.
        k = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, below), x)));
    };
    std::uint64_t c0, c1, c2, c3, k0, k1, k2, k3;
    marks(0, c0, k0);
    marks(1, c1, k1);
    marks(2, c2, k2);
    marks(3, c3, k3);
    commas = c0 | c1 << 16 | c2 << 32 | c3 << 48;
    controls = k0 | k1 << 16 | k2 << 32 | k3 << 48;
#else
    commas = 0;
    controls = 0;
    for (int j = 0; j < 64; ++j) {
        commas |= static_cast<std::uint64_t>(half[j] == ',') << j;
        controls |= static_cast<std::uint64_t>(half[j] < 0x20) << j;
    }
#endif
}

/// The number of bits set in the word.
inline std::size_t countbits(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<std::size_t>((x * 0x0101010101010101ULL) >> 56);
}

/// Whether the block's bytes from `from` on hold a byte below 0x20.
inline bool anycontrol(const std::uint8_t* block, long from) {
#if defined(__SSE2__)
    // The 16-byte steps from the one that holds `from`; the bytes in front of it
    // are left out of the first step's mask.
    const __m128i below = _mm_set1_epi8(0x1F);
    long j = from / 16;
    auto controls = [block, below](long k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
        return _mm_cmpeq_epi8(_mm_min_epu8(x, below), x);
    };
    if ((static_cast<unsigned>(_mm_movemask_epi8(controls(j))) >> (from % 16)) != 0) return true;
    // The rest two steps at a time, each into its own mask.
    __m128i odd = _mm_setzero_si128();
    __m128i even = _mm_setzero_si128();
    for (++j; j + 1 < BLOCK / 16; j += 2) {
        odd = _mm_or_si128(odd, controls(j));
        even = _mm_or_si128(even, controls(j + 1));
    }
    if (j < BLOCK / 16) odd = _mm_or_si128(odd, controls(j));
    return _mm_movemask_epi8(_mm_or_si128(odd, even)) != 0;
#else
    for (long i = from; i < BLOCK; ++i)
        if (block[i] < 0x20) return true;
    return false;
#endif
}

/// Passes fields over one half block's marks (its commas and its bytes below
/// 0x20, those in front of where the passing starts left out): the place in the
/// half of the byte after the `count`-th comma when that comes before any byte
/// below 0x20 (`count` is then 0), else of the first byte below 0x20, or 64 when
/// there is none, with `count` lowered by the commas passed. `count` is at least 1.
inline long passhalf(std::uint64_t commas, std::uint64_t controls, std::size_t& count) {
    // Only the commas in front of the first byte below 0x20 end fields here.
    if (controls != 0) commas &= (controls & (0 - controls)) - 1;
    // One field to pass ends at the first comma, with no count of the others.
    const std::size_t n = commas == 0 ? 0 : count == 1 ? 1 : countbits(commas);
    if (n >= count) {
        for (std::size_t k = 1; k < count; ++k) commas &= commas - 1;
        count = 0;
        return std::countr_zero(commas) + 1;
    }
    count -= n;
    return controls != 0 ? std::countr_zero(controls) : 64;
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

/// Where the quote that ends a quoted text starting at b[from] lies, when every
/// byte before it is 0x20 or above and a comma follows it before `end` (the whole
/// field held by the bytes); else -1.
inline long quotedtoend(const std::uint8_t* b, long from, long end = BLOCK) {
    long i = firstmarked(b, from, end, [](std::uint64_t w) { return bytesof(w, '"') | controlbytes(w); });
    for (; i < end; ++i) {
        if (b[i] == '"') return i + 1 < end && b[i + 1] == ',' ? i : -1;
        if (b[i] < 0x20) return -1;
    }
    return -1;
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

// ---- Records read in one sweep ---------------------------------------------------
//
// A read statement on a file with a record length whose record is plain (each
// target's field in its plain form, no byte below 0x20 inside a field, the
// record ended by CR LF) is read in one sweep of the record's bytes instead of
// field by field. While the record's bytes from its first one to a block's end
// hold no byte below 0x20 (so no CR, LF or 0x1A), the field-by-field reading
// cannot end or fail in that block and goes on into the next one: that block is
// read then, ahead of the fields, into the stage, up to STAGED blocks. When the
// sweep finds the record plain, every target is filled and the buffer holds the
// last block the record reached, as the field-by-field reading leaves it. Any
// other record is read field by field, and its loads take the blocks read ahead
// (with the host's answer for each, a failure among them) instead of reading
// them again: every block is read once, in the same order as field by field,
// and a failure stops the statement at the same field.

/// Bit j of commas[h] (of controls[h]) stands for byte 64h + j of the stage:
/// a comma (a byte below 0x20); bit h of `marked` tells that half h is marked.
std::uint64_t stagecommas[2 * STAGED];
std::uint64_t stagecontrols[2 * STAGED];
unsigned marked = 0;

/// Stages the record from byte `at` of the buffer: its blocks from the buffer's
/// on, up to the first whose bytes of the record hold a byte below 0x20, the
/// last block number, or STAGED blocks, the blocks after the buffer's read ahead
/// (never when the buffer holds unwritten data). Returns how many blocks it
/// holds; with one, the record is swept in the buffer and the stage is unused.
int stagerecord(RecordFile& f, long at) {
    marked = 0;
    if (f.dirty || anycontrol(f.buffer, at)) return 1;
    int blocks = 1;
    std::memcpy(stage, f.buffer, BLOCK);
    for (;;) {
        if (f.bufblock + blocks >= MAXBLOCKS) break;
        std::uint8_t* to = stage + blocks * BLOCK;
        int n = dos::blockread(f.handle, f.bufblock + blocks, to);
        if (n < 0) std::memset(to, ENDBYTE, BLOCK);
        else if (n < BLOCK) std::memset(to + n, ENDBYTE, static_cast<std::size_t>(BLOCK - n));
        ahead.got[blocks - 1] = n;
        ++blocks;
        if (blocks == STAGED || anycontrol(to, 0)) break;
    }
    ahead.file = &f;
    ahead.first = f.bufblock + 1;
    ahead.count = blocks - 1;
    return blocks;
}

/// Passes `count` (at least 1) number fields of the staged bytes from b[i]: the
/// byte after the last one's comma, or after its CR when the last one ends the
/// record's line (`cr` set); -1 when a byte below 0x20 comes first or the
/// bytes end.
long passstaged(const std::uint8_t* b, long i, long end, std::size_t count, bool& cr) {
    while (i < end) {
        const long h = i / 64;
        if (!(marked & (1u << h))) {
            markhalf(b + 64 * h, stagecommas[h], stagecontrols[h]);
            marked |= 1u << h;
        }
        const std::uint64_t from = ~0ULL << (i % 64);
        const long p = passhalf(stagecommas[h] & from, stagecontrols[h] & from, count);
        if (count == 0) return 64 * h + p;
        if (p < 64) {
            const long c = 64 * h + p;
            if (count != 1 || b[c] != CR) return -1;
            cr = true;
            return c + 1;
        }
        i = 64 * (h + 1);
    }
    return -1;
}

/// Where one target's field lies in the staged bytes, or its integer (set only
/// for the kind of its target).
struct SweptField {
    long at;
    long size;
    Int integer;
};

/// Sweeps a plain record in `b` from byte `at` up to `end` (the blocks it
/// reaches, marked in the stage's marks as they are needed): TRUE with every
/// target filled and `after` the byte after the record's LF; FALSE with nothing
/// filled for a record that is to be read field by field.
bool sweepbytes(const std::uint8_t* b, long at, long end, const Field* targets, std::size_t count, long& after) {
    SweptField fields[SWEPTMOST];
    long i = at;
    bool cr = false;  // the last field ended with the CR of the record's line
    for (std::size_t k = 0; k < count; ++k) {
        if (cr || i >= end) return false;  // a field after the CR meets its LF
        const bool last = k + 1 == count;
        SweptField& out = fields[k];
        const Field::Kind kind = targets[k].kind;
        // The kinds by how often records have them, each a branch of its own.
        if (kind == Field::INTEGER) {
            i = plaindigits(b, i, out.integer, end);
            if (i < 0 || i >= end || (b[i] != ',' && b[i] != CR)) return false;
            cr = b[i++] == CR;
            continue;
        }
        if (kind == Field::PASSNUMBER) {
            std::size_t run = targets[k].count;
            while (k + 1 < count && targets[k + 1].kind == Field::PASSNUMBER) run += targets[++k].count;
            if (run == 0) continue;
            i = passstaged(b, i, end, run, cr);
            if (i < 0) return false;
            continue;
        }
        if (kind == Field::STRING || kind == Field::PASSTEXT) {
            if (last || b[i] != '"') return false;
            const long close = quotedtoend(b, i + 1, end);
            if (close < 0) return false;
            out.at = i + 1;
            out.size = close - i - 1;
            i = close + 2;
            continue;
        }
        {
            // A number kept (Field::NUMBER): a field with no blank, up to its comma
            // or CR, is its own kept bytes.
            // The scan stops at a comma or any byte up to a blank (a CR, an LF,
            // a 0x1A, a blank among them); only a comma or a CR ends the field here.
            const long most = i + static_cast<long>(NUMBERKEPT) < end ? i + static_cast<long>(NUMBERKEPT) : end;
            long j = firstmarked(b, i, most, [](std::uint64_t w) { return bytesof(w, ',') | uptoblank(w); });
            while (j < most && b[j] != ',' && b[j] > ' ') ++j;
            if (j >= end || (b[j] != ',' && b[j] != CR)) return false;
            out.at = i;
            out.size = j - i;
            cr = b[j] == CR;
            i = j + 1;
        }
    }
    // The rest of the record up to its LF, as the field-by-field reading skips it.
    for (;; ++i) {
        if (i >= end || b[i] == ENDBYTE) return false;
        if (b[i] == LF) break;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const SweptField& in = fields[k];
        const Field::Kind kind = targets[k].kind;
        if (kind == Field::INTEGER)
            *static_cast<Int*>(targets[k].target) = in.integer;
        else if (kind == Field::NUMBER)
            *static_cast<DecimalReal*>(targets[k].target) =
                DecimalReal::parse(reinterpret_cast<const char*>(b + in.at), static_cast<std::size_t>(in.size));
        else if (kind == Field::STRING)
            static_cast<Text*>(targets[k].target)->assign(reinterpret_cast<const char*>(b + in.at),
                                                          static_cast<std::size_t>(in.size));
    }
    after = i + 1;
    return true;
}

/// Reads the record at the position in one sweep when it is plain: TRUE with
/// every target filled, the position past the record's LF and the buffer holding
/// the block of that LF; FALSE with nothing changed but the stage and the blocks
/// read ahead, for a record that is to be read field by field.
bool sweptrecord(RecordFile& f, const Field* targets, std::size_t count) {
    if (f.reclen <= 0 || count == 0 || count > SWEPTMOST) return false;
    const long at = inbuffer(f);
    if (at < 0) return false;
    const int blocks = stagerecord(f, at);
    const std::uint8_t* b = blocks == 1 ? f.buffer : stage;
    const long end = blocks * BLOCK;
    long after = 0;
    if (!sweepbytes(b, at, end, targets, count, after)) return false;
    if (blocks > 1) {
        // The buffer as the field-by-field reading leaves it: the record's last block.
        std::memcpy(f.buffer, stage + end - BLOCK, BLOCK);
        f.bufblock += blocks - 1;
        for (int k = 0; k < blocks - 1; ++k)
            if (ahead.got[k] > 0) ++blocksread;
        ahead.file = nullptr;
    }
    f.position += after - at;
    return true;
}

/// Reads the record at the position in one sweep in place, when the file's
/// read-ahead holds every block it reaches whole and the buffer holds none of
/// them: the field-by-field reading would load each of those blocks from the
/// read-ahead, with no host call, so their bytes are swept where they lie. TRUE
/// with every target filled, the position past the record's LF and the buffer
/// holding the block of that LF; FALSE with nothing changed.
bool viewedrecord(RecordFile& f, const Field* targets, std::size_t count) {
    if (f.reclen <= 0 || count == 0 || count > SWEPTMOST || f.dirty || f.position >= LIMIT) return false;
    const long first = f.position / BLOCK;
    const long at = f.position % BLOCK;
    long held = 0;
    const std::uint8_t* b = dos::blockview(f.handle, first, held);
    if (b == nullptr) return false;
    if (held > STAGED) held = STAGED;
    if (held > MAXBLOCKS - first) held = MAXBLOCKS - first;
    // The blocks the record reaches: up to the first whose bytes of the record
    // hold a byte below 0x20, marked on the way for the sweep.
    marked = 0;
    long blocks = 0;
    for (;;) {
        const long h = 2 * blocks;
        if (h > 0 || at < 64) markhalf(b + 64 * h, stagecommas[h], stagecontrols[h]);
        else stagecommas[h] = stagecontrols[h] = 0;
        markhalf(b + 64 * (h + 1), stagecommas[h + 1], stagecontrols[h + 1]);
        marked |= 3u << h;
        std::uint64_t controls = stagecontrols[h + 1];
        if (h > 0 || at < 64) controls |= stagecontrols[h] & (h == 0 ? ~0ULL << at : ~0ULL);
        else controls &= ~0ULL << (at - 64);
        ++blocks;
        if (controls != 0) break;
        if (blocks == held) return false;
    }
    long after = 0;
    if (!sweepbytes(b, at, blocks * BLOCK, targets, count, after)) return false;
    std::memcpy(f.buffer, b + (blocks - 1) * BLOCK, BLOCK);
    f.bufblock = first + blocks - 1;
    blocksread += blocks;
    f.position += after - at;
    return true;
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

Int RecordFile::onEnd(Int fileno, Int kinds) {
    if (fileno < 1 || fileno > MAXFILES) {
        // The place this statement has always had, so its IP stays what it was.
        fatalerror("NF", Statement{__FILE__, 585});
        return FALSE;
    }
    recordfiles[fileno].handles = static_cast<Int>(kinds & ENDALL);
    return TRUE;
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
