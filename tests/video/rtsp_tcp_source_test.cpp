// The program's RTSP-over-TCP source against scripted cameras on loopback:
// what it asks and answers on the connection (keep-alives, the camera's own
// requests, TEARDOWN), the frames it hands on, the redirection it follows,
// and the error or end of stream it raises when a camera fails it.
#include "video/gst/rtsp_tcp_source.h"

#include <arpa/inet.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "video/gst/gst_support.h"
#include "video/gst/stream_failure_error.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

// Reads one request (up to its blank line; no body) from `fd`; empty when
// the connection closed or nothing came within `timeout_ms`.
std::string ReadRequest(int fd, std::string& pending, int timeout_ms = 5000) {
  // Loops until a whole request header is buffered; bytes after its blank line stay in `pending`,
  // so two requests read in one recv are returned by two calls in turn.
  for (;;) {
    const size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string request = pending.substr(0, end + 4);
      pending.erase(0, end + 4);
      return request;
    }
    pollfd p{fd, POLLIN, 0};
    // A timeout, a poll error and a closed connection (recv returning 0) all give an empty string,
    // which every caller treats as the end.
    if (poll(&p, 1, timeout_ms) <= 0) return {};
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    pending.append(buffer, static_cast<size_t>(n));
    // Interleaved RTCP from the source is skipped.
    while (!pending.empty() && pending[0] == '$') {
      if (pending.size() < 4) break;
      const size_t length =
          (static_cast<uint8_t>(pending[2]) << 8) | static_cast<uint8_t>(pending[3]);
      if (pending.size() < 4 + length) break;
      pending.erase(0, 4 + length);
    }
  }
}

// The text before the first space; a request with no space yields the whole string.
std::string Method(const std::string& request) { return request.substr(0, request.find(' ')); }

// The CSeq value is echoed in each answer so the source can pair it with its request; "0" when the
// header is absent.
std::string CSeq(const std::string& request) {
  const size_t at = request.find("CSeq: ");
  return at == std::string::npos ? "0" : request.substr(at + 6, request.find("\r\n", at) - at - 6);
}

