#include "video/archive/day_timeline.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvel {
namespace {

constexpr int64_t kSecond100ns = 10'000'000;
constexpr int64_t kTen = 10 * 3600 * 1000;  // 10:00:00 in ms of the day

// Camera 2 at ten o'clock: a, then b after a 3 s gap, c after a 7 s gap, d
// overlapping c's last 10 s, e inside d; u not read yet; late runs past
// midnight. Camera 10 has x, right after b. The entrance's f, g, h are 5 s
// and 5.001 s apart.
std::vector<TimelineRecording> Day() {
  return {
      {"Камера 2", kTen, "a", 60 * kSecond100ns},
      {"Камера 2", kTen + 63'000, "b", 60 * kSecond100ns},
      {"Камера 2", kTen + 130'000, "c", 30 * kSecond100ns},
      {"Камера 2", kTen + 150'000, "d", 60 * kSecond100ns},
      {"Камера 2", kTen + 155'000, "e", 2 * kSecond100ns},
      {"Камера 2", 40'000'000, "u", 0},
      {"Камера 2", DayTimeline::kDayMs - 10'000, "late", 60 * kSecond100ns},
      {"Камера 10", kTen + 123'500, "x", 60 * kSecond100ns},
      {"Вход", 0, "f", 10'000'005},  // 1000.0005 ms: a span of 1001 ms
      {"Вход", 6'001, "g", kSecond100ns},
      {"Вход", 12'002, "h", kSecond100ns},
      // Not in the day, or a file listed already.
      {"Камера 2", DayTimeline::kDayMs, "tomorrow", kSecond100ns},
      {"Камера 2", -1, "yesterday", kSecond100ns},
      {"Камера 3", kTen, "a", kSecond100ns},
  };
}

enum Lane { kEntrance, kCamera2, kCamera10 };

TEST(DayTimelineTest, LanesBySortedLabelWithSpansInOrderCutToTheDay) {
  const DayTimeline t(Day());
  ASSERT_EQ(t.lanes().size(), 3u);
  EXPECT_EQ(t.lanes()[kEntrance].camera, "Вход");
  EXPECT_EQ(t.lanes()[kCamera2].camera, "Камера 2");
  EXPECT_EQ(t.lanes()[kCamera10].camera, "Камера 10");
  EXPECT_EQ(t.recordings().size(), 11u);
  EXPECT_EQ(t.known_count(), 10);
  EXPECT_EQ(t.FindFile("tomorrow"), -1);

  std::vector<std::string> files;
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const TimelineSpan& s : t.lanes()[kCamera2].spans) {
    files.push_back(t.recordings()[s.recording].file);
    spans.emplace_back(s.start_ms, s.end_ms);
    EXPECT_EQ(s.known, files.back() != "u");
  }
  EXPECT_EQ(files, (std::vector<std::string>{"a", "b", "c", "d", "e", "u", "late"}));
  EXPECT_EQ(spans[5], std::make_pair(int64_t{40'000'000}, int64_t{40'001'000}));  // placeholder
  EXPECT_EQ(spans[6].second, DayTimeline::kDayMs);
  EXPECT_EQ(t.lanes()[kEntrance].spans[0].end_ms, 1001);
}

TEST(DayTimelineTest, HitFindsTheRecordingAtAPointAndTheOffsetIntoIt) {
  const DayTimeline t(Day());
  const struct {
    const char* name;
    int lane;
    int64_t ms;
    int64_t snap_ms;
    const char* file;  // nullptr: no hit
    int64_t offset_100ns;
  } cases[] = {
      {"span start", kCamera2, kTen, 0, "a", 0},
      {"last ms of a span", kCamera2, kTen + 59'999, 0, "a", 599'990'000},
      {"span end is a gap", kCamera2, kTen + 60'000, 0, nullptr, 0},
      {"gap, next within the snap", kCamera2, kTen + 60'000, 3'000, "b", 0},
      {"gap, next beyond the snap", kCamera2, kTen + 60'000, 2'999, nullptr, 0},
      {"three overlapping: the longest", kCamera2, kTen + 155'500, 0, "d", 55'000'000},
      {"placeholder", kCamera2, 40'000'500, 0, "u", 5'000'000},
      {"cut at midnight", kCamera2, DayTimeline::kDayMs - 1, 0, "late", 99'990'000},
      {"a span's partial last ms", kEntrance, 1000, 0, "f", 10'000'000},
      {"another lane", kCamera10, kTen + 123'500, 0, "x", 0},
      {"no lane", 3, kTen, 0, nullptr, 0},
      {"before the day", kCamera2, -1, 10'000, nullptr, 0},
      {"after the day", kCamera2, DayTimeline::kDayMs, 0, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<TimelineHit> hit = t.Hit(c.lane, c.ms, c.snap_ms);
    if (c.file == nullptr) {
      EXPECT_FALSE(hit.has_value());
      continue;
    }
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->file, c.file);
    EXPECT_EQ(hit->offset_100ns, c.offset_100ns);
    EXPECT_EQ(t.recordings()[hit->recording].file, c.file);
  }
}

TEST(DayTimelineTest, NextAfterContinuesTheSameCameraAcrossShortGapsAndOverlaps) {
  const DayTimeline t(Day());
  const struct {
    const char* after;
    const char* next;  // nullptr: none
    int64_t offset_100ns;
  } cases[] = {
      {"a", "b", 0},                  // 3 s gap
      {"b", nullptr, 0},              // 7 s gap; camera 10's x is not followed
      {"c", "d", 10 * kSecond100ns},  // d overlaps c's end; e ends inside c
      {"e", "d", 7 * kSecond100ns},   // c and d both go on: d goes on longer
      {"f", "g", 0},                  // exactly the 5 s gap
      {"g", nullptr, 0},              // 5.001 s
      {"d", nullptr, 0},
      {"u", nullptr, 0},  // its duration is not known
      {"late", nullptr, 0},
      {"nowhere", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    const std::optional<TimelineHit> next = t.NextAfter(c.after);
    if (c.next == nullptr) {
      EXPECT_FALSE(next.has_value()) << next->file;
      continue;
    }
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->file, c.next);
    EXPECT_EQ(next->offset_100ns, c.offset_100ns);
  }
}

TEST(DayTimelineTest, DurationsArrivingReplaceThePlaceholder) {
  DayTimeline t(Day());
  EXPECT_EQ(t.SetDurations({{"u", 30 * kSecond100ns}, {"not in the day", 5}}), 1);
  EXPECT_EQ(t.known_count(), 11);
  EXPECT_EQ(t.Hit(kCamera2, 40'029'999)->file, "u");
  EXPECT_EQ(t.SetDurations({{"u", 30 * kSecond100ns}}), 0);

  // Known again as nothing (a file rewritten): back to a placeholder. A span
  // that grows past its neighbours' starts keeps the lane in order.
  EXPECT_EQ(t.SetDurations({{"u", 0}, {"a", 250 * kSecond100ns}}), 2);
  EXPECT_EQ(t.known_count(), 10);
  EXPECT_FALSE(t.Hit(kCamera2, 40'001'000).has_value());
  EXPECT_EQ(t.Hit(kCamera2, kTen + 199'000)->file, "a");
  const std::optional<TimelineHit> next = t.NextAfter("d");  // a now goes on past d's end
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->file, "a");
  EXPECT_EQ(next->offset_100ns, 210 * kSecond100ns);
}

TEST(DayTimelineTest, AxisMapsPixelsAndMillisecondsBothWays) {
  for (const int width : {1, 7, 977, 1920}) {
    const TimelineAxis axis{13, width};
    SCOPED_TRACE(width);
    EXPECT_EQ(axis.MsAt(13), 0);
    EXPECT_EQ(axis.MsAt(13 + width), DayTimeline::kDayMs);
    for (int x = 13; x < 13 + width; x += 1 + width / 50) {
      EXPECT_EQ(axis.XOf(axis.MsAt(x)), x);
      EXPECT_EQ(axis.XOf(axis.MsAt(x + 1) - 1), x);
    }
  }
}

}  // namespace
}  // namespace korvel
