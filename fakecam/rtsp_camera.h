// RtspCamera: one test camera of fakecam, an RTSP server of its own on one
// port that serves, at one mount, a test picture (moving bars, the camera's
// name and a clock) as H.264, H.265 or JPEG, or a file's video as stored;
// with a test tone if asked, over the transports and behind the credentials
// of its options. A camera with a second stream serves it at a second mount
// of the same port, with the same transports and credentials.
//
// A camera can be in three states, driven by the control commands:
//   running  - the port accepts connections and the stream is served;
//   stopped  - the port accepts connections, but every client is dropped and
//              the mount is gone (a camera whose video died);
//   refusing - the port is closed: connections are refused (a camera that is
//              switched off or unplugged).
// Its second stream can also be stopped and started alone while the port is
// open (a camera whose second encoder died).
//
// Threads: every member runs on the thread of the GLib main context the
// server is attached to (fakecam's main loop). Not copyable.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <memory>
#include <string>

#include "fakecam/camera_options.h"
#include "fakecam/rtsp_mount.h"
#include "platform/gobject_ref.h"

namespace korvel::fakecam {

class RtspCamera {
 public:
  explicit RtspCamera(CameraOptions options);
  ~RtspCamera();
  RtspCamera(const RtspCamera&) = delete;
  RtspCamera& operator=(const RtspCamera&) = delete;

  // Each returns false with a reason in *error when it cannot do its work
  // (the port is taken, the file cannot be read, say); the camera then stays
  // as it was. The camera's commands take both of its streams along.
  bool Start(std::string* error);  // -> running
  void Stop();                     // -> stopped
  void Refuse();                   // -> refusing

  // The second stream alone; starting it needs the port open.
  bool HasSubStream() const { return sub_ != nullptr; }
  bool StartSubStream(std::string* error);
  void StopSubStream();

  const CameraOptions& Options() const { return options_; }
  // rtsp://[USER:***@]ADDRESS:PORT/MOUNT: the password is never shown.
  std::string Url() const;
  std::string SubStreamUrl() const;
  const char* StateName() const;
  const char* SubStreamStateName() const;

 private:
  bool Listen(std::string* error);
  bool PrepareStreams(std::string* error);
  std::string UrlOf(const std::string& mount) const;
  void DropClients();

  CameraOptions options_;
  RtspMount main_;
  std::unique_ptr<RtspMount> sub_;            // null without a second stream
  korvel::GObjectRef<GstRTSPServer> server_;  // null while refusing
  guint source_id_ = 0;                       // the listening source in the main context
};

}  // namespace korvel::fakecam
