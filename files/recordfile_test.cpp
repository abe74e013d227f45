// RecordFile: the bytes a writer produces and a reader accepts, end handlers, the
// fatal errors and the block traffic, on a scratch directory mapped as drive D:.
// The program's end is recorded through the host call table, so a fatal error is
// an outcome: its code is read back from the console output.
#include "files/recordfile.h"

#include <stdio.h>
#include <stdlib.h>
#include <filesystem>

#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "testsupport/host_test.h"

namespace {

using hosttest::recordexit;
using hosttest::stops;

int failwrites = 0;  // block writes left before the host refuses them (-1: never)
const dos::HostCalls* real = &dos::realhost;
long countedwrite(const char* path, int fd, long offset, const void* buf, long len) {
    if (failwrites == 0) return -1;
    if (failwrites > 0) --failwrites;
    return real->blockwrite(path, fd, offset, buf, len);
}
using hosttest::failingread;
int failreads = -1;  // host block reads left before the host refuses them (-1: never)
long countedread(const char* path, int fd, long offset, void* buf, long len) {
    if (failreads == 0) return -1;
    if (failreads > 0) --failreads;
    return real->blockread(path, fd, offset, buf, len);
}
int failingclose(const char* path, int fd) {
    real->close(path, fd);
    return -1;
}
using hosttest::failingcreate;

DecimalReal num(const char* t) { return DecimalReal::parse(t); }

/// The key of record n: "K1", "K2", ...
Text keyof(int n) {
    Text k = std::to_string(n);
    k.insert(k.begin(), 'K');
    return k;
}

/// Adds a word to a list of words separated by blanks.
void addword(std::string& list, const std::string& word) {
    if (!list.empty()) list += ' ';
    list += word;
}

class Records : public ::testing::Test {
protected:
    std::string dir;
    dos::HostCalls saved{};
    FILE* screen = nullptr;
    FILE* keys = nullptr;

    std::size_t seenbytes = 0;  // the console output freshfatals has looked at

protected:
    void SetUp() override {
        dir = hosttest::scratchdir("records");
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(hosttest::mapdrived(dir), 0);
        saved = dos::host;
        real = &saved;
        hosttest::recordstops();
        failwrites = -1;
        ASSERT_EQ(hosttest::gatherconsole(keys, screen), 0);
    }
    void TearDown() override {
        real = &dos::realhost;
        sweeprecords = TRUE;
        // Whatever a test left open is let go without the statements' checks.
        for (RecordFile& f : recordfiles) {
            if (f.isopen) dos::fileclose(f.handle);
            f = RecordFile{};
        }
        dos::host = saved;
        hosttest::releaseconsole(keys, screen);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        ASSERT_FALSE(ec) << dir;
    }

