/*
 * Checks the folder choice against a table of XDG_DATA_HOME and HOME values, including null, empty
 * and relative ones. Also checks that the first-start korvel.ini parses back to the program's
 * defaults and contains only ASCII bytes.
 */
#include "app/gui/user_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace korvel {
namespace {

TEST(UserFolder, TakesAnAbsoluteXdgDataHomeElseTheHomesLocalShare) {
  struct Case {
    const char* xdg_data_home;
    const char* home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/data/alice", "/home/alice", "/data/alice/korvel"},
      {nullptr, "/home/alice", "/home/alice/.local/share/korvel"},
      // A relative or empty XDG_DATA_HOME is ignored, as the base
      // directory rules ask.
      {"", "/home/alice", "/home/alice/.local/share/korvel"},
      {"data", "/home/alice", "/home/alice/.local/share/korvel"},
      {nullptr, nullptr, ""},
      {"relative", "also-relative", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UserFolderFor(c.xdg_data_home, c.home), c.expected)
        << (c.xdg_data_home ? c.xdg_data_home : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

TEST(UserFolder, FirstStartSettingsGiveTheProgramsDefaults) {
  // Each read's fallback differs from the expected value, such as DFSM's 7 against 0, so a pass
  // shows that the key came from the text.
  const Settings ini = Settings::Parse(FirstStartSettings());
  EXPECT_EQ(ini.ReadString("ServerHost", "Address", "none"), "127.0.0.1");
  EXPECT_EQ(ini.ReadInteger("ServerHost", "Port", 0), 12543);
  EXPECT_EQ(ini.ReadInteger("main", "VideoPlace", 0), 1);
  EXPECT_EQ(ini.ReadInteger("main", "Place", 0), 1);
  EXPECT_FALSE(ini.ReadBool("Main", "Recording", true));
  EXPECT_EQ(ini.ReadString("Main", "StoragePath", "none"), "storage\\");
  EXPECT_EQ(ini.ReadInteger("Main", "DFSM", 7), 0);
  // The example rule stays a comment.
  EXPECT_EQ(ini.ReadString("SubStream", "Rule1", "none"), "none");
  const std::string text = FirstStartSettings();
  // Every byte below 0x80 means the text reads the same as UTF-8 and as Windows-1251.
  EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

}  // namespace
}  // namespace korvel
