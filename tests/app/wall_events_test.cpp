// The tile players' events: live flag and caption colour, the journal
// records they send, full screen, the tile menu and its close request.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QImageReader>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <memory>

#include "app/core/close_request.h"
#include "platform/byte_io.h"
#include "platform/codepage.h"
#include "platform/counted_text.h"
#include "tests/support/qt_test_app.h"
#include "video/player/fake_video_player.h"
#include "video/wall/recording_camera_event_sink.h"
#include "video/wall/video_wall.h"

namespace korvel {
namespace {

// Reads a text slot of a journal record at a byte offset, handing DecodeSlotText the capacity plus
// one bytes. Archive names are read with capacity 30, the other texts with 255.
std::string Slot(const std::string& r, size_t offset, size_t capacity = 255) {
  return DecodeSlotText(r.data() + offset, capacity + 1);
}
// The event text at offset 431 is in code page 1251, so it is converted to UTF-8 before it is
// compared with the literals.
std::string EventText(const std::string& r) { return Cp1251ToUtf8(Slot(r, 431)); }

class WallEventsTest : public ::testing::Test {
 protected:
  // Every test builds its own wall, varying recording, dfsm and the second-stream rules. Storage
  // goes under the test temp folder, and place 4 is the value records carry at offset 1455.
  void Make(bool recording = false, int dfsm = 0, SecondStreamRules rules = {}) {
    EnsureQtApp();
    host_ = std::make_unique<QWidget>();
    host_->resize(800, 600);
    VideoWall::Settings s;
    s.recording = recording;
    s.storage_prefix = ::testing::TempDir() + "korvel_wall_events/";
    s.dfsm = dfsm;
    s.video_place = 4;
    s.second_streams = std::move(rules);
    // players_ is filled through the fake factory, and the tests reach a tile's player by its
    // index there.
    wall_ = new VideoWall(host_.get(), MakeFakeVideoPlayerFactory(&players_), s, &sink_);
    // A fixed clock at 12:00 on 1 June 2025 makes archive names, event times and file names
    // predictable. Tests may move now_ before an event.
    ASSERT_TRUE(EncodeDateTime({2025, 6, 1, 12, 0, 0, 0}, &now_));
    wall_->SetClock([this] { return now_; });
    // The main window has the coordinator encode what the wall reports.
    wall_->SetCloseRequested(
        [this](const std::string& name, const std::string& url, int32_t n_obj) {
          // Close requests are kept as encoded bytes instead of going to a server, so the tests
          // can compare them byte by byte.
          requests_.push_back(BuildCloseRequest({name, url, n_obj}));
        });
    // With the link shown, captions carry the object and camera name instead of the red notice.
    wall_->SetLinkShown(true);
    wall_->Place({800, 600, 81, 19});
  }
  void Open(int i) {
    ASSERT_TRUE(wall_->OpenCamera("cam" + std::to_string(i), "rtsp://h/" + std::to_string(i),
                                  100 + i, "obj"));
    wall_->Place({800, 600, 81, 19});
  }

