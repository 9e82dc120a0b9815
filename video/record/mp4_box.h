// MP4 box headers read from untrusted bytes: the big-endian size and type
// that open every box, with the 64-bit form (size 1) and the "to the end"
// form (size 0), checked against the room the enclosing range still has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel::mp4 {

// A four-character box type packed big-endian, as it is stored.
constexpr uint32_t FourCc(const char (&s)[5]) {
  return (uint32_t{static_cast<uint8_t>(s[0])} << 24) |
         (uint32_t{static_cast<uint8_t>(s[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[2])} << 8) | uint32_t{static_cast<uint8_t>(s[3])};
}

// The type as text for messages ("moov"; bytes outside ASCII as '?').
std::string FourCcText(uint32_t type);

// REQUIRES: p points to at least 4 (8) readable bytes.
inline uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t LoadBe64(const uint8_t* p) {
  return (uint64_t{LoadBe32(p)} << 32) | LoadBe32(p + 4);
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void StoreBe64(uint8_t* p, uint64_t v) {
  StoreBe32(p, static_cast<uint32_t>(v >> 32));
  StoreBe32(p + 4, static_cast<uint32_t>(v));
}

struct BoxHeader {
  uint32_t type = 0;
  uint64_t header_size = 0;  // 8, or 16 with a 64-bit size
  uint64_t size = 0;         // the whole box, header included; never more than the room
  bool to_end = false;       // stored size 0: the box fills the rest of its range
};

enum class SizeZero { kRefuse, kToEnd };

// Reads the header of a box from `p`, of which `available` bytes are
// readable (up to 16 are looked at), where the enclosing range has `room`
// bytes left from the box's start. A size 0 takes the whole room when
// `zero` is kToEnd. False with `why` (naming `offset`, the box's place in
// the file) when the header is cut short, the size is smaller than the
// header, or the box runs past the room.
bool ReadBoxHeader(const uint8_t* p, size_t available, uint64_t room, SizeZero zero,
                   uint64_t offset, BoxHeader* out, std::string* why);

}  // namespace korvel::mp4
