#include "video/archive_view/day_timeline_strip.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/qt_test_app.h"
#include "tests/support/scratch_folder.h"
#include "video/archive/timeline_test_clips.h"

namespace korvel {
namespace {

constexpr int64_t kHour = 3600 * 1000;
constexpr int64_t kMsTicks = 10'000;

// Two cameras; camera 1's second file starts 3 s after its first ends. The
// files do not exist: the durations given stand.
std::vector<TimelineRecording> PlainDay() {
  return {
      {"Камера 1", 1 * kHour, "c1a", 2 * kHour * kMsTicks},
      {"Камера 1", 3 * kHour + 3000, "c1b", 1 * kHour * kMsTicks},
      {"Камера 2", 12 * kHour, "c2a", kHour / 2 * kMsTicks},
  };
}

class StripTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureQtApp(); }  // before the strip is made

  void SetUp() override {
    strip_.SetDay(2024, 3, 7, PlainDay());
    strip_.resize(DayTimelineStrip::kLabelWidth + 1000 + 4, strip_.sizeHint().height());
    strip_.show();
    // The scan of files that do not exist delivers nothing but its end.
    QSignalSpy done(&strip_, &DayTimelineStrip::durationsUpdated);
    ASSERT_TRUE(!strip_.Scanning() || done.wait(10000));
  }

  DayTimelineStrip strip_;
};

TEST_F(StripTest, AClickOnASpanAsksForItsFileAtTheClickedTime) {
  ASSERT_EQ(strip_.Axis().width, 1000);
  const struct {
    const char* name;
    int lane;          // -1: below the lanes
    int64_t ms;        // where the click goes (its pixel)
    int x_shift;       // pixels added to the x of `ms`
    const char* file;  // nullptr: no signal
    int64_t start_ms;  // of `file`
  } cases[] = {
      {"inside a span", 0, 2 * kHour, 0, "c1a", 1 * kHour},
      {"another lane", 1, 12 * kHour + 15 * 60 * 1000, 0, "c2a", 12 * kHour},
      // The pixel where c1a ends holds c1b's start 3 s later: c1b from its start.
      {"a pixel holding a span's start", 0, 3 * kHour, 0, "c1b", 3 * kHour + 3000},
      {"a gap", 1, 13 * kHour, 0, nullptr, 0},
      {"the label column", 0, 2 * kHour, -500, nullptr, 0},
      {"below the lanes", -1, 2 * kHour, 0, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QSignalSpy clicked(&strip_, &DayTimelineStrip::pointClicked);
    const int x = strip_.Axis().XOf(c.ms) + c.x_shift;
    const int y =
        c.lane >= 0 ? strip_.LaneRect(c.lane).center().y() : strip_.LaneRect(1).bottom() + 1;
    ASSERT_LT(y, strip_.height());
    QTest::mouseClick(&strip_, Qt::LeftButton, {}, QPoint(x, y));
    if (c.file == nullptr) {
      EXPECT_EQ(clicked.count(), 0);
      continue;
    }
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked[0][0].toString(), c.file);
    const int64_t expected = std::max<int64_t>(0, strip_.Axis().MsAt(x) - c.start_ms) * kMsTicks;
    EXPECT_EQ(clicked[0][1].toLongLong(), expected);
  }
}

// The wheel brings the 3 s gap between c1a and c1b within reach: notches
// up around it down to a minute across, a click just after c1a's end lands in the gap, and
// one a little later on c1b near its start; a double-click on the scale
// shows the day again, and the part shown follows the playback.
TEST_F(StripTest, TheWheelZoomsAroundThePointerAndThePartShownFollowsPlayback) {
  const int64_t gap = 3 * kHour + 1500;
  for (int i = 0; i < 12; ++i) {
    const QPoint at(strip_.Axis().XOf(gap), strip_.LaneRect(0).center().y());
    QWheelEvent wheel(at, strip_.mapToGlobal(at), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&strip_, &wheel);
  }
  EXPECT_EQ(strip_.ViewSpanMs(), DayTimelineStrip::kMinViewMs);
  EXPECT_LE(strip_.ViewFromMs(), gap);
  EXPECT_GT(strip_.ViewFromMs() + strip_.ViewSpanMs(), gap);
  const TimelineAxis axis = strip_.Axis();
  EXPECT_LE(axis.MsAt(axis.XOf(gap) + 1) - axis.MsAt(axis.XOf(gap)), 100);  // 60 ms a pixel
  QSignalSpy clicked(&strip_, &DayTimelineStrip::pointClicked);
  const int y = strip_.LaneRect(0).center().y();
  QTest::mouseClick(&strip_, Qt::LeftButton, {}, QPoint(axis.XOf(3 * kHour + 1000), y));
  EXPECT_EQ(clicked.count(), 0);
  QTest::mouseClick(&strip_, Qt::LeftButton, {}, QPoint(axis.XOf(3 * kHour + 5000), y));
  ASSERT_EQ(clicked.count(), 1);
  EXPECT_EQ(clicked[0][0].toString(), "c1b");
  EXPECT_NEAR(clicked[0][1].toLongLong(), 2000 * kMsTicks, 100 * kMsTicks);

  strip_.SetPlaybackPosition("c2a", 60 * 1000 * kMsTicks);  // 12:01, far outside
  EXPECT_LE(strip_.ViewFromMs(), 12 * kHour + 60 * 1000);
  EXPECT_GT(strip_.ViewFromMs() + strip_.ViewSpanMs(), 12 * kHour + 60 * 1000);
  EXPECT_EQ(strip_.ViewSpanMs(), DayTimelineStrip::kMinViewMs);

  QTest::mouseDClick(&strip_, Qt::LeftButton, {}, QPoint(axis.XOf(gap), 2));
  EXPECT_EQ(strip_.ViewFromMs(), 0);
  EXPECT_EQ(strip_.ViewSpanMs(), DayTimeline::kDayMs);
}