  RecordingSink sink_;
  std::unique_ptr<QWidget> host_;
  VideoWall* wall_ = nullptr;
  std::vector<FakeVideoPlayer*> players_;
  std::vector<std::string> requests_;
  DateTime now_ = 0;
};

TEST_F(WallEventsTest, PreviewStartedMakesTheTileLiveAndJournalsTwoRecords) {
  Make();
  Open(0);
  EXPECT_EQ(wall_->caption(0)->TextColor(), CaptionPanel::kRed);
  // The preview-started event makes the tile live and turns its caption from red to green.
  players_[0]->RaisePreviewStarted();
  EXPECT_TRUE(wall_->table().live(0));
  EXPECT_EQ(wall_->caption(0)->TextColor(), CaptionPanel::kGreen);
  // One event gives two records, one for the year archive and one for the day archive, as the
  // archive names at offset 0 show.
  ASSERT_EQ(sink_.posted.size(), 2u);
  EXPECT_EQ(Slot(sink_.posted[0], 0, 30), "vi8_2025");
  EXPECT_EQ(Slot(sink_.posted[1], 0, 30), "sk8_20250601");
  EXPECT_EQ(EventText(sink_.posted[0]), "Просмотр камеры запущен");
  EXPECT_EQ(DecodeI32(sink_.posted[0].data() + 1455), 4);
  // Offset 42 holds the camera's number (100 for cam0), 1455 the wall's place and 687 the camera
  // name.
  EXPECT_EQ(DecodeI32(sink_.posted[0].data() + 42), 100);
  EXPECT_EQ(Slot(sink_.posted[0], 687), "cam0");
  EXPECT_EQ(sink_.advances, 1);
}

TEST_F(WallEventsTest, SecondYearArchiveGivesThreeRecords) {
  Make(true);
  // With the sink reporting a second year archive, the event goes to three archives: the year, the
  // second year and the day.
  sink_.second = true;
  Open(0);
  players_[0]->RaiseRecordingStarted();
  ASSERT_EQ(sink_.posted.size(), 3u);
  EXPECT_EQ(Slot(sink_.posted[1], 0, 30), "si8_2025");
  EXPECT_EQ(EventText(sink_.posted[2]), "Просмотр и запись камеры запущен");
  EXPECT_EQ(Slot(sink_.posted[0], 1199), "");  // "started" carries no file
}

TEST_F(WallEventsTest, LostThenReconnected) {
  Make(true);
  Open(0);
  players_[0]->RaiseRecordingStarted();
  sink_.posted.clear();
  // This exact wording counts as a loss. It clears the live flag and journals the lost event with
  // the current recording file and a listed flag of 0 at offset 1460.
  players_[0]->RaiseLog("Device lost: stream timed out");
  EXPECT_FALSE(wall_->table().live(0));
  EXPECT_EQ(wall_->caption(0)->TextColor(), CaptionPanel::kRed);
  ASSERT_EQ(sink_.posted.size(), 2u);
  EXPECT_EQ(EventText(sink_.posted[0]), "Потеря связи с камерой");
  EXPECT_EQ(Slot(sink_.posted[0], 1199), wall_->table().record(0).recording_file);
  EXPECT_FALSE(Slot(sink_.posted[0], 1199).empty());
  EXPECT_EQ(sink_.posted[0][1460], 0);
  // The reconnection line makes the tile live again and journals a new started pair.
  players_[0]->RaiseLog("Device reconnected");
  EXPECT_TRUE(wall_->table().live(0));
  EXPECT_EQ(wall_->caption(0)->TextColor(), CaptionPanel::kGreen);
  ASSERT_EQ(sink_.posted.size(), 4u);
  EXPECT_EQ(EventText(sink_.posted[2]), "Просмотр и запись камеры запущен");
}

TEST_F(WallEventsTest, RecordingThatMovesToANewFileListsTheFinishedOne) {
  Make(true);
  Open(0);
  // With recording on, opening already names the file, before any recording event arrives.
  const std::string first = wall_->table().record(0).recording_file;
  // The first file was never written (no keyframe before the format
  // changed): nothing to list.
  players_[0]->RaiseRecordingMovedTo(QString::fromStdString(Cp1251ToUtf8(first)) + ".x-2.mp4");
  ASSERT_EQ(sink_.posted.size(), 2u);
  EXPECT_EQ(EventText(sink_.posted[0]), "Просмотр и запись камеры запущен");
  const std::string second = wall_->table().record(0).recording_file;
  EXPECT_EQ(second, first + ".x-2.mp4");
  sink_.posted.clear();
  // The same file announced again (a reconnection) lists nothing either.
  players_[0]->RaiseRecordingStarted();
  ASSERT_EQ(sink_.posted.size(), 2u);
  sink_.posted.clear();
  // The second file had been announced, so this move journals four records: the finished event
  // with its path and listed 1, then the started event for the new file.
  players_[0]->RaiseRecordingMovedTo(QString::fromStdString(Cp1251ToUtf8(first)) + ".x-3.mp4");
  ASSERT_EQ(sink_.posted.size(), 4u);
  EXPECT_EQ(EventText(sink_.posted[0]), "Просмотр и запись камеры закончены");
  EXPECT_EQ(Slot(sink_.posted[0], 1199), second);
  EXPECT_EQ(sink_.posted[0][1460], 1);
  EXPECT_EQ(EventText(sink_.posted[2]), "Просмотр и запись камеры запущен");
  sink_.posted.clear();
  // Closing the tile lists the third file.
  wall_->CloseTile(0);
  ASSERT_EQ(sink_.posted.size(), 2u);
  EXPECT_EQ(Slot(sink_.posted[0], 1199), first + ".x-3.mp4");
}

TEST_F(WallEventsTest, OtherTextsAndDeviceLostSignalJournalNothing) {
  Make();
  Open(0);
  players_[0]->RaisePreviewStarted();
  sink_.posted.clear();
  // Text matching is exact, so lowercase text or a bare prefix is ignored.
  players_[0]->RaiseLog("device lost");
  players_[0]->RaiseLog("Device");
  EXPECT_TRUE(wall_->table().live(0));
  // The deviceLost signal drops the live flag and turns the caption red but journals nothing,
  // unlike the log line.
  emit players_[0]->deviceLost();
  EXPECT_FALSE(wall_->table().live(0));
  EXPECT_EQ(wall_->caption(0)->TextColor(), CaptionPanel::kRed);
  EXPECT_TRUE(sink_.posted.empty());
}

TEST_F(WallEventsTest, ClosedCarriesThePathAndTheListedFlag) {
  Make(false);
  Open(0);
  // Closing journals the ended pair with listed 1. Without recording there is no path.
  wall_->CloseTile(0);
  ASSERT_EQ(sink_.posted.size(), 2u);
  EXPECT_EQ(EventText(sink_.posted[0]), "Просмотр камеры закончен");
  EXPECT_EQ(Slot(sink_.posted[0], 1199), "");
  EXPECT_EQ(sink_.posted[0][1460], 1);
  EXPECT_EQ(Slot(sink_.posted[0], 687), "cam0");  // the record before it was cleared
  // A late event of the stopped player journals nothing.
  players_[0]->RaisePreviewStarted();
  EXPECT_EQ(sink_.posted.size(), 2u);
}

TEST_F(WallEventsTest, ClosedRecordingThatNeverReachedItsFileListsNoPath) {
  Make(true);
  Open(0);
  ASSERT_FALSE(wall_->table().record(0).recording_file.empty());
  // The preview started but no recording event came, so the file was named but never announced,
  // and the close lists no path.
  players_[0]->RaisePreviewStarted();  // the picture runs; the disk never took a frame
  sink_.posted.clear();
  wall_->CloseTile(0);
  ASSERT_EQ(sink_.posted.size(), 2u);
  EXPECT_EQ(EventText(sink_.posted[0]), "Просмотр и запись камеры закончены");
  EXPECT_EQ(Slot(sink_.posted[0], 1199), "") << "the archive lists no file that holds nothing";
}

TEST_F(WallEventsTest, DiagnosticLogIsRussianAndNeverShowsThePassword) {
  Make();
  std::vector<std::string> lines;
  // Log lines reach the test in code page 1251 and are converted before they are compared.
  wall_->SetLog([&](std::string_view line) { lines.push_back(Cp1251ToUtf8(std::string(line))); });
  ASSERT_TRUE(wall_->OpenCamera("cam", "rtsp://admin:s3cret@h/1", 1, "obj"));
  // A password in a URL is masked as ***, device messages are translated, and the password
  // appearing bare anywhere else in a line is masked too.
  players_[0]->RaiseLog("Device lost: rtsp://admin:s3cret@h/1 (end of stream)");
  players_[0]->RaiseLog("Device reconnected: rtsp://admin:***@h/1");
  players_[0]->RaiseLog("Камера недоступна: s3cret");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "obj - cam: Потеря связи с камерой: rtsp://admin:***@h/1 (end of stream)");
  EXPECT_EQ(lines[1], "obj - cam: Связь с камерой восстановлена: rtsp://admin:***@h/1");
  EXPECT_EQ(lines[2], "obj - cam: Камера недоступна: ***");
}

TEST_F(WallEventsTest, EventTimeIsServerTime) {
  Make();
  sink_.offset = 13.0 / 24;  // local clock 13 hours ahead: server day before
  Open(0);
  players_[0]->RaisePreviewStarted();
  ASSERT_EQ(sink_.posted.size(), 2u);
  // Server time is 12:00 minus 13 hours, which is 23:00 on 31 May. So the day archive is that
  // day's, and the time at offset 32 is now_ minus the offset in days.
  EXPECT_EQ(Slot(sink_.posted[1], 0, 30), "sk8_20250531");
  EXPECT_NEAR(DecodeF64(sink_.posted[1].data() + 32), now_ - 13.0 / 24, 1e-9);
}

TEST_F(WallEventsTest, DoubleClickTogglesFullScreenOnDfsm) {
  // With dfsm 1, the first double click calls SetFullScreen with 1 and the second calls
  // ExitFullScreen.
  Make(false, 1);
  Open(0);
  players_[0]->ClearCalls();
  players_[0]->RaiseDoubleClick();
  players_[0]->RaiseDoubleClick();
  EXPECT_EQ(players_[0]->Calls(), (std::vector<std::string>{"SetFullScreen 1", "ExitFullScreen"}));
}

TEST_F(WallEventsTest, ATileFullScreenOnTheWallsScreenCoversTheOthersUntilItLeaves) {
  // One screen here: the full-screen tile lies over the wall.
  Make(false, 0);
  for (int i = 0; i < 3; ++i) Open(i);
  auto covered = [this] {
    std::vector<bool> c;
    for (int i = 0; i < 3; ++i) c.push_back(players_[i]->IsCovered());
    return c;
  };
  // Tile 1 going full screen covers the other two tiles, and its second double click uncovers
  // them.
  players_[1]->RaiseDoubleClick();
  EXPECT_EQ(covered(), (std::vector<bool>{true, false, true}));
  players_[1]->RaiseDoubleClick();
  EXPECT_EQ(covered(), (std::vector<bool>{false, false, false}));
  // Closing the full-screen tile uncovers the rest as well.
  players_[0]->RaiseDoubleClick();
  EXPECT_EQ(covered(), (std::vector<bool>{false, true, true}));
  wall_->CloseTile(0);
  EXPECT_EQ(covered(), (std::vector<bool>{false, false, false}));
}

TEST_F(WallEventsTest, TilesSharingTheWallPreferTheirCamerasSecondStreams) {
  SecondStreamRules rules;
  std::string problem;
  // The rule rewrites a matching URL to the same URL with /sub appended, so the player's second
  // stream keeps the password.
  ASSERT_TRUE(rules.Add(R"(^(rtsp://.*h/\d+)$ => \1/sub)", &problem));
  Make(true, 0, std::move(rules));
  std::vector<std::string> log;
  wall_->SetLog([&](std::string_view line) { log.push_back(Cp1251ToUtf8(std::string(line))); });
  ASSERT_TRUE(wall_->OpenCamera("cam0", "rtsp://u:Secr3t@h/0", 100, "obj"));
  wall_->Place({800, 600, 81, 19});
  EXPECT_EQ(players_[0]->SecondStream(), "rtsp://u:Secr3t@h/0/sub");
  EXPECT_FALSE(players_[0]->PrefersSecondStream()) << "alone on the wall: the main stream";
  ASSERT_TRUE(wall_->OpenCamera("cam1", "rtsp://other/1", 101, "obj"));
  wall_->Place({800, 600, 81, 19});
  EXPECT_EQ(players_[1]->SecondStream(), "") << "no rule matches";
  // With two tiles on the wall, both prefer second streams, even the one that has no rule.
  EXPECT_TRUE(players_[0]->PrefersSecondStream());
  EXPECT_TRUE(players_[1]->PrefersSecondStream());
  wall_->CloseTile(1);
  wall_->Place({800, 600, 81, 19});
  // Back to one tile, the main stream is preferred again.
  EXPECT_FALSE(players_[0]->PrefersSecondStream());
  // The recording is started as without rules; the log names the second
  // stream, masked.
  const std::vector<std::string> calls = players_[0]->Calls();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.rfind("StartRecording ", 0) == 0; }));
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log[0].find("rtsp://u:***@h/0/sub"), std::string::npos) << log[0];
  for (const std::string& line : log) EXPECT_EQ(line.find("Secr3t"), std::string::npos) << line;
}

