// SessionDescription: what an RTSP camera's DESCRIBE answer (SDP, RFC 4566)
// says about its media, as far as receiving one video stream needs: each
// media's type, payload type, encoding, clock rate, control address and
// format parameters.
//
// The lines are read by GStreamer's SDP parser (libgstsdp), the attributes
// the stream needs here. The text is the camera's and is untrusted: lines of
// any length or number are read without fault (a text of more than 4 MiB is
// refused), and what cannot be read is left out; a NUL byte ends the text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

struct SdpMedia {
  std::string type;       // "video", "audio", ... (m= line)
  int payload_type = -1;  // the first format of the m= line
  std::string encoding;   // from a=rtpmap of that format, upper-cased: "H264", "H265", "JPEG"
  int clock_rate = 0;     // from a=rtpmap; 0 when absent
  std::string control;    // a=control, as written; empty when absent
  // a=fmtp of that format: keys lower-cased, values as written
  // ("sprop-parameter-sets" -> "Z0IAH...,aM4G4g==").
  std::map<std::string, std::string> format;
};

struct SessionDescription {
  std::string control;  // the session-level a=control; empty when absent
  std::vector<SdpMedia> media;
};

// Lines end with CRLF or LF. Nullopt when there is no "v=" line.
std::optional<SessionDescription> ParseSessionDescription(std::string_view text);

// The address of a media's stream for SETUP: `control` when it is absolute
// ("rtsp://..."), `base` when it is empty or "*", otherwise `control`
// appended to `base` with one '/' between them.
std::string ResolveControl(std::string_view base, std::string_view control);

// The parameter sets of a video media, decoded from base64, without start
// codes: H.264 "sprop-parameter-sets" (comma-separated), H.265
// "sprop-vps", "sprop-sps", "sprop-pps". Malformed entries are skipped.
std::vector<std::vector<unsigned char>> ParameterSets(const SdpMedia& media);

}  // namespace korvel
