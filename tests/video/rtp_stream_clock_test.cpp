// The RTP stream clock times each packet by its RTP timestamp from the first
// packet's arrival, as the jitter buffer it stands in for would: the
// recording's timing is the camera's own, B-frames and the 32-bit wrap
// included; a jump of the camera's clock starts the timing over.
#include "video/gst/rtp_stream_clock.h"

#include <gst/check/gstharness.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <vector>

namespace korvel {
namespace {

constexpr GstClockTime kMs = GST_MSECOND;

GstBuffer* RtpPacket(guint32 rtp_time, GstClockTime arrival, guint16 seq) {
  GstBuffer* buffer = gst_rtp_buffer_new_allocate(16, 0, 0);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
  gst_rtp_buffer_set_payload_type(&rtp, 96);
  gst_rtp_buffer_set_timestamp(&rtp, rtp_time);
  gst_rtp_buffer_set_seq(&rtp, seq);
  gst_rtp_buffer_unmap(&rtp);
  GST_BUFFER_DTS(buffer) = arrival;  // how the RTSP source stamps what it reads
  return buffer;
}

struct Packet {
  guint32 rtp_time;
  GstClockTime arrival;
  GstClockTime expected_pts;
  bool expected_discont;
};

class RtpStreamClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    harness_ = gst_harness_new_with_element(NewRtpStreamClock(), "sink", "src");
    gst_harness_set_src_caps_str(harness_,
                                 "application/x-rtp,media=video,clock-rate=90000,"
                                 "encoding-name=H264,payload=96");
  }
  void TearDown() override { gst_harness_teardown(harness_); }

  void Expect(const std::vector<Packet>& packets) {
    guint16 seq = 1;
    for (const Packet& p : packets) {
      ASSERT_EQ(gst_harness_push(harness_, RtpPacket(p.rtp_time, p.arrival, seq++)), GST_FLOW_OK);
      GstBuffer* out = gst_harness_pull(harness_);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(GST_BUFFER_PTS(out), p.expected_pts) << "RTP time " << p.rtp_time;
      EXPECT_EQ(GST_BUFFER_FLAG_IS_SET(out, GST_BUFFER_FLAG_DISCONT), p.expected_discont)
          << "RTP time " << p.rtp_time;
      gst_buffer_unref(out);
    }
  }

  GstHarness* harness_ = nullptr;
};

TEST_F(RtpStreamClockTest, PacketsAreTimedByTheCamerasClockFromTheFirstArrival) {
  // 90 kHz: 3600 ticks are 40 ms. Arrival jitter does not move the times;
  // a B-frame (an earlier timestamp) comes before its reference frame.
  Expect({{1000, 500 * kMs, 500 * kMs, false},
          {1000, 503 * kMs, 500 * kMs, false},
          {1000 + 7200, 560 * kMs, 580 * kMs, false},
          {1000 + 3600, 561 * kMs, 540 * kMs, false},
          {1000 + 14400, 640 * kMs, 660 * kMs, false}});
}

TEST_F(RtpStreamClockTest, TheTimestampWrapsAroundWithoutAJump) {
  const guint32 near_end = G_MAXUINT32 - 1799;  // 1800 ticks before the wrap
  Expect({{near_end, 1000 * kMs, 1000 * kMs, false},
          {near_end + 3600, 1040 * kMs, 1040 * kMs, false},  // wrapped: 1800
          {near_end + 7200, 1080 * kMs, 1080 * kMs, false}});
}

TEST_F(RtpStreamClockTest, AJumpOfTheCamerasClockStartsTheTimingOverFromItsArrival) {
  Expect({{5000, 100 * kMs, 100 * kMs, false},
          {5000 + 3600, 140 * kMs, 140 * kMs, false},
          // 20 s ahead, arriving 40 ms later: timed from its arrival.
          {5000 + 3600 + 20 * 90000, 180 * kMs, 180 * kMs, true},
          {5000 + 7200 + 20 * 90000, 220 * kMs, 220 * kMs, false},
          // and back again
          {9000, 260 * kMs, 260 * kMs, true}});
}

TEST_F(RtpStreamClockTest, ClockRateComesFromTheCapsAndNonRtpIsDropped) {
  gst_harness_set_src_caps_str(harness_,
                               "application/x-rtp,media=video,clock-rate=1000,"
                               "encoding-name=JPEG,payload=26");
  Expect({{0, 10 * kMs, 10 * kMs, false}, {250, 20 * kMs, 260 * kMs, false}});
  GstBuffer* junk = gst_buffer_new_allocate(nullptr, 5, nullptr);
  gst_buffer_memset(junk, 0, 0xff, 5);
  EXPECT_EQ(gst_harness_push(harness_, junk), GST_FLOW_OK);
  EXPECT_EQ(gst_harness_buffers_in_queue(harness_), 0u);
}

}  // namespace
}  // namespace korvel
