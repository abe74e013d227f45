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
