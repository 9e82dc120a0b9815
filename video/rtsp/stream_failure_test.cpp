/*
 * Checks the RTSP retry policy against tables at three levels. FailureOfRtspStatus maps an RTSP
 * reply status to a StreamFailure. AfterSetupFailure turns a failure before the first frame,
 * together with the current Transport, into the next transport and whether to report and back off.
 * TransportChoice replays one camera's events in order, with current() checked after each step and
 * ToRemember() at the end. Each row is one case, and the streamed status, failure number or case
 * name marks the row that failed.
 */
#include "video/rtsp/stream_failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace korvel {
namespace {

// Only 401 and 403 mean credentials, 404 and 454 an unknown stream, and 503 a busy camera; the
// other listed statuses (400, 461, 500) all expect kRefused.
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
  // Streaming c.status names the failing row, since one test runs every row.
  for (const auto& c : cases) EXPECT_EQ(FailureOfRtspStatus(c.status), c.failure) << c.status;
}

TEST(StreamFailureTest, EachFailureBeforeTheFirstFrameLeadsToItsNextAttempt) {
  using F = StreamFailure;
  using T = Transport;
  // reported is the expected report_and_back_off: true rows wait out the back-off before the next
  // attempt, false rows try the next transport at once.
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
      {F::kEnded, T::kTcpOwn, T::kTcpOwn, true},
      // No stream over TCP: asked over UDP at once.
      {F::kRefused, T::kTcpOwn, T::kUdp, false},
      {F::kNoStream, T::kTcpOwn, T::kUdp, false},
      {F::kConnectionLost, T::kTcpOwn, T::kUdp, false},
      {F::kInternal, T::kTcpOwn, T::kUdp, false},
      {F::kNoData, T::kTcpOwn, T::kUdp, false},
      {F::kNoStream, T::kTcp, T::kUdp, false},
      // None over UDP either: back to the own receiver, after the back-off.
      {F::kNoStream, T::kUdp, T::kTcpOwn, true},
      {F::kRefused, T::kUdp, T::kTcpOwn, true},
      {F::kNoData, T::kUdp, T::kTcpOwn, true},
      // Video the own receiver cannot take: GStreamer's TCP source at once.
      {F::kNotH264OrH265, T::kTcpOwn, T::kTcp, false},
  };
  for (const auto& c : cases) {
    // The result depends on both arguments: kNoStream from kTcpOwn or kTcp goes to kUdp without a
    // report, but from kUdp it goes to kTcpOwn with a report.
    const NextAttempt next = AfterSetupFailure(c.failure, c.current);
    EXPECT_EQ(next.transport, c.next) << static_cast<int>(c.failure);
    EXPECT_EQ(next.report_and_back_off, c.reported) << static_cast<int>(c.failure);
  }
}

// A camera's attempts in order: what each met, and the transport of the next.
TEST(TransportChoiceTest, UdpIsKeptOnlyForACameraThatRefusedTcp) {
  using F = StreamFailure;
  using T = Transport;
  // An event: a setup failure, a stream that played (kPlayed) or ended (kLost).
  enum Event { kFailure, kPlayed, kLost };
  // One event in a camera's history, and the transport current() must show right after it.
  struct Step {
    Event event;
    F failure;
    T next;  // current() after the step
  };
  // remembered seeds the TransportChoice constructor as the transport kept from an earlier
  // session; kept is what ToRemember() must give after the last step, where nullopt means nothing
  // is kept.
  const struct {
    const char* name;
    std::optional<T> remembered;
    std::vector<Step> steps;
    std::optional<T> kept;  // ToRemember() at the end
  } cases[] = {
      {"a restarting camera closes TCP in the handshake, then is gone and back",
       std::nullopt,
       {{kFailure, F::kConnectionLost, T::kUdp},
        {kFailure, F::kNotFound, T::kTcpOwn},
        {kPlayed, {}, T::kTcpOwn}},
       T::kTcpOwn},
      {"a camera frozen after its PLAY answer gets a UDP trial, not UDP for good",
       std::nullopt,
       {{kFailure, F::kNoData, T::kUdp}, {kPlayed, {}, T::kUdp}, {kLost, {}, T::kTcpOwn}},
       T::kTcpOwn},
      {"a camera gone between its PLAY answer and its first frame stays on TCP",
       std::nullopt,
       {{kFailure, F::kEnded, T::kTcpOwn}, {kPlayed, {}, T::kTcpOwn}},
       T::kTcpOwn},
      {"a UDP trial that ends before its first frame goes back to TCP",
       std::nullopt,
       {{kFailure, F::kConnectionLost, T::kUdp}, {kFailure, F::kEnded, T::kTcpOwn}},
       T::kTcpOwn},
      {"a UDP trial that plays is forgotten and ends back on TCP",
       std::nullopt,
       {{kFailure, F::kConnectionLost, T::kUdp}, {kPlayed, {}, T::kUdp}, {kLost, {}, T::kTcpOwn}},
       T::kTcpOwn},
      {"while the UDP trial plays, nothing is kept for the address",
       std::nullopt,
       {{kFailure, F::kInternal, T::kUdp}, {kPlayed, {}, T::kUdp}},
       std::nullopt},
      {"a camera without TCP keeps UDP through a loss and while unreachable",
       std::nullopt,
       {{kFailure, F::kNoStream, T::kUdp},
        {kPlayed, {}, T::kUdp},
        {kLost, {}, T::kUdp},
        {kFailure, F::kCouldNotConnect, T::kUdp}},
       T::kUdp},
      {"UDP kept from an earlier session stays",
       T::kUdp,
       {{kLost, {}, T::kUdp}, {kFailure, F::kNoAnswer, T::kUdp}},
       T::kUdp},
      {"a camera refusing UDP too goes back to TCP",
       std::nullopt,
       {{kFailure, F::kRefused, T::kUdp}, {kFailure, F::kRefused, T::kTcpOwn}},
       T::kTcpOwn},
      {"video the own receiver cannot take stays with GStreamer's TCP source",
       std::nullopt,
       {{kFailure, F::kNotH264OrH265, T::kTcp}, {kPlayed, {}, T::kTcp}, {kLost, {}, T::kTcp}},
       T::kTcp},
  };
  for (const auto& c : cases) {
    // A fresh TransportChoice per case, so no state carries over between rows.
    TransportChoice choice(c.remembered);
    // kPlayed calls no method, so that step only checks that current() is unchanged. Per the rows,
    // a loss after UDP reached by kNoStream keeps kUdp, while a loss after UDP reached by
    // kConnectionLost, kNoData or kInternal returns to kTcpOwn.
    for (const Step& step : c.steps) {
      if (step.event == kFailure) choice.AfterSetupFailure(step.failure);
      if (step.event == kLost) choice.AfterLoss();
      EXPECT_EQ(choice.current(), step.next) << c.name;
    }
    // Checked after all steps: a kInternal UDP trial that is still playing gives nullopt, while
    // the kNoStream camera keeps kUdp even after kCouldNotConnect.
    EXPECT_EQ(choice.ToRemember(), c.kept) << c.name;
  }
}

}  // namespace
}  // namespace korvel
