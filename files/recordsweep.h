// The record-file layer's readers share this face: the field-by-field read
// (recordfile.cpp), the one-sweep read of a plain record (recordsweep.cpp) and
// the index node's reader (recordnode.cpp), with the scans of a block's bytes they
// use and the blocks the sweep reads ahead for the field-by-field read's loads.
// Only those three files include it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dos/dos.h"
#include "files/recordfile.h"

namespace recordio {

constexpr Int MAXFILES = 20;                // file numbers are 1 to MAXFILES
constexpr long BLOCK = 128;
constexpr long MAXBLOCKS = 65536;           // block numbers are 16 bits
constexpr long LIMIT = BLOCK * MAXBLOCKS;   // no byte lies at or past this offset
constexpr std::uint8_t ENDBYTE = 0x1A;
constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;
constexpr std::size_t NUMBERKEPT = 50;      // bytes of a number field that are looked at
constexpr int STAGED = 4;                   // the most blocks of a record swept at once
constexpr std::size_t SWEPTMOST = 32;       // the most targets of a record swept at once

/// The blocks of a record read in one sweep: the buffer's block, then those read
/// ahead of the fields.
extern std::uint8_t stage[STAGED * BLOCK];

/// The blocks read ahead for the statement running on `file`: block `first` on,
/// `count` of them, the stage's second block on, with what the host's block read
/// returned for each. The statement's loads take them from there.
struct Ahead {
    const RecordFile* file = nullptr;
    long first = 0;
    int count = 0;
    int got[STAGED] = {};
};
extern Ahead ahead;

/// The block of a position (never negative) and its place in that block, by
/// shifts.
inline long blockof(long position) { return static_cast<long>(static_cast<unsigned long>(position) / BLOCK); }
inline long placein(long position) { return static_cast<long>(static_cast<unsigned long>(position) % BLOCK); }

/// Where the position lies in the buffer, or -1 when the buffer does not hold
/// its block.
inline long inbuffer(const RecordFile& f) {
    // With no block held (bufblock -1) the difference is at least BLOCK, as the
    // position is never negative: one unsigned comparison covers both cases.
    unsigned long at = static_cast<unsigned long>(f.position - f.bufblock * BLOCK);
    return at < static_cast<unsigned long>(BLOCK) ? static_cast<long>(at) : -1;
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

/// One to five digits from b[i] and the byte after them, all below `end`: TRUE
/// with their value modulo 65536 and `i` at the byte after them. The bytes are
/// looked at eight at a time where eight lie below `end`.
inline bool fewdigits(const std::uint8_t* b, long& i, long end, Int& value) {
    long n = 0;
    if (i + 8 <= end) {
        std::uint64_t w = 0;
        std::memcpy(&w, b + i, sizeof w);
        // The high bit of each byte that is no digit ('0' to '9' are the bytes
        // whose xor with 0x30 is below 10).
        const std::uint64_t x = w ^ 0x3030303030303030ULL;
        const std::uint64_t nondigits =
            (((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
        // The first of them has its high bit at 8n + 7 for n digits in front of
        // it (64 when there is none): one to five digits are 15 to 47.
        const int high = std::countr_zero(nondigits);
        if (static_cast<unsigned>(high - 15) > 32u) return false;
        n = high / 8;
        // The digits' values in the word's top n bytes, the first digit lowest
        // (zeros in front of them), added up in pairs, fours and eights: each
        // step one product, the lane's high half times 10, 100 or 10000 plus its
        // low half, shifted down to the low half.
        std::uint64_t d = x << (71 - high);
        d = ((d * (1 + (10ULL << 8))) >> 8) & 0x00FF00FF00FF00FFULL;
        d = ((d * (1 + (100ULL << 16))) >> 16) & 0x0000FFFF0000FFFFULL;
        d = (d * (1 + (10000ULL << 32))) >> 32;
        i += n;
        value = static_cast<Int>(static_cast<std::uint16_t>(d));
        return true;
    } else {
        while (n < 6 && i + n < end && static_cast<unsigned>(b[i + n]) - '0' <= 9) ++n;
        if (i + n >= end) return false;
    }
    if (n == 0 || n > 5) return false;
    std::uint32_t v = 0;
    for (long k = 0; k < n; ++k) v = v * 10u + static_cast<unsigned>(b[i + k] - '0');
    i += n;
    value = static_cast<Int>(static_cast<std::uint16_t>(v));
    return true;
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
[[gnu::always_inline]] inline void markhalf(const std::uint8_t* half, std::uint64_t& commas, std::uint64_t& controls) {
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

/// The bytes of a record of `reclen` bytes (at most a block) at the position,
/// one block or two in a row, where the buffer and the file's read-ahead hold
/// them as a load would take them: the buffer itself, the read-ahead's bytes, or
/// the buffer's block and the next one copied into `joined`; nullptr when a
/// block would have to be read or the buffer holds unwritten data another block
/// is needed beside. `held` tells whether the buffer held the first block.
inline const std::uint8_t* shortbytes(RecordFile& f, long reclen, std::uint8_t (&joined)[2 * BLOCK], bool& held) {
    const long first = blockof(f.position);
    const long at = placein(f.position);
    const long blocks = blockof(at + reclen + BLOCK - 1);  // 1 or 2
    held = f.bufblock == first;
    if (held && blocks == 1) return f.buffer;
    if (f.dirty) return nullptr;
    long viewed = 0;
    const long from = held ? first + 1 : first;
    const std::uint8_t* v = dos::blockview(f.handle, from, viewed);
    if (v == nullptr || viewed < first + blocks - from) return nullptr;
    if (!held) return v;
    std::memcpy(joined, f.buffer, BLOCK);
    std::memcpy(joined + BLOCK, v, BLOCK);
    return joined;
}

/// After a short record's bytes `b` (from shortbytes) were read up to `after`
/// (the byte after its LF, counted from the start of `b`): the buffer holds the
/// block of that LF, as the field-by-field reading leaves it, and the position
/// is past the LF.
inline void shortdone(RecordFile& f, const std::uint8_t* b, bool held, long after) {
    const long first = blockof(f.position);
    const long last = blockof(after - 1);
    if (last > 0 || !held) {
        std::memcpy(f.buffer, b + last * BLOCK, BLOCK);
        f.bufblock = first + last;
        blocksread += held ? last : last + 1;
    }
    f.position += after - placein(f.position);
}

/// Reads the record at the position in one sweep when it is plain and the
/// buffer holds its first block: TRUE with every target filled, the position
/// past the record's LF and the buffer holding the block of that LF; FALSE with
/// nothing changed but the stage and the blocks read ahead (in `ahead`), for a
/// record that is to be read field by field.
bool sweptrecord(RecordFile& f, const Field* targets, std::size_t count);

/// Reads the record at the position in one sweep in place, when the file's
/// read-ahead holds every block it reaches whole and the buffer holds none of
/// them. TRUE as sweptrecord; FALSE with nothing changed.
bool viewedrecord(RecordFile& f, const Field* targets, std::size_t count);

/// Reads a record of a file whose records are at most a block long, of integer
/// and text targets only, in one sweep of its bytes where the buffer and the
/// read-ahead hold them whole: TRUE as sweptrecord; FALSE with nothing changed,
/// for a record read the other ways.
bool shortrecord(RecordFile& f, const Field* targets, std::size_t count);

}  // namespace recordio
