#include "video/gst/rtsp_tcp_source.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/thread_annotations.h"
#include "platform/thread_failure.h"
#include "video/gst/stream_failure_error.h"
#include "video/rtsp/rtp_depayloader.h"
#include "video/rtsp/rtsp_client.h"
#include "video/rtsp/rtsp_message.h"

namespace korvel {
namespace {

constexpr int kConnectTimeoutMs = 10000;
// How long the handshake may wait for an answer; a wall's stall timer
// normally gives up on the camera well before.
constexpr int kAnswerTimeoutMs = 30000;
constexpr int kReceiverReportMs = 5000;
constexpr int kPlayingReadTimeoutMs = 500;
constexpr int kMaxRedirects = 3;
constexpr size_t kReadChunk = 64 * 1024;
// A camera that closes the connection in the middle of the handshake may
// refuse the transport that way (instead of answering 461): the text says
// nothing of not connecting, so that the camera is asked over UDP next.
constexpr char kClosedInHandshake[] = "The camera closed the connection during the handshake";

gint64 NowMs() { return g_get_monotonic_time() / 1000; }

// An open socket, closed on scope exit.
struct Socket {
  int fd = -1;
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

// One receiving thread's work for one element; the element owns it.
class Receiver {
 public:
  Receiver(GstElement* element, std::string location, std::string user, std::string password)
      : element_(element),
        location_(std::move(location)),
        user_(std::move(user)),
        password_(std::move(password)),
        wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Receiver() {
    Stop();
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  void Start() {
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
  }
  // Asks the thread to end (a push in progress ends once the pad flushes).
  void RequestStop() {
    stopping_ = true;
    const uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
    // A read waiting on the playing stream returns at once; the camera can
    // still be sent its TEARDOWN.
    MutexLock lock(socket_mutex_);
    if (playing_fd_ >= 0) shutdown(playing_fd_, SHUT_RD);
  }
  void Stop() {
    RequestStop();
    if (thread_.joinable()) thread_.join();
    uint64_t count = 0;
    if (wake_fd_ >= 0) (void)!read(wake_fd_, &count, sizeof count);
    // A later start sets the stream up anew, on a new pad.
    if (pad_ != nullptr) {
      gst_element_remove_pad(element_, pad_);
      pad_ = nullptr;
    }
  }

 private:
  enum class Outcome { kStop, kRedirect, kEnded };

  void Run();
  bool Connect(const std::string& url, Socket* socket);
  Outcome Session(const std::string& url, int fd, std::string* redirect);
  // Waits until `fd` is ready for `events` or `timeout_ms` passes; false on
  // a stop or a timeout.
  bool Wait(int fd, short events, int timeout_ms);
  bool Send(int fd, const std::string& bytes);
  void Fail(StreamFailure failure, const std::string& text);
  void Play(const RtspClient& client);
  // Makes the playing connection's reads block (and published for a stop).
  bool ReadBlocking(int fd);
  void PushAccessUnit(AccessUnit& unit);
  std::string ReceiverReport(uint8_t channel) const;

  GstElement* element_;
  const std::string location_;
  const std::string user_;
  const std::string password_;
  const int wake_fd_;
  std::atomic<bool> stopping_{false};
  // The connection while it plays (its reads block), for RequestStop; it is
  // closed only once taken from here.
  Mutex socket_mutex_;
  int playing_fd_ KORVEL_GUARDED_BY(socket_mutex_) = -1;
  std::thread thread_;
  GstPad* pad_ = nullptr;  // added to element_ once playing
  std::vector<AccessUnit> units_;
  uint32_t own_ssrc_ = std::random_device{}();
};

void Receiver::Fail(StreamFailure failure, const std::string& text) {
  if (stopping_) return;
  PostStreamFailure(element_, failure, text);
}

bool Receiver::Wait(int fd, short events, int timeout_ms) {
  pollfd fds[2] = {{fd, events, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (stopping_) return false;
    const int n = poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (fds[1].revents & POLLIN) != 0) return false;
    return true;
  }
}

bool Receiver::Send(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!Wait(fd, POLLOUT, kAnswerTimeoutMs)) return false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool Receiver::Connect(const std::string& url, Socket* socket) {
  std::string host;
  int port = 0;
  if (!SplitRtspHostPort(url, &host, &port)) {
    Fail(StreamFailure::kCouldNotConnect, "Could not connect: not a camera address");
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 ||
      found == nullptr) {
    Fail(StreamFailure::kCouldNotConnect, "Could not connect to the camera: unknown host");
    return false;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  int last_error = ECONNREFUSED;
  for (addrinfo* a = found; a != nullptr && !stopping_; a = a->ai_next) {
    Socket s;
    s.fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s.fd < 0) continue;
    if (connect(s.fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last_error = errno;
      continue;
    }
    if (!Wait(s.fd, POLLOUT, kConnectTimeoutMs)) {
      last_error = ETIMEDOUT;
      continue;
    }
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
      last_error = error;
      continue;
    }
    const int one = 1;
    setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::swap(socket->fd, s.fd);
    return true;
  }
  Fail(StreamFailure::kCouldNotConnect,
       std::string("Could not connect to the camera: ") + std::strerror(last_error));
  return false;
}

void Receiver::Run() {
  pthread_setname_np(pthread_self(), "rtsp-tcp");
  std::string url = location_;
  for (int redirects = 0; !stopping_; ++redirects) {
    Socket socket;
    std::string next;
    Outcome outcome = Outcome::kEnded;
    std::string failure;
    try {
      if (!Connect(url, &socket)) return;
      outcome = Session(url, socket.fd, &next);
    } catch (...) {
      // The thread's one catch (platform/thread_failure.h): the connection
      // ends as a failure of the stream, and the session connects again.
      failure = CurrentFailureText();
    }
    {
      // Before the socket closes: a stop must not shut down a reused number.
      MutexLock lock(socket_mutex_);
      playing_fd_ = -1;
    }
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

Receiver::Outcome Receiver::Session(const std::string& url, int fd, std::string* redirect) {
  RtspClient client(url, user_, password_);
  if (!Send(fd, client.Begin())) {
    Fail(StreamFailure::kConnectionLost, kClosedInHandshake);
    return Outcome::kEnded;
  }
  std::unique_ptr<RtpDepayloader> depayloader;
  std::vector<uint8_t> buffer;
  size_t begin = 0;  // unread bytes are buffer[begin, end)
  size_t end = 0;
  gint64 deadline = NowMs() + kAnswerTimeoutMs;  // of the handshake's answer
  gint64 next_keepalive = 0;
  gint64 next_report = 0;
  for (;;) {
    const gint64 now = NowMs();
    if (depayloader) {
      bool sent = true;
      if (now >= next_keepalive) {
        sent = Send(fd, client.KeepAliveRequest());
        next_keepalive = now + client.keepalive_seconds() * 1000;
      }
      if (sent && now >= next_report) {
        sent = Send(fd, ReceiverReport(static_cast<uint8_t>(client.rtp_channel() + 1)));
        next_report = now + kReceiverReportMs;
      }
      if (!sent) {
        // The connection takes nothing more (gone, or the camera stopped
        // reading it): without keep-alives the camera ends the session, and
        // a request cut short would garble the next. A loss, as when the
        // camera closes it.
        if (stopping_) break;
        gst_pad_push_event(pad_, gst_event_new_eos());
        return Outcome::kEnded;
      }
    } else if (now >= deadline) {
      Fail(StreamFailure::kNoAnswer, "Could not connect: no answer from the camera");
      return Outcome::kEnded;
    }
    // The handshake waits in poll() (a stop wakes it); the playing stream
    // is read by blocking reads, one system call per wake-up.
    if (!depayloader &&
        !Wait(fd, POLLIN, static_cast<int>(std::clamp<gint64>(deadline - now, 1, 1000)))) {
      if (stopping_) break;
      continue;
    }
    if (buffer.size() < end + kReadChunk) buffer.resize(end + kReadChunk);
    const ssize_t n = recv(fd, buffer.data() + end, buffer.size() - end, 0);
    if (stopping_) break;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) {
      if (depayloader) {
        // As with GStreamer's RTSP source over TCP: the camera went away.
        gst_pad_push_event(pad_, gst_event_new_eos());
      } else {
        Fail(StreamFailure::kConnectionLost, kClosedInHandshake);
      }
      return Outcome::kEnded;
    }
    end += static_cast<size_t>(n);
    // The time the packets read now arrived, on the pipeline's running time.
    GstClockTime arrival = 0;
    if (GstClock* clock = gst_element_get_clock(element_)) {
      const GstClockTime clock_now = gst_clock_get_time(clock);
      const GstClockTime base = gst_element_get_base_time(element_);
      arrival = clock_now > base ? clock_now - base : 0;
      gst_object_unref(clock);
    }
    while (begin < end) {
      RtspChunk chunk = ReadRtspChunk(std::span<const uint8_t>(buffer.data() + begin, end - begin));
      if (chunk.kind == RtspChunk::Kind::kNeedMore) break;
      if (chunk.kind == RtspChunk::Kind::kBad) {
        Fail(StreamFailure::kConnectionLost, "Unreadable data from the camera");
        return Outcome::kEnded;
      }
      begin += chunk.size;
      if (chunk.kind == RtspChunk::Kind::kPacket) {
        if (!depayloader || chunk.channel != client.rtp_channel() || chunk.payload.size() < 12)
          continue;
        if ((chunk.payload[1] & 0x7f) != client.payload_type()) continue;
        depayloader->Push(chunk.payload, arrival, units_);
        for (AccessUnit& unit : units_) PushAccessUnit(unit);
        units_.clear();
        if (stopping_) return Outcome::kStop;
        continue;
      }
      if (chunk.kind != RtspChunk::Kind::kMessage) continue;
      RtspClient::Step step = client.OnMessage(chunk.message);
      switch (step.kind) {
        case RtspClient::Step::Kind::kNone:
          break;
        case RtspClient::Step::Kind::kSend:
          if (!Send(fd, step.request)) {
            Fail(StreamFailure::kConnectionLost, kClosedInHandshake);
            return Outcome::kEnded;
          }
          deadline = NowMs() + kAnswerTimeoutMs;
          break;
        case RtspClient::Step::Kind::kPlaying:
          depayloader = std::make_unique<RtpDepayloader>(
              client.codec(), client.clock_rate(), client.parameter_sets(), client.with_don());
          next_keepalive = NowMs() + client.keepalive_seconds() * 1000;
          next_report = NowMs() + kReceiverReportMs;
          if (!ReadBlocking(fd)) {
            Fail(StreamFailure::kInternal, "Internal error: the connection cannot be read");
            return Outcome::kEnded;
          }
          Play(client);
          break;
        case RtspClient::Step::Kind::kRedirect:
          *redirect = step.location;
          return Outcome::kRedirect;
        case RtspClient::Step::Kind::kFailed:
          Fail(step.failure, step.error);
          return Outcome::kEnded;
        case RtspClient::Step::Kind::kUnsupported:
          Fail(step.failure, step.error);
          return Outcome::kEnded;
      }
    }
    // The unread rest moves to the front once the read part outweighs it.
    if (begin == end) {
      begin = end = 0;
    } else if (begin > end - begin) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
  }
  // Stopped: the camera is told, without waiting for its answer.
  if (const std::string teardown = client.TeardownRequest(); !teardown.empty()) {
    (void)!send(fd, teardown.data(), teardown.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  return Outcome::kStop;
}

bool Receiver::ReadBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  // A read returns at least every 0.5 s, for the keep-alives; a send to a
  // camera that stopped reading gives up as an answer would.
  const timeval read_timeout{0, kPlayingReadTimeoutMs * 1000};
  const timeval send_timeout{kAnswerTimeoutMs / 1000, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_timeout, sizeof read_timeout) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout) != 0)
    return false;
  MutexLock lock(socket_mutex_);
  playing_fd_ = fd;
  // A stop asked before the connection was published here ends it now.
  if (stopping_) shutdown(fd, SHUT_RD);
  return true;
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
  const uint8_t s[4] = {static_cast<uint8_t>(own_ssrc_ >> 24),
                        static_cast<uint8_t>(own_ssrc_ >> 16), static_cast<uint8_t>(own_ssrc_ >> 8),
                        static_cast<uint8_t>(own_ssrc_)};
  const uint8_t packet[] = {0x80, 201, 0,   1,   s[0], s[1], s[2], s[3],  // RR, no report blocks
                            0x81, 202, 0,   4,   s[0], s[1], s[2], s[3],  // SDES, one chunk
                            1,    6,   'k', 'o', 'r',  'v',  'e',  'l',
                            0,    0,   0,   0};  // CNAME, end, padding
  std::string frame = {'$', static_cast<char>(channel), 0, static_cast<char>(sizeof packet)};
  frame.append(reinterpret_cast<const char*>(packet), sizeof packet);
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
