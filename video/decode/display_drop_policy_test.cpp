#include "video/decode/display_drop_policy.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace korvel {
namespace {

// A camera at 25 frames a second in front of a decoder that takes
// `decode_us` a frame (keyframes `keyframe_cost` times that), one frame at a
// time, fed through a queue that only the policy fills.
struct Stream {
  int gop = 25;
  int64_t decode_us = 10'000;
  int keyframe_cost = 3;
  bool every_other_non_reference = false;
  int frames = 25 * 30;
};

struct Outcome {
  std::vector<bool> admitted;     // by frame number
  std::vector<int64_t> shown;     // delay from arrival to decoded, per decoded frame
  std::vector<int64_t> shown_at;  // when each frame was decoded
  int keyframes_shown = 0;
};

constexpr int64_t kFrameUs = 40'000;

bool IsKeyframe(const Stream& run, int n) { return n % run.gop == 0; }
bool IsNonReference(const Stream& run, int n) {
  return run.every_other_non_reference && !IsKeyframe(run, n) && n % 2 == 1;
}

Outcome Simulate(const Stream& run) {
  DisplayDropPolicy policy;
  Outcome out;
  struct Queued {
    int n;
    int64_t arrival;
  };
  std::deque<Queued> queue;
  bool busy = false;
  Queued in_decoder{};
  int64_t done_at = 0;
  auto start_next = [&](int64_t t) {
    if (busy || queue.empty()) return;
    in_decoder = queue.front();
    queue.pop_front();
    policy.Dequeued(t);
    busy = true;
    done_at = t + run.decode_us * (IsKeyframe(run, in_decoder.n) ? run.keyframe_cost : 1);
  };
  auto decode_until = [&](int64_t t) {
    while (busy && done_at <= t) {
      busy = false;
      policy.Decoded(done_at);
      out.shown.push_back(done_at - in_decoder.arrival);
      out.shown_at.push_back(done_at);
      if (IsKeyframe(run, in_decoder.n)) ++out.keyframes_shown;
      start_next(done_at);
    }
  };
  for (int n = 0; n < run.frames; ++n) {
    const int64_t now = n * kFrameUs;
    decode_until(now);
    const DisplayDropPolicy::Frame frame{IsKeyframe(run, n), IsNonReference(run, n)};
    const bool admit = policy.Admit(frame, now, queue.size());
    out.admitted.push_back(admit);
    if (admit) queue.push_back({n, now});
    start_next(now);
  }
  decode_until(INT64_MAX / 2);
  return out;
}

// Every admitted frame decodes from admitted frames only: each reference
// frame of its run before it was admitted too.
void ExpectWholeChains(const Stream& run, const Outcome& out) {
  for (int n = 0; n < run.frames; ++n) {
    if (!out.admitted[n] || IsKeyframe(run, n)) continue;
    for (int m = n - 1; m >= 0; --m) {
      if (IsNonReference(run, m)) continue;
      ASSERT_TRUE(out.admitted[m]) << "frame " << n << " admitted without its reference " << m;
      if (IsKeyframe(run, m)) break;
    }
  }
}

int64_t Largest(const std::vector<int64_t>& v) {
  int64_t m = 0;
  for (int64_t x : v) m = std::max(m, x);
  return m;
}

// The longest time without a new picture, after the first one.
int64_t LongestGap(const std::vector<int64_t>& at) {
  int64_t gap = 0;
  for (size_t i = 1; i < at.size(); ++i) gap = std::max(gap, at[i] - at[i - 1]);
  return gap;
}

TEST(DisplayDropPolicyTest, ADecoderThatKeepsUpGetsEveryFrame) {
  const Stream run{.decode_us = 30'000};
  const Outcome out = Simulate(run);
  for (int n = 0; n < run.frames; ++n) EXPECT_TRUE(out.admitted[n]) << n;
}

TEST(DisplayDropPolicyTest, OverloadKeepsChainsWholeAndPicturesRecent) {
  // From a little too slow to able to afford keyframes only (or not even
  // every keyframe).
  for (int64_t decode_us : {45'000, 60'000, 100'000, 250'000, 400'000}) {
    for (int gop : {10, 25, 50}) {
      SCOPED_TRACE(testing::Message() << "decode " << decode_us << " us, gop " << gop);
      const Stream run{.gop = gop, .decode_us = decode_us};
      const Outcome out = Simulate(run);
      ExpectWholeChains(run, out);
      ASSERT_FALSE(out.shown.empty());
      // Once the decoder's pace is learnt (its first seconds), nothing shown
      // is much older than a second (a keyframe's own decoding comes on top
      // of the time it waited).
      std::vector<int64_t> settled;
      for (size_t i = 0; i < out.shown.size(); ++i) {
        if (out.shown_at[i] - out.shown[i] >= 3'000'000) settled.push_back(out.shown[i]);
      }
      EXPECT_LE(Largest(settled), 1'000'000 + run.decode_us * run.keyframe_cost);
      EXPECT_GT(out.keyframes_shown, 0);
    }
  }
}

TEST(DisplayDropPolicyTest, AKeyframeOnlyBudgetShowsEveryKeyframe) {
  // A keyframe takes 300 ms, a run's other frames would take 2.4 s more.
  const Stream run{.gop = 25, .decode_us = 100'000};
  const Outcome out = Simulate(run);
  const int gops = run.frames / run.gop;
  EXPECT_GE(out.keyframes_shown, gops - 1);
  EXPECT_LE(LongestGap(out.shown_at), 1'100'000);
}

TEST(DisplayDropPolicyTest, NonReferenceFramesGoBeforeWholeRuns) {
  // Half the frames are non-reference; the decoder affords about 70% of
  // the frames: skipping non-reference frames alone keeps up.
  const Stream run{
      .gop = 50, .decode_us = 55'000, .keyframe_cost = 1, .every_other_non_reference = true};
  const Outcome out = Simulate(run);
  ExpectWholeChains(run, out);
  int reference_dropped = 0;
  for (int n = 0; n < run.frames; ++n) {
    if (!out.admitted[n] && !IsNonReference(run, n)) ++reference_dropped;
  }
  EXPECT_EQ(reference_dropped, 0);
}

TEST(DisplayDropPolicyTest, FramesADecoderSwallowsDoNotHoldUpTheTile) {
  // A decoder at 35 ms a frame that, for a while, puts out no picture for
  // the frames it takes (it drops what it could not decode whole), then
  // goes on as before: the tile gets every frame again.
  DisplayDropPolicy policy;
  int admitted_after = 0;
  for (int n = 0; n < 250; ++n) {
    const int64_t now = n * kFrameUs;
    if (!policy.Admit({n % 25 == 0, false}, now, 0)) continue;
    policy.Dequeued(now);
    const bool swallowed = n >= 50 && n < 75;
    if (!swallowed) policy.Decoded(now + 35'000);
    if (n >= 100) ++admitted_after;
  }
  EXPECT_EQ(admitted_after, 150);
}

TEST(DisplayDropPolicyTest, ALostFrameWaitsForTheNextKeyframe) {
  DisplayDropPolicy policy;
  EXPECT_FALSE(policy.Admit({false, false}, 0, 0)) << "a stream starts at a keyframe";
  EXPECT_TRUE(policy.Admit({true, false}, 40'000, 0));
  EXPECT_TRUE(policy.Admit({false, false}, 80'000, 0));
  policy.ChainBroken();
  EXPECT_FALSE(policy.Admit({false, false}, 120'000, 0));
  EXPECT_FALSE(policy.Admit({false, true}, 160'000, 0));
  EXPECT_TRUE(policy.Admit({true, false}, 200'000, 0));
  EXPECT_TRUE(policy.Admit({false, false}, 240'000, 0));
  policy.Restart();
  EXPECT_FALSE(policy.Admit({false, false}, 280'000, 0));
  EXPECT_TRUE(policy.Admit({true, false}, 320'000, 0));
}

}  // namespace
}  // namespace korvel
