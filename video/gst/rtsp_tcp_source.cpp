#include "video/gst/rtsp_tcp_source.h"

#include <gst/rtp/gstrtcpbuffer.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/thread_failure.h"
#include "video/gst/rtsp_connection.h"
#include "video/gst/stream_failure_error.h"
#include "video/rtsp/rtp_depayloader.h"
#include "video/rtsp/rtsp_client.h"
#include "video/rtsp/rtsp_message.h"

namespace korvel {
namespace {

// How long the handshake may wait for an answer; a wall's stall timer
// normally gives up on the camera well before.
constexpr int kAnswerTimeoutMs = 30000;
constexpr int kReceiverReportMs = 5000;
// A wait for the playing stream's bytes ends at least this often, for the
// keep-alives and reports.
constexpr int kPlayingReadTimeoutMs = 500;
constexpr int kMaxRedirects = 3;
constexpr size_t kReadChunk = 64 * 1024;
constexpr guint kMaxReportBytes = 64;  // the receiver report and its SDES
// A camera that closes the connection once asked for the interleaved
// transport may refuse it that way (instead of answering 461), and is asked
// over UDP next; the text says nothing of not connecting.
constexpr char kClosedInHandshake[] = "The camera closed the connection during the handshake";

// A connection closed in the handshake: before SETUP the camera has not yet
// been asked for a transport, so the close tells nothing of TCP (a camera
// restarting, or at its most clients) and is no reason to try UDP.
StreamFailure ClosedInHandshake(const RtspClient& client) {
  return client.transport_asked() ? StreamFailure::kConnectionLost : StreamFailure::kUnavailable;
}

gint64 NowMs() { return g_get_monotonic_time() / 1000; }

// One receiving thread's work for one element; the element owns it.
class Receiver {
 public:
  Receiver(GstElement* element, std::string location, std::string user, std::string password)
      : element_(element),
        location_(std::move(location)),
        user_(std::move(user)),
        password_(std::move(password)) {}
  ~Receiver() { Stop(); }

  void Start() {
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
  }
  // Asks the thread to end: a wait on the connection returns at once (the
  // camera can still be sent its TEARDOWN); a push in progress ends once the
  // pad flushes.
  void RequestStop() {
    stopping_ = true;
    connection_.Wake();
  }
  void Stop() {
    RequestStop();
    if (thread_.joinable()) thread_.join();
    connection_.ClearWake();
    // A later start sets the stream up anew, on a new pad.
    if (pad_ != nullptr) {
      gst_element_remove_pad(element_, pad_);
      pad_ = nullptr;
    }
  }

 private:
  enum class Outcome { kStop, kRedirect, kEnded };
  // What a step of a session leads to: on, a stop that tells the camera
  // (TEARDOWN), or one of the outcomes.
  enum class Next { kGoOn, kTearDown, kStop, kRedirect, kEnded };
  struct Exchange;

  void Run();
  Outcome Session(const std::string& url, std::string* redirect);
  // Sends what is due (keep-alive, receiver report), or fails a handshake
  // out of time.
  Next KeepUp(Exchange& x, gint64 now);
  // Waits for what the camera sends, reads it and takes it.
  Next ReadAndTake(Exchange& x, std::string* redirect);
  // The whole chunks read: packets to the depayloader, messages to the client.
  Next TakeChunks(Exchange& x, GstClockTime arrival, std::string* redirect);
  Next Apply(Exchange& x, const RtspClient::Step& step, std::string* redirect);
  // Now, on the pipeline's running time (when the packets read now arrived).
  GstClockTime RunningTime() const;
  void Fail(StreamFailure failure, const std::string& text);
  void Play(const RtspClient& client);
  void PushAccessUnit(AccessUnit& unit);
  std::string ReceiverReport(uint8_t channel) const;

