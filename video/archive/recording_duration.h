// The duration of an MP4 recording, read from its index (moov) rather than
// by opening a demuxer: a few small positioned reads per file, so that the
// archive's timeline can learn the lengths of a day's thousands of files in
// a second or two.
//
// Where the duration comes from, first found wins:
//   1. the movie header (mvhd): duration / timescale;
//   2. when mvhd is missing or says 0 (or "unknown", all ones): the video
//      track (else the longest track): the sum of its edit list (elst)
//      segments in the movie's timescale, else its media header (mdhd).
// A recording that mp4mux is still writing (crash-safe muxing) has its
// index at the head of the file, rewritten every second with the duration
// muxed so far, so the duration read is the playable part, up to a second
// behind the writer; before the first rewrite every duration is 0 (kEmpty).
//
// The movie header's creation time says when the recording began: the
// muxer sets it from the clock when it opens the file.
//
// Bounded: only box headers and the few bytes of mvhd, hdlr, mdhd and a
// short elst are read, never a whole index; counts of boxes and entries are
// capped. Everything in the file is untrusted: a malformed or truncated
// file gives kUnreadable, never a crash or a large allocation.
//
// No Qt, no GStreamer. Blocking file I/O (a few reads), so call it off the
// GUI thread. Free functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace korvel {

struct RecordingDuration {
  enum class Status {
    kKnown,       // duration_100ns > 0
    kEmpty,       // an index that covers nothing yet (a recording just started)
    kUnreadable,  // missing, not a regular file, not an MP4, malformed or truncated
  };
  Status status = Status::kUnreadable;
  int64_t duration_100ns = 0;  // 0 unless kKnown
  // When the recording began, from the movie header's creation time
  // (seconds since 1970, UTC); 0 when the file does not say.
  int64_t created_unix_s = 0;

  bool operator==(const RecordingDuration&) const = default;
};

// The longest duration believed; a larger one marks a malformed index.
inline constexpr int64_t kMaxRecordingDuration100ns = int64_t{7} * 24 * 3600 * 10'000'000;

// Reads the duration of the file at `path` (UTF-8; links are followed, but
// only a regular file is read).
RecordingDuration ReadRecordingDuration(const std::string& path);

// The same over a file already open at `fd`, `file_size` bytes long.
RecordingDuration ReadMp4Duration(int fd, uint64_t file_size);

}  // namespace korvel
