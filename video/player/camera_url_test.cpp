// Camera addresses: the credentials split off for the source, and masked in
// every text.
#include "video/player/camera_url.h"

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
      // Percent-encoded, and an '@' inside the password: the last '@' of the
      // host part ends the user information.
      {"rtsp://ad%40min:p%3Aw@d@host/a@b", "rtsp://host/a@b", "ad@min", "p:w@d",
       "rtsp://ad%40min:***@host/a@b"},
      {"http://u:pw@cam/mjpeg?x=@", "http://cam/mjpeg?x=@", "u", "pw",
       "http://u:***@cam/mjpeg?x=@"},
      {"rtsp://u:@host", "rtsp://host", "u", "", "rtsp://u:***@host"},
      {"not an address", "not an address", "", "", "not an address"},
      {"", "", "", "", ""},
      {"rtsp://user:pass%zz@host", "rtsp://host", "user", "pass%zz", "rtsp://user:***@host"},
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
}

}  // namespace
}  // namespace korvel
