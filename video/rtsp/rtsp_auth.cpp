#include "video/rtsp/rtsp_auth.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "video/rtsp/ascii_text.h"

namespace korvel {
namespace {

// ---- MD5 (RFC 1321) ----

constexpr std::array<uint32_t, 64> kMd5Sine = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left-rotation amounts, four per round.
constexpr std::array<int, 16> kMd5Shift = {7, 12, 17, 22, 5, 9,  14, 20,
                                           4, 11, 16, 23, 6, 10, 15, 21};

uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Mixes one 64-byte block into `state`.
void Md5Block(const unsigned char* block, std::array<uint32_t, 4>* state) {
  std::array<uint32_t, 16> m;
  for (std::size_t i = 0; i < 16; ++i) {
    m[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
           static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  }
  uint32_t a = (*state)[0], b = (*state)[1], c = (*state)[2], d = (*state)[3];
  for (std::size_t i = 0; i < 64; ++i) {
    uint32_t f;
    std::size_t g;
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    uint32_t rotated = RotateLeft(a + f + kMd5Sine[i] + m[g], kMd5Shift[(i / 16) * 4 + i % 4]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  (*state)[0] += a;
  (*state)[1] += b;
  (*state)[2] += c;
  (*state)[3] += d;
}

// ---- Base64 (standard alphabet, padded) ----

std::string Base64(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    std::size_t n = data.size() - i < 3 ? data.size() - i : 3;
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (n > 1) v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    if (n > 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i + 2]));
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(n > 2 ? kAlphabet[v & 63] : '=');
  }
  return out;
}

// ---- WWW-Authenticate ----

using ascii::EqualsNoCase;
using ascii::IsSpace;
using ascii::ToLower;
using ascii::Trim;

// The items of a header value between commas that are outside quoted strings.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view value) {
  std::vector<std::string_view> items;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quoted && c == '\\') {
      ++i;  // the escaped character, whatever it is
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      items.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start <= value.size()) items.push_back(value.substr(start));
  return items;
}

// A parameter's value: a quoted string without its quotes and escapes (up to
// its closing quote), or a bare token.
std::string Unquote(std::string_view value) {
  value = Trim(value);
  if (value.empty() || value.front() != '"') return std::string(value);
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    char c = value[i];
    if (c == '"') break;
    if (c == '\\' && i + 1 < value.size()) c = value[++i];
    out.push_back(c);
  }
  return out;
}

// One challenge as written: its scheme and named parameters.
struct RawChallenge {
  std::string_view scheme;
  bool has_algorithm = false;
  std::string algorithm;
  AuthChallenge parsed;
  bool has_nonce = false;
};

bool IsTokenChar(char c) { return !IsSpace(c) && c != '=' && c != ',' && c != '"'; }

// "name=value" into `challenge`; other text (a token68) is ignored.
void ApplyParam(std::string_view item, RawChallenge* challenge) {
  std::size_t end = 0;
  while (end < item.size() && IsTokenChar(item[end])) ++end;
  std::string_view name = item.substr(0, end);
  std::string_view rest = Trim(item.substr(end));
  if (name.empty() || rest.empty() || rest.front() != '=') return;
  std::string value = Unquote(rest.substr(1));
  AuthChallenge& c = challenge->parsed;
  if (EqualsNoCase(name, "realm")) {
    c.realm = std::move(value);
  } else if (EqualsNoCase(name, "nonce")) {
    c.nonce = std::move(value);
    challenge->has_nonce = true;
  } else if (EqualsNoCase(name, "opaque")) {
    c.opaque = std::move(value);
  } else if (EqualsNoCase(name, "stale")) {
    c.stale = EqualsNoCase(Trim(value), "true");
  } else if (EqualsNoCase(name, "algorithm")) {
    challenge->has_algorithm = true;
    challenge->algorithm = std::move(value);
  } else if (EqualsNoCase(name, "qop")) {
    c.qop_auth = false;
    for (std::string_view option : SplitOutsideQuotes(value)) {
      if (EqualsNoCase(Trim(option), "auth")) c.qop_auth = true;
    }
  }
}

