// The converter's look at a finished document before it replaces anything: the
// libraries that build it do not all report their failed writes, so what they
// made is read back whole.
#pragma once

#include <string>

/// Checks the bytes of a zip package (.ods, .xlsx): the container opens, every
/// entry reads back whole with its CRC, and every XML part (a name ending in .xml
/// or .rels) is well-formed XML. Returns true; false with what is wrong in `why`
/// (naming the entry).
bool checkpackage(const std::string& bytes, std::string& why);

/// Checks a flat XML document (.fods): well-formed. Returns true; false with
/// what is wrong in `why`.
bool checkflat(const std::string& bytes, std::string& why);

/// The largest part of a workbook the converter reads (64 MiB).
constexpr std::size_t PARTMAX = 64u << 20;

/// Reads the entry `name` of a zip package whole into `text`, refusing one whose
/// directory gives it more than `limit` bytes. Returns 1; 0 when the package has
/// no such entry; -1 with what is wrong in `why` (the container does not open,
/// the entry is too large or does not read back).
int packagepart(const std::string& bytes, const std::string& name, std::size_t limit, std::string& text,
                std::string& why);
