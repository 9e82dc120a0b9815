// Mp4Writer: one MP4 file of a camera's recording, written by a pipeline of
// its own:
//
//   feed pad -> h264parse -> (avc) -> h264timestamper -> mp4mux (robust) -> filesink
//   feed pad -> h265parse -> (hvc1) -> h265timestamper -> mp4mux (robust) -> filesink
//   appsrc -> decodebin -> videoconvert -> x264enc -> h264parse -> mp4mux -> filesink
//                                                     (other codecs: JPEG...)
//
// A stream copied as it is runs through the parser on the camera's streaming
// thread into the muxer's queue (the feed pad: no thread of its own), a few
// frames at a time (up to 8 frames or 0.2 s), so that the muxer's thread,
// which writes the file, wakes once for them. The frames not yet in the file are held
// to two seconds, well within what the muxer's queue takes, so a slow disk
// never holds up the camera's thread. An encoded recording keeps its own
// thread (appsrc): the encoder must not slow down the picture.
//
// It is apart from the display pipeline, so that a fault of the file (its
// folder missing, a full disk, an I/O error) ends this pipeline alone and
// never the camera's stream or its picture.
//
// It is fed the camera's parsed frames as they come. The file starts at a
// keyframe; every new connection of the camera starts again at a keyframe,
// its timestamps following on from those already written, so the file lasts
// as long as its frames. The camera's presentation times are kept and the
// decoding times derived from them (B-frame reordering kept).
//
// The muxer keeps room at the head of the file for its index and rewrites it
// every second, so the file is complete (its duration right) at every moment,
// whatever happens to the process; at a clean end the unused room is removed.
//
// Threads: Create, Start and Finish on the GUI thread; Push, SetCaps and
// NewConnection on the streaming thread that feeds it; the events come from
// GStreamer's threads, and never after Finish has returned. The blocking work
// (opening, draining, closing, compacting the file) runs on the GstWorker.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gobject_ref.h"
#include "platform/thread_annotations.h"
#include "video/gst/gst_support.h"

namespace korvel {

class Mp4Writer : public std::enable_shared_from_this<Mp4Writer> {
 public:
  enum class Codec { kH264, kH265, kOther };
  struct Events {
    std::function<void()> written;                          // the first keyframe is in the file
    std::function<void(const std::string& reason)> failed;  // the file cannot be opened or written
  };

  // Null when the pipeline cannot be built (a plugin is missing). `path` is
  // in the file system's encoding; `caps` are the stream's (borrowed).
  static std::shared_ptr<Mp4Writer> Create(const std::string& path, Codec codec, GstCaps* caps,
                                           Events events);
  ~Mp4Writer();

  // Creates the file's folder if needed and opens the file (on the worker).
  void Start();
  // Streaming thread: one frame of the camera (borrowed).
  void Push(GstBuffer* buffer);
  void SetCaps(GstCaps* caps);
  // The next frames come from a new connection: wait for a keyframe.
  void NewConnection() { new_connection_ = true; }
  // Ends the file: drained (its index written), closed and compacted on the
  // worker; a failed file is only closed. A file that no keyframe reached
  // holds no picture, only the room reserved for the index: it is removed.
  void Finish();

  const std::string& path() const { return path_; }
  // How much recording the room for the index still takes; GST_CLOCK_TIME_NONE when unknown.
  guint64 ReservedRemainingNs() const;

  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

 private:
  Mp4Writer(std::string path, Events events);
  bool Build(Codec codec, GstCaps* caps);
  void Report(bool failed, const std::string& reason);
  GstClockTime FrameDuration() const;
  // Streaming thread: the frames queued for the file are too many.
  bool DiskBehind() const;
  // The caps event the feed owes the parser, or null.
  GstEvent* TakePendingCaps();
  // Sends the caps the feed owes, and the segment after the first ones.
  void PushPendingCaps();
  // Pushes the frames held for the feed.
  void PushBatch() KORVEL_REQUIRES(batch_mutex_);
  // Worker: removes the unused room for the index from the closed file.
  void Compact();

  static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer self);
  static GstPadProbeReturn OnFileBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);

  const std::string path_;
  GObjectRef<GstElement> pipeline_;
  GstElement* appsrc_ = nullptr;  // owned by pipeline_; other codecs only
  GObjectRef<GstPad> feed_;       // H.264/H.265: feeds the parser directly
  GstElement* mux_ = nullptr;     // owned by pipeline_
  bool raw_timestamps_ = false;   // decoding times pass as they come (other codecs)

  Mutex events_mutex_;
  Events events_ KORVEL_GUARDED_BY(events_mutex_);
  bool detached_ KORVEL_GUARDED_BY(events_mutex_) = false;

  std::atomic<bool> started_{false};   // the pipeline takes frames
  std::atomic<bool> finished_{false};  // Finish was called
  std::atomic<bool> failed_{false};
  std::atomic<bool> written_{false};  // the first keyframe reached the file
  std::atomic<bool> new_connection_{false};

  // The stream's caps for the feed: set on creation and by the streaming
  // thread; sent by the worker at the start, then by the streaming thread.
  Mutex feed_caps_mutex_;
  CapsHolder feed_caps_ KORVEL_GUARDED_BY(feed_caps_mutex_);
  std::atomic<bool> feed_caps_pending_{false};  // not yet sent
  bool segment_sent_ = false;  // by the worker at the start, then by the streaming thread
  // Frames held for the feed, pushed a few at a time: by the streaming
  // thread, and by the worker at the end.
  Mutex batch_mutex_;
  std::vector<GstBuffer*> batch_ KORVEL_GUARDED_BY(batch_mutex_);  // owned
  gint64 batch_first_pts_ KORVEL_GUARDED_BY(batch_mutex_) = 0;

  // Streaming thread only.
  bool gate_open_ = false;  // frames pass (from a keyframe on)
  bool any_frame_ = false;  // a frame was pushed into the file
  gint64 offset_ = 0;       // added to the camera's timestamps
  gint64 gate_pts_ = 0;     // the output time of the keyframe that opened the gate
  gint64 first_pts_ = 0;
  gint64 last_pts_ = 0;  // the latest output presentation time
  guint64 frames_ = 0;
  GstClockTime caps_frame_duration_ = GST_CLOCK_TIME_NONE;
  gint64 pushed_pts_ = 0;  // the latest frame pushed into the feed

  // File sink's streaming thread only (read by the streaming thread).
  std::atomic<gint64> file_pts_{-1};           // the latest frame in the file
  std::atomic<bool> keyframe_at_file_{false};  // read by the worker at the end
  gint64 last_sync_us_ = 0;
};

}  // namespace korvel
