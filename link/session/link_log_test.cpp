/*
 * Tests the link log's line format and Windows-1251 texts, its size-capped file that rotates once
 * into ".1", its refusal to write through a planted symbolic link, and the greeting builders' byte
 * payloads. Expected values are built with FormatLinkLogLine itself where only sizes matter.
 */
#include "link/session/link_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "link/session/greeting.h"
#include "platform/byte_io.h"
#include "tests/support/scratch_folder.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Builds a DateTime through EncodeDateTime; the EXPECT makes a refused date fail the calling test
// instead of quietly giving 0.
DateTime At(int y, int mo, int d, int h, int mi, int s) {
  DateTime dt = 0;
  EXPECT_TRUE(EncodeDateTime({y, mo, d, h, mi, s, 0}, &dt));
  return dt;
}

TEST(LinkLogTest, LineIsDateTimeDashTextCrLfInWindows1251) {
  EXPECT_EQ(FormatLinkLogLine(At(2026, 3, 7, 9, 5, 1), "not 255"),
            "07.03.2026 09:05:01 - not 255\r\n");
  // At exactly midnight the time is left out.
  EXPECT_EQ(FormatLinkLogLine(At(2026, 12, 31, 0, 0, 0), "x"), "31.12.2026 - x\r\n");
  // "Ошибка чтения 0" in Windows-1251.
  EXPECT_EQ(LinkLogText(kLogReceiveFailed), "\xCE\xF8\xE8\xE1\xEA\xE0 \xF7\xF2\xE5\xED\xE8\xFF 0");
}

TEST(LinkLogTest, ThreadFailureLineNamesTheThreadInWindows1251) {
  // "Ошибка потока cl: " in Windows-1251; a control byte of the failure's
  // text cannot start a line of its own.
  EXPECT_EQ(ThreadFailureLogText("cl", "std::bad_alloc\r\nforged"),
            "\xCE\xF8\xE8\xE1\xEA\xE0 \xEF\xEE\xF2\xEE\xEA\xE0 cl: std::bad_alloc??forged");
}

TEST(LinkLogTest, AppendsAndRotatesPastTheCeiling) {
  const ScratchFolder scratch("korvel_log_");
  const fs::path dir = scratch.path();
  const fs::path path = dir / "data.log";
  const DateTime t = At(2026, 1, 2, 3, 4, 5);
  const size_t line = FormatLinkLogLine(t, "0123456789").size();  // 34 bytes
  // The ceiling is exactly three lines (3 × 34 = 102 bytes), so three appends fill the file to the
  // byte and the fourth would pass it.
  LinkLogFile log(path.string(), static_cast<int64_t>(3 * line));
  for (int i = 0; i < 3; ++i) log.Append("0123456789", t);
  EXPECT_EQ(fs::file_size(path), 3 * line);
  EXPECT_FALSE(fs::exists(dir / "data.log.1"));
  log.Append("0123456789", t);  // would pass the ceiling: rotate first
  EXPECT_EQ(fs::file_size(dir / "data.log.1"), 3 * line);
  // After rotation data.log holds only the fourth line, so the three older lines moved whole into
  // data.log.1 and were not cut.
  EXPECT_EQ(scratch.Read("data.log"), FormatLinkLogLine(t, "0123456789"));
}

TEST(LinkLogTest, PlantedLinkIsNotFollowed) {
  const ScratchFolder scratch("korvel_loglink_");
  ASSERT_TRUE(scratch.Write("victim", "keep"));
  // data.log exists as a symbolic link to victim before the log opens it; victim's text must
  // survive the append.
  fs::create_symlink(scratch.File("victim"), scratch.File("data.log"));
  LinkLogFile log(scratch.File("data.log"));
  log.Append("x");
  EXPECT_EQ(scratch.Read("victim"), "keep");
}

TEST(GreetingTest, PayloadsOfTheGreeting) {
  EXPECT_EQ(BuildLoginPayload(), std::string("\x3F\x00", 2));
  EXPECT_EQ(BuildClientFlagsPayload(), std::string("\0\0\0\0\0\0\0\x01", 8));
  EXPECT_EQ(BuildClientPlacePayload(7), std::string("\x07", 1));
  struct Case {
    const char* text;
    uint16_t n[4];
  };
  // The expectations show that a part above 65535 wraps (65537 gives 1), that a part that is not a
  // number gives 0, and that a single part with no dot gives all four values 0.
  const Case cases[] = {
      {"8.1", {8, 0, 0, 1}},         {"8.1.0.0", {8, 1, 0, 0}},
      {"81", {0, 0, 0, 0}},          {"1.2.3.4.5", {1, 2, 3, 0}},  // "4.5" is not a number
      {"65537.x.2.3", {1, 0, 2, 3}},
  };
  for (const Case& c : cases) {
    const std::string p = BuildClientVersionPayload(c.text);
    // Four 16-bit values, 2 bytes each, read back with DecodeU16 at 0, 2, 4 and 6.
    ASSERT_EQ(p.size(), 8u);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(DecodeU16(p.data() + 2 * i), c.n[i]) << c.text << " " << i;
  }
}

}  // namespace
}  // namespace korvel
