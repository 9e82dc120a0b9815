/*
 * Tests RtpDepayloader with gtest, mostly as parameterized suites: each case struct is expanded by
 * INSTANTIATE_TEST_SUITE_P, which uses the case's name for the test name, and PrintTo prints the
 * same name in failure messages. Packets come from the helpers of the test packets header. A
 * Feeder wraps one depayloader and collects what it emits in `out`, and tests bump or set its
 * `sequence` to make gaps or start over. The suites cover, in turn, payload formats, where access
 * units end, where parameter sets go, timing, lost and malformed packets, the size bound and
 * Reset.
 */
#include "video/rtsp/rtp_depayloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "video/rtsp/rtp_depayloader_test_packets.h"

namespace korvel {
namespace {

using namespace test;  // NOLINT: the packet builders

// Payloads of one access unit, the marker on the last; the Annex-B bytes
// that come out.
struct PayloadCase {
  std::string name;
  RtpVideoCodec codec;
  bool with_don;
  // Sent in order with one timestamp; only the last carries the marker, so exactly one access unit
  // is expected.
  std::vector<Bytes> payloads;
  Bytes expected;
};

// Without this, gtest would print the whole struct byte by byte; the name alone identifies the
// case.
void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

class PayloadTest : public testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadTest, MakesAnnexB) {
  const PayloadCase& c = GetParam();
  RtpDepayloader d(c.codec, 90000, {}, c.with_don);
  Feeder feed(d);
  for (size_t i = 0; i < c.payloads.size(); ++i) {
    // All payloads share timestamp 3000, so the access unit can only end at the marker on the last
    // one, never at a timestamp change.
    feed.Send(3000, i + 1 == c.payloads.size(), c.payloads[i]);
  }
  ASSERT_EQ(feed.out.size(), 1u);
  EXPECT_EQ(feed.out[0].data, c.expected);
  // Nothing is lost or restarted in a single clean access unit, so no case may come out `discont`.
  EXPECT_FALSE(feed.out[0].discont);
}

// 0x41 has NAL type 1 (its low five bits), a non-IDR slice, so no case here is a keyframe or gets
// parameter sets put in front.
const Bytes kSlice = {0x41, 0x9a, 0x02, 0x03};
const Bytes kSei = {0x06, 0x05, 0x01};
// H.265 type 1 is not IRAP, for the same reason: these cases test payload handling alone.
const Bytes kH265Slice = H265Nal(1, {0xd0, 0x01, 0x02});
const Bytes kH265Sei = H265Nal(39, {0x05});

// The skipped-types case sends H.264 types 25, 26, 27, 29, 0, 30 and 31, which the depayloader
// does not handle, and only the STAP-A's SEI and the FU-A slice may survive. In the layer-id case,
// the FU payload header keeps its F bit, layer bits and second byte (0x0a) while the FU header's
// type 21 replaces type 49, giving {21 << 1 | 1, 0x0a}. Type 50 (PACI) is skipped in the same way.
INSTANTIATE_TEST_SUITE_P(
    Payloads, PayloadTest,
    testing::Values(
        PayloadCase{"H264Single", RtpVideoCodec::kH264, false, {kSlice}, AnnexB({kSlice})},
        PayloadCase{"H264StapASkipsEmptyEntries",
                    RtpVideoCodec::kH264,
                    false,
                    {StapA({kSei, {}, kSlice})},
                    AnnexB({kSei, kSlice})},
        PayloadCase{"H264FuA",
                    RtpVideoCodec::kH264,
                    false,
                    {FuA(0x65, true, false, {1, 2}), FuA(0x65, false, false, {3}),
                     FuA(0x65, false, true, {4, 5})},
                    AnnexB({{0x65, 1, 2, 3, 4, 5}})},
        PayloadCase{"H264FuAStartAndEndInOne",
                    RtpVideoCodec::kH264,
                    false,
                    {FuA(0x41, true, true, {7})},
                    AnnexB({{0x41, 7}})},
        PayloadCase{"H264MixedAndSkippedTypes",
                    RtpVideoCodec::kH264,
                    false,
                    {StapA({kSei}),
                     {25, 0, 1, 9},
                     {26, 1},
                     {27, 1},
                     {29, 0x80, 1},
                     {0, 1},
                     {30},
                     {31},
                     FuA(0x41, true, false, {1}),
                     FuA(0x41, false, true, {2})},
                    AnnexB({kSei, {0x41, 1, 2}})},
        PayloadCase{"H265Single", RtpVideoCodec::kH265, false, {kH265Slice}, AnnexB({kH265Slice})},
        PayloadCase{"H265Aggregation",
                    RtpVideoCodec::kH265,
                    false,
                    {H265Ap({kH265Sei, {}, kH265Slice}, false)},
                    AnnexB({kH265Sei, kH265Slice})},
        PayloadCase{"H265AggregationWithDon",
                    RtpVideoCodec::kH265,
                    true,
                    {H265Ap({kH265Sei, kH265Slice, kH265Sei}, true)},
                    AnnexB({kH265Sei, kH265Slice, kH265Sei})},
        PayloadCase{"H265Fragments",
                    RtpVideoCodec::kH265,
                    false,
                    {H265Fu(19, true, false, false, {1, 2}), H265Fu(19, false, false, false, {3}),
                     H265Fu(19, false, true, false, {4})},
                    AnnexB({{19 << 1, 1, 1, 2, 3, 4}})},
        PayloadCase{"H265FragmentsWithDon",
                    RtpVideoCodec::kH265,
                    true,
                    {H265Fu(1, true, false, true, {1, 2}), H265Fu(1, false, true, true, {3})},
                    AnnexB({{1 << 1, 1, 1, 2, 3}})},
        PayloadCase{"H265FragmentsKeepLayerId",
                    RtpVideoCodec::kH265,
                    false,
                    {{49 << 1 | 1, 0x0a, 0x80 | 21, 1}, {49 << 1 | 1, 0x0a, 0x40 | 21, 2}},
                    AnnexB({{21 << 1 | 1, 0x0a, 1, 2}})},
        PayloadCase{"H265SkipsPaci",
                    RtpVideoCodec::kH265,
                    false,
                    {H265Nal(50, {1, 2, 3}), kH265Slice},
                    AnnexB({kH265Slice})}),
    [](const testing::TestParamInfo<PayloadCase>& info) { return info.param.name; });

// The extra header parts that the test name lists have to be stepped over; only the slice may come
// out, and the marker ends it at once.
TEST(RtpDepayloaderTest, SkipsCsrcsExtensionAndPadding) {
  RtpDepayloader d(RtpVideoCodec::kH264, 90000, {});
  std::vector<AccessUnit> out;
  d.Push(BuildRtp({1, 3000, true, kSlice, 3, 2, 5}), 0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].data, AnnexB({kSlice}));
}

