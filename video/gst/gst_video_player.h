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
// A camera with a second stream (SetSecondStream) runs up to two
// LiveSessions: the main one, which records (its display inactive while the
// second stream is shown), and the second one, shown while the tile shares
// the wall. A session that is not needed is not held open: a tile that does
// not record and shows the second stream has no main session. The journal's
// events (previewStarted, deviceLost, the loss and return texts) come from
// the stream the tile depends on: the main stream while it records,
// otherwise the stream shown; a second stream that fails gives way to the
// main stream without a loss.
//
// Threads: GUI thread only (see VideoPlayer).
#pragma once

#include <QElapsedTimer>
#include <QTimer>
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
  void SetSecondStream(const QString& url) override;
  void SetPreferSecondStream(bool prefer) override;
  void SetFullScreen(int monitor_index) override;
  void ExitFullScreen() override;
  PlayerState State() const override { return state_; }
  // Live: the tile paints its camera's second stream (else the main one),
  // and how many of the camera's streams it holds open.
  bool ShowsSecondStream() const { return started_ && shown_ == Stream::kSecond; }
  int OpenStreams() const { return (live_ ? 1 : 0) + (second_ ? 1 : 0); }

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
  void SeekTo100ns(qint64 position) override;
  void SetPlaybackRate(double rate) override;
  double PlaybackRate() const override;
  void StepFrame(int direction) override;
  QImage DecodedFrame(qint64* position_100ns = nullptr) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  enum class Stream { kMain, kSecond };

  void StartLive(const QString& record_file);
  // Not covered, and not hidden (a player never shown or hidden, a test's
  // or a recorder's, counts as seen).
  bool InSight() const;
  void StopAll();
  void StopLive();
  // The stream the tile should show now.
  Stream Target() const;
  // The stream whose loss and return the journal tells.
  Stream Depended() const;
  // Opens the sessions the tile needs, closes the others, and tells each
  // whether its frames are decoded.
  void Reconcile();
  std::unique_ptr<LiveSession> NewSession(Stream stream);
  // Stops and lets go of a session; inside one of the sessions' own signals
  // it is deleted once that signal has returned.
  void Retire(std::unique_ptr<LiveSession>& session);
  void OnSessionFrame(Stream stream);
  void OnSessionLive(Stream stream);
  // The stream was lost, or a connection to it failed.
  void OnSessionDown(Stream stream, const QString& reason);
  void SecondStreamFailed(const QString& reason);
  // Emits the journal's start, loss or return when the depended stream's
  // state calls for one.
  void UpdateJournal();
  int TileNumber() const;
  // The shown live stream's last decoded picture.
  QImage LiveDecodedFrame() const;
  FrameSlot& SlotOf(Stream stream) { return stream == Stream::kMain ? frames_ : second_frames_; }

  FrameSlot frames_;                     // the main stream's, or the file's
  FrameSlot second_frames_;              // the second stream's
  std::unique_ptr<LiveSession> live_;    // the main stream
  std::unique_ptr<LiveSession> second_;  // the second stream
  std::unique_ptr<FileSession> file_;
  QString url_;
  QString masked_url_;  // for texts: the password masked
  int stream_timeout_ms_ = kDefaultStreamTimeoutMs;
  PlayerState state_ = PlayerState::kIdle;

  // Live state.
  bool started_ = false;
  QString record_file_;
  Stream shown_ = Stream::kMain;  // whose frames are painted
  Stream last_target_ = Stream::kMain;
  bool main_live_ = false;
  bool second_live_ = false;
  enum class Journal { kNone, kLive, kLost } journal_ = Journal::kNone;
  // The second stream failed: the main one is shown until the retry.
  bool second_down_ = false;
  bool second_down_logged_ = false;
  int second_retry_ms_ = 0;
  QTimer second_retry_;
  QElapsedTimer switch_clock_;  // since the target stream changed
  int in_session_signal_ = 0;   // depth of the sessions' signals being handled
  quint64 painted_sequence_ = 0;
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
