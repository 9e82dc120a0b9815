#include "fakecam/clip.h"

#include <gst/app/gstappsink.h>

#include <algorithm>

#include "platform/gobject_ref.h"

namespace korvel::fakecam {
namespace {

// A file camera holds its file in memory; past this it is no test clip.
constexpr size_t kMaxClipBytes = size_t{512} << 20;
// When the file states no frame durations and no rate.
constexpr GstClockTime kDefaultFrameTime = 40 * GST_MSECOND;

// The appsink takes what the RTP payloaders take.
constexpr char kFrameCaps[] =
    "video/x-h264,stream-format=(string){avc,byte-stream},alignment=au;"
    "video/x-h265,stream-format=(string){hvc1,byte-stream},alignment=au";

// parsebin offers one pad per track, its format fixed as stored. The first
// H.264 or H.265 video track is linked to the appsink through a parser of
// its own, which repacks what the payloaders would refuse (H.265 stored as
// hev1, say) without touching the coded pictures.
void OnParsedPad(GstElement* parsebin, GstPad* pad, gpointer sink) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  const char* media = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  const char* parser = g_str_equal(media, "video/x-h264")   ? "h264parse"
                       : g_str_equal(media, "video/x-h265") ? "h265parse"
                                                            : nullptr;
  gst_caps_unref(caps);
  GstPad* sink_pad = gst_element_get_static_pad(GST_ELEMENT(sink), "sink");
  const bool taken = gst_pad_is_linked(sink_pad);
  gst_object_unref(sink_pad);
  if (parser == nullptr || taken) return;
  GstElement* repack = gst_element_factory_make(parser, nullptr);
  if (repack == nullptr) return;
  GstBin* pipeline = GST_BIN(gst_element_get_parent(parsebin));
  gst_bin_add(pipeline, repack);
  gst_object_unref(pipeline);
  gst_element_link(repack, GST_ELEMENT(sink));
  gst_element_sync_state_with_parent(repack);
  GstPad* repack_pad = gst_element_get_static_pad(repack, "sink");
  gst_pad_link(pad, repack_pad);
  gst_object_unref(repack_pad);
}

// Reads every frame of the file through filesrc ! parsebin into an appsink.
bool ReadFrames(const std::string& path, Clip* clip, std::string* error) {
  GObjectRef<GstElement> pipeline(
      GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("clip-reader"))));
  GstElement* src = gst_element_factory_make("filesrc", nullptr);
  GstElement* parse = gst_element_factory_make("parsebin", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (src == nullptr || parse == nullptr || sink == nullptr) {
    for (GstElement* element : {src, parse, sink}) {
      if (element != nullptr) gst_object_unref(gst_object_ref_sink(element));
    }
    *error = "filesrc, parsebin or appsink is not installed";
    return false;
  }
  gst_bin_add_many(GST_BIN(pipeline.get()), src, parse, sink, nullptr);
  gst_element_link(src, parse);
  g_object_set(src, "location", path.c_str(), nullptr);
  GstCaps* caps = gst_caps_from_string(kFrameCaps);
  g_object_set(sink, "caps", caps, "sync", FALSE, "enable-last-sample", FALSE, nullptr);
  gst_caps_unref(caps);
  g_signal_connect(parse, "pad-added", G_CALLBACK(OnParsedPad), sink);

  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  GObjectRef<GstBus> bus(gst_element_get_bus(pipeline.get()));
  size_t bytes = 0;
  while (error->empty() && !gst_app_sink_is_eos(GST_APP_SINK(sink))) {
    if (GstMessage* message = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)) {
      GError* gerror = nullptr;
      gst_message_parse_error(message, &gerror, nullptr);
      *error = gerror != nullptr ? gerror->message : "cannot read it";
      g_clear_error(&gerror);
      gst_message_unref(message);
      break;
    }
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 100 * GST_MSECOND);
    if (sample == nullptr) continue;
    if (!clip->caps) clip->caps.reset(gst_caps_ref(gst_sample_get_caps(sample)));
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    bytes += gst_buffer_get_size(buffer);
    clip->frames.emplace_back(gst_buffer_make_writable(gst_buffer_ref(buffer)));
    gst_sample_unref(sample);
    if (bytes > kMaxClipBytes) *error = "too big to hold in memory";
  }
  GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
  const bool linked = gst_pad_is_linked(sink_pad);
  gst_object_unref(sink_pad);
  // Tracks found but none linked end in a not-linked error: no video to take.
  GST_OBJECT_LOCK(parse);
  const bool tracks = GST_ELEMENT(parse)->numsrcpads > 0;
  GST_OBJECT_UNLOCK(parse);
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  if ((tracks && !linked) || (error->empty() && clip->frames.empty()))
    *error = "no H.264 or H.265 video in it";
  return error->empty();
}

// Stamps the frames from 0 (the earliest decoding or presentation time) and
// works out how long one pass lasts.
bool Restamp(Clip* clip, std::string* error) {
  GstClockTime start = GST_CLOCK_TIME_NONE;
  GstClockTime first_pts = GST_CLOCK_TIME_NONE;
  GstClockTime last_pts = 0;
  for (const BufferRef& frame : clip->frames) {
    const GstClockTime pts = GST_BUFFER_PTS(frame.get());
    if (!GST_CLOCK_TIME_IS_VALID(pts)) {
      *error = "it has frames without timestamps";
      return false;
    }
    start = std::min({start, pts, GST_BUFFER_DTS_OR_PTS(frame.get())});
    first_pts = std::min(first_pts, pts);
    last_pts = std::max(last_pts, pts);
  }
  // A frame without a duration lasts as long as a frame of the stated rate
  // (or of the average spacing).
  GstClockTime frame_time = kDefaultFrameTime;
  const GstStructure* structure = gst_caps_get_structure(clip->caps.get(), 0);
  int num = 0;
  int den = 0;
  if (gst_structure_get_fraction(structure, "framerate", &num, &den) && num > 0 && den > 0) {
    frame_time = gst_util_uint64_scale(GST_SECOND, den, num);
  } else if (clip->frames.size() > 1) {
    frame_time = (last_pts - first_pts) / (clip->frames.size() - 1);
  }
  // One pass lasts from the first picture shown to the end of the last: the
  // next pass's first picture follows right after it.
  GstClockTime end = 0;
  for (BufferRef& frame : clip->frames) {
    GstBuffer* buffer = frame.get();
    if (!GST_BUFFER_DURATION_IS_VALID(buffer)) GST_BUFFER_DURATION(buffer) = frame_time;
    end = std::max(end, GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer));
    GST_BUFFER_PTS(buffer) -= start;
    if (GST_BUFFER_DTS_IS_VALID(buffer)) GST_BUFFER_DTS(buffer) -= start;
  }
  clip->period = end - first_pts;
  return true;
}

}  // namespace

std::shared_ptr<const Clip> LoadClip(const std::string& path, std::string* error) {
  auto clip = std::make_shared<Clip>();
  error->clear();
  if (!ReadFrames(path, clip.get(), error) || !Restamp(clip.get(), error)) return nullptr;
  const char* media = gst_structure_get_name(gst_caps_get_structure(clip->caps.get(), 0));
  clip->codec = g_str_equal(media, "video/x-h265") ? "h265" : "h264";
  return clip;
}

}  // namespace korvel::fakecam
