// The archive view's review controls with a scripted player: the speed and
// its keys, frame steps, the marks, snapshots (real PNG files, a full
// disk) and an export of a real recording.
#include "video/archive_view/review_bar.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>

#include "link/wire/archive_writer.h"
#include "platform/codepage.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/scratch_folder.h"
#include "video/archive_view/archive_view.h"
#include "video/archive_view/seek_progress_bar.h"
#include "video/player/fake_video_player.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Polls every 10 ms while letting Qt process events, so queued callbacks from other threads can
// arrive. After limit_ms it checks once more and returns that result.
bool WaitFor(const std::function<bool()>& done, int limit_ms = 20000) {
  for (int waited = 0; waited < limit_ms; waited += 10) {
    if (done()) return true;
    QTest::qWait(10);
  }
  return done();
}

class ReviewBarTest : public ::testing::Test {
 protected:
  // Builds a one-row archive for 2024-03-07: a placeholder storage file, one event at 14:05:09
  // whose object and camera are written in CP1251, and the year's files written to temp.
  void SetUp() override {
    EnsureQtApp();
    fs::create_directories(base_ + "temp");
    fs::create_directories(base_ + "storage/2024/3/7");
    ASSERT_TRUE(scratch_.Write("storage/2024/3/7/a.mp4", "a"));
    ArchiveWriter w(2024);
    ArchiveEventFields e;
    e.month = 3;
    e.day = 7;
    e.hour = 14;
    e.minute = 5;
    e.second = 9;
    e.object = Utf8ToCp1251("Склад №5");
    e.camera = Utf8ToCp1251("Подъезд 2");
    e.workstation = 1;
    e.recording_path = "storage/2024/3/7/a.mp4";
    w.Append(e);
    ASSERT_TRUE(w.WriteFiles(base_ + "temp", "vi8_2024"));
    LoadArchiveYear(base_, 2024, &entry_);
    ArchiveView::Settings settings;
    settings.base_dir = base_;
    settings.storage_prefix = base_ + "storage/";
    // The fake player factory records each player it makes in players_.
    view_ = std::make_unique<ArchiveView>(&entry_, MakeFakeVideoPlayerFactory(&players_), settings);
    view_->SetNotice([this](const QString& text) { notices_.push_back(text); });
    view_->SetLog([this](std::string_view line) { log_.emplace_back(line); });
    view_->resize(1200, 600);
    // Marking the entry dirty makes the next TimerStep load it into the view; after that step,
    // players_ holds the view's player.
    entry_.dirty = true;
    ASSERT_TRUE(view_->TimerStep());
    player_ = players_.at(0);
    review_ = view_->Review();
  }

  // Opens the row's recording in the scripted player, 10 s long at 25 fps.
  void OpenAndPlay() {
    view_->OnPlayClick();
    // The fake reports an opened file of 250 frames lasting 10 s, which is 100,000,000 ticks.
    player_->RaiseOpened(250, 10 * 10'000'000LL);
    player_->Play();
  }
  void Pause() { view_->OnPauseClick(); }
  void PressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Shortcuts answer in the active window only.
    view_->show();
    // The bar's keys also need the focus inside the view, so the grid takes the focus before the
    // key is sent.
    QApplication::setActiveWindow(view_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
    view_->findChild<QWidget*>("ArchiveGrid")->setFocus();
    QTest::keyClick(view_->findChild<QWidget*>("ArchiveGrid"), Qt::Key(key), modifiers);
  }
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& c : player_->Calls()) {
      // rfind at position 0 is a prefix test over the fake's recorded call strings.
      if (c.rfind(prefix, 0) == 0) found.push_back(c);
    }
    return found;
  }

  ScratchFolder scratch_{"korvel_review_"};
  const std::string base_ = scratch_.path().string() + "/";
  ArchiveEntry entry_;
  std::vector<FakeVideoPlayer*> players_;
  FakeVideoPlayer* player_ = nullptr;
  std::unique_ptr<ArchiveView> view_;
  ReviewBar* review_ = nullptr;
  std::vector<QString> notices_;
  std::vector<std::string> log_;
};

