// RtspAuth: the answer to an RTSP camera's "401 Unauthorized": Basic or
// Digest (RFC 2617, MD5, with or without qop=auth) credentials for the
// Authorization header of the next requests.
//
// The challenges are the camera's and untrusted; they are read here, the
// digests and base64 come from GLib.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

struct AuthChallenge {
  enum class Scheme { kBasic, kDigest };
  Scheme scheme = Scheme::kBasic;
  std::string realm;
  std::string nonce;
  std::string opaque;
  bool qop_auth = false;  // "auth" is among the offered qop values
  bool stale = false;
};

// The challenge to answer among a 401's WWW-Authenticate values: Digest
// (algorithm MD5 or none given) before Basic. Nullopt when none of them is
// usable (another scheme or algorithm, a Digest without a nonce).
std::optional<AuthChallenge> ChooseChallenge(const std::vector<std::string>& www_authenticate);

// The Authorization header's value for one request. `nonce_count` counts the
// requests answered with this nonce (from 1); `cnonce` is the client nonce
// used when qop=auth.
std::string AuthorizationValue(const AuthChallenge& challenge, std::string_view user,
                               std::string_view password, std::string_view method,
                               std::string_view uri, unsigned nonce_count, std::string_view cnonce);

// Lower-case hex MD5 of `data`.
std::string Md5Hex(std::string_view data);

}  // namespace korvel
