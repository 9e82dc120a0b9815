// Recorder: the recording of one opening of a camera, file after file.
//
// Each file is written by an Mp4Writer of its own. The live session feeds
// the camera's parsed frames into the recorder's tap (RecordingTap) from its
// streaming thread; the tap hands them to the file being written.
//
// A file that cannot be opened or written (its folder cannot be created, the
// disk is full, an I/O error) stops the recording only: one log line names
// the file and the reason, and the recording is tried again after 10 s, 20 s,
// 40 s, then every 60 s, until the disk takes it; the picture goes on all the
// while. A retry writes into the same file when the failed one received
// nothing, else into the next file ("name-2.mp4", "name-3.mp4"...). So does a
// recording that outgrows the room the muxer reserved for its index (about
// four hours). started(file) is raised when a file's first keyframe is on
// the disk; a file that never received a keyframe is never announced.
//
// Threads: GUI thread, but for the tap (any thread).
#pragma once

#include <gst/gst.h>

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "platform/thread_annotations.h"
#include "video/gst/gui_anchor.h"
#include "video/gst/mp4_writer.h"
#include "video/gst/reconnect_backoff.h"

namespace korvel {

// The end of a recording that the display pipeline's streaming thread feeds.
class RecordingTap {
 public:
  ~RecordingTap();
  void Push(GstBuffer* buffer);
  void SetCaps(GstCaps* caps);
  // The next frames come from a new connection of the camera.
  void NewConnection();

  // GUI thread: the file being written now (null: none).
  void Attach(std::shared_ptr<Mp4Writer> writer);
  // The stream's latest caps (a new reference, or null).
  GstCaps* Caps();

 private:
  Mutex mutex_;
  std::shared_ptr<Mp4Writer> writer_ KORVEL_GUARDED_BY(mutex_);
  GstCaps* caps_ KORVEL_GUARDED_BY(mutex_) = nullptr;
};

class Recorder : public QObject {
  Q_OBJECT

 public:
  Recorder(QString first_file, Mp4Writer::Codec codec, GstCaps* caps, QObject* parent = nullptr);
  // Finishes the file being written, in the background.
  ~Recorder() override;

  void Start();
  // The camera's stream came back in another format: the recording goes on
  // in the next file.
  void ChangeFormat(Mp4Writer::Codec codec, GstCaps* caps);
  const std::shared_ptr<RecordingTap>& tap() const { return tap_; }
  // The file being written, or the next one tried.
  QString File() const { return file_; }

 signals:
  void started(const QString& file);
  void logText(const QString& text);

 private:
  void OpenFile();
  void OnWritten(unsigned generation);
  void OnFailed(unsigned generation, const QString& reason);
  void NextFile();
  void CheckRoom();

  GuiAnchor<Recorder> anchor_{this};
  std::shared_ptr<RecordingTap> tap_ = std::make_shared<RecordingTap>();
  const QString first_file_;
  Mp4Writer::Codec codec_;
  QString file_;
  int file_index_ = 1;
  std::shared_ptr<Mp4Writer> writer_;
  unsigned generation_ = 0;  // of writer_; events of older writers are ignored
  bool written_ = false;     // writer_'s file holds a keyframe
  bool failing_ = false;     // a fault was logged and not yet overcome
  ReconnectBackoff retry_backoff_;
  QTimer retry_timer_;
  QTimer room_timer_;
};

}  // namespace korvel
