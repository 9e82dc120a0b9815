// RtspClient: the requests of one RTSP session with a camera over a single
// TCP connection, and what each of the camera's answers leads to:
//
//   OPTIONS -> DESCRIBE -> SETUP (the video, interleaved on the connection)
//   -> PLAY -> playing: keep-alives (GET_PARAMETER, or OPTIONS when the
//   camera does not list it) and, at the end, TEARDOWN.
//
// A "401 Unauthorized" is answered with the address's credentials (Digest or
// Basic), which then go with every later request; a second refusal fails
// (a stale nonce excepted). A keep-alive refused with a new challenge (a
// nonce that expired) is signed again at once.
// A redirection (3xx with a Location) asks the caller to connect elsewhere.
// Only an H.264 or H.265 video is received this way; for anything else the
// session ends as `kUnsupported`, and the caller turns to another receiver.
//
// No I/O: the caller sends the requests it is given and hands back every
// message it reads. Error texts quote the camera's status ("Not Found
// (404)", "Unauthorized (401)") and never the password.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "video/rtsp/rtp_depayloader.h"
#include "video/rtsp/rtsp_auth.h"
#include "video/rtsp/rtsp_message.h"
#include "video/rtsp/session_description.h"
#include "video/rtsp/stream_failure.h"

namespace korvel {

class RtspClient {
 public:
  struct Step {
    enum class Kind {
      kNone,         // nothing to do (an answer to a keep-alive, ...)
      kSend,         // send `request`
      kPlaying,      // the stream flows (and send `request` when not empty)
      kRedirect,     // connect to `location` instead (an address without credentials)
      kFailed,       // the session cannot go on: `error`
      kUnsupported,  // the camera's video is not H.264/H.265: `error`
      kNotice,       // the operator is told `error`; the session goes on
    };
    Kind kind = Kind::kNone;
    std::string request;
    std::string location;
    std::string error;
    StreamFailure failure = StreamFailure::kInternal;  // with kFailed and kUnsupported
  };

  // `url`: the camera's address without user information.
  RtspClient(std::string url, std::string user, std::string password);

  // The first request.
  std::string Begin();
  // What a message read from the camera leads to.
  Step OnMessage(const RtspMessage& message);

  // Once playing: the stream set up.
  RtpVideoCodec codec() const { return codec_; }
  uint32_t clock_rate() const { return clock_rate_; }
  bool with_don() const { return with_don_; }
  int payload_type() const { return payload_type_; }
  uint8_t rtp_channel() const { return rtp_channel_; }
  const std::vector<std::vector<uint8_t>>& parameter_sets() const { return parameter_sets_; }
  // How often a keep-alive is due, from the session's timeout.
  int keepalive_seconds() const { return keepalive_seconds_; }

  // SETUP has been asked: from then on a connection the camera closes may
  // be its answer to the transport asked for; before, it says nothing of it.
  bool transport_asked() const { return stage_ != Stage::kOptions && stage_ != Stage::kDescribe; }

  std::string KeepAliveRequest();
  std::string TeardownRequest();

 private:
  enum class Stage { kOptions, kDescribe, kSetup, kPlay, kPlaying, kDone };

  std::string Request(const char* method, const std::string& url,
                      std::vector<std::pair<std::string, std::string>> headers);
  // The request of the current stage (again, after a 401).
  std::string StageRequest();
  Step OnResponse(const RtspMessage& response);
  Step OnKeepAliveAnswer(const RtspMessage& response);
  // A keep-alive the camera refused, told once until one is answered again.
  Step KeepAliveRefused(const RtspMessage& response);
  Step OnDescription(const RtspMessage& response);
  Step OnSetup(const RtspMessage& response);
  static Step Failed(StreamFailure failure, std::string error);
  static Step Refused(const RtspMessage& response);
  static std::string StatusText(const RtspMessage& response);

  std::string url_;
  std::string user_;
  std::string password_;
  Stage stage_ = Stage::kOptions;
  int cseq_ = 0;
  int awaited_cseq_ = -1;       // the CSeq of the handshake's request in flight
  bool get_parameter_ = false;  // the camera lists GET_PARAMETER
  AuthChallenge challenge_;
  bool authorizing_ = false;  // challenge_ is answered in every request
  bool refused_after_credentials_ = false;
  unsigned nonce_count_ = 0;
  std::string cnonce_;
  // Keep-alives refused (401) in a row are signed again up to this many
  // times.
  static constexpr int kMostKeepAliveRefusals = 2;
  int keepalive_cseq_ = -1;  // the CSeq of the latest keep-alive
  int keepalive_refusals_ = 0;
  bool keepalive_refusal_told_ = false;  // since the last keep-alive answered 200

  std::string base_;  // where relative controls are resolved
  std::string session_control_;
  std::string setup_url_;
  std::string session_;  // the Session header's identifier
  RtpVideoCodec codec_ = RtpVideoCodec::kH264;
  uint32_t clock_rate_ = 90000;
  bool with_don_ = false;
  int payload_type_ = -1;
  uint8_t rtp_channel_ = 0;
  std::vector<std::vector<uint8_t>> parameter_sets_;
  int keepalive_seconds_ = 30;
};

}  // namespace korvel
