// VideoPlayer: one camera tile or the archive player, as the wall and the
// archive view see it. The widget itself is the tile: it paints the video,
// reports mouse presses and double-clicks, and can be shown full screen.
//
// The backend (GStreamer in video/gst/, a scripted fake in this folder for
// the wall's tests) lives behind this class; nothing outside those folders
// knows which one runs. Create players through a VideoPlayerFactory
// (video_player_factory.h).
//
// Threads: every member function must be called on the GUI thread, and every
// signal is emitted on the GUI thread (a backend hands its streaming-thread
// work over before it emits). No call blocks for long; results of starting
// and stopping become visible only through the signals.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <QtGlobal>

namespace korvel {

// What a player is doing. Live states follow OpenLive; file states follow
// OpenFile. A player is always in exactly one of them.
enum class PlayerState {
  kIdle,          // nothing opened, or stopped
  kConnecting,    // live source set and started, no frame yet
  kLive,          // live frames arriving (preview or recording)
  kReconnecting,  // live stream lost; the player retries on its own
  kFileOpening,   // a file is being opened
  kPlaying,       // a file is playing
  kPaused,        // a file is open and paused
};

// Default and lowest accepted no-frames timeout of a live stream.
inline constexpr int kDefaultStreamTimeoutMs = 10000;
inline constexpr int kMinStreamTimeoutMs = 500;

// The speeds of file playback.
inline constexpr double kMinPlaybackRate = 0.25;
inline constexpr double kMaxPlaybackRate = 16.0;
inline constexpr double kFullDecodeMaxRate = 4.0;

class VideoPlayer : public QWidget {
  Q_OBJECT

 public:
  explicit VideoPlayer(QWidget* parent = nullptr);
  ~VideoPlayer() override;

  VideoPlayer(const VideoPlayer&) = delete;
  VideoPlayer& operator=(const VideoPlayer&) = delete;

  // ---- Live camera -------------------------------------------------------

  // Sets the camera's stream URL (rtsp://, rtsps://, http(s):// MJPEG, or
  // file:// for tests). Stops whatever the player was doing; starts nothing.
  virtual void OpenLive(const QString& url) = 0;
  // Time without frames after which a connected live stream counts as lost
  // (values below kMinStreamTimeoutMs are raised to it). Takes effect at the
  // next start.
  virtual void SetStreamTimeoutMs(int timeout_ms) = 0;
  // Shows the stream. previewStarted() follows when the first frame is
  // painted.
  virtual void StartPreview() = 0;
  // Shows the stream and records it into `file_path` (MP4). previewStarted()
  // follows when the first frame is painted, and recordingStarted(file) when
  // the file's first keyframe is written. The stream is stored as the camera
  // sends it when it is H.264 or H.265. A recording that cannot be written
  // (missing folder, full disk) is retried by itself without touching the
  // picture; a retry after written data, a stream that comes back in another
  // format after a loss, or a recording that outgrows what one file's index
  // can hold (hours) goes on in a next file ("name-2.mp4"...):
  // recordingStarted(next file) again, and RecordingFile() follows.
  virtual void StartRecording(const QString& file_path) = 0;
  // The file the player records into now: file_path of StartRecording, or
  // the next file when a reconnection brought a stream of another format.
  // Empty when not recording.
  virtual QString RecordingFile() const = 0;
  // Stops preview or recording at once. A recording is finished (its file
  // drained, closed and complete) in the background; the program waits for
  // that before it exits.
  virtual void Stop() = 0;

  // The camera's second, low-resolution stream (an address derived from the
  // main one; empty: the camera has none). Set after OpenLive, before the
  // start. A player that shares the wall with other tiles shows it; the
  // recording always takes the main stream, without decoding it.
  virtual void SetSecondStream(const QString& url) { second_stream_ = url; }
  QString SecondStream() const { return second_stream_; }
  // True while the tile is one of several on the wall: it shows the second
  // stream when there is one. A 1x1 wall and a tile shown full screen show
  // the main stream. A switch keeps the last picture until the other
  // stream's first frame and starts no new tile event; a second stream
  // that fails or is missing gives way to the main stream (the log says so
  // once, no loss) and is tried again later.
  virtual void SetPreferSecondStream(bool prefer) { prefer_second_ = prefer; }
  bool PrefersSecondStream() const { return prefer_second_; }

