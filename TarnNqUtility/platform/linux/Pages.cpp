// Linux: advice about the pages of large buffers (madvise).
#include <TarnNqUtility/platform/Pages.h>

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

namespace {

// The whole pages inside [begin, begin + size): false when there are none.
bool wholePages(void* begin, std::size_t size, char*& first, std::size_t& length) noexcept {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t start = (from + page - 1) / page * page;
  const std::uintptr_t end = (from + size) / page * page;
  if (page == 0 || end <= start) {
    return false;
  }
  first = static_cast<char*>(begin) + (start - from); // stays a pointer derived from `begin`
  length = end - start;
  return true;
}

} // namespace

void prefaultForWriting(void* begin, std::size_t size) noexcept {
#if defined(MADV_POPULATE_WRITE)
  char* first = nullptr;
  std::size_t length = 0;
  if (wholePages(begin, size, first, length)) {
    (void)madvise(first, length, MADV_POPULATE_WRITE); // kernels before 5.14 refuse it: the writes fault instead
  }
#else
  (void)begin;
  (void)size;
#endif
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
