// The probe thread `pingc`: one TCP connect probe at a time.
//
//   waiting --GiveTarget--> probing --result set--> waiting (finished)
//
// The coordinator gives a target only while the thread waits, polls
// Waiting()/Finished() every 50 ms, and reads Reachable() and target() once
// Finished() is set and the thread waits again. A target given before the
// thread has begun to wait is not lost (it is a flag under the lock, not a
// signal).
//
// A probe is a connect with a bounded wait (10 s by default; the system's own
// default would be about two minutes), closed at once when it succeeds. A
// port outside 1..65535 or an unreadable host is unreachable without a
// connect. RequestTerminate wakes a waiting thread and cuts a running connect
// short (within about 50 ms); Join then returns promptly.
//
// A failure thrown by a probe is the thread's one catch
// (platform/thread_failure.h): written to stderr, the probe counts as
// unreachable, and the thread waits for the next target.
//
// Threads: GiveTarget, ClearFinished, RequestTerminate, Join: the owner (the
// coordinator thread). The getters: any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/thread_annotations.h"

namespace korvel {

class pingc {
 public:
  struct Target {
    std::string host;   // the camera's `ip`
    int32_t port = 0;   // its `port`
    int32_t n_obj = 0;  // its object number
  };

  static constexpr int kDefaultConnectTimeoutMs = 10000;

  explicit pingc(int connect_timeout_ms = kDefaultConnectTimeoutMs);
  ~pingc();
  pingc(const pingc&) = delete;
  pingc& operator=(const pingc&) = delete;

  // Starts the thread, which goes straight to waiting.
  void Start();

  // No probe is running and none is asked for.
  bool Waiting() const KORVEL_EXCLUDES(mu_);
  // A result is waiting to be collected.
  bool Finished() const { return finished_.load(); }
  void ClearFinished() { finished_.store(false); }
  // The result of the last probe: the connection was made.
  bool Reachable() const { return reachable_.load(); }
  // The last target; kept after the probe until the next one is given.
  Target target() const KORVEL_EXCLUDES(mu_);

  // Sets the target and wakes the thread. False (nothing changes) while a
  // probe is asked for or running, or after RequestTerminate.
  bool GiveTarget(Target target) KORVEL_EXCLUDES(mu_);

  void RequestTerminate() KORVEL_EXCLUDES(mu_);
  void Join();

 private:
  void Run() KORVEL_EXCLUDES(mu_);

  const int connect_timeout_ms_;
  mutable Mutex mu_;
  std::condition_variable_any cv_;  // signals busy_ or terminate_
  Target target_ KORVEL_GUARDED_BY(mu_);
  // A target was given, its result not yet set.
  bool busy_ KORVEL_GUARDED_BY(mu_) = false;
  bool terminate_ KORVEL_GUARDED_BY(mu_) = false;
  std::atomic<bool> stop_{false};  // read by the connect between its waits
  std::atomic<bool> finished_{false};
  std::atomic<bool> reachable_{false};
  std::thread thread_;
};

}  // namespace korvel
