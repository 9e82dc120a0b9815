#include "msgserver/control_access.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace korvel::msgserver {
namespace {

constexpr size_t kMaxTokenFile = 4096;

std::string Header(const HttpRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The value of cookie `name` in a Cookie header; empty when absent.
std::string_view CookieValue(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    const size_t semi = cookies.find(';');
    const std::string_view pair = Trim(cookies.substr(0, semi));
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    if (semi == std::string_view::npos) break;
    cookies.remove_prefix(semi + 1);
  }
  return {};
}

// The host part of a Host header value ("127.0.0.1:12544", "[::1]:80").
std::string_view HostName(std::string_view host) {
  if (host.starts_with('[')) return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

// An address or localhost: a name that no other party's DNS can point here.
bool IsLocalName(std::string_view name) {
  if (name == "localhost" || name.starts_with('[')) return true;
  if (name.empty()) return false;
  for (char c : name) {
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The token of "Bearer TOKEN"; the scheme's name is matched in any case, as
// HTTP's authentication schemes are.
bool BearerToken(std::string_view authorization, std::string_view* token) {
  constexpr std::string_view kScheme = "bearer";
  authorization = Trim(authorization);
  if (authorization.size() <= kScheme.size() ||
      (authorization[kScheme.size()] != ' ' && authorization[kScheme.size()] != '\t')) {
    return false;
  }
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return false;
  }
  *token = Trim(authorization.substr(kScheme.size()));
  return true;
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
  if (address == "localhost") return true;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool TokensEqual(std::string_view a, std::string_view b) {
  const size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

bool IsUsableToken(std::string_view token) {
  if (token.size() < 8) return false;
  for (unsigned char c : token) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("-._~+/=").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  }
  return true;
}

Access CheckAccess(const HttpRequest& r, const std::string& token) {
  const std::string host = Header(r, "host");
  const std::string origin = Header(r, "origin");
  // A browser names the page a request comes from: only the server's own.
  if (!origin.empty() && origin != (r.secure ? "https://" : "http://") + host) {
    return Access::kForeignOrigin;
  }
  if (token.empty()) {
    return host.empty() || IsLocalName(HostName(host)) ? Access::kAllowed : Access::kForeignOrigin;
  }
  std::string_view bearer;
  if (BearerToken(Header(r, "authorization"), &bearer) && TokensEqual(bearer, token)) {
    return Access::kAllowed;
  }
  const std::string cookies = Header(r, "cookie");
  if (TokensEqual(CookieValue(cookies, kTokenCookie), token)) return Access::kAllowed;
  auto q = r.query.find("token");
  if (q != r.query.end() && TokensEqual(q->second, token)) return Access::kAllowedByQuery;
  return Access::kNoToken;
}

bool ReadTokenFile(const std::string& path, std::string* token, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the token file " + path;
    return false;
  }
  std::string text(kMaxTokenFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxTokenFile) {
    *error = "the token file " + path + " is larger than 4 KiB";
    return false;
  }
  *token = std::string(Trim(text));
  if (token->empty()) {
    *error = "the token file " + path + " holds no token";
    return false;
  }
  return true;
}

}  // namespace korvel::msgserver
