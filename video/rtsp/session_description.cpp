#include "video/rtsp/session_description.h"

#include <array>
#include <cstddef>

#include "video/rtsp/ascii_text.h"

namespace korvel {
namespace {

using ascii::EqualsNoCase;
using ascii::IsSpace;
using ascii::ParseDecimal;
using ascii::StartsWithNoCase;
using ascii::ToLower;
using ascii::ToUpper;
using ascii::Trim;

// The next whitespace-separated word of `*s`, removed from it; empty at the end.
std::string_view NextWord(std::string_view* s) {
  *s = Trim(*s);
  std::size_t end = 0;
  while (end < s->size() && !IsSpace((*s)[end])) ++end;
  std::string_view word = s->substr(0, end);
  s->remove_prefix(end);
  return word;
}

// A decimal number of at most `max`; nullopt for anything else (sign, junk,
// overflow).
constexpr int kMaxPayloadType = 127;
constexpr int kMaxClockRate = 1'000'000'000;

// "m=<type> <port> <proto> <fmt> ...": the payload type is the first format.
SdpMedia ParseMediaLine(std::string_view value) {
  SdpMedia media;
  media.type = std::string(NextWord(&value));
  NextWord(&value);  // port
  NextWord(&value);  // proto
  media.payload_type = ParseDecimal(NextWord(&value), kMaxPayloadType).value_or(-1);
  return media;
}

// "<pt> <encoding>/<clock>[/<channels>]", applied when <pt> is the media's.
void ParseRtpmap(std::string_view value, SdpMedia* media) {
  std::optional<int> pt = ParseDecimal(NextWord(&value), kMaxPayloadType);
  if (!pt || *pt != media->payload_type) return;
  std::string_view format = NextWord(&value);
  std::size_t slash = format.find('/');
  std::string_view encoding = format.substr(0, slash);
  media->encoding.clear();
  for (char c : encoding) media->encoding.push_back(ToUpper(c));
  media->clock_rate = 0;
  if (slash != std::string_view::npos) {
    std::string_view clock = format.substr(slash + 1);
    clock = clock.substr(0, clock.find('/'));
    media->clock_rate = ParseDecimal(clock, kMaxClockRate).value_or(0);
  }
}

// "<pt> key=value;key=value": keys lower-cased, both trimmed; a value is what
// follows the first '=' (base64 padding keeps its own '=').
void ParseFmtp(std::string_view value, SdpMedia* media) {
  std::optional<int> pt = ParseDecimal(NextWord(&value), kMaxPayloadType);
  if (!pt || *pt != media->payload_type) return;
  while (!value.empty()) {
    std::size_t semicolon = value.find(';');
    std::string_view item = value.substr(0, semicolon);
    value.remove_prefix(semicolon == std::string_view::npos ? value.size() : semicolon + 1);
    std::size_t equals = item.find('=');
    std::string_view key = Trim(item.substr(0, equals));
    if (key.empty()) continue;
    std::string lower_key;
    lower_key.reserve(key.size());
    for (char c : key) lower_key.push_back(ToLower(c));
    std::string_view param =
        equals == std::string_view::npos ? std::string_view() : Trim(item.substr(equals + 1));
    media->format[std::move(lower_key)] = std::string(param);
  }
}

// One "a=<name>[:<value>]" line, of the session (`media` null) or of a media.
void ParseAttribute(std::string_view attribute, SessionDescription* sdp, SdpMedia* media) {
  std::size_t colon = attribute.find(':');
  if (colon == std::string_view::npos) return;  // a flag such as "a=recvonly"
  std::string_view name = Trim(attribute.substr(0, colon));
  std::string_view value = Trim(attribute.substr(colon + 1));
  if (EqualsNoCase(name, "control")) {
    (media ? media->control : sdp->control) = std::string(value);
  } else if (media && EqualsNoCase(name, "rtpmap")) {
    ParseRtpmap(value, media);
  } else if (media && EqualsNoCase(name, "fmtp")) {
    ParseFmtp(value, media);
  }
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with optional padding; whitespace is ignored. Nullopt for a
// character outside the alphabet, data after padding, or a dangling sextet.
std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text) {
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned bits = 0;
  int bit_count = 0;
  int sextets = 0;
  bool padding = false;
  for (char c : text) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    int v = Base64Value(c);
    if (v < 0 || padding) return std::nullopt;
    bits = ((bits << 6) | static_cast<unsigned>(v)) & 0xFFFFFF;
    bit_count += 6;
    ++sextets;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<unsigned char>((bits >> bit_count) & 0xFF));
    }
  }
  if (sextets % 4 == 1) return std::nullopt;
  return out;
}

// Decodes each comma-separated entry of `list`, appending the non-empty ones.
void AppendDecoded(std::string_view list, std::vector<std::vector<unsigned char>>* sets) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    std::optional<std::vector<unsigned char>> decoded = DecodeBase64(entry);
    if (decoded && !decoded->empty()) sets->push_back(std::move(*decoded));
  }
}

}  // namespace

std::optional<SessionDescription> ParseSessionDescription(std::string_view text) {
  SessionDescription sdp;
  bool has_version = false;
  while (!text.empty()) {
    std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    line = Trim(line);
    if (line.size() < 2 || line[1] != '=') continue;
    std::string_view value = line.substr(2);
    switch (line[0]) {
      case 'v':
        has_version = true;
        break;
      case 'm':
        sdp.media.push_back(ParseMediaLine(value));
        break;
      case 'a':
        ParseAttribute(value, &sdp, sdp.media.empty() ? nullptr : &sdp.media.back());
        break;
      default:
        break;
    }
  }
  if (!has_version) return std::nullopt;
  return sdp;
}

std::string ResolveControl(std::string_view base, std::string_view control) {
  if (control.empty() || control == "*") return std::string(base);
  if (StartsWithNoCase(control, "rtsp://") || StartsWithNoCase(control, "rtsps://")) {
    return std::string(control);
  }
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!control.empty() && control.front() == '/') control.remove_prefix(1);
  std::string url(base);
  url += '/';
  url += control;
  return url;
}

std::vector<std::vector<unsigned char>> ParameterSets(const SdpMedia& media) {
  // Looked up by key whatever the encoding: an H.264 media carries only the
  // first, an H.265 media only the other three.
  static constexpr std::array<const char*, 4> kKeys = {"sprop-parameter-sets", "sprop-vps",
                                                       "sprop-sps", "sprop-pps"};
  std::vector<std::vector<unsigned char>> sets;
  for (const char* key : kKeys) {
    auto it = media.format.find(key);
    if (it != media.format.end()) AppendDecoded(it->second, &sets);
  }
  return sets;
}

}  // namespace korvel