  GstElement* element_;
  const std::string location_;
  const std::string user_;
  const std::string password_;
  std::atomic<bool> stopping_{false};
  RtspConnection connection_;  // the receiving thread's, but for its Wake()
  std::thread thread_;
  GstPad* pad_ = nullptr;  // added to element_ once playing
  std::vector<AccessUnit> units_;
  uint32_t own_ssrc_ = std::random_device{}();
};

void Receiver::Fail(StreamFailure failure, const std::string& text) {
  if (stopping_) return;
  PostStreamFailure(element_, failure, text);
}

void Receiver::Run() {
  pthread_setname_np(pthread_self(), "rtsp-tcp");
  std::string url = location_;
  for (int redirects = 0; !stopping_; ++redirects) {
    std::string next;
    Outcome outcome = Outcome::kEnded;
    std::string failure;
    try {
      std::string error;
      if (!connection_.Connect(url, stopping_, &error)) {
        Fail(StreamFailure::kCouldNotConnect, error);
        return;
      }
      outcome = Session(url, &next);
    } catch (...) {
      // The thread's one catch (platform/thread_failure.h): the connection
      // ends as a failure of the stream, and the session connects again.
      failure = CurrentFailureText();
    }
    connection_.Close();
    if (!failure.empty()) {
      Fail(StreamFailure::kInternal, "The camera's receiver failed: " + failure);
      return;
    }
    if (outcome != Outcome::kRedirect) return;
    if (redirects == kMaxRedirects) {
      Fail(StreamFailure::kCouldNotConnect, "Could not connect: too many redirections");
      return;
    }
    // The redirection names another address; the credentials stay ours.
    url = next;
  }
}

// One session with the camera: the client, what has been read and not yet
// taken, and when the next answer, keep-alive and receiver report are due.
struct Receiver::Exchange {
  Exchange(const std::string& url, const std::string& user, const std::string& password)
      : client(url, user, password) {}
  RtspClient client;
  std::unique_ptr<RtpDepayloader> depayloader;  // once playing
  std::vector<uint8_t> buffer;
  size_t begin = 0;  // unread bytes are buffer[begin, end)
  size_t end = 0;
  gint64 deadline = 0;  // of the handshake's answer
  gint64 next_keepalive = 0;
  gint64 next_report = 0;
};

Receiver::Outcome Receiver::Session(const std::string& url, std::string* redirect) {
  Exchange x(url, user_, password_);
  if (!connection_.Send(x.client.Begin(), kAnswerTimeoutMs)) {
    Fail(ClosedInHandshake(x.client), kClosedInHandshake);
    return Outcome::kEnded;
  }
  x.deadline = NowMs() + kAnswerTimeoutMs;
  Next next = Next::kGoOn;
  while (next == Next::kGoOn) {
    next = KeepUp(x, NowMs());
    if (next == Next::kGoOn) next = ReadAndTake(x, redirect);
  }
  switch (next) {
    case Next::kRedirect:
      return Outcome::kRedirect;
    case Next::kEnded:
      return Outcome::kEnded;
    case Next::kStop:
      return Outcome::kStop;
    case Next::kGoOn:
    case Next::kTearDown:
      break;
  }
  // Stopped: the camera is told, without waiting for its answer.
  if (const std::string teardown = x.client.TeardownRequest(); !teardown.empty()) {
    connection_.SendNow(teardown);
  }
  return Outcome::kStop;
}

Receiver::Next Receiver::KeepUp(Exchange& x, gint64 now) {
  if (!x.depayloader) {
    if (now < x.deadline) return Next::kGoOn;
    Fail(StreamFailure::kNoAnswer, "Could not connect: no answer from the camera");
    return Next::kEnded;
  }
  bool sent = true;
  if (now >= x.next_keepalive) {
    sent = connection_.Send(x.client.KeepAliveRequest(), kAnswerTimeoutMs);
    x.next_keepalive = now + x.client.keepalive_seconds() * 1000;
  }
  if (sent && now >= x.next_report) {
    sent = connection_.Send(ReceiverReport(static_cast<uint8_t>(x.client.rtp_channel() + 1)),
                            kAnswerTimeoutMs);
    x.next_report = now + kReceiverReportMs;
  }
  if (sent) return Next::kGoOn;
  // The connection takes nothing more (gone, or the camera stopped reading
  // it): without keep-alives the camera ends the session, and a request cut
  // short would garble the next. A loss, as when the camera closes it.
  if (stopping_) return Next::kTearDown;
  gst_pad_push_event(pad_, gst_event_new_eos());
  return Next::kEnded;
}

Receiver::Next Receiver::ReadAndTake(Exchange& x, std::string* redirect) {
  // One wait in poll() for the handshake's answers and the playing stream
  // alike (a stop wakes it), then one read of what has come.
  const int wait_ms = x.depayloader
                          ? kPlayingReadTimeoutMs
                          : static_cast<int>(std::clamp<gint64>(x.deadline - NowMs(), 1, 1000));
  if (x.buffer.size() < x.end + kReadChunk) x.buffer.resize(x.end + kReadChunk);
  size_t n = 0;
  const RtspConnection::Read read =
      connection_.Receive(x.buffer.data() + x.end, x.buffer.size() - x.end, wait_ms, &n);
  if (stopping_ || read == RtspConnection::Read::kWoken) return Next::kTearDown;
  if (read == RtspConnection::Read::kTimeout) return Next::kGoOn;
  if (read == RtspConnection::Read::kClosed) {
    if (x.depayloader) {
      // As with GStreamer's RTSP source over TCP: the camera went away.
      gst_pad_push_event(pad_, gst_event_new_eos());
    } else {
      Fail(ClosedInHandshake(x.client), kClosedInHandshake);
    }
    return Next::kEnded;
  }
  x.end += n;
  const Next next = TakeChunks(x, RunningTime(), redirect);
  // The unread rest moves to the front once the read part outweighs it.
  if (x.begin == x.end) {
    x.begin = x.end = 0;
  } else if (x.begin > x.end - x.begin) {
    std::memmove(x.buffer.data(), x.buffer.data() + x.begin, x.end - x.begin);
    x.end -= x.begin;
    x.begin = 0;
  }
  return next;
}

GstClockTime Receiver::RunningTime() const {
  GstClock* clock = gst_element_get_clock(element_);
  if (clock == nullptr) return 0;
  const GstClockTime now = gst_clock_get_time(clock);
  const GstClockTime base = gst_element_get_base_time(element_);
  gst_object_unref(clock);
  return now > base ? now - base : 0;
}

Receiver::Next Receiver::TakeChunks(Exchange& x, GstClockTime arrival, std::string* redirect) {
  while (x.begin < x.end) {
    RtspChunk chunk =
        ReadRtspChunk(std::span<const uint8_t>(x.buffer.data() + x.begin, x.end - x.begin));
    if (chunk.kind == RtspChunk::Kind::kNeedMore) break;
    if (chunk.kind == RtspChunk::Kind::kBad) {
      Fail(StreamFailure::kConnectionLost, "Unreadable data from the camera");
      return Next::kEnded;
    }
    x.begin += chunk.size;
    if (chunk.kind == RtspChunk::Kind::kPacket) {
      if (!x.depayloader || chunk.channel != x.client.rtp_channel() || chunk.payload.size() < 12)
        continue;
      if ((chunk.payload[1] & 0x7f) != x.client.payload_type()) continue;
      x.depayloader->Push(chunk.payload, arrival, units_);
      for (AccessUnit& unit : units_) PushAccessUnit(unit);
      units_.clear();
      if (stopping_) return Next::kStop;
      continue;
    }
    if (chunk.kind != RtspChunk::Kind::kMessage) continue;
    const Next next = Apply(x, x.client.OnMessage(chunk.message), redirect);
    if (next != Next::kGoOn) return next;
  }
  return Next::kGoOn;
}

Receiver::Next Receiver::Apply(Exchange& x, const RtspClient::Step& step, std::string* redirect) {
  switch (step.kind) {
    case RtspClient::Step::Kind::kNone:
      return Next::kGoOn;
    case RtspClient::Step::Kind::kSend:
      if (!connection_.Send(step.request, kAnswerTimeoutMs)) {
        Fail(ClosedInHandshake(x.client), kClosedInHandshake);
        return Next::kEnded;
      }
      x.deadline = NowMs() + kAnswerTimeoutMs;
      return Next::kGoOn;
    case RtspClient::Step::Kind::kPlaying:
      x.depayloader = std::make_unique<RtpDepayloader>(
          x.client.codec(), x.client.clock_rate(), x.client.parameter_sets(), x.client.with_don());
      x.next_keepalive = NowMs() + x.client.keepalive_seconds() * 1000;
      x.next_report = NowMs() + kReceiverReportMs;
      Play(x.client);
      return Next::kGoOn;
    case RtspClient::Step::Kind::kRedirect:
      *redirect = step.location;
      return Next::kRedirect;
    case RtspClient::Step::Kind::kFailed:
    case RtspClient::Step::Kind::kUnsupported:
      Fail(step.failure, step.error);
      return Next::kEnded;
    case RtspClient::Step::Kind::kNotice:
      PostStreamNotice(element_, step.error);
      return Next::kGoOn;
  }
  return Next::kGoOn;
}

void Receiver::Play(const RtspClient& client) {
  if (pad_ != nullptr) return;
  GstPadTemplate* templ =
      gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(element_), "src");
  pad_ = gst_pad_new_from_template(templ, "src");
  gst_pad_use_fixed_caps(pad_);
  gst_pad_set_active(pad_, TRUE);
  gchar* stream_id = gst_pad_create_stream_id(pad_, element_, "video");
  gst_pad_push_event(pad_, gst_event_new_stream_start(stream_id));
  g_free(stream_id);
  const bool h264 = client.codec() == RtpVideoCodec::kH264;
  GstCaps* caps =
      gst_caps_new_simple(h264 ? "video/x-h264" : "video/x-h265", "stream-format", G_TYPE_STRING,
                          "byte-stream", "alignment", G_TYPE_STRING, "au", nullptr);
  gst_pad_push_event(pad_, gst_event_new_caps(caps));
  gst_caps_unref(caps);
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  gst_pad_push_event(pad_, gst_event_new_segment(&segment));
  gst_element_add_pad(element_, pad_);
  gst_element_no_more_pads(element_);
}

void Receiver::PushAccessUnit(AccessUnit& unit) {
  auto* data = new std::vector<uint8_t>(std::move(unit.data));
  GstBuffer* buffer = gst_buffer_new_wrapped_full(
      GST_MEMORY_FLAG_READONLY, data->data(), data->size(), 0, data->size(), data,
      [](gpointer bytes) { delete static_cast<std::vector<uint8_t>*>(bytes); });
  GST_BUFFER_PTS(buffer) = unit.pts_ns;
  if (!unit.keyframe) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  if (unit.discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  const GstFlowReturn flow = gst_pad_push(pad_, buffer);
  if (flow == GST_FLOW_FLUSHING) {
    stopping_ = true;
  } else if (flow < GST_FLOW_EOS && flow != GST_FLOW_NOT_LINKED) {
    Fail(flow == GST_FLOW_NOT_NEGOTIATED ? StreamFailure::kNotNegotiated : StreamFailure::kInternal,
         std::string("Internal data stream error: ") + gst_flow_get_name(flow));
    stopping_ = true;
  }
}

std::string Receiver::ReceiverReport(uint8_t channel) const {
  // An empty receiver report and the CNAME it must come with: it tells a
  // camera that watches its RTCP that the receiver is still there.
  static constexpr char kCname[] = "korvel";
  GstBuffer* buffer = gst_rtcp_buffer_new(kMaxReportBytes);
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
  GstRTCPPacket packet;
  gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &packet);
  gst_rtcp_packet_rr_set_ssrc(&packet, own_ssrc_);
  gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SDES, &packet);
  gst_rtcp_packet_sdes_add_item(&packet, own_ssrc_);
  gst_rtcp_packet_sdes_add_entry(&packet, GST_RTCP_SDES_CNAME, sizeof kCname - 1,
                                 reinterpret_cast<const guint8*>(kCname));
  gst_rtcp_buffer_unmap(&rtcp);  // sets the buffer's size to the packets'
  GstMapInfo map;
  std::string frame;
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    frame = {'$', static_cast<char>(channel), static_cast<char>(map.size >> 8),
             static_cast<char>(map.size & 0xff)};
    frame.append(reinterpret_cast<const char*>(map.data), map.size);
    gst_buffer_unmap(buffer, &map);
  }
  gst_buffer_unref(buffer);
  return frame;
}