  // True while live frames arrive.
  virtual bool IsLive() const = 0;
  virtual PlayerState State() const = 0;

  // ---- Full screen -------------------------------------------------------

  // Shows this player alone, full screen, on screen `monitor_index` of
  // QGuiApplication::screens() (the primary screen when there is no such
  // screen). ExitFullScreen puts it back into its tile where it was.
  virtual void SetFullScreen(int monitor_index);
  virtual void ExitFullScreen();
  virtual bool IsFullScreen() const { return full_screen_; }

  // True while a player shown full screen on the same screen covers this
  // one. A covered live player decodes nothing; its recording and live
  // state go on, and its picture returns at the next keyframe once it is
  // uncovered.
  virtual void SetCovered(bool covered) { covered_ = covered; }
  bool IsCovered() const { return covered_; }

  // ---- File playback -----------------------------------------------------

  // Opens a local regular file and starts playing it; opened() follows when
  // it is open, positionChanged() a few times a second while it plays.
  virtual void OpenFile(const QString& path) = 0;
  // Plays the open file from where it stands (from the start after
  // StopPlayback).
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // Stops playing; the file stays open and the position returns to 0.
  virtual void StopPlayback() = 0;
  // Moves to frame `frame` (0-based; clamped to the file).
  virtual void SeekToFrame(qint64 frame) = 0;
  // Number of frames of the open file; 0 when the file does not tell.
  virtual qint64 FrameCount() const = 0;
  // Duration and position of the open file in 100-ns units (10 000 000 per
  // second); 0 when unknown.
  virtual qint64 Duration100ns() const = 0;
  virtual qint64 Position100ns() const = 0;
  // The frame shown now (0-based); 0 when unknown.
  virtual qint64 PositionFrame() const = 0;
  // Moves to `position` (100-ns units from the file's start; clamped to the
  // file), the frame that covers it shown exactly.
  virtual void SeekTo100ns(qint64 position) = 0;
  // Playback speed of the open file, kMinPlaybackRate .. kMaxPlaybackRate
  // (clamped). Above kFullDecodeMaxRate only keyframes are decoded, so a
  // fast scan costs no more than normal speed. The position is kept. A new
  // file starts at 1, and StopPlayback returns to 1.
  virtual void SetPlaybackRate(double rate) = 0;
  virtual double PlaybackRate() const = 0;
  // While a file is paused: shows the next frame (direction > 0) or exactly
  // the previous one (direction < 0), and stays paused. Ignored otherwise.
  virtual void StepFrame(int direction) = 0;

  // ---- Snapshot ----------------------------------------------------------

  // The picture shown now as it was decoded (its full resolution, not
  // scaled to the tile); a null image when there is none. For a file,
  // `*position_100ns` (when given) receives the picture's time in the file.
  virtual QImage DecodedFrame(qint64* position_100ns = nullptr) const = 0;

 signals:
  // Live: first frame of a preview painted.
  void previewStarted();
  // Live: recording into `file` has started.
  void recordingStarted(const QString& file);
  // Live: a stream that delivered frames is lost (always together with a
  // "Device lost" log text). A camera that could not be reached at all is
  // retried without this event.
  void deviceLost();
  // Information texts; see player_log_text.h.
  void logText(const QString& text);
  // Mouse on the tile (any player state).
  void doubleClicked();
  void mouseDown(Qt::MouseButton button, QPoint pos);
  // File playback: the file is open (FrameCount and Duration100ns are
  // known from here on), and the frame shown now.
  void opened();
  void positionChanged(qint64 frame_number);
  // File playback: the file played to its end (the player pauses there).
  void playbackEnded();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  bool full_screen_ = false;
  bool covered_ = false;
  QString second_stream_;
  bool prefer_second_ = false;
  // Where the tile stood before full screen, to put it back.
  QWidget* tile_parent_ = nullptr;
  QRect tile_geometry_;
  bool tile_was_visible_ = false;
};

}  // namespace korvel
