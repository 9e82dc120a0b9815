/*
 * Maps each path to the duration last read for it, stamped with the file's size and nanosecond
 * modification time. Get compares a fresh stat against that stamp and calls the reader only on a
 * mismatch, while Peek returns the stored entry without touching the disk.
 */
#include "video/archive/recording_duration_cache.h"

#include <sys/stat.h>

#include <utility>

namespace korvel {

RecordingDurationCache::RecordingDurationCache(Reader read) : read_(std::move(read)) {}

std::optional<RecordingDuration> RecordingDurationCache::Peek(const std::string& path) const {
  MutexLock lock(mutex_);
  const auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  return it->second.duration;
}

RecordingDurationCache::Lookup RecordingDurationCache::Get(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    MutexLock lock(mutex_);
    entries_.erase(path);
    return {};
  }
  // Taken before the read: a file that grows while it is read keeps the
  // older stamp and is read again next time.
  Entry fresh;
  fresh.size = static_cast<uint64_t>(st.st_size);
  fresh.mtime_ns = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  {
    MutexLock lock(mutex_);
    const auto it = entries_.find(path);
    if (it != entries_.end() && it->second.size == fresh.size &&
        it->second.mtime_ns == fresh.mtime_ns) {
      return {it->second.duration, false};
    }
  }
  // The read runs with no lock held, so two callers racing on one path may both read it; the later
  // insert_or_assign wins.
  fresh.duration = read_(path);
  MutexLock lock(mutex_);
  entries_.insert_or_assign(path, fresh);
  return {fresh.duration, true};
}

size_t RecordingDurationCache::size() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

}  // namespace korvel
