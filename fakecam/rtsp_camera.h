// RtspCamera: one test camera of fakecam, an RTSP server of its own on one
// port that serves, at one mount, a test picture (moving bars, the camera's
// name and a clock) as H.264, H.265 or JPEG, or a file's video as stored;
// with a test tone if asked, over the transports and behind the credentials
// of its options.
//
// A camera can be in three states, driven by the control commands:
//   running  - the port accepts connections and the stream is served;
//   stopped  - the port accepts connections, but every client is dropped and
//              the mount is gone (a camera whose video died);
//   refusing - the port is closed: connections are refused (a camera that is
//              switched off or unplugged).
//
// Threads: every member runs on the thread of the GLib main context the
// server is attached to (fakecam's main loop), except OnMediaConfigure, which
// runs where the server makes a media and only reads what Start set before
// mounting. Not copyable.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <memory>
#include <string>

#include "fakecam/camera_options.h"
#include "fakecam/clip.h"
#include "video/gst/gobject_ref.h"

namespace korvel::fakecam {

class RtspCamera {
 public:
  explicit RtspCamera(CameraOptions options);
  ~RtspCamera();
  RtspCamera(const RtspCamera&) = delete;
  RtspCamera& operator=(const RtspCamera&) = delete;

  // Each returns false with a reason in *error when it cannot do its work
  // (the port is taken, the file cannot be read, say); the camera then stays
  // as it was.
  bool Start(std::string* error);  // -> running
  void Stop();                     // -> stopped
  void Refuse();                   // -> refusing

  const CameraOptions& Options() const { return options_; }
  // rtsp://[USER:***@]ADDRESS:PORT/MOUNT: the password is never shown.
  std::string Url() const;
  const char* StateName() const;

 private:
  static void OnMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer self);
  bool Listen(std::string* error);
  void NewFactory(const std::string& description);
  void DropClients();

  CameraOptions options_;
  std::shared_ptr<const Clip> clip_;          // a file camera's frames, once read
  korvel::GObjectRef<GstRTSPServer> server_;  // null while refusing
  korvel::GObjectRef<GstRTSPMediaFactory> factory_;
  guint source_id_ = 0;  // the listening source in the main context
  bool mounted_ = false;
};

}  // namespace korvel::fakecam
