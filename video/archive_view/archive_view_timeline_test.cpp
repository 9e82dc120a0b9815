// The archive view's day time line with real recordings and a scripted
// player: the selected row's day shown per camera with its gaps, a click
// playing the recording under it from that moment, and playback going on
// into the same camera's next recording.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "link/wire/archive_writer.h"
#include "platform/codepage.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/scratch_folder.h"
#include "video/archive/timeline_test_clips.h"
#include "video/archive_view/archive_view.h"
#include "video/archive_view/day_timeline_strip.h"
#include "video/archive_view/review_bar.h"
#include "video/player/fake_video_player.h"

namespace korvel {
namespace {

constexpr int64_t kSecond = 1000;
constexpr int64_t kHour = 3600 * kSecond;

// A recording is listed when it ends; its file may tell when it began.
struct Recording {
  const char* file;
  const char* camera;
  int day, hour, minute, second;  // listed
  double seconds;
  bool dated;  // the file's creation time says it began at 10:00:06
};
// "Двор": A and B two seconds apart (B listed a second after its end, and
// placed by its creation time), C an hour later; "Вход": D. E is the next
// day's.
constexpr Recording kRecordings[] = {
    {"A.mp4", "Двор", 7, 10, 0, 4, 4, false}, {"B.mp4", "Двор", 7, 10, 0, 11, 4, true},
    {"C.mp4", "Двор", 7, 11, 0, 2, 2, false}, {"D.mp4", "Вход", 7, 10, 30, 2, 2, false},
    {"E.mp4", "Вход", 8, 9, 0, 2, 2, false},
};

class ArchiveTimelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    std::filesystem::create_directories(base_ + "temp");
    std::filesystem::create_directories(base_ + "storage");
    ArchiveWriter w(2024);
    // 10:00:06 local time on the day, as the muxer writes it: UTC.
    const QString began =
        QDateTime(QDate(2024, 3, 7), QTime(10, 0, 6)).toUTC().toString("yyyy-MM-ddTHH:mm:ssZ");
    for (const Recording& r : kRecordings) {
      std::vector<std::string> extra;
      if (r.dated) extra = {"-metadata", "creation_time=" + began.toStdString()};
      if (!test::MakeFfmpegClip(base_ + "storage/" + r.file, r.seconds, extra)) {
        GTEST_SKIP() << "no ffmpeg";
      }
      ArchiveEventFields e;
      e.month = 3;
      e.day = static_cast<uint8_t>(r.day);
      e.hour = static_cast<uint8_t>(r.hour);
      e.minute = static_cast<uint8_t>(r.minute);
      e.second = static_cast<uint8_t>(r.second);
      e.object = Utf8ToCp1251("Дом 7");
      e.camera = Utf8ToCp1251(r.camera);
      e.workstation = 1;
      e.recording_path = std::string("storage/") + r.file;
      w.Append(e);
    }
    ASSERT_TRUE(w.WriteFiles(base_ + "temp", "vi8_2024"));
    LoadArchiveYear(base_, 2024, &entry_);
    ArchiveView::Settings settings;
    settings.base_dir = base_;
    view_ = std::make_unique<ArchiveView>(&entry_, MakeFakeVideoPlayerFactory(&players_), settings);
    view_->resize(1400, 600);
    view_->show();
    entry_.dirty = true;
    ASSERT_TRUE(view_->TimerStep());
    player_ = players_.at(0);
    strip_ = view_->Timeline();
  }
  void TearDown() override { view_.reset(); }

  bool WaitForDurations(int known) {
    for (int i = 0; i < 2000 && strip_->Model().known_count() < known; ++i) QTest::qWait(10);
    return strip_->Model().known_count() == known;
  }
  QString File(const char* name) const { return QString::fromStdString(base_ + "storage/" + name); }
  int Lane(const std::string& camera) const {
    const auto& lanes = strip_->Model().lanes();
    for (size_t i = 0; i < lanes.size(); ++i) {
      if (lanes[i].camera == camera) return static_cast<int>(i);
    }
    return -1;
  }
  std::vector<std::string> CallsAfter(size_t from) const {
    const auto& calls = player_->Calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())), calls.end()};
  }

  ScratchFolder scratch_{"korvel_archive_timeline_"};
  const std::string base_ = scratch_.path().string() + "/";
  ArchiveEntry entry_;
  std::vector<FakeVideoPlayer*> players_;
  FakeVideoPlayer* player_ = nullptr;
  std::unique_ptr<ArchiveView> view_;
  DayTimelineStrip* strip_ = nullptr;
};