// MSG_NOSIGNAL keeps a write to a connection the source has already closed from raising SIGPIPE,
// which would end the whole test process; send's result is discarded.
void Send(int fd, const std::string& bytes) {
  (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Builds a response: status line, the request's CSeq, the extra headers (each already ending in
// CRLF), Content-Length only when there is a body, then the blank line and the body.
void Answer(int fd, const std::string& request, const std::string& status,
            const std::string& headers = "", const std::string& body = "") {
  std::string text = "RTSP/1.0 " + status + "\r\nCSeq: " + CSeq(request) + "\r\n" + headers;
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  Send(fd, text + "\r\n" + body);
}

// One video track at a 90 kHz clock on payload type 96, with control "track1"; `encoding` names
// its codec, so passing "JPEG" gives a stream the source must reject.
std::string H264Sdp(const std::string& encoding = "H264") {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
         "a=rtpmap:96 " +
         encoding + "/90000\r\na=control:track1\r\n";
}

// One H.264 frame per packet: SPS, PPS and an IDR slice in a STAP-A, with
// the marker bit, timestamps 40 ms apart.
std::string FramePacket(uint16_t sequence) {
  // 3600 ticks of the 90 kHz clock are 40 ms, so the frame with sequence n is stamped 3600 * n;
  // sequence 2 gives 7200.
  const uint32_t timestamp = 3600u * sequence;
  // The 12-byte RTP header carries the sequence in bytes 2-3 and the timestamp in bytes 4-7, both
  // big-endian.
  std::string rtp = {'\x80',
                     '\xe0',
                     static_cast<char>(sequence >> 8),
                     static_cast<char>(sequence),
                     static_cast<char>(timestamp >> 24),
                     static_cast<char>(timestamp >> 16),
                     static_cast<char>(timestamp >> 8),
                     static_cast<char>(timestamp),
                     0x12,
                     0x34,
                     0x56,
                     0x78};
  const std::string stap = std::string("\x18\x00\x04\x67\x42\x00\x1f\x00\x03\x68\xce\x3c", 12) +
                           std::string("\x00\x04\x65\x88\x84\x21", 6);
  rtp += stap;
  // Framed for interleaved TCP: '$', channel 0, then the RTP packet's length in two big-endian
  // bytes.
  return std::string{'$', 0, static_cast<char>(rtp.size() >> 8), static_cast<char>(rtp.size())} +
         rtp;
}

// A camera on a loopback port; `script` runs on each accepted connection.
class ScriptedCamera {
 public:
  using Script = std::function<void(int fd, ScriptedCamera& camera)>;
  // The address has port 0, so the kernel picks a free loopback port and getsockname reads it back
  // into port_.
  explicit ScriptedCamera(Script script) : script_(std::move(script)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listen_fd_, 4);
    // Connections are served one at a time on this thread, so a second connection waits until the
    // script for the first returns; the 100 ms poll lets the thread see stop_ within about that
    // long.
    thread_ = std::thread([this] {
      for (;;) {
        pollfd p{listen_fd_, POLLIN, 0};
        // stop_ is checked again after the poll so a stop that came during the wait starts no
        // further script.
        if (stop_ || poll(&p, 1, 100) < 0) return;
        if (stop_) return;
        if ((p.revents & POLLIN) == 0) continue;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        script_(fd, *this);
        close(fd);
      }
    });
  }
  // join waits for a running script to return; the scripts end on stopping(), on their time limits
  // or on a closed connection, so the destructor does not wait forever on them.
  ~ScriptedCamera() {
    stop_ = true;
    thread_.join();
    close(listen_fd_);
  }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/live"; }
  bool stopping() const { return stop_; }
  // The script notes requests on the accept thread while the test reads them, hence the mutex;
  // Requests returns a copy.
  void Note(const std::string& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  // Written by the test thread in the destructor and read by the accept thread and the scripts.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Answers the handshake as a camera would, up to PLAY; false when the
// connection ended before. `setup_headers` goes with the SETUP answer.
bool Handshake(int fd, ScriptedCamera& camera, std::string& pending,
               const std::string& setup_headers, const std::string& sdp = H264Sdp()) {
  // Only OPTIONS, DESCRIBE, SETUP and PLAY are answered; any other request is noted and left
  // unanswered. Bytes read past PLAY stay in `pending` for Stream.
  for (;;) {
    const std::string request = ReadRequest(fd, pending);
    if (request.empty()) return false;
    camera.Note(request);
    const std::string method = Method(request);
    if (method == "OPTIONS") {
      Answer(fd, request, "200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER\r\n");
    } else if (method == "DESCRIBE") {
      Answer(fd, request, "200 OK", "Content-Type: application/sdp\r\n", sdp);
    } else if (method == "SETUP") {
      Answer(fd, request, "200 OK", setup_headers);
    } else if (method == "PLAY") {
      Answer(fd, request, "200 OK", "Session: s1\r\n");
      return true;
    }
  }
}

// Streams frames every 40 ms for `duration`, answering (and noting) the
// requests that come meanwhile.
void Stream(int fd, ScriptedCamera& camera, std::string& pending,
            std::chrono::milliseconds duration) {
  // Each turn sends one frame and waits up to 40 ms for a request, about 25 frames a second when
  // none comes; a request ends the wait early. TEARDOWN is noted but never answered.
  const auto end = std::chrono::steady_clock::now() + duration;
  uint16_t sequence = 1;
  while (!camera.stopping() && std::chrono::steady_clock::now() < end) {
    Send(fd, FramePacket(sequence++));
    const std::string request = ReadRequest(fd, pending, 40);
    if (request.empty()) continue;
    camera.Note(request);
    if (Method(request) != "TEARDOWN") Answer(fd, request, "200 OK");
  }
}

// The source in a pipeline with a fakesink behind its pad; counts frames.
struct SourceRun {
  // sync and async off on the fakesink let buffers pass at once and the pipeline reach PLAYING
  // without waiting for preroll.
  explicit SourceRun(const std::string& url, const std::string& user = "",
                     const std::string& password = "") {
    pipeline = gst_pipeline_new(nullptr);
    source = NewRtspTcpSource(url, user, password);
    sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    // The source adds its pad once it knows the stream; the handler records the caps name and
    // links the pad to the fakesink. The unary + turns the captureless lambda into the plain
    // function pointer G_CALLBACK takes.
    g_signal_connect(source, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer run) {
                       auto* self = static_cast<SourceRun*>(run);
                       GstCaps* caps = gst_pad_get_current_caps(pad);
                       if (caps != nullptr) {
                         self->caps_name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
                         gst_caps_unref(caps);
                       }
                       GstPad* sink_pad = gst_element_get_static_pad(self->sink, "sink");
                       gst_pad_link(pad, sink_pad);
                       gst_object_unref(sink_pad);
                     }),
                     this);
    GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
    // Counts each buffer that reaches the fakesink; the probe runs on a streaming thread, hence
    // the atomic counter.
    gst_pad_add_probe(
        sink_pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer run) {
          ++static_cast<SourceRun*>(run)->frames;
          return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    gst_object_unref(sink_pad);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
  }
  ~SourceRun() {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
  // The first error's text or "eos", waiting up to `timeout`; empty if none.
  std::string WaitForEnd(std::chrono::milliseconds timeout) {
    // Only ERROR and EOS are popped; a zero timeout, as the tests pass with 0ms, only looks at
    // what is already queued.
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, static_cast<GstClockTime>(timeout.count()) * GST_MSECOND,
        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    gst_object_unref(bus);
    if (message == nullptr) return {};
    std::string text = "eos";
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      // Set only for errors; after EOS it keeps kInternal.
      failure = StreamFailureOf(message);
      text = DescribeError(message);  // as data.log and the tile show it
    }
    gst_message_unref(message);
    return text;
  }

  GstElement* pipeline;
  GstElement* source;
  GstElement* sink;
  std::string caps_name;
  std::atomic<int> frames{0};
  StreamFailure failure = StreamFailure::kInternal;  // of the error that ended it
};

class RtspTcpSourceTest : public testing::Test {
 protected:
  // GStreamer is initialised once for the whole suite.
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(RtspTcpSourceTest, StreamsFramesKeepsTheSessionAliveAndTearsItDown) {
  ScriptedCamera camera([](int fd, ScriptedCamera& cam) {
    std::string pending;
    if (!Handshake(fd, cam, pending,
                   "Session: s1;timeout=2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"))
      return;
    // The camera's own keep-alive, which the source must answer.
    Send(fd, "OPTIONS * RTSP/1.0\r\nCSeq: 77\r\n\r\n");
    Stream(fd, cam, pending, 10s);
  });
  {
    SourceRun run(camera.Url());
    // Three keep-alives' worth: one is due every second (timeout 2 s).
    std::this_thread::sleep_for(2500ms);
    // Empty means neither an error nor EOS has been posted so far.
    EXPECT_EQ(run.WaitForEnd(0ms), "");
    EXPECT_EQ(run.caps_name, "video/x-h264");
    // More than 20 of the roughly 60 frames sent in 2.5 s.
    EXPECT_GT(run.frames.load(), 20);
  }
  // Leaving the block destroyed the SourceRun, setting its pipeline to NULL; the wait gives its
  // TEARDOWN time to reach the camera's thread before the requests are read.
  std::this_thread::sleep_for(300ms);
  int keepalives = 0;
  bool teardown = false;
  for (const std::string& request : camera.Requests()) {
    if (Method(request) == "GET_PARAMETER") {
      ++keepalives;
      // Each keep-alive must carry the session id from SETUP without the ";timeout" part.
      EXPECT_NE(request.find("Session: s1\r\n"), std::string::npos);
    }
    teardown = teardown || Method(request) == "TEARDOWN";
  }
  EXPECT_GE(keepalives, 2);
  EXPECT_TRUE(teardown);
}

TEST_F(RtspTcpSourceTest, ACameraWhoseNonceExpiresBetweenKeepAlivesKeepsItsSession) {
  // Digest with a nonce good for one keep-alive: the next one is refused
  // (401, stale=TRUE, a new nonce). The camera ends a session that went
  // without a good keep-alive for its timeout (2 s).
  std::atomic<int> good_keepalives{0};
  std::atomic<int> refused_keepalives{0};
  ScriptedCamera camera([&](int fd, ScriptedCamera& cam) {
    std::string pending;
    // Nonce number k is offered as "n" followed by k; signed_now accepts a request only if it
    // carries the current one.
    int nonce = 1;
    auto challenge = [&](bool stale) {
      return "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n" + std::to_string(nonce) + "\"" +
             (stale ? ", stale=TRUE" : "") + "\r\n";
    };
    auto signed_now = [&](const std::string& request) {
      return request.find("nonce=\"n" + std::to_string(nonce) + "\"") != std::string::npos;
    };
    for (;;) {
      const std::string request = ReadRequest(fd, pending);
      if (request.empty()) return;
      const std::string method = Method(request);
      if (method == "OPTIONS") {
        Answer(fd, request, "200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER\r\n");
      } else if (!signed_now(request)) {
        Answer(fd, request, "401 Unauthorized", challenge(false));
      } else if (method == "DESCRIBE") {
        Answer(fd, request, "200 OK", "Content-Type: application/sdp\r\n", H264Sdp());
      } else if (method == "SETUP") {
        Answer(fd, request, "200 OK",
               "Session: s1;timeout=2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
      } else if (method == "PLAY") {
        Answer(fd, request, "200 OK", "Session: s1\r\n");
        break;
      }
    }
    auto last_good = std::chrono::steady_clock::now();
    uint16_t sequence = 1;
    // The session ends, the loop leaving and the connection closing, once 2 s pass without an
    // accepted keep-alive.
    while (!cam.stopping() && std::chrono::steady_clock::now() - last_good < 2s) {
      Send(fd, FramePacket(sequence++));
      const std::string request = ReadRequest(fd, pending, 40);
      if (Method(request) != "GET_PARAMETER") continue;
      if (signed_now(request)) {
        Answer(fd, request, "200 OK");
        ++good_keepalives;
        last_good = std::chrono::steady_clock::now();
        // The next keep-alive, still signed with the old nonce, is refused as stale; the source
        // keeps the session only by signing again with the new nonce within the 2 s.
        ++nonce;  // expires now
      } else {
        Answer(fd, request, "401 Unauthorized", challenge(true));
        ++refused_keepalives;
      }
    }
  });
  SourceRun run(camera.Url(), "admin", "s3cret");
  // Past three of the camera's timeouts.
  std::this_thread::sleep_for(7s);
  EXPECT_EQ(run.WaitForEnd(0ms), "") << "the session lasts";
  EXPECT_GT(run.frames.load(), 100);
  // Over 7 s each cycle is one refusal then an accepted retry, so both counts must reach at least
  // four.
  EXPECT_GE(good_keepalives.load(), 4);
  EXPECT_GE(refused_keepalives.load(), 4);
}

TEST_F(RtspTcpSourceTest, AKeepAliveRefusedWhilePlayingIsToldOnceAndTheStreamGoesOn) {
  ScriptedCamera camera([](int fd, ScriptedCamera& cam) {
    std::string pending;
    if (!Handshake(fd, cam, pending,
                   "Session: s1;timeout=1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"))
      return;
    const auto end = std::chrono::steady_clock::now() + 5s;
    uint16_t sequence = 1;
    while (!cam.stopping() && std::chrono::steady_clock::now() < end) {
      Send(fd, FramePacket(sequence++));
      const std::string request = ReadRequest(fd, pending, 40);
      // Every keep-alive gets 454 while frames keep coming at the same pace.
      if (Method(request) == "GET_PARAMETER") Answer(fd, request, "454 Session Not Found");
    }
  });
  SourceRun run(camera.Url());
  std::vector<std::string> notices;
  GstBus* bus = gst_element_get_bus(run.pipeline);
  const auto end = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < end) {
    // Only warnings are popped; StreamNoticeOf picks the source's notices out of them and fills in
    // their text.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 100 * GST_MSECOND, GST_MESSAGE_WARNING);
    if (message == nullptr) continue;
    if (std::string text; StreamNoticeOf(message, &text)) notices.push_back(text);
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  ASSERT_EQ(notices.size(), 1u) << "refused keep-alives (one a half-second) are told once";
  EXPECT_EQ(notices[0], "The camera refused a keep-alive: Session Not Found (454)");
  EXPECT_EQ(run.WaitForEnd(0ms), "") << "the stream goes on";
  EXPECT_GT(run.frames.load(), 50);
}

TEST_F(RtspTcpSourceTest, FollowsARedirectionWithItsCredentials) {
  ScriptedCamera target([](int fd, ScriptedCamera& cam) {
    std::string pending;
    if (Handshake(fd, cam, pending,
                  "Session: s1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"))
      Stream(fd, cam, pending, 3s);
  });
  const std::string location = target.Url();
  // This camera answers its first request with 302 naming the target and closes the connection, so
  // frames can only come from the target.
  ScriptedCamera camera([location](int fd, ScriptedCamera& cam) {
    std::string pending;
    const std::string request = ReadRequest(fd, pending);
    cam.Note(request);
    Answer(fd, request, "302 Moved", "Location: " + location + "\r\n");
  });
  SourceRun run(camera.Url(), "admin", "pw");
  const auto end = std::chrono::steady_clock::now() + 5s;
  // Polls for up to 5 s until five frames have arrived.
  while (run.frames < 5 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  EXPECT_GE(run.frames.load(), 5);
}

// A camera's failure and what the source says of it.
struct Failure {
  const char* name;
  std::function<void(int, ScriptedCamera&)> script;
  const char* expected;                              // in the error text, or "eos"
  StreamFailure failure = StreamFailure::kInternal;  // posted with the error
};

TEST_F(RtspTcpSourceTest, ReportsEachFailureOfTheCamera) {
  const std::vector<Failure> failures = {
      {"not found",
       [](int fd, ScriptedCamera&) {
         std::string pending;
         for (std::string r; !(r = ReadRequest(fd, pending)).empty();)
           Answer(fd, r, Method(r) == "OPTIONS" ? "200 OK" : "404 Not Found");
       },
       "Not Found (404)", StreamFailure::kNotFound},
      {"refused credentials",
       [](int fd, ScriptedCamera&) {
         std::string pending;
         for (std::string r; !(r = ReadRequest(fd, pending)).empty();)
           Answer(fd, r, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n");
       },
       "Unauthorized (401)", StreamFailure::kNotAuthorized},
      {"UDP only",
       [](int fd, ScriptedCamera& cam) {
         std::string pending;
         Handshake(fd, cam, pending,
                   "Session: s1\r\nTransport: RTP/AVP;unicast;client_port=5000-5001\r\n");
       },
       "no interleaved TCP transport", StreamFailure::kNoStream},
      // Closed before SETUP, the camera has not been asked for TCP: it keeps
      // its transport; closed on SETUP, it may refuse TCP.
      {"closed at OPTIONS",
       [](int fd, ScriptedCamera&) {
         std::string pending;
         ReadRequest(fd, pending);
       },
       "closed the connection during the handshake", StreamFailure::kUnavailable},
      {"closed at SETUP",
       [](int fd, ScriptedCamera&) {
         std::string pending;
         for (std::string r; !(r = ReadRequest(fd, pending)).empty();) {
           if (Method(r) == "SETUP") return;
           if (Method(r) == "DESCRIBE") {
             Answer(fd, r, "200 OK", "Content-Type: application/sdp\r\n", H264Sdp());
           } else {
             Answer(fd, r, "200 OK");
           }
         }
       },
       "closed the connection during the handshake", StreamFailure::kConnectionLost},
      {"not a camera",
       [](int fd, ScriptedCamera&) { Send(fd, std::string("\x16\x03\x01\x00\x05hello", 10)); },
       "Unreadable data", StreamFailure::kConnectionLost},
      {"JPEG video",
       [](int fd, ScriptedCamera& cam) {
         std::string pending;
         Handshake(fd, cam, pending, "", H264Sdp("JPEG"));
       },
       "neither H.264 nor H.265", StreamFailure::kNotH264OrH265},
      {"gone while playing",
       [](int fd, ScriptedCamera& cam) {
         std::string pending;
         if (Handshake(fd, cam, pending,
                       "Session: s1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"))
           Stream(fd, cam, pending, 500ms);
       },
       "eos"},
  };
  // Each case gets a new camera and source. The ending must hold the expected text, leave out the
  // password and any source-file location, and, when it is an error, carry the expected failure
  // kind; EOS carries none.
  for (const Failure& f : failures) {
    ScriptedCamera camera(f.script);
    SourceRun run(camera.Url(), "admin", "secret-pw");
    const std::string end = run.WaitForEnd(10s);
    EXPECT_NE(end.find(f.expected), std::string::npos) << f.name << ": " << end;
    EXPECT_EQ(end.find("secret-pw"), std::string::npos) << f.name;
    EXPECT_EQ(end.find(".cpp("), std::string::npos) << f.name << ": no source location";
    if (end != "eos") {
      EXPECT_EQ(run.failure, f.failure) << f.name;
    }
  }
  // Nobody listening.
  int port = 0;
  {
    ScriptedCamera gone([](int, ScriptedCamera&) {});
    port = std::stoi(gone.Url().substr(17));
  }
  // A connection to that closed port is refused.
  SourceRun run("rtsp://127.0.0.1:" + std::to_string(port) + "/live");
  EXPECT_NE(run.WaitForEnd(10s).find("Could not connect"), std::string::npos);
  EXPECT_EQ(run.failure, StreamFailure::kCouldNotConnect);
}

}  // namespace
}  // namespace korvel