    void put(const std::string& name, const std::string& bytes) {
        std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    std::string bytes(const std::string& name) {
        std::ifstream f(dir + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
public:
    /// The codes of the fatal errors shown so far, e.g. "EF RE".
    std::string fatals() { return codesin(hosttest::shownin(screen)); }
    /// The codes of the fatal errors shown since the last call.
    std::string freshfatals() {
        dos::conflush();
        fflush(screen);
        fseek(screen, static_cast<long>(seenbytes), SEEK_SET);
        std::string part;
        for (int c; (c = fgetc(screen)) != EOF;) part += static_cast<char>(c);
        seenbytes += part.size();
        return codesin(part);
    }
    /// The codes of the fatal errors a console text shows.
    static std::string codesin(const std::string& s) {
        std::string codes;
        for (std::size_t at = s.find("\r\nERROR "); at != std::string::npos; at = s.find("\r\nERROR ", at + 1)) {
            std::string tail = s.substr(at + 8);
            EXPECT_GE(tail.size(), 14u);
            if (tail.size() < 14) break;
            EXPECT_EQ(tail.substr(2, 7), " AT IP ");
            EXPECT_EQ(tail[13], 'H');
            addword(codes, tail.substr(0, 2));
        }
        return codes;
    }
};

// ---- Writing ---------------------------------------------------------------

TEST_F(Records, NumbersInARecordOfLength8) {
    ASSERT_EQ(RecordFile::create("D:STACK.TMP", 3, 8), ENDNONE);
    EXPECT_EQ(RecordFile::write(3, 3, {12}), ENDNONE);
    EXPECT_EQ(RecordFile::write(3, 4, {-1234}), ENDNONE);
    EXPECT_EQ(RecordFile::close(3), ENDNONE);
    std::string b = bytes("STACK.TMP");
    ASSERT_EQ(b.size(), 128u);
    EXPECT_EQ(b.substr(16, 8), std::string("12    \r\n"));
    EXPECT_EQ(b.substr(24, 8), std::string("-1234 \r\n"));
    EXPECT_EQ(b.substr(0, 16), std::string(16, '\x1a'));  // never written: read as 0x1A, written back so
    EXPECT_EQ(b.substr(32), std::string(96, '\x1a'));
    EXPECT_EQ(stops, 0);
}

TEST_F(Records, IntegersAreWrittenAsTheirNumberText) {
    ASSERT_EQ(RecordFile::create("D:INTS.TMP", 3, 0), ENDNONE);
    std::string want;
    for (long v = -32768; v <= 32767; ++v) {
        Int n = static_cast<Int>(v);
        ASSERT_EQ(RecordFile::write(3, NOREC, {n}), ENDNONE);
        want += DecimalReal::format(DecimalReal::fromInt(n)) + "\r\n";
    }
    EXPECT_EQ(RecordFile::close(3), ENDNONE);
    std::string b = bytes("INTS.TMP");
    EXPECT_EQ(b.substr(0, want.size()), want);
    EXPECT_EQ(stops, 0);
}

TEST_F(Records, EveryIntegerInAnEightByteRecordIsWrittenAsWriteWritesIt) {
    // The stack's records, made in one word: every value, each digit count and
    // sign, the same bytes as the write statement's.
    ASSERT_EQ(RecordFile::create("D:A.TMP", 3, 8), ENDNONE);
    ASSERT_EQ(RecordFile::create("D:B.TMP", 4, 8), ENDNONE);
    long recno = 0;
    for (long v = -32768; v <= 32767; ++v) {
        ++recno;
        ASSERT_EQ(RecordFile::write(3, recno, {static_cast<Int>(v)}), ENDNONE);
        ASSERT_EQ(RecordFile::writeInteger(4, recno, static_cast<Int>(v)), ENDNONE);
    }
    EXPECT_EQ(RecordFile::close(3), ENDNONE);
    EXPECT_EQ(RecordFile::close(4), ENDNONE);
    const std::string a = bytes("A.TMP");
    const std::string b = bytes("B.TMP");
    ASSERT_EQ(a.size(), static_cast<std::size_t>(recno * 8));
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t k = 0; k < a.size(); k += 8)
        ASSERT_EQ(b.compare(k, 8, a, k, 8), 0) << "record " << k / 8 + 1 << ": " << a.substr(k, 8);
    EXPECT_EQ(stops, 0);
}

TEST_F(Records, IntegerStatementsAreTheOneItemWriteAndRead) {
    // The same bytes as write with one integer item, and read back as read with
    // one integer target, on a sequential file, the stack's records and records
    // longer than a block.
    const std::vector<Int> values = {0, 7, -7, 12, -1234, 9999, 32767, -32768, 100, -10};
    for (Int reclen : {Int{0}, Int{8}, Int{200}}) {
        ASSERT_EQ(RecordFile::create("D:A.TMP", 3, reclen), ENDNONE);
        ASSERT_EQ(RecordFile::create("D:B.TMP", 4, reclen), ENDNONE);
        for (std::size_t k = 0; k < values.size(); ++k) {
            long recno = reclen > 0 ? static_cast<long>(values.size() - k) : NOREC;  // backwards: each a seek
            ASSERT_EQ(RecordFile::write(3, recno, {values[k]}), ENDNONE);
            ASSERT_EQ(RecordFile::writeInteger(4, recno, values[k]), ENDNONE);
        }
        EXPECT_EQ(RecordFile::close(3), ENDNONE);
        EXPECT_EQ(RecordFile::close(4), ENDNONE);
        ASSERT_EQ(bytes("A.TMP"), bytes("B.TMP")) << reclen;
        ASSERT_EQ(RecordFile::open("D:B.TMP", 4, reclen), ENDNONE);
        RecordFile::onEnd(4, ENDDATA);
        for (std::size_t k = 0; k < values.size(); ++k) {
            long recno = reclen > 0 ? static_cast<long>(values.size() - k) : NOREC;
            Int v = 1;
            ASSERT_EQ(RecordFile::readInteger(4, recno, v), ENDNONE) << reclen << " " << k;
            EXPECT_EQ(v, values[k]) << reclen << " " << k;
        }
        Int v = 1;
        EXPECT_EQ(RecordFile::readInteger(4, reclen > 0 ? static_cast<long>(values.size() + 1) : NOREC, v), ENDDATA);
        EXPECT_EQ(RecordFile::close(4), ENDNONE);
    }
    // Records not of the writer's making read as read with one integer target
    // reads them: the same value, end and place for the next statement.
    const std::string records[] = {"12    \r\n", "1 2   \r\n", "12    \r\x1a", "12\x1a   \r\n", "      \r\n",
                                   "+7    \r\n", "-0    \r\n", "12,3  \r\n", "12\r\n    ", "7     \n\r",
                                   "12345 \r\n", "99999\r\n ", "123456\r\n", "007   \r\n"};
    for (const std::string& rec : records) {
        std::string outcome[2];
        for (int integer = 0; integer < 2; ++integer) {
            put("D.TMP", rec + "5     \r\n");
            ASSERT_EQ(RecordFile::open("D:D.TMP", 5, 8), ENDNONE);
            RecordFile::onEnd(5, ENDDATA);
            Int v = -1;
            Int r = integer ? RecordFile::readInteger(5, 1, v) : RecordFile::read(5, 1, {v});
            Int next = -1;
            Int r2 = RecordFile::read(5, NOREC, {next});
            outcome[integer] = std::to_string(r) + " " + std::to_string(v) + " " + std::to_string(r2) + " " +
                               std::to_string(next) + " " + freshfatals();
            RecordFile::close(5);
        }
        EXPECT_EQ(outcome[0], outcome[1]) << rec;
    }
    stops = 0;
    // An integer longer than the record is ER, as a write's item is.
    ASSERT_EQ(RecordFile::create("D:C.TMP", 3, 6), ENDNONE);
    EXPECT_EQ(RecordFile::writeInteger(3, 1, 1234), ENDNONE);
    EXPECT_EQ(RecordFile::writeInteger(3, 2, -1234), ENDFATAL);
    EXPECT_EQ(freshfatals(), "ER");
    EXPECT_EQ(stops, 1);
}

TEST_F(Records, ItemsLongerThanTheRecordAreER) {
    ASSERT_EQ(RecordFile::create("D:STACK.TMP", 3, 8), ENDNONE);
    ASSERT_EQ(RecordFile::write(3, 1, {num("123456")}), ENDNONE);  // 6 bytes: fits
    EXPECT_EQ(RecordFile::write(3, 2, {num("1234567")}), ENDFATAL);  // 7 bytes
    EXPECT_EQ(fatals(), "ER");
    EXPECT_EQ(RecordFile::close(3), ENDNONE);
    EXPECT_EQ(bytes("STACK.TMP").substr(0, 16), std::string("123456\r\n") + std::string(8, '\x1a'));
}

TEST_F(Records, IntegerTextAndNumberInOneRecord) {
    ASSERT_EQ(RecordFile::create("D:OUT.QV", 1, 0), ENDNONE);
    EXPECT_EQ(RecordFile::write(1, NOREC, {1, "ab", num("2.5")}), ENDNONE);
    EXPECT_EQ(RecordFile::write(1, NOREC, {}), ENDNONE);
    EXPECT_EQ(RecordFile::writeLine(1, "/X>A1:>A1:"), ENDNONE);
    EXPECT_EQ(RecordFile::close(1), ENDNONE);
    std::string want = "1,\"ab\",2.5\r\n\r\n/X>A1:>A1:\r\n";
    EXPECT_EQ(bytes("OUT.QV"), want + std::string(128 - want.size(), '\x1a'));
}

TEST_F(Records, SyncWritesTheLastBlockAndFlushesIt) {
    static int flushes = 0;
    flushes = 0;
    ASSERT_EQ(RecordFile::create("D:OUT.QV", 1, 0), ENDNONE);
    ASSERT_EQ(RecordFile::writeLine(1, "/X>A1:>A1:"), ENDNONE);
    dos::host.sync = [](const char*, int) { return ++flushes, 0; };
    EXPECT_EQ(RecordFile::sync(1), ENDNONE);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(bytes("OUT.QV"), "/X>A1:>A1:\r\n" + std::string(116, '\x1a'));  // on the disk before the close
    dos::host.sync = [](const char*, int) { return -1; };
    RecordFile::onEnd(1, ENDWRITE);
    EXPECT_EQ(RecordFile::sync(1), ENDWRITE);  // a failed flush is a failed write for its caller
    RecordFile::onEnd(1, ENDNONE);
    EXPECT_EQ(RecordFile::sync(1), ENDFATAL);
    EXPECT_EQ(fatals(), "DW");
    dos::host.sync = real->sync;
    EXPECT_EQ(RecordFile::close(1), ENDNONE);
}

TEST_F(Records, SequentialFilesArePaddedToWholeBlocks) {
    struct Case {
        std::size_t written;
        std::size_t length;
    };
    for (Case c : {Case{130, 256}, Case{128, 128}, Case{0, 0}, Case{2, 128}, Case{256, 256}}) {
        ASSERT_EQ(RecordFile::create("D:PAD.QV", 1, 0), ENDNONE);
        if (c.written >= 2) {
            ASSERT_EQ(RecordFile::writeLine(1, std::string(c.written - 2, 'x')), ENDNONE);
        }
        ASSERT_EQ(RecordFile::close(1), ENDNONE);
        std::string b = bytes("PAD.QV");
        ASSERT_EQ(b.size(), c.length) << c.written;
        EXPECT_EQ(b.substr(c.written), std::string(c.length - c.written, '\x1a')) << c.written;
        if (c.written >= 2) {
            EXPECT_EQ(b.substr(c.written - 2, 2), "\r\n");
        }
    }
}

TEST_F(Records, WritingByNumberKeepsNeighbouringRecords) {
    ASSERT_EQ(RecordFile::create("D:TREE.DAT", 2, 50), ENDNONE);
    for (int n = 1; n <= 20; ++n) ASSERT_EQ(RecordFile::write(2, n, {keyof(n), n}), ENDNONE);
    ASSERT_EQ(RecordFile::write(2, 5, {"FIVE", 555}), ENDNONE);
    ASSERT_EQ(RecordFile::write(2, 3, {"THREE", 333}), ENDNONE);
    ASSERT_EQ(RecordFile::close(2), ENDNONE);
    EXPECT_EQ(bytes("TREE.DAT").size() % 128, 0u);
    ASSERT_EQ(RecordFile::open("D:TREE.DAT", 2, 50), ENDNONE);
    EXPECT_EQ(RecordFile::recordCount(2), 1024 / 50);
    for (int n = 20; n >= 1; --n) {
        Text key;
        Int value = 0;
        ASSERT_EQ(RecordFile::read(2, n, {key, value}), ENDNONE);
        EXPECT_EQ(key, n == 5 ? "FIVE" : n == 3 ? "THREE" : keyof(n));
        EXPECT_EQ(value, n == 5 ? 555 : n == 3 ? 333 : n);
    }
    EXPECT_EQ(RecordFile::close(2), ENDNONE);
    EXPECT_EQ(stops, 0);
}

// ---- Reading ---------------------------------------------------------------

TEST_F(Records, NumberFields) {
    put("N.DAT", " 1 2 3 ,,-5\r\n1\n2,+7,12.7\r\n1E2,abc,1.2.3\r\n" + std::string(60, '0') + "\r\n");
    ASSERT_EQ(RecordFile::open("D:N.DAT", 1, 0), ENDNONE);
    DecimalReal a, b;
    Int i = 99, j = 99, k = 99;
    ASSERT_EQ(RecordFile::read(1, NOREC, {a, b, i}), ENDNONE);
    EXPECT_EQ(DecimalReal::format(a), "123");
    EXPECT_EQ(DecimalReal::format(b), "0");
    EXPECT_EQ(i, -5);
    ASSERT_EQ(RecordFile::read(1, NOREC, {a, i, j}), ENDNONE);  // an LF inside a field is passed over
    EXPECT_EQ(DecimalReal::format(a), "12");
    EXPECT_EQ(i, 7);
    EXPECT_EQ(j, 12);
    ASSERT_EQ(RecordFile::read(1, NOREC, {a, b, k}), ENDNONE);
    EXPECT_EQ(DecimalReal::format(a), "100");
    EXPECT_EQ(DecimalReal::format(b), "0");
    EXPECT_EQ(k, 1);
    ASSERT_EQ(RecordFile::read(1, NOREC, {a}), ENDNONE);
    EXPECT_EQ(DecimalReal::format(a), "0");
    RecordFile::close(1);

    // Only the first 50 bytes of a field are looked at.
    put("M.DAT", "1" + std::string(59, '0') + ",7\r\n");
    ASSERT_EQ(RecordFile::open("D:M.DAT", 1, 0), ENDNONE);
    ASSERT_EQ(RecordFile::read(1, NOREC, {a, i}), ENDNONE);
    EXPECT_EQ(DecimalReal::format(a), "1E49");
    EXPECT_EQ(i, 7);
    EXPECT_EQ(stops, 0);
}

TEST_F(Records, IntegerFieldsReadAsTheirParsedText) {
    // An integer target takes the field's bytes, blanks dropped, as parseInt takes a text.
    const std::vector<std::string> fields = {"+5", "-0", "12a3", " 1 2 ", "99999", "", "-", "1E3", "--5",
                                             "-32768", "65536", "0x10", "007", "3.9", "  -12  ",
                                             std::string(60, '9'), "123456789012", std::string(48, '7'),
                                             std::string(49, '7'), std::string(50, '7'), "-" + std::string(48, '3'),
                                             "+" + std::string(49, '3'), "-" + std::string(50, '3') + " ",
                                             "12" + std::string(40, ' '), "4" + std::string(140, ' ') + "5"};
    std::string bytes;
    for (const std::string& t : fields) bytes += t + "\r\n";
    put("I.DAT", bytes);
    ASSERT_EQ(RecordFile::open("D:I.DAT", 1, 0), ENDNONE);
    for (const std::string& t : fields) {
        Int v = 77;
        ASSERT_EQ(RecordFile::read(1, NOREC, {v}), ENDNONE) << t;
        std::string kept;
        for (char c : t)
            if (c != ' ' && kept.size() < 50) kept += c;
        EXPECT_EQ(v, DecimalReal::parseInt(kept)) << t;
    }
    EXPECT_EQ(stops, 0);
}

TEST_F(Records, TextFields) {
    put("T.DAT", "\"abc\"xyz, \"abc\",,\"a,b\"\r\n\"open\r\nplain text,\"x\"\r\n");
    ASSERT_EQ(RecordFile::open("D:T.DAT", 1, 0), ENDNONE);
    Text a, b, c, d, e, f, g;
    ASSERT_EQ(RecordFile::read(1, NOREC, {a, b, c, d}), ENDNONE);
    EXPECT_EQ(a, "abc");
    EXPECT_EQ(b, " \"abc\"");
    EXPECT_EQ(c, "");
    EXPECT_EQ(d, "a,b");
    ASSERT_EQ(RecordFile::read(1, NOREC, {e, f, g}), ENDNONE);
    EXPECT_EQ(e, "open");  // a quoted value ends at a CR
    EXPECT_EQ(f, "plain text");
    EXPECT_EQ(g, "x");
    EXPECT_EQ(stops, 0);
}

TEST_F(Records, MoreFieldsThanARecordHolds) {
    put("R.DAT", "12    \r\n34    \r\n");
    ASSERT_EQ(RecordFile::open("D:R.DAT", 1, 8), ENDNONE);
    Int a = 0, b = 0;
    ASSERT_EQ(RecordFile::read(1, 2, {a}), ENDNONE);
    EXPECT_EQ(a, 34);
    EXPECT_EQ(RecordFile::read(1, 1, {a, b}), ENDFATAL);
    EXPECT_EQ(fatals(), "RE");
    RecordFile::close(1);
    // In a sequential file the next field is the first of the next line.
    ASSERT_EQ(RecordFile::open("D:R.DAT", 1, 0), ENDNONE);
    ASSERT_EQ(RecordFile::read(1, NOREC, {a, b}), ENDNONE);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 34);
}

TEST_F(Records, PassedFieldsMeetTheEndsAndErrorsOfKeptOnes) {
    // Each record is read with every field kept and again with every field passed
    // over: the same end or fatal error, and the next read starts at the same place.
    struct Case {
        const char* what;
        std::string bytes;
        Int reclen;
    };
    const Case cases[] = {
        {"a whole record", "7,1000.05,\"Cash, petty\"x,-2.5,\"t\"   \r\n9,2,\"n\",3,\"u\"       \r\n", 40},
        {"a short record", "7,1000.05,\"Cash\"\r\n9,2,\"n\",3,\"u\"\r\n", 20},
        {"an end of data in a number", "7,10\x1a", 0},
        {"an end of data in a text", "7,1000,\"Ca\x1ash\",1,\"x\"\r\n", 0},
        {"a CR that ends a quoted text", "7,1000,\"Cash\r\n4,\"x\"\r\n5,6,\"y\",8,\"z\"\r\n", 0},
        {"an unquoted text", "7,1000,Cash box,1,tail\r\n", 0},
        {"a text over the limit", "7,1000," + std::string(40000, 'q') + ",1,\"x\"\r\n", 0},
    };
    std::size_t seen = 0;
    auto newfatals = [&]() {
        std::string all = fatals();
        std::string fresh = all.substr(seen < all.size() ? seen : all.size());
        seen = all.size();
        return fresh.substr(fresh.find_first_not_of(' ') == std::string::npos ? fresh.size() : fresh.find_first_not_of(' '));
    };
    for (const Case& c : cases) {
        std::vector<std::string> outcome[2];
        for (int passed = 0; passed < 2; ++passed) {
            put("P.DAT", c.bytes);
            ASSERT_EQ(RecordFile::open("D:P.DAT", 1, c.reclen), ENDNONE);
            RecordFile::onEnd(1, ENDDATA);
            Int i = 0;
            DecimalReal x, y;
            Text t, u;
            long recno = c.reclen ? 1 : NOREC;
            Int r = passed ? RecordFile::read(1, recno, {Field::passnumber(), Field::passnumber(), Field::passtext(),
                                                         Field::passnumber(), Field::passtext()})
                           : RecordFile::read(1, recno, {i, x, t, y, u});
            outcome[passed].push_back(std::to_string(r) + " " + newfatals());
            // What the next statement reads shows where the first one left the position.
            Int k = 0;
            Text v;
            r = RecordFile::read(1, c.reclen ? 2 : NOREC, {k, v});
            outcome[passed].push_back(std::to_string(r) + " " + std::to_string(k) + " " + v + newfatals());
            RecordFile::close(1);
        }
        EXPECT_EQ(outcome[0], outcome[1]) << c.what;
    }
    // Twenty numbers in a row, at every offset across a block boundary, whole or
    // cut by a 0x1A or an LF at every place.
    const std::string numbers = "1,22, 333 ,4444,5,-66,7.5,8E2,9,10,11,12,13,,15,16,17,18,19,20   \r\n";
    for (std::size_t shift = 100; shift < 140; ++shift) {
        for (std::size_t cut = 0; cut <= numbers.size(); cut += 3) {
            std::string bytes = "\"" + std::string(shift, 'n') + "\"," + numbers;
            if (cut < numbers.size()) bytes[shift + 3 + cut] = cut % 2 ? '\x1a' : '\n';
            bytes += "77,\"after\"\r\n";
            std::vector<std::string> outcome[2];
            for (int passed = 0; passed < 2; ++passed) {
                put("P.DAT", bytes);
                ASSERT_EQ(RecordFile::open("D:P.DAT", 1, 0), ENDNONE);
                RecordFile::onEnd(1, ENDDATA);
                Text name;
                Int n[20] = {};
                std::vector<Field> targets = {Field(name)};
                for (Int& v : n) targets.push_back(passed ? Field::passnumber() : Field(v));
                Int r = RecordFile::read(1, NOREC, targets.data(), targets.size());
                outcome[passed].push_back(std::to_string(r) + " " + newfatals());
                Int k = 0;
                Text v;
                r = RecordFile::read(1, NOREC, {k, v});
                outcome[passed].push_back(std::to_string(r) + " " + std::to_string(k) + " " + v + newfatals());
                RecordFile::close(1);
            }
            EXPECT_EQ(outcome[0], outcome[1]) << "shift " << shift << ", cut " << cut;
        }
    }
}

TEST_F(Records, ARecordInOneBlockReadsAsOneAcrossTwo) {
    // The same 50-byte record as record 1 (inside the first block) and as record 3
    // (across the first two): the same targets, end or error, and the same place
    // for the next statement.
    const std::string records[] = {
        "0,\"1000.05\",7,0,12,-3",
        "0,\"1000.05\"junk,7,0,12,-3",
        "0,\"10 00\",+7, 1 2,0,99999",
        "0,plain text,7,0,12,3",
        "0,\"open\r\n",
        "0,\"x\",7\r\n",
        "0,\"x\",7,0,1\x1a,3",
        "0,\"x\",7,0,1,3\x1a",
        "0,\"x\",7,0,1,3\r\x1a\n",
        "0,\"x\",7,0,1\n,3",
        "0,\"a,b\",,,,",
        "0,\"x\",7,0,1,3,4,5",
    };
    for (const std::string& rec : records) {
        std::vector<std::string> outcome[2];
        for (int place = 0; place < 2; ++place) {
            std::string body = rec;
            if (body.find("\r\n") == std::string::npos) body.resize(48, ' '), body += "\r\n";
            body.resize(50, ' ');
            // Records 1 and 2, or 3 and 4: the record, then one to read after it.
            const std::string filler = std::string(48, ' ') + "\r\n";
            const std::string next = "5,\"next\"" + std::string(40, ' ') + "\r\n";
            std::string file = place ? filler + filler + body + next : body + next + filler + filler;
            put("N.DAT", file);
            ASSERT_EQ(RecordFile::open("D:N.DAT", 1, 50), ENDNONE);
            RecordFile::onEnd(1, ENDDATA);
            Int a = -1, c = -1, d = -1, e = -1, g = -1;
            Text key = "old";
            Int r = RecordFile::read(1, place ? 3 : 1, {a, key, c, d, e, g});
            outcome[place].push_back(std::to_string(r) + " " + std::to_string(a) + " [" +
                                     key + "] " + std::to_string(c) + " " + std::to_string(d) + " " +
                                     std::to_string(e) + " " + std::to_string(g));
            Int k = 0;
            Text v;
            r = RecordFile::read(1, NOREC, {k, v});
            outcome[place].push_back(std::to_string(r) + " " + std::to_string(k) + " " + v);
            RecordFile::close(1);
        }
        EXPECT_EQ(outcome[0], outcome[1]) << rec;
    }
    // The fatal errors met were the same, one for each place.
    std::string all = fatals();
    std::size_t re = 0;
    for (std::size_t at = all.find("RE"); at != std::string::npos; at = all.find("RE", at + 1)) ++re;
    EXPECT_EQ(re % 2, 0u) << all;
}

// ---- Records read in one sweep ----------------------------------------------------

/// The shape of a record read by number: its length, the record number read, the
/// fields of a plain one and the targets it is read into.
struct Shape {
    const char* what;
    Int reclen;
    long recno;
    std::string fields;
    bool passed;  // the account read's targets: a number, the number kept, a text and 25 passed
    bool node = false;  // read as an index node's record (readNode) where records are swept
};

/// Reads record `recno` of D:S.DAT with the shape's targets, then the record after
/// it: the ends, the targets, the fatal errors and the blocks moved, as text. A
/// `warm` read first reads the record after it, so that the file's read-ahead
/// already holds the record's blocks.
std::string readshape(const Shape& c, long recno, bool warm, std::string (*fatals)(void*), void* owner) {
    std::string out;
    if (RecordFile::open("D:S.DAT", 1, c.reclen) != ENDNONE) return "no open";
    RecordFile::onEnd(1, ENDDATA);
    if (warm) {
        Int k = 0;
        Text v;
        Int r = RecordFile::read(1, recno + 1, {k, v});
        out += std::to_string(r) + " " + std::to_string(k) + " " + v + " " + fatals(owner) + " / ";
    }
    const long blocks = blocksread;
    Int lead = -1;
    DecimalReal number = DecimalReal::parse("-1");
    Text name = "old";
    Int n[25];
    for (Int& v : n) v = -1;
    std::vector<Field> targets;
    if (c.passed) {
        targets = {Field::passnumber(), Field(number), Field::passtext(), Field::passnumber()};
        targets.back().count = 25;
    } else if (c.fields.size() > 100) {
        targets = {Field(lead), Field(number), Field(name)};
        for (Int& v : n) targets.push_back(Field(v));
    } else {
        targets = {Field(lead), Field(name), Field(n[0]), Field(n[1]), Field(n[2]), Field(n[3])};
    }
    Int r = c.node && sweeprecords ? RecordFile::readNode(1, recno, lead, name, n[0], n[1], n[2], n[3])
                                   : RecordFile::read(1, recno, targets.data(), targets.size());
    out += std::to_string(r) + " " + std::to_string(lead) + " " + DecimalReal::format(number) + " [" + name + "]";
    for (Int v : n) out += " " + std::to_string(v);
    out += " " + fatals(owner);
    Int k = 0;
    Text v;
    r = RecordFile::read(1, NOREC, {k, v});
    out += " / " + std::to_string(r) + " " + std::to_string(k) + " " + v + " " + fatals(owner);
    out += " / blocks " + std::to_string(blocksread - blocks);
    RecordFile::close(1);
    return out;
}

TEST_F(Records, ASweptRecordReadsAsFieldByField) {
    // Each record is read in one sweep and field by field, from a file just opened
    // and from one whose read-ahead holds it: the same targets, end or fatal
    // error, the same place for the next statement and the same blocks,
    // with each byte of its fields, of its padding next to a block boundary and
    // of its end in turn made a 0x1A, an LF, a CR, a tab, a blank, a quote, a
    // comma or a letter, and with the file cut there.
    const std::string account =
        "0,4333.01,\"Account 4333.01\",70000,70011,70022,70033,70044,70055,4000,4013,4026,4039,4052,4065,"
        "4078,4091,4104,4117,4130,4143,4156,0,0,0,0,0,0";
    const Shape shapes[] = {
        {"an account record on its three blocks", 384, 2, account, false},
        {"an account record passed over", 384, 2, account, true},
        {"an account record from the middle of a block", 200, 2, account, true},
        {"an index node inside a block", 48, 1, "0,\"4640.02\",10923,0,4,10926", false},
        {"an index node across two blocks", 48, 3, "0,\"4640.02\",10923,0,4,10926", false},
        {"an index node read as one", 48, 1, "0,\"4640.02\",10923,0,4,10926", false, true},
        {"an index node read as one across two blocks", 48, 3, "0,\"4640.02\",10923,0,4,10926", false, true},
        {"an index node of long and signed numbers read as one", 50, 2, "0,\"4640.02\",123456,-4,+0,65537", false, true},
    };
    auto shown = [](void* owner) { return static_cast<Records*>(owner)->freshfatals(); };
    const char mutations[] = {'\x1a', '\n', '\r', '\t', ' ', '"', ',', 'x'};
    for (const Shape& c : shapes) {
        std::string record = c.fields;
        record.resize(static_cast<std::size_t>(c.reclen) - 2, ' ');
        record += "\r\n";
        std::string filler = std::string(static_cast<std::size_t>(c.reclen) - 2, ' ') + "\r\n";
        std::string next = "5,\"next\"";
        next.resize(static_cast<std::size_t>(c.reclen) - 2, ' ');
        next += "\r\n";
        // The changed records share one file, each where the record lies in its
        // block as record `recno` does, the record after it next; a file cut
        // short inside the record is a file of its own.
        const long apart = 128 / std::gcd(static_cast<long>(c.reclen), 128L) * 2;
        std::vector<std::string> changed;
        std::vector<std::string> cut;
        std::string before;
        for (long k = 1; k < c.recno; ++k) before += filler;
        for (std::size_t at = 0; at < record.size(); ++at) {
            // The bytes of the fields, those next to a block boundary and the last ones.
            const std::size_t offset = (before.size() + at) % 128;
            if (at > c.fields.size() + 2 && at + 4 < record.size() && offset > 1 && offset < 126) continue;
            for (char m : mutations) {
                changed.push_back(record);
                changed.back()[at] = m;
            }
            if (at % 3 == 0 || offset <= 1 || offset >= 126) cut.push_back(before + record.substr(0, at));
        }
        changed.push_back(record);
        std::string shared = before;
        for (std::size_t j = 0; j < changed.size(); ++j) {
            shared += changed[j] + next;
            for (long k = 2; k < apart; ++k) shared += filler;
        }
        auto compare = [&](long recno, const std::string& what) {
            for (int warm = 0; warm < 2; ++warm) {
                std::string outcome[2];
                for (int sweep = 0; sweep < 2; ++sweep) {
                    sweeprecords = sweep ? TRUE : FALSE;
                    outcome[sweep] = readshape(c, recno, warm, shown, this);
                }
                sweeprecords = TRUE;
                EXPECT_EQ(outcome[0], outcome[1]) << c.what << (warm ? ", read ahead" : "") << ": " << what;
                if (outcome[0] != outcome[1]) return false;
            }
            return true;
        };
        put("S.DAT", shared);
        for (std::size_t j = 0; j < changed.size(); ++j)
            if (!compare(c.recno + static_cast<long>(j) * apart, changed[j])) break;
        for (const std::string& file : cut) {
            // A file made afresh, not one cut short and written again: the host
            // then has no reason to take it to the disk at once.
            std::remove((dir + "/S.DAT").c_str());
            put("S.DAT", file);
            if (!compare(c.recno, "cut at " + std::to_string(file.size()))) break;
        }
    }
}

TEST_F(Records, ASweptRecordFailsAtTheBlockFieldByFieldFails) {
    // A record across the end of the host's first read-ahead (4,096 bytes): the
    // k-th host block read refused, for every k the reading makes, gives the same
    // outcome in one sweep and field by field, a record that is not plain among them.
    const std::string records[] = {
        "0,\"4640.02\",10923,0,4,10926",
        "0,\"46 40\",10923,0,4,10926",
    };
    auto shown = [](void* owner) { return static_cast<Records*>(owner)->freshfatals(); };
    for (const std::string& fields : records) {
        // Record 86 of length 48 takes bytes 4,080 to 4,127.
        Shape c{"", 48, 86, fields, false};
        std::string file;
        for (int k = 1; k < 86; ++k) file += std::string(46, ' ') + "\r\n";
        std::string record = fields;
        record.resize(46, ' ');
        file += record + "\r\n" + "5,\"next\"" + std::string(38, ' ') + "\r\n";
        for (int fail = 0; fail < 5; ++fail) {
            std::string outcome[2];
            for (int sweep = 0; sweep < 2; ++sweep) {
                put("S.DAT", file);
                sweeprecords = sweep ? TRUE : FALSE;
                failreads = fail;
                dos::host.blockread = countedread;
                outcome[sweep] = readshape(c, c.recno, false, shown, this);
                dos::host.blockread = saved.blockread;
                failreads = -1;
            }
            sweeprecords = TRUE;
            EXPECT_EQ(outcome[0], outcome[1]) << fields << ", read " << fail + 1 << " refused";
        }
    }
}

TEST_F(Records, ReadingPastTheEnd) {
    put("E.DAT", "1       \r\n2       \r\n\x1a       \r\n");
    ASSERT_EQ(RecordFile::open("D:E.DAT", 1, 10), ENDNONE);
    RecordFile::onEnd(1, ENDDATA);
    for (long n : {3L, 4L, 100L, 65535L, 9000000L}) {
        Int value = 42;
        EXPECT_EQ(RecordFile::read(1, n, {value}), ENDDATA) << n;
        EXPECT_EQ(value, 42) << n;
    }
    Int value = 0;
    EXPECT_EQ(RecordFile::read(1, 2, {value}), ENDNONE);
    EXPECT_EQ(value, 2);
    RecordFile::onEnd(1, ENDWRITE);  // replaces the earlier kinds
    EXPECT_EQ(RecordFile::read(1, 5, {value}), ENDFATAL);
    EXPECT_EQ(fatals(), "EF");
    EXPECT_EQ(stops, 1);
}

TEST_F(Records, EndOfDataInsideAStatement) {
    put("S.DAT", "5,\"par");
    ASSERT_EQ(RecordFile::open("D:S.DAT", 1, 0), ENDNONE);
    RecordFile::onEnd(1, ENDDATA);
    Int a = 0, c = 9;
    Text b = "old";
    EXPECT_EQ(RecordFile::read(1, NOREC, {a, b, c}), ENDDATA);
    EXPECT_EQ(a, 5);     // filled before the end keeps its value
    EXPECT_EQ(b, "");    // the text being read is left empty
    EXPECT_EQ(c, 9);     // the rest keep theirs
    EXPECT_EQ(RecordFile::read(1, NOREC, {c}), ENDDATA);  // the position stays at the end
}

TEST_F(Records, ReadLine) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"abc\r\r\n", {"abc\r"}},
        {"abc\n", {"abc"}},
        {"abc\r\nlast", {"abc", "last"}},  // a last line without its line end is a line
        {"abc\r\nlast\r\x1a", {"abc", "last"}},
        {"a,\"b\" c\r\n\r\n\x1a" "after\r\n", {"a,\"b\" c", ""}},
        {std::string(300, 'y') + "\r\n", {std::string(300, 'y')}},
        {"", {}},
    };
    for (const Case& c : cases) {
        put("L.QV", c.bytes);
        ASSERT_EQ(RecordFile::open("D:L.QV", 1, 0), ENDNONE);
        RecordFile::onEnd(1, ENDDATA);
        std::vector<std::string> got;
        Text line = "x";
        while (RecordFile::readLine(1, line) == ENDNONE) got.push_back(line);
        EXPECT_EQ(line, "");
        EXPECT_EQ(got, c.lines);
        ASSERT_EQ(RecordFile::close(1), ENDNONE);
    }
    EXPECT_EQ(stops, 0);
}

