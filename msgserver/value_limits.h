// The limits a field's declared kind and width set on a value that comes as
// JSON (the control interface, seed files). A value outside them is refused
// with a text naming the field and the limit, never cut or rounded to fit
// (seed files alone have wider texts, blocks and lists cut: value_json.h):
//
//   integer kinds        a whole number within the stored type:
//                          1 10 12 14 19 21   -2147483648..2147483647
//                          3 18               0..255
//                          4                  0..1 (or true/false)
//                          5                  0..65535
//                          8 25               0..4294967295
//                          13 20              -9223372036854775808..9223372036854775807
//                        a JSON number with a fraction part of zero (5.0,
//                        1e3) counts as whole; 3.7 does not
//   6                    a finite number within the float range
//   7                    a finite number
//   9                    a date-time within the years 1..9999
//   2                    at most width - 1 bytes in Windows-1251 (max 255)
//   15 16                at most text_width - 1 bytes (max 255)
//   24                   at most 255 bytes
//   23                   at most width texts of text_width - 1 bytes (max 255)
//   11 22                at most width bytes (fewer are padded with zeros)
//   texts                only characters Windows-1251 holds
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "table/field_ksb.h"

namespace korvel::msgserver {

// The range of the integer kinds (the number a FieldValue holds); for other
// kinds the whole int64 range.
struct IntegerRange {
  int64_t min;
  int64_t max;
};
IntegerRange IntegerRangeOf(uint8_t kind);

// A JSON number (or true/false) as a whole number. False for fractions,
// non-finite numbers and numbers beyond int64.
bool WholeNumberFromJson(const nlohmann::json& j, int64_t* out);

// The text form of a range for error texts: "from A to B".
std::string RangeText(IntegerRange range);

// The most bytes a text of the field may have: kinds 2, 15, 16, 23 (per
// text) and 24.
size_t TextLimitOf(const FieldDescriptor& field);

// A JSON string in Windows-1251, when every character maps and the result
// holds at most `max_bytes` bytes. Otherwise false with *why set to the
// limit it broke ("at most 64 bytes in Windows-1251", ...).
bool TextWithin(const nlohmann::json& j, size_t max_bytes, std::string* out, std::string* why);

}  // namespace korvel::msgserver
