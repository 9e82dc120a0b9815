// Camera addresses with credentials: "rtsp://user:password@host:554/path".
// The user and password go to the stream source as properties and nowhere
// else; every text that names a camera (log lines, error texts, the screen)
// shows the address with its password masked: "rtsp://user:***@host:554/path".
//
// Plain functions over UTF-8 text; no Qt, no GStreamer.
#pragma once

#include <string>
#include <string_view>

namespace korvel {

struct CameraAddress {
  std::string location;  // the address without user and password
  std::string user;      // percent-decoded; empty when none
  std::string password;  // percent-decoded; empty when none
};

// Splits the user information off an address "scheme://[user[:password]@]host...".
// An address without it (or without "://") comes back whole in `location`.
CameraAddress SplitCameraAddress(std::string_view url);

// The address with its password (if any) replaced by "***".
std::string MaskedCameraAddress(std::string_view url);

// `text` with every occurrence of the address's password (as written in the
// address and percent-decoded) replaced by "***", for texts that quote what a
// stream source reported. An address without a password leaves `text` as it is.
std::string HideCameraPassword(std::string text, std::string_view url);

// `url` with the user information ("user:password@", as written) of `from`
// when `url` has none of its own; otherwise `url` as it is.
std::string WithUserInfoOf(std::string_view url, std::string_view from);

}  // namespace korvel
