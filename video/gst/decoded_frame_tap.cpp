/*
 * Keeps the latest buffer passing a pad, with its caps and its stream time, and converts it to an
 * RGB32 QImage on request. Watch installs a pad probe that holds a shared_ptr to the tap; OnProbe
 * swaps in each buffer and records caps and TIME segments under the mutex. Image, StreamTimeNs and
 * DurationNs read that state from other threads. Every method swaps references under the lock and
 * drops the old ones after releasing it.
 */
#include "video/gst/decoded_frame_tap.h"

#include <gst/video/video.h>

#include <memory>

namespace korvel {
namespace {

// QImage::Format_RGB32 holds 0xffRRGGBB words in the machine's byte order.
constexpr GstVideoFormat kImageFormat =
    G_BYTE_ORDER == G_LITTLE_ENDIAN ? GST_VIDEO_FORMAT_BGRx : GST_VIDEO_FORMAT_xRGB;

// The picture larger than any camera sends (8K and some); a bigger one is
// not converted.
constexpr int kMaxSide = 8192;

// Deleters for unique_ptr, so that every early return in Convert unmaps, frees or unrefs what it
// had already set up.
struct FrameUnmap {
  void operator()(GstVideoFrame* frame) const { gst_video_frame_unmap(frame); }
};
struct ConverterFree {
  void operator()(GstVideoConverter* converter) const { gst_video_converter_free(converter); }
};
struct BufferUnref {
  void operator()(GstBuffer* buffer) const { gst_buffer_unref(buffer); }
};

QImage Convert(GstBuffer* buffer, GstCaps* caps) {
  GstVideoInfo in_info;
  if (!gst_video_info_from_caps(&in_info, caps)) return {};
  const int width = GST_VIDEO_INFO_WIDTH(&in_info);
  const int height = GST_VIDEO_INFO_HEIGHT(&in_info);
  // Zero, negative or oversized dimensions give a null image before anything is mapped.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return {};
  GstVideoFrame in_frame;
  if (!gst_video_frame_map(&in_frame, &in_info, buffer, GST_MAP_READ)) return {};
  const std::unique_ptr<GstVideoFrame, FrameUnmap> in_mapped(&in_frame);

  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return {};
  GstVideoInfo out_info;
  gst_video_info_set_format(&out_info, kImageFormat, static_cast<guint>(width),
                            static_cast<guint>(height));
  // The converter changes only the format and the size.
  GST_VIDEO_INFO_FPS_N(&out_info) = GST_VIDEO_INFO_FPS_N(&in_info);
  GST_VIDEO_INFO_FPS_D(&out_info) = GST_VIDEO_INFO_FPS_D(&in_info);
  // Stride and size come from the QImage, so the converter writes rows at the image's own line
  // padding.
  out_info.stride[0] = static_cast<gint>(image.bytesPerLine());
  out_info.size = static_cast<gsize>(image.sizeInBytes());
  // Wraps the image's own pixels without a free callback, so the converter writes straight into
  // `image`. out_buffer and out_mapped are declared after `image` and are released before it.
  const std::unique_ptr<GstBuffer, BufferUnref> out_buffer(gst_buffer_new_wrapped_full(
      GstMemoryFlags(0), image.bits(), out_info.size, 0, out_info.size, nullptr, nullptr));
  GstVideoFrame out_frame;
  if (!gst_video_frame_map(&out_frame, &out_info, out_buffer.get(), GST_MAP_WRITE)) return {};
  const std::unique_ptr<GstVideoFrame, FrameUnmap> out_mapped(&out_frame);
  const std::unique_ptr<GstVideoConverter, ConverterFree> converter(
      gst_video_converter_new(&in_info, &out_info, nullptr));
  if (!converter) return {};
  gst_video_converter_frame(converter.get(), &in_frame, &out_frame);
  return image;
}

}  // namespace

DecodedFrameTap::~DecodedFrameTap() { Clear(); }

void DecodedFrameTap::Watch(const std::shared_ptr<DecodedFrameTap>& tap, GstPad* pad) {
  {
    MutexLock lock(tap->mutex_);
    // Until a SEGMENT event arrives, stream times come from this default TIME segment.
    gst_segment_init(&tap->segment_, GST_FORMAT_TIME);
  }
  gst_pad_add_probe(
      pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
      [](GstPad* probed, GstPadProbeInfo* info, gpointer data) {
        // `data` is the heap shared_ptr made below; the destroy callback deletes it when the probe
        // goes, and that releases the probe's hold on the tap.
        return OnProbe(probed, info, static_cast<std::shared_ptr<DecodedFrameTap>*>(data)->get());
      },
      new std::shared_ptr<DecodedFrameTap>(tap),
      [](gpointer data) { delete static_cast<std::shared_ptr<DecodedFrameTap>*>(data); });
}

void DecodedFrameTap::Clear() {
  GstBuffer* buffer = nullptr;
  GstCaps* caps = nullptr;
  {
    MutexLock lock(mutex_);
    // The references are taken out under the lock and dropped after it.
    buffer = std::exchange(buffer_, nullptr);
    caps = std::exchange(caps_, nullptr);
    stream_time_ns_ = -1;
  }
  if (buffer != nullptr) gst_buffer_unref(buffer);
  if (caps != nullptr) gst_caps_unref(caps);
}

gint64 DecodedFrameTap::StreamTimeNs() const {
  MutexLock lock(mutex_);
  // -1 while no buffer is held, even if a time was recorded.
  return buffer_ != nullptr ? stream_time_ns_ : -1;
}

gint64 DecodedFrameTap::DurationNs() const {
  MutexLock lock(mutex_);
  // -1 when there is no buffer or it carries no valid duration.
  if (buffer_ == nullptr || !GST_BUFFER_DURATION_IS_VALID(buffer_)) return -1;
  return static_cast<gint64>(GST_BUFFER_DURATION(buffer_));
}

QImage DecodedFrameTap::Image(gint64* stream_time_ns) const {
  GstBuffer* buffer = nullptr;
  GstCaps* caps = nullptr;
  gint64 time = -1;
  {
    MutexLock lock(mutex_);
    if (buffer_ == nullptr || caps_ == nullptr) return {};
    // Own references let the conversion run outside the lock while the probe goes on replacing
    // buffer_ and caps_.
    buffer = gst_buffer_ref(buffer_);
    caps = gst_caps_ref(caps_);
    time = stream_time_ns_;
  }
  QImage image = Convert(buffer, caps);
  gst_buffer_unref(buffer);
  gst_caps_unref(caps);
  // The time is the one read together with the buffer that was converted, so it matches that
  // picture.
  if (stream_time_ns != nullptr) *stream_time_ns = time;
  return image;
}

GstPadProbeReturn DecodedFrameTap::OnProbe(GstPad*, GstPadProbeInfo* info, gpointer self) {
  auto* tap = static_cast<DecodedFrameTap*>(self);
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    // The probe's buffer gets an extra reference for the tap; the one it replaces is dropped after
    // the lock.
    GstBuffer* buffer = gst_buffer_ref(GST_PAD_PROBE_INFO_BUFFER(info));
    GstBuffer* old = nullptr;
    {
      MutexLock lock(tap->mutex_);
      const GstClockTime pts = GST_BUFFER_PTS(buffer);
      // PTS is mapped through the last TIME segment; a buffer without PTS records -1.
      tap->stream_time_ns_ = GST_CLOCK_TIME_IS_VALID(pts)
                                 ? static_cast<gint64>(gst_segment_to_stream_time(
                                       &tap->segment_, GST_FORMAT_TIME, pts))
                                 : -1;
      if (tap->stream_time_ns_ == static_cast<gint64>(GST_CLOCK_TIME_NONE))
        tap->stream_time_ns_ = -1;
      old = std::exchange(tap->buffer_, buffer);
    }
    if (old != nullptr) gst_buffer_unref(old);
    return GST_PAD_PROBE_OK;
  }
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
      GstCaps* caps = nullptr;
      gst_event_parse_caps(event, &caps);
      GstCaps* old = nullptr;
      {
        MutexLock lock(tap->mutex_);
        // gst_event_parse_caps gives no reference of its own, so the tap takes one before storing
        // the caps.
        old = std::exchange(tap->caps_, gst_caps_ref(caps));
      }
      if (old != nullptr) gst_caps_unref(old);
      break;
    }
    case GST_EVENT_SEGMENT: {
      const GstSegment* segment = nullptr;
      gst_event_parse_segment(event, &segment);
      // Segments in other formats are ignored and the previous TIME segment stays in use.
      if (segment->format == GST_FORMAT_TIME) {
        MutexLock lock(tap->mutex_);
        gst_segment_copy_into(segment, &tap->segment_);
      }
      break;
    }
    default:
      break;
  }
  // Buffers and events of every kind pass on unchanged.
  return GST_PAD_PROBE_OK;
}

}  // namespace korvel
