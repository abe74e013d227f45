// The read statement of an index node's record, by a reader of its one layout:
//   integer,"text",integer,integer,integer,integer, blanks, CR LF
// The reader takes a record of that layout with plain fields only (one to five
// digits, no sign, no blank but the padding after the last field, a text of
// bytes 0x20 and above), its CR LF in its last two bytes, that lies within one
// or two blocks the buffer and the read-ahead hold; every such record the one-sweep read takes the same way, so
// the targets, the position and the buffer end the same. Any other record goes
// the way of the general read statement, with its ends and errors. A record can
// also be looked at in place, in the file's read-ahead, by the same reader.
#include "files/recordfile.h"

#include "files/recordsweep.h"

using namespace recordio;

namespace {

/// Whether the bytes from b[i] up to b[e] are all blanks.
inline bool blanksupto(const std::uint8_t* b, long i, long e) {
#if defined(__SSE2__)
    if (e - i >= 16) {
        // Sixteen at a time, the last sixteen over those looked at.
        const __m128i blank = _mm_set1_epi8(' ');
        auto blanks = [b, blank](long k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
            return _mm_movemask_epi8(_mm_cmpeq_epi8(x, blank)) == 0xFFFF;
        };
        for (; i + 16 < e; i += 16)
            if (!blanks(i)) return false;
        return blanks(e - 16);
    }
#endif
    if (e - i < 8) {
        for (; i < e; ++i)
            if (b[i] != ' ') return false;
        return true;
    }
    for (; i + 8 < e; i += 8)
        if (!eightblanks(b + i)) return false;
    return eightblanks(b + e - 8);  // the last eight, over those looked at
}

/// An integer field and its comma from b[i]: the field "0", which most nodes
/// have twice, at once, any other by fewdigits; `i` is left at the comma.
inline bool integerfield(const std::uint8_t* b, long& i, long end, Int& value) {
    if (i + 1 < end && b[i] == '0' && b[i + 1] == ',') {
        value = 0;
        ++i;
        return true;
    }
    return fewdigits(b, i, end, value) && b[i] == ',';
}

/// The record at b[at], up to `end`, in the layout, its line ended by the CR LF
/// of its last two bytes: TRUE with the integers, the text's place and `after`
/// the byte after its LF.
inline bool nodelayout(const std::uint8_t* b, long at, long end, Int (&ints)[5], long& text, long& size, long& after) {
    long i = at;
    if (!integerfield(b, i, end, ints[0])) return false;
    ++i;
    if (i >= end || b[i] != '"') return false;
    const long close = quotedtoend(b, i + 1, end);
    if (close < 0) return false;
    text = i + 1;
    size = close - i - 1;
    i = close + 2;
    for (int k = 1; k < 4; ++k) {
        if (!integerfield(b, i, end, ints[k])) return false;
        ++i;
    }
    if (i + 1 < end && b[i] == '0' && b[i + 1] == ' ') {
        ints[4] = 0;  // "0" before the padding: a node with no right link
        ++i;
    } else if (!fewdigits(b, i, end, ints[4])) {
        return false;
    }
    // The blanks up to the CR LF that end the record, the only bytes a plain
    // node has after its last field.
    const long cr = end - 2;
    if (i > cr || b[cr] != CR || b[cr + 1] != LF || !blanksupto(b, i, cr)) return false;
    after = end;
    return true;
}

}  // namespace

Int RecordFile::readNode(Int fileno, long recno, Int& first, Text& text, Int& second, Int& third, Int& fourth,
                         Int& fifth, Statement where) {
    if (fileno >= 1 && fileno <= MAXFILES && recno >= 1 && recno <= LIMIT && sweeprecords) {
        RecordFile& f = recordfiles[fileno];
        const long reclen = f.reclen;
        const long position = (recno - 1) * reclen;
        if (f.isopen && reclen > 0 && reclen <= BLOCK && position + reclen <= LIMIT) {
            f.position = position;
            std::uint8_t joined[2 * BLOCK];
            bool held = false;
            const std::uint8_t* b = shortbytes(f, reclen, joined, held);
            const long at = placein(position);
            Int ints[5];
            long from = 0;
            long size = 0;
            long after = 0;
            if (b != nullptr && nodelayout(b, at, at + reclen, ints, from, size, after)) {
                first = ints[0];
                text.assign(reinterpret_cast<const char*>(b + from), static_cast<std::size_t>(size));
                second = ints[1];
                third = ints[2];
                fourth = ints[3];
                fifth = ints[4];
                shortdone(f, b, held, after);
                return ENDNONE;
            }
        }
    }
    return read(fileno, recno, {first, text, second, third, fourth, fifth}, where);
}

long RecordFile::viewNodes(Int fileno, long recno, long most, NodeView* out) {
    if (fileno < 1 || fileno > MAXFILES || recno < 1 || recno > LIMIT || most < 1 || !sweeprecords) return 0;
    const RecordFile& f = recordfiles[fileno];
    const long reclen = f.reclen;
    const long position = (recno - 1) * reclen;
    // A buffer with unwritten bytes may differ from the read-ahead's.
    if (!f.isopen || f.dirty || reclen <= 0 || reclen > BLOCK || position >= LIMIT) return 0;
    long viewed = 0;
    const std::uint8_t* v = dos::blockview(f.handle, blockof(position), viewed);
    if (v == nullptr) return 0;
    // The bytes viewed, and no byte at or past the last block number's end.
    long bytes = viewed * BLOCK;
    if (bytes > LIMIT - blockof(position) * BLOCK) bytes = LIMIT - blockof(position) * BLOCK;
    long n = 0;
    for (long at = placein(position); n < most && at + reclen <= bytes; ++n, at += reclen) {
        NodeView& node = out[n];
        long from = 0;
        long length = 0;
        long after = 0;
        if (!nodelayout(v, at, at + reclen, node.ints, from, length, after)) break;
        node.text = reinterpret_cast<const char*>(v + from);
        node.size = static_cast<std::size_t>(length);
    }
    return n;
}
