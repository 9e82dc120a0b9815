#include "video/rtsp/session_description.h"

#include <glib.h>
#include <gst/sdp/gstsdpmessage.h>

#include <array>
#include <cstddef>
#include <memory>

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
// Far more than a camera's answer holds (its body is bounded when read).
constexpr std::size_t kMaxSessionDescriptionBytes = 4 << 20;

// A string of the parsed message; empty for none.
std::string_view Text(const gchar* text) { return text == nullptr ? std::string_view() : text; }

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
void ApplyAttribute(const GstSDPAttribute* attribute, SessionDescription* sdp, SdpMedia* media) {
  if (attribute == nullptr || attribute->value == nullptr) return;
  const std::string_view name = Trim(Text(attribute->key));
  const std::string_view value = Trim(attribute->value);
  if (EqualsNoCase(name, "control")) {
    (media ? media->control : sdp->control) = std::string(value);
  } else if (media && EqualsNoCase(name, "rtpmap")) {
    ParseRtpmap(value, media);
  } else if (media && EqualsNoCase(name, "fmtp")) {
    ParseFmtp(value, media);
  }
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Standard base64 with optional padding; whitespace is ignored. Nullopt for a
// character outside the alphabet, data after padding, or a dangling sextet
// (GLib's decoder skips what it cannot read, so the text is checked first).
std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text) {
  std::string sextets;
  bool padding = false;
  for (char c : text) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    if (!IsBase64Char(c) || padding) return std::nullopt;
    sextets.push_back(c);
  }
  if (sextets.size() % 4 == 1) return std::nullopt;
  if (sextets.empty()) return std::vector<unsigned char>();
  sextets.append((4 - sextets.size() % 4) % 4, '=');
  gsize size = 0;
  guchar* bytes = g_base64_decode(sextets.c_str(), &size);
  std::vector<unsigned char> out(bytes, bytes + size);
  g_free(bytes);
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
  if (text.size() > kMaxSessionDescriptionBytes) return std::nullopt;
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new(&message) != GST_SDP_OK) return std::nullopt;
  std::unique_ptr<GstSDPMessage, decltype(&gst_sdp_message_free)> owned(message,
                                                                        gst_sdp_message_free);
  gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()),
                               static_cast<guint>(text.size()), message);
  if (gst_sdp_message_get_version(message) == nullptr) return std::nullopt;
  SessionDescription sdp;
  for (guint i = 0; i < gst_sdp_message_attributes_len(message); ++i) {
    ApplyAttribute(gst_sdp_message_get_attribute(message, i), &sdp, nullptr);
  }
  sdp.media.reserve(gst_sdp_message_medias_len(message));
  for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
    const GstSDPMedia* from = gst_sdp_message_get_media(message, i);
    SdpMedia& media = sdp.media.emplace_back();
    media.type = Text(gst_sdp_media_get_media(from));
    if (gst_sdp_media_formats_len(from) > 0) {
      media.payload_type =
          ParseDecimal(Text(gst_sdp_media_get_format(from, 0)), kMaxPayloadType).value_or(-1);
    }
    for (guint j = 0; j < gst_sdp_media_attributes_len(from); ++j) {
      ApplyAttribute(gst_sdp_media_get_attribute(from, j), &sdp, &media);
    }
  }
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
