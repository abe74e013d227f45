// The evaluation of a sheet's formulas, in the order their references need.
//
// First a walk over every reference a formula holds orders the formula cells so
// that a cell comes after the cells it refers to (where a circle allows); then
// each cell is computed in that order. A reference to a cell not yet computed
// (only inside a circle) computes it at once; a reference to a cell being
// computed closes a circle.
#include "evaluate.h"

#include <cstddef>
#include <utility>

namespace {

// The most cells computed inside one another before a reference is taken as a
// circle: only references that close back along a circle nest at all, and each
// may nest FORMULADEPTH deep, so this keeps the stack small.
constexpr std::size_t DEEPEST = 32;

enum CellState : char { PENDING = 0, COMPUTING, DONE };

struct Operand {
    CellValue value;
    bool reference = false;  // the value of a cell referred to, not computed here
};

struct Evaluator {
    QvSheet* sheet = nullptr;
    std::vector<char> state;
    std::vector<std::size_t> computing;  // the cells being computed, outermost first
    std::vector<char> incircle;
    std::vector<std::string> circle;
};

std::size_t cellindex(int row, int column) {
    return static_cast<std::size_t>((row - 1) * SHEETCOLUMNS + (column - 1));
}

std::string cellname(std::size_t index) {
    return columnname(static_cast<int>(index % SHEETCOLUMNS) + 1) + std::to_string(index / SHEETCOLUMNS + 1);
}

CellValue failed(const char* error) {
    CellValue v;
    v.kind = VALERROR;
    v.text = error;
    return v;
}

CellValue numeric(const Exact& number) {
    if (exactoverflows(number)) return failed(ERRNUM);
    CellValue v;
    v.kind = VALNUMBER;
    v.number = exactflush(number);
    return v;
}

// A value as a number for arithmetic: empty is 0, a label a plain number or
// #VALUE!, an error itself.
CellValue asnumber(const CellValue& v) {
    if (v.kind == VALEMPTY) return numeric(Exact());
    if (v.kind != VALTEXT) return v;
    std::size_t first = v.text.find_first_not_of(' ');
    std::size_t last = v.text.find_last_not_of(' ');
    std::string number = first == std::string::npos ? std::string()
                                                     : numbertext(std::string_view(v.text).substr(first, last - first + 1));
    if (number.empty()) return failed(ERRVALUE);
    return numeric(exactparse(number));
}

void compute(Evaluator& e, std::size_t index);

bool isna(const CellValue& v) { return v.kind == VALERROR && v.text.compare(ERRNA) == 0; }

CellValue referred(Evaluator& e, int row, int column) {
    std::size_t index = cellindex(row, column);
    const QvCell& cell = e.sheet->cells[index];
    CellValue v;
    switch (cell.kind) {
    case CELLNUMBER:
        return numeric(exactparse(cell.value));
    case CELLLABEL:
    case CELLTEXT:
        v.kind = VALTEXT;
        v.text = cell.value;
        return v;
    case CELLFORMULA:
        if (e.state[index] == COMPUTING) {
            for (std::size_t k = e.computing.size(); k-- > 0;) {
                e.incircle[e.computing[k]] = 1;
                if (e.computing[k] == index) break;
            }
            return failed(ERRCIRCLE);
        }
        if (e.state[index] == PENDING) {
            if (e.computing.size() >= DEEPEST) return failed(ERRCIRCLE);
            compute(e, index);
        }
        return cell.result;
    default:
        return v;
    }
}

// Letters in order, lower case before upper case where they differ only in case.
int textorder(const std::string& a, const std::string& b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t k = 0; k < n; ++k) {
        unsigned char x = static_cast<unsigned char>(fold(a[k])), y = static_cast<unsigned char>(fold(b[k]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t k = 0; k < n; ++k)
        if (a[k] != b[k]) return a[k] >= 'a' && a[k] <= 'z' ? -1 : 1;
    return 0;
}

CellValue arithmetic(const CellValue& left, char op, const CellValue& right) {
    if (left.kind == VALERROR) return left;
    if (right.kind == VALERROR) return right;
    CellValue a = asnumber(left), b = asnumber(right);
    if (a.kind == VALERROR) return a;
    if (b.kind == VALERROR) return b;
    switch (op) {
    case '+': return numeric(exactadd(a.number, b.number));
    case '-': return numeric(exactsubtract(a.number, b.number));
    case '*': return numeric(exactmultiply(a.number, b.number));
    default: {
        Exact q;
        if (!exactdivide(a.number, b.number, q)) return failed(ERRDIV0);
        return numeric(q);
    }
    }
}

CellValue comparison(const CellValue& left, const std::string& op, const CellValue& right) {
    if (left.kind == VALERROR) return left;
    if (right.kind == VALERROR) return right;
    int order = 0;
    bool lefttext = left.kind == VALTEXT, righttext = right.kind == VALTEXT;
    if (lefttext || righttext) {
        if (lefttext && right.kind == VALNUMBER) {
            order = 1;
        } else if (righttext && left.kind == VALNUMBER) {
            order = -1;
        } else {
            order = textorder(left.text, right.text);  // an empty cell has the empty text
            if (order == 0 && left.text != right.text) order = 1;
        }
    } else {
        order = exactcompare(left.number, right.number);  // an empty cell holds 0
    }
    bool holds = op == "=" ? order == 0 : op == "<>" ? order != 0 : op == "<" ? order < 0 : op == ">" ? order > 0
                 : op == "<=" ? order <= 0 : order >= 0;
    return numeric(exactint(holds ? 1 : 0));
}

Operand evaluate(Evaluator& e, const Formula& f, int index) {
    const FormulaNode& n = f.nodes[static_cast<std::size_t>(index)];
    Operand out;
    switch (n.kind) {
    case FNUMBER:
        out.value = numeric(exactparse(n.text));
        return out;
    case FREFERENCE:
        out.value = referred(e, n.row, n.column);
        out.reference = true;
        return out;
    case FGROUP:
        return evaluate(e, f, n.operands[0]);
    case FNEGATE: {
        CellValue v = asnumber(evaluate(e, f, n.operands[0]).value);
        out.value = v.kind == VALERROR ? v : numeric(exactnegate(v.number));
        return out;
    }
    case FARITHMETIC:
    case FCOMPARE: {
        // A run of operators, walked along its left operands (see the spelling);
        // every operand is computed, as the spreadsheets do.
        std::vector<int> run;
        CellValue sofar = evaluate(e, f, leftrun(f, index, run)).value;
        for (std::size_t j = run.size(); j-- > 0;) {
            const FormulaNode& m = f.nodes[static_cast<std::size_t>(run[j])];
            CellValue right = evaluate(e, f, m.operands[1]).value;
            sofar = m.kind == FARITHMETIC ? arithmetic(sofar, m.op, right) : comparison(sofar, m.text, right);
        }
        out.value = sofar;
        return out;
    }
    case FSUM: {
        Exact total;
        CellValue error;
        for (int arg : n.operands) {
            Operand v = evaluate(e, f, arg);
            if (error.kind == VALERROR) continue;
            if (v.value.kind == VALERROR) {
                error = v.value;
            } else if (v.value.kind == VALNUMBER) {
                total = exactadd(total, v.value.number);
            } else if (!v.reference && v.value.kind == VALTEXT) {
                CellValue number = asnumber(v.value);
                if (number.kind == VALERROR) error = number;
                else total = exactadd(total, number.number);
            }
        }
        out.value = error.kind == VALERROR ? error : numeric(total);
        return out;
    }
    case FIF: {
        CellValue condition = evaluate(e, f, n.operands[0]).value;
        if (condition.kind != VALERROR) condition = asnumber(condition);
        if (condition.kind == VALERROR) {
            out.value = condition;
            return out;
        }
        return evaluate(e, f, n.operands[exactiszero(condition.number) ? 2 : 1]);
    }
    case FISNA: {
        Operand arg = evaluate(e, f, n.operands[0]);
        out.value = numeric(exactint(isna(arg.value) ? 1 : 0));
        return out;
    }
    default:
        out.value = failed(ERRNA);
        return out;
    }
}

void compute(Evaluator& e, std::size_t index) {
    QvCell& cell = e.sheet->cells[index];
    e.state[index] = COMPUTING;
    e.computing.push_back(index);
    CellValue v = evaluate(e, cell.formula, cell.formula.root).value;
    e.computing.pop_back();
    e.state[index] = DONE;
    if (v.kind == VALEMPTY) v = numeric(Exact());
    if (e.incircle[index]) {
        v = failed(ERRCIRCLE);
        e.circle.push_back(cellname(index));
    }
    cell.result = std::move(v);
}

// The formula cells in an order where each comes after the cells it refers to,
// but where a circle makes that impossible: a depth-first walk, kept on a list
// of its own rather than the call stack.
std::vector<std::size_t> order(const QvSheet& sheet) {
    std::vector<char> seen(sheet.cells.size(), 0);
    std::vector<std::size_t> out;
    std::vector<std::pair<std::size_t, std::size_t>> walk;  // cell, next node to look at
    for (std::size_t start = 0; start < sheet.cells.size(); ++start) {
        if (sheet.cells[start].kind != CELLFORMULA || seen[start]) continue;
        seen[start] = 1;
        walk.emplace_back(start, 0);
        while (!walk.empty()) {
            auto& [cell, next] = walk.back();
            const std::vector<FormulaNode>& nodes = sheet.cells[cell].formula.nodes;
            bool descended = false;
            while (!descended && next < nodes.size()) {
                const FormulaNode& node = nodes[next++];
                if (node.kind != FREFERENCE) continue;
                std::size_t to = cellindex(node.row, node.column);
                if (sheet.cells[to].kind == CELLFORMULA && !seen[to]) {
                    seen[to] = 1;
                    walk.emplace_back(to, 0);
                    descended = true;
                }
            }
            if (!descended) {
                out.push_back(walk.back().first);
                walk.pop_back();
            }
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> evaluatesheet(QvSheet& sheet) {
    Evaluator e;
    e.sheet = &sheet;
    e.state.assign(sheet.cells.size(), PENDING);
    e.incircle.assign(sheet.cells.size(), 0);
    for (std::size_t index : order(sheet))
        if (e.state[index] == PENDING) compute(e, index);
    return e.circle;
}
