// Who may use the control interface. Without a token (the default, on
// loopback) every request may, as long as it names the server by address
// or as localhost (a page that reached it through a name of its own, by
// rebinding that name to loopback, is refused) and, from a browser, comes
// from the server's own page. With a token, a request carries it as
// "Authorization: Bearer TOKEN" or in the cookie that "?token=TOKEN" sets
// once for the console page. Over TLS the page's origin is https://HOST.
#pragma once

#include <string>
#include <string_view>

#include "msgserver/http_server.h"

namespace korvel::msgserver {

inline constexpr const char* kTokenCookie = "korvel_control";

enum class Access {
  kAllowed,
  kAllowedByQuery,  // the token came as ?token=: set the cookie
  kNoToken,         // 401
  kForeignOrigin,   // 403: another host's page or name
};

Access CheckAccess(const HttpRequest& request, const std::string& token);

// 127.0.0.0/8, ::1 or localhost: an address reached from this machine only.
bool IsLoopbackAddress(const std::string& address);

// Equal texts, compared in time that does not depend on where they differ.
bool TokensEqual(std::string_view a, std::string_view b);

// A token of at least 8 characters, each a letter, digit or one of
// "-._~+/=" (so that it travels in a header and a cookie as it is).
bool IsUsableToken(std::string_view token);

// Reads a token from a file (surrounding white space dropped). False, with
// the reason, for an unreadable file or an empty token.
bool ReadTokenFile(const std::string& path, std::string* token, std::string* error);

}  // namespace korvel::msgserver
