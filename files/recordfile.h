// RecordFile: comma-separated record files, read and written sequentially or by
// record number with a fixed record length, under a file number 1 to 20.
//
// Byte format:
// 1. A write statement produces one record: its items separated by one comma,
//    then CR LF; no blanks around the commas.
// 2. Numbers (and integers) are written as their number text, no quotes.
// 3. A text item is written between double quotes, unescaped.
// 4. With record length L, record n (from 1) occupies bytes (n-1)L to nL-1: its
//    items take at most L-2 bytes, blanks follow up to L-2, then CR LF. Block
//    numbers are 16 bits: a file holds at most 8,388,608 bytes.
// 5. A raw line is the text's bytes, then CR LF.
// 6. End of data is the byte 0x1A, or the end of the file. A sequential file that
//    was written is padded with 0x1A to a multiple of 128 bytes at close.
//
// End handlers: RecordFile::onEnd registers, per file number, the kinds of end the
// caller handles. A statement that meets an end the caller registered for stops at
// once and returns that kind, and the caller runs its handler code; an end nobody
// registered for is the statement's fatal error (OE, ME, EF, DW). After any fatal
// error (which returns only when a test replaced the program's end) the statement
// returns ENDFATAL at once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "console/basics.h"
#include "files/decimalreal.h"
#include "files/fatal.h"

/// The kinds of end a statement can meet (a mask for onEnd).
enum : Int {
    ENDNONE = 0,      // the statement completed
    ENDDATA = 1,      // end of data met while reading
    ENDMISSING = 2,   // open of a missing file
    ENDNOTMADE = 4,   // create that cannot make its file
    ENDWRITE = 8,     // a block could not be written (disk full)
    ENDALL = 15,
    ENDFATAL = 16,    // a fatal error was reported (only seen when a test replaced the end)
    ENDINUSE = 32,    // a held create: another program holds the file (always returned)
    ENDREADONLY = 64, // a held create: the host refuses to make the file (always returned)
};

/// "No record number": the statement continues where the previous one stopped.
constexpr long NOREC = -1;

/// One read target: an integer, a DecimalReal or a text to fill, or a field that
/// is read and checked as a number or a text but kept nowhere.
struct Field {
    enum Kind { INTEGER, NUMBER, STRING, PASSNUMBER, PASSTEXT } kind;
    void* target;
    std::size_t count = 1;  // the number fields in a row a PASSNUMBER stands for
    /// A number field passed over (as passnumber).
    Field() : kind(PASSNUMBER), target(nullptr) {}
    Field(Int& v) : kind(INTEGER), target(&v) {}
    Field(DecimalReal& v) : kind(NUMBER), target(&v) {}
    Field(Text& v) : kind(STRING), target(&v) {}
    /// A number field (integer or DecimalReal) that is passed over: its bytes meet
    /// every end and error a number target meets, but nothing is converted.
    static Field passnumber() { return Field(PASSNUMBER); }
    /// A text field that is passed over in the same way.
    static Field passtext() { return Field(PASSTEXT); }

private:
    explicit Field(Kind k) : kind(k), target(nullptr) {}
};

/// One write item: an integer, a DecimalReal or a text.
struct Item {
    enum Kind { INTEGER, NUMBER, STRING } kind;
    Int integer = 0;
    DecimalReal number;
    Text text;
    Item(Int v) : kind(INTEGER), integer(v) {}
    Item(int v) : kind(INTEGER), integer(static_cast<Int>(v)) {}
    Item(DecimalReal v) : kind(NUMBER), number(v) {}
    Item(Text v) : kind(STRING), text(std::move(v)) {}
    Item(const char* v) : kind(STRING), text(v) {}
};

/// A node record as viewNodes finds it: its five integers and its text.
struct NodeView {
    Int ints[5];
    const char* text;
    std::size_t size;
};

/// One open file and its statements.
struct RecordFile {
    Int isopen = FALSE;
    int handle = -1;
    Text name;
    Int reclen = 0;                 // 0: sequential
    std::uint8_t buffer[128] = {};
    long bufblock = -1;             // block held in the buffer, -1: none
    Int dirty = FALSE;              // buffer holds unwritten data
    long position = 0;              // next byte to read or write
    Int written = FALSE;            // something was written (sequential padding at close)
    Int handles = ENDNONE;          // the registered end handler's kinds
    long opening = 0;               // which open or create of the program this is, from 1
    void (*lost)() = nullptr;       // runs when gathered writes are refused between statements

