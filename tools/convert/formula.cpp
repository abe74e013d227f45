// Left-to-right formulas to OpenFormula.
//
// A recursive descent over the formula: comparison, then arithmetic, then a
// signed operand, then a primary; each returns its OpenFormula text and sets
// `bad` on the reader when the formula cannot be read. Every nesting level goes
// through `comparison`, which counts the depth.
#include "formula.h"

#include <cstddef>

#include "qvtext.h"

namespace {

struct FormulaReader {
    std::string_view text;
    std::size_t pos = 0;
    int depth = 0;
    bool bad = false;
};

std::string comparison(FormulaReader& r);

void skipblanks(FormulaReader& r) {
    while (r.pos < r.text.size() && r.text[r.pos] == ' ') ++r.pos;
}

char peek(FormulaReader& r) {
    skipblanks(r);
    return r.pos < r.text.size() ? r.text[r.pos] : '\0';
}

bool atend(FormulaReader& r) {
    skipblanks(r);
    return r.pos >= r.text.size();
}

std::string fail(FormulaReader& r) {
    r.bad = true;
    return {};
}

// A closing parenthesis, or the end of the formula, which supplies it.
bool closeparen(FormulaReader& r) {
    if (atend(r)) return true;
    if (r.text[r.pos] != ')') return false;
    ++r.pos;
    return true;
}

// The comparison operator at the reader, moved past; the empty text if none.
std::string relation(FormulaReader& r) {
    char c = peek(r);
    if (c != '=' && c != '<' && c != '>') return {};
    ++r.pos;
    char d = r.pos < r.text.size() ? r.text[r.pos] : '\0';
    if ((c == '<' && (d == '=' || d == '>')) || (c == '>' && d == '=')) {
        ++r.pos;
        return std::string{c, d};
    }
    return std::string{c};
}

// The arguments of a function after its name: "(" a "," b ... ")". A count of 0
// takes a list of one or more.
std::string arguments(FormulaReader& r, int count) {
    if (peek(r) != '(') return fail(r);
    ++r.pos;
    std::string list;
    int taken = 0;
    for (;;) {
        std::string arg = comparison(r);
        if (r.bad) return {};
        if (taken > 0) list += ';';
        list += arg;
        ++taken;
        if (count > 0 && taken == count) break;
        if (peek(r) != ',') {
            if (count > 0) return fail(r);
            break;
        }
        ++r.pos;
    }
    if (!closeparen(r)) return fail(r);
    return "(" + list + ")";
}

std::string function(FormulaReader& r) {
    ++r.pos;  // the "@"
    std::size_t start = r.pos;
    while (r.pos < r.text.size() && r.text[r.pos] >= 'A' && r.text[r.pos] <= 'Z') ++r.pos;
    std::string_view name = r.text.substr(start, r.pos - start);
    if (name == "NA") return "NA()";
    if (name == "SUM") return "SUM" + arguments(r, 0);
    if (name == "IF") return "IF" + arguments(r, 3);
    if (name == "ISNA") return "ISNA" + arguments(r, 1);
    return fail(r);
}

std::string primary(FormulaReader& r) {
    char c = peek(r);
    if ((c >= '0' && c <= '9') || c == '.') {
        std::size_t length = numberlength(r.text, r.pos);
        std::string number = numbertext(r.text.substr(r.pos, length));
        r.pos += length;
        if (number.empty()) return fail(r);
        return number;
    }
    if (c >= 'A' && c <= 'Z') {
        int column = 0, row = 0;
        if (!readreference(r.text, r.pos, column, row)) return fail(r);
        return "[." + columnname(column) + std::to_string(row) + "]";
    }
    if (c == '(') {
        ++r.pos;
        std::string inner = comparison(r);
        if (r.bad) return {};
        if (!closeparen(r)) return fail(r);
        return "(" + inner + ")";
    }
    if (c == '@') {
        std::string call = function(r);
        if (r.bad) return {};
        return call;
    }
    return fail(r);
}

// A primary after any run of unary signs; an odd number of minus signs negates.
std::string signedoperand(FormulaReader& r) {
    bool negative = false;
    for (;;) {
        char c = peek(r);
        if (c == '-') {
            negative = !negative;
        } else if (c != '+') {
            break;
        }
        ++r.pos;
    }
    std::string operand = primary(r);
    if (r.bad) return {};
    return negative ? "-" + operand : operand;
}

// Operands joined by + - * / taken from left to right: the text so far is put in
// parentheses before a * or / whenever its last operator was + or -.
std::string arithmetic(FormulaReader& r) {
    std::string sofar = signedoperand(r);
    if (r.bad) return {};
    bool additive = false;
    for (;;) {
        char op = peek(r);
        if (op != '+' && op != '-' && op != '*' && op != '/') break;
        ++r.pos;
        std::string operand = signedoperand(r);
        if (r.bad) return {};
        if (operand[0] == '-') operand = "(" + operand + ")";
        if (op == '*' || op == '/') {
            if (additive) sofar = "(" + sofar + ")";
            additive = false;
        } else {
            additive = true;
        }
        sofar += op;
        sofar += operand;
    }
    return sofar;
}

std::string comparison(FormulaReader& r) {
    if (++r.depth > FORMULADEPTH) return fail(r);
    std::string sofar = arithmetic(r);
    bool compared = false;
    while (!r.bad) {
        std::string op = relation(r);
        if (op.empty()) break;
        std::string right = arithmetic(r);
        if (r.bad) break;
        if (compared) sofar = "(" + sofar + ")";
        sofar += op;
        sofar += right;
        compared = true;
    }
    --r.depth;
    return r.bad ? std::string() : sofar;
}

}  // namespace

std::string openformula(std::string_view formula) {
    FormulaReader r;
    r.text = formula;
    std::string translated = comparison(r);
    if (r.bad || !atend(r)) return {};
    return "of:=" + translated;
}
