// The Windows host's own face between its files: a host path as Windows' wide
// calls take it.
#pragma once

#include <string>

namespace dos {

/// The UTF-16 form of a UTF-8 host path, with "\" between its parts; "" for "".
std::wstring hostwide(const std::string& path);

}  // namespace dos