TEST_F(Records, TextOverTheLimitIsOM) {
    put("BIG.QV", std::string(40000, 'z') + "\r\n");
    ASSERT_EQ(RecordFile::open("D:BIG.QV", 1, 0), ENDNONE);
    Text line;
    EXPECT_EQ(RecordFile::readLine(1, line), ENDFATAL);
    RecordFile::close(1);
    ASSERT_EQ(RecordFile::open("D:BIG.QV", 1, 0), ENDNONE);
    EXPECT_EQ(RecordFile::read(1, NOREC, {line}), ENDFATAL);
    EXPECT_EQ(fatals(), "OM OM");
    RecordFile::close(1);
    put("MAX.QV", std::string(MAXTEXT, 'z') + "\r\n");
    ASSERT_EQ(RecordFile::open("D:MAX.QV", 1, 0), ENDNONE);
    EXPECT_EQ(RecordFile::readLine(1, line), ENDNONE);
    EXPECT_EQ(static_cast<long>(line.size()), MAXTEXT);
}

TEST_F(Records, FilesKeepTheirOwnPositions) {
    put("A.QV", "a1\r\na2\r\n");
    put("B.QV", "b1\r\nb2\r\n");
    ASSERT_EQ(RecordFile::open("D:A.QV", 1, 0), ENDNONE);
    ASSERT_EQ(RecordFile::open("d:b.qv", 2, 0), ENDNONE);
    Text l;
    std::string seen;
    for (Int n : {Int{1}, Int{2}, Int{2}, Int{1}}) {
        ASSERT_EQ(RecordFile::readLine(n, l), ENDNONE);
        seen += l + " ";
    }
    EXPECT_EQ(seen, "a1 b1 b2 a2 ");
}

