// Formulas of sheet lines: read once into a small tree, spelled from it for
// OpenDocument and for Excel, and evaluated from it (evaluate.h).
//
// The partner spreadsheet reads a formula strictly from left to right: there is
// no precedence between + - * /, so "1+2*3" is 9; a comparison (= < > <= >= <>)
// compares the whole arithmetic on each of its sides; closing parentheses left
// open at the end of a formula are supplied. Its parts are numbers, cell
// references (A1 to BK253), parentheses, unary minus and plus, and the functions
// @SUM(list), @IF(condition,then,else), @ISNA(value) and @NA. Blanks between the
// parts are allowed.
//
// The tree holds that reading: an arithmetic node's left operand is everything
// before its operator, its right operand one signed operand; parentheses of the
// formula stay as group nodes. The spellings name the same computation under the
// usual precedence: they put in the parentheses that left-to-right order implies
// ("(1+2)*3"), close what was left open, and write the functions as SUM, IF,
// ISNA and NA(); OpenFormula writes references as "[.A1]" and lists with ";",
// Excel as "A1" and ",".
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// The deepest nesting of parentheses and function calls read; deeper formulas
/// are not read (the template's own formulas nest four deep).
constexpr int FORMULADEPTH = 64;

enum FormulaKind : int {
    FNUMBER = 0,  ///< text: the number as numbertext() gives it
    FREFERENCE,   ///< row, column
    FNEGATE,      ///< one operand
    FGROUP,       ///< one operand in parentheses
    FARITHMETIC,  ///< op: + - * /; left and right operand
    FCOMPARE,     ///< text: = <> < > <= >=; left and right side
    FSUM,         ///< one or more arguments
    FIF,          ///< condition, then, else
    FISNA,        ///< one argument
    FNA,
};

struct FormulaNode {
    int kind = FNUMBER;
    char op = 0;
    int row = 0, column = 0;
    std::string text;
    std::vector<int> operands;  ///< indexes into Formula::nodes
};

struct Formula {
    std::vector<FormulaNode> nodes;
    int root = -1;  ///< -1: no formula read
};

/// Reads the formula text into `formula`. Returns false (and leaves no root)
/// when it cannot be read: an unknown function, a malformed or out-of-sheet
/// reference, a stray byte, a missing argument, nesting deeper than FORMULADEPTH.
bool readformula(std::string_view text, Formula& formula);

/// A run of operators of one kind (FARITHMETIC or FCOMPARE) from node `index`
/// along its left operands: fills `run` with the run's nodes, outermost first,
/// and returns the first operand of the innermost one. Walked, not recursed into,
/// so that a long formula needs no deep stack.
int leftrun(const Formula& formula, int index, std::vector<int>& run);

/// The OpenFormula text of a formula read, "of:=" first ("of:=SUM([.D8];[.G8])").
std::string openformula(const Formula& formula);
/// The Excel text of a formula read, "=" first ("=SUM(D8,G8)").
std::string excelformula(const Formula& formula);

/// The OpenFormula text of a formula text ("@SUM(D8,G8)" gives
/// "of:=SUM([.D8];[.G8])"); the empty text when it cannot be read.
std::string openformula(std::string_view text);
