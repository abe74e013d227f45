// The value a cell holds for the formulas that refer to it, and the value a
// formula computes.
#pragma once

#include <string>

#include "exact.h"

enum ValueKind : int {
    VALEMPTY = 0,  ///< an empty cell
    VALNUMBER,     ///< number
    VALTEXT,       ///< text: a label's text
    VALERROR,      ///< text: the error as the spreadsheets show it ("#N/A")
};

struct CellValue {
    int kind = VALEMPTY;
    Exact number;
    std::string text;
};

/// The errors a formula can give, as LibreOffice and Excel show them (a circle
/// of cells has no Excel form: it is shown as LibreOffice shows it).
constexpr const char* ERRNA = "#N/A";
constexpr const char* ERRDIV0 = "#DIV/0!";
constexpr const char* ERRVALUE = "#VALUE!";
constexpr const char* ERRNUM = "#NUM!";
constexpr const char* ERRCIRCLE = "Err:522";