// ---- The element -------------------------------------------------------

struct KorvelRtspTcpSource {
  GstElement parent;
  Receiver* receiver;
};

struct KorvelRtspTcpSourceClass {
  GstElementClass parent_class;
};

GstStaticPadTemplate kSrcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("video/x-h264, stream-format=byte-stream, alignment=au; "
                    "video/x-h265, stream-format=byte-stream, alignment=au"));

GType korvel_rtsp_tcp_source_get_type();
#define KORVEL_RTSP_TCP_SOURCE(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), korvel_rtsp_tcp_source_get_type(), KorvelRtspTcpSource))

G_DEFINE_TYPE(KorvelRtspTcpSource, korvel_rtsp_tcp_source, GST_TYPE_ELEMENT)

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
  KorvelRtspTcpSource* self = KORVEL_RTSP_TCP_SOURCE(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && self->receiver != nullptr) {
    self->receiver->Start();
  } else if (transition == GST_STATE_CHANGE_PAUSED_TO_READY && self->receiver != nullptr) {
    self->receiver->RequestStop();
  }
  GstStateChangeReturn result =
      GST_ELEMENT_CLASS(korvel_rtsp_tcp_source_parent_class)->change_state(element, transition);
  if (result == GST_STATE_CHANGE_FAILURE) return result;
  switch (transition) {
    case GST_STATE_CHANGE_PAUSED_TO_READY:
      // The pad is flushing now: a push in progress has returned.
      if (self->receiver != nullptr) self->receiver->Stop();
      return result;
    case GST_STATE_CHANGE_READY_TO_PAUSED:
    case GST_STATE_CHANGE_PLAYING_TO_PAUSED:
      return GST_STATE_CHANGE_NO_PREROLL;  // a live source
    default:
      return result;
  }
}

