// The one-sweep read of a plain record: its blocks staged or viewed where the
// read-ahead holds them, every byte looked at once, the targets filled only when
// the whole record is plain.
#include "files/recordsweep.h"

#include "dos/dos.h"

namespace recordio {

std::uint8_t stage[STAGED * BLOCK];
Ahead ahead;

namespace {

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
        // The half and the place in it, by shifts of the position (never negative).
        const long h = static_cast<long>(static_cast<unsigned long>(i) >> 6);
        if (!(marked & (1u << h))) {
            markhalf(b + 64 * h, stagecommas[h], stagecontrols[h]);
            marked |= 1u << h;
        }
        const std::uint64_t from = ~0ULL << (static_cast<unsigned long>(i) & 63);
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
    // The rest of the record up to its LF, as the field-by-field reading skips it:
    // its blank padding eight bytes at a time, then byte by byte.
    i = pastblanks(b, i, end);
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

/// sweepbytes for a record of integer and text targets only, up to `end`, with
/// no run of passed fields to count: the same fields found plain, taken in one
/// pass with no look at the kinds a short record never has.
bool sweepshort(const std::uint8_t* b, long at, long end, const Field* targets, std::size_t count, long& after) {
    Int integers[SWEPTMOST];
    long from[SWEPTMOST];
    long size[SWEPTMOST];
    long i = at;
    bool cr = false;  // the last field ended with the CR of the record's line
    for (std::size_t k = 0; k < count; ++k) {
        if (cr || i >= end) return false;  // a field after the CR meets its LF
        if (targets[k].kind == Field::INTEGER) {
            // An optional sign, fewer digits than the kept bytes of a field, blanks,
            // then the comma or CR (plaindigits, taken inline).
            bool negative = false;
            if (b[i] == '+' || b[i] == '-') negative = b[i++] == '-';
            const long digits = i;
            std::uint32_t v = 0;
            for (; i < end; ++i) {
                const unsigned d = static_cast<unsigned>(b[i]) - '0';
                if (d > 9) break;
                v = v * 10u + d;
            }
            if (i >= end || i - digits >= static_cast<long>(NUMBERKEPT) - 1) return false;
            if (b[i] == ' ') {
                i = pastblanks(b, i, end);
                while (i < end && b[i] == ' ') ++i;
                if (i >= end) return false;
            }
            const std::uint8_t c = b[i++];
            if (c != ',' && c != CR) return false;
            cr = c == CR;
            if (negative) v = 0u - v;
            integers[k] = static_cast<Int>(static_cast<std::uint16_t>(v));
            continue;
        }
        if (k + 1 == count || b[i] != '"') return false;
        const long close = quotedtoend(b, i + 1, end);
        if (close < 0) return false;
        from[k] = i + 1;
        size[k] = close - i - 1;
        i = close + 2;
    }
    // The rest of the record up to its LF, as the field-by-field reading skips it.
    if (i < end && b[i] != LF) i = pastblanks(b, i, end);
    for (;; ++i) {
        if (i >= end || b[i] == ENDBYTE) return false;
        if (b[i] == LF) break;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const Field::Kind kind = targets[k].kind;
        if (kind == Field::INTEGER)
            *static_cast<Int*>(targets[k].target) = integers[k];
        else if (kind == Field::STRING)
            static_cast<Text*>(targets[k].target)->assign(reinterpret_cast<const char*>(b + from[k]),
                                                          static_cast<std::size_t>(size[k]));
    }
    after = i + 1;
    return true;
}

}  // namespace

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
    const long first = blockof(f.position);
    const long at = placein(f.position);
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

bool shortrecord(RecordFile& f, const Field* targets, std::size_t count) {
    const long reclen = f.reclen;
    if (reclen <= 0 || reclen > BLOCK || count == 0 || count > SWEPTMOST || f.position + reclen > LIMIT) return false;
    for (std::size_t k = 0; k < count; ++k)
        if (targets[k].kind == Field::PASSNUMBER || targets[k].kind == Field::NUMBER) return false;
    std::uint8_t joined[2 * BLOCK];
    bool held = false;
    const std::uint8_t* b = shortbytes(f, reclen, joined, held);
    if (b == nullptr) return false;
    const long at = placein(f.position);
    long after = 0;
    if (!sweepshort(b, at, at + reclen, targets, count, after)) return false;
    shortdone(f, b, held, after);
    return true;
}

}  // namespace recordio
