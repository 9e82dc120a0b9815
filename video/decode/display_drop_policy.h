// DisplayDropPolicy: which encoded frames a tile's decoder gets when it
// cannot keep up with its camera.
//
// The frames wait in the display queue in front of the decoder. Dropping
// frames from that queue's far end, as a leaky queue does, takes reference
// frames out of the middle of a run: every frame after one decodes from a
// missing reference (smeared, blocky pictures) until the next keyframe. The
// policy drops only at the queue's input, and only what keeps every
// reference chain whole:
//
//   - frames nothing refers to (non-reference frames) once a frame queued
//     now would wait kSkipNonReferenceUs for the decoder;
//   - the whole rest of a run, up to the next keyframe, once it would wait
//     kSkipRunUs (or the queue overflowed and lost a frame by itself);
//   - a keyframe itself only while it would still wait more than
//     kAdmitKeyframeUs, so that nothing shown is much older than a second.
//
// The wait is what the frame in the decoder and those in the queue will
// take, by what keyframes and other frames have taken the decoder lately
// (from the moment one went in to the next picture out).
//
// A tile that can afford only keyframes shows keyframes; one that keeps up
// shows every frame. Frames dropped here never reach the decoder; the
// recording is fed before the queue and keeps every frame.
//
// Threads: Admit() runs on the source's streaming thread, Dequeued() and
// Decoded() on the queue's, the others on any; all take the policy's own
// lock (a few instructions a frame). No Qt, no GStreamer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/thread_annotations.h"

namespace korvel {

class DisplayDropPolicy {
 public:
  static constexpr int64_t kSkipNonReferenceUs = 160'000;
  static constexpr int64_t kSkipRunUs = 400'000;
  static constexpr int64_t kAdmitKeyframeUs = 700'000;

  struct Frame {
    bool keyframe = false;
    // Nothing decodes from it (H.264 nal_ref_idc 0, H.265 sub-layer
    // non-reference at the top layer); false when not known.
    bool non_reference = false;
  };

  // Whether `frame`, arriving at `now_us` (monotonic), goes into the queue,
  // which holds `queue_level` frames now (a guard: frames the policy counts
  // as queued beyond that are forgotten, oldest first).
  bool Admit(const Frame& frame, int64_t now_us, size_t queue_level);
  // The queue handed its oldest frame to the decoder.
  void Dequeued(int64_t now_us);
  // The decoder put out a picture.
  void Decoded(int64_t now_us);
  // The queue lost a frame by itself (it overflowed): nothing more until
  // the next keyframe.
  void ChainBroken();
  // Frames are about to come from a new connection: the decoder starts at
  // its first keyframe. Frames still queued keep their place.
  void Restart();
  // A new queue and decoder: nothing is queued or being decoded.
  void Reset();

  struct Counts {
    uint64_t admitted = 0;
    uint64_t dropped_non_reference = 0;
    uint64_t dropped_in_run = 0;
  };
  Counts counts() const;

 private:
  struct Pending {
    int64_t arrival_us;
    bool keyframe;
  };

  int64_t ExpectedWaitUs(int64_t now_us) const KORVEL_REQUIRES(mutex_);
  int64_t CostUs(bool keyframe) const KORVEL_REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::deque<Pending> queued_ KORVEL_GUARDED_BY(mutex_);  // oldest first
  // When the decoder last took a frame (and whether a keyframe), and
  // whether no picture has come out since.
  int64_t last_dequeue_us_ KORVEL_GUARDED_BY(mutex_) = 0;
  bool working_keyframe_ KORVEL_GUARDED_BY(mutex_) = false;
  bool working_ KORVEL_GUARDED_BY(mutex_) = false;
  // The decoder's time for a keyframe and for another frame, smoothed; 0
  // until measured.
  int64_t keyframe_cost_us_ KORVEL_GUARDED_BY(mutex_) = 0;
  int64_t delta_cost_us_ KORVEL_GUARDED_BY(mutex_) = 0;
  // Dropping until the next keyframe.
  bool awaiting_keyframe_ KORVEL_GUARDED_BY(mutex_) = true;
  Counts counts_ KORVEL_GUARDED_BY(mutex_);
};

}  // namespace korvel
