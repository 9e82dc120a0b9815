// Why a camera's live stream could not be set up, or ended, and what the
// player tries next. The receivers report a StreamFailure with their error
// (the program's own RTSP receiver as an error of its own domain, GStreamer's
// RTSP source by its error codes and the camera's status); the text only goes
// to the operator and the log. No decision is taken on a text.
//
// Plain C++: no Qt, no GStreamer.
#pragma once

#include <cstdint>

namespace korvel {

enum class StreamFailure : int {
  kCouldNotConnect = 1,  // no connection: refused, unreachable, unknown host
  kNoAnswer,             // connected, but the camera said nothing in time
  kNotAuthorized,        // the credentials are refused (401, 403)
  kNotFound,             // no such stream or session (404, 454)
  kUnavailable,          // the camera is busy (503)
  kRefused,              // another error status (461 Unsupported transport, 400, 500, ...)
  kNoStream,             // no stream set up over this transport (no interleaved channel,
                         // no session, no usable description)
  kConnectionLost,       // the connection closed or broke, or carried no RTSP
  kNotH264OrH265,        // the video is neither H.264 nor H.265: not for the own receiver
  kNotNegotiated,        // the pipeline behind the source refused the stream's format
  kInternal,             // the pipeline failed (a data flow error, a read that cannot be made)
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
// busy, unknown or refuses the credentials keeps its transport; one that set
// up no stream over TCP (it may offer UDP only) is asked over UDP at once; one
// that set up none over UDP goes back to TCP after the back-off. Video the
// own receiver cannot take goes to GStreamer's TCP source at once.
NextAttempt AfterSetupFailure(StreamFailure failure, Transport current);

}  // namespace korvel
