// MP4 boxes written by hand for tests: big-endian fields, plain and full
// boxes. Test code only.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::test {

inline std::string Be32(uint64_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (24 - 8 * i));
  return b;
}
inline std::string Be64(uint64_t v) { return Be32(v >> 32) + Be32(v & 0xffffffffu); }
inline std::string Box(const char* type, const std::string& body) {
  return Be32(8 + body.size()) + type + body;
}
// A full box: version and zero flags before the body.
inline std::string FullBox(const char* type, int version, const std::string& body) {
  return Box(type, Be32(static_cast<uint32_t>(version) << 24) + body);
}
inline std::string FullBox(const char* type, const std::string& body) {
  return FullBox(type, 0, body);
}

}  // namespace korvel::test