void Finalize(GObject* object) {
  KorvelRtspTcpSource* self = KORVEL_RTSP_TCP_SOURCE(object);
  delete self->receiver;
  self->receiver = nullptr;
  G_OBJECT_CLASS(korvel_rtsp_tcp_source_parent_class)->finalize(object);
}

void korvel_rtsp_tcp_source_class_init(KorvelRtspTcpSourceClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = Finalize;
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  element_class->change_state = ChangeState;
  gst_element_class_add_static_pad_template(element_class, &kSrcTemplate);
  gst_element_class_set_static_metadata(element_class, "RTSP over TCP camera source",
                                        "Source/Network",
                                        "Receives a camera's H.264/H.265 stream over RTSP "
                                        "interleaved on one TCP connection",
                                        "korvel");
}

void korvel_rtsp_tcp_source_init(KorvelRtspTcpSource* self) {
  self->receiver = nullptr;
  GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SOURCE);
}

}  // namespace

GstElement* NewRtspTcpSource(const std::string& location, const std::string& user,
                             const std::string& password) {
  auto* self =
      static_cast<KorvelRtspTcpSource*>(g_object_new(korvel_rtsp_tcp_source_get_type(), nullptr));
  self->receiver = new Receiver(GST_ELEMENT(self), location, user, password);
  return GST_ELEMENT(self);
}

}  // namespace korvel
