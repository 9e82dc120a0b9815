// The player against every kind of camera a site has: RTSP over TCP or UDP
// only, Basic and Digest authentication, H.264 (with B-frames, from a
// pre-encoded file), H.265, JPEG over RTP, an audio track beside the video,
// HTTP MJPEG. Each shows a picture and records a file that ffprobe reads with
// its codec and a duration that matches its frames.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "tests/video/video_test_support.h"
#include "video/gst/gst_video_player.h"

namespace korvel {
namespace {

using test::ShowsPicture;
using test::WaitUntil;

constexpr int kStartLimitMs = 40000;
constexpr int kFps = 25;

struct Kind {
  const char* name;
  const char* camera;  // fakecam's options after NAME=PORT/MOUNT; "mjpeg" for the HTTP camera
  const char* codec;   // of the recording, as ffprobe names it
  bool bframes;        // the camera sends B-frames, the file keeps them
  const char* clip = nullptr;  // the camera serves this clip (made with ffmpeg), "h264" or "h265"
};

const Kind kKinds[] = {
    {"H264", "", "h264", false},
    {"H265", ",codec=h265", "hevc", false},
    {"JpegOverRtp", ",codec=jpeg", "h264", false},
    {"UdpOnly", ",transport=udp", "h264", false},
    {"BasicAuth", ",auth=basic,user=viewer,password=Basic-pw-1", "h264", false},
    {"DigestAuth", ",auth=digest,user=viewer,password=Digest-pw-2", "h264", false},
    {"AudioPcma", ",audio=pcma", "h264", false},
    {"AudioAac", ",audio=aac", "h264", false},
    {"H264HighWithBFrames720p", "", "h264", true, "h264"},
    {"H265WithBFramesUdpAndAudio", ",transport=udp,audio=aac", "hevc", true, "h265"},
    {"HttpMjpeg", "mjpeg", "h264", false},
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

class CameraKindTest : public ::testing::TestWithParam<Kind> {};

TEST_P(CameraKindTest, ShowsAPictureAndRecordsItsCodecWithTheDurationOfItsFrames) {
  const Kind& kind = GetParam();
  QTemporaryDir dir;
  QStringList camera_args;
  QStringList extra = {"--size", "320x240", "--fps", QString::number(kFps)};
  const bool mjpeg = QString(kind.camera) == "mjpeg";
  if (mjpeg) {
    extra += {"--mjpeg", QString("mj=%1").arg(test::FreePort())};
  } else {
    QString camera = QString("cam=%1/live").arg(test::FreePort()) + kind.camera;
    if (kind.clip != nullptr) {
      const QString clip = dir.filePath("clip.mp4");
      const bool h264 = QString(kind.clip) == "h264";
      ASSERT_TRUE(
          test::MakeTestClip(clip, kind.clip, h264 ? 1280 : 320, h264 ? 720 : 240, kFps, 4, true));
      camera += ",file=" + clip;
    }
    camera_args << camera;
  }
  test::Fakecam cams(camera_args, extra);
  ASSERT_TRUE(cams.Ready());

  const QString file = dir.filePath("rec.mp4");
  GstVideoPlayer player;
  player.resize(320, 240);
  player.show();
  int previews = 0;
  QStringList recordings;
  QStringList logs;
  QObject::connect(&player, &VideoPlayer::previewStarted, [&] { ++previews; });
  QObject::connect(&player, &VideoPlayer::recordingStarted,
                   [&](const QString& f) { recordings << f; });
  QObject::connect(&player, &VideoPlayer::logText, [&](const QString& t) { logs << t; });
  player.OpenLive(mjpeg ? cams.MjpegUrl() : cams.Url(0));
  QElapsedTimer opened;
  opened.start();
  player.StartRecording(file);
  ASSERT_TRUE(WaitUntil([&] { return previews == 1; }, kStartLimitMs))
      << logs.join('\n').toStdString();
  std::printf("%s: first frame after %lld ms\n", kind.name,
              static_cast<long long>(opened.elapsed()));
  ASSERT_TRUE(WaitUntil([&] { return recordings.size() == 1; }, kStartLimitMs))
      << logs.join('\n').toStdString();
  EXPECT_EQ(recordings.front(), file);
  EXPECT_TRUE(WaitUntil([&] { return ShowsPicture(&player); }, kStartLimitMs));
  test::Spin(5000);
  player.Stop();
  ASSERT_TRUE(FinishStoppedVideo(30000));
  EXPECT_EQ(recordings.size(), 1);

  const test::ProbeResult probe = test::Probe(file);
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(probe.stream.at("codec_name"), kind.codec);
  const int frames =
      std::stoi(probe.stream.count("nb_frames") ? probe.stream.at("nb_frames") : "0");
  ASSERT_GT(frames, 3 * kFps);
  // A steady camera's file lasts as long as its frames, within 2% (and a
  // frame or two at the ends).
  const double frames_s = static_cast<double>(frames) / kFps;
  EXPECT_NEAR(probe.duration_s, frames_s, std::max(0.02 * frames_s, 2.0 / kFps))
      << frames << " frames";
  EXPECT_EQ(test::HasBFrames(file), kind.bframes);
  // A cleanly closed file is as large as its frames, give or take its index.
  const qint64 frame_bytes = test::FrameBytes(file);
  ASSERT_GT(frame_bytes, 0);
  EXPECT_LE(QFileInfo(file).size(),
            std::max<qint64>(frame_bytes * 11 / 10, frame_bytes + (1 << 20)));
  EXPECT_TRUE(test::DecodesCleanly(file));
  EXPECT_TRUE(test::DtsIncrease(file));
  for (const QString& line : logs)
    EXPECT_FALSE(line.contains("-pw-")) << "no password in " << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, CameraKindTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace korvel
