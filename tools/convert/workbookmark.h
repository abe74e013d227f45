// The converter's mark in the workbooks it makes, and the look at an existing
// OUT that tells whether the converter made it.
//
// The mark is a workbook-wide name, GLQV_CONVERT, whose value is the text
// constant "glqv-convert 1" (1: the form of the workbooks it marks): in .xlsx a
// defined name (<definedName name="GLQV_CONVERT">"glqv-convert 1"</definedName>
// in xl/workbook.xml), in .ods and .fods a named expression
// (<table:named-expression table:name="GLQV_CONVERT" .../> in the content).
// Such names survive a save by the spreadsheet programs people use, and a
// conversion between the two formats, where document properties do not.
#pragma once

#include <string>

/// The name of the mark and its value, as a formula's text constant.
constexpr const char* MARKNAME = "GLQV_CONVERT";
constexpr const char* MARKVALUE = "glqv-convert 1";

/// What an existing file is to the converter.
enum { MARKFOREIGN, MARKMINE, MARKBROKEN };

/// Looks for the mark in the bytes of an existing workbook (`flat`: a flat XML
/// document; else a zip package, .xlsx or .ods, told apart by their parts).
/// MARKMINE when it is there; MARKFOREIGN when the file is a readable document
/// without it (or no document at all); MARKBROKEN with what is wrong in `why`
/// for a workbook the converter cannot read: a damaged package, an encrypted
/// workbook, a part larger than PARTMAX, a part not well-formed XML or holding a
/// document type declaration (entities are never expanded).
int workbookmark(const std::string& bytes, bool flat, std::string& why);
