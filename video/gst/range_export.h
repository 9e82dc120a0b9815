// RangeExport: copies a marked range of a recording into a new MP4 file,
// frames as they are (no decoding, no encoding):
//
//   filesrc -> qtdemux -> h264parse/h265parse -> mp4mux -> filesink (temporary file)
//
// The copy starts at the keyframe at or before the start mark, so that the
// new file plays from its first frame; frames the stream shows before that
// keyframe (an open GOP's leading B-frames) are left out. It ends before the
// first frame, in decoding order, that is shown at or after the end mark:
// every frame copied is shown before the mark, and no copied frame lacks a
// reference. Without B-frames that is every frame before the mark; with
// them, frames that would need a reference shown at or after the mark are
// left out too (at most the few frames of one group of B-frames). The new
// file lasts exactly as long as its frames.
//
// Times are the recording's presentation times as its player shows them
// (the file's edit list applied), in 100-ns units. A range beyond the end of
// what the file's index covers is clamped to it, so a recording still being
// written exports what is on disk; a range that keeps no frame fails.
//
// The file is written under a hidden temporary name beside the target
// (".<name>.part-XXXXXX"), flushed to the disk and renamed over the target
// only on success; a cancelled or failed export removes it, and leaves an
// existing target as it was.
//
// Threads: Start, Cancel and the destructor from any thread (one owner);
// the export runs on its own thread ("range-export"), where `progress` and
// `done` are called; neither may destroy the RangeExport.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/thread_annotations.h"

typedef struct _GstBus GstBus;

namespace korvel {

struct RangeExportResult {
  enum class Outcome { kDone, kCancelled, kFailed } outcome = Outcome::kFailed;
  std::string reason;  // for the operator, on kFailed
  int64_t first_frame_100ns =
      0;                       // where the copy starts in the source (the keyframe), 100-ns units
  int64_t duration_100ns = 0;  // of the exported file
  int64_t frames = 0;          // frames written
};

class RangeExport {
 public:
  // Starts copying [start_100ns, end_100ns) of `source` (UTF-8 path, a local
  // regular file) into `target`. `progress(permille)` (0..1000, never going
  // back) and `done(result)` are called on the export's own thread; `done`
  // exactly once, last. Null when the thread cannot be started (then done is
  // not called).
  static std::unique_ptr<RangeExport> Start(std::string source, std::string target,
                                            int64_t start_100ns, int64_t end_100ns,
                                            std::function<void(int permille)> progress,
                                            std::function<void(const RangeExportResult&)> done);
  // Any thread; done(kCancelled) follows unless it already finished.
  void Cancel();
  // Cancels and joins.
  ~RangeExport();

  RangeExport(const RangeExport&) = delete;
  RangeExport& operator=(const RangeExport&) = delete;

  // The text `done` gives when the range keeps no frame.
  static const char* const kNoFramesReason;

 private:
  struct Request {
    std::string source;
    std::string target;
    int64_t start_100ns = 0;
    int64_t end_100ns = 0;
    std::function<void(int)> progress;
    std::function<void(const RangeExportResult&)> done;
  };
  class Copy;

  explicit RangeExport(Request request);
  // The export's thread: the whole export, then `done`.
  void Run();
  RangeExportResult Export();
  // Copy: the bus the export waits on (null outside the copy), so that
  // Cancel wakes it at once; held.
  void SetBus(GstBus* bus);

  const Request request_;
  std::atomic<bool> cancelled_{false};
  Mutex bus_mutex_;
  GstBus* bus_ KORVEL_GUARDED_BY(bus_mutex_) = nullptr;  // a reference of its own
  std::thread thread_;
};

}  // namespace korvel