// Two packets at 3000 without a marker stay pending until a packet at 6600 begins the next access
// unit.
TEST(RtpDepayloaderTest, AccessUnitEndsAtMarkerOrNewTimestamp) {
  RtpDepayloader d(RtpVideoCodec::kH264, 90000, {});
  Feeder feed(d);
  feed.Send(3000, false, kSei);
  feed.Send(3000, false, kSlice);
  EXPECT_TRUE(feed.out.empty());
  feed.Send(6600, false, kSlice);  // no marker on the first: a new timestamp ends it
  ASSERT_EQ(feed.out.size(), 1u);
  EXPECT_EQ(feed.out[0].data, AnnexB({kSei, kSlice}));
  feed.Send(6600, true, kSei);
  ASSERT_EQ(feed.out.size(), 2u);
  EXPECT_EQ(feed.out[1].data, AnnexB({kSlice, kSei}));
  // The two access units are 6600 - 3000 = 3600 ticks apart, and 3600 / 90000 s = 40 ms.
  EXPECT_EQ(feed.out[1].pts_ns - feed.out[0].pts_ns, 40'000'000u);
  // Type 25 is skipped, so this access unit holds no NAL unit; even with the marker set, nothing
  // is emitted for it.
  feed.Send(10200, true, {25, 1});  // only a skipped type: nothing comes out
  EXPECT_EQ(feed.out.size(), 2u);
}

