// Why a camera's live stream could not be set up, or ended, and what the
// player tries next. The receivers report a StreamFailure with their error
// (the program's own RTSP receiver as an error of its own domain, GStreamer's
// RTSP source by its error codes and the camera's status); the text only goes
// to the operator and the log. No decision is taken on a text.
//
// Plain C++: no Qt, no GStreamer.
#pragma once

#include <cstdint>
#include <optional>

namespace korvel {

enum class StreamFailure : int {
  kCouldNotConnect = 1,  // no connection: refused, unreachable, unknown host
  kNoAnswer,             // connected, but the camera said nothing in time
  kNotAuthorized,        // the credentials are refused (401, 403)
  kNotFound,             // no such stream or session (404, 454)
  kUnavailable,          // the camera is busy (503), or closed the connection before
                         // the stream was asked for (SETUP), as a camera restarting
                         // or at its most clients does
  kRefused,              // another error status (461 Unsupported transport, 400, 500, ...)
  kNoStream,             // no stream set up over this transport (no interleaved channel,
                         // no session, no usable description)
  kConnectionLost,       // the connection closed or broke once the stream was asked
                         // for, or carried no RTSP
  kNotH264OrH265,        // the video is neither H.264 nor H.265: not for the own receiver
  kNotNegotiated,        // the pipeline behind the source refused the stream's format
  kInternal,             // the pipeline failed (a data flow error, a read that cannot be made)
  kEnded,                // the stream was set up (PLAY answered) and ended before its first
                         // frame: the camera went away, having taken the transport
  kNoData,               // the stream was set up, but nothing came over it in time: a
                         // camera that sends nothing over TCP, or one frozen meanwhile
  kLast = kNoData,
};

// What a camera's error status says.
StreamFailure FailureOfRtspStatus(int status);

// How an RTSP camera is received: the program's own receiver over TCP,
// GStreamer's RTSP source over TCP (for video that is neither H.264 nor
// H.265), GStreamer's RTSP source over UDP.
enum class Transport { kTcpOwn, kTcp, kUdp };

struct NextAttempt {
  Transport transport;
  // true: reported as a failed connection and tried again after the
  // back-off; false: tried at once (a moment for the camera to let go) over
  // `transport`, with only a log line.
  bool report_and_back_off;
};

// The next attempt after a connection over `current` that ended in `failure`
// before its stream delivered a frame. A camera that is unreachable, silent,
// busy, unknown, refuses the credentials or went away once its stream was set
// up keeps its transport; one that set up no stream over TCP (it may offer UDP
// only) or sent nothing over the stream set up is asked over UDP at once; one
// that set up none over UDP goes back to TCP after the back-off. Video the
// own receiver cannot take goes to GStreamer's TCP source at once.
NextAttempt AfterSetupFailure(StreamFailure failure, Transport current);

// The transport of one camera's live session, from what its attempts met.
// TCP comes first. UDP is kept, for the camera's address and so for later
// sessions too, only once the camera refused TCP outright (an error status,
// or no interleaved transport in its answer). After a failure that may pass
// (the connection closed once SETUP was asked, as a camera restarting does;
// a stream set up that sent nothing, as a camera frozen after PLAY does; a
// pipeline fault) UDP is only a trial: an attempt over it that fails for a
// reason any transport meets, and a UDP stream that ends, go back to TCP,
// so that a camera's restart does not leave it on UDP for good.
class TransportChoice {
 public:
  // `remembered`: what the address kept from an earlier session, if any.
  explicit TransportChoice(std::optional<Transport> remembered = std::nullopt);

  Transport current() const { return current_; }
  // After an attempt that ended before its first frame.
  NextAttempt AfterSetupFailure(StreamFailure failure);
  // After a stream that played has ended: the reconnection's transport.
  void AfterLoss();
  // What the address keeps once a stream plays over current(); nothing
  // (forget what it kept) for a UDP trial.
  std::optional<Transport> ToRemember() const;

 private:
  Transport current_ = Transport::kTcpOwn;
  bool tcp_refused_ = false;  // the camera refused TCP outright
};

}  // namespace korvel