TEST_F(StripTest, PaintsSpansGapsAndThePlaybackLine) {
  strip_.SetPlaybackPosition("c2a", 10 * 60 * 1000 * kMsTicks);  // 12:10
  const QImage image = strip_.grab().toImage();
  const QColor gap =
      image.pixelColor(strip_.Axis().XOf(13 * kHour + kHour / 2), strip_.LaneRect(0).center().y());
  auto at = [&](int lane, int64_t ms) {
    return image.pixelColor(strip_.Axis().XOf(ms), strip_.LaneRect(lane).center().y()).rgb() &
           0xffffff;
  };
  EXPECT_EQ(at(0, 2 * kHour), DayTimelineStrip::kSpanRgb);
  EXPECT_EQ(at(0, 3 * kHour + 30 * 60 * 1000), DayTimelineStrip::kSpanRgb);
  EXPECT_EQ(at(1, 12 * kHour + 60 * 1000), DayTimelineStrip::kSpanRgb);
  // Gaps, sampled between the hour lines, show the background.
  EXPECT_EQ(at(0, 5 * kHour + kHour / 2), gap.rgb() & 0xffffff);
  EXPECT_EQ(gap, strip_.palette().color(QPalette::Base));
  EXPECT_EQ(at(0, 12 * kHour + 10 * 60 * 1000), DayTimelineStrip::kPlaybackRgb);
  EXPECT_EQ(at(1, 12 * kHour + 10 * 60 * 1000), DayTimelineStrip::kPlaybackRgb);

  const std::optional<TimelineHitResult> next = strip_.NextAfter("c1a");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->file, "c1b");
  EXPECT_FALSE(strip_.NextAfter("c1b").has_value());
}

// The durations of real files arrive from the scanner and fill the model;
// a file that is no recording stays a placeholder.
TEST(StripFilesTest, DurationsArriveForRealFiles) {
  EnsureQtApp();
  ScratchFolder folder("korvel_strip_");
  const std::string a = folder.File("a.mp4");
  const std::string b = folder.File("b.mp4");
  const std::string text = folder.File("text.mp4");
  if (!test::MakeFfmpegClip(a, 3) || !test::MakeFfmpegClip(b, 2)) GTEST_SKIP() << "no ffmpeg";
  ASSERT_TRUE(folder.Write("text.mp4", "no recording"));

  DayTimelineStrip strip;
  QSignalSpy updated(&strip, &DayTimelineStrip::durationsUpdated);
  // b starts 4 s after a ends.
  strip.SetDay(2024, 3, 7,
               {{"Камера", 10 * kHour, a, 0},
                {"Камера", 10 * kHour + 7000, b, 0},
                {"Камера", 11 * kHour, text, 0}});
  EXPECT_EQ(strip.Model().known_count(), 0);
  while (strip.Scanning()) ASSERT_TRUE(updated.wait(10000));
  EXPECT_GE(updated.count(), 1);

  const DayTimeline& model = strip.Model();
  EXPECT_EQ(model.recordings()[model.FindFile(a)].duration_100ns, 30'000'000);
  EXPECT_EQ(model.recordings()[model.FindFile(b)].duration_100ns, 20'000'000);
  EXPECT_EQ(model.recordings()[model.FindFile(text)].duration_100ns, 0);
  const std::optional<TimelineHitResult> next = strip.NextAfter(QString::fromStdString(a));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->file.toStdString(), b);
  EXPECT_EQ(next->offset_100ns, 0);

  // The same day again: known at once from the cache.
  strip.SetDay(2024, 3, 7, {{"Камера", 10 * kHour, a, 0}});
  EXPECT_EQ(strip.Model().known_count(), 1);
}

}  // namespace
}  // namespace korvel
