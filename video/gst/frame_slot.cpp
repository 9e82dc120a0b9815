/*
 * Wraps each BGRx sample's buffer, mapped for reading, in a QImage without a copy. The image's
 * cleanup callback owns both the buffer reference and the mapping, so the buffer lives as long as
 * any copy of the image. Put replaces the newest frame under the mutex, TakeFrame copies it out,
 * and Clear drops it.
 */
#include "video/gst/frame_slot.h"

#include <gst/video/video.h>

namespace korvel {
namespace {

struct MappedFrame {
  GstBuffer* buffer;
  GstMapInfo map;
};

void ReleaseFrame(void* data) {
  auto* frame = static_cast<MappedFrame*>(data);
  gst_buffer_unmap(frame->buffer, &frame->map);
  gst_buffer_unref(frame->buffer);
  delete frame;
}

}  // namespace

bool FrameSlot::Put(GstSample* sample, gint64 arrival_us) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  GstVideoInfo info;
  if (buffer == nullptr || caps == nullptr || !gst_video_info_from_caps(&info, caps) ||
      GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx) {
    return false;
  }
  auto* frame = new MappedFrame{gst_buffer_ref(buffer), {}};
  if (!gst_buffer_map(frame->buffer, &frame->map, GST_MAP_READ)) {
    gst_buffer_unref(frame->buffer);
    delete frame;
    return false;
  }
  const int width = GST_VIDEO_INFO_WIDTH(&info);
  const int height = GST_VIDEO_INFO_HEIGHT(&info);
  const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  // A mapping shorter than stride times height would let the image read past its end.
  if (frame->map.size < static_cast<gsize>(stride) * static_cast<gsize>(height)) {
    ReleaseFrame(frame);
    return false;
  }
  // BGRx bytes are 0xffRRGGBB words on a little-endian machine: Format_RGB32.
  QImage image(frame->map.data, width, height, stride, QImage::Format_RGB32, ReleaseFrame, frame);
  MutexLock lock(mutex_);
  latest_.image = std::move(image);
  latest_.arrival_us = arrival_us;
  ++latest_.sequence;
  return true;
}

FrameSlot::Frame FrameSlot::TakeFrame() const {
  MutexLock lock(mutex_);
  return latest_;
}

void FrameSlot::Clear() {
  // old is destroyed after the lock, so the buffer is released outside the mutex; sequence is left
  // as it was.
  QImage old;
  MutexLock lock(mutex_);
  std::swap(old, latest_.image);
  latest_.arrival_us = 0;
}

}  // namespace korvel