TEST_F(WallEventsTest, MenuActsOnTheTileUnderTheLastPressWherePlaced) {
  Make();
  for (int i = 0; i < 6; ++i) Open(i);
  wall_->CloseTile(2);  // tile 5 now stands at position 4
  ASSERT_EQ(wall_->table().TileAt(4), 5);
  // Player 12 belongs to a tile no camera occupies. The menu still remembers it, and when shown
  // over this free tile it disables Close.
  players_[12]->RaiseMouseDown(Qt::RightButton);
  EXPECT_EQ(wall_->menu_tile(), 12);
  wall_->OnTileMenuShown();
  EXPECT_FALSE(wall_->close_tile_action()->isEnabled());  // a free tile
  players_[5]->RaiseMouseDown(Qt::RightButton);
  EXPECT_EQ(wall_->menu_tile(), 5);
  wall_->OnTileMenuShown();
  EXPECT_TRUE(wall_->close_tile_action()->isEnabled());
  EXPECT_EQ(wall_->close_tile_action()->text(), QStringLiteral("Закрыть"));
  // Triggering Close encodes a request for the tile under the last press, which is cam5 with
  // number 105.
  wall_->close_tile_action()->trigger();
  ASSERT_EQ(requests_.size(), 1u);
  const std::string& r = requests_[0];
  ASSERT_EQ(r.size(), 2u + 1 + 4 + 1 + 10 + 4);
  EXPECT_EQ(DecodeU16(r.data()), 699);
  EXPECT_EQ(r.substr(2, 5), std::string("\x04") + "cam5");
  EXPECT_EQ(DecodeI32(r.data() + r.size() - 4), 105);
  // Nothing changes on the wall until the server deletes the request.
  EXPECT_TRUE(wall_->table().record(5).occupied());
}

