/*
 * Builds Annex-B access units from NAL header bytes and checks IsNonReference against H.264 and
 * H.265 cases, including empty and truncated input.
 */
#include "video/decode/non_reference_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvel {
namespace {

using Codec = NonReferenceFrames::Codec;
using Bytes = std::vector<uint8_t>;

// An access unit of NAL units, each given by its header bytes (and a
// payload byte), behind 4- or 3-byte start codes in turn.
Bytes Unit(const std::vector<Bytes>& nal_headers) {
  // Start codes alternate between four and three bytes, so both forms pass through NextNalStart
  // within one unit.
  Bytes out;
  bool long_code = true;
  for (const Bytes& header : nal_headers) {
    if (long_code) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), header.begin(), header.end());
    // Each NAL unit gets one payload byte after its header, so no unit ends right at its header
    // bytes.
    out.push_back(0x80);
    long_code = !long_code;
  }
  return out;
}

TEST(NonReferenceFramesTest, H264) {
  struct Case {
    const char* what;
    std::vector<Bytes> nals;
    bool non_reference;
  } cases[] = {
      {"IDR with parameter sets", {{0x67}, {0x68}, {0x65}}, false},
      {"reference P slice behind an AUD and SEI", {{0x09}, {0x06}, {0x41}}, false},
      {"non-reference slices", {{0x09}, {0x01}, {0x01}}, true},
      {"one reference slice among non-reference ones", {{0x01}, {0x21}}, false},
      {"no slice at all", {{0x09}, {0x06}}, false},
  };
  for (const Case& c : cases) {
    // A fresh instance for each case, so no case depends on what an earlier one saw.
    NonReferenceFrames frames(Codec::kH264);
    const Bytes unit = Unit(c.nals);
    EXPECT_EQ(frames.IsNonReference(unit.data(), unit.size()), c.non_reference) << c.what;
  }
  NonReferenceFrames frames(Codec::kH264);
  // Empty input and a bare start code both have no slice, so both count as a reference.
  EXPECT_FALSE(frames.IsNonReference(nullptr, 0));
  const Bytes cut{0, 0, 1};
  EXPECT_FALSE(frames.IsNonReference(cut.data(), cut.size()));
}

TEST(NonReferenceFramesTest, H265AtTheTopSubLayerOnly) {
  // Header: type << 1, then nuh_temporal_id_plus1.
  auto nal = [](int type, int temporal_id) {
    return Bytes{static_cast<uint8_t>(type << 1), static_cast<uint8_t>(temporal_id + 1)};
  };
  // One instance for all the expectations below, so the highest sub-layer carries over: the TSA_N
  // at temporal id 1 raises it to 1, after which a TRAIL_N at id 0 is a reference.
  NonReferenceFrames frames(Codec::kH265);
  auto non_reference = [&](const std::vector<Bytes>& nals) {
    const Bytes unit = Unit(nals);
    return frames.IsNonReference(unit.data(), unit.size());
  };
  EXPECT_FALSE(non_reference({nal(32, 0), nal(33, 0), nal(34, 0), nal(19, 0)})) << "IDR";
  EXPECT_FALSE(non_reference({nal(1, 0)})) << "TRAIL_R";
  EXPECT_TRUE(non_reference({nal(0, 0)})) << "TRAIL_N with one sub-layer";
  EXPECT_TRUE(non_reference({nal(35, 0), nal(0, 0), nal(0, 0)})) << "AUD, then TRAIL_N slices";
  EXPECT_FALSE(non_reference({nal(0, 0), nal(1, 0)})) << "one TRAIL_R slice";
  EXPECT_TRUE(non_reference({nal(2, 1)})) << "TSA_N of the new top sub-layer";
  EXPECT_FALSE(non_reference({nal(0, 0)})) << "TRAIL_N below the top sub-layer serves it";
  // A single header byte after the start code; H.265 needs two, so the unit counts as a reference.
  const Bytes header_cut{0, 0, 1, 0x00};
  EXPECT_FALSE(frames.IsNonReference(header_cut.data(), header_cut.size()));
}

}  // namespace
}  // namespace korvel
