/*
 * Turns a camera's RTSP status into a StreamFailure and chooses the transport of the next attempt.
 * The free AfterSetupFailure is stateless. TransportChoice wraps it with current_ and
 * tcp_refused_, the latter telling UDP kept because TCP was refused apart from a UDP trial that
 * falls back to TCP.
 */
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

// Failures that keep the transport return at once, and kNotH264OrH265 turns only kTcpOwn into
// kTcp. The rest reach the fallback: kRefused over kTcp gives {kUdp, false}, and over kUdp it
// gives {kTcpOwn, true}.
NextAttempt AfterSetupFailure(StreamFailure failure, Transport current) {
  switch (failure) {
    case StreamFailure::kCouldNotConnect:
    case StreamFailure::kNoAnswer:
    case StreamFailure::kNotAuthorized:
    case StreamFailure::kNotFound:
    case StreamFailure::kUnavailable:
    case StreamFailure::kEnded:
      return {current, true};
    case StreamFailure::kNotH264OrH265:
      if (current == Transport::kTcpOwn) return {Transport::kTcp, false};
      break;
    case StreamFailure::kRefused:
    case StreamFailure::kNoStream:
    case StreamFailure::kConnectionLost:
    case StreamFailure::kNotNegotiated:
    case StreamFailure::kInternal:
    case StreamFailure::kNoData:
      break;
  }
  if (current != Transport::kUdp) return {Transport::kUdp, false};
  return {Transport::kTcpOwn, true};
}

namespace {

// The camera's answer says it streams nothing over the transport asked.
bool RefusesTransport(StreamFailure failure) {
  return failure == StreamFailure::kRefused || failure == StreamFailure::kNoStream;
}

}  // namespace

// With nothing remembered the choice starts on kTcpOwn. A remembered kUdp counts as TCP refused,
// so UDP is kept.
TransportChoice::TransportChoice(std::optional<Transport> remembered)
    : current_(remembered.value_or(Transport::kTcpOwn)),
      tcp_refused_(remembered == Transport::kUdp) {}

NextAttempt TransportChoice::AfterSetupFailure(StreamFailure failure) {
  NextAttempt next = korvel::AfterSetupFailure(failure, current_);
  // When leaving TCP for UDP, only kRefused or kNoStream makes UDP stay. For example,
  // kConnectionLost over kTcpOwn makes UDP only a trial.
  if (current_ != Transport::kUdp && next.transport == Transport::kUdp) {
    tcp_refused_ = RefusesTransport(failure);
  } else if (current_ == Transport::kUdp && next.transport == Transport::kUdp && !tcp_refused_) {
    next.transport = Transport::kTcpOwn;  // the trial told nothing of TCP
  }
  if (next.transport != Transport::kUdp) tcp_refused_ = false;
  current_ = next.transport;
  return next;
}

void TransportChoice::AfterLoss() {
  if (current_ == Transport::kUdp && !tcp_refused_) current_ = Transport::kTcpOwn;
}

std::optional<Transport> TransportChoice::ToRemember() const {
  // A trial yields nullopt, so the address forgets any stored transport.
  if (current_ == Transport::kUdp && !tcp_refused_) return std::nullopt;
  return current_;
}

}  // namespace korvel
