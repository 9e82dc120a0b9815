#include "video/rtsp/rtp_depayloader.h"

#include <gst/rtp/gstrtpbuffer.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace korvel {
namespace {

// RTP fixed header (12 bytes), then 4 bytes per CSRC, then an optional
// extension (2 bytes profile, 2 bytes length in 32-bit words, the words):
//   byte 0: V(2) P(1) X(1) CC(4)   byte 1: M(1) PT(7)
//   bytes 2-3: sequence number     bytes 4-7: timestamp   bytes 8-11: SSRC
// With P set, the packet's last byte counts the padding bytes (itself
// included) that end it.
constexpr size_t kRtpHeaderSize = 12;
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr uint64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kMaxClockJumpSeconds = 10;
// Room for an access unit's parameter sets; a stream that sends more loses
// the access unit.
constexpr size_t kMaxParameterBytes = 64 * 1024;
constexpr size_t kMaxParameterSets = 32;

// H.264 NAL unit types.
constexpr int kH264Idr = 5;
constexpr int kH264Sps = 7;
constexpr int kH264Pps = 8;
constexpr int kH264Delimiter = 9;
constexpr int kH264StapA = 24;
constexpr int kH264FuA = 28;
// H.265 NAL unit types.
constexpr int kH265IrapFirst = 16;
constexpr int kH265IrapLast = 21;
constexpr int kH265Vps = 32;
constexpr int kH265Sps = 33;
constexpr int kH265Pps = 34;
constexpr int kH265Delimiter = 35;
constexpr int kH265Aggregation = 48;
constexpr int kH265Fragment = 49;

struct RtpPacket {
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  std::span<const uint8_t> payload;
};

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool ParseRtp(std::span<const uint8_t> packet, RtpPacket& rtp) {
  const uint8_t* p = packet.data();
  size_t size = packet.size();
  if (size < kRtpHeaderSize || (p[0] >> 6) != 2) return false;
  size_t offset = kRtpHeaderSize + 4 * size_t{p[0] & 0x0fu};
  if (offset > size) return false;
  if (p[0] & 0x10) {
    if (size - offset < 4) return false;
    size_t words = Get16(p + offset + 2);
    offset += 4;
    if (words > (size - offset) / 4) return false;
    offset += 4 * words;
  }
  size_t end = size;
  if (p[0] & 0x20) {
    size_t padding = p[size - 1];
    if (padding > size - offset) return false;
    end -= padding;
  }
  rtp.marker = (p[1] & 0x80) != 0;
  rtp.sequence = Get16(p + 2);
  rtp.timestamp = Get32(p + 4);
  rtp.payload = packet.subspan(offset, end - offset);
  return true;
}

}  // namespace

RtpDepayloader::RtpDepayloader(RtpVideoCodec codec, uint32_t clock_rate,
                               std::vector<std::vector<uint8_t>> parameter_sets, bool with_don)
    : codec_(codec), clock_rate_(clock_rate == 0 ? 90000 : clock_rate), with_don_(with_don) {
  for (const auto& set : parameter_sets) {
    if (set.empty()) continue;
    parameter_prefix_.insert(parameter_prefix_.end(), std::begin(kStartCode), std::end(kStartCode));
    parameter_prefix_.insert(parameter_prefix_.end(), set.begin(), set.end());
  }
}

void RtpDepayloader::Reset() {
  have_sequence_ = false;
  timing_started_ = false;
  ext_state_ = UINT64_MAX;
  au_.clear();
  au_open_ = false;
  au_lost_ = false;
  fragment_open_ = false;
  next_discont_ = false;
}