TEST_F(ArchiveTimelineTest, ShowsTheSelectedRowsDayPerCameraWithItsGaps) {
  ASSERT_TRUE(WaitForDurations(4));
  ASSERT_EQ(strip_->Model().lanes().size(), 2u);
  const int yard = Lane("Дом 7 - Двор");
  ASSERT_GE(yard, 0);
  EXPECT_GE(Lane("Дом 7 - Вход"), 0);
  struct Span {
    int64_t start, end;
  };
  std::vector<Span> spans;
  for (const TimelineSpan& s : strip_->Model().lanes()[yard].spans) {
    EXPECT_TRUE(s.known);
    spans.push_back({s.start_ms, s.end_ms});
  }
  const int64_t ten = 10 * kHour;
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].start, ten);
  EXPECT_EQ(spans[0].end, ten + 4 * kSecond);  // its real duration, not the next start
  EXPECT_EQ(spans[1].start, ten + 6 * kSecond);
  EXPECT_EQ(spans[1].end, ten + 10 * kSecond);
  EXPECT_EQ(spans[2].start, 11 * kHour);
  EXPECT_EQ(spans[2].end, 11 * kHour + 2 * kSecond);

  view_->SelectGridRow(5);  // the next day
  ASSERT_TRUE(WaitForDurations(1));
  EXPECT_EQ(strip_->Model().recordings().size(), 1u);
}

TEST_F(ArchiveTimelineTest, AClickPlaysTheRecordingUnderItFromThatMoment) {
  ASSERT_TRUE(WaitForDurations(4));
  const int yard = Lane("Дом 7 - Двор");
  const QRect lane = strip_->LaneRect(yard);
  const int x = strip_->Axis().XOf(11 * kHour + kSecond);
  // A pixel stands for all of its milliseconds.
  const int64_t ms = strip_->Axis().MsAt(x);
  const std::optional<TimelineHit> hit =
      strip_->Model().Hit(yard, ms, strip_->Axis().MsAt(x + 1) - ms);
  ASSERT_TRUE(hit.has_value());
  ASSERT_EQ(QString::fromStdString(hit->file), File("C.mp4"));
  const size_t before = player_->Calls().size();
  QTest::mouseClick(strip_, Qt::LeftButton, {}, QPoint(x, lane.center().y()));
  player_->RaiseOpened(50, 2 * 10'000'000LL);
  EXPECT_EQ(CallsAfter(before),
            (std::vector<std::string>{"OpenFile " + File("C.mp4").toStdString(),
                                      "SeekTo100ns " + std::to_string(hit->offset_100ns)}));
  ASSERT_TRUE(view_->Playing().has_value());
  EXPECT_EQ(view_->Playing()->camera, "Двор");

  // A click on the open recording only moves within it.
  const size_t again = player_->Calls().size();
  QTest::mouseClick(strip_, Qt::LeftButton, {}, QPoint(x, lane.center().y()));
  EXPECT_EQ(CallsAfter(again),
            (std::vector<std::string>{"SeekTo100ns " + std::to_string(hit->offset_100ns)}));
}

TEST_F(ArchiveTimelineTest, PlaysOnIntoTheSameCamerasNextRecordingAtTheSameSpeed) {
  ASSERT_TRUE(WaitForDurations(4));
  view_->SelectGridRow(1);
  view_->OnPlayClick();  // A
  player_->RaiseOpened(100, 4 * 10'000'000LL);
  view_->Review()->SetSpeedIndex(4);  // x4
  size_t before = player_->Calls().size();
  player_->RaiseEnded();
  EXPECT_EQ(CallsAfter(before), (std::vector<std::string>{"OpenFile " + File("B.mp4").toStdString(),
                                                          "SetPlaybackRate 4"}));
  EXPECT_EQ(view_->Review()->SpeedText(), "×4");
  // B ends an hour before C: playback stays at B's end.
  player_->RaiseOpened(100, 4 * 10'000'000LL);
  before = player_->Calls().size();
  player_->RaiseEnded();
  EXPECT_TRUE(CallsAfter(before).empty());
  EXPECT_EQ(view_->Playing()->file, File("B.mp4"));
}

}  // namespace
}  // namespace korvel
