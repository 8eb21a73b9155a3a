#pragma once

// Looking a column up by its name in a header row: the one rule for every reader of the family. Internal: not
// installed.

#include <cstddef>
#include <optional>
#include <string_view>

namespace Tarnwick::Vistrelle::Foundation::detail {

// The number of the first field of `header` (any range of fields convertible to std::string_view) whose text
// equals `name` byte for byte; none when no field does.
template <class Fields>
std::optional<std::size_t> findColumn(const Fields& header, std::string_view name) {
  std::size_t index = 0;
  for (const auto& field : header) {
    if (std::string_view(field) == name) {
      return index;
    }
    ++index;
  }
  return std::nullopt;
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