TEST_F(WallEventsTest, SnapshotOfTheTileUnderTheLastPressAtItsDecodedSize) {
  Make();
  for (int i = 0; i < 3; ++i) Open(i);
  std::vector<QString> notices;
  wall_->SetNotice([&](const QString& text) { notices.push_back(text); });
  // The clock moves to 12:00:07.042, which the snapshot's file name carries as 12-00-07-042.
  ASSERT_TRUE(EncodeDateTime({2025, 6, 1, 12, 0, 7, 42}, &now_));
  players_[1]->RaiseMouseDown(Qt::RightButton);
  wall_->OnTileMenuShown();
  EXPECT_TRUE(wall_->snapshot_action()->isEnabled());
  EXPECT_EQ(wall_->snapshot_action()->text(), QStringLiteral("Снимок"));
  // Without a decoded frame, the snapshot gives the no-frame notice and writes no file.
  wall_->snapshot_action()->trigger();               // no picture yet
  QImage picture(2560, 1440, QImage::Format_RGB32);  // larger than its tile
  picture.fill(Qt::darkGreen);
  players_[1]->SetDecodedFrame(picture);
  wall_->snapshot_action()->trigger();
  // Saving may finish later, so the event loop runs for up to about 5 s until both notices arrive.
  for (int i = 0; i < 500 && notices.size() < 2; ++i) QTest::qWait(10);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], QStringLiteral("Снимок не сохранён: нет кадра"));
  const QString file = QString::fromStdString(::testing::TempDir()) +
                       "korvel_wall_events/snapshots/2025/6/1/obj-cam1-12-00-07-042.png";
  EXPECT_EQ(notices[1], QStringLiteral("Снимок: ") + file);
  // The file keeps the decoded frame's size, not the tile's. It goes under snapshots/Y/M/D, with
  // the object, camera and time in its name.
  EXPECT_EQ(QImageReader(file).size(), QSize(2560, 1440));
  QFile::remove(file);
  players_[12]->RaiseMouseDown(Qt::RightButton);  // a free tile
  wall_->OnTileMenuShown();
  EXPECT_FALSE(wall_->snapshot_action()->isEnabled());
}

