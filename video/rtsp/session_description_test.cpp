/*
 * Tests ParseSessionDescription, ResolveControl and ParameterSets on two full camera answers, on
 * line-level details, on text without a version, on junk, and on table-driven cases. The two
 * camera answers differ in line endings, control style, media order and fmtp spacing, so each
 * feature is checked both ways.
 */
#include "video/rtsp/session_description.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvel {
namespace {

using Bytes = std::vector<unsigned char>;

// A camera's answer with CRLF lines, absolute controls and spaces in fmtp.
constexpr char kH264Camera[] =
    "v=0\r\n"
    "o=- 1109162014219182 1109162014219192 IN IP4 192.168.1.64\r\n"
    "s=Media Presentation\r\n"
    "e=NONE\r\n"
    "b=AS:5050\r\n"
    "t=0 0\r\n"
    "a=control:rtsp://192.168.1.64:554/Streaming/Channels/101/\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "b=AS:5000\r\n"
    "a=recvonly\r\n"
    "a=x-dimensions:1920,1080\r\n"
    "a=control:rtsp://192.168.1.64:554/Streaming/Channels/101/trackID=1\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 profile-level-id=420029; packetization-mode=1; "
    "sprop-parameter-sets=Z00AKpWoHgCJ+WbgICAoAAADAAgAAAMAfCA=,aO48gA==\r\n"
    "a=Media_header:MEDIAINFO=494D4B48010100000400000100000000;\r\n"
    "a=appversion:1.0\r\n";

// Another camera's: LF lines, session control "*", an audio track first,
// relative controls, the H.265 parameter sets out of order, no final newline.
constexpr char kH265CameraAudioFirst[] =
    "v=0\n"
    "o=- 2251938202 2251938202 IN IP4 0.0.0.0\n"
    "s=Media Server\n"
    "c=IN IP4 0.0.0.0\n"
    "t=0 0\n"
    "a=control:*\n"
    "a=range:npt=now-\n"
    "m=audio 0 RTP/AVP 8\n"
    "a=control:trackID=1\n"
    "a=rtpmap:8 PCMA/8000\n"
    "a=sendonly\n"
    "m=video 0 RTP/AVP 98\n"
    "a=control:trackID=0\n"
    "a=framerate:25.000000\n"
    "a=rtpmap:98 h265/90000\n"
    "a=fmtp:98 profile-id=1;sprop-sps=QgEBAWAAAAMAsAAAAwAAAwB4oAPAgBDlja5JMvTcBAQEAg==;"
    "sprop-pps=RAHA8vA8kAA=;sprop-vps=QAEMAf//AWAAAAMAsAAAAwAAAwB4FwJA\n"
    "a=recvonly";

TEST(SessionDescriptionTest, ReadsAnH264Camera) {
  std::optional<SessionDescription> sdp = ParseSessionDescription(kH264Camera);
  ASSERT_TRUE(sdp);
  EXPECT_EQ(sdp->control, "rtsp://192.168.1.64:554/Streaming/Channels/101/");
  ASSERT_EQ(sdp->media.size(), 1u);
  const SdpMedia& video = sdp->media[0];
  EXPECT_EQ(video.type, "video");
  EXPECT_EQ(video.payload_type, 96);
  EXPECT_EQ(video.encoding, "H264");
  EXPECT_EQ(video.clock_rate, 90000);
  EXPECT_EQ(video.control, "rtsp://192.168.1.64:554/Streaming/Channels/101/trackID=1");
  EXPECT_EQ(video.format.at("profile-level-id"), "420029");
  EXPECT_EQ(video.format.at("packetization-mode"), "1");
  // The value is everything after the first '=', so the base64 padding stays.
  EXPECT_EQ(video.format.at("sprop-parameter-sets"),
            "Z00AKpWoHgCJ+WbgICAoAAADAAgAAAMAfCA=,aO48gA==");
  // An absolute media control replaces the base instead of being appended to it.
  EXPECT_EQ(ResolveControl(sdp->control, video.control), video.control);

  const std::vector<Bytes> expected = {
      {0x67, 0x4d, 0x00, 0x2a, 0x95, 0xa8, 0x1e, 0x00, 0x89, 0xf9, 0x66, 0xe0, 0x20,
       0x20, 0x28, 0x00, 0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x03, 0x00, 0x7c, 0x20},
      {0x68, 0xee, 0x3c, 0x80}};
  // Both comma-separated entries are decoded in list order, giving 26 and 4 bytes.
  EXPECT_EQ(ParameterSets(video), expected);
}

TEST(SessionDescriptionTest, ReadsAnH265CameraWithAudioFirst) {
  std::optional<SessionDescription> sdp = ParseSessionDescription(kH265CameraAudioFirst);
  ASSERT_TRUE(sdp);
  EXPECT_EQ(sdp->control, "*");
  ASSERT_EQ(sdp->media.size(), 2u);

  const SdpMedia& audio = sdp->media[0];
  EXPECT_EQ(audio.type, "audio");
  EXPECT_EQ(audio.payload_type, 8);
  EXPECT_EQ(audio.encoding, "PCMA");
  EXPECT_EQ(audio.clock_rate, 8000);
  EXPECT_EQ(audio.control, "trackID=1");
  EXPECT_TRUE(ParameterSets(audio).empty());

  const SdpMedia& video = sdp->media[1];
  EXPECT_EQ(video.type, "video");
  EXPECT_EQ(video.payload_type, 98);
  EXPECT_EQ(video.encoding, "H265");
  EXPECT_EQ(video.clock_rate, 90000);
  EXPECT_EQ(video.control, "trackID=0");
  EXPECT_EQ(video.format.size(), 4u);
  EXPECT_EQ(video.format.at("sprop-vps"), "QAEMAf//AWAAAAMAsAAAAwAAAwB4FwJA");

  const std::string base = "rtsp://10.0.0.7:554/cam/realmonitor?channel=1&subtype=0";
  EXPECT_EQ(ResolveControl(base, sdp->control), base);
  // The relative control is appended after the query string with one '/', not merged into the
  // path.
  EXPECT_EQ(ResolveControl(base, video.control), base + "/trackID=0");

  // VPS, SPS, PPS whatever the order of the fmtp; told apart by NAL type.
  std::vector<Bytes> sets = ParameterSets(video);
  // The order follows the lookup keys vps, sps, pps, not the fmtp order. Sizes follow from the
  // base64 lengths: 32 characters of VPS give 24 bytes.
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].size(), 24u);
  EXPECT_EQ(sets[1].size(), 34u);
  EXPECT_EQ(sets[2].size(), 8u);
  // An H.265 NAL header keeps its type in bits 1 to 6 of the first byte, where 32, 33 and 34 are
  // VPS, SPS and PPS.
  EXPECT_EQ((sets[0][0] >> 1) & 0x3f, 32);
  EXPECT_EQ((sets[1][0] >> 1) & 0x3f, 33);
  EXPECT_EQ((sets[2][0] >> 1) & 0x3f, 34);
}

