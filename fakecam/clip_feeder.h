// FeedClip: makes an appsrc serve a Clip for ever, pass after pass, each
// pass stamped one clip period later than the one before, so the stream's
// times keep increasing like a live camera's. The appsrc's downstream paces
// the frames (clocksync); the feeder only hands over the next one when the
// appsrc asks for it.
#pragma once

#include <gst/gst.h>

#include <memory>

#include "fakecam/clip.h"

namespace korvel::fakecam {

// Sets the appsrc's caps and its need-data callback; the appsrc keeps the
// feeder (and through it the clip) until it is finalized.
void FeedClip(GstElement* appsrc, std::shared_ptr<const Clip> clip);

}  // namespace korvel::fakecam
