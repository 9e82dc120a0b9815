// FrameSlot: the newest decoded frame of a player, handed from the appsink's
// streaming thread to the GUI thread that paints it.
//
// Threads: Put() is called on a streaming thread, Take() and Clear() on the
// GUI thread; the slot is guarded by its own mutex. The image shares the
// GStreamer buffer's memory (no copy) and keeps the buffer alive.
#pragma once

#include <gst/gst.h>

#include <QImage>

#include "platform/thread_annotations.h"

namespace korvel {

class FrameSlot {
 public:
  // The newest frame, with the monotonic time (us) its encoded form reached
  // the program (0 when not noted) and a number that changes with every
  // frame stored.
  struct Frame {
    QImage image;
    gint64 arrival_us = 0;
    quint64 sequence = 0;
  };

  // Stores the sample's BGRx frame as the newest one. Returns false when the
  // sample holds no usable frame.
  bool Put(GstSample* sample, gint64 arrival_us = 0);
  QImage Take() const { return TakeFrame().image; }
  Frame TakeFrame() const;
  void Clear();

 private:
  mutable Mutex mutex_;
  Frame latest_ KORVEL_GUARDED_BY(mutex_);
};

}  // namespace korvel