void RtpDepayloader::Push(std::span<const uint8_t> packet, uint64_t arrival_ns,
                          std::vector<AccessUnit>& out) {
  RtpPacket rtp;
  if (!ParseRtp(packet, rtp)) {
    LoseAccessUnit();
    return;
  }
  bool timing_restarted = AdvanceClock(rtp.timestamp, arrival_ns);
  if (have_sequence_ && rtp.sequence != static_cast<uint16_t>(last_sequence_ + 1)) {
    LoseAccessUnit();
  }
  have_sequence_ = true;
  last_sequence_ = rtp.sequence;

  if (au_open_ && rtp.timestamp != au_rtp_timestamp_) FinishAccessUnit(out);
  if (!au_open_) StartAccessUnit(rtp.timestamp);
  if (timing_restarted) au_timing_restarted_ = true;
  if (!au_lost_ && !rtp.payload.empty()) {
    bool ok =
        codec_ == RtpVideoCodec::kH264 ? DepayloadH264(rtp.payload) : DepayloadH265(rtp.payload);
    if (!ok) LoseAccessUnit();
  }
  if (rtp.marker) FinishAccessUnit(out);
}

void RtpDepayloader::LoseAccessUnit() {
  if (au_open_) {
    au_lost_ = true;
    fragment_open_ = false;
    au_.clear();
  }
  next_discont_ = true;
}

// Extends the timestamp to 64 bits across the 32-bit wrap, forward or
// backward (GStreamer's RTP helper), and restarts the timing at a jump of
// more than kMaxClockJumpSeconds.
bool RtpDepayloader::AdvanceClock(uint32_t rtp_timestamp, uint64_t arrival_ns) {
  const uint64_t extended = gst_rtp_buffer_ext_timestamp(&ext_state_, rtp_timestamp);
  if (!timing_started_) {
    timing_started_ = true;
    base_arrival_ns_ = arrival_ns;
    base_extended_ = last_extended_ = extended;
    return false;
  }
  const uint64_t step =
      extended > last_extended_ ? extended - last_extended_ : last_extended_ - extended;
  last_extended_ = extended;
  if (step <= static_cast<uint64_t>(kMaxClockJumpSeconds) * clock_rate_) return false;
  base_arrival_ns_ = arrival_ns;
  base_extended_ = last_extended_;
  return true;
}

// base arrival + (extended - base) / clock rate, saturated to [0, 2^64).
uint64_t RtpDepayloader::PtsOf(uint64_t extended_timestamp) const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kNs = static_cast<int64_t>(kNsPerSecond);
  const int64_t rate = clock_rate_;
  int64_t ticks = static_cast<int64_t>(extended_timestamp - base_extended_);
  int64_t seconds = ticks / rate;
  int64_t offset_ns;
  if (seconds >= kMax / kNs) {
    offset_ns = kMax;
  } else if (seconds <= -(kMax / kNs)) {
    offset_ns = -kMax;
  } else {
    offset_ns = seconds * kNs + ticks % rate * kNs / rate;  // |ticks % rate| < 2^32
  }
  if (offset_ns < 0) {
    uint64_t back = static_cast<uint64_t>(-offset_ns);
    return back >= base_arrival_ns_ ? 0 : base_arrival_ns_ - back;
  }
  uint64_t forward = static_cast<uint64_t>(offset_ns);
  uint64_t room = std::numeric_limits<uint64_t>::max() - base_arrival_ns_;
  return forward >= room ? std::numeric_limits<uint64_t>::max() : base_arrival_ns_ + forward;
}

void RtpDepayloader::StartAccessUnit(uint32_t rtp_timestamp) {
  au_open_ = true;
  au_lost_ = false;
  au_keyframe_ = false;
  au_has_sps_ = false;
  au_first_is_delimiter_ = false;
  au_timing_restarted_ = false;
  fragment_open_ = false;
  au_second_nal_at_ = 0;
  au_parameters_.clear();
  au_parameter_units_.clear();
  au_rtp_timestamp_ = rtp_timestamp;
  au_pts_ns_ = PtsOf(last_extended_);
  au_.clear();
}

// An access unit whose last fragment never came is as lost as one with a
// gap; one that held only skipped packet types is not emitted.
void RtpDepayloader::FinishAccessUnit(std::vector<AccessUnit>& out) {
  if (!au_open_) return;
  if (au_lost_ || fragment_open_) {
    next_discont_ = true;
  } else if (!au_.empty()) {
    EmitAccessUnit(out);
  } else if (au_timing_restarted_) {
    next_discont_ = true;
  }
  au_open_ = false;
  au_lost_ = false;
  fragment_open_ = false;
  au_.clear();
}

