// Clip: the video frames of an MP4 or Matroska file with H.264 or H.265,
// read once into memory as they are stored (no decoding), for a file camera
// to serve in a loop. Meant for short clips: a file is held whole.
//
// Threads: loaded on any one thread; read-only afterwards, so it may be
// shared between the streaming threads of several media.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>
#include <vector>

namespace korvel::fakecam {

// Drops one reference of a GstMiniObject (buffer, caps, sample).
struct MiniObjectUnref {
  void operator()(void* object) const { gst_mini_object_unref(GST_MINI_OBJECT_CAST(object)); }
};
using BufferRef = std::unique_ptr<GstBuffer, MiniObjectUnref>;
using CapsRef = std::unique_ptr<GstCaps, MiniObjectUnref>;

struct Clip {
  std::string codec;  // "h264" or "h265"
  CapsRef caps;       // of the parsed frames, codec data included
  // In decoding order, stamped from 0 (the earliest time of the file).
  std::vector<BufferRef> frames;
  GstClockTime period = 0;  // one pass through the file
};

// Reads the file's first H.264/H.265 video track; nullptr with the reason in
// *error when the file cannot be read or holds no such video.
std::shared_ptr<const Clip> LoadClip(const std::string& path, std::string* error);

}  // namespace korvel::fakecam
