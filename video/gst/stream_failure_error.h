// StreamFailure carried by GStreamer error messages: the program's own
// receivers post their failures in an error domain of their own, with the
// StreamFailure as the code; GStreamer's RTSP source posts its standard codes
// and the camera's status, which StreamFailureOf reads the same way.
#pragma once

#include <gst/gst.h>

#include <string>

#include "video/rtsp/stream_failure.h"

namespace korvel {

GQuark StreamFailureDomain();

// Posts an error message from `element` with `failure` and the operator's `text`.
void PostStreamFailure(GstElement* element, StreamFailure failure, const std::string& text);

// Posts a warning message from `element` with `text` for the operator: the
// stream goes on (a refused keep-alive, say).
void PostStreamNotice(GstElement* element, const std::string& text);

// The text of a notice PostStreamNotice posted; false for any other message.
bool StreamNoticeOf(GstMessage* message, std::string* text);

// What an error message says happened to the stream.
StreamFailure StreamFailureOf(GstMessage* error);

}  // namespace korvel
