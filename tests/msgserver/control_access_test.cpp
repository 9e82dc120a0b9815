// Who may use the control port: the token's forms (header, cookie, the
// page's ?token= that sets the cookie), refusals of other sites' pages and
// names, and the helpers behind them.
#include "msgserver/control_access.h"

#include <gtest/gtest.h>

#include <fstream>

#include "msgserver/control_handler.h"
#include "tests/support/scratch_folder.h"

namespace korvel::msgserver {
namespace {

// A token that passes IsUsableToken, as Helpers checks; the wrong bearer below differs from it
// only in the last character.
constexpr const char* kToken = "s3cret-Token_42";

// A GET of /status with the given headers and query; header names are written in lower case in
// every case here.
HttpRequest Request(std::map<std::string, std::string> headers,
                    std::map<std::string, std::string> query = {}) {
  HttpRequest r;
  r.method = "GET";
  r.path = "/status";
  r.headers = std::move(headers);
  r.query = std::move(query);
  return r;
}

// With an empty token no token is asked for, and only loopback host names (an address, localhost,
// bracketed ::1) with a matching or absent origin pass. With a token it may come as a Bearer
// header, as the named cookie among others, or as ?token=, which gives kAllowedByQuery instead of
// kAllowed; a foreign origin is refused even with the right cookie.
TEST(ControlAccess, TokenFormsAndOrigins) {
  const std::string cookie = std::string(kTokenCookie) + "=" + kToken;
  const struct {
    const char* what;
    std::string token;
    HttpRequest request;
    Access expected;
  } cases[] = {
      {"no token, no headers", "", Request({}), Access::kAllowed},
      {"no token, by address", "", Request({{"host", "127.0.0.1:12544"}}), Access::kAllowed},
      {"no token, localhost", "", Request({{"host", "localhost:12544"}}), Access::kAllowed},
      {"no token, IPv6", "", Request({{"host", "[::1]:12544"}}), Access::kAllowed},
      {"no token, own page", "",
       Request({{"host", "127.0.0.1:12544"}, {"origin", "http://127.0.0.1:12544"}}),
       Access::kAllowed},
      {"no token, a name rebound to loopback", "", Request({{"host", "evil.example:12544"}}),
       Access::kForeignOrigin},
      {"no token, another site's page", "",
       Request({{"host", "127.0.0.1:12544"}, {"origin", "http://evil.example"}}),
       Access::kForeignOrigin},
      {"token, none given", kToken, Request({{"host", "10.0.0.5:12544"}}), Access::kNoToken},
      {"token, bearer", kToken, Request({{"authorization", std::string("Bearer ") + kToken}}),
       Access::kAllowed},
      {"token, wrong bearer", kToken, Request({{"authorization", "Bearer s3cret-Token_43"}}),
       Access::kNoToken},
      {"token, bearer prefix of it", kToken, Request({{"authorization", "Bearer s3cret"}}),
       Access::kNoToken},
      {"token, basic", kToken, Request({{"authorization", std::string("Basic ") + kToken}}),
       Access::kNoToken},
      {"token, cookie", kToken, Request({{"cookie", "a=b; " + cookie + "; c=d"}}),
       Access::kAllowed},
      {"token, other cookie", kToken, Request({{"cookie", std::string("x=") + kToken}}),
       Access::kNoToken},
      {"token, query", kToken, Request({}, {{"token", kToken}}), Access::kAllowedByQuery},
      {"token, wrong query", kToken, Request({}, {{"token", "nope"}}), Access::kNoToken},
      {"token, another site's page", kToken,
       Request({{"host", "10.0.0.5:12544"}, {"origin", "http://evil.example"}, {"cookie", cookie}}),
       Access::kForeignOrigin},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckAccess(c.request, c.token), c.expected) << c.what;
}

TEST(ControlAccess, Helpers) {
  // TokensEqual needs equal length and content: a changed character, a prefix, an extension and
  // the empty string all differ from "abc", while two empty strings are equal.
  EXPECT_TRUE(TokensEqual("abc", "abc"));
  EXPECT_TRUE(TokensEqual("", ""));
  for (const char* other : {"abd", "ab", "abcd", "", "xbc"}) {
    EXPECT_FALSE(TokensEqual("abc", other)) << other;
  }
  for (const char* ok : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) {
    EXPECT_TRUE(IsLoopbackAddress(ok)) << ok;
  }
  for (const char* not_ok : {"0.0.0.0", "10.0.0.5", "::", "127.evil.example", "", "128.0.0.1"}) {
    EXPECT_FALSE(IsLoopbackAddress(not_ok)) << not_ok;
  }
  EXPECT_TRUE(IsUsableToken(kToken));
  // Refused: a five-character token, one with spaces, one with a semicolon, and one with non-ASCII
  // letters though long enough.
  for (const char* bad : {"short", "has space 123", "semi;colon12", "кириллица12"}) {
    EXPECT_FALSE(IsUsableToken(bad)) << bad;
  }
}

TEST(ControlAccess, ReadsTheTokenFile) {
  const ScratchFolder dir("msgserver-token-");
  const std::string path = (dir.path() / "token").string();
  std::string token, error;
  // Leading spaces and the trailing newline are trimmed; a file of blank lines, a 5000-byte file
  // and a missing file each fail.
  std::ofstream(path) << "  " << kToken << "\n";
  ASSERT_TRUE(ReadTokenFile(path, &token, &error)) << error;
  EXPECT_EQ(token, kToken);
  std::ofstream(path) << "\n \n";
  EXPECT_FALSE(ReadTokenFile(path, &token, &error));
  std::ofstream(path) << std::string(5000, 'a');
  EXPECT_FALSE(ReadTokenFile(path, &token, &error));
  EXPECT_FALSE(ReadTokenFile((dir.path() / "missing").string(), &token, &error));
}

// The handler with a token: 401 without it; ?token= on the page answers a
// redirect that sets an HttpOnly, SameSite=Strict cookie.
TEST(ControlAccess, HandlerRefusesOrSetsTheCookie) {
  const ScratchFolder data("msgserver-access-");
  SeedData seed;
  std::string error;
  // The handler needs a MessageServer, built here from the demo seed file named by
  // KORVEL_MSGSERVER_DEMO_SEED, with its data in the scratch folder.
  ASSERT_TRUE(LoadSeedFile(KORVEL_MSGSERVER_DEMO_SEED, &seed, &error)) << error;
  ServerOptions o;
  o.data_folder = data.path().string();
  o.verbosity = 0;
  MessageServer server(o, std::move(seed));
  const HttpServer::Handler handle = MakeControlHandler(server, kToken);

  EXPECT_EQ(handle(Request({})).status, 401);
  HttpRequest page = Request({}, {{"token", kToken}});
  page.path = "/";
  const HttpResponse redirect = handle(page);
  EXPECT_EQ(redirect.status, 303);
  // Headers are copied into a map to look them up by name; a repeated name would keep its first
  // value.
  std::map<std::string, std::string> headers(redirect.headers.begin(), redirect.headers.end());
  // The redirect goes to "/" with no query, so the token is no longer in the page's address once
  // the cookie is set.
  EXPECT_EQ(headers["Location"], "/");
  EXPECT_EQ(headers["Set-Cookie"],
            std::string(kTokenCookie) + "=" + kToken + "; Path=/; HttpOnly; SameSite=Strict");
  HttpRequest with_cookie = Request({{"cookie", std::string(kTokenCookie) + "=" + kToken}});
  // With the cookie /status answers 200 and / serves the HTML page.
  EXPECT_EQ(handle(with_cookie).status, 200);
  with_cookie.path = "/";
  EXPECT_EQ(handle(with_cookie).content_type, "text/html; charset=utf-8");
}

// The scheme's name of "Authorization: Bearer TOKEN" counts in any case.
TEST(ControlAccess, BearerInAnyCase) {
  const struct {
    std::string authorization;
    Access expected;
  } cases[] = {
      {std::string("Bearer ") + kToken, Access::kAllowed},
      {std::string("bearer ") + kToken, Access::kAllowed},
      {std::string("BEARER ") + kToken, Access::kAllowed},
      {std::string("bEaReR  ") + kToken + " ", Access::kAllowed},
      {std::string("Bearer\t") + kToken, Access::kAllowed},
      {std::string("Bearer") + kToken, Access::kNoToken},
      {std::string("Bearers ") + kToken, Access::kNoToken},
      {std::string("Bear ") + kToken, Access::kNoToken},
      {"bearer", Access::kNoToken},
      {"bearer ", Access::kNoToken},
      {"BEARER s3cret-token_42", Access::kNoToken},  // the token keeps its case
  };
  // The scheme is matched regardless of case, with one or more spaces or a tab before the token
  // and trailing space ignored; no separator, a longer or shorter scheme or a missing token is
  // refused, and the token is compared with its case.
  for (const auto& c : cases) {
    EXPECT_EQ(CheckAccess(Request({{"authorization", c.authorization}}), kToken), c.expected)
        << c.authorization;
  }
}

// Over TLS the server's own page has the origin https://HOST.
TEST(ControlAccess, OriginOverTls) {
  const struct {
    bool secure;
    const char* origin;
    Access expected;
  } cases[] = {
      {true, "https://127.0.0.1:12544", Access::kAllowed},
      {true, "http://127.0.0.1:12544", Access::kForeignOrigin},
      {false, "https://127.0.0.1:12544", Access::kForeignOrigin},
      {true, "https://evil.example", Access::kForeignOrigin},
  };
  for (const auto& c : cases) {
    HttpRequest r = Request({{"host", "127.0.0.1:12544"}, {"origin", c.origin}});
    r.secure = c.secure;
    EXPECT_EQ(CheckAccess(r, ""), c.expected) << c.secure << " " << c.origin;
  }
}

}  // namespace
}  // namespace korvel::msgserver