// Only the first format of an m= line is followed, so a=rtpmap or a=fmtp lines for other payload
// types are dropped.
TEST(SessionDescriptionTest, LineDetails) {
  const char* text =
      "  v=0  \r\n"
      "a=control: rtsp://cam/live \n"
      "m=video 5000 RTP/AVP 97 96\n"
      "a=rtpmap:96 H264/90000\n"  // not the first format: ignored
      "a=fmtp:96 x=1\n"           // likewise
      "a=rtpmap:97 mpeg4-generic/48000/2\n"
      "a=fmtp:97  Mode = AAC-hbr ;;SizeLength=13; =x; flag ; config=EQ==\n"
      "a=fmtp:97 extra=2\n"
      "m=application 0 RTP/AVP abc\n"
      "a=rtpmap:96 H264/90000\n"
      "m=video 0 RTP/AVP 128\n"
      "m=video\n"
      "a=rtpmap:96 junk\n";
  std::optional<SessionDescription> sdp = ParseSessionDescription(text);
  ASSERT_TRUE(sdp);
  EXPECT_EQ(sdp->control, "rtsp://cam/live");
  // All four m= lines yield a media, even those whose first format is unusable.
  ASSERT_EQ(sdp->media.size(), 4u);

  const SdpMedia& aac = sdp->media[0];
  EXPECT_EQ(aac.payload_type, 97);
  // From "mpeg4-generic/48000/2" the encoding is upper-cased. The clock stops at the second '/',
  // so the channel count is dropped.
  EXPECT_EQ(aac.encoding, "MPEG4-GENERIC");
  EXPECT_EQ(aac.clock_rate, 48000);
  const std::map<std::string, std::string> format = {
      {"mode", "AAC-hbr"}, {"sizelength", "13"}, {"flag", ""}, {"config", "EQ=="}, {"extra", "2"}};
  // Items with an empty key (";;" and "=x") are skipped, and a key without '=' maps to "". Keys
  // are lower-cased, and the second fmtp for 97 adds to the same map.
  EXPECT_EQ(aac.format, format);

  // "abc" is no number, 128 exceeds the payload type limit of 127, and the last m= line has no
  // format. Each stays at -1, so no rtpmap matches it.
  for (std::size_t i = 1; i < sdp->media.size(); ++i) {
    EXPECT_EQ(sdp->media[i].payload_type, -1) << i;
    EXPECT_EQ(sdp->media[i].encoding, "") << i;
  }
  EXPECT_EQ(sdp->media[1].type, "application");
  EXPECT_EQ(sdp->media[3].type, "video");
}

