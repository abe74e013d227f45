// The .ods package: a zip container of the document's XML parts, built with libzip.
//
// Entries in this order: "mimetype" (first, stored uncompressed, no extra field,
// so that the type can be read at a fixed offset), META-INF/manifest.xml,
// content.xml, styles.xml, meta.xml (deflated).
#pragma once

#include <string>
#include <string_view>

#include "qvsheet.h"

/// The bytes of the package for the sheet, its table named `name`. Returns true
/// and sets `bytes`; false with a reason in `error` when the container library
/// fails (out of memory).
bool odspackage(const QvSheet& sheet, std::string_view name, std::string& bytes, std::string& error);

/// Replaces the entry `entry` of the zip container in `bytes` (deflated, the
/// other entries kept as they are) with `text`. Returns true; false with a
/// reason in `error` when the container cannot be read or has no such entry.
bool zipreplace(std::string& bytes, const char* entry, const std::string& text, std::string& error);

/// The text of the entry `entry` of the zip container in `bytes`. Returns true;
/// false with a reason in `error`.
bool zipread(const std::string& bytes, const char* entry, std::string& text, std::string& error);

/// Removes the entry `entry` from the zip container in `bytes` (the other
/// entries kept as they are). Returns true; false with a reason in `error` when
/// the container cannot be read or has no such entry.
bool zipremove(std::string& bytes, const char* entry, std::string& error);
