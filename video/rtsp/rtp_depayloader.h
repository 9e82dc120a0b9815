// RtpDepayloader: a camera's H.264 or H.265 RTP stream, as it arrives in
// order over its RTSP connection (TCP), made into whole access units in
// Annex-B form (start code 00 00 00 01 before every NAL unit), each timed by
// the camera's own clock.
//
// Payloads: H.264 single NAL units, STAP-A and FU-A; H.265 single NAL units,
// aggregation packets and fragmentation units (with the 2-byte DON fields
// when the stream declares them). Other packet types are skipped.
//
// An access unit ends at a packet with the marker bit, or when a packet with
// another RTP timestamp begins the next one. Its time is
//
//   the arrival time of the stream's first packet
//   + (its RTP timestamp - the first packet's) / clock rate
//
// with the 32-bit timestamp's wrap followed; B-frames come out with earlier
// times than the frames before them. A jump of the camera's clock by more
// than 10 s starts the timing over from that packet's arrival, and the access
// unit is marked `discont`.
//
// A lost packet (a gap in the sequence numbers) or a malformed one loses the
// access unit it belongs to; the next one that completes is marked
// `discont`. An access unit that would outgrow kMaxAccessUnitBytes is
// dropped the same way.
//
// Parameter sets (SPS, PPS; VPS) are gathered at the front of their access
// unit (behind a delimiter), each once: some cameras repeat them in front of
// every slice of a keyframe, which a parser takes for the start of another
// access unit. The latest ones seen (at first, those given at construction,
// from the session description) are put in front of every keyframe that
// carries none of its own, so that a decoder or a file can start at any
// keyframe.
//
// No Qt; the RTP timestamp is extended by libgstrtp. Not thread-safe: one stream's
// reading thread owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace korvel {

enum class RtpVideoCodec { kH264, kH265 };

struct AccessUnit {
  std::vector<uint8_t> data;  // Annex-B NAL units
  uint64_t pts_ns = 0;        // on the arrival clock's scale (see above)
  bool keyframe = false;      // H.264 IDR; H.265 IRAP (types 16..21)
  bool discont = false;       // something was lost or the timing restarted before it
};

class RtpDepayloader {
 public:
  static constexpr size_t kMaxAccessUnitBytes = 8 * 1024 * 1024;

  // `clock_rate`: the payload's RTP clock (90000 for video; 0 is taken as
  // 90000). `parameter_sets`: NAL units without start codes (SPS, PPS; for
  // H.265 also VPS), possibly none. `with_don`: H.265 packets carry DON
  // fields (sprop-max-don-diff > 0).
  RtpDepayloader(RtpVideoCodec codec, uint32_t clock_rate,
                 std::vector<std::vector<uint8_t>> parameter_sets, bool with_don = false);

  // One RTP packet (header included), read at `arrival_ns` (a monotonic
  // clock). Access units completed by it are appended to `out`. A packet
  // that is not RTP version 2, or whose header extends past its end, is
  // dropped.
  void Push(std::span<const uint8_t> packet, uint64_t arrival_ns, std::vector<AccessUnit>& out);

  // Forgets the access unit in progress, the sequence numbers and the timing
  // (a new connection): the next packet is taken as a stream's first, and
  // the access unit it begins is not marked `discont` on that account.
  void Reset();

 private:
  void LoseAccessUnit();
  bool AdvanceClock(uint32_t rtp_timestamp, uint64_t arrival_ns);
  uint64_t PtsOf(uint64_t extended_timestamp) const;
  void StartAccessUnit(uint32_t rtp_timestamp);
  void FinishAccessUnit(std::vector<AccessUnit>& out);
  void EmitAccessUnit(std::vector<AccessUnit>& out);
  bool DepayloadH264(std::span<const uint8_t> payload);
  bool DepayloadH265(std::span<const uint8_t> payload);
  // Appends a start code and the NAL unit's first bytes (its header, or all
  // of it); false when the access unit would outgrow kMaxAccessUnitBytes.
  // `whole`: the NAL unit is all there (not a fragment's first piece).
  bool StartNal(const uint8_t* data, size_t size, bool whole);
  // Keeps a whole parameter set for the front of the access unit.
  bool AddParameterSet(const uint8_t* data, size_t size);
  bool AppendBytes(const uint8_t* data, size_t size);
  bool Reserve(size_t extra);

  // Configuration.
  RtpVideoCodec codec_;
  uint32_t clock_rate_;
  bool with_don_;
  // The latest parameter sets, each behind a start code.
  std::vector<uint8_t> parameter_prefix_;

  // Sequence numbers.
  bool have_sequence_ = false;
  uint16_t last_sequence_ = 0;

  // Timing: timestamps extended to 64 bits across the 32-bit wrap.
  bool timing_started_ = false;
  uint64_t ext_state_ = UINT64_MAX;  // gst_rtp_buffer_ext_timestamp's; all ones: none yet
  uint64_t base_arrival_ns_ = 0;
  uint64_t base_extended_ = 0;
  uint64_t last_extended_ = 0;

  // The access unit in progress. Once lost, its packets are skipped until
  // it ends (marker bit or another timestamp).
  std::vector<uint8_t> au_;
  std::vector<uint8_t> au_parameters_;                         // its parameter sets, each once
  std::vector<std::pair<size_t, size_t>> au_parameter_units_;  // offset, size of each
  bool au_open_ = false;
  bool au_lost_ = false;
  bool au_keyframe_ = false;
  bool au_has_sps_ = false;
  bool au_first_is_delimiter_ = false;  // access unit delimiter stays first
  bool au_timing_restarted_ = false;
  bool fragment_open_ = false;   // a fragmented NAL unit awaits its end
  size_t au_second_nal_at_ = 0;  // offset of the 2nd start code, 0 if none
  uint32_t au_rtp_timestamp_ = 0;
  uint64_t au_pts_ns_ = 0;
  bool next_discont_ = false;    // something was lost since the last emitted
  size_t typical_au_bytes_ = 0;  // decaying peak, for the next reservation
};

}  // namespace korvel
