// FramePacer: the live sessions' new frames, handed to the GUI thread
// together.
//
// Sixteen cameras deliver some 400 frames a second at unrelated moments.
// Handed over one by one, every frame would wake the GUI thread and cost the
// window a paint pass and a flush to the display server of its own. The
// pacer gathers what the streaming threads hand in and runs it on the GUI
// thread in one batch, at most kFramePaceMs after the first of them: the
// tiles with a new frame are painted in one pass and flushed together, and
// the GUI thread wakes at most twice per period. At 25 frames a second a
// camera still has every frame shown.
//
// Threads: Schedule from any thread; the work runs on the GUI thread (the
// application object's).
#pragma once

#include <functional>

namespace korvel {

constexpr int kFramePaceMs = 20;

class FramePacer {
 public:
  // Runs `work` on the GUI thread with the next batch. Dropped when there is
  // no application object.
  static void Schedule(std::function<void()> work);
};

}  // namespace korvel
