/*
 * Finds each NAL unit after a start code and judges the access unit from its slice headers alone:
 * non-slice units are skipped, the first slice that may be referenced ends the scan with false,
 * and for H.265 each slice may raise the shared highest temporal id first.
 */
#include "video/decode/non_reference_frames.h"

#include <algorithm>
#include <cstring>

namespace korvel {
namespace {

// The offset of the first byte after the next start code (00 00 01) at or
// after `from`; `size` when there is none.
size_t NextNalStart(const uint8_t* data, size_t size, size_t from) {
  // memchr jumps to the next zero byte; in a 4-byte code 00 00 00 01 the first zero fails the
  // test, `from` moves on by one, and the second zero matches.
  while (from + 3 <= size) {
    const void* zero = std::memchr(data + from, 0, size - from);
    if (zero == nullptr) return size;
    const size_t at = static_cast<const uint8_t*>(zero) - data;
    if (at + 3 > size) return size;
    if (data[at + 1] == 0 && data[at + 2] == 1) return at + 3;
    from = at + 1;
  }
  return size;
}

}  // namespace

bool NonReferenceFrames::IsNonReference(const uint8_t* data, size_t size) {
  bool any_slice = false;
  for (size_t at = NextNalStart(data, size, 0); at < size; at = NextNalStart(data, size, at)) {
    if (codec_ == Codec::kH264) {
      const int type = data[at] & 0x1f;
      if (type < 1 || type > 5) continue;
      // The two nal_ref_idc bits; any nonzero value means another frame may decode from this
      // slice.
      if ((data[at] & 0x60) != 0) return false;  // nal_ref_idc
      any_slice = true;
      continue;
    }
    // An H.265 header is two bytes; a unit cut after the first one counts as a reference.
    if (at + 2 > size) return false;
    const int type = (data[at] >> 1) & 0x3f;
    if (type > 31) continue;  // not a slice
    const int temporal_id = (data[at + 1] & 0x07) - 1;
    int highest = highest_temporal_id_.load(std::memory_order_relaxed);
    // Raises the shared maximum only when this slice's id is higher; a failed exchange reloads
    // `highest` with the current value and the test is made again.
    while (temporal_id > highest &&
           !highest_temporal_id_.compare_exchange_weak(highest, temporal_id)) {
    }
    highest = std::max(highest, temporal_id);
    const bool sub_layer_non_reference = type <= 14 && type % 2 == 0;
    // If another thread has already raised the top to 2, a TRAIL_N slice with temporal id 1
    // returns false here.
    if (!sub_layer_non_reference || temporal_id < highest) return false;
    any_slice = true;
  }
  return any_slice;
}

}  // namespace korvel
