// The fake player the wall's tests use, and the full-screen behaviour every
// player shares.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>

#include "video/player/fake_video_player.h"
#include "video/player/player_log_text.h"

namespace korvel {
namespace {

// The factory appends each player it makes to made, which lets the test reach the fake behind the
// VideoPlayer interface while the player stays parented to the wall.
TEST(FakeVideoPlayerTest, RecordsCallsAndRaisesEventsWithState) {
  std::vector<FakeVideoPlayer*> made;
  QWidget wall;
  VideoPlayerFactory factory = MakeFakeVideoPlayerFactory(&made);
  VideoPlayer* player = factory(&wall);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(player->parentWidget(), &wall);
  FakeVideoPlayer& fake = *made[0];

  QSignalSpy recording(player, &VideoPlayer::recordingStarted);
  QSignalSpy lost(player, &VideoPlayer::deviceLost);
  QSignalSpy logs(player, &VideoPlayer::logText);
  player->OpenLive("rtsp://127.0.0.1:554/live");
  player->SetStreamTimeoutMs(100);
  player->StartRecording("/s/2024/3/7/a.mp4");
  // The requested 100 ms is below the floor, so the stored timeout is raised to
  // kMinStreamTimeoutMs while the call log still shows 100.
  EXPECT_EQ(fake.StreamTimeoutMs(), kMinStreamTimeoutMs);
  EXPECT_EQ(player->RecordingFile(), "/s/2024/3/7/a.mp4");
  // Each Raise method emits the signal the real player would and updates its state: recording
  // started makes it live, and device lost clears that.
  fake.RaiseRecordingStarted();
  EXPECT_TRUE(player->IsLive());
  fake.RaiseDeviceLost();
  EXPECT_FALSE(player->IsLive());
  fake.RaiseReconnected();
  player->Stop();
  const std::vector<std::string> expected = {"OpenLive rtsp://127.0.0.1:554/live",
                                             "SetStreamTimeoutMs 100",
                                             "StartRecording /s/2024/3/7/a.mp4", "Stop"};
  // The Raise methods leave no trace here; only the four calls made through the player interface
  // are logged, in order.
  EXPECT_EQ(fake.Calls(), expected);
  ASSERT_EQ(recording.count(), 1);
  EXPECT_EQ(recording.at(0).at(0).toString(), "/s/2024/3/7/a.mp4");
  EXPECT_EQ(lost.count(), 1);
  // One log line for the loss and one for the reconnection, each starting with its shared text.
  ASSERT_EQ(logs.count(), 2);
  EXPECT_TRUE(logs.at(0).at(0).toString().startsWith(kDeviceLostText));
  EXPECT_TRUE(logs.at(1).at(0).toString().startsWith(kDeviceReconnectedText));
}

TEST(FakeVideoPlayerTest, PlaybackPositionsAndSeekClamp) {
  FakeVideoPlayer fake;
  QSignalSpy positions(&fake, &VideoPlayer::positionChanged);
  fake.OpenFile("/s/a.mp4");
  fake.RaiseOpened(1000, 400'000'000);
  EXPECT_EQ(fake.FrameCount(), 1000);
  fake.RaisePosition(497, 198'800'000);
  EXPECT_EQ(positions.count(), 1);
  // A seek past the end lands on the last frame: with 1000 frames that is index 999.
  fake.SeekToFrame(5000);
  EXPECT_EQ(fake.PositionFrame(), 999);
  fake.Pause();
  EXPECT_EQ(fake.State(), PlayerState::kPaused);
  fake.Resume();
  EXPECT_EQ(fake.State(), PlayerState::kPlaying);
}

TEST(VideoPlayerTest, FullScreenOnAMissingMonitorUsesThePrimaryAndReturnsToTheTile) {
  QWidget wall;
  wall.resize(800, 600);
  FakeVideoPlayer player(&wall);
  player.setGeometry(10, 20, 300, 200);
  wall.show();
  // Index 7 names no monitor, so the player detaches into a top-level window on the primary
  // screen.
  player.SetFullScreen(7);  // no such monitor
  EXPECT_TRUE(player.IsFullScreen());
  EXPECT_TRUE(player.isWindow());
  EXPECT_EQ(player.screen(), QGuiApplication::primaryScreen());
  // Leaving full screen puts it back into the wall with its earlier tile geometry and keeps it
  // visible.
  player.ExitFullScreen();
  EXPECT_FALSE(player.IsFullScreen());
  EXPECT_FALSE(player.isWindow());
  EXPECT_EQ(player.parentWidget(), &wall);
  EXPECT_EQ(player.geometry(), QRect(10, 20, 300, 200));
  EXPECT_TRUE(player.isVisible());
}

TEST(VideoPlayerTest, MouseEventsBecomeSignals) {
  FakeVideoPlayer player;
  player.setObjectName("v12");
  QSignalSpy down(&player, &VideoPlayer::mouseDown);
  QSignalSpy twice(&player, &VideoPlayer::doubleClicked);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 6), QPointF(5, 6), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&player, &press);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 6), QPointF(5, 6), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&player, &dbl);
  // The double-click raises only doubleClicked, so mouseDown counts just the right press; its
  // arguments are the button, then the point in the player's own coordinates.
  ASSERT_EQ(down.count(), 1);
  EXPECT_EQ(down.at(0).at(0).value<Qt::MouseButton>(), Qt::RightButton);
  EXPECT_EQ(down.at(0).at(1).toPoint(), QPoint(5, 6));
  EXPECT_EQ(twice.count(), 1);
}

}  // namespace
}  // namespace korvel
