#include "video/gst/gst_worker.h"

#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <exception>

#include "platform/thread_failure.h"

namespace korvel {

GstWorker& GstWorker::Instance() {
  // Never destroyed: jobs may still be posted while static objects are torn
  // down at exit.
  static GstWorker* worker = new GstWorker();
  return *worker;
}

GstWorker::GstWorker() : thread_([this] { Run(); }) {}

GstWorker::~GstWorker() {
  {
    MutexLock lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void GstWorker::Post(std::function<void()> job) {
  {
    MutexLock lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool GstWorker::WaitIdle(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  MutexLock lock(mutex_);
  while (!jobs_.empty() || busy_) {
    if (idle_.wait_until(mutex_, deadline) == std::cv_status::timeout) break;
  }
  return jobs_.empty() && !busy_;
}

void GstWorker::TrimWhenIdle() {
  {
    MutexLock lock(mutex_);
    if (!jobs_.empty()) return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - last_trim_ < kTrimPeriod) return;
  last_trim_ = now;
  // Frees the unused pages inside every arena, not only at their tops: a
  // pipeline's frames leave holes that the next pipeline's threads, often in
  // another arena, do not fill.
  malloc_trim(0);
}

void GstWorker::Run() {
  pthread_setname_np(pthread_self(), "gst-worker");
  for (;;) {
    std::function<void()> job;
    {
      MutexLock lock(mutex_);
      while (!quit_ && jobs_.empty()) wake_.wait(mutex_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
    }
    try {
      job();
    } catch (...) {
      // The thread's one catch (platform/thread_failure.h): the job is
      // given up, the next one runs.
      std::fprintf(stderr, "video: a background job failed: %s\n", CurrentFailureText().c_str());
    }
    job = nullptr;  // what it held (a stopped pipeline) is released here
    TrimWhenIdle();
    MutexLock lock(mutex_);
    busy_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}

}  // namespace korvel
