#include "video/rtsp/rtsp_client.h"

#include <gst/rtsp/gstrtsptransport.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>

#include "video/rtsp/ascii_text.h"

namespace korvel {
namespace {

constexpr char kUserAgent[] = "korvel";

using ascii::ContainsNoCase;

// The first channel of an answer's interleaved TCP transport, read by
// GStreamer's Transport parser; -1 for another transport or none. The
// parser takes one transport written without spaces: the first of a list is
// read, and spaces some cameras put around ';' and '=' are dropped.
int InterleavedChannel(std::string_view transport) {
  std::string compact;
  for (char c : transport.substr(0, transport.find(','))) {
    if (!ascii::IsSpace(c)) compact.push_back(c);
  }
  GstRTSPTransport* parsed = nullptr;
  if (gst_rtsp_transport_new(&parsed) != GST_RTSP_OK) return -1;
  int channel = -1;
  if (gst_rtsp_transport_parse(compact.c_str(), parsed) == GST_RTSP_OK &&
      parsed->lower_transport == GST_RTSP_LOWER_TRANS_TCP && parsed->interleaved.min >= 0 &&
      parsed->interleaved.min <= 255) {
    channel = parsed->interleaved.min;
  }
  gst_rtsp_transport_free(parsed);
  return channel;
}

// A header's number (a CSeq, a timeout), `fallback` when it is none.
int ParseInt(std::string_view s, int fallback) {
  return ascii::ParseDecimal(s, 999999).value_or(fallback);
}

std::string NewClientNonce() {
  std::mt19937_64 random(
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return text;
}

}  // namespace

RtspClient::RtspClient(std::string url, std::string user, std::string password)
    : url_(std::move(url)), user_(std::move(user)), password_(std::move(password)) {
  base_ = url_;
}

std::string RtspClient::Request(const char* method, const std::string& url,
                                std::vector<std::pair<std::string, std::string>> headers) {
  headers.emplace_back("User-Agent", kUserAgent);
  if (authorizing_) {
    headers.emplace_back("Authorization", AuthorizationValue(challenge_, user_, password_, method,
                                                             url, ++nonce_count_, cnonce_));
  }
  return BuildRtspRequest(method, url, ++cseq_, headers);
}

std::string RtspClient::Begin() {
  stage_ = Stage::kOptions;
  return StageRequest();
}

std::string RtspClient::StageRequest() {
  std::string request;
  switch (stage_) {
    case Stage::kOptions:
      request = Request("OPTIONS", url_, {});
      break;
    case Stage::kDescribe:
      request = Request("DESCRIBE", url_, {{"Accept", "application/sdp"}});
      break;
    case Stage::kSetup:
      request =
          Request("SETUP", setup_url_, {{"Transport", "RTP/AVP/TCP;unicast;interleaved=0-1"}});
      break;
    case Stage::kPlay:
      request = Request("PLAY", session_control_, {{"Session", session_}, {"Range", "npt=0.000-"}});
      break;
    case Stage::kPlaying:
    case Stage::kDone:
      return {};
  }
  awaited_cseq_ = cseq_;
  return request;
}

std::string RtspClient::KeepAliveRequest() {
  if (stage_ != Stage::kPlaying) return {};
  std::string request = get_parameter_
                            ? Request("GET_PARAMETER", session_control_, {{"Session", session_}})
                            : Request("OPTIONS", url_, {{"Session", session_}});
  keepalive_cseq_ = cseq_;
  return request;
}

RtspClient::Step RtspClient::OnKeepAliveAnswer(const RtspMessage& response) {
  if (response.status == 200) {
    keepalive_refusals_ = 0;
    keepalive_refusal_told_ = false;
    return {};
  }
  if (response.status != 401) {
    keepalive_refusals_ = 0;
    return KeepAliveRefused(response);
  }
  // Some cameras give a nonce a short life and refuse a keep-alive signed
  // with an expired one: it is sent again at once with the new challenge,
  // or the camera ends the session at its timeout. A camera that keeps
  // refusing is left to do so, and the operator told.
  const auto challenge = ChooseChallenge(response.Headers("WWW-Authenticate"));
  if (!challenge || user_.size() + password_.size() == 0 ||
      ++keepalive_refusals_ > kMostKeepAliveRefusals) {
    return KeepAliveRefused(response);
  }
  challenge_ = *challenge;
  authorizing_ = true;
  nonce_count_ = 0;
  cnonce_ = NewClientNonce();
  return {Step::Kind::kSend, KeepAliveRequest(), {}, {}};
}

RtspClient::Step RtspClient::KeepAliveRefused(const RtspMessage& response) {
  // The stream may well go on; if the camera ends the session for it, the
  // loss follows as any other.
  if (keepalive_refusal_told_) return {};
  keepalive_refusal_told_ = true;
  Step step;
  step.kind = Step::Kind::kNotice;
  step.error = "The camera refused a keep-alive: " + StatusText(response);
  return step;
}

std::string RtspClient::TeardownRequest() {
  if (session_.empty() || stage_ == Stage::kDone) return {};
  stage_ = Stage::kDone;
  return Request("TEARDOWN", session_control_, {{"Session", session_}});
}

RtspClient::Step RtspClient::Failed(StreamFailure failure, std::string error) {
  Step step;
  step.kind = Step::Kind::kFailed;
  step.error = std::move(error);
  step.failure = failure;
  return step;
}

RtspClient::Step RtspClient::Refused(const RtspMessage& response) {
  return Failed(FailureOfRtspStatus(response.status), StatusText(response));
}

std::string RtspClient::StatusText(const RtspMessage& response) {
  // The camera's reason phrase, printable and short, then the code: the
  // operator's text (callers tell failures apart by Step::failure).
  std::string reason;
  for (char c : response.reason) {
    if (reason.size() >= 64) break;
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) reason += c;
  }
  if (response.status == 401) reason = "Unauthorized";
  if (reason.empty()) reason = "Error";
  return reason + " (" + std::to_string(response.status) + ")";
}

RtspClient::Step RtspClient::OnMessage(const RtspMessage& message) {
  if (message.is_response) return OnResponse(message);
  // The camera's own request (a keep-alive of its own, a parameter): answered
  // so that it does not wait; nothing it asks changes the stream.
  Step step;
  const std::string* cseq = message.Header("CSeq");
  const bool known = message.method == "OPTIONS" || message.method == "GET_PARAMETER" ||
                     message.method == "SET_PARAMETER";
  step.kind = Step::Kind::kSend;
  step.request = known ? "RTSP/1.0 200 OK\r\n" : "RTSP/1.0 501 Not Implemented\r\n";
  step.request += "CSeq: " + std::to_string(cseq != nullptr ? ParseInt(*cseq, 0) : 0) + "\r\n\r\n";
  return step;
}

RtspClient::Step RtspClient::OnResponse(const RtspMessage& response) {
  const std::string* cseq = response.Header("CSeq");
  if (stage_ == Stage::kPlaying && cseq != nullptr && ParseInt(*cseq, -1) == keepalive_cseq_)
    return OnKeepAliveAnswer(response);
  // Other answers to keep-alives, and anything late, change nothing.
  if (stage_ == Stage::kPlaying || stage_ == Stage::kDone || cseq == nullptr ||
      ParseInt(*cseq, -1) != awaited_cseq_) {
    return {};
  }
  if (response.status == 401) {
    const auto challenge = ChooseChallenge(response.Headers("WWW-Authenticate"));
    // Credentials refused once are refused: only a stale nonce is retried.
    const bool retry = challenge && (user_.size() + password_.size()) > 0 &&
                       (!authorizing_ || (challenge->stale && !refused_after_credentials_));
    if (!retry) return Refused(response);
    if (authorizing_) refused_after_credentials_ = true;
    challenge_ = *challenge;
    authorizing_ = true;
    nonce_count_ = 0;
    cnonce_ = NewClientNonce();
    return {Step::Kind::kSend, StageRequest(), {}, {}};
  }
  if (response.status >= 300 && response.status < 400) {
    const std::string* location = response.Header("Location");
    if (location == nullptr || location->empty()) return Refused(response);
    return {Step::Kind::kRedirect, {}, *location, {}};
  }
  if (response.status != 200) {
    // A camera that does not know OPTIONS may still describe its stream.
    if (stage_ != Stage::kOptions) return Refused(response);
  }
  switch (stage_) {
    case Stage::kOptions:
      if (const std::string* pub = response.Header("Public"))
        get_parameter_ = ContainsNoCase(*pub, "GET_PARAMETER");
      stage_ = Stage::kDescribe;
      return {Step::Kind::kSend, StageRequest(), {}, {}};
    case Stage::kDescribe:
      return OnDescription(response);
    case Stage::kSetup:
      return OnSetup(response);
    case Stage::kPlay:
      stage_ = Stage::kPlaying;
      awaited_cseq_ = -1;
      return {Step::Kind::kPlaying, {}, {}, {}};
    case Stage::kPlaying:
    case Stage::kDone:
      break;
  }
  return {};
}

RtspClient::Step RtspClient::OnDescription(const RtspMessage& response) {
  const auto description = ParseSessionDescription(response.body);
  if (!description)
    return Failed(StreamFailure::kNoStream, "No session description from the camera");
  if (const std::string* base = response.Header("Content-Base"); base && !base->empty()) {
    base_ = *base;
  } else if (const std::string* location = response.Header("Content-Location");
             location && !location->empty()) {
    base_ = *location;
  }
  const SdpMedia* video = nullptr;
  bool any_video = false;
  for (const SdpMedia& media : description->media) {
    if (media.type != "video") continue;
    any_video = true;
    if (media.encoding == "H264" || media.encoding == "H265") {
      video = &media;
      break;
    }
  }
  if (video == nullptr) {
    Step step;
    step.kind = Step::Kind::kUnsupported;
    step.failure = StreamFailure::kNotH264OrH265;
    step.error = any_video ? "The camera's video is neither H.264 nor H.265"
                           : "The camera describes no video stream";
    return step;
  }
  codec_ = video->encoding == "H264" ? RtpVideoCodec::kH264 : RtpVideoCodec::kH265;
  clock_rate_ = video->clock_rate > 0 ? static_cast<uint32_t>(video->clock_rate) : 90000;
  payload_type_ = video->payload_type;
  parameter_sets_ = ParameterSets(*video);
  if (const auto don = video->format.find("sprop-max-don-diff"); don != video->format.end())
    with_don_ = ParseInt(don->second, 0) > 0;
  setup_url_ = ResolveControl(base_, video->control);
  session_control_ = ResolveControl(base_, description->control);
  stage_ = Stage::kSetup;
  return {Step::Kind::kSend, StageRequest(), {}, {}};
}

RtspClient::Step RtspClient::OnSetup(const RtspMessage& response) {
  const std::string* session = response.Header("Session");
  const std::string* transport = response.Header("Transport");
  if (session == nullptr || HeaderParameter(*session, "").empty())
    return Failed(StreamFailure::kNoStream, "No session in the camera's answer to SETUP");
  // A camera that answers with another transport than the interleaved one
  // asked for does not stream over this connection.
  const int channel = transport ? InterleavedChannel(*transport) : -1;
  if (channel < 0)
    return Failed(StreamFailure::kNoStream, "The camera offers no interleaved TCP transport");
  rtp_channel_ = static_cast<uint8_t>(channel);
  session_ = HeaderParameter(*session, "");
  const int timeout = std::clamp(ParseInt(HeaderParameter(*session, "timeout"), 60), 2, 600);
  keepalive_seconds_ = std::min(30, std::max(1, timeout / 2));
  stage_ = Stage::kPlay;
  return {Step::Kind::kSend, StageRequest(), {}, {}};
}

}  // namespace korvel