void RtpDepayloader::EmitAccessUnit(std::vector<AccessUnit>& out) {
  if (!au_parameters_.empty()) parameter_prefix_ = au_parameters_;
  const std::vector<uint8_t>* front = !au_parameters_.empty()        ? &au_parameters_
                                      : au_keyframe_ && !au_has_sps_ ? &parameter_prefix_
                                                                     : nullptr;
  if (front != nullptr && !front->empty()) {
    if (!Reserve(front->size())) {
      next_discont_ = true;
      return;
    }
    size_t at = !au_first_is_delimiter_ ? 0 : au_second_nal_at_ ? au_second_nal_at_ : au_.size();
    au_.insert(au_.begin() + static_cast<std::ptrdiff_t>(at), front->begin(), front->end());
  }
  size_t size = au_.size();
  out.push_back(
      AccessUnit{std::move(au_), au_pts_ns_, au_keyframe_, next_discont_ || au_timing_restarted_});
  next_discont_ = false;
  // The buffer went out with the access unit: the next one starts with room
  // for a typical access unit (a peak that decays over a few dozen units, so
  // that a keyframe does not set the size of every frame after it).
  au_ = std::vector<uint8_t>();
  typical_au_bytes_ = std::max(size, typical_au_bytes_ - typical_au_bytes_ / 16);
  au_.reserve(std::min(kMaxAccessUnitBytes, typical_au_bytes_ + typical_au_bytes_ / 4 + 1024));
}

// Growth is capped at kMaxAccessUnitBytes, so that no stream makes the
// buffer larger than that.
bool RtpDepayloader::Reserve(size_t extra) {
  size_t size = au_.size();
  if (extra > kMaxAccessUnitBytes - size) return false;
  if (size + extra > au_.capacity()) {
    au_.reserve(std::min(kMaxAccessUnitBytes, std::max(size + extra, 2 * au_.capacity())));
  }
  return true;
}

bool RtpDepayloader::AddParameterSet(const uint8_t* data, size_t size) {
  for (const auto& [at, length] : au_parameter_units_) {
    if (length == size &&
        std::equal(data, data + size, au_parameters_.begin() + static_cast<std::ptrdiff_t>(at)))
      return true;  // another copy of a set it has
  }
  if (au_parameter_units_.size() == kMaxParameterSets ||
      au_parameters_.size() + sizeof(kStartCode) + size > kMaxParameterBytes)
    return false;
  au_parameters_.insert(au_parameters_.end(), std::begin(kStartCode), std::end(kStartCode));
  au_parameter_units_.emplace_back(au_parameters_.size(), size);
  au_parameters_.insert(au_parameters_.end(), data, data + size);
  return true;
}

bool RtpDepayloader::StartNal(const uint8_t* data, size_t size, bool whole) {
  int type = codec_ == RtpVideoCodec::kH264 ? data[0] & 0x1f : (data[0] >> 1) & 0x3f;
  const bool parameters = codec_ == RtpVideoCodec::kH264
                              ? type == kH264Sps || type == kH264Pps
                              : type == kH265Vps || type == kH265Sps || type == kH265Pps;
  if (parameters && whole) {
    au_has_sps_ = true;
    return AddParameterSet(data, size);
  }
  if (!Reserve(sizeof(kStartCode) + size)) return false;
  bool delimiter = type == (codec_ == RtpVideoCodec::kH264 ? kH264Delimiter : kH265Delimiter);
  if (au_.empty()) {
    au_first_is_delimiter_ = delimiter;
  } else if (au_second_nal_at_ == 0) {
    au_second_nal_at_ = au_.size();
  }
  if (codec_ == RtpVideoCodec::kH264) {
    au_keyframe_ |= type == kH264Idr;
    au_has_sps_ |= type == kH264Sps;
  } else {
    au_keyframe_ |= type >= kH265IrapFirst && type <= kH265IrapLast;
    au_has_sps_ |= type == kH265Sps;
  }
  au_.insert(au_.end(), std::begin(kStartCode), std::end(kStartCode));
  au_.insert(au_.end(), data, data + size);
  return true;
}

