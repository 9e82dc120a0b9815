// CameraOptions: what one fakecam camera serves and how, and the parsing of a
// camera's command-line argument "NAME=PORT[/MOUNT][,KEY=VALUE...]".
//
// Keys (values cannot contain commas):
//   codec=h264|h265|jpeg     what the camera encodes its test picture to
//   transport=any|udp|tcp    the RTSP lower transports it offers
//   auth=none|basic|digest   with user=U and password=P: credentials it asks for
//   audio=none|pcma|aac      an audio track too, first in the SDP
//   file=PATH                serve an H.264/H.265 file's video, looped, not re-encoded
//   size=WxH, fps=N          override --size and --fps (not with file=)
//   sub=WxH                  a second stream: the test picture at that size (codec and
//                            rate the camera's, bit rate scaled by the pixel count)
//   subfile=PATH             a second stream of a file's video, served as file= does
//   submount=/M              the second stream's mount (default MOUNT with "_sub" appended)
// The second stream is served on the camera's port with its transports and
// credentials.
#pragma once

#include <string>

namespace korvel::fakecam {

enum class Codec { kH264, kH265, kJpeg };
enum class Transport { kAny, kUdp, kTcp };
enum class Auth { kNone, kBasic, kDigest };
enum class Audio { kNone, kPcma, kAac };

struct CameraOptions {
  std::string name;  // shown in the picture
  std::string address = "127.0.0.1";
  int port = 0;
  std::string mount = "/live";
  int width = 640;
  int height = 360;
  int fps = 25;
  int bitrate_kbps = 600;
  Codec codec = Codec::kH264;
  Transport transport = Transport::kAny;
  Auth auth = Auth::kNone;
  std::string user;
  std::string password;
  Audio audio = Audio::kNone;
  std::string file;  // empty: the camera encodes its test picture
  // The second stream; none while sub_mount is empty. Its picture size, or
  // its file when sub_file is set.
  std::string sub_mount;
  int sub_width = 0;
  int sub_height = 0;
  std::string sub_file;
};

// "WxH" within 16..4096 each way.
bool ParseSize(const std::string& text, int* width, int* height);

// Parses an RTSP camera's argument over `options`, which holds the defaults
// (address, size, fps, bit rate). False with a reason in *error when the
// argument is malformed; the reason never quotes the password.
bool ParseRtspCamera(const std::string& arg, CameraOptions* options, std::string* error);
// What the camera's second stream serves: the camera's options with the
// second stream's mount, and its picture size (and a bit rate scaled to it)
// or its file. Only for a camera with a second stream.
CameraOptions SubStreamOptions(const CameraOptions& camera);

// Parses the MJPEG camera's "NAME=PORT" (no mount, no keys).
bool ParseMjpegCamera(const std::string& arg, CameraOptions* options, std::string* error);

// The argument with everything from a password's value on replaced by
// "***", for messages.
std::string MaskPassword(const std::string& arg);

}  // namespace korvel::fakecam
