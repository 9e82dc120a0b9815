#include "video/decode/display_drop_policy.h"

#include <algorithm>

namespace korvel {
int64_t DisplayDropPolicy::CostUs(bool keyframe) const {
  const int64_t own = keyframe ? keyframe_cost_us_ : delta_cost_us_;
  return own > 0 ? own : std::max(keyframe_cost_us_, delta_cost_us_);
}

int64_t DisplayDropPolicy::ExpectedWaitUs(int64_t now_us) const {
  int64_t wait_us = 0;
  // The frame the decoder took last, while no picture has come out since:
  // what it has left, and at least as long again for each frame behind it,
  // should the decoder be slower now than measured. (A frame a decoder
  // keeps without a picture, or swallows, soon counts as done.)
  int64_t busy_us = 0;
  if (working_) {
    busy_us = now_us - last_dequeue_us_;
    wait_us += std::max<int64_t>(0, CostUs(working_keyframe_) - busy_us);
  }
  for (const Pending& q : queued_) wait_us += std::max(CostUs(q.keyframe), busy_us);
  if (!queued_.empty()) wait_us = std::max(wait_us, now_us - queued_.front().arrival_us);
  return wait_us;
}

bool DisplayDropPolicy::Admit(const Frame& frame, int64_t now_us, size_t queue_level) {
  MutexLock lock(mutex_);
  while (queued_.size() > queue_level) queued_.pop_front();
  const int64_t waited_us = ExpectedWaitUs(now_us);
  if (awaiting_keyframe_) {
    // A keyframe starts a whole new run; while the decoder is far behind it
    // is skipped too, and the backlog drains meanwhile.
    if (!frame.keyframe || waited_us > kAdmitKeyframeUs) {
      ++counts_.dropped_in_run;
      return false;
    }
    awaiting_keyframe_ = false;
  } else if (!frame.keyframe && waited_us > kSkipRunUs) {
    // Too far behind: the rest of this run goes, up to the next keyframe.
    awaiting_keyframe_ = true;
    ++counts_.dropped_in_run;
    return false;
  } else if (frame.non_reference && waited_us > kSkipNonReferenceUs) {
    ++counts_.dropped_non_reference;
    return false;
  }
  queued_.push_back({now_us, frame.keyframe});
  ++counts_.admitted;
  return true;
}

void DisplayDropPolicy::Dequeued(int64_t now_us) {
  MutexLock lock(mutex_);
  if (queued_.empty()) return;
  working_keyframe_ = queued_.front().keyframe;
  queued_.pop_front();
  last_dequeue_us_ = now_us;
  working_ = true;
}

void DisplayDropPolicy::Decoded(int64_t now_us) {
  MutexLock lock(mutex_);
  if (working_) {
    // The decoder's work on the frame it took last (its picture, or one it
    // held back, comes out now).
    const int64_t sample = now_us - last_dequeue_us_;
    int64_t& cost = working_keyframe_ ? keyframe_cost_us_ : delta_cost_us_;
    cost = cost == 0 ? sample : (3 * cost + sample) / 4;
  }
  working_ = false;
}

void DisplayDropPolicy::ChainBroken() {
  MutexLock lock(mutex_);
  awaiting_keyframe_ = true;
}

void DisplayDropPolicy::Restart() {
  MutexLock lock(mutex_);
  awaiting_keyframe_ = true;
}

void DisplayDropPolicy::Reset() {
  MutexLock lock(mutex_);
  queued_.clear();
  last_dequeue_us_ = 0;
  working_ = false;
  awaiting_keyframe_ = true;
}

DisplayDropPolicy::Counts DisplayDropPolicy::counts() const {
  MutexLock lock(mutex_);
  return counts_;
}

}  // namespace korvel
