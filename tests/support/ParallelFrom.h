#pragma once

// Forces the size from which the CSV parse and compose run in parallel, for the life of an object, through the
// text family's testing seam (the library's internal copy shows it); the tests and the parallel fuzz target use
// it to have small texts cut into many pieces, or, with `never`, to read them serially.

#include <TarnNqUtility/text/internal/CsvSplit.h>

#include <cstddef>
#include <limits>

namespace csvtest {

class ParallelFrom {
public:
  explicit ParallelFrom(std::size_t units)
      : before(Tarnwick::Vistrelle::Foundation::detail::setCsvParallelThresholdForTesting(units)) {}
  ParallelFrom(const ParallelFrom&) = delete;
  ParallelFrom& operator=(const ParallelFrom&) = delete;
  ~ParallelFrom() { Tarnwick::Vistrelle::Foundation::detail::setCsvParallelThresholdForTesting(before); }

  // A threshold no text reaches: the serial reading.
  static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

private:
  std::size_t before;
};

} // namespace csvtest
