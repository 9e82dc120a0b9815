#include "video/gst/live_session.h"

#include <gst/app/gstappsink.h>

#include <QUrl>
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "platform/camera_url.h"
#include "video/gst/frame_pacer.h"
#include "video/gst/gst_worker.h"
#include "video/gst/rtsp_tcp_source.h"

namespace korvel {
namespace {

constexpr int kTransportSwitchDelayMs = 300;

// The transport that last delivered frames, by camera address, for its
// later sessions (a tile opened again, a switch between a camera's streams):
// a camera that refused TCP is asked for UDP straight away next time (see
// TransportChoice for what is kept). GUI thread only.
std::map<QString, Transport>& RememberedTransports() {
  static std::map<QString, Transport> transports;
  return transports;
}

// True when two connections carry the same stream as far as the recording
// is concerned: same codec, picture size and codec data.
bool SameFormat(const GstCaps* a, const GstCaps* b) {
  if (gst_caps_get_size(a) == 0 || gst_caps_get_size(b) == 0) return false;
  const GstStructure* sa = gst_caps_get_structure(a, 0);
  const GstStructure* sb = gst_caps_get_structure(b, 0);
  if (!gst_structure_has_name(sb, gst_structure_get_name(sa))) return false;
  for (const char* field : {"width", "height", "codec_data"}) {
    const GValue* va = gst_structure_get_value(sa, field);
    const GValue* vb = gst_structure_get_value(sb, field);
    if (va != nullptr && vb != nullptr && gst_value_compare(va, vb) != GST_VALUE_EQUAL)
      return false;
  }
  return true;
}

Mp4Writer::Codec CodecOf(const GstCaps* caps) {
  const char* name =
      gst_caps_get_size(caps) > 0 ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
  if (g_str_equal(name, "video/x-h264")) return Mp4Writer::Codec::kH264;
  if (g_str_equal(name, "video/x-h265")) return Mp4Writer::Codec::kH265;
  return Mp4Writer::Codec::kOther;
}

// Feeds the recording's tap with every frame (and the stream's caps) that
// enters the display queue, before the queue may drop any.
GstPadProbeReturn TapProbe(GstPad*, GstPadProbeInfo* info, gpointer tap) {
  auto& recording = **static_cast<std::shared_ptr<RecordingTap>*>(tap);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    recording.Push(GST_PAD_PROBE_INFO_BUFFER(info));
  } else if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
             GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    recording.SetCaps(caps);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

LiveSession::LiveSession(Options options, FrameSlot* frames, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      shared_(std::make_shared<Shared>(this, frames)) {
  EnsureGstreamer();
  reconnect_timer_.setSingleShot(true);
  connect(&reconnect_timer_, &QTimer::timeout, this, [this] {
    if (!pipeline_ || source_bin_ != nullptr) return;
    if (!ConnectSource()) {
      // No source could be made this time (an element missing or refusing
      // to link): tried again after the back-off, never left waiting.
      emit connectFailed("the camera's source could not be made");
      ScheduleReconnect("the camera's source could not be made");
      return;
    }
    // A first connection that failed while the pipeline was still starting
    // leaves the pipeline short of playing; ask again (no-op otherwise).
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
  });
  // A stall is seen within a tenth of the timeout after it is due.
  stall_timer_.setInterval(std::clamp(options_.stream_timeout_ms / 10, 50, 1000));
  connect(&stall_timer_, &QTimer::timeout, this, &LiveSession::CheckStall);
  const auto remembered = RememberedTransports().find(options_.url);
  if (remembered != RememberedTransports().end()) transport_ = TransportChoice(remembered->second);
}

LiveSession::~LiveSession() {
  Stop();
  shared_->anchor.Detach();
}

QString LiveSession::Masked(const QString& text) const {
  return QString::fromStdString(HideCameraPassword(text.toStdString(), options_.url.toStdString()));
}

void LiveSession::Start() {
  if (pipeline_) return;
  const QString masked_url =
      QString::fromStdString(MaskedCameraAddress(options_.url.toStdString()));
  const QString scheme = QUrl(options_.url).scheme().toLower();
  if (scheme != "rtsp" && scheme != "rtsps" && scheme != "http" && scheme != "https") {
    emit logText("Неподдерживаемый адрес камеры: " + masked_url);
    return;
  }
  if (!BuildPipeline() || !ConnectSource()) {
    emit logText("Видеоконвейер не создан: " + masked_url);
    TearDownPipeline();
    return;
  }
  gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
}

void LiveSession::Stop() {
  reconnect_timer_.stop();
  stall_timer_.stop();
  recorder_.reset();  // its file is finished in the background
  if (pipeline_) TearDownPipeline();
}

void LiveSession::Abandon() {
  Stop();
  shared_->anchor.Detach();
}

QString LiveSession::RecordingFile() const {
  if (recorder_) return recorder_->File();
  return options_.record_file;
}

void LiveSession::ChooseScaling(Shared* shared, GstElement* scaler) {
  if (scaler == nullptr || shared->picture_width == 0) return;
  const bool enlarging =
      shared->tile_width > shared->picture_width || shared->tile_height > shared->picture_height;
  gst_util_set_object_arg(G_OBJECT(scaler), "method", enlarging ? "bilinear" : "nearest-neighbour");
}

void LiveSession::SetFrameSize(QSize size) {
  options_.frame_size = size;
  shared_->tile_width = size.width();
  shared_->tile_height = size.height();
  ChooseScaling(shared_.get(), scaler_);
  if (frame_caps_ != nullptr)
    g_object_set(frame_caps_, "caps", CapsHolder(NewFrameSizeCaps(size)).get(), nullptr);
}

void LiveSession::ConnectShared(const std::shared_ptr<Shared>& shared, gpointer instance,
                                const char* signal, GCallback callback) {
  g_signal_connect_data(
      instance, signal, callback, new std::shared_ptr<Shared>(shared),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(data); },
      GConnectFlags(0));
}

void LiveSession::TearDownPipeline() {
  ++shared_->pipeline_generation;
  ++shared_->source_generation;
  if (pipeline_) {
    gst_bus_set_sync_handler(BusOf(pipeline_.get()).get(), nullptr, nullptr, nullptr);
    // A source may take its time to let go of a stalled camera: the
    // pipeline stops on the worker, never on the GUI thread.
    auto pipeline = std::make_shared<GObjectRef<GstElement>>(std::move(pipeline_));
    GstWorker::Instance().Post(
        [pipeline] { gst_element_set_state(pipeline->get(), GST_STATE_NULL); });
  }
  display_queue_ = frame_caps_ = scaler_ = source_bin_ = nullptr;
  source_pad_ = nullptr;
  source_event_probe_ = 0;
  first_caps_.reset();
  live_ = connected_ = false;
}

void LiveSession::StartRecorder(Mp4Writer::Codec codec, GstCaps* caps) {
  recorder_ = std::make_unique<Recorder>(options_.record_file, codec, caps);
  // The journal tells the preview's start first: a recording that reaches
  // the disk before the first frame is shown waits for it.
  connect(recorder_.get(), &Recorder::started, this, [this](const QString& file) {
    if (ever_live_) {
      emit recordingStarted(file);
    } else {
      recording_started_early_ = file;
    }
  });
  connect(recorder_.get(), &Recorder::logText, this, &LiveSession::logText);
  recorder_->Start();
}

void LiveSession::ScheduleReconnect(const QString& reason) {
  const int delay_ms = backoff_.NextDelayMs();
  emit logText(QString("Камера недоступна: %1 (%2), повтор через %3 мс")
                   .arg(QString::fromStdString(MaskedCameraAddress(options_.url.toStdString())),
                        Masked(reason))
                   .arg(delay_ms));
  reconnect_timer_.start(delay_ms);
}

// ---- GUI-thread halves -------------------------------------------------

void LiveSession::OnSourceError(unsigned pipeline_generation, unsigned source_generation,
                                const QString& text, StreamFailure failure,
                                const QString& failed_decoder) {
  if (pipeline_generation != shared_->pipeline_generation || !pipeline_) return;
  if (source_generation == 0) {
    // Not from the source: the display path itself failed.
    emit logText("Ошибка видео: " + Masked(text));
    const std::string decoder = failed_decoder.toStdString();
    if (decoder.empty() || std::find(failed_decoders_.begin(), failed_decoders_.end(), decoder) !=
                               failed_decoders_.end()) {
      return;
    }
    // A decoder that cannot take the stream (a hardware decoder out of
    // sessions, a profile it does not know): the display pipeline starts
    // over with the next decoder by rank; the recording is not touched.
    failed_decoders_.push_back(decoder);
    emit logText(QString("Декодер %1 не справился, выбор другого: %2")
                     .arg(failed_decoder,
                          QString::fromStdString(MaskedCameraAddress(options_.url.toStdString()))));
    RebuildDisplay();
    return;
  }
  if (failure == StreamFailure::kNotNegotiated) {
    // The source stopped because the display path behind it refused its
    // frames' format: not the camera's fault. The display pipeline, which
    // stays stopped, is built anew; the recording is not touched.
    emit logText("Видеоконвейер перестроен (" + Masked(text) +
                 "): " + QString::fromStdString(MaskedCameraAddress(options_.url.toStdString())));
    RebuildDisplay();
    return;
  }
  OnSourceEnded(source_generation, text, failure);
}

void LiveSession::RebuildDisplay() {
  TearDownPipeline();
  if (BuildPipeline() && ConnectSource()) gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
}

void LiveSession::OnSourcePad(GstPad* pad, GstCaps* caps, gulong block_probe,
                              unsigned source_generation) {
  if (source_generation != shared_->source_generation || source_bin_ == nullptr ||
      source_pad_ != nullptr || caps == nullptr || gst_caps_get_size(caps) == 0) {
    gst_pad_remove_probe(pad, block_probe);
    return;
  }
  const Mp4Writer::Codec codec = CodecOf(caps);
  if (!first_caps_) {
    first_caps_.reset(gst_caps_ref(caps));
    codec_ = codec;
  } else if (!SameFormat(first_caps_.get(), caps)) {
    // Another format: the display pipeline starts over, and the recording
    // goes on in the next file.
    gst_pad_remove_probe(pad, block_probe);
    emit logText("Формат потока камеры изменился: " +
                 QString::fromStdString(MaskedCameraAddress(options_.url.toStdString())));
    TearDownPipeline();
    if (recorder_) recorder_->ChangeFormat(codec, caps);
    if (BuildPipeline() && ConnectSource())
      gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
    return;
  }
  // Frames nothing refers to are told apart in H.264/H.265 byte streams
  // (the parsers hand over whole access units).
  const GstStructure* format = gst_caps_get_structure(caps, 0);
  const char* stream_format = gst_structure_get_string(format, "stream-format");
  const bool byte_stream = stream_format != nullptr && g_str_equal(stream_format, "byte-stream");
  shared_->non_reference_codec = !byte_stream                       ? 0
                                 : codec == Mp4Writer::Codec::kH264 ? 1
                                 : codec == Mp4Writer::Codec::kH265 ? 2
                                                                    : 0;
  // The display queue's input, once per pipeline: first the recording's
  // tap, which sees every frame, then the display gate, which drops the
  // frames of a tile nobody sees before they wake the queue's thread (a
  // dropped frame reaches no later probe).
  const GObjectRef<GstPad> queue_sink = StaticPad(display_queue_, "sink");
  static const GQuark kGated = g_quark_from_static_string("korvel-gated");
  const bool first_connection = g_object_get_qdata(G_OBJECT(queue_sink.get()), kGated) == nullptr;
  g_object_set_qdata(G_OBJECT(queue_sink.get()), kGated, GINT_TO_POINTER(1));
  if (!options_.record_file.isEmpty()) {
    if (!recorder_) StartRecorder(codec_, caps);
    // This connection's frames reach the recording from its first keyframe.
    recorder_->tap()->NewConnection();
    if (first_connection) {
      gst_pad_add_probe(
          queue_sink.get(),
          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                       GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
          TapProbe, new std::shared_ptr<RecordingTap>(recorder_->tap()),
          [](gpointer tap) { delete static_cast<std::shared_ptr<RecordingTap>*>(tap); });
    }
  }
  if (first_connection) {
    gst_pad_add_probe(queue_sink.get(), GST_PAD_PROBE_TYPE_BUFFER, DisplayGateProbe,
                      new std::shared_ptr<Shared>(shared_),
                      [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
  }
  GstPad* ghost = gst_ghost_pad_new("src", pad);
  gst_pad_set_active(ghost, TRUE);
  gst_element_add_pad(source_bin_, ghost);
  source_event_probe_ =
      gst_pad_add_probe(ghost, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, SourceEventProbe,
                        new std::shared_ptr<Shared>(shared_),
                        [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
  if (gst_pad_link(ghost, StaticPad(display_queue_, "sink").get()) != GST_PAD_LINK_OK) {
    emit logText("Поток камеры не подключён: " +
                 QString::fromStdString(MaskedCameraAddress(options_.url.toStdString())));
  }
  source_pad_ = ghost;
  gst_pad_remove_probe(pad, block_probe);
}

void LiveSession::OnSourceEnded(unsigned source_generation, const QString& reason,
                                StreamFailure failure) {
  if (source_generation != shared_->source_generation || !pipeline_) return;
  const bool was_connected = connected_;
  DropSource();
  connected_ = false;
  live_ = false;
  if (was_connected) {
    transport_.AfterLoss();
    emit streamLost(Masked(reason));
    ScheduleReconnect(reason);
    return;
  }
  // Before its first frame: the failure decides the next transport (see
  // AfterSetupFailure). Only RTSP cameras have a choice.
  if (!options_.url.startsWith("rtsp", Qt::CaseInsensitive)) {
    emit connectFailed(Masked(reason));
    ScheduleReconnect(reason);
    return;
  }
  const bool was_udp = transport_.current() == Transport::kUdp;
  const NextAttempt next = transport_.AfterSetupFailure(failure);
  const bool to_udp = next.transport == Transport::kUdp && !was_udp;
  if (!next.report_and_back_off) {
    if (to_udp) {
      emit logText("Камера не передаёт поток по TCP, запрос по UDP: " +
                   QString::fromStdString(MaskedCameraAddress(options_.url.toStdString())) + " (" +
                   Masked(reason) + ")");
    }
    // A moment for the camera to let go of the session it refused.
    reconnect_timer_.start(kTransportSwitchDelayMs);
    return;
  }
  emit connectFailed(Masked(reason));
  ScheduleReconnect(reason);
}

void LiveSession::OnFrame() {
  shared_->frame_pending = false;
  if (!pipeline_) return;
  OnStreamFrame();
  emit frameArrived();
}

void LiveSession::OnStreamFrame() {
  shared_->awaiting_frame = false;
  if (!pipeline_) return;
  if (!connected_ && source_pad_ != nullptr) {
    connected_ = true;
    live_ = true;
    backoff_.Reset();
    if (const std::optional<Transport> kept = transport_.ToRemember())
      RememberedTransports()[options_.url] = *kept;
    else
      RememberedTransports().erase(options_.url);
    if (ever_live_) {
      emit streamBack();
    } else {
      ever_live_ = true;
      emit firstFrame();
      if (!recording_started_early_.isEmpty())
        emit recordingStarted(std::exchange(recording_started_early_, {}));
    }
  }
}

void LiveSession::SetDisplayActive(bool active) {
  shared_->display_active = active;
  // A tile that cannot be seen keeps no decoded picture back from its
  // decoder (nor the memory of one).
  if (!active) shared_->tap->Clear();
}

// ---- Streaming-thread callbacks: hand over, never touch GUI state --------

GstBusSyncReply LiveSession::BusSyncHandler(GstBus*, GstMessage* message, gpointer data) {
  Shared* shared = static_cast<std::shared_ptr<Shared>*>(data)->get();
  if (std::string notice; StreamNoticeOf(message, &notice)) {
    shared->anchor.Post([text = QString::fromStdString(notice)](LiveSession* session) {
      emit session->logText(
          "Камера: " + session->Masked(text) + ": " +
          QString::fromStdString(MaskedCameraAddress(session->options_.url.toStdString())));
    });
    return DropBusMessage(message);
  }
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return DropBusMessage(message);
  const unsigned pipeline_generation = shared->pipeline_generation;
  // The source bin that raised it (its generation), 0 when the error comes
  // from elsewhere.
  unsigned source_generation = 0;
  static const GQuark kGeneration = g_quark_from_static_string("korvel-source-generation");
  GObjectRef<GstObject> o(GST_MESSAGE_SRC(message) != nullptr
                              ? GST_OBJECT(gst_object_ref(GST_MESSAGE_SRC(message)))
                              : nullptr);
  while (o && source_generation == 0) {
    if (gpointer g = g_object_get_qdata(G_OBJECT(o.get()), kGeneration))
      source_generation = GPOINTER_TO_UINT(g);
    o.Reset(gst_object_get_parent(o.get()));
  }
  // A decoder's own failure names the decoder, so that another is chosen.
  QString failed_decoder;
  if (source_generation == 0 && GST_MESSAGE_SRC(message) != nullptr &&
      GST_IS_ELEMENT(GST_MESSAGE_SRC(message))) {
    GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(GST_MESSAGE_SRC(message)));
    const char* kind = factory != nullptr
                           ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS)
                           : nullptr;
    if (kind != nullptr && std::strstr(kind, "Decoder") != nullptr)
      failed_decoder = QString::fromUtf8(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)));
  }
  const QString text = QString::fromStdString(DescribeError(message));
  const StreamFailure failure = StreamFailureOf(message);
  shared->anchor.Post([pipeline_generation, source_generation, text, failure,
                       failed_decoder](LiveSession* session) {
    session->OnSourceError(pipeline_generation, source_generation, text, failure, failed_decoder);
  });
  return DropBusMessage(message);
}

GstFlowReturn LiveSession::OnNewSample(GstElement* appsink, gpointer data) {
  Shared* shared = static_cast<std::shared_ptr<Shared>*>(data)->get();
  GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(appsink));
  if (sample == nullptr) return GST_FLOW_OK;
  gint64 arrival_us = 0;
  if (PaintStatsEnabled()) {
    if (GstBuffer* buffer = gst_sample_get_buffer(sample))
      arrival_us = shared->arrivals.Find(GST_BUFFER_PTS(buffer));
  }
  bool stored = false;
  shared->anchor.WithTarget(
      [&](LiveSession*) { stored = shared->frames->Put(sample, arrival_us); });
  gst_sample_unref(sample);
  // One hand-over in flight at a time, batched with the other sessions'; the
  // GUI thread takes the newest frame when it gets to it.
  if (stored && !shared->frame_pending.exchange(true)) {
    FramePacer::Schedule([held = *static_cast<std::shared_ptr<Shared>*>(data)] {
      if (LiveSession* session = held->anchor.Target()) session->OnFrame();
    });
  }
  return GST_FLOW_OK;
}

}  // namespace korvel
