// Reads the durations of a day's recordings on a thread of its own
// ("timeline-scan"), through the duration cache, and hands those that differ
// from what the GUI shows to the GUI thread in batches (every kBatchFiles
// files or kBatchPeriod, whichever comes first), so that the time line fills
// in while the disk is read.
//
// Scan replaces whatever is still queued: the day shown is the only one
// read. Files whose duration the GUI does not know are read first; the
// others follow, each only looked at (stat) and read again when it has
// changed since it was read (a recording still being written). A file that
// cannot be read (missing, not an MP4, cut short) leaves what the GUI shows
// as it is; one whose index covers nothing yet is delivered as 0.
//
// Threads: construct, Scan, Busy and destroy on the GUI thread; the
// delivery runs there too. The destructor stops the thread after the file
// it is reading and joins it; batches not delivered by then are dropped.
// The cache must outlive the scanner.
#pragma once

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread_annotations.h"
#include "video/archive/recording_duration_cache.h"

namespace korvel {

class DayTimelineScanner : public QObject {
  Q_OBJECT

 public:
  static constexpr size_t kBatchFiles = 100;
  static constexpr std::chrono::milliseconds kBatchPeriod{100};

  struct Item {
    std::string file;             // UTF-8 local path
    int64_t shown_100ns = 0;      // the duration the GUI shows now (0: not known)
    int64_t shown_created_s = 0;  // the start it shows (seconds since 1970; 0: not known)
  };
  // A file read: its duration (0: the index covers nothing yet) and when it
  // began (0: the file does not say).
  struct Read {
    std::string file;
    int64_t duration_100ns = 0;
    int64_t created_unix_s = 0;
  };
  using Batch = std::vector<Read>;
  // Runs on the GUI thread with each batch of the latest Scan; `done` on its
  // last (which may be empty).
  using Deliver = std::function<void(Batch batch, bool done)>;

  DayTimelineScanner(RecordingDurationCache* cache, Deliver deliver, QObject* parent = nullptr);
  ~DayTimelineScanner() override;
  DayTimelineScanner(const DayTimelineScanner&) = delete;
  DayTimelineScanner& operator=(const DayTimelineScanner&) = delete;

  // Queues `items` in place of anything still queued; batches of earlier
  // calls not yet delivered are dropped.
  void Scan(std::vector<Item> items);
  // Whether the last Scan's final batch is still to come.
  bool Busy() const { return busy_; }

 private:
  void Run();
  // Reads one file; adds it to `batch` when its duration differs.
  void ReadOne(const Item& item, Batch* batch);
  // Hands `batch` of scan `generation` to the GUI thread.
  void Post(Batch batch, uint64_t generation, bool done);

  RecordingDurationCache* const cache_;
  const Deliver deliver_;
  uint64_t shown_generation_ = 0;  // GUI thread: the latest Scan's
  bool busy_ = false;              // GUI thread

  Mutex mutex_;
  std::condition_variable_any wake_;  // signals queue_ or quit_
  std::deque<Item> queue_ KORVEL_GUARDED_BY(mutex_);
  uint64_t generation_ KORVEL_GUARDED_BY(mutex_) = 0;
  bool quit_ KORVEL_GUARDED_BY(mutex_) = false;
  std::thread thread_;  // last: starts once everything above is in place
};

}  // namespace korvel
