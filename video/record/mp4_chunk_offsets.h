// Moves the chunk offsets of an MP4 index (moov) when the media data moves.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::mp4 {

struct ChunkShift {
  uint64_t moov_offset = 0;  // where the moov sits in the file (for messages)
  uint64_t data_begin = 0;   // the mdat's payload, [data_begin, data_end),
  uint64_t data_end = 0;     // as it lies now
  uint64_t down_by = 0;      // how far the mdat moves towards the start
};

// Lowers every chunk offset in `moov` (the whole moov box as read from the
// file, header included) by `shift.down_by`: the 32-bit (stco) and 64-bit
// (co64) tables in each track's sample table (trak/mdia/minf/stbl). Only the
// container boxes on that path (and edts, dinf) are opened; others are
// passed over whole. False with `why` when a box is malformed or nested too
// deep, a table claims more entries than it holds, an offset lies outside
// the mdat's payload, or the index holds positions this does not move
// (movie fragments, sample auxiliary offsets); `moov` may then be partly
// changed and must be dropped.
bool ShiftChunkOffsets(const ChunkShift& shift, std::string* moov, std::string* why);

}  // namespace korvel::mp4