// One access unit of the given NAL units; whether it is a keyframe and what
// comes out when SPS/PPS (or VPS/SPS/PPS) were given at construction.
struct KeyframeCase {
  // Each NAL unit is sent as its own packet, all at timestamp 0, with the marker on the last.
  std::string name;
  RtpVideoCodec codec;
  std::vector<Bytes> nals;
  bool keyframe;
  Bytes expected;
};

// H.264 header bytes give the types SPS 7, PPS 8, IDR 5 and AUD 9; the H.265 sets below are VPS
// 32, SPS 33 and PPS 34.
const Bytes kSps = {0x67, 0x42, 0x00, 0x1f};
const Bytes kPps = {0x68, 0xce, 0x3c};
const Bytes kIdr = {0x65, 0x88, 0x84};
const Bytes kAud = {0x09, 0xf0};
const Bytes kVps = H265Nal(32, {0x0c});
const Bytes kH265Sps = H265Nal(33, {0x01});
const Bytes kH265Pps = H265Nal(34, {0xc1});

void PrintTo(const KeyframeCase& c, std::ostream* os) { *os << c.name; }

class KeyframeTest : public testing::TestWithParam<KeyframeCase> {};

TEST_P(KeyframeTest, ParameterSetsPrecedeKeyframesWithoutTheirOwn) {
  const KeyframeCase& c = GetParam();
  // These sets are given at construction, as if from the session description, and go in front of a
  // keyframe only when the keyframe brings no SPS of its own.
  std::vector<Bytes> sets = c.codec == RtpVideoCodec::kH264
                                ? std::vector<Bytes>{kSps, kPps}
                                : std::vector<Bytes>{kVps, kH265Sps, kH265Pps};
  RtpDepayloader d(c.codec, 90000, sets);
  Feeder feed(d);
  for (size_t i = 0; i < c.nals.size(); ++i) feed.Send(0, i + 1 == c.nals.size(), c.nals[i]);
  ASSERT_EQ(feed.out.size(), 1u);
  EXPECT_EQ(feed.out[0].keyframe, c.keyframe);
  EXPECT_EQ(feed.out[0].data, c.expected);
}

// The H.264 and H.265 "repeated" cases send the sets again before each slice, yet they come out
// once at the front, behind a delimiter if there is one. The SEI ends up after the gathered sets.
// In the CRA case, an own SPS alone is enough to keep the stored VPS and PPS out. Type 22 lies
// outside 16..21, so that access unit is no keyframe and gets no sets.
INSTANTIATE_TEST_SUITE_P(
    Keyframes, KeyframeTest,
    testing::Values(
        KeyframeCase{"H264Idr", RtpVideoCodec::kH264, {kIdr}, true, AnnexB({kSps, kPps, kIdr})},
        KeyframeCase{"H264IdrWithOwnSps",
                     RtpVideoCodec::kH264,
                     {kSps, kPps, kIdr},
                     true,
                     AnnexB({kSps, kPps, kIdr})},
        KeyframeCase{"H264DelimiterStaysFirst",
                     RtpVideoCodec::kH264,
                     {kAud, kSei, kIdr},
                     true,
                     AnnexB({kAud, kSps, kPps, kSei, kIdr})},
        // A camera that repeats SPS/PPS in front of every slice of a
        // keyframe: a parser would take each repeat for another access unit.
        KeyframeCase{"H264SetsRepeatedBeforeEachSliceGoToTheFrontOnce",
                     RtpVideoCodec::kH264,
                     {kAud, kSps, kPps, kSei, kSps, kPps, kIdr, kSps, kPps, kIdr},
                     true,
                     AnnexB({kAud, kSps, kPps, kSei, kIdr, kIdr})},
        KeyframeCase{
            "H264NonIdr", RtpVideoCodec::kH264, {kSei, kSlice}, false, AnnexB({kSei, kSlice})},
        KeyframeCase{"H265Irap",
                     RtpVideoCodec::kH265,
                     {H265Nal(19, {0xaf})},
                     true,
                     AnnexB({kVps, kH265Sps, kH265Pps, H265Nal(19, {0xaf})})},
        KeyframeCase{"H265CraWithOwnSps",
                     RtpVideoCodec::kH265,
                     {kH265Sps, H265Nal(21, {0xaf})},
                     true,
                     AnnexB({kH265Sps, H265Nal(21, {0xaf})})},
        KeyframeCase{"H265SetsRepeatedGoToTheFrontOnce",
                     RtpVideoCodec::kH265,
                     {kVps, kH265Sps, kH265Pps, H265Nal(19, {0xaf}), kVps, kH265Sps, kH265Pps,
                      H265Nal(19, {0xb0})},
                     true,
                     AnnexB({kVps, kH265Sps, kH265Pps, H265Nal(19, {0xaf}), H265Nal(19, {0xb0})})},
        KeyframeCase{"H265NonIrap",
                     RtpVideoCodec::kH265,
                     {kH265Slice, H265Nal(22, {1})},
                     false,
                     AnnexB({kH265Slice, H265Nal(22, {1})})}),
    [](const testing::TestParamInfo<KeyframeCase>& info) { return info.param.name; });

