// The fatal error of the record-file and number layer: CR LF, "ERROR ", a
// two-letter code, " AT IP ", four hexadecimal digits that identify the failing
// statement, "H"; the program ends with status 1 without closing its files.
#pragma once

#include <source_location>

#include "console/basics.h"

/// Shows the fatal error for `code` at the statement `where` and ends the
/// program (status 1). Returns 1 only when a test replaced the program's end.
Int fatalerror(const char* code, std::source_location where = std::source_location::current());

/// The four hexadecimal digits that identify a statement.
Text statementip(std::source_location where);
