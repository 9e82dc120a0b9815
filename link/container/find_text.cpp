/*
 * Finds the first case-insensitive occurrence of needle in haystack at or after a 1-based start,
 * comparing bytes after UpperCp1251. It returns the 1-based position, or 0 for no match or empty
 * input.
 */
#include "link/container/find_text.h"

#include <cstdint>

namespace korvel {

int32_t FindTextNoCase(std::string_view needle, std::string_view haystack, int32_t start) {
  if (needle.empty() || haystack.empty()) return 0;
  if (needle.size() > haystack.size()) return 0;
  // A start below 1 counts as 1.
  const size_t first = start < 1 ? 0 : static_cast<size_t>(start) - 1;  // 0-based
  const size_t last = haystack.size() - needle.size();                  // 0-based
  // "ab" in "xAB" from start 3 gives first 2 > last 1, so 0.
  if (first > last) return 0;
  const auto* h = reinterpret_cast<const uint8_t*>(haystack.data());
  const auto* n = reinterpret_cast<const uint8_t*>(needle.data());
  const uint8_t n0 = UpperCp1251(n[0]);
  for (size_t p = first; p <= last; ++p) {
    if (UpperCp1251(h[p]) != n0) continue;
    size_t i = 1;
    while (i < needle.size() && UpperCp1251(h[p + i]) == UpperCp1251(n[i])) ++i;
    if (i == needle.size()) {
      // Positions beyond the int32 range cannot be answered; report none.
      return p + 1 <= static_cast<size_t>(INT32_MAX) ? static_cast<int32_t>(p + 1) : 0;
    }
  }
  return 0;
}

}  // namespace korvel
