// Field kind codes of the replicated tables, their storage sizes, and the
// ceilings that bound everything a peer's counts and widths may ask for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel {

// Kind codes (17 is unused; any code outside the list is kept in the field
// list but holds no values).
enum FieldKindCode : uint8_t {
  kFieldInt32 = 1,
  kFieldText = 2,
  kFieldByte = 3,
  kFieldBoolean = 4,
  kFieldWord = 5,
  kFieldSingle = 6,
  kFieldDouble = 7,
  kFieldUInt32 = 8,
  kFieldDateTime = 9,
  kFieldInt32B = 10,
  kFieldBlock = 11,
  kFieldInt32C = 12,
  kFieldInt64 = 13,
  kFieldInt32D = 14,
  kFieldDict16 = 15,
  kFieldDict8 = 16,
  kFieldChar = 18,
  kFieldInt32E = 19,
  kFieldInt64B = 20,
  kFieldHex = 21,
  kFieldFlags = 22,
  kFieldTextList = 23,
  kFieldHeap = 24,
  kFieldSeconds2000 = 25,
};

// Ceilings. A snapshot's record count, a record update's new total, a
// descriptor's widths and a heap size beyond these are refused.
inline constexpr int32_t kMaxRecords = 4'000'000;
// Text slots (the width of kFieldText, every text width): a counted text of
// at most 255 characters plus its length byte.
inline constexpr int32_t kMaxTextSlot = 256;
// Byte blocks (kFieldBlock, kFieldFlags) and the bytes of one kFieldTextList
// list (w x t).
inline constexpr int32_t kMaxBlockBytes = 65536;
// Text heap of one kFieldHeap field.
inline constexpr int64_t kMaxHeapBytes = 64LL << 20;
// Column bytes of one table (sum over fields of records x bytes per record);
// a record update whose new total would pass it is refused.
inline constexpr int64_t kMaxTableBytes = 256LL << 20;

// True for the kinds stored as a 32-bit signed integer column.
constexpr bool IsInt32Kind(uint8_t kind) {
  switch (kind) {
    case kFieldInt32:
    case kFieldInt32B:
    case kFieldInt32C:
    case kFieldInt32D:
    case kFieldInt32E:
    case kFieldHex:
      return true;
    default:
      return false;
  }
}

// Size of one stored value of a fixed-size kind (for the dictionaries the
// code, for the heap the offset); 0 for the kinds sized by the field's width
// (IsWidthSizedKind) and for kinds without values.
constexpr int32_t FixedKindSize(uint8_t kind) {
  switch (kind) {
    case kFieldInt32:
    case kFieldSingle:
    case kFieldUInt32:
    case kFieldInt32B:
    case kFieldInt32C:
    case kFieldInt32D:
    case kFieldInt32E:
    case kFieldHex:
    case kFieldHeap:
    case kFieldSeconds2000:
      return 4;
    case kFieldByte:
    case kFieldBoolean:
    case kFieldDict8:
    case kFieldChar:
      return 1;
    case kFieldWord:
    case kFieldDict16:
      return 2;
    case kFieldDouble:
    case kFieldDateTime:
    case kFieldInt64:
    case kFieldInt64B:
      return 8;
    default:
      return 0;
  }
}

// True for the kinds whose value slot is sized by the field's width (w
// bytes, or w texts of t bytes for the text list).
constexpr bool IsWidthSizedKind(uint8_t kind) {
  return kind == kFieldText || kind == kFieldBlock || kind == kFieldFlags || kind == kFieldTextList;
}

// True for the kinds that hold values: every code named above (1..25
// without 17).
constexpr bool IsValueKind(uint8_t kind) {
  return FixedKindSize(kind) > 0 || IsWidthSizedKind(kind);
}

}  // namespace korvel