TEST(SessionDescriptionTest, RefusesTextWithoutVersion) {
  EXPECT_FALSE(ParseSessionDescription(""));
  EXPECT_FALSE(ParseSessionDescription("RTSP/1.0 200 OK\r\n\r\n"));
  EXPECT_FALSE(ParseSessionDescription("m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\n"));
  EXPECT_FALSE(ParseSessionDescription("v\nvv=0\n"));
  // A lone "v=0" without a newline is enough, and it yields no media.
  std::optional<SessionDescription> empty = ParseSessionDescription("v=0");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->media.empty());
}

TEST(SessionDescriptionTest, SurvivesJunk) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  std::string many_lines = "v=0\n";
  // The lines alternate: each m= line, with first format 96, is followed by an a=fmtp:96 line with
  // key k<i>. This gives 10000 media.
  for (int i = 0; i < 20000; ++i) {
    many_lines += (i % 2 ? "a=fmtp:96 k" : "m=video 0 RTP/AVP 96 ") + std::to_string(i) + "=v\n";
  }
  // The inputs include a clock rate far beyond int, a zero-padded payload type, and 1 MiB values,
  // all below the 4 MiB limit.
  const std::string inputs[] = {
      binary,
      "v=0\n" + binary,
      "v=0\nm=\na=\na=:\na=rtpmap:\na=rtpmap:96\na=fmtp:\na=fmtp:96\n=\n\n\r\r\n",
      "v=0\nm=video 0 RTP/AVP 96\na=rtpmap:96 /\na=rtpmap:96 H264/99999999999999999999\n",
      "v=0\nm=video 0 RTP/AVP 96\na=rtpmap:96 H264/-1/x\na=fmtp:96 ;=;==;a==b\n",
      "v=0\nm=video 0 RTP/AVP 0000000000000000000096\n",
      "v=0\na=control:" + std::string(1 << 20, 'x') + "\nm=video 0 RTP/AVP 96\n",
      "v=0\nm=video 0 RTP/AVP 96\na=fmtp:96 k=" + std::string(1 << 20, ';') + "\n",
      many_lines,
  };
  for (const std::string& input : inputs) {
    std::optional<SessionDescription> sdp = ParseSessionDescription(input);
    // Refusal is allowed. The loop only requires that parsing and both helpers finish on whatever
    // comes out.
    if (!sdp) continue;
    for (const SdpMedia& media : sdp->media) {
      ParameterSets(media);
      ResolveControl("rtsp://h/", media.control);
    }
  }
  std::optional<SessionDescription> sdp = ParseSessionDescription(many_lines);
  ASSERT_TRUE(sdp);
  EXPECT_EQ(sdp->media.size(), 10000u);
  // The last m= line gets k19999 from the final fmtp line, at odd index 19999.
  EXPECT_EQ(sdp->media.back().format.at("k19999"), "v");
}