// ---- Blocks ----------------------------------------------------------------

TEST_F(Records, BlocksMoved) {
    ASSERT_EQ(RecordFile::create("D:G.DAT", 1, 384), ENDNONE);
    for (int n = 1; n <= 10; ++n) ASSERT_EQ(RecordFile::write(1, n, {n, "name"}), ENDNONE);
    ASSERT_EQ(RecordFile::close(1), ENDNONE);
    ASSERT_EQ(bytes("G.DAT").size(), 3840u);
    ASSERT_EQ(RecordFile::open("D:G.DAT", 1, 384), ENDNONE);
    long before = blocksread;
    long written = blockswritten;
    Int v = 0;
    Text t;
    ASSERT_EQ(RecordFile::read(1, 4, {v, t}), ENDNONE);  // one record: its 3 blocks
    EXPECT_EQ(blocksread - before, 3);
    for (int n = 1; n <= 10; ++n) ASSERT_EQ(RecordFile::read(1, n, {v, t}), ENDNONE);
    EXPECT_EQ(blocksread - before, 33);
    EXPECT_EQ(blockswritten, written);  // reading writes nothing back
    RecordFile::close(1);

    ASSERT_EQ(RecordFile::open("D:G.DAT", 1, 0), ENDNONE);  // sequentially: each block once
    RecordFile::onEnd(1, ENDDATA);
    before = blocksread;
    Text line;
    int lines = 0;
    while (RecordFile::readLine(1, line) == ENDNONE) ++lines;
    EXPECT_EQ(lines, 10);
    EXPECT_EQ(blocksread - before, 30);
}

