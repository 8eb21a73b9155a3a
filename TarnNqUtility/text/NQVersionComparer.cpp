/*
 * Splits both version strings into pieces, then ranks the first against the second by the leftmost
 * difference. The piece lists are temporaries of the constructor's initializer; only the resulting
 * enumerator outlives it.
 */
#include <TarnNqUtility/text/NQVersionComparer.h>

#include <TarnNqCommon/NQString.h>

#include <exception>
#include <vector>

namespace Tarnwick::Vistrelle::Foundation {

std::string_view toString(VersionComparison comparison) noexcept {
  switch (comparison) {
  case MajorUpdate:
    return "MajorUpdate";
  case MinorUpdate:
    return "MinorUpdate";
  case PatchUpdate:
    return "PatchUpdate";
  case SameVersion:
    return "SameVersion";
  case OlderVersion:
    return "OlderVersion";
  case InvalidVersion:
    return "InvalidVersion";
  }
  return {};
}

namespace {

std::vector<std::wstring> components(const std::wstring &version) {
  std::vector<std::wstring> pieces;
  const NQBuffer<NQString> split = NQString(version.c_str()).split(NQString(L"."));
  pieces.reserve(split.count);
  for (const NQString &piece : split) {
    pieces.emplace_back(piece.getWString());
  }
  return pieces;
}

VersionComparison compare(const std::vector<std::wstring> &candidate, const std::vector<std::wstring> &current) {
  const std::size_t shared = candidate.size() < current.size() ? candidate.size() : current.size();
  for (std::size_t i = 0; i != shared; ++i) {
    int a = 0;
    int b = 0;
    // Both pieces are converted before either is compared, so a bad one on either side decides:
    // "2" against "x" is InvalidVersion, not MajorUpdate.
    try {
      a = std::stoi(candidate[i]);
      b = std::stoi(current[i]);
    } catch (const std::exception &) {
      return InvalidVersion; // no digits, or outside the 32-bit range
    }
    if (a > b) {
      // Numbers, not text, are compared: for "1.10" against "1.9", 10 > 9 at i == 1 gives
      // MinorUpdate.
      return i == 0 ? MajorUpdate : i == 1 ? MinorUpdate : PatchUpdate;
    }
    if (a < b) {
      return OlderVersion;
    }
  }
  if (candidate.size() > current.size()) {
    // All shared pieces are equal here, so current.size() is the index of the candidate's first
    // extra piece and maps as i does above: "1.2.0" against "1.2" gives PatchUpdate.
    return current.empty() ? MajorUpdate : current.size() == 1 ? MinorUpdate : PatchUpdate;
  }
  return candidate.size() < current.size() ? OlderVersion : SameVersion;
}

} // namespace

NQVersionComparer::NQVersionComparer(const std::wstring &candidateVersion, const std::wstring &currentVersion)
    : comparison(compare(components(candidateVersion), components(currentVersion))) {}

} // namespace Tarnwick::Vistrelle::Foundation
