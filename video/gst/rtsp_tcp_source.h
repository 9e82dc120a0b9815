// RtspTcpSource: a camera's H.264/H.265 stream received over RTSP on one TCP
// connection by the program's own client (video/rtsp/), in one thread that
// reads the connection, depayloads and pushes whole access units.
//
// GStreamer's RTSP source passes every RTP packet through its RTP manager
// (session bookkeeping, SSRC and payload demuxers), a depayloader and a
// buffer of its own, packet by packet. This element reads the connection in
// large chunks and creates one buffer per frame
// (bench/video/rtsp_receive_bench.cpp measures its cost).
//
// Once the camera plays, the element adds its "src" pad with caps
// video/x-h264 or video/x-h265 (byte-stream, one access unit per buffer),
// times as the RTP timestamps say (see RtpDepayloader), on the pipeline's
// running time. It raises an error with a StreamFailure (see
// stream_failure_error.h) when the camera cannot be reached or refuses, with
// kNotH264OrH265 when the camera's video is neither H.264 nor H.265 (another
// receiver must be used), and an end of stream when the camera closes the
// connection while playing. The password goes into the credentials and into
// no text.
#pragma once

#include <gst/gst.h>

#include <string>

namespace korvel {

// A new element (a floating reference) for `location` (an rtsp:// address
// without user information) with the given credentials (may be empty).
GstElement* NewRtspTcpSource(const std::string& location, const std::string& user,
                             const std::string& password);

}  // namespace korvel
