// GstWorker: one thread of the process that runs the GStreamer work that may
// block (a state change waiting on a stalled camera or a slow disk, the drain
// of a finished recording, the compaction of its file), so that the GUI
// thread never waits for a camera or a disk.
//
// Jobs run one after another in the order they were posted. At exit the
// program waits (bounded) for the jobs still pending, so no recording is
// left unfinished.
//
// Threads: Post and WaitIdle from any thread; jobs run on the worker's own
// thread ("gst-worker").
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "platform/thread_annotations.h"

namespace korvel {

class GstWorker {
 public:
  // The process's worker, started on first use.
  static GstWorker& Instance();

  void Post(std::function<void()> job);
  // Waits until every job posted so far has run; false when `limit` passed first.
  bool WaitIdle(std::chrono::milliseconds limit);

  GstWorker(const GstWorker&) = delete;
  GstWorker& operator=(const GstWorker&) = delete;

 private:
  GstWorker();
  ~GstWorker();
  void Run();

  // Gives the memory freed by the jobs (stopped pipelines) back to the
  // system when the worker falls idle, at most every kTrimPeriod.
  void TrimWhenIdle();

  static constexpr std::chrono::seconds kTrimPeriod{10};
  std::chrono::steady_clock::time_point last_trim_{};  // worker thread only

  Mutex mutex_;
  std::condition_variable_any wake_;  // signals jobs_ or quit_
  std::condition_variable_any idle_;  // signals jobs_ empty and not busy_
  std::deque<std::function<void()>> jobs_ KORVEL_GUARDED_BY(mutex_);
  bool busy_ KORVEL_GUARDED_BY(mutex_) = false;
  bool quit_ KORVEL_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace korvel
