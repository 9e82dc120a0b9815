/*
 * Turns a 401 response's WWW-Authenticate values into the credentials for the next request's
 * Authorization header. ChooseChallenge runs each value through ParseChallenges, which splits it
 * at commas outside quotes, starts a RawChallenge at each scheme token and fills it through
 * ApplyParam and Unquote; it then returns the first usable MD5 Digest challenge, or else the first
 * Basic one. AuthorizationValue then builds either a base64 "user:password" or the MD5 Digest
 * response from colon-joined fields, quoting each value it writes. GLib supplies the MD5 and
 * base64.
 */
#include "video/rtsp/rtsp_auth.h"

#include <glib.h>

#include <cstddef>
#include <cstdio>
#include <initializer_list>

#include "video/rtsp/ascii_text.h"

namespace korvel {
namespace {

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
      // Skipping the escaped character keeps an escaped quote from closing the string and an
      // escaped comma from splitting it.
      ++i;  // the escaped character, whatever it is
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      items.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  // The condition always holds, so the text after the last comma is always added: "" gives one
  // empty item and "a," gives "a" and "". Callers trim and skip empty items.
  if (start <= value.size()) items.push_back(value.substr(start));
  return items;
}

// A parameter's value: a quoted string without its quotes and escapes (up to
// its closing quote), or a bare token.
std::string Unquote(std::string_view value) {
  value = Trim(value);
  // A value without an opening quote is kept as a bare token, spaces trimmed.
  if (value.empty() || value.front() != '"') return std::string(value);
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    char c = value[i];
    // Text after the closing quote is dropped. An unterminated string runs to the end, and a lone
    // trailing backslash is kept as written.
    if (c == '"') break;
    if (c == '\\' && i + 1 < value.size()) c = value[++i];
    out.push_back(c);
  }
  return out;
}

// One challenge as written: its scheme and named parameters.
struct RawChallenge {
  // Points into the caller's header string, which must outlive this challenge; ChooseChallenge's
  // argument does.
  std::string_view scheme;
  bool has_algorithm = false;
  std::string algorithm;
  AuthChallenge parsed;
  // Tracked apart from the nonce's text so that a nonce given as "" can still be refused by
  // IsUsableDigest.
  bool has_nonce = false;
};

bool IsTokenChar(char c) { return !IsSpace(c) && c != '=' && c != ',' && c != '"'; }

// "name=value" into `challenge`; other text (a token68) is ignored.
void ApplyParam(std::string_view item, RawChallenge* challenge) {
  std::size_t end = 0;
  while (end < item.size() && IsTokenChar(item[end])) ++end;
  std::string_view name = item.substr(0, end);
  std::string_view rest = Trim(item.substr(end));
  // An item without '=' after its name, such as a token68, changes nothing.
  if (name.empty() || rest.empty() || rest.front() != '=') return;
  std::string value = Unquote(rest.substr(1));
  AuthChallenge& c = challenge->parsed;
  // A parameter given twice keeps its last value, and unknown names are ignored.
  if (EqualsNoCase(name, "realm")) {
    c.realm = std::move(value);
  } else if (EqualsNoCase(name, "nonce")) {
    c.nonce = std::move(value);
    challenge->has_nonce = true;
  } else if (EqualsNoCase(name, "opaque")) {
    c.opaque = std::move(value);
  } else if (EqualsNoCase(name, "stale")) {
    // Only "true", in any case, sets stale; "FALSE" and anything else clear it.
    c.stale = EqualsNoCase(Trim(value), "true");
  } else if (EqualsNoCase(name, "algorithm")) {
    challenge->has_algorithm = true;
    challenge->algorithm = std::move(value);
  } else if (EqualsNoCase(name, "qop")) {
    // Reset first, so a later qop without "auth" undoes an earlier one. "auth-int" alone leaves it
    // false.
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
    // A name followed by '=' is a parameter. Any other leading token starts a challenge: in
    // `Digest realm="b"`, "Digest" is followed by `realm="b"`, which is then applied as that
    // challenge's first parameter.
    bool starts_scheme = end > 0 && (after.empty() || after.front() != '=');
    if (starts_scheme) {
      out->push_back(RawChallenge{});
      out->back().scheme = item.substr(0, end);
      open = true;
      if (!after.empty()) ApplyParam(after, &out->back());
    } else if (open) {
      // Parameters that come before any scheme in this value are dropped.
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
    // Drops tab as well as CR, LF and DEL.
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
  // GLib returns a newly allocated lower-case hex string, freed once it has been copied.
  gchar* hex = g_compute_checksum_for_data(
      G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

std::optional<AuthChallenge> ChooseChallenge(const std::vector<std::string>& www_authenticate) {
  std::vector<RawChallenge> challenges;
  for (const std::string& value : www_authenticate) ParseChallenges(value, &challenges);
  // The search runs across all values in order, so a Digest challenge wins even when a Basic one
  // comes earlier.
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
      // Only the realm is kept for Basic; nonce, opaque, qop and stale stay at their defaults.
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
    // Encodes the raw bytes of "user:password"; the method, URI and counters play no part.
    const std::string pair = Join({user, password});
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
    std::string value = std::string("Basic ") + encoded;
    g_free(encoded);
    return value;
  }
  // The hashes take the raw values; quoting and escaping apply only to the header text built
  // below.
  std::string ha1 = Md5Hex(Join({user, challenge.realm, password}));
  std::string ha2 = Md5Hex(Join({method, uri}));
  char nc[9];
  // Eight lower-case hex digits, as in "nc": a count of 12 gives "0000000c".
  std::snprintf(nc, sizeof(nc), "%08x", nonce_count);
  // With qop the response is MD5 of HA1:nonce:nc:cnonce:auth:HA2; without it, MD5 of
  // HA1:nonce:HA2, and nc and cnonce are left out.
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