TEST_F(ReviewBarTest, SpeedStepsThroughItsRangeAndReturnsToNormalOnStopAndNewRecording) {
  auto* box = view_->findChild<QComboBox*>("SpeedBox");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(review_->SpeedText(), "×1");
  EXPECT_FALSE(box->isEnabled());  // nothing open
  OpenAndPlay();
  struct Case {
    int key;
    const char* text;
  };
  // Four presses of + go from ×2 to ×16; the fifth stays at ×16 because of the clamp, and - then
  // gives ×8.
  for (const Case& c :
       {Case{Qt::Key_Plus, "×2"}, Case{Qt::Key_Plus, "×4"}, Case{Qt::Key_Plus, "×8"},
        Case{Qt::Key_Plus, "×16"}, Case{Qt::Key_Plus, "×16"}, Case{Qt::Key_Minus, "×8"}}) {
    PressKey(c.key);
    EXPECT_EQ(review_->SpeedText(), c.text);
  }
  EXPECT_EQ(player_->PlaybackRate(), 8.0);
  review_->SetSpeedIndex(0);
  EXPECT_EQ(review_->SpeedText(), "×¼");
  // - at ×¼ stays there.
  PressKey(Qt::Key_Minus);
  EXPECT_EQ(review_->SpeedText(), "×¼");
  EXPECT_EQ(player_->PlaybackRate(), 0.25);

  view_->OnStopClick();
  EXPECT_EQ(review_->SpeedText(), "×1");
  EXPECT_EQ(player_->PlaybackRate(), 1.0);  // the player returns to 1 itself
  // A speed left at ×8 (index 5) must not carry over into the next recording.
  review_->SetSpeedIndex(5);
  view_->OnPlayClick();  // a new recording
  EXPECT_EQ(review_->SpeedText(), "×1");
  EXPECT_EQ(player_->PlaybackRate(), 1.0);
}