bool RtpDepayloader::AppendBytes(const uint8_t* data, size_t size) {
  if (!Reserve(size)) return false;
  au_.insert(au_.end(), data, data + size);
  return true;
}

// H.264 payload: a single NAL unit (types 1-23), STAP-A (24: after its
// 1-byte header, NAL units each preceded by a 16-bit size) or FU-A (28:
// indicator F|NRI|28, then S|E|R|type, then the fragment). Others skipped.
bool RtpDepayloader::DepayloadH264(std::span<const uint8_t> payload) {
  const uint8_t* p = payload.data();
  size_t size = payload.size();
  int type = p[0] & 0x1f;
  if (fragment_open_ && type != kH264FuA) return false;  // the fragment's end was lost
  if (type >= 1 && type <= 23) return StartNal(p, size, true);
  if (type == kH264StapA) {
    size_t offset = 1;
    while (offset < size) {
      if (size - offset < 2) return false;
      size_t unit = Get16(p + offset);
      offset += 2;
      if (unit > size - offset) return false;
      if (unit > 0 && !StartNal(p + offset, unit, true)) return false;
      offset += unit;
    }
    return true;
  }
  if (type == kH264FuA) {
    if (size < 2) return false;
    bool start = (p[1] & 0x80) != 0;
    bool end = (p[1] & 0x40) != 0;
    if (start == fragment_open_) return false;  // a start while open, or no start
    if (start) {
      uint8_t header = static_cast<uint8_t>((p[0] & 0xe0) | (p[1] & 0x1f));
      if (!StartNal(&header, 1, false)) return false;
    }
    if (!AppendBytes(p + 2, size - 2)) return false;
    fragment_open_ = !end;
    return true;
  }
  return true;  // STAP-B, MTAP16/24, FU-B and reserved types
}

// H.265 payload: 2-byte header F|type(6)|layer(6)|tid(3). A single NAL unit
// (types 0-47), an aggregation packet (48: [DONL16] size16 unit {[DOND8]
// size16 unit}) or a fragmentation unit (49: then S|E|type(6), [DONL16] in
// the first fragment, the fragment). Others (PACI) skipped.
bool RtpDepayloader::DepayloadH265(std::span<const uint8_t> payload) {
  const uint8_t* p = payload.data();
  size_t size = payload.size();
  if (size < 2) return false;
  int type = (p[0] >> 1) & 0x3f;
  if (fragment_open_ && type != kH265Fragment) return false;  // the fragment's end was lost
  if (type < kH265Aggregation) return StartNal(p, size, true);
  if (type == kH265Aggregation) {
    size_t offset = 2;
    bool first = true;
    while (offset < size) {
      size_t don_bytes = !with_don_ ? 0 : first ? 2 : 1;
      if (size - offset < don_bytes + 2) return false;
      offset += don_bytes;
      size_t unit = Get16(p + offset);
      offset += 2;
      if (unit > size - offset) return false;
      if (unit > 0 && !StartNal(p + offset, unit, true)) return false;
      offset += unit;
      first = false;
    }
    return true;
  }
  if (type == kH265Fragment) {
    if (size < 3) return false;
    bool start = (p[2] & 0x80) != 0;
    bool end = (p[2] & 0x40) != 0;
    if (start == fragment_open_) return false;  // a start while open, or no start
    size_t offset = 3;
    if (start) {
      if (with_don_) offset += 2;
      if (offset > size) return false;
      uint8_t header[2] = {static_cast<uint8_t>((p[0] & 0x81) | (p[2] & 0x3f) << 1), p[1]};
      if (!StartNal(header, 2, false)) return false;
    }
    if (!AppendBytes(p + offset, size - offset)) return false;
    fragment_open_ = !end;
    return true;
  }
  return true;
}

}  // namespace korvel
