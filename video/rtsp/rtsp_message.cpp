/*
 * Frames the bytes of a camera's TCP connection and builds and reads RTSP text. ReadRtspChunk
 * looks only at the front of the bytes given and reports one interleaved packet, a run of stray
 * line ends, a complete message or broken framing, with the count of bytes taken. An incomplete
 * front returns the default kNeedMore, so the caller reads more and calls again with the same
 * front. BuildRtspRequest, HeaderParameter and SplitRtspHostPort serve the request side.
 */
#include "video/rtsp/rtsp_message.h"

#include <algorithm>
#include <cctype>

#include "video/rtsp/ascii_text.h"

namespace korvel {
namespace {

using ascii::EqualsNoCase;
using ascii::ParseDecimal;
using ascii::Trim;

// Where the message's head ends (past its blank line), 0 while not found.
size_t HeadEnd(std::string_view text) {
  // Both CRLF and bare LF line ends are accepted: for "A\r\n\r\n" the '\n' at 2 is followed by
  // "\r\n", so the head ends at 5.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
    if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') return i + 3;
  }
  return 0;
}

// The first line: "RTSP/1.0 200 OK" or "METHOD url RTSP/1.0".
bool ParseStartLine(std::string_view line, RtspMessage* m) {
  line = Trim(line);
  if (line.substr(0, 5) == "RTSP/") {
    const size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return false;
    std::string_view rest = Trim(line.substr(sp + 1));
    const size_t sp2 = rest.find(' ');
    // A code that does not parse within the bound of 999 becomes 0 and, like any code below 100,
    // fails the line.
    const int code = ParseDecimal(Trim(rest.substr(0, sp2)), 999).value_or(0);
    if (code < 100) return false;
    m->is_response = true;
    m->status = code;
    if (sp2 != std::string_view::npos) m->reason = std::string(Trim(rest.substr(sp2 + 1)));
    return true;
  }
  const size_t sp = line.find(' ');
  if (sp == 0 || sp == std::string_view::npos) return false;
  // A method must be upper-case letters or '_', which accepts GET_PARAMETER; the request's URL is
  // not kept.
  for (char c : line.substr(0, sp)) {
    if (!std::isupper(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  m->method = std::string(line.substr(0, sp));
  return true;
}

}  // namespace

// With repeated headers the first one wins.
const std::string* RtspMessage::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsNoCase(key, name)) return &value;
  }
  return nullptr;
}

std::vector<std::string> RtspMessage::Headers(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (EqualsNoCase(key, name)) values.push_back(value);
  }
  return values;
}