TEST_F(Records, TheLastBlockNumberIsTheEnd) {
    ASSERT_EQ(RecordFile::create("D:HUGE.DAT", 1, 128), ENDNONE);
    RecordFile::onEnd(1, ENDDATA);
    Int v = 7;
    EXPECT_EQ(RecordFile::read(1, 65537, {v}), ENDDATA);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(RecordFile::write(1, 65537, {1}), ENDFATAL);  // a failed block write, not a wrap
    EXPECT_EQ(fatals(), "DW");
    RecordFile::onEnd(1, ENDWRITE);
    EXPECT_EQ(RecordFile::write(1, 100000, {1}), ENDWRITE);
    EXPECT_EQ(RecordFile::close(1), ENDNONE);
    EXPECT_EQ(bytes("HUGE.DAT"), "");
}

TEST_F(Records, AFailedWriteBackIsNeverTheEndOfData) {
    ASSERT_EQ(RecordFile::create("D:STACK.TMP", 3, 8), ENDNONE);
    ASSERT_EQ(RecordFile::write(3, 1, {1}), ENDNONE);
    ASSERT_EQ(RecordFile::write(3, 40, {40}), ENDNONE);  // block 2; block 0 written back
    ASSERT_EQ(RecordFile::write(3, 2, {2}), ENDNONE);    // block 0 again; block 2 written back
    failwrites = 0;
    dos::host.blockwrite = countedwrite;
    Int v = 0;
    RecordFile::onEnd(3, ENDDATA);  // the caller handles only the end of data
    EXPECT_EQ(RecordFile::read(3, 40, {v}), ENDFATAL);
    EXPECT_EQ(fatals(), "DW");
    RecordFile::onEnd(3, ENDDATA | ENDWRITE);
    EXPECT_EQ(RecordFile::read(3, 40, {v}), ENDWRITE);
    failwrites = -1;
    EXPECT_EQ(RecordFile::read(3, 40, {v}), ENDNONE);  // the block was kept and goes out now
    EXPECT_EQ(v, 40);
    ASSERT_EQ(RecordFile::read(3, 2, {v}), ENDNONE);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(RecordFile::close(3), ENDNONE);
    EXPECT_EQ(bytes("STACK.TMP").substr(0, 16), "1     \r\n2     \r\n");
}

