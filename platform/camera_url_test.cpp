// Camera addresses: the credentials split off for the source, and masked in
// every text, by one rule (camera_url.h).
#include "platform/camera_url.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(CameraUrlTest, SplitsAndMasksTheCredentials) {
  struct Case {
    const char* url;
    const char* location;
    const char* user;
    const char* password;
    const char* masked;
  };
  const Case cases[] = {
      {"rtsp://user:password@10.0.0.5:554/Streaming/101", "rtsp://10.0.0.5:554/Streaming/101",
       "user", "password", "rtsp://user:***@10.0.0.5:554/Streaming/101"},
      {"rtsp://10.0.0.5/live", "rtsp://10.0.0.5/live", "", "", "rtsp://10.0.0.5/live"},
      {"rtsp://user@host/live", "rtsp://host/live", "user", "", "rtsp://user@host/live"},
      // Percent-encoded; a path holding '@' behind credentials writes it "%40".
      {"rtsp://ad%40min:p%3Aw@d@host/a%40b", "rtsp://host/a%40b", "ad@min", "p:w@d",
       "rtsp://ad%40min:***@host/a%40b"},
      {"http://u:pw@cam/mjpeg?x=%40", "http://cam/mjpeg?x=%40", "u", "pw",
       "http://u:***@cam/mjpeg?x=%40"},
      {"rtsp://admin:p%2Fw%40rd@host/", "rtsp://host/", "admin", "p/w@rd",
       "rtsp://admin:***@host/"},
      {"rtsp://u:@host", "rtsp://host", "u", "", "rtsp://u:***@host"},
      {"rtsp://:pw@host", "rtsp://host", "", "pw", "rtsp://:***@host"},
      {"not an address", "not an address", "", "", "not an address"},
      {"", "", "", "", ""},
      {"rtsp://user:pass%zz@host", "rtsp://host", "user", "pass%zz", "rtsp://user:***@host"},
      // Passwords as typed, holding '@', '/', ':', '#' and '?': the last '@'
      // of the address ends them.
      {"rtsp://admin:p@ss/w0rd@10.0.0.5:554/Streaming/Channels/101",
       "rtsp://10.0.0.5:554/Streaming/Channels/101", "admin", "p@ss/w0rd",
       "rtsp://admin:***@10.0.0.5:554/Streaming/Channels/101"},
      {"rtsp://admin:pa/ss@host/x", "rtsp://host/x", "admin", "pa/ss", "rtsp://admin:***@host/x"},
      {"rtsp://admin:a:b:c@host", "rtsp://host", "admin", "a:b:c", "rtsp://admin:***@host"},
      {"rtsp://admin:#x?y@host/live?ch=1", "rtsp://host/live?ch=1", "admin", "#x?y",
       "rtsp://admin:***@host/live?ch=1"},
      {"rtsp://admin:554@10.0.0.5:554/x", "rtsp://10.0.0.5:554/x", "admin", "554",
       "rtsp://admin:***@10.0.0.5:554/x"},
      {"rtsp://admin:12%2F34@host", "rtsp://host", "admin", "12/34", "rtsp://admin:***@host"},
      // So is a path's '@' behind credentials: it is read as part of the password.
      {"rtsp://u:p@host/a@b", "rtsp://b", "u", "p@host/a", "rtsp://u:***@b"},
      // IPv6 hosts.
      {"rtsp://admin:pw@[::1]:554/live", "rtsp://[::1]:554/live", "admin", "pw",
       "rtsp://admin:***@[::1]:554/live"},
      {"rtsp://[::1]:554/live", "rtsp://[::1]:554/live", "", "", "rtsp://[::1]:554/live"},
      // No credentials, an '@' in the path, query or fragment: the host stays.
      {"rtsp://[::1]:554/a@b", "rtsp://[::1]:554/a@b", "", "", "rtsp://[::1]:554/a@b"},
      {"rtsp://10.0.0.5:554/a@b", "rtsp://10.0.0.5:554/a@b", "", "", "rtsp://10.0.0.5:554/a@b"},
      {"rtsp://10.0.0.5/a@b", "rtsp://10.0.0.5/a@b", "", "", "rtsp://10.0.0.5/a@b"},
      {"rtsp://host:554?user=a@b", "rtsp://host:554?user=a@b", "", "", "rtsp://host:554?user=a@b"},
      {"rtsp://host?user=a@b", "rtsp://host?user=a@b", "", "", "rtsp://host?user=a@b"},
      {"rtsp://host:554#a@b", "rtsp://host:554#a@b", "", "", "rtsp://host:554#a@b"},
      // Digits then '/' read as a port: such a password is written encoded.
      {"rtsp://admin:12/34@host", "rtsp://admin:12/34@host", "", "", "rtsp://admin:12/34@host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const CameraAddress a = SplitCameraAddress(c.url);
    EXPECT_EQ(a.location, c.location);
    EXPECT_EQ(a.user, c.user);
    EXPECT_EQ(a.password, c.password);
    EXPECT_EQ(MaskedCameraAddress(c.url), c.masked);
  }
}

