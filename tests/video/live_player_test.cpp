// The GStreamer player against fakecam over loopback (offscreen): preview,
// recording without re-encoding, files that survive a killed recorder, loss
// and reconnection, a frozen camera, retries of a camera that stays down.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <optional>

#include "tests/video/video_test_support.h"
#include "video/gst/gst_video_player.h"
#include "video/gst/live_session.h"
#include "video/gst/reconnect_backoff.h"

namespace korvel {
namespace {

using test::Fakecam;
using Events = test::PlayerLog;
using test::Probe;
using test::ShowsPicture;
using test::WaitUntil;

// Generous bounds: a loaded machine must not fail a correct build.
constexpr int kStartLimitMs = 30000;

TEST(ReconnectBackoffTest, DoublesFromOneSecondUpToThirtyAndRestartsOnReset) {
  ReconnectBackoff backoff;
  const int expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (int delay : expected) EXPECT_EQ(backoff.NextDelayMs(), delay);
  backoff.Reset();
  EXPECT_EQ(backoff.NextDelayMs(), 1000);
}

// A test camera and a live player on it, with the player's events. The
// camera outlives the player, as it does on a site.
class LivePlayerTest : public testing::Test {
 protected:
  // Starts one camera (with fakecam's further `args`); false when it did not start.
  bool StartCamera(const QStringList& args = {}) {
    cams_.emplace(1, args);
    return cams_->Ready();
  }
  // Sizes the player and opens it on `url`, the camera's stream by default.
  void Open(QSize size = {320, 240}, const QString& url = {}) {
    player.resize(size);
    player.OpenLive(url.isEmpty() ? cams().Url(0) : url);
  }
  Fakecam& cams() { return *cams_; }

