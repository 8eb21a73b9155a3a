// The part of the thread calls that every OS shares.
#include <TarnNqUtility/platform/Threads.h>

namespace Tarnwick::Vistrelle::Foundation::detail {

std::size_t utf8PrefixLength(const char* name, std::size_t capacity) noexcept {
  std::size_t length = 0;
  while (length < capacity && name[length] != '\0') {
    ++length;
  }
  if (name[length] == '\0') {
    return length;
  }
  // Cut: step back over continuation bytes (10xxxxxx) to the start of the character that did not fit.
  while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0u) == 0x80u) {
    --length;
  }
  return length;
}

} // namespace Tarnwick::Vistrelle::Foundation::detail
