// The durations of recordings already read, by path, so that a file is read
// once: each is kept with the size and modification time the file had, and
// a file whose size or time has changed since (a recording still being
// written) is read again.
//
// The entries stay for the life of the cache: a year of recordings is a few
// tens of thousands of paths, a few megabytes.
//
// No Qt. Safe for concurrent use from any threads without external
// synchronization; a file is read outside the lock, so a slow disk holds up
// no other caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/thread_annotations.h"
#include "video/archive/recording_duration.h"

namespace korvel {

class RecordingDurationCache {
 public:
  // How a file is read; tests count the reads.
  using Reader = std::function<RecordingDuration(const std::string& path)>;

  explicit RecordingDurationCache(Reader read = ReadRecordingDuration);
  RecordingDurationCache(const RecordingDurationCache&) = delete;
  RecordingDurationCache& operator=(const RecordingDurationCache&) = delete;

  // The duration last read for `path`, without touching the disk (the file
  // may have changed since); nullopt when it was never read.
  std::optional<RecordingDuration> Peek(const std::string& path) const;

  struct Lookup {
    RecordingDuration duration;
    bool read = false;  // the file was read by this call
  };
  // The duration of the file at `path`: the stored one while the file's size
  // and modification time are those stored with it, else read now and
  // stored. A path that cannot be stat'ed is unreadable and not stored.
  // Blocking file I/O: not on the GUI thread.
  Lookup Get(const std::string& path);

  size_t size() const;

 private:
  struct Entry {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    RecordingDuration duration;
  };

  const Reader read_;
  mutable Mutex mutex_;
  std::unordered_map<std::string, Entry> entries_ KORVEL_GUARDED_BY(mutex_);
};

}  // namespace korvel