TEST_F(Records, AFailedWriteTakesTheHandler) {
    ASSERT_EQ(RecordFile::create("D:OUT.$$$", 5, 0), ENDNONE);
    dos::host.blockwrite = countedwrite;
    failwrites = 1;
    RecordFile::onEnd(5, ENDWRITE);
    Int r = ENDNONE;
    int lines = 0;
    while (lines < 100 && (r = RecordFile::writeLine(5, std::string(60, 'q'))) == ENDNONE) ++lines;
    EXPECT_EQ(r, ENDWRITE);
    EXPECT_EQ(lines, 4);  // 248 bytes: the second block is refused when the third starts
    EXPECT_EQ(RecordFile::close(5), ENDWRITE);  // the kept block fails again; the file is let go
    EXPECT_FALSE(recordfiles[5].isopen);
    EXPECT_EQ(recordfiles[5].handles, ENDNONE);
    EXPECT_EQ(RecordFile::create("D:OUT.$$$", 5, 0), ENDNONE);
    EXPECT_EQ(RecordFile::writeLine(5, "x"), ENDNONE);
    EXPECT_EQ(RecordFile::close(5), ENDFATAL);  // no handler now: block 0 is refused at close
    EXPECT_EQ(fatals(), "DW");
}

TEST_F(Records, AnUnreadableBlockIsDR) {
    put("GL.DAT", std::string(300, 'a'));
    ASSERT_EQ(RecordFile::open("D:GL.DAT", 1, 0), ENDNONE);
    RecordFile::onEnd(1, ENDALL);
    dos::host.blockread = failingread;
    Text line;
    EXPECT_EQ(RecordFile::readLine(1, line), ENDFATAL);
    EXPECT_EQ(fatals(), "DR");
}