// The sets from the STAP-A replace the ones given at construction: the first IDR brings its own
// sets, and the later IDR at 7200, which brings none, gets new_sps rather than kSps. The non-IDR
// slice between them gets no sets.
TEST(RtpDepayloaderTest, KeyframesWithoutSetsGetTheLatestOnesTheCameraSent) {
  // The session description's sets are stale once the camera sends others
  // (it changed its resolution, say).
  RtpDepayloader d(RtpVideoCodec::kH264, 90000, {kSps, kPps});
  Feeder feed(d);
  const Bytes new_sps = {0x67, 0x64, 0x00, 0x28};
  feed.Send(0, false, StapA({new_sps, kPps}));
  feed.Send(0, true, kIdr);
  feed.Send(3600, true, kSlice);
  feed.Send(7200, true, kIdr);
  ASSERT_EQ(feed.out.size(), 3u);
  EXPECT_EQ(feed.out[0].data, AnnexB({new_sps, kPps, kIdr}));
  EXPECT_EQ(feed.out[1].data, AnnexB({kSlice}));
  EXPECT_EQ(feed.out[2].data, AnnexB({new_sps, kPps, kIdr}));
}

// Single-packet access units (timestamp, arrival) and their (pts, discont).
struct TimingCase {
  std::string name;
  uint32_t clock_rate;
  // Pairs of (RTP timestamp, arrival ns). Only the first arrival fixes the base, unless a clock
  // jump restarts the timing.
  std::vector<std::pair<uint32_t, uint64_t>> packets;
  std::vector<std::pair<uint64_t, bool>> expected;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class TimingTest : public testing::TestWithParam<TimingCase> {};

TEST_P(TimingTest, PtsFollowsTheCameraClock) {
  const TimingCase& c = GetParam();
  RtpDepayloader d(RtpVideoCodec::kH264, c.clock_rate, {});
  Feeder feed(d);
  for (auto [timestamp, arrival_ns] : c.packets) feed.Send(timestamp, true, kSlice, arrival_ns);
  ASSERT_EQ(feed.out.size(), c.expected.size());
  for (size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_EQ(feed.out[i].pts_ns, c.expected[i].first) << i;
    EXPECT_EQ(feed.out[i].discont, c.expected[i].second) << i;
  }
}

constexpr uint64_t kSecond = 1'000'000'000;
// 3600 / 90000 s = 0.04 s, which is one frame at 25 fps.
constexpr uint64_t kFrame = 40'000'000;  // 3600 ticks of 90 kHz

// Steady: the later arrivals (5 s + 7 ns, 9 s) are ignored, and pts is 5 s plus 3600 or 7200
// ticks. Wrap: 0xfffff000 is 2^32 - 4096, so only the third packet (+7200) wraps, by 3104 ticks,
// and it still reads as +80 ms. BackwardAcrossWrap: 100 - 3600 wraps below zero but counts as 40
// ms back; 100 - 180000 is 2 s back from a 1 s base, so pts stops at 0 rather than going negative.
// Neither step is over 10 s, so neither restarts the timing. SeveralWraps: at 2^30 ticks a second,
// each step is 1 s, and the step after 3 << 30 to 0 crosses the wrap while pts keeps rising.
// TenSecondsIsNoJump: 900000 ticks is exactly 10 s, so pts reaches 11 s although the packet
// arrived at 2 s. JumpForward: one tick more restarts the timing at that packet's 2 s arrival and
// marks it `discont`, and the next packet follows on from the new base. JumpBackward: 2000000 to
// 3600 goes back about 22 s and restarts in the same way.
INSTANTIATE_TEST_SUITE_P(
    Timing, TimingTest,
    testing::Values(
        TimingCase{"Steady",
                   90000,
                   {{1000, 5 * kSecond}, {4600, 5 * kSecond + 7}, {8200, 9 * kSecond}},
                   {{5 * kSecond, false},
                    {5 * kSecond + kFrame, false},
                    {5 * kSecond + 2 * kFrame, false}}},
        TimingCase{"ZeroClockRateMeans90kHz",
                   0,
                   {{0, kSecond}, {3600, 0}},
                   {{kSecond, false}, {kSecond + kFrame, false}}},
        TimingCase{"Wrap",
                   90000,
                   {{0xfffff000, kSecond}, {0xfffff000 + 3600, 0}, {0xfffff000 + 7200, 0}},
                   {{kSecond, false}, {kSecond + kFrame, false}, {kSecond + 2 * kFrame, false}}},
        TimingCase{"BFramesComeEarlier",
                   90000,
                   {{0, kSecond}, {3 * 3600, 0}, {3600, 0}, {2 * 3600, 0}},
                   {{kSecond, false},
                    {kSecond + 3 * kFrame, false},
                    {kSecond + kFrame, false},
                    {kSecond + 2 * kFrame, false}}},
        TimingCase{"BackwardAcrossWrapAndFloorAtZero",
                   90000,
                   {{100, kSecond}, {100u - 3600, 0}, {100u - 2 * 90000, 0}},
                   {{kSecond, false}, {kSecond - kFrame, false}, {0, false}}},
        TimingCase{
            "SeveralWrapsOfAFastClock",
            1u << 30,
            {{0, kSecond}, {1u << 30, 0}, {2u << 30, 0}, {3u << 30, 0}, {0, 0}, {1u << 30, 0}},
            {{kSecond, false},
             {2 * kSecond, false},
             {3 * kSecond, false},
             {4 * kSecond, false},
             {5 * kSecond, false},
             {6 * kSecond, false}}},
        TimingCase{"TenSecondsIsNoJump",
                   90000,
                   {{0, kSecond}, {900000, 2 * kSecond}},
                   {{kSecond, false}, {11 * kSecond, false}}},
        TimingCase{"JumpForwardRestarts",
                   90000,
                   {{0, kSecond}, {900001, 2 * kSecond}, {900001 + 3600, 0}},
                   {{kSecond, false}, {2 * kSecond, true}, {2 * kSecond + kFrame, false}}},
        TimingCase{"JumpBackwardRestarts",
                   90000,
                   {{2000000, kSecond}, {3600, 2 * kSecond}, {7200, 0}},
                   {{kSecond, false}, {2 * kSecond, true}, {2 * kSecond + kFrame, false}}}),
    [](const testing::TestParamInfo<TimingCase>& info) { return info.param.name; });

TEST(RtpDepayloaderTest, SequenceGapLosesTheAccessUnitInProgress) {
  RtpDepayloader d(RtpVideoCodec::kH264, 90000, {});
  Feeder feed(d);
  feed.Send(0, true, kSlice);
  // A fragment starts the access unit at 3600. The skipped sequence number then loses it, so the
  // FU-A end that follows cannot complete it and nothing at 3600 comes out.
  feed.Send(3600, false, FuA(0x41, true, false, {1}));
  feed.sequence++;  // lost
  feed.Send(3600, true, FuA(0x41, false, true, {3}));
  feed.Send(7200, true, kSlice);
  feed.Send(10800, true, kSlice);
  // A gap that falls between access units has no partial access unit to lose; it only marks the
  // next complete one.
  feed.sequence += 5;  // lost between access units: the next one only is discont
  feed.Send(14400, true, kSlice);
  ASSERT_EQ(feed.out.size(), 4u);
  const uint32_t timestamps[] = {0, 7200, 10800, 14400};
  const bool disconts[] = {false, true, false, true};
  for (size_t i = 0; i < 4; ++i) {
    // The expected pts converts ticks at 40 ms per 3600 and takes the first packet's arrival as
    // zero.
    EXPECT_EQ(feed.out[i].pts_ns, timestamps[i] * kFrame / 3600) << i;
    EXPECT_EQ(feed.out[i].discont, disconts[i]) << i;
  }
}

// A stream of three access units; the middle one is built by `middle` with
// at least one bad packet. Only the middle one is lost.
struct MalformedCase {
  std::string name;
  RtpVideoCodec codec;
  // Given the sequence number of the middle access unit's first packet, this returns raw packets
  // that are sent with consecutive numbers, so no gap adds to the loss.
  std::vector<Bytes> (*middle)(uint16_t first_sequence);
};

Bytes Rtp(uint16_t sequence, const Bytes& payload, bool marker = false) {
  // Every packet is stamped 3600, the middle access unit's timestamp, between the good ones at 0
  // and 7200.
  return BuildRtp({sequence, 3600, marker, payload});
}

// Cutting a built packet short makes its header or payload claim bytes that are not there.
Bytes Truncated(Bytes packet, size_t size) {
  packet.resize(size);
  return packet;
}

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedTest, LosesOnlyItsAccessUnit) {
  const MalformedCase& c = GetParam();
  const Bytes good = c.codec == RtpVideoCodec::kH264 ? kSlice : kH265Slice;
  RtpDepayloader d(c.codec, 90000, {});
  Feeder feed(d);
  feed.Send(0, true, good);
  // The sequence is bumped after each raw packet so the good packet at 7200 follows without a gap;
  // any `discont` then comes from the bad packet alone.
  for (const Bytes& packet : c.middle(feed.sequence)) {
    feed.SendRaw(packet);
    feed.sequence++;
  }
  feed.Send(7200, true, good);
  feed.Send(10800, true, good);
  ASSERT_EQ(feed.out.size(), 3u);
  EXPECT_EQ(feed.out[0].pts_ns, 0u);
  EXPECT_EQ(feed.out[1].pts_ns, 2 * kFrame);
  // The 7200 access unit is the first to complete after the loss, so it alone carries `discont`.
  EXPECT_TRUE(feed.out[1].discont);
  EXPECT_FALSE(feed.out[2].discont);
  // No byte of the middle's good packets leaks into any output, even those sent before or after
  // the bad one.
  for (const AccessUnit& au : feed.out) EXPECT_EQ(au.data, AnnexB({good}));
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, MalformedTest,
    testing::Values(
        MalformedCase{
            "TruncatedHeader", RtpVideoCodec::kH264,
            [](uint16_t s) -> std::vector<Bytes> {
              // At 11 bytes, the packet is one byte short of the 12-byte fixed RTP header.
              return {Rtp(s, kSlice), Truncated(Rtp(s + 1, kSlice), 11), Rtp(s + 2, kSlice, true)};
            }},
        MalformedCase{"Version1", RtpVideoCodec::kH264,
                      [](uint16_t s) -> std::vector<Bytes> {
                        Bytes bad = Rtp(s + 1, kSlice);
                        // 0x40 puts 01 in the two version bits, so the packet is RTP version 1
                        // instead of 2.
                        bad[0] = 0x40;
                        return {Rtp(s, kSlice), bad, Rtp(s + 2, kSlice, true)};
                      }},
        MalformedCase{"CsrcsPastEnd", RtpVideoCodec::kH264,
                      [](uint16_t s) -> std::vector<Bytes> {
                        Bytes bad = Rtp(s + 1, kSlice);
                        // The low four bits are the CSRC count. At 15, the header claims 60 bytes
                        // of CSRCs beyond the fixed 12, more than the packet holds.
                        bad[0] |= 0x0f;
                        return {Rtp(s, kSlice), bad, Rtp(s + 2, kSlice, true)};
                      }},
        MalformedCase{
            "ExtensionPastEnd", RtpVideoCodec::kH264,
            [](uint16_t s) -> std::vector<Bytes> {
              Bytes bad = BuildRtp({static_cast<uint16_t>(s + 1), 3600, false, kSlice, 0, 1});
              // With no CSRCs, byte 15 is the low byte of the extension's length in 32-bit words.
              bad[15] = 3;  // 3 words, 2 present
              return {Rtp(s, kSlice), bad, Rtp(s + 2, kSlice, true)};
            }},
        MalformedCase{"PaddingPastPayload", RtpVideoCodec::kH264,
                      [](uint16_t s) -> std::vector<Bytes> {
                        Bytes bad = Rtp(s + 1, kSlice);
                        // 0x20 is the padding bit, and the last byte gives the padding length.
                        // Here that is 5 bytes, one more than the whole 4-byte payload.
                        bad[0] |= 0x20;
                        bad.back() = static_cast<uint8_t>(kSlice.size() + 1);
                        return {Rtp(s, kSlice), bad, Rtp(s + 2, kSlice, true)};
                      }},
        MalformedCase{"StapASizePastEnd", RtpVideoCodec::kH264,
                      [](uint16_t s) -> std::vector<Bytes> {
                        // The first entry (size 2) fits, but the second claims 9 bytes while only
                        // one remains.
                        return {Rtp(s, kSlice), Rtp(s + 1, {24, 0, 2, 0x06, 0x05, 0, 9, 0x41}),
                                Rtp(s + 2, kSlice, true)};
                      }},
        MalformedCase{"StapAHalfASize", RtpVideoCodec::kH264,
                      [](uint16_t s) -> std::vector<Bytes> {
                        // After a 1-byte entry, a single byte remains, half of a 2-byte size
                        // field. The marked slice after it is dropped too, because the access unit
                        // is already lost.
                        return {Rtp(s, {24, 0, 1, 0x06, 0}), Rtp(s + 1, kSlice, true)};
                      }},
        MalformedCase{"FuAWithoutStart", RtpVideoCodec::kH264,
                      [](uint16_t s) -> std::vector<Bytes> {
                        // A continuation arrives with no fragment open, so the NAL unit's start is
                        // missing.
                        return {Rtp(s, FuA(0x41, false, false, {1})),
                                Rtp(s + 1, FuA(0x41, false, true, {2}), true)};
                      }},
        MalformedCase{"FuAStartWhileOpen", RtpVideoCodec::kH264,
                      [](uint16_t s) -> std::vector<Bytes> {
                        // A second start while a fragment is still open leaves the first NAL unit
                        // incomplete.
                        return {Rtp(s, FuA(0x41, true, false, {1})),
                                Rtp(s + 1, FuA(0x41, true, false, {2})),
                                Rtp(s + 2, FuA(0x41, false, true, {3}), true)};
                      }},
        MalformedCase{"FuAInterruptedBySingle", RtpVideoCodec::kH264,
                      [](uint16_t s) -> std::vector<Bytes> {
                        // A whole NAL unit arriving while a fragment is open cuts the fragment
                        // off.
                        return {Rtp(s, FuA(0x41, true, false, {1})), Rtp(s + 1, kSlice, true)};
                      }},
        MalformedCase{"FuAWithoutEndAtMarker", RtpVideoCodec::kH264,
                      [](uint16_t s) -> std::vector<Bytes> {
                        // The marker ends the access unit while its fragment still awaits its end.
                        // In the next case the marker is missing, and the timestamp change at 7200
                        // ends it instead.
                        return {Rtp(s, FuA(0x41, true, false, {1}), true)};
                      }},
        MalformedCase{
            "FuAWithoutEndAtNewTimestamp", RtpVideoCodec::kH264,
            [](uint16_t s) -> std::vector<Bytes> { return {Rtp(s, FuA(0x41, true, false, {1}))}; }},
        MalformedCase{"H265ShortPayload", RtpVideoCodec::kH265,
                      [](uint16_t s) -> std::vector<Bytes> {
                        // One byte is shorter than the 2-byte H.265 payload header.
                        return {Rtp(s, kH265Slice), Rtp(s + 1, {0x02}, true)};
                      }},
        MalformedCase{"H265AggregationSizePastEnd", RtpVideoCodec::kH265,
                      [](uint16_t s) -> std::vector<Bytes> {
                        // An aggregation packet (type 48) whose entry claims 3 bytes while only 2
                        // follow.
                        return {Rtp(s, {48 << 1, 1, 0, 3, 2, 1}, true)};
                      }},
        MalformedCase{"H265FragmentWithoutStart", RtpVideoCodec::kH265,
                      [](uint16_t s) -> std::vector<Bytes> {
                        // A fragment with only the end flag, with no start before it.
                        return {Rtp(s, H265Fu(1, false, true, false, {1}), true)};
                      }},
        MalformedCase{"H265FragmentHeaderOnly", RtpVideoCodec::kH265,
                      [](uint16_t s) -> std::vector<Bytes> {
                        // A fragmentation unit (type 49) with its payload header but without the
                        // FU header byte that should follow it.
                        return {Rtp(s, {49 << 1, 1}, true)};
                      }}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

TEST(RtpDepayloaderTest, AccessUnitsOverTheBoundAreDropped) {
  constexpr size_t kMax = RtpDepayloader::kMaxAccessUnitBytes;
  // The fragments must not exceed the depayloader's bound per packet.
  constexpr size_t kFragment = 60000;
  // Fragment bytes after the start code and NAL header: one that fills the
  // bound exactly, one a byte over it, one far over it (never ending).
  for (size_t total : {kMax - 5, kMax - 4, 3 * kMax}) {
    SCOPED_TRACE(total);
    RtpDepayloader d(RtpVideoCodec::kH264, 90000, {});
    Feeder feed(d);
    Bytes chunk(kFragment, 0xab);
    // An empty first fragment lets every data byte be counted in `total`.
    feed.Send(0, false, FuA(0x41, true, false, {}));
    for (size_t sent = 0; sent < total;) {
      size_t n = std::min(kFragment, total - sent);
      chunk.resize(n);
      sent += n;
      // The end flag is set only on the last chunk and only when `total` is under kMax, so the 3 *
      // kMax case never ends its fragment.
      feed.Send(0, false, FuA(0x41, false, sent == total && total < kMax, chunk));
    }
    // The new timestamp ends the access unit at 0, whether it completed or was dropped, and the
    // slice at 3600 comes out after it.
    feed.Send(3600, true, kSlice);
    // The access unit holds total + 5 bytes, and it fits only at or under the bound.
    bool fits = total + 5 <= kMax;
    ASSERT_EQ(feed.out.size(), fits ? 2u : 1u);
    if (fits) {
      EXPECT_EQ(feed.out[0].data.size(), kMax);
    }
    EXPECT_EQ(feed.out.back().data, AnnexB({kSlice}));
    // A dropped oversized access unit marks the next one `discont`, just like a lost packet.
    EXPECT_EQ(feed.out.back().discont, !fits);
  }
}

TEST(RtpDepayloaderTest, ResetStartsAFreshStream) {
  RtpDepayloader d(RtpVideoCodec::kH264, 90000, {});
  Feeder feed(d);
  feed.Send(0, true, kSlice, kSecond);
  // This FU-A start leaves an access unit in progress, and Reset then discards it without emitting
  // anything.
  feed.Send(3600, false, FuA(0x41, true, false, {1}), kSecond);
  d.Reset();
  // After Reset, a new sequence number is taken as the stream's first, so it is no gap.
  feed.sequence = 17;
  // This fragment is lost for lacking a start, but its packet still fixes the new timing base:
  // timestamp 123456789 at 7 s.
  feed.Send(123456789, false, FuA(0x41, false, true, {2}), 7 * kSecond);  // no start: lost
  feed.Send(123456789 + 3600, true, kSlice, 7 * kSecond + 5);
  d.Reset();
  feed.sequence = 400;
  feed.Send(5, true, kSlice, 9 * kSecond);
  ASSERT_EQ(feed.out.size(), 3u);
  // 3600 ticks past the lost packet's base gives 7 s + 40 ms. The arrival 5 ns later is ignored,
  // and the access unit is `discont` for the loss before it.
  EXPECT_EQ(feed.out[1].pts_ns, 7 * kSecond + kFrame);
  EXPECT_TRUE(feed.out[1].discont);
  // A second Reset starts the timing over, so timestamp 5 at 9 s gives exactly 9 s, unrelated to
  // the earlier base.
  EXPECT_EQ(feed.out[2].pts_ns, 9 * kSecond);
  EXPECT_FALSE(feed.out[2].discont);
}

}  // namespace
}  // namespace korvel
