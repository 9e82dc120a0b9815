#include "platform/camera_url.h"

namespace korvel {
namespace {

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

// Where the parts of "scheme://user:password@host/rest" lie (the rule in
// the header); `at` is npos when the address carries no user information,
// `colon` is npos when it carries no password.
struct Parts {
  size_t authority = std::string_view::npos;  // first byte after "://"
  size_t at = std::string_view::npos;         // the '@' ending the user information
  size_t colon = std::string_view::npos;      // the ':' ending the user name
};

bool IsPortNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Parts Locate(std::string_view url) {
  Parts parts;
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return parts;
  parts.authority = scheme_end + 3;
  const size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < parts.authority) return parts;
  const std::string_view userinfo = url.substr(parts.authority, at - parts.authority);
  const size_t colon = userinfo.find(':');
  const std::string_view user = userinfo.substr(0, colon);
  if (user.find_first_of("/?#[]") != std::string_view::npos) return parts;
  if (colon != std::string_view::npos) {
    const size_t delimiter = userinfo.find_first_of("/?#", colon + 1);
    if (delimiter != std::string_view::npos &&
        IsPortNumber(userinfo.substr(colon + 1, delimiter - colon - 1))) {
      return parts;  // host:port, then a path, query or fragment holding '@'
    }
    parts.colon = parts.authority + colon;
  }
  parts.at = at;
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
  const size_t user_end = parts.colon == std::string_view::npos ? parts.at : parts.colon;
  address.user = PercentDecode(url.substr(parts.authority, user_end - parts.authority));
  if (parts.colon != std::string_view::npos) {
    address.password = PercentDecode(url.substr(parts.colon + 1, parts.at - parts.colon - 1));
  }
  address.location =
      std::string(url.substr(0, parts.authority)) + std::string(url.substr(parts.at + 1));
  return address;
}

std::string MaskedCameraAddress(std::string_view url) {
  const Parts parts = Locate(url);
  if (parts.colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, parts.colon + 1)) + std::string(kMaskedPassword) +
         std::string(url.substr(parts.at));
}

std::string HideCameraPassword(std::string text, std::string_view url) {
  const Parts parts = Locate(url);
  if (parts.colon == std::string_view::npos) return text;
  // The whole address first, so it reads as the masked address.
  ReplaceAll(&text, url, MaskedCameraAddress(url));
  const std::string_view raw = url.substr(parts.colon + 1, parts.at - parts.colon - 1);
  ReplaceAll(&text, raw, kMaskedPassword);
  ReplaceAll(&text, PercentDecode(raw), kMaskedPassword);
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

std::string WithStoredPassword(std::string_view edited, std::string_view stored, bool* unresolved) {
  if (unresolved != nullptr) *unresolved = false;
  const Parts own = Locate(edited);
  if (own.colon == std::string_view::npos ||
      edited.substr(own.colon + 1, own.at - own.colon - 1) != kMaskedPassword) {
    return std::string(edited);
  }
  const Parts theirs = Locate(stored);
  const std::string_view own_user = edited.substr(own.authority, own.colon - own.authority);
  if (theirs.colon == std::string_view::npos ||
      stored.substr(theirs.authority, theirs.colon - theirs.authority) != own_user) {
    if (unresolved != nullptr) *unresolved = true;
    return std::string(edited);
  }
  return std::string(edited.substr(0, own.colon)) +
         std::string(stored.substr(theirs.colon, theirs.at - theirs.colon)) +
         std::string(edited.substr(own.at));
}

}  // namespace korvel
