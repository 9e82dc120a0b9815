// The top-level boxes of a finished crash-safe recording: ftyp, the index
// (moov) with the free space the muxer reserved around it, one media data
// box (mdat), and at most free space or user data after it.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::mp4 {

// The largest ftyp and moov read into memory. A four-hour reservation of a
// few tracks stays far below.
inline constexpr uint64_t kMaxFtypBytes = 4096;
inline constexpr uint64_t kMaxMoovBytes = uint64_t{64} << 20;

struct BoxPlace {
  uint64_t offset = 0;
  uint64_t size = 0;  // header included
  uint64_t header_size = 0;
  uint64_t data() const { return offset + header_size; }
  uint64_t end() const { return offset + size; }
};

struct Mp4Layout {
  uint64_t file_size = 0;
  BoxPlace ftyp;
  BoxPlace moov;
  BoxPlace mdat;
  uint64_t free_bytes = 0;  // the free/skip boxes before the mdat, all of them
};

enum class ScanOutcome { kOurs, kNotOurs, kReadFailed };

// Reads the top-level box headers of the file open at `fd`, `file_size`
// bytes long. kOurs when the file is: ftyp first; then free/skip boxes and
// exactly one moov (at most kMaxMoovBytes) in any order; then exactly one
// mdat (32-bit, 64-bit or to-the-end size); then only free, skip or udta
// boxes, which hold no positions in the file. Otherwise kNotOurs, or
// kReadFailed when reading failed, with `why`.
ScanOutcome ScanMp4Layout(int fd, uint64_t file_size, Mp4Layout* out, std::string* why);

}  // namespace korvel::mp4
