// Storage faults: a recording that cannot write its file (a full disk, a
// folder that cannot be made) stops the recording only. The picture goes on,
// no camera loss is reported or journaled, one log line tells the fault, and
// the recording comes back by itself once the disk takes it again. A disk
// that stalls (its writes hang) holds up neither the picture nor, once it
// moves again, the recording.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "platform/codepage.h"
#include "platform/counted_text.h"
#include "tests/video/video_test_support.h"
#include "video/gst/gst_video_player.h"
#include "video/wall/recording_camera_event_sink.h"
#include "video/wall/video_wall.h"

namespace korvel {
namespace {

using test::Fakecam;
using test::WaitUntil;

constexpr int kStartLimitMs = 30000;
// The first retry comes 10 s after the fault; a busy machine may need the next (20 s on).
constexpr int kRetryLimitMs = 45000;

// Counts the paints of a widget: the picture moving.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

struct PlayerEvents {
  explicit PlayerEvents(VideoPlayer* player) {
    QObject::connect(player, &VideoPlayer::recordingStarted,
                     [this](const QString& f) { recordings << f; });
    QObject::connect(player, &VideoPlayer::deviceLost, [this] { ++lost; });
    QObject::connect(player, &VideoPlayer::logText, [this](const QString& t) { logs << t; });
  }
  int Count(const QString& prefix) const {
    int n = 0;
    for (const QString& t : logs) n += t.startsWith(prefix) ? 1 : 0;
    return n;
  }
  QStringList recordings;
  int lost = 0;
  QStringList logs;
};

// A player in a window, recording a camera into `file`, with its paints
// and events counted.
struct RecordingPlayer {
  RecordingPlayer(const QString& url, const QString& file) : painted(&player), events(&player) {
    player.resize(320, 240);
    player.show();
    player.OpenLive(url);
    player.StartRecording(file);
  }
  GstVideoPlayer player;
  PaintCounter painted;
  PlayerEvents events;
};

// A small tmpfs of its own; unmounted at the end.
class SmallDisk {
 public:
  explicit SmallDisk(const QString& where) : path_(where) {
    QDir().mkpath(path_);
    mounted_ = ::mount("tmpfs", path_.toUtf8().constData(), "tmpfs", 0, "size=2m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.toUtf8().constData(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  bool Grow() {
    return ::mount("tmpfs", path_.toUtf8().constData(), "tmpfs", MS_REMOUNT, "size=256m") == 0;
  }

 private:
  QString path_;
  bool mounted_ = false;
};

// A small ext4 disk of its own (a loop-mounted image) that can be frozen:
// while frozen, every write to it hangs, as on a stalled disk.
class FreezableDisk {
 public:
  FreezableDisk(const QString& image, const QString& where) : path_(where) {
    QDir().mkpath(path_);
    mounted_ = Run("truncate", {"-s", "32M", image}) && Run("mkfs.ext4", {"-q", "-F", image}) &&
               Run("mount", {"-o", "loop", image, path_});
  }
  ~FreezableDisk() {
    if (!mounted_) return;
    Thaw();
    Run("umount", {"-l", path_});
  }
  bool Mounted() const { return mounted_; }
  bool Freeze() { return frozen_ = Run("fsfreeze", {"-f", path_}); }
  bool Thaw() {
    if (!frozen_) return true;
    frozen_ = !Run("fsfreeze", {"-u", path_});
    return !frozen_;
  }