TEST(CameraUrlTest, HidesThePasswordInAnyText) {
  const std::string url = "rtsp://admin:se%21cret@cam/live";
  EXPECT_EQ(HideCameraPassword("Could not open rtsp://admin:se%21cret@cam/live", url),
            "Could not open rtsp://admin:***@cam/live");
  EXPECT_EQ(HideCameraPassword("auth se!cret and se%21cret", url), "auth *** and ***");
  EXPECT_EQ(HideCameraPassword("nothing secret here", "rtsp://cam/live"), "nothing secret here");
  EXPECT_EQ(HideCameraPassword("Could not open rtsp://admin:p@ss/w0rd@cam/live: 401",
                               "rtsp://admin:p@ss/w0rd@cam/live"),
            "Could not open rtsp://admin:***@cam/live: 401");
}

TEST(CameraUrlTest, AMaskedPasswordTakesTheStoredOneOfTheSameUser) {
  const struct {
    const char* edited;
    const char* stored;
    const char* result;
    bool unresolved;
  } cases[] = {
      {"rtsp://admin:***@10.0.0.5:554/ch/102", "rtsp://admin:Secr3t!@10.0.0.5:554/ch/101",
       "rtsp://admin:Secr3t!@10.0.0.5:554/ch/102", false},
      {"rtsp://admin:***@10.0.0.6/2", "rtsp://admin:p@ss/w0rd@10.0.0.5/1",
       "rtsp://admin:p@ss/w0rd@10.0.0.6/2", false},
      {"rtsp://admin:***@h/2", "rtsp://admin:p%40ss@h/1", "rtsp://admin:p%40ss@h/2", false},
      {"rtsp://admin:***@h/2", "rtsp://admin:@h/1", "rtsp://admin:@h/2", false},
      // A new password typed in place of the mask, or none at all.
      {"rtsp://admin:N3w@h/2", "rtsp://admin:old@h/1", "rtsp://admin:N3w@h/2", false},
      {"rtsp://h/2", "rtsp://admin:old@h/1", "rtsp://h/2", false},
      {"rtsp://admin:x***@h/2", "rtsp://admin:old@h/1", "rtsp://admin:x***@h/2", false},
      // The mask with nothing to take: another user, no stored password.
      {"rtsp://root:***@h/2", "rtsp://admin:old@h/1", "rtsp://root:***@h/2", true},
      {"rtsp://admin:***@h/2", "rtsp://h/1", "rtsp://admin:***@h/2", true},
      {"rtsp://admin:***@h/2", "rtsp://admin@h/1", "rtsp://admin:***@h/2", true},
      {"rtsp://admin:***@h/2", "", "rtsp://admin:***@h/2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edited);
    bool unresolved = !c.unresolved;
    EXPECT_EQ(WithStoredPassword(c.edited, c.stored, &unresolved), c.result);
    EXPECT_EQ(unresolved, c.unresolved);
  }
}

}  // namespace
}  // namespace korvel
