#include "video/decode/display_drop_policy.h"

#include <algorithm>

namespace korvel {
namespace {

// More frames than a decoder holds back (reordering, a few threads): the
// oldest ones went out without a picture (a decoder may swallow a frame).
constexpr size_t kMostInDecoder = 16;

}  // namespace

int64_t DisplayDropPolicy::CostUs(bool keyframe) const {
  const int64_t own = keyframe ? keyframe_cost_us_ : delta_cost_us_;
  return own > 0 ? own : std::max(keyframe_cost_us_, delta_cost_us_);
}

int64_t DisplayDropPolicy::ExpectedWaitUs(int64_t now_us) const {
  int64_t wait_us = 0;
  // The oldest frame in the decoder has been worked on since it went in (or
  // since the decoder's last picture): what it has left, and at least that
  // long again for what follows it, should it be slower than measured.
  int64_t busy_us = 0;
  if (!in_decoder_.empty()) {
    busy_us = now_us - std::max(in_decoder_.front().since_us, last_picture_us_);
    wait_us += std::max<int64_t>(0, CostUs(in_decoder_.front().keyframe) - busy_us);
    for (size_t i = 1; i < in_decoder_.size(); ++i) wait_us += CostUs(in_decoder_[i].keyframe);
  }
  for (const Pending& q : queued_) wait_us += std::max(CostUs(q.keyframe), busy_us);
  if (!queued_.empty()) wait_us = std::max(wait_us, now_us - queued_.front().since_us);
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
  in_decoder_.push_back({now_us, queued_.front().keyframe});
  queued_.pop_front();
  if (in_decoder_.size() > kMostInDecoder) in_decoder_.pop_front();
}

void DisplayDropPolicy::Decoded(int64_t now_us) {
  MutexLock lock(mutex_);
  if (!in_decoder_.empty()) {
    const Pending done = in_decoder_.front();
    in_decoder_.pop_front();
    // Its work began when it went in, or when the decoder finished the
    // previous picture, whichever came later.
    const int64_t sample = now_us - std::max(done.since_us, last_picture_us_);
    int64_t& cost = done.keyframe ? keyframe_cost_us_ : delta_cost_us_;
    cost = cost == 0 ? sample : (3 * cost + sample) / 4;
  }
  last_picture_us_ = now_us;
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
  in_decoder_.clear();
  awaiting_keyframe_ = true;
}

DisplayDropPolicy::Counts DisplayDropPolicy::counts() const {
  MutexLock lock(mutex_);
  return counts_;
}

}  // namespace korvel
