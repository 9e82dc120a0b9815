// ReconnectBackoff: the delays between attempts to reach a camera that is
// down: 1 s, 2 s, 4 s, 8 s, 16 s, then 30 s for as long as it stays down, so
// a wall of dead cameras never turns into a storm of connection attempts.
// A stream that has delivered frames again starts the series anew. The
// recording's retries after a disk fault use the same series from 10 s up
// to 60 s.
//
// Threads: not synchronised; owned and used by one thread.
#pragma once

namespace korvel {

class ReconnectBackoff {
 public:
  static constexpr int kFirstDelayMs = 1000;
  static constexpr int kMaxDelayMs = 30000;

  ReconnectBackoff() = default;
  ReconnectBackoff(int first_ms, int max_ms)
      : first_ms_(first_ms), max_ms_(max_ms), next_ms_(first_ms) {}

  // The delay before the next attempt; each call doubles the next one, up to
  // the longest delay.
  int NextDelayMs() {
    const int delay = next_ms_;
    next_ms_ = next_ms_ >= max_ms_ / 2 ? max_ms_ : next_ms_ * 2;
    return delay;
  }
  void Reset() { next_ms_ = first_ms_; }

 private:
  int first_ms_ = kFirstDelayMs;
  int max_ms_ = kMaxDelayMs;
  int next_ms_ = kFirstDelayMs;
};

}  // namespace korvel
