// LiveSession's source bin: the camera's connection, from the network to its
// parsed video stream, replaced on every reconnection.
#include <memory>
#include <vector>

#include "platform/camera_url.h"
#include "video/gst/gst_worker.h"
#include "video/gst/live_session.h"
#include "video/gst/rtp_stream_clock.h"
#include "video/gst/rtsp_tcp_source.h"

namespace korvel {
namespace {

// Latency of the RTSP jitter buffer: low for a live wall.
constexpr guint kRtspLatencyMs = 200;
constexpr char kStreamCheckName[] = "stream-check";

GQuark GenerationQuark() {
  static const GQuark quark = g_quark_from_static_string("korvel-source-generation");
  return quark;
}

unsigned GenerationOf(GstObject* bin) {
  return GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(bin), GenerationQuark()));
}

bool IsVideoCaps(const GstCaps* caps) {
  if (caps == nullptr || gst_caps_get_size(caps) == 0) return false;
  const char* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  return g_str_has_prefix(name, "video/") || g_str_has_prefix(name, "image/");
}

}  // namespace

bool LiveSession::ConnectSource() {
  const unsigned generation = ++shared_->source_generation;
  connected_ = false;
  shared_->awaiting_frame = true;
  // The decoder starts on this connection's first keyframe, never on frames
  // that refer to another connection's pictures.
  shared_->drop_policy.Restart();
  const bool rtsp = options_.url.startsWith("rtsp", Qt::CaseInsensitive);
  // The address never goes into a pipeline description; its user and
  // password go to the source apart, so the source never quotes them.
  const CameraAddress address = SplitCameraAddress(options_.url.toStdString());
  // RTSP over TLS is left to GStreamer's source.
  const bool own = rtsp && transport_.current() == Transport::kTcpOwn &&
                   !options_.url.startsWith("rtsps", Qt::CaseInsensitive);
  GstElement* check = MakeElement("identity", kStreamCheckName);
  GstElement* src = own    ? NewRtspTcpSource(address.location, address.user, address.password)
                    : rtsp ? MakeElement("rtspsrc")
                           : MakeElement("souphttpsrc");
  GstElement* parse = rtsp ? nullptr : MakeElement("parsebin");
  if (check == nullptr || src == nullptr || (!rtsp && parse == nullptr)) {
    DropUnparented({check, src, parse});
    return false;
  }
  GstElement* bin = gst_bin_new(nullptr);
  g_object_set_qdata(G_OBJECT(bin), GenerationQuark(), GUINT_TO_POINTER(generation));
  if (!own) {
    g_object_set(src, "location", address.location.c_str(), nullptr);
    if (!address.user.empty()) g_object_set(src, "user-id", address.user.c_str(), nullptr);
    if (!address.password.empty()) g_object_set(src, "user-pw", address.password.c_str(), nullptr);
  }
  // The stream check notes when data last passed (frames, behind an RTSP
  // stream's parser; data, in front of parsebin); the stall timer fails the
  // connection when nothing passed for the stream timeout, the handshake
  // included: a frozen camera counts as lost.
  WatchStream(shared_, StaticPad(check, "src").get());
  shared_->last_data_us = g_get_monotonic_time();
  stall_timer_.start();
  if (own) {
    // The program's own receiver: one thread per camera from the socket to
    // whole frames (see RtspTcpSource).
    gst_bin_add_many(GST_BIN(bin), src, check, nullptr);
    ConnectShared(shared_, src, "pad-added", G_CALLBACK(OnRtspPadAdded));
  } else if (rtsp) {
    gst_bin_add_many(GST_BIN(bin), src, check, nullptr);
    // Interleaved TCP: a camera that goes away ends the stream at once.
    gst_util_set_object_arg(G_OBJECT(src), "protocols",
                            transport_.current() == Transport::kUdp ? "udp" : "tcp");
    g_object_set(src, "latency", kRtspLatencyMs, nullptr);
    // Over TCP the packets come in order: they are timed where they are
    // read, with no jitter buffer and its thread (a hand-over per packet).
    if (transport_.current() == Transport::kTcp) {
      g_signal_connect(src, "new-manager", G_CALLBACK(OnRtspNewManager), nullptr);
    }
    // Frames keep the camera's own timing (its RTP timestamps), not arrival
    // times smoothed by a clock-skew estimate, which bunch up the first
    // second's frames: the recording's duration is that of its frames.
    gst_util_set_object_arg(G_OBJECT(src), "buffer-mode", "none");
    ConnectShared(shared_, src, "select-stream", G_CALLBACK(OnRtspSelectStream));
    ConnectShared(shared_, src, "pad-added", G_CALLBACK(OnRtspPadAdded));
  } else {
    gst_bin_add_many(GST_BIN(bin), src, check, parse, nullptr);
    g_object_set(src, "is-live", TRUE, "do-timestamp", TRUE, nullptr);
    if (!gst_element_link_many(src, check, parse, nullptr)) {
      stall_timer_.stop();
      gst_object_unref(gst_object_ref_sink(bin));
      return false;
    }
    ConnectShared(shared_, parse, "pad-added", G_CALLBACK(OnParsebinPadAdded));
  }
  source_bin_ = bin;
  source_pad_ = nullptr;
  gst_bin_add(GST_BIN(pipeline_.get()), bin);
  gst_element_sync_state_with_parent(bin);
  return true;
}

