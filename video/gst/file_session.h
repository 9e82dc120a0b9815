// FileSession: playback of one local recording in the archive player.
//
//   playbin (video only) -> [videoscale -> videoconvert -> BGRx caps -> appsink]
//
// A tap on the scaler's input keeps the decoded picture shown, at its own
// resolution, for snapshots and for stepping frame by frame.
//
// Speeds: every seek carries the playback rate. Up to kFullDecodeMaxRate
// every frame is decoded; above it the seek asks for keyframes only (a
// trick-mode seek). Stepping back is an exact seek to just before the shown
// frame, so it lands on the previous frame, not on the previous keyframe.
//
// Positions are reported in 100-ns units and frames; the frame count comes
// from the duration and the frame rate of the decoded stream, and is 0 when
// the file has no constant frame rate to tell it by (callers must cope).
//
// Threads: constructed, driven and destroyed on the GUI thread; bus messages
// and frames are handed over from streaming threads; signals are emitted on
// the GUI thread.
#pragma once

#include <gst/gst.h>

#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>

#include "platform/gobject_ref.h"
#include "video/gst/decoded_frame_tap.h"
#include "video/gst/frame_slot.h"
#include "video/gst/gst_support.h"

namespace korvel {

class FileSession : public QObject {
  Q_OBJECT

 public:
  // How often positionChanged is emitted while playing.
  static constexpr int kPositionPeriodMs = 200;

  FileSession(QString path, QSize frame_size, FrameSlot* frames, QObject* parent = nullptr);
  ~FileSession() override;

  // Starts opening and playing; false (nothing started) when the path is not
  // a readable regular file.
  bool Open();
  void Play();
  void Pause();
  void Resume();
  // Back to the start, not playing; Play() plays again.
  void Stop();
  void SeekToFrame(qint64 frame);
  void SeekToNs(qint64 position_ns);
  void SetRate(double rate);
  double Rate() const { return rate_; }
  // While paused: the next frame (direction > 0) or the previous one.
  void Step(int direction);
  void SetFrameSize(QSize size);
  // The decoded picture shown, at full resolution, and its time (100 ns).
  QImage DecodedFrame(qint64* position_100ns) const;

  bool IsOpened() const { return opened_; }
  qint64 FrameCount() const { return frame_count_; }
  qint64 Duration100ns() const { return duration_ns_ / 100; }
  qint64 Position100ns() const;
  qint64 PositionFrame() const;

 signals:
  void opened();
  void positionChanged(qint64 frame_number);
  void frameArrived();
  void ended();
  void logText(const QString& text);

 private:
  void OnBusMessage(const GstMessagePtr& message);
  void OnFrame();
  void ReadStreamFacts();
  void SetPlaying(bool playing);
  qint64 PositionNs() const;
  // A flushing seek to `position_ns` at the current rate: exact at speeds
  // whose every frame is decoded, keyframes only above them. `exact` forces
  // every frame (a step) whatever the rate.
  void Seek(qint64 position_ns, bool exact = false);
  // The time of one frame (ns): the shown buffer's duration, else 1/fps.
  qint64 FrameDurationNs() const;
  // Starts one step; false when there is nothing to step to.
  bool StartStep(int direction);
  // The step's picture arrived (or never will): the next held step starts.
  void StepSettled();

  static GstBusSyncReply BusSyncHandler(GstBus* bus, GstMessage* message, gpointer self);
  static GstFlowReturn OnNewSample(GstElement* appsink, gpointer self);

  QString path_;
  QSize frame_size_;
  FrameSlot* frames_;
  std::shared_ptr<DecodedFrameTap> tap_ = std::make_shared<DecodedFrameTap>();
  GObjectRef<GstElement> playbin_;
  GstElement* frame_caps_ = nullptr;  // owned by playbin_
  GstElement* appsink_ = nullptr;     // owned by playbin_
  std::atomic<bool> frame_pending_{false};
  bool opened_ = false;
  bool playing_ = false;
  bool stopped_ = false;  // Stop() was called; playbin is at READY
  bool at_end_ = false;
  double rate_ = 1.0;
  // The segment playing was started with rate_ and its decoding mode (a
  // step leaves an exact segment at rate 1 behind).
  bool segment_follows_rate_ = true;
  // A step is on its way: its picture has not arrived. Steps asked meanwhile
  // are held (their sum, within kMaxHeldSteps) and started one by one as
  // each picture arrives, so quick presses are neither lost nor started
  // from a picture about to change. A step that brings no picture within
  // kStepGuardMs is given up.
  static constexpr int kMaxHeldSteps = 25;
  static constexpr int kStepGuardMs = 2000;
  bool stepping_ = false;
  int held_steps_ = 0;
  QTimer step_guard_;
  qint64 duration_ns_ = 0;
  qint64 frame_count_ = 0;
  int fps_num_ = 0;
  int fps_den_ = 1;
  QTimer position_timer_;
};

}  // namespace korvel