// ---- Opening, closing, handlers and the fatal errors ---------------------------

TEST_F(Records, MissingAndUnmadeFilesTakeTheHandler) {
    RecordFile::onEnd(4, ENDMISSING);
    EXPECT_EQ(RecordFile::open("D:NONE.DAT", 4, 0), ENDMISSING);
    EXPECT_FALSE(recordfiles[4].isopen);
    EXPECT_EQ(RecordFile::open("D:NONE.DAT", 4, 0), ENDMISSING);  // still registered
    EXPECT_EQ(RecordFile::create("E:X.DAT", 4, 0), ENDFATAL);     // not for this kind
    RecordFile::onEnd(4, ENDNOTMADE);
    EXPECT_EQ(RecordFile::create("E:X.DAT", 4, 0), ENDNOTMADE);
    dos::host.create = failingcreate;
    EXPECT_EQ(RecordFile::create("D:X.DAT", 4, 0), ENDNOTMADE);
    dos::host = saved;
    dos::host.exit = recordexit;
    ASSERT_EQ(RecordFile::create("D:X.DAT", 4, 0), ENDNONE);
    EXPECT_EQ(RecordFile::close(4), ENDNONE);
    EXPECT_EQ(RecordFile::open("D:NONE.DAT", 4, 0), ENDFATAL);  // close forgot the handler
    EXPECT_EQ(fatals(), "ME OE");
}

