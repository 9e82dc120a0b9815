// The bytes of a camera's RTSP connection over TCP, as read: RTSP messages
// (the camera's answers, or its own requests) and RTP/RTCP packets
// interleaved between them ("$", channel, 16-bit length, packet).
//
// Everything here is the camera's and untrusted: a message's head is read
// up to kMaxHeadBytes and its body up to kMaxBodyBytes; what breaks the
// framing is reported, never read past.
//
// Plain C++ over bytes: no Qt, no GStreamer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel {

struct RtspMessage {
  bool is_response = false;
  int status = 0;      // a response's status code
  std::string reason;  // a response's reason phrase
  std::string method;  // a request's method (the camera's own request)
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
  std::string body;

  // The first value of the header `name` (case-insensitive); null if absent.
  const std::string* Header(std::string_view name) const;
  // Every value of the header `name`, in order.
  std::vector<std::string> Headers(std::string_view name) const;
};

struct RtspChunk {
  enum class Kind {
    kNeedMore,  // the front of the bytes is not complete yet
    kPacket,    // an interleaved packet: `channel`, `payload`
    kMessage,   // an RTSP message: `message`
    kBlank,     // stray line ends between messages: `size` bytes to skip
    kBad,       // bytes that are neither: the connection cannot go on
  };
  Kind kind = Kind::kNeedMore;
  size_t size = 0;  // bytes taken from the front (kPacket, kMessage)
  uint8_t channel = 0;
  std::span<const uint8_t> payload;  // into the bytes given
  RtspMessage message;
};

inline constexpr size_t kMaxRtspHeadBytes = 16 * 1024;
inline constexpr size_t kMaxRtspBodyBytes = 256 * 1024;

// What the front of `data` holds.
RtspChunk ReadRtspChunk(std::span<const uint8_t> data);

// "METHOD url RTSP/1.0\r\nCSeq: n\r\n<headers>\r\n" with each header as
// "Name: value".
std::string BuildRtspRequest(std::string_view method, std::string_view url, int cseq,
                             const std::vector<std::pair<std::string, std::string>>& headers);

// The value of `key` among the ';'-separated parameters of a header such as
// Session ("12345678;timeout=60") or Transport ("RTP/AVP/TCP;interleaved=0-1");
// empty when absent. The first item (before any ';') is returned for an empty `key`.
std::string HeaderParameter(std::string_view value, std::string_view key);

}  // namespace korvel

namespace korvel {

// The host and port of "rtsp://[user@]host[:port][/path]" (an IPv6 host in
// brackets, returned without them; port 554 when none). False when the
// address has no host or a bad port.
bool SplitRtspHostPort(std::string_view url, std::string* host, int* port);

}  // namespace korvel
