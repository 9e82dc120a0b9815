// LiveSession's display pipeline, built once per session: the display gate
// and queue in front of the decoder, the decoder chosen by rank, and the
// scaling to the tile.
#include <gst/app/gstappsink.h>

#include <cstring>
#include <map>

#include "platform/camera_url.h"
#include "video/gst/live_session.h"

namespace korvel {
namespace {

// The display queue's hard limit; the display gate keeps it far below.
constexpr guint kDisplayQueueFrames = 100;

// The decoder each camera address was last shown with, so that the log
// names it once (and again when it changes). GUI thread only.
std::map<QString, QString>& LoggedDecoders() {
  static std::map<QString, QString> decoders;
  return decoders;
}

}  // namespace

bool LiveSession::BuildPipeline() {
  ++shared_->pipeline_generation;
  const std::vector<GstElement*> e = MakeElements({{"queue"},
                                                   {"decodebin"},
                                                   {"videoscale"},
                                                   {"videoconvert"},
                                                   {"capsfilter"},
                                                   {"appsink"},
                                                   {"capsfilter"}});
  if (e.empty()) return false;
  pipeline_.Reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  display_queue_ = e[0];
  GstElement* decode = e[1];
  GstElement* scale = scaler_ = e[2];
  GstElement* convert = e[3];
  frame_caps_ = e[4];
  GstElement* sink = e[5];
  GstElement* format = e[6];
  g_object_set(format, "caps", CapsHolder(NewFrameFormatCaps()).get(), nullptr);
  // The display gate keeps the queue short (well under a second of frames);
  // should the decoder stall altogether, the full queue refuses new frames
  // rather than hold up the source (and with it the recording's feed), and
  // the gate waits for the next keyframe.
  g_object_set(display_queue_, "leaky", 1, "max-size-buffers", kDisplayQueueFrames,
               "max-size-bytes", 0u, "max-size-time", guint64{0}, nullptr);
  g_signal_connect_data(
      display_queue_, "overrun", G_CALLBACK(+[](GstElement*, gpointer data) {
        (*static_cast<std::shared_ptr<Shared>*>(data))->drop_policy.ChainBroken();
      }),
      new std::shared_ptr<Shared>(shared_),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(data); },
      GConnectFlags(0));
  // Sixteen tiles decode and scale sixteen streams: the cheapest scaling
  // and conversion keep the wall within a small margin of the decoding's own
  // cost (bilinear scaling and dithering would add about half of it again).
  gst_util_set_object_arg(G_OBJECT(scale), "method", "nearest-neighbour");
  // A picture smaller than the tile is enlarged smoothly: the method is
  // chosen when the decoded size is known, before the scaler takes it.
  gst_pad_add_probe(
      StaticPad(scale, "sink").get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
      [](GstPad* pad, GstPadProbeInfo* info, gpointer data) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        int width = 0;
        int height = 0;
        const GstStructure* s =
            gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
        if (s == nullptr || !gst_structure_get_int(s, "width", &width) ||
            !gst_structure_get_int(s, "height", &height)) {
          return GST_PAD_PROBE_OK;
        }
        Shared* shared = static_cast<std::shared_ptr<Shared>*>(data)->get();
        shared->picture_width = width;
        shared->picture_height = height;
        ChooseScaling(shared, GST_PAD_PARENT(pad));
        return GST_PAD_PROBE_OK;
      },
      new std::shared_ptr<Shared>(shared_),
      [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
  gst_util_set_object_arg(G_OBJECT(convert), "dither", "none");
  gst_util_set_object_arg(G_OBJECT(convert), "chroma-mode", "none");
  SetFrameSize(options_.frame_size);
  g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "enable-last-sample", FALSE,
               nullptr);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* appsink, gpointer shared) {
    return OnNewSample(GST_ELEMENT(appsink), shared);
  };
  gst_app_sink_set_callbacks(
      GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Shared>(shared_),
      [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });

  for (GstElement* element : e) gst_bin_add(GST_BIN(pipeline_.get()), element);
  if (!gst_element_link(display_queue_, decode) ||
      !gst_element_link_many(scale, frame_caps_, convert, format, sink, nullptr)) {
    TearDownPipeline();
    return false;
  }
  LinkDecodedVideoTo(decode, scale);
  // The display gate learns the decoder's pace from when frames go into it
  // and when its pictures come out.
  shared_->drop_policy.Reset();
  AddPolicyProbe(StaticPad(display_queue_, "src").get(), &DisplayDropPolicy::Dequeued);
  AddPolicyProbe(StaticPad(scale, "sink").get(), &DisplayDropPolicy::Decoded,
                 options_.decode_delay_us);
  DecodedFrameTap::Watch(shared_->tap, StaticPad(scale, "sink").get());
  // The source bin hands over a parsed stream; a second parser in front of
  // the decoder would parse every frame again for nothing. The decoder is
  // chosen by rank (a hardware decoder GStreamer can use comes first), but
  // not one that already failed on this camera.
  g_signal_connect_data(
      decode, "autoplug-select",
      G_CALLBACK(+[](GstElement*, GstPad*, GstCaps* caps, GstElementFactory* factory,
                     gpointer failed) -> int {
        constexpr int kTry = 0;  // GstAutoplugSelectResult
        constexpr int kSkip = 2;
        const char* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
        for (const std::string& f : *static_cast<std::vector<std::string>*>(failed)) {
          if (f == name) return kSkip;
        }
        if (caps == nullptr || gst_caps_get_size(caps) == 0) return kTry;
        gboolean parsed = FALSE;
        const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
        const bool skip =
            gst_structure_get_boolean(gst_caps_get_structure(caps, 0), "parsed", &parsed) &&
            parsed && klass != nullptr && std::strstr(klass, "Parser") != nullptr;
        return skip ? kSkip : kTry;
      }),
      new std::vector<std::string>(failed_decoders_),
      [](gpointer data, GClosure*) { delete static_cast<std::vector<std::string>*>(data); },
      GConnectFlags(0));
  // A wall decodes up to sixteen streams at once, which already keeps every
  // core busy; a decoder's own worker threads would only add a hand-over
  // (and a frame of latency) per frame. One thread per stream is enough for
  // a camera's main stream shown full screen as well.
  // A decoder that outputs what it could not decode whole (libav's does by
  // default) is told not to: a frame with missing references is not shown.
  ConnectShared(
      shared_, decode, "deep-element-added",
      G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer data) {
        GObjectClass* klass = G_OBJECT_GET_CLASS(element);
        if (g_object_class_find_property(klass, "max-threads") != nullptr) {
          g_object_set(element, "max-threads", 1, nullptr);
        }
        if (g_object_class_find_property(klass, "output-corrupt") != nullptr) {
          g_object_set(element, "output-corrupt", FALSE, nullptr);
        }
        GstElementFactory* factory = gst_element_get_factory(element);
        const char* kind = factory != nullptr ? gst_element_factory_get_metadata(
                                                    factory, GST_ELEMENT_METADATA_KLASS)
                                              : nullptr;
        if (kind == nullptr || std::strstr(kind, "Decoder") == nullptr) return;
        const QString name =
            QString::fromUtf8(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)));
        (*static_cast<std::shared_ptr<Shared>*>(data))->anchor.Post([name](LiveSession* session) {
          session->OnDecoderChosen(name);
        });
      }));

  gst_bus_set_sync_handler(
      BusOf(pipeline_.get()).get(), BusSyncHandler, new std::shared_ptr<Shared>(shared_),
      [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
  return true;
}

void LiveSession::AddPolicyProbe(GstPad* pad, void (DisplayDropPolicy::*note)(int64_t),
                                 int delay_us) {
  struct Hold {
    std::shared_ptr<Shared> shared;
    void (DisplayDropPolicy::*note)(int64_t);
    int delay_us;
  };
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        auto* hold = static_cast<Hold*>(data);
        if (hold->delay_us > 0) g_usleep(hold->delay_us);
        (hold->shared->drop_policy.*hold->note)(g_get_monotonic_time());
        return GST_PAD_PROBE_OK;
      },
      new Hold{shared_, note, delay_us}, [](gpointer data) { delete static_cast<Hold*>(data); });
}