TEST(ResolveControlTest, JoinsOrReplaces) {
  struct Case {
    const char* base;
    const char* control;
    const char* url;
  };
  const Case cases[] = {
      {"rtsp://h/live", "", "rtsp://h/live"},
      {"rtsp://h/live/", "*", "rtsp://h/live/"},
      {"rtsp://h/live", "trackID=1", "rtsp://h/live/trackID=1"},
      {"rtsp://h/live/", "trackID=1", "rtsp://h/live/trackID=1"},
      {"rtsp://h/live/", "/trackID=1", "rtsp://h/live/trackID=1"},
      {"rtsp://h/live", "rtsp://other:8554/x/track1", "rtsp://other:8554/x/track1"},
      {"rtsp://h/live", "RTSP://H/x", "RTSP://H/x"},
      {"rtsp://h/live", "rtsps://h/x", "rtsps://h/x"},
      {"rtsp://h/live", "rtspx://h", "rtsp://h/live/rtspx://h"},
      {"", "a", "/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveControl(c.base, c.control), c.url) << c.base << " + " << c.control;
  }
}

TEST(ParameterSetsTest, DecodesEachEntryOrSkipsIt) {
  struct Case {
    const char* key;
    const char* value;
    std::vector<Bytes> sets;
  };
  // Missing padding is restored before decoding, and whitespace anywhere is ignored, as is '='
  // after '='. Empty entries drop out, and a bad entry is skipped while the others in its list
  // remain.
  const Case cases[] = {
      {"sprop-parameter-sets", "aO48gA==", {{0x68, 0xee, 0x3c, 0x80}}},
      {"sprop-parameter-sets", "aO48gA", {{0x68, 0xee, 0x3c, 0x80}}},         // no padding
      {"sprop-parameter-sets", " aO4 8g\tA= =", {{0x68, 0xee, 0x3c, 0x80}}},  // whitespace
      {"sprop-parameter-sets", "AAEC,,aO48gA==,", {{0, 1, 2}, {0x68, 0xee, 0x3c, 0x80}}},
      {"sprop-parameter-sets", "aO4*gA==,AAEC", {{0, 1, 2}}},  // invalid character
      {"sprop-parameter-sets", "aO-_gA==,AAEC", {{0, 1, 2}}},  // not the standard alphabet
      {"sprop-parameter-sets", "aO==48gA,AAEC", {{0, 1, 2}}},  // data after padding
      {"sprop-parameter-sets", "aO48g,AAEC", {{0, 1, 2}}},     // a dangling sextet
      {"sprop-parameter-sets", "==,====,", {}},
      {"sprop-sps", "AAEC,AwQF", {{0, 1, 2}, {3, 4, 5}}},
      {"sprop-pps", "/w==", {{0xff}}},
      {"sprop-unknown", "AAEC", {}},
  };
  for (const Case& c : cases) {
    SdpMedia media;
    // Keys are set directly, bypassing ParseFmtp, so they must already be lower-case to match the
    // lookup.
    media.format[c.key] = c.value;
    EXPECT_EQ(ParameterSets(media), c.sets) << c.key << "=" << c.value;
  }
}

}  // namespace
}  // namespace korvel
