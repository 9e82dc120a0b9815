// RtspMount: one stream of an RTSP camera, served at one mount of the
// camera's server: the test picture encoded, or a file's video as stored,
// with the options' audio, transports and viewer role. A camera has one for
// its main stream and one for its second stream, if any.
//
// Threads: every member runs on the thread of fakecam's main loop, except
// OnMediaConfigure, which runs where the server makes a media and only reads
// what Prepare set before the first Mount. Not copyable.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <memory>
#include <string>

#include "fakecam/camera_options.h"
#include "fakecam/clip.h"
#include "platform/gobject_ref.h"

namespace korvel::fakecam {

// The role a camera's credentials carry; a mount of a camera with
// credentials lets that role in.
inline constexpr char kViewerRole[] = "viewer";

class RtspMount {
 public:
  // `options.mount` is where it is served.
  explicit RtspMount(CameraOptions options);
  RtspMount(const RtspMount&) = delete;
  RtspMount& operator=(const RtspMount&) = delete;

  // Reads the file and makes the launch description, once; false with the
  // reason in *error when the file cannot be read or an element is missing.
  bool Prepare(std::string* error);
  // Serves a fresh factory at the mount (after Prepare); nothing when mounted.
  void Mount(GstRTSPServer* server);
  // Takes the mount away and drops the clients playing it.
  void Unmount(GstRTSPServer* server);

  bool Mounted() const { return mounted_; }
  const CameraOptions& Options() const { return options_; }

 private:
  static void OnMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer self);

  CameraOptions options_;
  std::string description_;           // empty until prepared
  std::shared_ptr<const Clip> clip_;  // a file stream's frames, once read
  GObjectRef<GstRTSPMediaFactory> factory_;
  bool mounted_ = false;
};

}  // namespace korvel::fakecam
