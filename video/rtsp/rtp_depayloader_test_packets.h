// Builders of RTP packets and H.264/H.265 payloads for the depayloader's
// tests, and a feeder that numbers a stream's packets.
#pragma once

#include <cstdint>
#include <vector>

#include "video/rtsp/rtp_depayloader.h"

namespace korvel::test {

using Bytes = std::vector<uint8_t>;

// One RTP packet's fields; `extension_words` < 0 means no extension.
struct RtpFields {
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  bool marker = false;
  Bytes payload;
  // Written into the low four bits of the first byte and as that many four-byte filler entries, so
  // it must stay within 0 to 15.
  int csrc_count = 0;
  int extension_words = -1;
  // Total padding length counting the final count byte; 0 adds none.
  uint8_t padding = 0;
};

inline Bytes BuildRtp(const RtpFields& f) {
  // First byte: version 2 with the padding and extension flags and the CSRC count. Second: marker
  // and payload type 96. Then come the big-endian sequence and timestamp and a fixed SSRC.
  Bytes p = {static_cast<uint8_t>(0x80 | (f.padding ? 0x20 : 0) |
                                  (f.extension_words >= 0 ? 0x10 : 0) | f.csrc_count),
             static_cast<uint8_t>((f.marker ? 0x80 : 0) | 96),
             static_cast<uint8_t>(f.sequence >> 8),
             static_cast<uint8_t>(f.sequence),
             static_cast<uint8_t>(f.timestamp >> 24),
             static_cast<uint8_t>(f.timestamp >> 16),
             static_cast<uint8_t>(f.timestamp >> 8),
             static_cast<uint8_t>(f.timestamp),
             0x12,
             0x34,
             0x56,
             0x78};
  p.insert(p.end(), 4 * f.csrc_count, 0xcc);
  if (f.extension_words >= 0) {
    // Two profile bytes, then the length in 32-bit words, of which only the low byte is set, so
    // extension_words must stay below 256.
    p.insert(p.end(), {0xbe, 0xde, 0, static_cast<uint8_t>(f.extension_words)});
    p.insert(p.end(), 4 * f.extension_words, 0xee);
  }
  p.insert(p.end(), f.payload.begin(), f.payload.end());
  if (f.padding) {
    // The last padding byte counts all padding bytes: padding 4 appends three zeros and then a 4.
    p.insert(p.end(), f.padding - 1, 0);
    p.push_back(f.padding);
  }
  return p;
}

inline Bytes AnnexB(const std::vector<Bytes>& nals) {
  Bytes out;
  for (const Bytes& nal : nals) {
    // A four-byte start code before each NAL unit.
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// H.264 payload builders.
inline Bytes StapA(const std::vector<Bytes>& nals) {
  // Aggregation header with type 24; each NAL unit follows its 16-bit big-endian size, so each
  // must be under 65536 bytes.
  Bytes p = {0x18};
  for (const Bytes& nal : nals) {
    p.insert(p.end(), {static_cast<uint8_t>(nal.size() >> 8), static_cast<uint8_t>(nal.size())});
    p.insert(p.end(), nal.begin(), nal.end());
  }
  return p;
}

// The indicator keeps the F and NRI bits of nal_header with type 28, and the FU header carries the
// NAL type: header 0x65 with start set gives 0x7c, 0x85.
inline Bytes FuA(uint8_t nal_header, bool start, bool end, const Bytes& data) {
  Bytes p = {static_cast<uint8_t>((nal_header & 0xe0) | 28),
             static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | (nal_header & 0x1f))};
  return Concat(p, data);
}

// H.265 payload builders (layer 0, temporal id 1).
inline Bytes H265Nal(int type, const Bytes& body) {
  // `type` goes into bits 1 to 6 of the first byte, so it must be below 64; the second byte is
  // always 1.
  return Concat({static_cast<uint8_t>(type << 1), 1}, body);
}

inline Bytes H265Ap(const std::vector<Bytes>& nals, bool with_don) {
  Bytes p = {48 << 1, 1};
  for (size_t i = 0; i < nals.size(); ++i) {
    // With DON, the first unit is preceded by a two-byte DON and each later one by a one-byte DON
    // difference of 0.
    if (with_don && i == 0) p.insert(p.end(), {0, 7});
    if (with_don && i > 0) p.push_back(0);
    p.insert(p.end(),
             {static_cast<uint8_t>(nals[i].size() >> 8), static_cast<uint8_t>(nals[i].size())});
    p.insert(p.end(), nals[i].begin(), nals[i].end());
  }
  return p;
}

inline Bytes H265Fu(int type, bool start, bool end, bool with_don, const Bytes& data) {
  Bytes p = {49 << 1, 1, static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | type)};
  // Only the start fragment carries the two-byte DON.
  if (with_don && start) p.insert(p.end(), {0, 9});
  return Concat(p, data);
}

// Feeds one stream's packets with consecutive sequence numbers.
struct Feeder {
  explicit Feeder(RtpDepayloader& d) : depayloader(d) {}

  void Send(uint32_t timestamp, bool marker, const Bytes& payload, uint64_t arrival_ns = 0) {
    // The postfix increment gives the first packet 65530; CSRCs, extension and padding keep their
    // defaults.
    SendRaw(BuildRtp({sequence++, timestamp, marker, payload}), arrival_ns);
  }
  void SendRaw(const Bytes& packet, uint64_t arrival_ns = 0) {
    depayloader.Push(packet, arrival_ns, out);
  }

  RtpDepayloader& depayloader;
  // The sixth packet sent wraps to 0.
  uint16_t sequence = 65530;  // wraps within most tests
  // Collects every access unit Push emits, across calls.
  std::vector<AccessUnit> out;
};

}  // namespace korvel::test