void LiveSession::DropSource() {
  ++shared_->source_generation;
  if (source_bin_ == nullptr) return;
  if (source_pad_ != nullptr) {
    if (source_event_probe_ != 0) gst_pad_remove_probe(source_pad_, source_event_probe_);
    if (const GObjectRef<GstPad> peer(gst_pad_get_peer(source_pad_)); peer)
      gst_pad_unlink(source_pad_, peer.get());
  }
  GstElement* bin = source_bin_;
  source_bin_ = nullptr;
  source_pad_ = nullptr;
  source_event_probe_ = 0;
  // The RTSP source's teardown may wait on a stalled server: the bin is
  // shut down on the GStreamer worker, not on the GUI thread, and the
  // program's exit waits for it with the stopped pipelines (a bin dropped
  // by an exiting process would be disposed half-way down). Its callbacks
  // hold their own reference to what they use and are told apart by their
  // generation.
  auto held = std::make_shared<GObjectRef<GstElement>>(GST_ELEMENT(gst_object_ref(bin)));
  GstWorker::Instance().Post([held] {
    GstElement* element = held->get();
    gst_element_set_state(element, GST_STATE_NULL);
    if (const GObjectRef<GstObject> parent(gst_object_get_parent(GST_OBJECT(element))); parent) {
      gst_bin_remove(GST_BIN(parent.get()), element);
    }
  });
}

void LiveSession::OnRtspNewManager(GstElement*, GstElement* manager, gpointer) {
  if (g_signal_lookup("request-jitterbuffer", G_OBJECT_TYPE(manager)) == 0) return;
  g_signal_connect(manager, "request-jitterbuffer",
                   G_CALLBACK(+[](GstElement*, guint, gpointer) { return NewRtpStreamClock(); }),
                   nullptr);
}

gboolean LiveSession::OnRtspSelectStream(GstElement*, guint, GstCaps* caps, gpointer) {
  // The video only: an audio track beside it (listed first or not) is not set up.
  const GstStructure* s = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
  const char* media = s != nullptr ? gst_structure_get_string(s, "media") : nullptr;
  return media != nullptr && g_str_equal(media, "video");
}

void LiveSession::FailLink(GstElement* element) {
  // A stream whose elements would not link would never deliver a frame:
  // the connection fails at once and is made again (streaming thread; the
  // error reaches the session through the bus like the source's own).
  PostStreamFailure(element, StreamFailure::kInternal,
                    "The camera's stream could not be linked into the pipeline");
}

void LiveSession::OnRtspPadAdded(GstElement* src, GstPad* pad, gpointer data) {
  const auto& shared = *static_cast<std::shared_ptr<Shared>*>(data);
  const GObjectRef<GstObject> bin(gst_object_get_parent(GST_OBJECT(src)));
  if (!bin) return;
  const GObjectRef<GstElement> check(gst_bin_get_by_name(GST_BIN(bin.get()), kStreamCheckName));
  const GObjectRef<GstPad> check_sink =
      check ? StaticPad(check.get(), "sink") : GObjectRef<GstPad>();
  if (!check_sink || gst_pad_is_linked(check_sink.get())) return;  // the video is set up already
  const CapsHolder caps = PadCaps(pad);
  const GstStructure* s =
      caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
  const char* encoding = s != nullptr ? gst_structure_get_string(s, "encoding-name") : nullptr;
  // H.264 and H.265 are depayloaded into whole access units (the RTP marker
  // bit ends one), so a frame sent in several slices stays one timestamped
  // buffer for the recording. Anything else (JPEG...) is left to parsebin.
  // The program's own receiver hands over access units already.
  const bool h264 = encoding != nullptr && g_ascii_strcasecmp(encoding, "H264") == 0;
  const bool h265 = encoding != nullptr && g_ascii_strcasecmp(encoding, "H265") == 0;
  const bool units = s != nullptr && (gst_structure_has_name(s, "video/x-h264") ||
                                      gst_structure_has_name(s, "video/x-h265"));
  std::vector<GstElement*> chain;
  if (units) {
    chain = MakeElements({{gst_structure_has_name(s, "video/x-h264") ? "h264parse" : "h265parse"}});
  } else if (h264 || h265) {
    chain = MakeElements({{h264 ? "rtph264depay" : "rtph265depay"},
                          {"capsfilter"},
                          {h264 ? "h264parse" : "h265parse"}});
    if (!chain.empty()) {
      const CapsHolder au(gst_caps_new_simple(h264 ? "video/x-h264" : "video/x-h265", "alignment",
                                              G_TYPE_STRING, "au", nullptr));
      g_object_set(chain[1], "caps", au.get(), nullptr);
    }
  } else {
    chain = MakeElements({{"parsebin"}});
  }
  if (chain.empty()) {
    FailLink(src);
    return;
  }
  for (GstElement* e : chain) gst_bin_add(GST_BIN(bin.get()), e);
  bool linked = true;
  for (size_t i = 1; i < chain.size(); ++i)
    linked = linked && gst_element_link(chain[i - 1], chain[i]);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) gst_element_sync_state_with_parent(*it);
  if (!units && !h264 && !h265) {
    // parsebin's pads come later: the check stays in front of it.
    linked = linked && gst_element_link(check.get(), chain[0]) &&
             gst_pad_link(pad, check_sink.get()) == GST_PAD_LINK_OK;
    if (!linked) {
      FailLink(src);
      return;
    }
    ConnectShared(shared, chain[0], "pad-added", G_CALLBACK(OnParsebinPadAdded));
    return;
  }
  // The check sits behind the parser, where a buffer is a whole frame:
  // once per frame rather than once per RTP packet.
  linked = linked && gst_element_link(chain.back(), check.get()) &&
           gst_pad_link(pad, StaticPad(chain.front(), "sink").get()) == GST_PAD_LINK_OK;
  if (!linked) {
    FailLink(src);
    return;
  }
  HandOverSourcePad(shared.get(), bin.get(), StaticPad(check.get(), "src").get());
}

