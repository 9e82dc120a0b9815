// Fuzzes the RTP depayloader with a stream of packets of either codec.
//
// Input: byte 0 chooses the setup:
//   bit 0: H.265 (else H.264)        bit 1: with DON fields
//   bit 2: parameter sets given      bits 3-4: clock rate (90000, 0, 1, 2^32-1)
// The rest is a sequence of records: a 16-bit big-endian length, then that
// many bytes of one packet (cut short at the input's end). A length of 0
// resets the depayloader. Packets arrive 40 ms apart.
//
// Every access unit that comes out must be non-empty, within the size bound
// and begin with a start code.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "video/rtsp/rtp_depayloader.h"

namespace korvel {
namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckAccessUnits(const std::vector<AccessUnit>& units) {
  for (const AccessUnit& au : units) {
    Check(au.data.size() >= 5 && au.data.size() <= RtpDepayloader::kMaxAccessUnitBytes);
    Check(au.data[0] == 0 && au.data[1] == 0 && au.data[2] == 0 && au.data[3] == 1);
  }
}

}  // namespace
}  // namespace korvel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using korvel::RtpDepayloader;
  using korvel::RtpVideoCodec;
  if (size < 1) return 0;
  const uint8_t setup = data[0];
  const uint32_t clock_rates[] = {90000, 0, 1, 0xffffffff};
  std::vector<std::vector<uint8_t>> parameter_sets;
  if (setup & 4) {
    if (setup & 1) {
      parameter_sets = {{0x40, 0x01, 0x0c}, {0x42, 0x01, 0x01}, {0x44, 0x01, 0xc1}};
    } else {
      parameter_sets = {{0x67, 0x42, 0x00, 0x1f}, {0x68, 0xce, 0x3c, 0x80}};
    }
  }
  RtpDepayloader depayloader(setup & 1 ? RtpVideoCodec::kH265 : RtpVideoCodec::kH264,
                             clock_rates[(setup >> 3) & 3], parameter_sets, (setup & 2) != 0);

  std::vector<korvel::AccessUnit> out;
  uint64_t arrival_ns = 1'000'000'000;
  size_t offset = 1;
  while (size - offset >= 2) {
    size_t length = static_cast<size_t>(data[offset] << 8 | data[offset + 1]);
    offset += 2;
    if (length == 0) {
      depayloader.Reset();
      continue;
    }
    if (length > size - offset) length = size - offset;
    out.clear();
    depayloader.Push(std::span<const uint8_t>(data + offset, length), arrival_ns, out);
    korvel::CheckAccessUnits(out);
    offset += length;
    arrival_ns += 40'000'000;
  }
  return 0;
}