    /// Opens an existing file. ENDNONE, or ENDMISSING when handled; else fatal OE.
    static Int open(const Text& name, Int fileno, Int reclen,
                    Statement where = Statement::current());
    /// Makes a new empty file, replacing one of that name. ENDNONE, or ENDNOTMADE
    /// when handled; else fatal ME.
    static Int create(const Text& name, Int fileno, Int reclen,
                      Statement where = Statement::current());
    /// Makes a new empty file held under this program's lock, replacing one of that
    /// name; the lock outlives the file's close and is given up by `release` (or
    /// the end of the process, however it ends). ENDNONE with `lock` set;
    /// ENDINUSE when another program holds the file (nothing is changed);
    /// ENDREADONLY when the host refuses to make it (a read-only medium, no
    /// permission); ENDNOTMADE when handled (a full disk); else fatal ME.
    static Int createHeld(const Text& name, Int fileno, Int reclen, Int& lock,
                          Statement where = Statement::current());
    /// createHeld in the host's temporary directory, under a name of this
    /// program's own made from the bare name, which is removed at once (the open
    /// file serves the run). The same results.
    static Int createTemp(const Text& name, Int fileno, Int reclen, Int& lock,
                          Statement where = Statement::current());
    /// Gives up a held file's lock; with `remove`, deletes the file first while
    /// its name still names the file held. TRUE, or FALSE when it could not be
    /// deleted; lock 0 holds nothing: TRUE.
    static Int release(Int lock, Int remove);
    /// Writes out the buffer and flushes the file to the disk. ENDNONE, or
    /// ENDWRITE when handled; else fatal DW.
    static Int sync(Int fileno, Statement where = Statement::current());
    /// Writes out the buffer, closes the file, frees the number and forgets its
    /// handler, even when the last block cannot be written or the host refuses
    /// the close: that is then ENDWRITE when handled, else
    /// fatal DW (the block) or CE (the close). Fatal CU when the number is not open.
    static Int close(Int fileno, Statement where = Statement::current());
    /// Registers the kinds of end (a mask) the caller handles for the number,
    /// replacing earlier ones, until close. Returns TRUE.
    static Int onEnd(Int fileno, Int kinds);
    /// onEnd of a number that is no file number: fatal NF. Returns FALSE.
    static Int onEndOfNoFile();
    /// The read statement of a record laid out as an index node's is (an integer,
    /// a quoted text, four integers) into those six targets: the same results,
    /// ends and errors as `read` with them. A plain record a block's length or
    /// shorter that the buffer and the read-ahead hold is read by a reader of that
    /// one layout; any other goes the way of `read`.
    static Int readNode(Int fileno, long recno, Int& first, Text& text, Int& second, Int& third,
                        Int& fourth, Int& fifth, Statement where = Statement::current());
    /// The records from `recno` on, up to `most` of them, looked at in place
    /// where the file's read-ahead holds them whole, while each has the layout
    /// readNode's own reader takes: how many did (0 to most), their integers in
    /// order and their texts' bytes (valid until the file's next block read or
    /// write) in `out`. It is no statement: the host is not asked, and the
    /// file's position, buffer and handler are left as they were.
    static long viewNodes(Int fileno, long recno, long most, NodeView* out);
    /// One read statement, at record `recno` (files with a record length) or
    /// continuing (NOREC). ENDNONE, or the handled end: ENDDATA, or ENDWRITE when
    /// the block held for an earlier write cannot be written back (never taken
    /// for ENDDATA). Fatal EF, DW, RE (an LF inside a field of a fixed-length
    /// record), OM (a text over 32,767 bytes), DR (an unreadable block), RU, IR.
    static Int read(Int fileno, long recno, std::initializer_list<Field> targets,
                    Statement where = Statement::current());
    /// The same read statement over `count` targets.
    static Int read(Int fileno, long recno, const Field* targets, std::size_t count,
                    Statement where = Statement::current());
    /// One write statement. ENDNONE, or ENDWRITE when handled (also for a byte
    /// past the last block number); fatal DW, ER (more than L - 2 bytes), RU, IR.
    static Int write(Int fileno, long recno, std::initializer_list<Item> items,
                     Statement where = Statement::current());
    /// The read statement of one integer target: the same ends and errors as
    /// `read` with that one target.
    static Int readInteger(Int fileno, long recno, Int& value,
                           Statement where = Statement::current());
    /// The write statement of one integer item: the same bytes, ends and errors
    /// as `write` with that one item.
    static Int writeInteger(Int fileno, long recno, Int value,
                            Statement where = Statement::current());
    /// One text line of a sequential file, without its LF (and a CR before it); a
    /// last line without an LF is a line too. ENDNONE, or ENDDATA (the line is
    /// left empty) when handled.
    static Int readLine(Int fileno, Text& line,
                        Statement where = Statement::current());
    /// Writes the text as one raw line. ENDNONE, or ENDWRITE when handled.
    static Int writeLine(Int fileno, const Text& text,
                         Statement where = Statement::current());
    /// From now on the file's consecutive block writes are gathered and reach the
    /// host together, before the program's next DOS call (console output, keyboard
    /// read, end) or at the file's next statement that needs them (the close among
    /// them). A refused block then fails that statement as a block write does, or,
    /// found before a DOS call, runs `lost` (which stops the program). Returns
    /// TRUE; fatal NF / FU when the number is not open.
    static Int gather(Int fileno, void (*lost)(), Statement where = Statement::current());
    /// The file's size in whole records (its length divided by the record length;
    /// for a sequential file, in bytes).
    static long recordCount(Int fileno, Statement where = Statement::current());
};

/// The files by number, 1 to 20 (entry 0 unused).
extern RecordFile recordfiles[21];

inline Int RecordFile::onEnd(Int fileno, Int kinds) {
    if (fileno < 1 || fileno > 20) return onEndOfNoFile();
    recordfiles[fileno].handles = static_cast<Int>(kinds & ENDALL);
    return TRUE;
}

/// TRUE (the program's way): a plain record of a file with a record length is
/// read in one sweep; FALSE: every record is read field by field (what a test
/// compares the sweep with).
extern Int sweeprecords;

/// Blocks moved through the host since the program started (for measurements;
/// a read of a block wholly past the end of the file moves none).
extern long blocksread;
extern long blockswritten;
