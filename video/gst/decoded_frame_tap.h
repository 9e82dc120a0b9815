// DecodedFrameTap: keeps the last decoded picture that passed a pad, at the
// resolution it was decoded, for snapshots and for stepping through a file.
//
// The display pipelines scale each frame to its tile before the widget sees
// it; a snapshot must have the camera's own resolution instead. The tap sits
// on the scaler's input and holds a reference to the newest buffer there
// (no copy), with its caps and its time in the stream. Holding one buffer
// costs the decoder one buffer of its pool, as a sink's last frame does.
//
// Threads: the probe runs on the streaming thread; the readers on any thread
// (the GUI thread in practice). The probe holds a reference to the tap, so
// a pipeline torn down in the background never reaches a freed tap.
#pragma once

#include <gst/gst.h>

#include <QImage>
#include <memory>

#include "platform/thread_annotations.h"

namespace korvel {

class DecodedFrameTap {
 public:
  DecodedFrameTap() = default;
  ~DecodedFrameTap();
  DecodedFrameTap(const DecodedFrameTap&) = delete;
  DecodedFrameTap& operator=(const DecodedFrameTap&) = delete;

  // Starts watching `pad` (a sink pad that receives raw video) for `tap`;
  // the watch ends with the pad.
  static void Watch(const std::shared_ptr<DecodedFrameTap>& tap, GstPad* pad);
  // Forgets the picture.
  void Clear();

  // The newest picture's time in the stream (ns), or -1 when there is none
  // or it carries no time.
  gint64 StreamTimeNs() const;
  // Its duration (ns) when the buffer tells, else -1.
  gint64 DurationNs() const;
  // The newest picture converted to 32-bit RGB at its own size; a null
  // image when there is none or it cannot be converted.
  QImage Image(gint64* stream_time_ns = nullptr) const;

 private:
  static GstPadProbeReturn OnProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);

  mutable Mutex mutex_;
  GstBuffer* buffer_ KORVEL_GUARDED_BY(mutex_) = nullptr;
  GstCaps* caps_ KORVEL_GUARDED_BY(mutex_) = nullptr;
  GstSegment segment_ KORVEL_GUARDED_BY(mutex_){};
  gint64 stream_time_ns_ KORVEL_GUARDED_BY(mutex_) = -1;
};

}  // namespace korvel
