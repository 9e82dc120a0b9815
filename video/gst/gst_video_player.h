// GstVideoPlayer: the VideoPlayer of the program, over GStreamer.
//
// A live camera runs in a LiveSession, a file in a FileSession (one at a
// time); both hand their newest frame to this widget through a FrameSlot,
// and the widget paints it, letterboxed, over a black background. This path
// works alike on an X display, under Xvfb and with QT_QPA_PLATFORM=offscreen.
//
// Live events: the first frame shown gives previewStarted(); with recording,
// the first keyframe on the disk gives recordingStarted(file) as well (so a
// recorded opening journals two "started" events). A stream that delivered
// frames and is lost gives deviceLost() and the log text "Device lost: <url>
// (<reason>)"; the player then retries by itself with growing delays, and a
// stream that delivers frames again gives "Device reconnected: <url>". Every
// text shows the camera's address with its password masked. A recording
// that cannot write its file is retried on its own and never reported as a
// loss of the camera.
//
// Threads: GUI thread only (see VideoPlayer).
#pragma once

#include <memory>

#include "video/gst/frame_slot.h"
#include "video/player/video_player.h"
#include "video/player/video_player_factory.h"

namespace korvel {

class LiveSession;
class FileSession;

class GstVideoPlayer : public VideoPlayer {
  Q_OBJECT

 public:
  explicit GstVideoPlayer(QWidget* parent = nullptr);
  ~GstVideoPlayer() override;

  void OpenLive(const QString& url) override;
  void SetStreamTimeoutMs(int timeout_ms) override;
  void StartPreview() override;
  void StartRecording(const QString& file_path) override;
  QString RecordingFile() const override;
  void Stop() override;
  bool IsLive() const override { return state_ == PlayerState::kLive; }
  void SetCovered(bool covered) override;
  PlayerState State() const override { return state_; }

  void OpenFile(const QString& path) override;
  void Play() override;
  void Pause() override;
  void Resume() override;
  void StopPlayback() override;
  void SeekToFrame(qint64 frame) override;
  qint64 FrameCount() const override;
  qint64 Duration100ns() const override;
  qint64 Position100ns() const override;
  qint64 PositionFrame() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void StartLive(const QString& record_file);
  // Not covered, and not hidden (a player never shown or hidden, a test's
  // or a recorder's, counts as seen).
  bool InSight() const;
  void StopAll();

  FrameSlot frames_;
  std::unique_ptr<LiveSession> live_;
  std::unique_ptr<FileSession> file_;
  QString url_;
  QString masked_url_;  // for texts: the password masked
  int stream_timeout_ms_ = kDefaultStreamTimeoutMs;
  PlayerState state_ = PlayerState::kIdle;
};

// The factory the program hands to the wall and the archive view.
VideoPlayerFactory MakeGstVideoPlayerFactory();

// Waits until the recordings stopped so far are finished on the disk and the
// stopped pipelines are down; false when `limit_ms` passed first. The
// program calls it once its window is gone, before it exits.
bool FinishStoppedVideo(int limit_ms);

// How many video frames the players of the process have painted so far (for
// the program's benchmark).
quint64 PaintedVideoFrames();

}  // namespace korvel