 private:
  static bool Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }
  QString path_;
  bool mounted_ = false;
  bool frozen_ = false;
};

TEST(StorageFaultTest, StalledDiskHoldsUpNeitherThePictureNorTheRecordingOnceItMovesAgain) {
  QTemporaryDir dir;
  FreezableDisk disk(dir.filePath("disk.img"), dir.filePath("disk"));
  if (!disk.Mounted()) GTEST_SKIP() << "no permission to mount a loop device here";
  Fakecam cams(1);
  ASSERT_TRUE(cams.Ready());
  const QString file = dir.filePath("disk/stall.mp4");
  RecordingPlayer recording(cams.Url(0), file);
  GstVideoPlayer& player = recording.player;
  const PaintCounter& painted = recording.painted;
  const PlayerEvents& events = recording.events;
  ASSERT_TRUE(WaitUntil([&] { return !events.recordings.isEmpty(); }, kStartLimitMs));
  test::Spin(1000);

  // Stalled for longer than the frames the recording may hold for the disk
  // and than the muxer's queue would take, short of the camera's no-frames
  // timeout: late in the stall the picture still moves.
  ASSERT_TRUE(disk.Freeze());
  test::Spin(7000);
  const int paints_late_in_stall = painted.paints;
  test::Spin(3000);
  EXPECT_GT(painted.paints, paints_late_in_stall + 30) << "the picture keeps moving";
  EXPECT_TRUE(player.IsLive());
  EXPECT_EQ(events.lost, 0) << "a stalled disk is not a camera loss";

  // Moving again: the recording goes on in the same file.
  ASSERT_TRUE(disk.Thaw());
  const qint64 size_at_thaw = QFileInfo(file).size();
  ASSERT_TRUE(
      WaitUntil([&] { return QFileInfo(file).size() > size_at_thaw + 100000; }, kStartLimitMs));
  EXPECT_EQ(events.recordings.size(), 1);
  EXPECT_EQ(events.lost, 0);
  player.Stop();
  ASSERT_TRUE(FinishStoppedVideo(30000));
  const test::ProbeResult probe = test::Probe(file);
  ASSERT_TRUE(probe.ok);
  EXPECT_GT(probe.duration_s, 2.0);
  EXPECT_TRUE(test::DecodesCleanly(file));
}

TEST(StorageFaultTest, FullDiskStopsTheRecordingOnlyAndItComesBackWithRoom) {
  QTemporaryDir dir;
  SmallDisk disk(dir.filePath("disk"));
  if (!disk.Mounted()) GTEST_SKIP() << "no permission to mount a small tmpfs here";
  // A high bit rate fills the 2 MB disk within seconds.
  Fakecam cams(1, {"--bitrate", "4000"});
  ASSERT_TRUE(cams.Ready());
  const QString file = dir.filePath("disk/full.mp4");
  RecordingPlayer recording(cams.Url(0), file);
  GstVideoPlayer& player = recording.player;
  const PaintCounter& painted = recording.painted;
  const PlayerEvents& events = recording.events;
  ASSERT_TRUE(WaitUntil([&] { return !events.recordings.isEmpty(); }, kStartLimitMs));
  ASSERT_TRUE(WaitUntil([&] { return events.Count("Ошибка записи") == 1; }, kStartLimitMs))
      << events.logs.join('\n').toStdString();
  EXPECT_TRUE(events.logs.filter("Ошибка записи").first().contains(file));

  // The picture goes on through the fault and its first retry (10 s on).
  const int paints_at_fault = painted.paints;
  test::Spin(12000);
  EXPECT_GT(painted.paints, paints_at_fault + 50) << "the picture keeps moving";
  EXPECT_TRUE(player.IsLive());
  EXPECT_EQ(events.lost, 0) << "a disk fault is not a camera loss";
  EXPECT_EQ(events.Count("Device lost"), 0);
  EXPECT_EQ(events.Count("Ошибка записи"), 1) << "one line per fault, not one per retry";

  // Room again: the next retry records into the next file.
  ASSERT_TRUE(disk.Grow());
  ASSERT_TRUE(WaitUntil([&] { return events.recordings.size() == 2; }, kRetryLimitMs));
  const QString next = dir.filePath("disk/full-2.mp4");
  EXPECT_EQ(events.recordings[1], next);
  EXPECT_EQ(player.RecordingFile(), next);
  EXPECT_EQ(events.Count("Запись возобновлена"), 1);
  test::Spin(2000);
  QElapsedTimer stopping;
  stopping.start();
  player.Stop();
  std::printf("Stop() returned after %lld ms\n", static_cast<long long>(stopping.elapsed()));
  ASSERT_TRUE(FinishStoppedVideo(30000));
  const test::ProbeResult probe = test::Probe(next);
  ASSERT_TRUE(probe.ok);
  EXPECT_GT(probe.duration_s, 1.0);
  EXPECT_TRUE(test::DecodesCleanly(next));
  EXPECT_TRUE(test::Probe(file).ok) << "what the full disk took before the fault stays readable";
}

std::string EventText(const std::string& record) {
  return Cp1251ToUtf8(DecodeSlotText(record.data() + 431, 256));
}

TEST(StorageFaultTest, UncreatableFolderKeepsTheTileLiveAndRecordsOnceTheFolderCanBeMade) {
  QTemporaryDir dir;
  // A plain file where the storage folder should be: nothing can be made below it.
  const QString blocker = dir.filePath("storage");
  {
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  Fakecam cams(1);
  ASSERT_TRUE(cams.Ready());
  QWidget host;
  host.resize(640, 480);
  VideoWall::Settings settings;
  settings.recording = true;
  settings.storage_prefix = (blocker + "/").toStdString();
  settings.video_place = 1;
  RecordingSink sink;
  auto* wall = new VideoWall(&host, MakeGstVideoPlayerFactory(), settings, &sink);
  QStringList log;
  wall->SetLog([&](std::string_view line) {
    log << QString::fromStdString(Cp1251ToUtf8(std::string(line)));
  });
  wall->SetLinkShown(true);
  ASSERT_TRUE(wall->OpenCamera("cam", Utf8ToCp1251(cams.Url(0).toStdString()), 1, "obj"));
  wall->Place({640, 480, 81, 19});
  // Each event goes out as two records (the year's and the day's archive).
  auto texts = [&] {
    QStringList t;
    for (size_t i = 0; i < sink.posted.size(); i += 2)
      t << QString::fromStdString(EventText(sink.posted[i]));
    return t;
  };
  ASSERT_TRUE(WaitUntil([&] { return wall->table().live(0); }, kStartLimitMs));
  ASSERT_TRUE(WaitUntil([&] { return log.filter("Ошибка записи").size() == 1; }, kStartLimitMs))
      << log.join('\n').toStdString();
  EXPECT_EQ(wall->caption(0)->TextColor(), CaptionPanel::kGreen);
  EXPECT_EQ(texts(), QStringList{"Просмотр и запись камеры запущен"})
      << "the preview's start only: no file yet";

  // The folder can be made again: the recording starts by itself.
  ASSERT_TRUE(QFile::remove(blocker));
  ASSERT_TRUE(WaitUntil([&] { return sink.posted.size() == 4; }, kRetryLimitMs));
  EXPECT_EQ(log.filter("Ошибка записи").size(), 1);
  EXPECT_EQ(log.filter("Запись возобновлена").size(), 1);
  EXPECT_FALSE(texts().join('|').contains("Потеря связи")) << "no camera loss journaled";
  test::Spin(1500);
  const std::string file = wall->table().record(0).recording_file;
  QElapsedTimer closing;
  closing.start();
  wall->CloseTile(0);
  std::printf("CloseTile returned after %lld ms\n", static_cast<long long>(closing.elapsed()));
  ASSERT_EQ(sink.posted.size(), 6u);
  EXPECT_EQ(texts().last(), "Просмотр и запись камеры закончены");
  EXPECT_EQ(DecodeSlotText(sink.posted[4].data() + 1199, 256), file);
  ASSERT_TRUE(FinishStoppedVideo(30000));
  EXPECT_TRUE(test::Probe(QString::fromStdString(Cp1251ToUtf8(file))).ok);
}

}  // namespace
}  // namespace korvel