// The challenges of one value. An item that opens with a token not followed
// by '=' starts a new challenge with that scheme ("Basic realm=..., Digest
// realm=..."); the other items are parameters of the challenge before them.
void ParseChallenges(std::string_view value, std::vector<RawChallenge>* out) {
  bool open = false;
  for (std::string_view item : SplitOutsideQuotes(value)) {
    item = Trim(item);
    if (item.empty()) continue;
    std::size_t end = 0;
    while (end < item.size() && IsTokenChar(item[end])) ++end;
    std::string_view after = Trim(item.substr(end));
    bool starts_scheme = end > 0 && (after.empty() || after.front() != '=');
    if (starts_scheme) {
      out->push_back(RawChallenge{});
      out->back().scheme = item.substr(0, end);
      open = true;
      if (!after.empty()) ApplyParam(after, &out->back());
    } else if (open) {
      ApplyParam(item, &out->back());
    }
  }
}

bool IsUsableDigest(const RawChallenge& c) {
  return EqualsNoCase(c.scheme, "digest") && c.has_nonce && !c.parsed.nonce.empty() &&
         (!c.has_algorithm || EqualsNoCase(Trim(c.algorithm), "md5"));
}

// `value` as a quoted string: '"' and '\' escaped; control characters (a CR
// or LF would end the header line) dropped.
std::string Quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) out.push_back(':');
    first = false;
    out += part;
  }
  return out;
}

}  // namespace

std::string Md5Hex(std::string_view data) {
  std::array<uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t full = data.size() / 64 * 64;
  for (std::size_t i = 0; i < full; i += 64) Md5Block(bytes + i, &state);

  // The tail, a 0x80 byte, zeros up to 56 mod 64, and the length in bits
  // (little-endian, modulo 2^64).
  std::array<unsigned char, 128> tail{};
  std::size_t rest = data.size() - full;
  for (std::size_t i = 0; i < rest; ++i) tail[i] = bytes[full + i];
  tail[rest] = 0x80;
  std::size_t tail_size = rest < 56 ? 64 : 128;
  uint64_t bit_length = static_cast<uint64_t>(data.size()) * 8;
  for (std::size_t i = 0; i < 8; ++i) {
    tail[tail_size - 8 + i] = static_cast<unsigned char>(bit_length >> (8 * i));
  }
  for (std::size_t i = 0; i < tail_size; i += 64) Md5Block(tail.data() + i, &state);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (uint32_t word : state) {
    for (int i = 0; i < 4; ++i) {
      unsigned byte = (word >> (8 * i)) & 0xFF;
      hex.push_back(kHex[byte >> 4]);
      hex.push_back(kHex[byte & 15]);
    }
  }
  return hex;
}

std::optional<AuthChallenge> ChooseChallenge(const std::vector<std::string>& www_authenticate) {
  std::vector<RawChallenge> challenges;
  for (const std::string& value : www_authenticate) ParseChallenges(value, &challenges);
  for (const RawChallenge& c : challenges) {
    if (IsUsableDigest(c)) {
      AuthChallenge chosen = c.parsed;
      chosen.scheme = AuthChallenge::Scheme::kDigest;
      return chosen;
    }
  }
  for (const RawChallenge& c : challenges) {
    if (EqualsNoCase(c.scheme, "basic")) {
      AuthChallenge chosen;
      chosen.scheme = AuthChallenge::Scheme::kBasic;
      chosen.realm = c.parsed.realm;
      return chosen;
    }
  }
  return std::nullopt;
}

std::string AuthorizationValue(const AuthChallenge& challenge, std::string_view user,
                               std::string_view password, std::string_view method,
                               std::string_view uri, unsigned nonce_count,
                               std::string_view cnonce) {
  if (challenge.scheme == AuthChallenge::Scheme::kBasic) {
    return "Basic " + Base64(Join({user, password}));
  }
  std::string ha1 = Md5Hex(Join({user, challenge.realm, password}));
  std::string ha2 = Md5Hex(Join({method, uri}));
  char nc[9];
  std::snprintf(nc, sizeof(nc), "%08x", nonce_count);
  std::string response = challenge.qop_auth
                             ? Md5Hex(Join({ha1, challenge.nonce, nc, cnonce, "auth", ha2}))
                             : Md5Hex(Join({ha1, challenge.nonce, ha2}));

  std::string value = "Digest username=" + Quoted(user) + ", realm=" + Quoted(challenge.realm) +
                      ", nonce=" + Quoted(challenge.nonce) + ", uri=" + Quoted(uri) +
                      ", response=" + Quoted(response);
  if (!challenge.opaque.empty()) value += ", opaque=" + Quoted(challenge.opaque);
  if (challenge.qop_auth) {
    value += ", qop=auth, nc=";
    value += nc;
    value += ", cnonce=" + Quoted(cnonce);
  }
  return value;
}

}  // namespace korvel
