/*
 * Table-driven tests of the three functions declared in rtsp_auth.h. Md5HexTest checks known
 * digests at lengths around the hash's block size. ChooseChallengeTest feeds groups of
 * WWW-Authenticate values, covering case, quoting, several challenges per value, fallback to Basic
 * and junk, and compares every field of the chosen challenge. The AuthorizationValueTest cases
 * check exact Digest and Basic header values, including escaping and the removal of CR and LF.
 */
#include "video/rtsp/rtsp_auth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvel {
namespace {

using Scheme = AuthChallenge::Scheme;

TEST(Md5HexTest, MatchesReferenceVectors) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Lengths either side of where the padding needs a second block.
      {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
      {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
      {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
      {std::string(1000, 'x'), "398533d48111e9f664b1f64cb10c4b63"},
  };
  // Reports the input's size, not its text, since some inputs are up to 1000 bytes long.
  for (const Case& c : cases) EXPECT_EQ(Md5Hex(c.input), c.hex) << c.input.size() << " bytes";
}

struct ChoiceCase {
  const char* name;
  std::vector<std::string> values;
  // With nullopt, the remaining fields are not checked.
  std::optional<Scheme> scheme;  // nullopt: no usable challenge
  // Each case lists only its leading fields, so trailing ones default to empty strings and false.
  const char* realm = "";
  const char* nonce = "";
  const char* opaque = "";
  bool qop_auth = false;
  bool stale = false;
};

TEST(ChooseChallengeTest, PicksTheUsableChallenge) {
  // Notable cases: "stale=FALSE" gives false; in "digest then basic in one value", "Basic" opens a
  // second challenge instead of becoming a parameter; in "junk", `"Digest nonce=x` has no leading
  // token and the bare parameters have no scheme, so nothing is chosen; in "unterminated quote",
  // the nonce runs to the value's end.
  const ChoiceCase cases[] = {
      {"digest with everything",
       {R"(Digest realm="x", nonce="y", algorithm=MD5, qop="auth,auth-int", opaque="z", )"
        R"(stale=FALSE)"},
       Scheme::kDigest,
       "x",
       "y",
       "z",
       true,
       false},
      {"basic only", {R"(Basic realm="IP Camera")"}, Scheme::kBasic, "IP Camera"},
      {"digest preferred over an earlier basic",
       {R"(Basic realm="a")", R"(Digest realm="b", nonce="c")"},
       Scheme::kDigest,
       "b",
       "c"},
      {"two challenges in one value",
       {R"(Basic realm="a", Digest realm="b", nonce="c", qop="auth")"},
       Scheme::kDigest,
       "b",
       "c",
       "",
       true},
      {"digest then basic in one value",
       {R"(Digest realm="b", nonce="c", Basic realm="a")"},
       Scheme::kDigest,
       "b",
       "c"},
      {"names case-insensitive, tokens unquoted, stale",
       {R"(DIGEST REALM=cam, Nonce=n1, ALGORITHM=md5, Stale=true, QOP=auth)"},
       Scheme::kDigest,
       "cam",
       "n1",
       "",
       true,
       true},
      {"escapes and commas inside quotes",
       {R"(Digest realm="a \"b\", c\\d", nonce="n,2")"},
       Scheme::kDigest,
       R"(a "b", c\d)",
       "n,2"},
      {"spaces around the equals sign",
       {R"(Digest realm = "r" , nonce = "n")"},
       Scheme::kDigest,
       "r",
       "n"},
      {"auth-int only is no qop=auth",
       {R"(Digest realm="r", nonce="n", qop="auth-int")"},
       Scheme::kDigest,
       "r",
       "n"},
      {"md5-sess falls back to basic",
       {R"(Digest realm="r", nonce="n", algorithm=MD5-sess)", R"(Basic realm="b")"},
       Scheme::kBasic,
       "b"},
      {"sha-256 skipped for a later md5 digest",
       {R"(Digest realm="r", nonce="n1", algorithm=SHA-256)",
        R"(Digest realm="r", nonce="n2", algorithm="MD5")"},
       Scheme::kDigest,
       "r",
       "n2"},
      {"digest without nonce falls back to basic",
       {R"(Digest realm="r")", R"(Basic realm="b")"},
       Scheme::kBasic,
       "b"},
      {"digest without nonce alone", {R"(Digest realm="r")"}, std::nullopt},
      {"sha-256 alone", {R"(Digest realm="r", nonce="n", algorithm=SHA-256)"}, std::nullopt},
      {"other scheme", {R"(Negotiate abc==)", "NTLM"}, std::nullopt},
      {"nothing", {}, std::nullopt},
      {"junk", {"", ",,,", "=\"", "\"Digest nonce=x", "realm=\"r\", nonce=\"n\""}, std::nullopt},
      {"unterminated quote", {R"(Digest realm="r", nonce="abc)"}, Scheme::kDigest, "r", "abc"},
  };
  for (const ChoiceCase& c : cases) {
    // Labels any failure with the case's name, since every case runs in the same test.
    SCOPED_TRACE(c.name);
    std::optional<AuthChallenge> chosen = ChooseChallenge(c.values);
    // ASSERT returns from the whole test, so a presence mismatch stops the cases after it.
    ASSERT_EQ(chosen.has_value(), c.scheme.has_value());
    if (!chosen) continue;
    EXPECT_EQ(chosen->scheme, *c.scheme);
    EXPECT_EQ(chosen->realm, c.realm);
    EXPECT_EQ(chosen->nonce, c.nonce);
    EXPECT_EQ(chosen->opaque, c.opaque);
    EXPECT_EQ(chosen->qop_auth, c.qop_auth);
    EXPECT_EQ(chosen->stale, c.stale);
  }
}

TEST(AuthorizationValueTest, DigestWithQopMatchesTheHttpDigestExample) {
  // Both "auth" and "auth-int" are offered, so qop_auth is set and the response takes the qop
  // form.
  std::optional<AuthChallenge> challenge =
      ChooseChallenge({R"(Digest realm="testrealm@host.com", qop="auth,auth-int", )"
                       R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
                       R"(opaque="5ccc069c403ebaf9f0171e9517f40e41")"});
  ASSERT_TRUE(challenge);
  // A nonce count of 1 is written as nc=00000001, after opaque.
  EXPECT_EQ(AuthorizationValue(*challenge, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", 1,
                               "0a4f113b"),
            R"(Digest username="Mufasa", realm="testrealm@host.com", )"
            R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", uri="/dir/index.html", )"
            R"(response="6629fae49393a05397450978507c4ef1", )"
            R"(opaque="5ccc069c403ebaf9f0171e9517f40e41", qop=auth, nc=00000001, )"
            R"(cnonce="0a4f113b")");
}

TEST(AuthorizationValueTest, DigestWithoutQop) {
  // Built by hand with qop_auth false, so the response is MD5 of HA1:nonce:HA2.
  AuthChallenge challenge;
  challenge.scheme = Scheme::kDigest;
  challenge.realm = "IP Camera(C1234)";
  challenge.nonce = "4e6a4d7a4e6a4d7a";
  // The cnonce "unused" must not appear in the output, nor must qop, nc or opaque.
  EXPECT_EQ(AuthorizationValue(challenge, "admin", "12345", "DESCRIBE",
                               "rtsp://192.168.1.64:554/Streaming/Channels/101", 1, "unused"),
            "Digest username=\"admin\", realm=\"IP Camera(C1234)\", nonce=\"4e6a4d7a4e6a4d7a\", "
            R"(uri="rtsp://192.168.1.64:554/Streaming/Channels/101", )"
            R"(response="0b283130e8443f7b0b70d93d00e0f412")");
}

TEST(AuthorizationValueTest, DigestHashesRawValuesAndEscapesQuotedOnes) {
  std::optional<AuthChallenge> challenge =
      ChooseChallenge({R"(Digest realm="Hik\\Vision", nonce="abc", qop=auth)"});
  ASSERT_TRUE(challenge);
  // The quote in the user name is escaped only in the header, the colon in the password goes into
  // HA1 as written, and a count of 12 gives nc=0000000c.
  EXPECT_EQ(AuthorizationValue(*challenge, "ad\"min", "pa:ss", "SETUP",
                               "rtsp://10.0.0.5/live/trackID=1", 12, "f00d"),
            R"(Digest username="ad\"min", realm="Hik\\Vision", nonce="abc", )"
            R"(uri="rtsp://10.0.0.5/live/trackID=1", response="e2426557138d0bc5240f894cb6901b5c", )"
            R"(qop=auth, nc=0000000c, cnonce="f00d")");
}

TEST(AuthorizationValueTest, QuotedValuesCannotBreakTheHeaderLine) {
  AuthChallenge challenge;
  challenge.scheme = Scheme::kDigest;
  // The CR and LF are dropped by Quoted, so the realm cannot start a second header line.
  challenge.realm = "r\r\nX-Injected: 1";
  challenge.nonce = "n";
  std::string value = AuthorizationValue(challenge, "u", "p", "OPTIONS", "rtsp://h/", 1, "c");
  EXPECT_EQ(value.find('\r'), std::string::npos);
  EXPECT_EQ(value.find('\n'), std::string::npos);
}

TEST(AuthorizationValueTest, Basic) {
  AuthChallenge challenge;
  challenge.scheme = Scheme::kBasic;
  // Basic ignores method, URI, count and cnonce. The second call shows colons and non-ASCII bytes
  // in the password encoded as given; the third shows an empty password still encoding "a:".
  EXPECT_EQ(AuthorizationValue(challenge, "Aladdin", "open sesame", "DESCRIBE", "rtsp://h/", 1, ""),
            "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(
      AuthorizationValue(challenge, "admin", "pa:ss w\xc3\xb6rd", "DESCRIBE", "rtsp://h/", 1, ""),
      "Basic YWRtaW46cGE6c3Mgd8O2cmQ=");
  EXPECT_EQ(AuthorizationValue(challenge, "a", "", "DESCRIBE", "rtsp://h/", 1, ""), "Basic YTo=");
}

}  // namespace
}  // namespace korvel
