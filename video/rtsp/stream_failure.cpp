#include "video/rtsp/stream_failure.h"

namespace korvel {

StreamFailure FailureOfRtspStatus(int status) {
  switch (status) {
    case 401:
    case 403:
      return StreamFailure::kNotAuthorized;
    case 404:
    case 454:  // Session Not Found
      return StreamFailure::kNotFound;
    case 503:
      return StreamFailure::kUnavailable;
    default:
      return StreamFailure::kRefused;
  }
}

NextAttempt AfterSetupFailure(StreamFailure failure, Transport current) {
  switch (failure) {
    case StreamFailure::kCouldNotConnect:
    case StreamFailure::kNoAnswer:
    case StreamFailure::kNotAuthorized:
    case StreamFailure::kNotFound:
    case StreamFailure::kUnavailable:
      return {current, true};
    case StreamFailure::kNotH264OrH265:
      if (current == Transport::kTcpOwn) return {Transport::kTcp, false};
      break;
    case StreamFailure::kRefused:
    case StreamFailure::kNoStream:
    case StreamFailure::kConnectionLost:
    case StreamFailure::kNotNegotiated:
    case StreamFailure::kInternal:
      break;
  }
  if (current != Transport::kUdp) return {Transport::kUdp, false};
  return {Transport::kTcpOwn, true};
}

}  // namespace korvel
