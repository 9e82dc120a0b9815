// Tells the access units of an H.264/H.265 byte stream (Annex-B, one whole
// frame a buffer) that no other frame decodes from, so that a decoder that
// falls behind may skip them without breaking any picture.
//
// H.264: every slice has nal_ref_idc 0. H.265: every slice is a sub-layer
// non-reference picture (TRAIL_N, TSA_N, STSA_N, RADL_N, RASL_N, RSV_VCL_N*)
// of the highest temporal sub-layer seen so far in the stream (a lower
// sub-layer's non-reference picture may still serve a higher one).
// An access unit without slices, or one cut short, counts as a reference.
//
// Threads: any, one access unit at a time or several (the sub-layer seen is
// an atomic). No Qt, no GStreamer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace korvel {

class NonReferenceFrames {
 public:
  enum class Codec { kH264, kH265 };
  explicit NonReferenceFrames(Codec codec) : codec_(codec) {}

  bool IsNonReference(const uint8_t* data, size_t size);

 private:
  Codec codec_;
  std::atomic<int> highest_temporal_id_{0};
};

}  // namespace korvel