TEST_F(ReviewBarTest, TypingInAFilterKeepsItsKeys) {
  OpenAndPlay();
  view_->show();
  QApplication::setActiveWindow(view_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
  auto* filter = view_->findChild<QWidget*>("FirstFilter");
  filter->setFocus();
  // The characters typed into the focused filter must reach neither the speed nor the mark
  // shortcuts.
  QTest::keyClicks(filter, "+-[]");
  EXPECT_EQ(review_->SpeedText(), "×1");
  EXPECT_LT(review_->MarkStart100ns(), 0);
}

TEST_F(ReviewBarTest, EnterOnTheListPlaysSpacePausesAndResumes) {
  PressKey(Qt::Key_Return);
  ASSERT_EQ(CallsStartingWith("OpenFile").size(), 1u);
  player_->RaiseOpened(250, 10 * 10'000'000LL);
  player_->Play();
  PressKey(Qt::Key_Space);
  EXPECT_TRUE(view_->PlayerPaused());
  PressKey(Qt::Key_Space);
  EXPECT_FALSE(view_->PlayerPaused());
  EXPECT_EQ(CallsStartingWith("Pause").size(), 1u);
  EXPECT_EQ(CallsStartingWith("Resume").size(), 1u);
}

TEST_F(ReviewBarTest, FrameStepsOnlyWhilePaused) {
  OpenAndPlay();
  // Left while playing is ignored; after the pause, both keys and the button click each reach
  // StepFrame.
  PressKey(Qt::Key_Left);
  EXPECT_TRUE(CallsStartingWith("StepFrame").empty());
  Pause();
  PressKey(Qt::Key_Left);
  PressKey(Qt::Key_Right);
  view_->findChild<QWidget*>("StepBackButton")->setFocus();
  QTest::mouseClick(view_->findChild<QWidget*>("StepBackButton"), Qt::LeftButton);
  EXPECT_EQ(CallsStartingWith("StepFrame"),
            (std::vector<std::string>{"StepFrame -1", "StepFrame 1", "StepFrame -1"}));
}

TEST_F(ReviewBarTest, MarksShowOnTheSeekBarAndEnableTheExport) {
  OpenAndPlay();
  auto* bar = view_->findChild<SeekProgressBar*>("SeekBar");
  auto* export_button = view_->findChild<QPushButton*>("ExportButton");
  // A start at 2 s of 10 s; with only a start set, the export stays off.
  player_->RaisePosition(50, 2 * 10'000'000LL);
  PressKey(Qt::Key_BracketLeft);
  EXPECT_FALSE(export_button->isEnabled());
  player_->RaisePosition(150, 6 * 10'000'000LL);
  PressKey(Qt::Key_BracketRight);
  // An end at 6 s of 10 s puts the end mark at 0.6.
  EXPECT_DOUBLE_EQ(bar->MarkStart(), 0.2);
  EXPECT_DOUBLE_EQ(bar->MarkEnd(), 0.6);
  EXPECT_TRUE(export_button->isEnabled());
  // An end before the start drops the start.
  player_->RaisePosition(25, 1 * 10'000'000LL);
  review_->MarkEnd();
  EXPECT_LT(review_->MarkStart100ns(), 0);
  EXPECT_FALSE(export_button->isEnabled());
  // Opening another recording clears the marks, and the seek bar shows none.
  view_->OnPlayClick();  // another recording: no marks
  EXPECT_LT(bar->MarkEnd(), 0);
}

TEST_F(ReviewBarTest, SnapshotsAreNamedLikeRecordingsWithMillisecondsAndNeverOverwrite) {
  OpenAndPlay();
  QImage frame(640, 360, QImage::Format_RGB32);
  frame.fill(Qt::darkCyan);
  // 1.5 s into a recording of 10 s listed (ended) at 14:05:09.
  player_->SetDecodedFrame(frame, 15'000'000);
  review_->TakeSnapshot();
  PressKey(Qt::Key_S, Qt::ControlModifier);
  // Saving finishes asynchronously, and each snapshot ends in exactly one notice.
  ASSERT_TRUE(WaitFor([this] { return notices_.size() == 2; }));
  const std::string folder = base_ + "storage/snapshots/2024/3/7/";
  // Listed as ending at 14:05:09 and 10 s long, the recording began at 14:04:59; 1.5 s into it is
  // 14:05:00.500, hence the time in the name. The second snapshot of the same moment gets -2
  // instead of overwriting the first.
  const std::string first = folder + "Склад №5-Подъезд 2-14-05-00-500.png";
  const std::string second = folder + "Склад №5-Подъезд 2-14-05-00-500-2.png";
  EXPECT_EQ(notices_[0], "Снимок: " + QString::fromStdString(first));
  EXPECT_EQ(notices_[1], "Снимок: " + QString::fromStdString(second));
  for (const std::string& file : {first, second}) {
    QImageReader reader(QString::fromStdString(file));
    EXPECT_EQ(reader.format(), "png");
    EXPECT_EQ(reader.size(), QSize(640, 360)) << file;
  }
  // Successful saves write nothing to the log.
  EXPECT_TRUE(log_.empty());
}

// A small tmpfs of its own, filled up; unmounted at the end.
class FullDisk {
 public:
  explicit FullDisk(const std::string& path) : path_(path) {
    fs::create_directories(path);
    // Mounting a 256 KiB tmpfs needs privileges; without them Mounted stays false and the case is
    // skipped.
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=256k") == 0;
    if (!mounted_) return;
    QFile filler(QString::fromStdString(path + "/filler"));
    if (filler.open(QIODevice::WriteOnly)) {
      const QByteArray block(4096, 'x');
      // Writes 4 KiB blocks until one write comes up short, which leaves the filesystem full.
      while (filler.write(block) == block.size()) {
      }
    }
  }
  ~FullDisk() {
    // MNT_DETACH unmounts lazily, even while something still holds the mount.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST_F(ReviewBarTest, ASnapshotThatCannotBeWrittenIsToldAndLogged) {
  struct Case {
    const char* name;
    std::string storage;  // what StoragePath leads to
  };
  ASSERT_TRUE(scratch_.Write("plain-file", "x"));
  // In the second case a regular file stands where a folder is needed, so nothing under it can be
  // created.
  for (const Case& c : {Case{"full disk", base_ + "full/"},
                        Case{"a file in the way", base_ + "plain-file/storage/"}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FullDisk> disk;
    if (std::string(c.name) == "full disk") {
      // The snapshots/ tree exists already; its picture does not fit.
      fs::create_directories(c.storage + "snapshots/2024/3/7");
      disk = std::make_unique<FullDisk>(c.storage + "snapshots/2024/3/7");
      if (!disk->Mounted()) continue;  // no permission to mount here
    }
    notices_.clear();
    log_.clear();
    review_->SetStoragePrefix(c.storage);
    OpenAndPlay();
    QImage noise(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
      auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
      // Every pixel gets a value that varies with x and y, so the picture is not a flat fill.
      for (int x = 0; x < noise.width(); ++x) line[x] = quint32(x * 2654435761u ^ y * 40503u);
    }
    player_->SetDecodedFrame(noise, 0);
    review_->TakeSnapshot();
    ASSERT_TRUE(WaitFor([this] { return !notices_.empty(); }));
    EXPECT_TRUE(notices_[0].startsWith("Снимок не сохранён: ")) << notices_[0].toStdString();
    // Exactly one log line is written, and it matches the notice.
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(QString::fromStdString(log_[0]), notices_[0]);
    if (disk) {
      // Only the filler may remain, so a failed save leaves no partial picture behind.
      for (const auto& item : fs::directory_iterator(c.storage + "snapshots/2024/3/7")) {
        EXPECT_EQ(item.path().filename(), "filler") << "left behind: " << item.path();
      }
    }
  }
}

TEST_F(ReviewBarTest, ExportsTheMarkedRangeOfARealRecording) {
  if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) GTEST_SKIP() << "no ffmpeg";
  const QString clip = QString::fromStdString(base_ + "storage/2024/3/7/a.mp4");
  QProcess ffmpeg;
  // A 4 s clip at 25 fps with a keyframe every 25 frames, so its keyframes fall on whole seconds.
  ffmpeg.start("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc=duration=4:size=320x240:rate=25", "-c:v", "libx264", "-g", "25",
                          "-pix_fmt", "yuv420p", clip});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
  OpenAndPlay();
  player_->RaisePosition(30, 12'000'000);  // 1.2 s: the copy starts at the keyframe of 1 s
  review_->MarkStart();
  // The end mark goes at 3 s, frame 75.
  player_->RaisePosition(75, 30'000'000);
  review_->MarkEnd();
  const QString target = QString::fromStdString(base_ + "export/part.mp4");
  fs::create_directories(base_ + "export");
  QString suggested;
  // The chooser stands in for the save dialog: it records the suggested path and answers with
  // target.
  review_->SetSaveChooser([&](const QString& s) {
    suggested = s;
    return target;
  });
  QSignalSpy finished(review_, &ReviewBar::exportFinished);
  review_->StartExport();
  // The start of 1.2 s is shown as 00:00:01, with the colons made dashes.
  EXPECT_TRUE(suggested.endsWith("a-00-00-01.mp4")) << suggested.toStdString();
  EXPECT_TRUE(review_->Exporting());
  // The export runs on its own thread, so the test waits up to 60 s for its signal.
  ASSERT_TRUE(WaitFor([&] { return finished.count() == 1; }, 60000));
  EXPECT_EQ(finished.at(0).at(0).toString(), target);
  EXPECT_FALSE(review_->Exporting());
  EXPECT_TRUE(QFile::exists(target));
  ASSERT_FALSE(notices_.empty());
  // The success notice names the target, followed by the exported duration.
  EXPECT_TRUE(notices_.back().startsWith("Экспорт: " + target)) << notices_.back().toStdString();
}

}  // namespace
}  // namespace korvel
