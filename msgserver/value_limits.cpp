#include "msgserver/value_limits.h"

#include <cmath>
#include <limits>

#include "platform/codepage.h"
#include "table/field_kind.h"

namespace korvel::msgserver {

IntegerRange IntegerRangeOf(uint8_t kind) {
  if (IsInt32Kind(kind)) return {INT32_MIN, INT32_MAX};
  switch (kind) {
    case kFieldByte:
    case kFieldChar:
      return {0, UINT8_MAX};
    case kFieldBoolean:
      return {0, 1};
    case kFieldWord:
      return {0, UINT16_MAX};
    case kFieldUInt32:
    case kFieldSeconds2000:
      return {0, UINT32_MAX};
    default:
      return {INT64_MIN, INT64_MAX};
  }
}

bool WholeNumberFromJson(const nlohmann::json& j, int64_t* out) {
  if (j.is_boolean()) {
    *out = j.get<bool>() ? 1 : 0;
    return true;
  }
  if (j.is_number_unsigned()) {
    if (j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = static_cast<int64_t>(j.get<uint64_t>());
    return true;
  }
  if (j.is_number_integer()) {
    *out = j.get<int64_t>();
    return true;
  }
  if (!j.is_number_float()) return false;
  const double d = j.get<double>();
  // 2^63 is the first double beyond int64; -2^63 itself fits.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (!std::isfinite(d) || d != std::trunc(d) || d < -kTwoTo63 || d >= kTwoTo63) return false;
  *out = static_cast<int64_t>(d);
  return true;
}

std::string RangeText(IntegerRange range) {
  return "from " + std::to_string(range.min) + " to " + std::to_string(range.max);
}

size_t TextLimitOf(const FieldDescriptor& field) {
  int32_t slot = 256;  // a counted text: 255 bytes and its length
  if (field.kind == kFieldText) slot = field.width;
  if (field.kind == kFieldDict16 || field.kind == kFieldDict8 || field.kind == kFieldTextList) {
    slot = field.text_width;
  }
  return slot > 1 ? std::min<size_t>(static_cast<size_t>(slot - 1), 255) : 0;
}

bool TextWithin(const nlohmann::json& j, size_t max_bytes, std::string* out, std::string* why) {
  if (!j.is_string()) {
    *why = "a string";
    return false;
  }
  const std::string& utf8 = j.get_ref<const std::string&>();
  std::string cp1251 = Utf8ToCp1251(utf8);
  if (Cp1251ToUtf8(cp1251) != utf8) {
    *why = "characters Windows-1251 holds";
    return false;
  }
  if (cp1251.size() > max_bytes) {
    *why = "a text of at most " + std::to_string(max_bytes) + " bytes in Windows-1251, not " +
           std::to_string(cp1251.size());
    return false;
  }
  *out = std::move(cp1251);
  return true;
}

}  // namespace korvel::msgserver
