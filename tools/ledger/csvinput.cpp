// Reading and checking the chart of accounts from its CSV file. Every refusal
// names the CSV line its row starts on.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "ledgertool.h"

const char* const CSVCOLUMNS[20] = {
    "account", "name", "monthtodate", "quartertodate", "yeartodate",
    "prevmonthtodate", "prevquartertodate", "prevyeartodate",
    "budget1", "budget2", "budget3", "budget4", "budget5", "budget6",
    "budget7", "budget8", "budget9", "budget10", "budget11", "budget12",
};

namespace {

using Fields = std::vector<std::string>;

/// One CSV record and the line it starts on.
struct CsvRecord {
    long line = 0;
    Fields fields;
};

/// The CSV file read a piece at a time, so that memory holds one piece and one
/// record whatever the file's size.
struct CsvReader {
    std::ifstream in;
    std::vector<char> piece = std::vector<char>(65536);
    std::size_t at = 0, held = 0;
    long line = 1;

    int error = 0;  // the errno of a read that failed (a directory, EIO): no end of file

    bool more() {
        if (at < held) return true;
        if (!in) return false;
        errno = 0;
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (in.bad()) error = errno != 0 ? errno : EIO;
        held = static_cast<std::size_t>(in.gcount());
        at = 0;
        return held > 0;
    }
    char peek() { return piece[at]; }
    char get() { return piece[at++]; }
};

/// The next record of the file: fields separated by commas, a field in double
/// quotes may hold commas, line ends and "" for a quote. 1 with the record, 0 at
/// the end of the file, -1 with the reason for a quoted field that is never
/// closed or a record longer than MAXCSVRECORD bytes.
int nextrecord(CsvReader& r, CsvRecord& rec, std::string& why) {
    rec.line = r.line;
    rec.fields.clear();
    if (!r.more()) return 0;
    std::size_t length = 0;
    auto take = [&r, &rec, &length, &why]() {
        if (++length > MAXCSVRECORD) {
            why = "line " + std::to_string(rec.line) + ": a row longer than " + std::to_string(MAXCSVRECORD) +
                  " bytes";
            return false;
        }
        return true;
    };
    std::string field;
    bool ended = false;
    while (!ended) {
        bool quoted = r.more() && r.peek() == '"';
        if (quoted) {
            r.get();
            for (;;) {
                if (!r.more()) {
                    why = "line " + std::to_string(rec.line) + ": a quoted field is not closed";
                    return -1;
                }
                if (!take()) return -1;
                char c = r.get();
                if (c == '\n') ++r.line;
                if (c == '"') {
                    if (r.more() && r.peek() == '"') {
                        field += '"';
                        r.get();
                        continue;
                    }
                    break;
                }
                field += c;
            }
        }
        // Unquoted bytes up to the field's end; after a closing quote nothing
        // may stand before it.
        bool closed = quoted;
        for (;;) {
            if (!r.more()) { ended = true; break; }
            if (!take()) return -1;
            char c = r.get();
            if (c == ',') break;
            if (c == '\n' || c == '\r') {
                if (c == '\r' && r.more() && r.peek() == '\n') r.get();
                ++r.line;
                ended = true;
                break;
            }
            if (closed) {
                why = "line " + std::to_string(rec.line) + ": text after the closing quote of a field";
                return -1;
            }
            field += c;
        }
        rec.fields.push_back(field);
        field.clear();
    }
    return 1;
}

/// The next record that is not a blank line; the same results.
int nextrow(CsvReader& r, CsvRecord& rec, std::string& why) {
    for (;;) {
        int got = nextrecord(r, rec, why);
        if (got != 1 || !(rec.fields.size() == 1 && rec.fields[0].empty())) return got;
    }
}

std::string trimmed(const std::string& s) {
    std::size_t from = s.find_first_not_of(" \t");
    if (from == std::string::npos) return "";
    std::size_t to = s.find_last_not_of(" \t");
    return s.substr(from, to - from + 1);
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

/// A decimal number taken apart: sign, digits before and after the point, and
/// the exponent written after an E.
struct Decimal {
    bool negative = false;
    std::string whole;
    std::string fraction;
    bool hasexponent = false;
    long exponent = 0;
};

/// Takes the text apart; FALSE when it is not a plain decimal number.
bool splitnumber(const std::string& text, Decimal& d) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') d.whole += text[i++];
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') d.fraction += text[i++];
    }
    if (d.whole.empty() && d.fraction.empty()) return false;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        d.hasexponent = true;
        bool minus = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (d.exponent < 100000) d.exponent = d.exponent * 10 + (text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0) return false;
        if (minus) d.exponent = -d.exponent;
    }
    return i == text.size();
}