void LiveSession::OnDecoderChosen(const QString& factory) {
  QString& logged = LoggedDecoders()[options_.url];
  if (logged == factory) return;
  logged = factory;
  emit logText(
      QString("Декодер %1: %2")
          .arg(factory, QString::fromStdString(MaskedCameraAddress(options_.url.toStdString()))));
}

GstPadProbeReturn LiveSession::DisplayGateProbe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  Shared* shared = static_cast<std::shared_ptr<Shared>*>(data)->get();
  if (!shared->display_active) {
    // A tile nobody sees decodes nothing; its connection still counts as
    // live from its first frame on.
    shared->display_resync = true;
    if (shared->awaiting_frame.exchange(false)) {
      shared->anchor.Post([](LiveSession* session) { session->OnStreamFrame(); });
    }
    return GST_PAD_PROBE_DROP;
  }
  // Seen again: the decoder starts over at a keyframe.
  if (shared->display_resync.exchange(false)) shared->drop_policy.Restart();
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  DisplayDropPolicy::Frame frame;
  frame.keyframe = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  if (const int codec = shared->non_reference_codec; codec != 0 && !frame.keyframe) {
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      NonReferenceFrames& frames = codec == 1 ? shared->h264_frames : shared->h265_frames;
      frame.non_reference = frames.IsNonReference(map.data, map.size);
      gst_buffer_unmap(buffer, &map);
    }
  }
  guint level = 0;
  if (GstElement* queue = GST_PAD_PARENT(pad))
    g_object_get(queue, "current-level-buffers", &level, nullptr);
  const gint64 now_us = g_get_monotonic_time();
  if (!shared->drop_policy.Admit(frame, now_us, level)) return GST_PAD_PROBE_DROP;
  if (PaintStatsEnabled()) shared->arrivals.Note(GST_BUFFER_PTS(buffer), now_us);
  return GST_PAD_PROBE_OK;
}

}  // namespace korvel
