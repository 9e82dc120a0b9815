// Camera addresses with credentials: "rtsp://user:password@host:554/path".
// The user and password go to the stream source as properties and nowhere
// else; every text that names a camera (log lines, error texts, the screen,
// the message server's console) shows the address with its password masked:
// "rtsp://user:***@host:554/path".
//
// Where the user information lies. Operators type passwords as they are,
// not percent-encoded, so a password may hold '/', '@', ':', '?' and '#':
//
//   1. It starts right after the first "://"; an address without "://" or
//      without an '@' after it has none.
//   2. It ends at the LAST '@' of the address, so that no part of a password
//      holding '@' or '/' is ever taken for the host or the path. (A path or
//      query holding '@' behind credentials must write it as "%40".)
//   3. The user name runs to its first ':' (the password, possibly empty,
//      follows it) and holds none of "/?#[]"; otherwise there is no user
//      information: "rtsp://10.0.0.5/a@b" and "rtsp://[::1]:554/a@b" are a
//      host and a path holding '@'.
//   4. "host:port" followed by '/', '?' or '#' reads as a host and a port,
//      not as a user and a password: when the text between the user name's
//      ':' and the first of "/?#" is a port number (1 to 5 digits) and such
//      a character comes before the '@', there is no user information, so
//      "rtsp://10.0.0.5:554/a@b" stays a host, a port and a path. A password
//      made of digits and then '/', '?' or '#' ("12/ab") must therefore be
//      percent-encoded ("12%2Fab").
//
// The user and password are percent-decoded for the source; the masked
// address keeps the user name as written and replaces the password as
// written by "***". An address with a user but no ':' has no password and is
// shown whole.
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

// What replaces a password in every shown address.
inline constexpr std::string_view kMaskedPassword = "***";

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

// An address edited from its masked form. When `edited` carries "***" as its
// password and the same user name (as written) as `stored`, which has a
// password, the result is `edited` with the password of `stored`. Otherwise
// the result is `edited` as it is, and `*unresolved` (if given) tells whether
// `edited` carried the mask without a stored password of the same user to
// take.
std::string WithStoredPassword(std::string_view edited, std::string_view stored,
                               bool* unresolved = nullptr);

}  // namespace korvel