/// An amount: empty is 0; otherwise a number whose value the number text holds
/// exactly (at most 12 significant digits, within the exponent range).
bool amount(const std::string& raw, DecimalReal& value, std::string& why) {
    std::string text = trimmed(raw);
    value = DecimalReal{};
    if (text.empty()) return true;
    Decimal d;
    if (!splitnumber(text, d)) {
        why = "malformed number \"" + raw + "\"";
        return false;
    }
    std::string all = d.whole + d.fraction;
    std::size_t lead = all.find_first_not_of('0');
    if (lead == std::string::npos) return true;  // zero
    std::string digits = all.substr(lead);
    digits.erase(digits.find_last_not_of('0') + 1);
    long e = static_cast<long>(d.whole.size()) - static_cast<long>(lead) + d.exponent;
    if (digits.size() > 12) {
        why = "number \"" + raw + "\" has more than 12 significant digits";
        return false;
    }
    if (e < -63 || e > 63) {
        why = "number \"" + raw + "\" is out of range";
        return false;
    }
    Text canonical = (d.negative ? "-0." : "0.") + digits + "E" + (e < 0 ? "-" : "") + std::to_string(e < 0 ? -e : e);
    value = DecimalReal::parse(canonical);
    if (DecimalReal::compare(DecimalReal::parse(DecimalReal::format(value)), value) != 0) {
        why = "number \"" + raw + "\" cannot be held exactly";
        return false;
    }
    return true;
}

/// An account number 1 to 9999.99 with at most two decimals, as hundredths.
bool accountnumber(const std::string& raw, long& cents, std::string& why) {
    std::string text = trimmed(raw);
    Decimal d;
    if (!splitnumber(text, d) || d.hasexponent) {
        why = "malformed account number \"" + raw + "\"";
        return false;
    }
    std::string whole = d.whole;
    whole.erase(0, whole.find_first_not_of('0') == std::string::npos ? whole.size() : whole.find_first_not_of('0'));
    std::string fraction = d.fraction;
    fraction.erase(fraction.find_last_not_of('0') + 1);
    bool zero = whole.empty() && fraction.empty();
    if (d.negative && !zero) {
        why = "account " + text + " is below 0";
        return false;
    }
    if (whole.size() > 4) {
        why = "account " + text + " is beyond 9999.99";
        return false;
    }
    if (fraction.size() > 2) {
        why = "account " + text + " has more than two decimals";
        return false;
    }
    while (fraction.size() < 2) fraction += '0';
    cents = std::stol("0" + whole) * 100 + std::stol(fraction);
    // Account 0 (and a department of it) is "exit" to every dialogue.
    if (cents < 100) {
        why = "account " + text + " is below 1";
        return false;
    }
    return true;
}

/// The account name in code page 437; FALSE with the reason for a name the
/// record file cannot hold.
bool accountname(const std::string& raw, Text& name, std::string& why) {
    if (raw.find('"') != std::string::npos) { why = "the name holds a double quote"; return false; }
    if (raw.find('\r') != std::string::npos) { why = "the name holds a CR"; return false; }
    if (raw.find('\n') != std::string::npos) { why = "the name holds a line feed"; return false; }
    if (raw.find('\x1A') != std::string::npos) { why = "the name holds the byte 0x1A"; return false; }
    // Control bytes show as other characters in the code page.
    for (unsigned char c : raw) {
        if (c < 32 || c == 127) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", c);
            why = std::string("the name holds the control byte ") + code;
            return false;
        }
    }
    std::string reason;
    if (!dos::tocp437(raw, name, reason)) {
        why = "the name " + reason;
        return false;
    }
    return true;
}

}  // namespace

