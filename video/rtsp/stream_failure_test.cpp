#include "video/rtsp/stream_failure.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(StreamFailureTest, StatusesTellCredentialsUnknownStreamsAndBusyCamerasFromRefusals) {
  const struct {
    int status;
    StreamFailure failure;
  } cases[] = {
      {401, StreamFailure::kNotAuthorized}, {403, StreamFailure::kNotAuthorized},
      {404, StreamFailure::kNotFound},      {454, StreamFailure::kNotFound},
      {503, StreamFailure::kUnavailable},   {461, StreamFailure::kRefused},
      {400, StreamFailure::kRefused},       {500, StreamFailure::kRefused},
  };
  for (const auto& c : cases) EXPECT_EQ(FailureOfRtspStatus(c.status), c.failure) << c.status;
}

TEST(StreamFailureTest, EachFailureBeforeTheFirstFrameLeadsToItsNextAttempt) {
  using F = StreamFailure;
  using T = Transport;
  const struct {
    F failure;
    T current;
    T next;
    bool reported;
  } cases[] = {
      // Unreachable, silent, refusing credentials, unknown or busy: the
      // transport is not the matter; retried after the back-off.
      {F::kCouldNotConnect, T::kTcpOwn, T::kTcpOwn, true},
      {F::kNoAnswer, T::kTcpOwn, T::kTcpOwn, true},
      {F::kNotAuthorized, T::kTcpOwn, T::kTcpOwn, true},
      {F::kNotFound, T::kUdp, T::kUdp, true},
      {F::kUnavailable, T::kTcp, T::kTcp, true},
      // No stream over TCP: asked over UDP at once.
      {F::kRefused, T::kTcpOwn, T::kUdp, false},
      {F::kNoStream, T::kTcpOwn, T::kUdp, false},
      {F::kConnectionLost, T::kTcpOwn, T::kUdp, false},
      {F::kInternal, T::kTcpOwn, T::kUdp, false},
      {F::kNoStream, T::kTcp, T::kUdp, false},
      // None over UDP either: back to the own receiver, after the back-off.
      {F::kNoStream, T::kUdp, T::kTcpOwn, true},
      {F::kRefused, T::kUdp, T::kTcpOwn, true},
      // Video the own receiver cannot take: GStreamer's TCP source at once.
      {F::kNotH264OrH265, T::kTcpOwn, T::kTcp, false},
  };
  for (const auto& c : cases) {
    const NextAttempt next = AfterSetupFailure(c.failure, c.current);
    EXPECT_EQ(next.transport, c.next) << static_cast<int>(c.failure);
    EXPECT_EQ(next.report_and_back_off, c.reported) << static_cast<int>(c.failure);
  }
}

}  // namespace
}  // namespace korvel