TEST_F(Records, NamesAreCutAndTakenAsUpperCase) {
    ASSERT_EQ(RecordFile::create("d:abcdefghij.t", 1, 0), ENDNONE);
    EXPECT_EQ(recordfiles[1].name, "D:ABCDEFGH.T");
    ASSERT_EQ(RecordFile::close(1), ENDNONE);
    EXPECT_EQ(access((dir + "/ABCDEFGH.T").c_str(), F_OK), 0);
    put("lower.dat", "x\r\n");
    ASSERT_EQ(RecordFile::open("D:LOWER.DATA", 1, 0), ENDNONE);
    EXPECT_EQ(stops, 0);
}

TEST_F(Records, EachFatalCode) {
    put("A.DAT", "1\r\n");
    ASSERT_EQ(RecordFile::open("D:A.DAT", 1, 0), ENDNONE);
    ASSERT_EQ(RecordFile::open("D:A.DAT", 2, 8), ENDNONE);
    Int v = 0;
    struct Case {
        const char* code;
        Int result;
    };
    const Case cases[] = {
        {"NF", RecordFile::open("D:A.DAT", 0, 0)},
        {"NF", RecordFile::read(21, NOREC, {v})},
        {"DF", RecordFile::open("D:A.DAT", 1, 0)},
        {"DF", RecordFile::create("D:B.DAT", 2, 0)},
        {"IF", RecordFile::open("", 3, 0)},
        {"IF", RecordFile::open("D:ABCDEFGHIJ.TX", 3, 0)},
        {"IF", RecordFile::open("Q:A.DAT", 3, 0)},
        {"IF", RecordFile::open("D:A:B", 3, 0)},
        {"IF", RecordFile::create("D:A?.DAT", 3, 0)},
        {"IF", RecordFile::create("*.DAT", 3, 0)},
        {"OE", RecordFile::open("D:NONE.DAT", 3, 0)},
        {"ME", RecordFile::create("K:NEW.DAT", 3, 0)},
        {"FU", RecordFile::read(3, NOREC, {v})},
        {"FU", RecordFile::writeLine(3, "x")},
        {"RU", RecordFile::read(1, 1, {v})},
        {"IR", RecordFile::read(2, 0, {v})},
        {"IR", RecordFile::write(2, -5, {v})},
        {"CU", RecordFile::close(3)},
        {"ER", RecordFile::write(2, 1, {"abcdefg"})},
    };
    std::string want;
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, ENDFATAL) << c.code;
        addword(want, c.code);
    }
    dos::host.close = failingclose;
    EXPECT_EQ(RecordFile::close(1), ENDFATAL);
    want += " CE";
    dos::host.close = saved.close;
    RecordFile::onEnd(2, ENDWRITE);
    dos::host.close = failingclose;
    EXPECT_EQ(RecordFile::close(2), ENDWRITE);  // a refused close is a failed write for its caller
    dos::host.close = saved.close;
    EXPECT_EQ(fatals(), want);
    EXPECT_EQ(stops, static_cast<int>(sizeof cases / sizeof cases[0]) + 1);
}

TEST_F(Records, RecordCount) {
    put("C.DAT", std::string(1000, ' '));
    ASSERT_EQ(RecordFile::open("D:C.DAT", 1, 384), ENDNONE);
    EXPECT_EQ(RecordFile::recordCount(1), 2);
    ASSERT_EQ(RecordFile::open("D:C.DAT", 2, 0), ENDNONE);
    EXPECT_EQ(RecordFile::recordCount(2), 1000);
    ASSERT_EQ(RecordFile::create("D:NEW.DAT", 3, 8), ENDNONE);
    EXPECT_EQ(RecordFile::recordCount(3), 0);
    ASSERT_EQ(RecordFile::write(3, 1, {1}), ENDNONE);
    EXPECT_EQ(RecordFile::recordCount(3), 16);  // the block held counts, as it will be on disk
}

}  // namespace
