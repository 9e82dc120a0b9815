// Compaction of a finished crash-safe MP4 recording.
//
// A recording is muxed with room reserved at the head of the file for its
// index (moov), which the muxer rewrites every second so that a killed
// process still leaves a playable file. Once the file is closed the unused
// reservation stays behind as free boxes around the moov: megabytes of
// nothing in front of a few seconds of video. CompactMp4 removes them.
//
// No Qt, no GStreamer; blocking file I/O proportional to the file's size,
// so call it off the GUI thread. Safe from any thread; two calls on the same
// file at once are refused rather than interleaved.
#pragma once

#include <cstdint>
#include <string>

namespace korvel {

struct CompactResult {
  enum class Outcome {
    kCompacted,     // the file now holds the compacted copy
    kNothingToDo,   // less free space than the minimum saving; file untouched
    kNotOurLayout,  // not a finished recording of ours, or malformed; file untouched
    kFailed,        // an operation failed (reason has the error); file untouched
  } outcome = Outcome::kFailed;
  uint64_t bytes_saved = 0;
  std::string reason;  // why it was not compacted; empty on kCompacted unless a late step warned
};

// Removes the free space that a crash-safe MP4 keeps between its file type
// box (ftyp), its index (moov) and its media data (mdat), when that space is
// at least `min_saving_bytes` (and not zero).
//
// The file must be a regular file (a link is not followed) laid out as
// ftyp, free/skip boxes and one moov, one mdat, then at most free, skip or
// udta boxes; anything else, or any box, count or offset that does not hold
// together, gives kNotOurLayout. The compacted copy is ftyp + moov (its
// chunk offsets lowered by the saving) + everything from the mdat on,
// written beside the file as "<path>.compact-tmp" with the original's
// permission bits and times, flushed to disk, and renamed over the original;
// the folder is flushed after. A crash at any moment leaves either the
// original or the whole compacted file under `path` (and perhaps the
// temporary, which the next call replaces). On kFailed and kNotOurLayout
// the original is untouched and no temporary is left.
//
// A kCompacted whose last step, flushing the folder, failed carries that in
// `reason`: the file is whole either way, the rename may just not be on disk
// yet.
CompactResult CompactMp4(const std::string& path, uint64_t min_saving_bytes);

}  // namespace korvel
