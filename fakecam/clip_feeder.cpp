#include "fakecam/clip_feeder.h"

#include <gst/app/gstappsrc.h>

#include <utility>

namespace korvel::fakecam {
namespace {

// Runs on the appsrc's streaming thread only.
struct Feeder {
  std::shared_ptr<const Clip> clip;
  size_t next = 0;          // index of the frame to hand over
  GstClockTime offset = 0;  // added to the clip's times in this pass
};

void OnNeedData(GstAppSrc* src, guint, gpointer data) {
  auto* feeder = static_cast<Feeder*>(data);
  const Clip& clip = *feeder->clip;
  // A copy shares the frame's memory; only its times are its own.
  GstBuffer* frame = gst_buffer_copy(clip.frames[feeder->next].get());
  GST_BUFFER_PTS(frame) += feeder->offset;
  if (GST_BUFFER_DTS_IS_VALID(frame)) GST_BUFFER_DTS(frame) += feeder->offset;
  gst_app_src_push_buffer(src, frame);
  if (++feeder->next == clip.frames.size()) {
    feeder->next = 0;
    feeder->offset += clip.period;
  }
}

void DeleteFeeder(gpointer data) { delete static_cast<Feeder*>(data); }

}  // namespace

void FeedClip(GstElement* appsrc, std::shared_ptr<const Clip> clip) {
  g_object_set(appsrc, "caps", clip->caps.get(), nullptr);
  GstAppSrcCallbacks callbacks{};
  callbacks.need_data = OnNeedData;
  gst_app_src_set_callbacks(GST_APP_SRC(appsrc), &callbacks, new Feeder{std::move(clip)},
                            DeleteFeeder);
}

}  // namespace korvel::fakecam
