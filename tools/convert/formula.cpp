// Left-to-right formulas into a tree, and the tree's two spellings.
//
// A recursive descent over the formula: comparison, then arithmetic, then a
// signed operand, then a primary; each adds its node and returns its index, or
// -1 with `bad` set on the reader when the formula cannot be read. Every nesting
// level goes through `comparison`, which counts the depth.
#include "formula.h"

#include <cstddef>

#include "qvtext.h"

namespace {

struct FormulaReader {
    std::string_view text;
    std::size_t pos = 0;
    int depth = 0;
    bool bad = false;
    Formula* formula = nullptr;
};

int comparison(FormulaReader& r);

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

int fail(FormulaReader& r) {
    r.bad = true;
    return -1;
}

int addnode(FormulaReader& r, FormulaNode node) {
    r.formula->nodes.push_back(std::move(node));
    return static_cast<int>(r.formula->nodes.size()) - 1;
}

int addnode(FormulaReader& r, int kind, std::vector<int> operands) {
    FormulaNode node;
    node.kind = kind;
    node.operands = std::move(operands);
    return addnode(r, std::move(node));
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
bool arguments(FormulaReader& r, int count, std::vector<int>& list) {
    if (peek(r) != '(') return fail(r), false;
    ++r.pos;
    for (;;) {
        int arg = comparison(r);
        if (r.bad) return false;
        list.push_back(arg);
        int taken = static_cast<int>(list.size());
        if (count > 0 && taken == count) break;
        if (peek(r) != ',') {
            if (count > 0) return fail(r), false;
            break;
        }
        ++r.pos;
    }
    if (!closeparen(r)) return fail(r), false;
    return true;
}

int function(FormulaReader& r) {
    ++r.pos;  // the "@"
    std::size_t start = r.pos;
    while (r.pos < r.text.size() && r.text[r.pos] >= 'A' && r.text[r.pos] <= 'Z') ++r.pos;
    std::string_view name = r.text.substr(start, r.pos - start);
    int kind = -1, count = 0;
    if (name == "NA") return addnode(r, FNA, {});
    if (name == "SUM") kind = FSUM, count = 0;
    if (name == "IF") kind = FIF, count = 3;
    if (name == "ISNA") kind = FISNA, count = 1;
    if (kind < 0) return fail(r);
    std::vector<int> list;
    if (!arguments(r, count, list)) return -1;
    return addnode(r, kind, std::move(list));
}

int primary(FormulaReader& r) {
    char c = peek(r);
    if ((c >= '0' && c <= '9') || c == '.') {
        std::size_t length = numberlength(r.text, r.pos);
        FormulaNode node;
        node.kind = FNUMBER;
        node.text = numbertext(r.text.substr(r.pos, length));
        r.pos += length;
        if (node.text.empty()) return fail(r);
        return addnode(r, std::move(node));
    }
    if (c >= 'A' && c <= 'Z') {
        FormulaNode node;
        node.kind = FREFERENCE;
        if (!readreference(r.text, r.pos, node.column, node.row)) return fail(r);
        return addnode(r, std::move(node));
    }
    if (c == '(') {
        ++r.pos;
        int inner = comparison(r);
        if (r.bad) return -1;
        if (!closeparen(r)) return fail(r);
        return addnode(r, FGROUP, {inner});
    }
    if (c == '@') return function(r);
    return fail(r);
}

// A primary after any run of unary signs; an odd number of minus signs negates.
int signedoperand(FormulaReader& r) {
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
    int operand = primary(r);
    if (r.bad) return -1;
    return negative ? addnode(r, FNEGATE, {operand}) : operand;
}

// Operands joined by + - * / taken from left to right.
int arithmetic(FormulaReader& r) {
    int sofar = signedoperand(r);
    if (r.bad) return -1;
    for (;;) {
        char op = peek(r);
        if (op != '+' && op != '-' && op != '*' && op != '/') break;
        ++r.pos;
        int operand = signedoperand(r);
        if (r.bad) return -1;
        FormulaNode node;
        node.kind = FARITHMETIC;
        node.op = op;
        node.operands = {sofar, operand};
        sofar = addnode(r, std::move(node));
    }
    return sofar;
}

int comparison(FormulaReader& r) {
    if (++r.depth > FORMULADEPTH) return fail(r);
    int sofar = arithmetic(r);
    while (!r.bad) {
        std::string op = relation(r);
        if (op.empty()) break;
        int right = arithmetic(r);
        if (r.bad) break;
        FormulaNode node;
        node.kind = FCOMPARE;
        node.text = op;
        node.operands = {sofar, right};
        sofar = addnode(r, std::move(node));
    }
    --r.depth;
    return r.bad ? -1 : sofar;
}

// How a spelling writes references and separates arguments.
struct Dialect {
    bool open;  // OpenFormula: "[.A1]" and ";"; otherwise Excel: "A1" and ","
};

std::string spell(const Formula& f, int index, const Dialect& d);

std::string call(const Formula& f, const FormulaNode& n, const char* name, const Dialect& d) {
    std::string out = std::string(name) + "(";
    for (std::size_t k = 0; k < n.operands.size(); ++k) {
        if (k > 0) out += d.open ? ';' : ',';
        out += spell(f, n.operands[k], d);
    }
    return out + ")";
}

std::string spell(const Formula& f, int index, const Dialect& d) {
    const FormulaNode& n = f.nodes[static_cast<std::size_t>(index)];
    switch (n.kind) {
    case FNUMBER:
        return n.text;
    case FREFERENCE: {
        std::string name = columnname(n.column) + std::to_string(n.row);
        return d.open ? "[." + name + "]" : name;
    }
    case FNEGATE:
        return "-" + spell(f, n.operands[0], d);
    case FGROUP:
        return "(" + spell(f, n.operands[0], d) + ")";
    case FARITHMETIC:
    case FCOMPARE: {
        // A run of operators is walked along its left operands, not recursed
        // into, so that a long formula needs no deep stack. Left to right: what
        // came before a * or / is put in parentheses when its last operator was
        // + or -, and what came before a comparison when it was a comparison; a
        // negated right operand is put in parentheses too.
        std::vector<int> run;
        std::string out = spell(f, leftrun(f, index, run), d);
        bool wrap = false;
        for (std::size_t j = run.size(); j-- > 0;) {
            const FormulaNode& m = f.nodes[static_cast<std::size_t>(run[j])];
            bool product = m.kind == FARITHMETIC && (m.op == '*' || m.op == '/');
            if (wrap && (product || m.kind == FCOMPARE)) out = "(" + out + ")";
            out += m.kind == FARITHMETIC ? std::string(1, m.op) : m.text;
            std::string right = spell(f, m.operands[1], d);
            if (m.kind == FARITHMETIC && f.nodes[static_cast<std::size_t>(m.operands[1])].kind == FNEGATE)
                right = "(" + right + ")";
            out += right;
            wrap = m.kind == FCOMPARE || !product;
        }
        return out;
    }
    case FSUM:
        return call(f, n, "SUM", d);
    case FIF:
        return call(f, n, "IF", d);
    case FISNA:
        return call(f, n, "ISNA", d);
    default:
        return "NA()";
    }
}

}  // namespace

bool readformula(std::string_view text, Formula& formula) {
    formula = Formula();
    FormulaReader r;
    r.text = text;
    r.formula = &formula;
    int root = comparison(r);
    if (r.bad || !atend(r)) {
        formula = Formula();
        return false;
    }
    formula.root = root;
    return true;
}

int leftrun(const Formula& formula, int index, std::vector<int>& run) {
    const int kind = formula.nodes[static_cast<std::size_t>(index)].kind;
    int k = index;
    while (formula.nodes[static_cast<std::size_t>(k)].kind == kind) {
        run.push_back(k);
        k = formula.nodes[static_cast<std::size_t>(k)].operands[0];
    }
    return k;
}

std::string openformula(const Formula& formula) {
    if (formula.root < 0) return {};
    return "of:=" + spell(formula, formula.root, Dialect{true});
}

std::string excelformula(const Formula& formula) {
    if (formula.root < 0) return {};
    return "=" + spell(formula, formula.root, Dialect{false});
}

std::string openformula(std::string_view text) {
    Formula formula;
    if (!readformula(text, formula)) return {};
    return openformula(formula);
}