RtspChunk ReadRtspChunk(std::span<const uint8_t> data) {
  RtspChunk chunk;
  if (data.empty()) return chunk;
  if (data[0] == '$') {
    if (data.size() < 4) return chunk;
    // '$', channel, then a big-endian 16-bit length: bytes '$', 0x02, 0x01, 0x00 give channel 2
    // and 256 bytes, so size is 260.
    const size_t length = (size_t{data[2]} << 8) | data[3];
    if (data.size() < 4 + length) return chunk;
    chunk.kind = RtspChunk::Kind::kPacket;
    chunk.channel = data[1];
    // The payload points into `data`, so it is valid only while the caller's buffer is.
    chunk.payload = data.subspan(4, length);
    chunk.size = 4 + length;
    return chunk;
  }
  // The head is searched only within the first kMaxRtspHeadBytes (16 KiB).
  const std::string_view text(reinterpret_cast<const char*>(data.data()),
                              std::min(data.size(), kMaxRtspHeadBytes));
  if (data[0] == '\r' || data[0] == '\n') {
    chunk.kind = RtspChunk::Kind::kBlank;
    // Every leading CR and LF is counted, so the caller skips the whole run at once.
    while (chunk.size < data.size() && (data[chunk.size] == '\r' || data[chunk.size] == '\n'))
      ++chunk.size;
    return chunk;
  }
  // A message starts with a letter; anything else breaks the framing.
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) {
    chunk.kind = RtspChunk::Kind::kBad;
    return chunk;
  }
  const size_t head_end = HeadEnd(text);
  if (head_end == 0) {
    // An unfinished head is kNeedMore until 16 KiB are buffered; past that, no blank line can fit
    // and the framing is broken.
    if (data.size() >= kMaxRtspHeadBytes) chunk.kind = RtspChunk::Kind::kBad;
    return chunk;
  }
  RtspMessage& m = chunk.message;
  std::string_view head = text.substr(0, head_end);
  size_t line_end = head.find('\n');
  if (!ParseStartLine(head.substr(0, line_end), &m)) {
    chunk.kind = RtspChunk::Kind::kBad;
    return chunk;
  }
  head.remove_prefix(line_end + 1);
  while (!head.empty()) {
    line_end = head.find('\n');
    const std::string_view line = head.substr(0, line_end);
    head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 1);
    if (Trim(line).empty()) break;
    // A line starting with a space or tab continues the header before it; with no header yet, it
    // falls through to the colon check.
    if ((line[0] == ' ' || line[0] == '\t') && !m.headers.empty()) {
      // A folded line continues the header before it.
      m.headers.back().second += ' ';
      m.headers.back().second += Trim(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // not a header: skipped
    m.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                           std::string(Trim(line.substr(colon + 1))));
  }
  size_t body = 0;
  if (const std::string* length = m.Header("Content-Length"); length != nullptr) {
    const auto parsed = ParseDecimal(Trim(*length), static_cast<int>(kMaxRtspBodyBytes));
    if (!parsed) {
      chunk.kind = RtspChunk::Kind::kBad;  // malformed, or more than a body may hold
      return chunk;
    }
    body = static_cast<size_t>(*parsed);
  }
  // The head is complete but the body is not: a fresh chunk reports kNeedMore instead of half a
  // message, and the head is parsed again next call.
  if (data.size() - head_end < body) return RtspChunk{};
  // The body comes from `data`, not the head-limited view, so it may run past kMaxRtspHeadBytes.
  m.body.assign(reinterpret_cast<const char*>(data.data()) + head_end, body);
  chunk.kind = RtspChunk::Kind::kMessage;
  chunk.size = head_end + body;
  return chunk;
}

std::string BuildRtspRequest(std::string_view method, std::string_view url, int cseq,
                             const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string text;
  text.reserve(256);
  // CSeq is always the first header, before the caller's in their order.
  text.append(method).append(" ").append(url).append(" RTSP/1.0\r\nCSeq: ");
  text.append(std::to_string(cseq)).append("\r\n");
  for (const auto& [name, value] : headers)
    text.append(name).append(": ").append(value).append("\r\n");
  text.append("\r\n");
  return text;
}

std::string HeaderParameter(std::string_view value, std::string_view key) {
  size_t start = 0;
  bool first = true;
  while (start <= value.size()) {
    const size_t end = std::min(value.find(';', start), value.size());
    const std::string_view item = Trim(value.substr(start, end - start));
    // The first item is never compared with a key: "8F3A;timeout=20" gives "8F3A" for an empty key
    // and "20" for "timeout".
    if (first) {
      if (key.empty()) return std::string(item);
      first = false;
    } else {
      const size_t eq = item.find('=');
      if (EqualsNoCase(Trim(item.substr(0, eq)), key)) {
        // A flag without '=', such as "unicast", returns empty, the same as an absent key.
        return eq == std::string_view::npos ? std::string()
                                            : std::string(Trim(item.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return {};
}

}  // namespace korvel

namespace korvel {

bool SplitRtspHostPort(std::string_view url, std::string* host, int* port) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends the user information, so an '@' within it does not cut the host.
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view port_text;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    *host = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    if (!rest.empty()) port_text = rest.substr(1);
  } else {
    const size_t colon = rest.find(':');
    *host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port_text = rest.substr(colon + 1);
  }
  if (host->empty()) return false;
  *port = 554;
  // No port, or a ':' with nothing after it, keeps 554.
  if (port_text.empty()) return true;
  const int n = ParseDecimal(Trim(port_text), 65535).value_or(0);
  // A port that fails to parse within 65535 becomes 0, and a literal 0 fails too.
  if (n == 0) return false;
  *port = n;
  return true;
}

}  // namespace korvel
