/*
 * Tests the RTSP reader and helpers of rtsp_message.h against literal byte strings. ReadRtspChunk
 * is checked for the kind of chunk at the buffer's head, the bytes it consumes and the fields it
 * fills. Trailing bytes after each chunk show what the reader leaves for the next call.
 */
#include "video/rtsp/rtsp_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(RtspChunkTest, TellsPacketsMessagesAndIncompleteBytesApart) {
  // '$', channel 2, a big-endian length of 3, then "abc" make 4 + 3 = 7 bytes, and "RTSP/1.0" is
  // left for the next chunk.
  const std::string packet = std::string("$\x02\x00\x03", 4) + "abc" + "RTSP/1.0";
  RtspChunk c = ReadRtspChunk(Bytes(packet));
  ASSERT_EQ(c.kind, RtspChunk::Kind::kPacket);
  EXPECT_EQ(c.channel, 2);
  EXPECT_EQ(c.size, 7u);
  EXPECT_EQ(std::string(c.payload.begin(), c.payload.end()), "abc");

  // Content-Length 5 covers "v=0\r\n" only, so the final '$' is not consumed. The continuation
  // line of X-Folded joins the value with one space.
  const std::string response =
      "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Type: application/sdp\r\n"
      "Content-Length: 5\r\nX-Folded: a\r\n b\r\n\r\nv=0\r\n$";
  c = ReadRtspChunk(Bytes(response));
  ASSERT_EQ(c.kind, RtspChunk::Kind::kMessage);
  EXPECT_TRUE(c.message.is_response);
  EXPECT_EQ(c.message.status, 200);
  EXPECT_EQ(c.message.reason, "OK");
  EXPECT_EQ(*c.message.Header("cseq"), "3");
  EXPECT_EQ(*c.message.Header("X-FOLDED"), "a b");
  EXPECT_EQ(c.message.body, "v=0\r\n");
  EXPECT_EQ(c.size, response.size() - 1);

  // Every proper prefix of the two is incomplete, never misread.
  for (const std::string& whole : {packet.substr(0, 7), response.substr(0, response.size() - 1)}) {
    // n stops one short of the whole, so even a packet missing only its last byte must wait for
    // more.
    for (size_t n = 0; n < whole.size(); ++n) {
      EXPECT_EQ(ReadRtspChunk(Bytes(whole.substr(0, n))).kind, RtspChunk::Kind::kNeedMore) << n;
    }
  }

  c = ReadRtspChunk(Bytes("SET_PARAMETER rtsp://x/ RTSP/1.0\nCSeq: 9\n\n"));
  ASSERT_EQ(c.kind, RtspChunk::Kind::kMessage);
  EXPECT_FALSE(c.message.is_response);
  EXPECT_EQ(c.message.method, "SET_PARAMETER");

  // The two leading CRLFs form one blank chunk of 4 bytes.
  c = ReadRtspChunk(Bytes("\r\n\r\nRTSP"));
  EXPECT_EQ(c.kind, RtspChunk::Kind::kBlank);
  EXPECT_EQ(c.size, 4u);
}

TEST(RtspChunkTest, RefusesWhatBreaksTheFraming) {
  // An oversized, negative or just-over-limit Content-Length, a non-numeric status, a line that is
  // neither request nor response, and a head reaching kMaxRtspHeadBytes without ending are each
  // refused.
  const std::vector<std::string> bad = {
      std::string("\x00\x01", 2),
      "RTSP/1.0 200 OK\r\nContent-Length: 999999999\r\n\r\n",
      "RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n",
      "RTSP/1.0 200 OK\r\nContent-Length: " + std::to_string(kMaxRtspBodyBytes + 1) + "\r\n\r\n",
      "RTSP/1.0 abc OK\r\n\r\n",
      "garbage line\r\n\r\n",
      "RTSP/1.0 200 OK\r\nX: " + std::string(kMaxRtspHeadBytes, 'a'),
  };
  for (const std::string& b : bad) {
    EXPECT_EQ(ReadRtspChunk(Bytes(b)).kind, RtspChunk::Kind::kBad) << b.substr(0, 40);
  }
}

TEST(RtspMessageTest, BuildsRequestsAndReadsHeaderParameters) {
  EXPECT_EQ(BuildRtspRequest("PLAY", "rtsp://h/s", 4, {{"Session", "12"}}),
            "PLAY rtsp://h/s RTSP/1.0\r\nCSeq: 4\r\nSession: 12\r\n\r\n");
  // An empty name gives the first field. Names match ignoring case and the spaces around '=', and
  // a missing name gives an empty string.
  EXPECT_EQ(HeaderParameter("12345678;timeout=60", ""), "12345678");
  EXPECT_EQ(HeaderParameter("12345678; Timeout = 60", "timeout"), "60");
  EXPECT_EQ(HeaderParameter("RTP/AVP/TCP;unicast;interleaved=2-3", "interleaved"), "2-3");
  EXPECT_EQ(HeaderParameter("RTP/AVP/TCP;unicast", "interleaved"), "");
}

// With no port the result is 554. The user part is dropped up to the last '@' and brackets come
// off IPv6 hosts. A zero, too large or non-numeric port, an empty host or a missing scheme fails.
TEST(RtspMessageTest, SplitsHostAndPort) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"rtsp://10.0.0.5/live", true, "10.0.0.5", 554},
      {"rtsp://cam.local:8554/a/b?x=1", true, "cam.local", 8554},
      {"rtsp://user:p@ss@10.0.0.5:10554/", true, "10.0.0.5", 10554},
      {"rtsp://[::1]:8554/live", true, "::1", 8554},
      {"rtsp://[fe80::1]/live", true, "fe80::1", 554},
      {"rtsp://host:0/", false, "", 0},
      {"rtsp://host:65536/", false, "", 0},
      {"rtsp://host:12ab/", false, "", 0},
      {"rtsp:///live", false, "", 0},
      {"no scheme", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host;
    int port = 0;
    EXPECT_EQ(SplitRtspHostPort(c.url, &host, &port), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
  }
}

}  // namespace
}  // namespace korvel
