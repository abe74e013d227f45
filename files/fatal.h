// The fatal error of the record-file and number layer: CR LF, "ERROR ", a
// two-letter code, " AT IP ", four hexadecimal digits that identify the failing
// statement, "H"; the program ends with status 1 without closing its files.
#pragma once

#include "console/basics.h"

/// The place of a statement in the program's source, taken where a statement is
/// issued (as a default argument, like std::source_location, which not every
/// compiler of the fuzz build provides).
struct Statement {
    const char* file = "";
    unsigned lineno = 0;
    /// The place of the code that calls this (through a default argument).
    static constexpr Statement current(const char* f = __builtin_FILE(), unsigned l = __builtin_LINE()) {
        return Statement{f, l};
    }
    constexpr const char* file_name() const { return file; }
    constexpr unsigned line() const { return lineno; }
};

/// Shows the fatal error for `code` at the statement `where` and ends the
/// program (status 1). Returns 1 only when a test replaced the program's end.
Int fatalerror(const char* code, Statement where = Statement::current());

/// The four hexadecimal digits that identify a statement.
Text statementip(Statement where);
