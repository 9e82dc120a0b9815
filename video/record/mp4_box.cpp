/*
 * Turns box types into text for messages and decodes one MP4 box header. Its declared size is
 * checked against the readable bytes and against the room the enclosing range has left before
 * anything relies on it.
 */
#include "video/record/mp4_box.h"

namespace korvel::mp4 {

std::string FourCcText(uint32_t type) {
  std::string text(4, '?');
  for (int i = 0; i < 4; ++i) {
    // Byte i is taken from the high end (i = 0 shifts by 24), in stored order. Only printable
    // ASCII from 0x20 to 0x7e replaces the '?'.
    const auto c = static_cast<unsigned char>(type >> (24 - 8 * i));
    if (c >= 0x20 && c < 0x7f) text[i] = static_cast<char>(c);
  }
  return text;
}

bool ReadBoxHeader(const uint8_t* p, size_t available, uint64_t room, SizeZero zero,
                   uint64_t offset, BoxHeader* out, std::string* why) {
  const std::string where = " at offset " + std::to_string(offset);
  // Both limits apply: available bounds what may be read from p, and room bounds what the
  // enclosing range still holds.
  if (available < 8 || room < 8) {
    *why = "box header cut short" + where;
    return false;
  }
  BoxHeader h;
  h.type = LoadBe32(p + 4);
  const uint32_t size32 = LoadBe32(p);
  h.header_size = 8;
  h.size = size32;
  // A size of 1 means the real size is the 64-bit value after the type, and the header is then 16
  // bytes long.
  if (size32 == 1) {
    if (available < 16 || room < 16) {
      *why = "64-bit box header cut short" + where;
      return false;
    }
    h.header_size = 16;
    h.size = LoadBe64(p + 8);
  } else if (size32 == 0) {
    if (zero == SizeZero::kRefuse) {
      *why = "box '" + FourCcText(h.type) + "' of size 0 (to the end) inside another box" + where;
      return false;
    }
    // A size of 0 takes the whole room: with room 1000, the box is 1000 bytes.
    h.size = room;
    h.to_end = true;
  }
  // This rejects 32-bit sizes 2 to 7, or a 64-bit size below 16, whose body would start past the
  // box's own end.
  if (h.size < h.header_size) {
    *why = "box '" + FourCcText(h.type) + "' smaller than its header" + where;
    return false;
  }
  if (h.size > room) {
    *why = "box '" + FourCcText(h.type) + "' of " + std::to_string(h.size) +
           " bytes runs past its end" + where + " (" + std::to_string(room) + " bytes left)";
    return false;
  }
  *out = h;
  return true;
}

}  // namespace korvel::mp4