void LiveSession::WatchStream(const std::shared_ptr<Shared>& shared, GstPad* pad) {
  // One clock read per frame; no thread is woken (a timer armed per frame
  // would wake one every time).
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        (*static_cast<std::shared_ptr<Shared>*>(data))->last_data_us = g_get_monotonic_time();
        return GST_PAD_PROBE_OK;
      },
      new std::shared_ptr<Shared>(shared),
      [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
}

void LiveSession::CheckStall() {
  if (!pipeline_ || source_bin_ == nullptr) return;
  const gint64 silent_us = g_get_monotonic_time() - shared_->last_data_us;
  if (silent_us < static_cast<gint64>(options_.stream_timeout_ms) * 1000) return;
  // Before the source set up its stream the camera did not answer at all (a
  // frozen camera's kernel still takes the connection): not a matter of the
  // transport. After it, no data over this transport.
  const bool answered = source_pad_ != nullptr;
  const QString what =
      answered ? QStringLiteral("no data for %1 ms") : QStringLiteral("no answer for %1 ms");
  OnSourceEnded(shared_->source_generation, what.arg(options_.stream_timeout_ms),
                answered ? StreamFailure::kNoData : StreamFailure::kNoAnswer);
}

void LiveSession::HandOverSourcePad(Shared* shared, GstObject* bin, GstPad* pad) {
  const unsigned generation = GenerationOf(bin);
  // Held until the GUI thread has linked the pad into the pipeline.
  const gulong probe = gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
      [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr);
  auto held_pad = std::make_shared<GObjectRef<GstPad>>(GST_PAD(gst_object_ref(pad)));
  auto held_caps = std::make_shared<CapsHolder>(PadCaps(pad));
  shared->anchor.Post([held_pad, held_caps, probe, generation](LiveSession* session) {
    session->OnSourcePad(held_pad->get(), held_caps->get(), probe, generation);
  });
}

void LiveSession::OnParsebinPadAdded(GstElement* parsebin, GstPad* pad, gpointer data) {
  Shared* shared = static_cast<std::shared_ptr<Shared>*>(data)->get();
  const GObjectRef<GstObject> bin(gst_object_get_parent(GST_OBJECT(parsebin)));
  if (!bin) return;
  if (IsVideoCaps(PadCaps(pad).get())) {
    HandOverSourcePad(shared, bin.get(), pad);
  } else if (GstElement* sink = gst_element_factory_make("fakesink", nullptr)) {
    // Audio or data beside the video: swallowed inside the source bin.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(bin.get()), sink);
    gst_element_sync_state_with_parent(sink);
    if (gst_pad_link(pad, StaticPad(sink, "sink").get()) != GST_PAD_LINK_OK) FailLink(parsebin);
  }
}

GstPadProbeReturn LiveSession::SourceEventProbe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS) return GST_PAD_PROBE_OK;
  // The live source ended (a TCP RTSP source's camera went away, its stream
  // set up): a loss, or before the first frame a failure that keeps the
  // transport. The end of stream goes no further: the display pipeline lives on.
  Shared* shared = static_cast<std::shared_ptr<Shared>*>(data)->get();
  const GObjectRef<GstObject> bin(gst_object_get_parent(GST_OBJECT(pad)));
  const unsigned generation = bin ? GenerationOf(bin.get()) : 0;
  shared->anchor.Post([generation](LiveSession* session) {
    session->OnSourceEnded(generation, "end of stream", StreamFailure::kEnded);
  });
  return GST_PAD_PROBE_DROP;
}

}  // namespace korvel