  std::optional<Fakecam> cams_;
  GstVideoPlayer player;
  Events events{&player};
};

TEST_F(LivePlayerTest, PreviewStartsAndPaintsFrames) {
  ASSERT_TRUE(StartCamera());
  Open();
  player.StartPreview();
  ASSERT_TRUE(WaitUntil([&] { return events.preview == 1; }, kStartLimitMs));
  EXPECT_TRUE(player.IsLive());
  EXPECT_EQ(player.State(), PlayerState::kLive);
  EXPECT_TRUE(player.RecordingFile().isEmpty());
  EXPECT_TRUE(WaitUntil([&] { return ShowsPicture(&player); }, kStartLimitMs));
  EXPECT_TRUE(events.recordings.isEmpty());
  player.Stop();
  EXPECT_EQ(player.State(), PlayerState::kIdle);
  EXPECT_FALSE(ShowsPicture(&player));
}

TEST_F(LivePlayerTest, RecordingIsTheCamerasOwnH264WithItsDuration) {
  ASSERT_TRUE(StartCamera());
  QTemporaryDir dir;
  const QString file = dir.filePath("Склад №5-Подъезд 2-14-05-09.mp4");
  Open();
  QElapsedTimer opened;
  opened.start();
  player.StartRecording(file);
  ASSERT_TRUE(WaitUntil([&] { return !events.recordings.isEmpty(); }, kStartLimitMs));
  EXPECT_EQ(events.recordings, QStringList{file});
  EXPECT_EQ(player.RecordingFile(), file);
  EXPECT_EQ(events.preview, 1) << "the first frame shown starts the preview, recorded or not";
  QElapsedTimer recorded;
  recorded.start();
  test::Spin(4000);
  const double seconds = recorded.elapsed() / 1000.0;
  player.Stop();
  const double at_most_s = opened.elapsed() / 1000.0;
  ASSERT_TRUE(FinishStoppedVideo(30000));

  const test::ProbeResult probe = Probe(file);
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(probe.stream.at("codec_name"), "h264");
  // The camera sends Constrained Baseline; an encoder of ours would not.
  EXPECT_EQ(probe.stream.at("profile"), "Constrained Baseline");
  EXPECT_EQ(probe.stream.at("width"), "320");
  EXPECT_EQ(probe.stream.at("height"), "240");
  // The file holds the time between the start and the stop. Both ends are seen
  // late on a busy machine, so the bounds bracket them: the recording began
  // after StartRecording() and before recordingStarted() arrived, and holds
  // what came in until Stop() (less what was still on its way).
  EXPECT_GT(probe.duration_s, seconds - 1.0);
  EXPECT_LT(probe.duration_s, at_most_s + 1.0);
  EXPECT_NEAR(probe.duration_s, test::MediaEndS(file), 0.1)
      << "the index states the media's own duration";
  EXPECT_TRUE(test::DecodesCleanly(file)) << "the file starts at a keyframe";
  EXPECT_TRUE(test::DtsIncrease(file));
}

TEST_F(LivePlayerTest, KilledRecorderLeavesAPlayableFileWithItsDuration) {
  ASSERT_TRUE(StartCamera());
  QTemporaryDir dir;
  const QString file = dir.filePath("killed.mp4");
  QProcess recorder;
  QElapsedTimer alive;
  alive.start();
  recorder.start(KORVEL_RECORD_HELPER_PATH, {cams().Url(0), file});
  ASSERT_TRUE(recorder.waitForStarted());
  QString out;
  ASSERT_TRUE(WaitUntil(
      [&] {
        recorder.waitForReadyRead(50);
        out += QString::fromUtf8(recorder.readAllStandardOutput());
        return out.contains("recording ");
      },
      kStartLimitMs));
  QElapsedTimer recorded;
  recorded.start();
  test::Spin(5000);
  const double seconds = recorded.elapsed() / 1000.0;
  ::kill(static_cast<pid_t>(recorder.processId()), SIGKILL);
  const double at_most_s = alive.elapsed() / 1000.0;
  recorder.waitForFinished();

  const test::ProbeResult probe = Probe(file);
  ASSERT_TRUE(probe.ok) << "the killed recording is readable";
  EXPECT_EQ(probe.stream.at("codec_name"), "h264");
  // The index is rewritten every second: at most about that much is lost.
  // The recording began between the recorder's start and its "recording"
  // line, which a busy machine delivers late; the bounds bracket both.
  EXPECT_GT(probe.duration_s, seconds - 1.6);
  EXPECT_LT(probe.duration_s, at_most_s + 1.0);
  EXPECT_GT(probe.duration_s, 2.0);
  // What the index states is the media it indexes (a fragmented file would
  // state something else).
  EXPECT_NEAR(probe.duration_s, test::MediaEndS(file), 0.1);
  EXPECT_TRUE(test::DecodesCleanly(file));
  EXPECT_TRUE(test::DtsIncrease(file));
}

TEST_F(LivePlayerTest, StoppedCameraIsLostThenReconnectsIntoTheSameFile) {
  ASSERT_TRUE(StartCamera());
  QTemporaryDir dir;
  const QString file = dir.filePath("across.mp4");
  Open();
  player.StartRecording(file);
  ASSERT_TRUE(WaitUntil([&] { return !events.recordings.isEmpty(); }, kStartLimitMs));
  test::Spin(2000);

  ASSERT_TRUE(cams().Command("stop cam0"));
  ASSERT_TRUE(WaitUntil([&] { return events.lost == 1; }, kStartLimitMs));
  EXPECT_EQ(events.Count("Device lost"), 1);
  EXPECT_FALSE(player.IsLive());
  EXPECT_EQ(player.State(), PlayerState::kReconnecting);

  ASSERT_TRUE(cams().Command("start cam0"));
  // The retries after the loss come 1, 2, 4... s apart; a busy machine may
  // miss one and need the next.
  ASSERT_TRUE(WaitUntil([&] { return events.Count("Device reconn") == 1; }, 40000));
  EXPECT_TRUE(player.IsLive());
  EXPECT_TRUE(WaitUntil([&] { return ShowsPicture(&player); }, kStartLimitMs));
  test::Spin(2000);
  EXPECT_EQ(player.RecordingFile(), file) << "the same format goes on in the same file";
  player.Stop();
  ASSERT_TRUE(FinishStoppedVideo(30000));

  EXPECT_EQ(events.recordings, QStringList{file});
  EXPECT_EQ(events.lost, 1);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
  const test::ProbeResult probe = Probe(file);
  ASSERT_TRUE(probe.ok);
  EXPECT_GT(probe.duration_s, 3.5) << "both connections are in the file";
  // The second connection's frames follow on from the first's: the file
  // lasts as long as its frames (25 a second), the outage is not in it.
  const double frames_s = std::stod(probe.stream.at("nb_frames")) / 25;
  EXPECT_NEAR(probe.duration_s, frames_s, std::max(0.02 * frames_s, 0.08));
  EXPECT_TRUE(test::DecodesCleanly(file));
  EXPECT_TRUE(test::DtsIncrease(file));
}

TEST_F(LivePlayerTest, FrozenCameraIsLostAfterTheNoFramesTimeout) {
  ASSERT_TRUE(StartCamera());
  Open({160, 120});
  player.SetStreamTimeoutMs(kDefaultStreamTimeoutMs);
  player.StartPreview();
  ASSERT_TRUE(WaitUntil([&] { return events.preview == 1; }, kStartLimitMs));
  ::kill(cams().Pid(), SIGSTOP);
  // The connection stays up; only the missing frames tell (10 s).
  const bool lost = WaitUntil([&] { return events.lost == 1; }, 30000);
  ::kill(cams().Pid(), SIGCONT);
  EXPECT_TRUE(lost);
  EXPECT_EQ(events.Count("Device lost"), 1);
}

TEST_F(LivePlayerTest, CameraThatStaysDownIsRetriedWithGrowingDelays) {
  ASSERT_TRUE(StartCamera());
  ASSERT_TRUE(cams().Command("refuse cam0"));
  player.OpenLive(cams().Url(0));
  player.StartPreview();
  const QRegularExpression retry("^Камера недоступна: .*, повтор через (\\d+) мс$");
  ASSERT_TRUE(WaitUntil([&] { return events.logs.filter(retry).size() >= 3; }, 40000));
  const QStringList retries = events.logs.filter(retry);
  EXPECT_EQ(retry.match(retries[0]).captured(1), "1000");
  EXPECT_EQ(retry.match(retries[1]).captured(1), "2000");
  EXPECT_EQ(retry.match(retries[2]).captured(1), "4000");
  EXPECT_EQ(events.lost, 0) << "a camera never seen is not reported lost";
  EXPECT_EQ(player.State(), PlayerState::kConnecting);

  // When it comes up, the next attempt (4 s on) finds it; a busy machine may
  // need the one after (8 s later).
  ASSERT_TRUE(cams().Command("start cam0"));
  EXPECT_TRUE(WaitUntil([&] { return events.preview == 1; }, 40000));
}

TEST_F(LivePlayerTest, TileOutOfSightDecodesNothingButStaysLiveAndRecords) {
  ASSERT_TRUE(StartCamera());
  QTemporaryDir dir;
  const QString file = dir.filePath("hidden.mp4");
  FrameSlot frames;
  LiveSession::Options options;
  options.url = cams().Url(0);
  options.record_file = file;
  LiveSession session(options, &frames);
  int decoded = 0;
  int first = 0;
  QStringList recordings;
  QObject::connect(&session, &LiveSession::frameArrived, [&] { ++decoded; });
  QObject::connect(&session, &LiveSession::firstFrame, [&] { ++first; });
  QObject::connect(&session, &LiveSession::recordingStarted,
                   [&](const QString& f) { recordings << f; });
  // Opened while out of sight (the archive view covers the wall).
  session.SetDisplayActive(false);
  session.Start();
  ASSERT_TRUE(WaitUntil([&] { return first == 1 && recordings.size() == 1; }, kStartLimitMs))
      << "the live state and the journal do not depend on being seen";
  EXPECT_TRUE(session.IsLive());
  test::Spin(1500);
  EXPECT_EQ(decoded, 0) << "nothing decoded out of sight";

  // Seen: the picture comes back at the next keyframe (one a second).
  session.SetDisplayActive(true);
  ASSERT_TRUE(WaitUntil([&] { return decoded > 10; }, kStartLimitMs));
  session.SetDisplayActive(false);
  test::Spin(500);  // frames already past the gate
  const int at_hide = decoded;
  test::Spin(1500);
  EXPECT_EQ(decoded, at_hide);
  session.Stop();
  ASSERT_TRUE(FinishStoppedVideo(30000));
  const test::ProbeResult probe = Probe(file);
  ASSERT_TRUE(probe.ok);
  EXPECT_GT(probe.duration_s, 3.5) << "the recording went on all the while";
}

TEST_F(LivePlayerTest, MjpegCameraIsShownAndRecordedAsH264) {
  ASSERT_TRUE(StartCamera({"--mjpeg", QString("mj=%1").arg(test::FreePort())}));
  QTemporaryDir dir;
  const QString file = dir.filePath("mjpeg.mp4");
  Open({320, 240}, cams().MjpegUrl());
  player.StartRecording(file);
  ASSERT_TRUE(WaitUntil([&] { return !events.recordings.isEmpty(); }, kStartLimitMs));
  EXPECT_TRUE(WaitUntil([&] { return ShowsPicture(&player); }, kStartLimitMs));
  test::Spin(2000);
  player.Stop();
  ASSERT_TRUE(FinishStoppedVideo(30000));
  const test::ProbeResult probe = Probe(file);
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(probe.stream.at("codec_name"), "h264");
  EXPECT_GT(probe.duration_s, 1.0);
}

TEST_F(LivePlayerTest, UnsupportedAddressStartsNothing) {
  player.OpenLive("ftp://127.0.0.1/cam");
  player.StartPreview();
  test::Spin(300);
  EXPECT_EQ(events.Count("Неподдерживаемый адрес камеры"), 1);
  EXPECT_EQ(events.preview, 0);
}

}  // namespace
}  // namespace korvel