Text accountkey(long cents) {
    std::string whole = std::to_string(cents / 100);
    std::string frac = std::to_string(cents % 100);
    return std::string(4 - std::min<std::size_t>(4, whole.size()), '0') + whole + "." +
           (frac.size() < 2 ? "0" : "") + frac;
}

Text accountrecord(const LedgerRow& row, long& length) {
    Text r = "0," + DecimalReal::format(DecimalReal::parse(accountkey(row.cents))) + ",\"" + row.name + "\"";
    for (const DecimalReal& a : row.amounts) r += "," + DecimalReal::format(a);
    for (const DecimalReal& b : row.budgets) r += "," + DecimalReal::format(b);
    r += ",0,0,0,0,0,0,0";
    length = static_cast<long>(r.size());
    return r;
}

bool readchart(const std::string& path, std::vector<LedgerRow>& rows, std::string& why) {
    CsvReader reader;
    errno = 0;
    reader.in.open(path, std::ios::binary);
    // The caller names the file before the reason.
    auto unreadable = [&why](int error) {
        why = std::string("cannot be read: ") + std::strerror(error);
        return false;
    };
    if (!reader.in) return unreadable(errno != 0 ? errno : ENOENT);
    // A byte order mark before the header.
    if (reader.more() && reader.held >= 3 && std::string(reader.piece.data(), 3) == "\xEF\xBB\xBF") reader.at = 3;
    CsvRecord head;
    int got = nextrow(reader, head, why);
    if (reader.error != 0) return unreadable(reader.error);
    if (got < 0) return false;
    if (got == 0) {
        why = "line 1: no header row";
        return false;
    }
    bool headerok = head.fields.size() == 20;
    for (std::size_t k = 0; headerok && k < 20; ++k) headerok = lower(trimmed(head.fields[k])) == CSVCOLUMNS[k];
    if (!headerok) {
        std::string names;
        for (const char* c : CSVCOLUMNS) names += (names.empty() ? "" : ",") + std::string(c);
        why = "line " + std::to_string(head.line) + ": the header row is not " + names;
        return false;
    }
    std::map<long, long> seen;  // account -> line
    rows.clear();
    CsvRecord rec;
    for (;;) {
        got = nextrow(reader, rec, why);
        if (reader.error != 0) return unreadable(reader.error);
        if (got < 0) return false;
        if (got == 0) break;
        std::string at = "line " + std::to_string(rec.line) + ": ";
        if (static_cast<long>(rows.size()) >= MAXACCOUNTS) {
            why = at + "more than " + std::to_string(MAXACCOUNTS) + " accounts";
            return false;
        }
        if (rec.fields.size() != 20) {
            why = at + std::to_string(rec.fields.size()) + " fields, 20 expected";
            return false;
        }
        LedgerRow row;
        row.line = rec.line;
        std::string reason;
        if (!accountnumber(rec.fields[0], row.cents, reason)) {
            why = at + reason;
            return false;
        }
        auto earlier = seen.find(row.cents);
        if (earlier != seen.end()) {
            why = at + "account " + accountkey(row.cents) + " repeats the account of line " +
                  std::to_string(earlier->second);
            return false;
        }
        seen[row.cents] = rec.line;
        if (!accountname(rec.fields[1], row.name, reason)) {
            why = at + reason;
            return false;
        }
        for (std::size_t k = 0; k < 18; ++k) {
            DecimalReal& target = k < 6 ? row.amounts[k] : row.budgets[k - 6];
            if (!amount(rec.fields[2 + k], target, reason)) {
                why = at + reason + " in column " + CSVCOLUMNS[2 + k];
                return false;
            }
        }
        long length = 0;
        accountrecord(row, length);
        if (length > ACCTLEN - 2) {
            why = at + "the name does not fit the " + std::to_string(ACCTLEN) + "-byte record (" +
                  std::to_string(length - (ACCTLEN - 2)) + " bytes too long)";
            return false;
        }
        rows.push_back(row);
    }
    return true;
}
