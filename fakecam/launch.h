// The launch description of an RTSP camera's media: the test picture encoded
// as the camera's codec, or a file's video fed in by an appsrc, and the audio
// test tone when asked for. The audio is payloader pay0 (first in the SDP),
// the video the next one.
//
// Only numbers and fixed words go into a description; texts (the camera's
// name, a file's path) are set as properties of the named elements below.
#pragma once

#include <string>

#include "fakecam/camera_options.h"

namespace korvel::fakecam {

// The textoverlay showing the camera's name; absent without the Pango plugin.
inline constexpr char kNameOverlay[] = "camera_name";
// The appsrc a file camera's video is pushed into.
inline constexpr char kClipSource[] = "clip";

// `clip_codec` is "h264" or "h265" for a file camera, empty otherwise.
// Returns "" with the reason in *error when an element it needs is not
// installed.
std::string LaunchDescription(const CameraOptions& options, const std::string& clip_codec,
                              std::string* error);

}  // namespace korvel::fakecam
