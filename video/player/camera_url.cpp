#include "video/player/camera_url.h"

namespace korvel {
namespace {

constexpr std::string_view kMask = "***";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Where the parts of "scheme://userinfo@host/rest" lie; userinfo_end is npos
// when the address carries none.
struct Parts {
  size_t authority = std::string_view::npos;  // first byte after "://"
  size_t at = std::string_view::npos;         // the '@' ending the user information
};

Parts Locate(std::string_view url) {
  Parts parts;
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return parts;
  parts.authority = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", parts.authority);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  // The last '@' of the authority: a password may itself hold an '@'.
  const size_t at = url.substr(0, authority_end).rfind('@');
  if (at != std::string_view::npos && at >= parts.authority) parts.at = at;
  return parts;
}

void ReplaceAll(std::string* text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t pos = text->find(what); pos != std::string::npos;
       pos = text->find(what, pos + with.size())) {
    text->replace(pos, what.size(), with);
  }
}

}  // namespace

CameraAddress SplitCameraAddress(std::string_view url) {
  const Parts parts = Locate(url);
  CameraAddress address;
  if (parts.at == std::string_view::npos) {
    address.location = std::string(url);
    return address;
  }
  const std::string_view userinfo = url.substr(parts.authority, parts.at - parts.authority);
  const size_t colon = userinfo.find(':');
  address.user = PercentDecode(userinfo.substr(0, colon));
  if (colon != std::string_view::npos) address.password = PercentDecode(userinfo.substr(colon + 1));
  address.location =
      std::string(url.substr(0, parts.authority)) + std::string(url.substr(parts.at + 1));
  return address;
}

std::string MaskedCameraAddress(std::string_view url) {
  const Parts parts = Locate(url);
  if (parts.at == std::string_view::npos) return std::string(url);
  const std::string_view userinfo = url.substr(parts.authority, parts.at - parts.authority);
  const size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, parts.authority + colon + 1)) + std::string(kMask) +
         std::string(url.substr(parts.at));
}

std::string HideCameraPassword(std::string text, std::string_view url) {
  const Parts parts = Locate(url);
  if (parts.at == std::string_view::npos) return text;
  const std::string_view userinfo = url.substr(parts.authority, parts.at - parts.authority);
  const size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return text;
  // The whole address first, so it reads as the masked address.
  ReplaceAll(&text, url, MaskedCameraAddress(url));
  const std::string_view raw = userinfo.substr(colon + 1);
  ReplaceAll(&text, raw, kMask);
  ReplaceAll(&text, PercentDecode(raw), kMask);
  return text;
}

std::string WithUserInfoOf(std::string_view url, std::string_view from) {
  const Parts own = Locate(url);
  const Parts theirs = Locate(from);
  if (own.authority == std::string_view::npos || own.at != std::string_view::npos ||
      theirs.at == std::string_view::npos) {
    return std::string(url);
  }
  return std::string(url.substr(0, own.authority)) +
         std::string(from.substr(theirs.authority, theirs.at + 1 - theirs.authority)) +
         std::string(url.substr(own.authority));
}

}  // namespace korvel