TEST_F(WallEventsTest, CloseRequestOf42Bytes) {
  Make();
  const std::string url = "rtsp://192.168.100.200:554/a01";  // 30 characters
  ASSERT_EQ(url.size(), 30u);
  ASSERT_TRUE(wall_->OpenCamera("Cam1", url, 0x01020304, "obj"));
  // A press with the default button still marks the tile that OnCloseTileChosen acts on.
  players_[0]->RaiseMouseDown();
  wall_->OnCloseTileChosen();
  ASSERT_EQ(requests_.size(), 1u);
  const std::string expected =
      std::string("\xBB\x02\x04", 3) + "Cam1" + "\x1E" + url + std::string("\x04\x03\x02\x01", 4);
  EXPECT_EQ(requests_[0], expected);
  EXPECT_EQ(requests_[0].size(), 42u);
}

TEST_F(WallEventsTest, LongUrlIsCutTo255InTheRequest) {
  Make();
  ASSERT_TRUE(wall_->OpenCamera("c", "rtsp://" + std::string(293, 'x'), 1, "o"));
  players_[0]->RaiseMouseDown();
  wall_->OnCloseTileChosen();
  ASSERT_EQ(requests_.size(), 1u);
  // The 300-character URL is cut. Its length byte, which follows the code, the name's length byte
  // and c, reads 255.
  EXPECT_EQ(static_cast<uint8_t>(requests_[0][4]), 255);
  // The size is 2 code bytes, 2 for the name, 256 for the cut URL with its length byte, and 4 for
  // the number.
  EXPECT_EQ(requests_[0].size(), 2u + 2 + 256 + 4);
}

