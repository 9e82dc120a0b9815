/*
 * Runs one worker thread that sleeps on cv_ until GiveTarget sets busy_, copies the host and port
 * under mu_, makes a single stoppable TCP connect and publishes the outcome through reachable_ and
 * then finished_ before clearing busy_. RequestTerminate sets both terminate_ and stop_, so it
 * ends a waiting thread and a running connect alike.
 */
#include "app/core/pingc.h"

#include <pthread.h>

#include <cstdio>

#include "link/session/stoppable_connect.h"
#include "platform/thread_failure.h"

namespace korvel {

pingc::pingc(int connect_timeout_ms) : connect_timeout_ms_(connect_timeout_ms) {}

pingc::~pingc() {
  RequestTerminate();
  Join();
}

void pingc::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

bool pingc::Waiting() const {
  MutexLock lock(mu_);
  return !busy_;
}

pingc::Target pingc::target() const {
  MutexLock lock(mu_);
  return target_;
}

bool pingc::GiveTarget(Target target) {
  {
    MutexLock lock(mu_);
    if (busy_ || terminate_) return false;
    target_ = std::move(target);
    busy_ = true;
  }
  cv_.notify_one();
  return true;
}

void pingc::RequestTerminate() {
  {
    MutexLock lock(mu_);
    terminate_ = true;
  }
  stop_.store(true);
  cv_.notify_one();
}

// Skips a join from the probe thread itself, which std::thread would reject; a second call finds
// the thread no longer joinable.
void pingc::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void pingc::Run() {
  pthread_setname_np(pthread_self(), "pingc");
  while (true) {
    bool reachable = false;
    // The thread's one catch (platform/thread_failure.h): a probe that
    // fails counts as unreachable.
    try {
      ConnectTarget to;
      {
        MutexLock lock(mu_);
        while (!terminate_ && !busy_) cv_.wait(mu_);
        if (terminate_) return;
        to.host = target_.host;
        to.port = target_.port;
      }
      // Both are cleared before the connect, so a reader polling Finished() never takes the
      // previous probe's result for this one.
      finished_.store(false);
      reachable_.store(false);
      Socket s = ConnectStoppable(to, connect_timeout_ms_, HostLookup::kAllowNames, &stop_);
      reachable = s.valid();
      // The socket closes at the end of this scope: connect, then disconnect.
    } catch (...) {
      std::fprintf(stderr, "korvel: pingc: %s\n", CurrentFailureText().c_str());
    }
    // Stored before finished_ is set, so a reader that sees Finished() reads this probe's result;
    // a probe that threw reaches here with false.
    reachable_.store(reachable);
    {
      MutexLock lock(mu_);
      finished_.store(true);
      busy_ = false;
    }
  }
}

}  // namespace korvel
