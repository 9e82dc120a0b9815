/*
 * Drives RtspClient through whole sessions by building each camera answer from the request the
 * client just produced, so every answer carries the CSeq the client is waiting for. Answer, Method
 * and Target build and pick apart the RTSP text, and AnswerUntilPlaying plays the DESCRIBE, SETUP
 * and PLAY answers of a camera that accepts interleaved TCP. The tests cover the full handshake
 * and keep-alives, Digest nonces renewed during playback, keep-alive refusals told once, refusals
 * and redirects of DESCRIBE, and videos or transports the client cannot use.
 */
#include "video/rtsp/rtsp_client.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace korvel {
namespace {

constexpr char kUrl[] = "rtsp://10.0.0.5:554/live";
// Several tests check that this text never appears in a signed request, since Digest sends only a
// hash.
constexpr char kPassword[] = "s3cret!";

// The camera's answer to `request`: status line, its CSeq, `headers`
// (CRLF-terminated lines) and `body`.
RtspMessage Answer(const std::string& request, int status, const std::string& reason,
                   const std::string& headers = "", const std::string& body = "") {
  // Copies the request's CSeq value: for "CSeq: 3\r\n" found at 0, substr(6, 7 - 0 - 6) yields
  // "3"; only a CSeq line is needed, so a bare "CSeq: 99\r\n" can stand for a request the client
  // never sent.
  const size_t at = request.find("CSeq: ");
  const std::string cseq = request.substr(at + 6, request.find("\r\n", at) - at - 6);
  std::string text =
      "RTSP/1.0 " + std::to_string(status) + " " + reason + "\r\nCSeq: " + cseq + "\r\n" + headers;
  // Content-Length is added only with a body, so ReadRtspChunk takes exactly the body's bytes and
  // an empty answer carries none.
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n" + body;
  // The answer goes through the same reader a caller would use, so a malformed answer is flagged
  // by the EXPECT below instead of reaching the client.
  RtspChunk chunk = ReadRtspChunk({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  EXPECT_EQ(chunk.kind, RtspChunk::Kind::kMessage);
  return chunk.message;
}

// The method is everything before the first space of the request line.
std::string Method(const std::string& request) { return request.substr(0, request.find(' ')); }
std::string Target(const std::string& request) {
  const size_t a = request.find(' ') + 1;
  return request.substr(a, request.find(' ', a) - a);
}

// The audio track comes first and the H.264 video second, so the SETUP target shows the client
// picking the video; the session-level control is "*", and the test expects PLAY on the base
// itself.
const char kSdp[] =
    "v=0\r\no=- 1 1 IN IP4 10.0.0.5\r\ns=cam\r\nt=0 0\r\na=control:*\r\n"
    "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:trackID=0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAHpWoLQSZ,aM4G4g==\r\n"
    "a=control:trackID=1\r\n";

TEST(RtspClientTest, SetsUpTheVideoInterleavedAndKeepsTheSessionAlive) {
  // No user, so a 401 could not be answered in this session.
  RtspClient client(kUrl, "", "");
  std::string request = client.Begin();
  EXPECT_EQ(Method(request), "OPTIONS");
  // Public lists GET_PARAMETER, which makes the later keep-alive a GET_PARAMETER rather than
  // OPTIONS.
  auto step = client.OnMessage(
      Answer(request, 200, "OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER\r\n"));
  ASSERT_EQ(step.kind, RtspClient::Step::Kind::kSend);
  EXPECT_EQ(Method(step.request), "DESCRIBE");
  EXPECT_NE(step.request.find("Accept: application/sdp"), std::string::npos);

  step = client.OnMessage(
      Answer(step.request, 200, "OK", "Content-Base: rtsp://10.0.0.5:554/live/\r\n", kSdp));
  ASSERT_EQ(step.kind, RtspClient::Step::Kind::kSend);
  EXPECT_EQ(Method(step.request), "SETUP");
  EXPECT_EQ(Target(step.request), "rtsp://10.0.0.5:554/live/trackID=1");
  // The client asks for channels 0-1; the camera below answers 2-3, and rtp_channel() is expected
  // to follow the answer, not the request.
  EXPECT_NE(step.request.find("Transport: RTP/AVP/TCP;unicast;interleaved=0-1"), std::string::npos);

  // A late answer (another CSeq) changes nothing.
  EXPECT_EQ(client.OnMessage(Answer("CSeq: 99\r\n", 200, "OK")).kind,
            RtspClient::Step::Kind::kNone);

  // timeout=20 is a parameter of the Session header: only "8F3A" is sent back in later requests,
  // and keepalive_seconds() is expected to be 10.
  step = client.OnMessage(Answer(step.request, 200, "OK",
                                 "Session: 8F3A;timeout=20\r\n"
                                 "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"));
  ASSERT_EQ(step.kind, RtspClient::Step::Kind::kSend);
  EXPECT_EQ(Method(step.request), "PLAY");
  EXPECT_EQ(Target(step.request), "rtsp://10.0.0.5:554/live/");
  EXPECT_NE(step.request.find("Session: 8F3A\r\n"), std::string::npos);

  step = client.OnMessage(Answer(step.request, 200, "OK"));
  EXPECT_EQ(step.kind, RtspClient::Step::Kind::kPlaying);
  EXPECT_EQ(client.codec(), RtpVideoCodec::kH264);
  // Payload type 96 and the 90000 clock come from the video's rtpmap, and the two parameter sets
  // from the two comma-separated items of sprop-parameter-sets.
  EXPECT_EQ(client.payload_type(), 96);
  EXPECT_EQ(client.rtp_channel(), 2);
  EXPECT_EQ(client.clock_rate(), 90000u);
  EXPECT_EQ(client.parameter_sets().size(), 2u);
  EXPECT_EQ(client.keepalive_seconds(), 10);

  const std::string keepalive = client.KeepAliveRequest();
  EXPECT_EQ(Method(keepalive), "GET_PARAMETER");
  EXPECT_NE(keepalive.find("Session: 8F3A\r\n"), std::string::npos);
  // A 200 to a keep-alive needs no action.
  EXPECT_EQ(client.OnMessage(Answer(keepalive, 200, "OK")).kind, RtspClient::Step::Kind::kNone);

  // The camera's own request is answered with its CSeq.
  RtspChunk own = ReadRtspChunk(
      {reinterpret_cast<const uint8_t*>("GET_PARAMETER * RTSP/1.0\r\nCSeq: 7\r\n\r\n"), 38});
  // A request from the camera answers no CSeq of the client's; the client replies itself with 200
  // OK and the camera's own CSeq.
  step = client.OnMessage(own.message);
  ASSERT_EQ(step.kind, RtspClient::Step::Kind::kSend);
  EXPECT_EQ(step.request, "RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n");

  // TEARDOWN is produced once; a second call returns an empty string, so asking again sends
  // nothing twice.
  EXPECT_EQ(Method(client.TeardownRequest()), "TEARDOWN");
  EXPECT_EQ(client.TeardownRequest(), "");
}

// Answers the client's DESCRIBE (the request `step` holds), SETUP and PLAY
// as a camera that plays over interleaved TCP would; the client's last step.
RtspClient::Step AnswerUntilPlaying(RtspClient& client, RtspClient::Step step) {
  // Each answer is built from the previous step's request, so the CSeqs match; the SDP answer ends
  // DESCRIBE and yields the SETUP answered next.
  step = client.OnMessage(Answer(step.request, 200, "OK", "", kSdp));
  step = client.OnMessage(Answer(step.request, 200, "OK",
                                 "Session: 8F3A;timeout=6\r\n"
                                 "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
  return client.OnMessage(Answer(step.request, 200, "OK"));
}

TEST(RtspClientTest, AKeepAliveRefusedForAnExpiredNonceIsSignedAgainAtOnce) {
  // Builds a Digest challenge; stale=TRUE marks the nonce as expired rather than the credentials
  // as wrong.
  auto digest = [](const char* nonce, bool stale) {
    return std::string("WWW-Authenticate: Digest realm=\"cam\", nonce=\"") + nonce + "\"" +
           (stale ? ", stale=TRUE" : "") + "\r\n";
  };
  RtspClient client(kUrl, "admin", kPassword);
  std::string request = client.Begin();
  auto step = client.OnMessage(Answer(request, 200, "OK", "Public: GET_PARAMETER\r\n"));
  // DESCRIBE is refused with nonce n1; the step returned is the signed DESCRIBE, which
  // AnswerUntilPlaying then accepts.
  step = client.OnMessage(Answer(step.request, 401, "Unauthorized", digest("n1", false)));
  ASSERT_EQ(AnswerUntilPlaying(client, step).kind, RtspClient::Step::Kind::kPlaying);

  // The nonce expired between keep-alives: the refused one goes again at
  // once, signed with the new nonce, and the next ones use it too.
  std::string keepalive = client.KeepAliveRequest();
  // The handshake's challenge signs every later request, keep-alives included.
  EXPECT_NE(keepalive.find("nonce=\"n1\""), std::string::npos);
  step = client.OnMessage(Answer(keepalive, 401, "Unauthorized", digest("n2", true)));
  ASSERT_EQ(step.kind, RtspClient::Step::Kind::kSend);
  EXPECT_EQ(Method(step.request), "GET_PARAMETER");
  EXPECT_NE(step.request.find("nonce=\"n2\""), std::string::npos);
  EXPECT_EQ(step.request.find(kPassword), std::string::npos);
  // This 200 ends the run of refusals, so the next refusal counts from one again.
  EXPECT_EQ(client.OnMessage(Answer(step.request, 200, "OK")).kind, RtspClient::Step::Kind::kNone);
  keepalive = client.KeepAliveRequest();
  EXPECT_NE(keepalive.find("nonce=\"n2\""), std::string::npos);

  // Without stale=TRUE too; a camera that goes on refusing is not asked
  // without end.
  step = client.OnMessage(Answer(keepalive, 401, "Unauthorized", digest("n3", false)));
  ASSERT_EQ(step.kind, RtspClient::Step::Kind::kSend);
  step = client.OnMessage(Answer(step.request, 401, "Unauthorized", digest("n4", false)));
  ASSERT_EQ(step.kind, RtspClient::Step::Kind::kSend);
  step = client.OnMessage(Answer(step.request, 401, "Unauthorized", digest("n5", false)));
  EXPECT_EQ(step.kind, RtspClient::Step::Kind::kNotice) << "the operator is told";
  EXPECT_EQ(step.error, "The camera refused a keep-alive: Unauthorized (401)");
  // An answer to an older keep-alive is not one to sign again.
  EXPECT_EQ(client.OnMessage(Answer(keepalive, 401, "Unauthorized", digest("n6", true))).kind,
            RtspClient::Step::Kind::kNone);
}

TEST(RtspClientTest, AKeepAliveRefusedForAnotherReasonIsToldOnceUntilOneIsAnsweredAgain) {
  RtspClient client(kUrl, "", "");
  std::string request = client.Begin();
  auto step = client.OnMessage(Answer(request, 200, "OK", "Public: GET_PARAMETER\r\n"));
  ASSERT_EQ(AnswerUntilPlaying(client, step).kind, RtspClient::Step::Kind::kPlaying);
  // Each row answers a fresh keep-alive: the first 454 sets the told flag, the second 454 and the
  // 500 leave it set, the 200 clears it, so the last 500 is told again.
  const struct {
    int status;
    const char* reason;
    RtspClient::Step::Kind kind;
  } answers[] = {
      {454, "Session Not Found", RtspClient::Step::Kind::kNotice},
      {454, "Session Not Found", RtspClient::Step::Kind::kNone},  // told already
      {500, "Internal Server Error", RtspClient::Step::Kind::kNone},
      {200, "OK", RtspClient::Step::Kind::kNone},
      {500, "Internal Server Error", RtspClient::Step::Kind::kNotice},
  };
  for (const auto& a : answers) {
    const std::string keepalive = client.KeepAliveRequest();
    step = client.OnMessage(Answer(keepalive, a.status, a.reason));
    EXPECT_EQ(step.kind, a.kind) << a.status;
    if (step.kind == RtspClient::Step::Kind::kNotice) {
      // A notice quotes the camera's status code.
      EXPECT_NE(step.error.find(std::to_string(a.status)), std::string::npos) << step.error;
    }
  }
}

// A camera's answer to DESCRIBE (`status`, `headers`) and, when credentials
// are sent, its answer to them (`second_status`, 0: not expected).
struct Refusal {
  const char* what;
  const char* user;
  int status;
  const char* headers;
  // 0 where no credentials go out, so no second DESCRIBE is expected.
  int second_status;
  RtspClient::Step::Kind kind;
  const char* error;
  StreamFailure failure = StreamFailure::kInternal;  // checked with kFailed
};

TEST(RtspClientTest, AnswersChallengesOnceAndReportsRefusalsWithTheirStatus) {
  const char* digest = "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"\r\n";
  // Only the accepted digest leads on, its 200 with an SDP giving the SETUP as a kSend with no
  // error; refusals map 401 to kNotAuthorized, 404 to kNotFound and 503 to kUnavailable.
  const Refusal cases[] = {
      {"digest accepted", "admin", 401, digest, 200, RtspClient::Step::Kind::kSend, ""},
      {"digest refused", "admin", 401, digest, 401, RtspClient::Step::Kind::kFailed,
       "Unauthorized (401)", StreamFailure::kNotAuthorized},
      {"no credentials", "", 401, digest, 0, RtspClient::Step::Kind::kFailed, "Unauthorized (401)",
       StreamFailure::kNotAuthorized},
      {"unknown scheme", "admin", 401, "WWW-Authenticate: Negotiate x\r\n", 0,
       RtspClient::Step::Kind::kFailed, "Unauthorized (401)", StreamFailure::kNotAuthorized},
      {"not found", "admin", 404, "", 0, RtspClient::Step::Kind::kFailed, "Not Found (404)",
       StreamFailure::kNotFound},
      {"busy", "admin", 503, "", 0, RtspClient::Step::Kind::kFailed, "Service Unavailable (503)",
       StreamFailure::kUnavailable},
      {"moved", "admin", 302, "Location: rtsp://10.0.0.6/live\r\n", 0,
       RtspClient::Step::Kind::kRedirect, ""},
  };
  // The reason phrase appears in the error followed by the code in parentheses, e.g. "Not Found
  // (404)".
  const std::map<int, std::string> reasons = {{200, "OK"},
                                              {302, "Moved"},
                                              {401, "Unauthorized"},
                                              {404, "Not Found"},
                                              {503, "Service Unavailable"}};
  for (const Refusal& c : cases) {
    // An empty user goes with an empty password: the case where a 401 cannot be answered.
    RtspClient client(kUrl, c.user, c.user[0] ? kPassword : "");
    const std::string options = client.Begin();
    // An OPTIONS answer without Public still leads to DESCRIBE.
    const std::string describe = client.OnMessage(Answer(options, 200, "OK")).request;
    auto step = client.OnMessage(Answer(describe, c.status, reasons.at(c.status), c.headers));
    if (c.second_status != 0) {
      ASSERT_EQ(step.kind, RtspClient::Step::Kind::kSend) << c.what;
      EXPECT_EQ(Method(step.request), "DESCRIBE") << c.what;
      // The signed DESCRIBE carries a Digest Authorization with the user's name.
      EXPECT_NE(step.request.find("Authorization: Digest username=\"admin\""), std::string::npos)
          << c.what;
      EXPECT_EQ(step.request.find(kPassword), std::string::npos) << c.what;
      // The second refusal repeats the same nonce without stale, so it counts as wrong
      // credentials, not an expired nonce.
      step = client.OnMessage(Answer(step.request, c.second_status, reasons.at(c.second_status),
                                     digest, c.second_status == 200 ? kSdp : ""));
    }
    EXPECT_EQ(step.kind, c.kind) << c.what;
    EXPECT_EQ(step.error, c.error) << c.what;
    if (c.kind == RtspClient::Step::Kind::kFailed) {
      EXPECT_EQ(step.failure, c.failure) << c.what;
    }
    if (c.kind == RtspClient::Step::Kind::kRedirect) {
      EXPECT_EQ(step.location, "rtsp://10.0.0.6/live");
    }
  }
}

TEST(RtspClientTest, TellsAVideoItCannotReceiveFromATransportItIsRefused) {
  // JPEG video: another receiver must take the camera.
  {
    RtspClient client(kUrl, "", "");
    // The SDP's only video is payload type 26 with a JPEG rtpmap, so kUnsupported comes right
    // after DESCRIBE, before any SETUP.
    const std::string describe = client.OnMessage(Answer(client.Begin(), 200, "OK")).request;
    const auto step = client.OnMessage(
        Answer(describe, 200, "OK", "",
               "v=0\r\nm=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\na=control:v\r\n"));
    EXPECT_EQ(step.kind, RtspClient::Step::Kind::kUnsupported);
  }
  // A camera that streams over UDP only refuses the interleaved transport,
  // or answers with another one.
  for (const auto& [status, transport] :
       {std::pair{461, ""},
        std::pair{200, "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n"}}) {
    // A 461 refuses the interleaved transport, and a 200 naming client_port instead of interleaved
    // gives no channel to read; both end as kFailed with an error text.
    RtspClient client(kUrl, "", "");
    const std::string describe = client.OnMessage(Answer(client.Begin(), 200, "OK")).request;
    const std::string setup = client.OnMessage(Answer(describe, 200, "OK", "", kSdp)).request;
    const auto step =
        client.OnMessage(Answer(setup, status, status == 200 ? "OK" : "Unsupported Transport",
                                std::string("Session: 1\r\n") + transport));
    EXPECT_EQ(step.kind, RtspClient::Step::Kind::kFailed) << status;
    EXPECT_FALSE(step.error.empty());
  }
}

}  // namespace
}  // namespace korvel