TEST_F(WallEventsTest, CaptionOfA400PixelPlayer) {
  Make();
  Open(0);
  // One tile, 400 pixels high: client height 400 + 81 + 19 + 4.
  wall_->Place({600, 504, 81, 19});
  ASSERT_EQ(wall_->player(0)->height(), 400);
  CaptionPanel* c = wall_->caption(0);
  // The caption stands 3 pixels in from each side (600 - 6 = 594) and starts 3 below 81. It is 400
  // / 25 + 8 = 24 high.
  EXPECT_EQ(c->geometry(), QRect(3, 84, 594, 24));
  EXPECT_EQ(c->FontPoints(), 16);
  EXPECT_EQ(c->font().pointSize(), 16);
  EXPECT_EQ(c->text(), QStringLiteral("obj - cam0"));
  EXPECT_TRUE(c->alignment() & Qt::AlignRight);
  wall_->SetLinkShown(false);
  wall_->Place({600, 504, 81, 19});
  // Without the link, the caption grows over the whole 400-pixel player, red with white text.
  EXPECT_EQ(c->geometry(), QRect(3, 84, 594, 400));
  EXPECT_EQ(c->text(), QStringLiteral("Нет связи с сервером сообщений"));
  EXPECT_EQ(c->BackgroundColor(), QColor(255, 0, 0));
  EXPECT_EQ(c->TextColor(), QColor(Qt::white));
  EXPECT_EQ(c->font().pointSize(), 16);
  // A tile event colours the notice's text by the tile's state at once.
  players_[0]->RaisePreviewStarted();
  EXPECT_EQ(c->TextColor(), CaptionPanel::kGreen);
  players_[0]->RaiseDeviceLost();
  EXPECT_EQ(c->TextColor(), CaptionPanel::kRed);
  players_[0]->RaisePreviewStarted();
  wall_->SetLinkShown(true);
  wall_->Place({600, 504, 81, 19});
  // Back on the name caption, the colour still follows the tile's live state.
  EXPECT_EQ(c->TextColor(), CaptionPanel::kGreen);
}

}  // namespace
}  // namespace korvel
