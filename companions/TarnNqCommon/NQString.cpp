#include <TarnNqCommon/NQString.h>

#include <utility>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation {

NQString::NQString() = default;
NQString::NQString(const wchar_t* source) : text(source != nullptr ? source : L"") {}
NQString::NQString(std::wstring source) : text(std::move(source)) {}
NQString::NQString(const NQString& other) = default;
NQString::NQString(NQString&& other) noexcept = default;
NQString& NQString::operator=(const NQString& other) = default;
NQString& NQString::operator=(NQString&& other) noexcept = default;
NQString::~NQString() = default;

const wchar_t* NQString::getWString() const { return text.c_str(); }
std::size_t NQString::getLength() const { return text.size(); }
bool NQString::isEmpty() const { return text.empty(); }
bool NQString::operator==(const NQString& other) const { return text == other.text; }

NQBuffer<NQString> NQString::split(const NQString& separator) const {
  if (text.empty()) {
    return {};
  }
  if (separator.text.empty()) {
    NQBuffer<NQString> whole(1);
    whole[0] = *this;
    return whole;
  }
  // Find the piece boundaries first so the buffer is allocated once at its final size.
  std::vector<std::pair<std::size_t, std::size_t>> bounds; // (begin, length)
  std::size_t begin = 0;
  for (;;) {
    const std::size_t found = text.find(separator.text, begin);
    if (found == std::wstring::npos) {
      bounds.emplace_back(begin, text.size() - begin);
      break;
    }
    bounds.emplace_back(begin, found - begin);
    begin = found + separator.text.size();
  }
  NQBuffer<NQString> pieces(bounds.size());
  for (std::uint32_t i = 0; i < pieces.count; ++i) {
    pieces[i].text.assign(text, bounds[i].first, bounds[i].second);
  }
  return pieces;
}

} // namespace Tarnwick::Vistrelle::Foundation
