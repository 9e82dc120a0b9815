#include "video/wall/second_stream_rules.h"

#include <gtest/gtest.h>

#include "platform/settings.h"

namespace korvel {
namespace {

TEST(SecondStreamRulesTest, TheFirstMatchingRuleGivesTheAddress) {
  const Settings settings = Settings::Parse(
      "[SubStream]\n"
      "Rule1=^(rtsp://[^/]+/Streaming/Channels/\\d)01$ => \\102\n"
      "Rule2=^(.*[?&]subtype=)0(.*)$ => \\11\\2\n"
      "Rule4 = ^(rtsp://[^/]+/live)$=>\\1_sub\n"  // a gap, no blanks around the arrow
      "Rule5=^(rtsp://[^/]+/)(.*)$ => \\1never\n");
  std::vector<std::string> problems;
  const SecondStreamRules rules = SecondStreamRules::FromSettings(settings, &problems);
  EXPECT_TRUE(problems.empty());
  struct Case {
    const char* main;
    const char* second;
  } cases[] = {
      {"rtsp://10.0.0.5:554/Streaming/Channels/101", "rtsp://10.0.0.5:554/Streaming/Channels/102"},
      {"rtsp://h/cam/realmonitor?channel=1&subtype=0",
       "rtsp://h/cam/realmonitor?channel=1&subtype=1"},
      {"rtsp://h/cam/realmonitor?channel=1&subtype=0&x=y",
       "rtsp://h/cam/realmonitor?channel=1&subtype=1&x=y"},
      {"rtsp://127.0.0.1:8554/live", "rtsp://127.0.0.1:8554/live_sub"},
      // The whole address must match: a rule for channel 1 of 9 does not
      // take channel 10.
      {"rtsp://10.0.0.5/Streaming/Channels/1011", "rtsp://10.0.0.5/never"},
      {"http://cam/mjpeg", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rules.SecondStreamOf(c.main), c.second) << c.main;
}

TEST(SecondStreamRulesTest, CredentialsCarryOver) {
  SecondStreamRules rules;
  std::string problem;
  ASSERT_TRUE(rules.Add(R"(^rtsp://(?:.*@)?([^/@]+)/(\d+)$ => rtsp://\1/sub/\2)", &problem));
  ASSERT_TRUE(rules.Add(R"(^(rtsp://.*)/main$ => \1/second)", &problem));
  // The rule dropped them: the main address's are put back, as written.
  EXPECT_EQ(rules.SecondStreamOf("rtsp://admin:p%40ss@w0rd@10.0.0.5/7"),
            "rtsp://admin:p%40ss@w0rd@10.0.0.5/sub/7");
  // The rule kept them: nothing is added.
  EXPECT_EQ(rules.SecondStreamOf("rtsp://admin:Secr3t!@cam/main"),
            "rtsp://admin:Secr3t!@cam/second");
  EXPECT_EQ(rules.SecondStreamOf("rtsp://cam/main"), "rtsp://cam/second");
}

TEST(SecondStreamRulesTest, InvalidRulesAreNamedWithoutPasswordsAndLeftOut) {
  const Settings settings = Settings::Parse(
      "[SubStream]\n"
      "Rule1=^(rtsp://admin:Secr3t@cam/(unclosed$ => \\1\n"
      "Rule2=no arrow here\n"
      "Rule3= => \\1\n"
      "Rule4=^(rtsp://.*)/101$ => \\1/102\n");
  std::vector<std::string> problems;
  const SecondStreamRules rules = SecondStreamRules::FromSettings(settings, &problems);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_NE(problems[0].find("Rule1"), std::string::npos);
  EXPECT_NE(problems[1].find("Rule2"), std::string::npos);
  EXPECT_NE(problems[2].find("Rule3"), std::string::npos);
  for (const std::string& p : problems) EXPECT_EQ(p.find("Secr3t"), std::string::npos) << p;
  EXPECT_EQ(rules.SecondStreamOf("rtsp://cam/101"), "rtsp://cam/102");
}

TEST(SecondStreamRulesTest, NoRulesNoSecondStream) {
  const SecondStreamRules rules =
      SecondStreamRules::FromSettings(Settings::Parse("[Main]\nRecording=1\n"), nullptr);
  EXPECT_TRUE(rules.empty());
  EXPECT_EQ(rules.SecondStreamOf("rtsp://cam/101"), "");
}

}  // namespace
}  // namespace korvel
