#pragma once

// The check of a path that a CSV file is read from or written to. Internal: not installed.

#include <TarnNqUtility/platform/Files.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace Tarnwick::Vistrelle::Foundation::detail {

// Throws std::invalid_argument naming `call` when `path` cannot reach the system whole (see detail::isWholePath):
// opening it would open another file than the one named.
inline void requireWholePath(std::string_view path, const char* call) {
  if (!detail::isWholePath(path)) {
    throw std::invalid_argument(std::string(call) + ": the path holds a NUL byte, where the system would end it");
  }
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
