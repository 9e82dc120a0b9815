#include "video/archive_view/day_timeline_scanner.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/thread_failure.h"

namespace korvel {

DayTimelineScanner::DayTimelineScanner(RecordingDurationCache* cache, Deliver deliver,
                                       QObject* parent)
    : QObject(parent), cache_(cache), deliver_(std::move(deliver)), thread_([this] { Run(); }) {}

DayTimelineScanner::~DayTimelineScanner() {
  {
    MutexLock lock(mutex_);
    quit_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void DayTimelineScanner::Scan(std::vector<Item> items) {
  // Those the GUI does not know come first, each part in the given order.
  std::stable_partition(items.begin(), items.end(),
                        [](const Item& item) { return item.shown_100ns <= 0; });
  const bool empty = items.empty();
  {
    MutexLock lock(mutex_);
    queue_.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    shown_generation_ = ++generation_;
  }
  busy_ = true;
  wake_.notify_one();
  // An empty day is done at once, through the same path as any other.
  if (empty) Post({}, shown_generation_, true);
}

void DayTimelineScanner::Post(Batch batch, uint64_t generation, bool done) {
  auto shared = std::make_shared<Batch>(std::move(batch));
  QMetaObject::invokeMethod(
      this,
      [this, shared, generation, done] {
        if (generation != shown_generation_) return;  // a later Scan replaced it
        if (done) busy_ = false;
        deliver_(std::move(*shared), done);
      },
      Qt::QueuedConnection);
}

void DayTimelineScanner::ReadOne(const Item& item, Batch* batch) {
  const RecordingDuration d = cache_->Get(item.file).duration;
  // A file that cannot be read leaves what is shown as it is.
  if (d.status == RecordingDuration::Status::kUnreadable) return;
  const int64_t now = d.status == RecordingDuration::Status::kKnown ? d.duration_100ns : 0;
  if (now != item.shown_100ns || d.created_unix_s != item.shown_created_s) {
    batch->push_back(Read{item.file, now, d.created_unix_s});
  }
}

void DayTimelineScanner::Run() {
  pthread_setname_np(pthread_self(), "timeline-scan");
  using Clock = std::chrono::steady_clock;
  Batch batch;
  uint64_t batch_generation = 0;
  Clock::time_point batch_start;  // when the batch got its first file
  for (;;) {
    Item item;
    uint64_t generation = 0;
    {
      MutexLock lock(mutex_);
      while (!quit_ && queue_.empty()) wake_.wait(mutex_);
      if (quit_) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      generation = generation_;
    }
    try {
      if (generation != batch_generation) {
        batch.clear();  // a later Scan replaced the day
        batch_generation = generation;
      }
      const bool was_empty = batch.empty();
      ReadOne(item, &batch);
      if (was_empty && !batch.empty()) batch_start = Clock::now();
      bool drained = false;
      {
        MutexLock lock(mutex_);
        drained = queue_.empty() && generation_ == generation;
      }
      if (drained || batch.size() >= kBatchFiles ||
          (!batch.empty() && Clock::now() - batch_start >= kBatchPeriod)) {
        Post(std::move(batch), generation, drained);
        batch.clear();
      }
    } catch (...) {
      // The thread's one catch (platform/thread_failure.h): this file is
      // left unknown, the next one is read.
      std::fprintf(stderr, "video: reading a recording's duration failed: %s\n",
                   CurrentFailureText().c_str());
    }
  }
}

}  // namespace korvel
