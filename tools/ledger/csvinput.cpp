// Reading and checking the chart of accounts from its CSV file. Every refusal
// names the CSV line its row starts on.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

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

/// Splits the file into records: fields separated by commas, a field in double
/// quotes may hold commas, line ends and "" for a quote. FALSE with the reason for
/// a quoted field that is never closed.
bool splitcsv(const std::string& data, std::vector<CsvRecord>& out, std::string& why) {
    std::size_t i = 0;
    if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    long line = 1;
    while (i < data.size()) {
        CsvRecord rec;
        rec.line = line;
        std::string field;
        bool ended = false;
        while (!ended) {
            bool quoted = i < data.size() && data[i] == '"';
            if (quoted) {
                ++i;
                for (;;) {
                    if (i >= data.size()) {
                        why = "line " + std::to_string(rec.line) + ": a quoted field is not closed";
                        return false;
                    }
                    char c = data[i++];
                    if (c == '\n') ++line;
                    if (c == '"') {
                        if (i < data.size() && data[i] == '"') {
                            field += '"';
                            ++i;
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
                if (i >= data.size()) { ended = true; break; }
                char c = data[i++];
                if (c == ',') break;
                if (c == '\n' || c == '\r') {
                    if (c == '\r' && i < data.size() && data[i] == '\n') ++i;
                    ++line;
                    ended = true;
                    break;
                }
                if (closed) {
                    why = "line " + std::to_string(rec.line) + ": text after the closing quote of a field";
                    return false;
                }
                field += c;
            }
            rec.fields.push_back(field);
            field.clear();
        }
        bool blank = rec.fields.size() == 1 && rec.fields[0].empty();
        if (!blank) out.push_back(rec);
    }
    return true;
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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot read " + path;
        return false;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<CsvRecord> records;
    if (!splitcsv(data, records, why)) return false;
    if (records.empty()) {
        why = "line 1: no header row";
        return false;
    }
    const CsvRecord& head = records[0];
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
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& rec = records[r];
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
