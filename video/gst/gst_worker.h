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
#include <mutex>
#include <thread>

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

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool busy_ = false;                       // guarded by mutex_
  bool quit_ = false;                       // guarded by mutex_
  std::thread thread_;
};

}  // namespace korvel
