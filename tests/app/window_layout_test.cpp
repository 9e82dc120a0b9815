// The wall's layout in the main window: sizes and places, the collapsed top
// panel, the two views, opening and closing in order.
#include <QTimer>

#include "app/gui/top_panel.h"
#include "tests/app/window_fixture.h"

namespace korvel {
namespace {

TEST_F(WindowTest, CreationMakesSixteenNamedHiddenPlayersAndTheTempFolder) {
  MainWindow& window = MakeWindow();
  ASSERT_EQ(players_.size(), 16u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(players_[i]->objectName(), QString("v%1").arg(i));
    EXPECT_EQ(players_[i]->parentWidget(), &window);
    EXPECT_EQ(window.wall().table().TileAt(i), i);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "temp"));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("КПО Таврис 8 - Драйвер видеонаблюдения"));
  const QString pw = window.close_password();
  EXPECT_EQ(pw.size(), 5);
  EXPECT_GE(pw.toInt(), 10000);
  EXPECT_LE(pw.toInt(), 99998);
  // Defaults without korvel.ini.
  EXPECT_EQ(window.settings().dfsm, 0);
  EXPECT_FALSE(window.settings().recording);
  EXPECT_EQ(window.settings().video_place, 1);
  EXPECT_TRUE(window.settings().storage_path.ends_with("storage/"));
}

// The ini section is written [MAIN] here and [Main] below, and both take effect; Recording=2, a
// nonzero value, reads as true.
TEST_F(WindowTest, SettingsComeFromKorvelIni) {
  WriteIni("[MAIN]\nDFSM=1\nRecording=2\nStoragePath=rec\\cams\\\nVideoPlace=7\n");
  MainWindow& window = MakeWindow();
  EXPECT_EQ(window.settings().dfsm, 1);
  EXPECT_TRUE(window.settings().recording);
  // StoragePath's backslashes become forward slashes and the relative path is joined to the
  // working folder, giving "<dir>/rec/cams/".
  EXPECT_EQ(window.settings().storage_path, dir_.string() + "/rec/cams/");
  EXPECT_EQ(window.settings().video_place, 7);
}

// No ini here, so every tile is free and the wall shows a single empty tile.
TEST_F(WindowTest, NoCameraOneEmptyTileFillsTheWall) {
  MakeWindow();
  // With the 1190 x 573 client size the single tile is 1190 - 2*2 = 1186 wide and starts at y 83,
  // below the 81-high top panel plus a 2-pixel gap; 469 is the height the wall gets.
  EXPECT_EQ(PlayerAt(0), QRect(2, 83, 1186, 469));
  EXPECT_TRUE(players_[0]->isVisible());
  for (int i = 1; i < 16; ++i) EXPECT_FALSE(players_[i]->isVisible()) << i;
}

TEST_F(WindowTest, WorkedExampleAsCamerasOpen) {
  MakeWindow();
  Open(0);
  Open(1);  // second camera: 2 x 2 with two empty tiles
  EXPECT_EQ(window_->wall().table().layout_mode(), 1);
  // Two columns split 1186 with one 2-pixel gap: (1186 - 2) / 2 = 592, so column two starts at 2 +
  // 592 + 2 = 596; rows get (469 - 2) / 2 = 233 after truncation, row two at 83 + 233 + 2 = 318.
  EXPECT_EQ(PlayerAt(1), QRect(596, 83, 592, 233));
  EXPECT_EQ(PlayerAt(3), QRect(596, 318, 592, 233));
  // Free tiles inside the grid still show their players.
  EXPECT_TRUE(players_[3]->isVisible());
  for (int i = 2; i < 5; ++i) Open(i);  // fifth: 3 x 3
  // Three columns: (1186 - 4) / 3 = 394 wide, x = 2 + 396 = 398; rows are (469 - 4) / 3 = 155
  // high, and position 8 sits at 2 + 2*396 = 794, 83 + 2*157 = 397.
  EXPECT_EQ(PlayerAt(1), QRect(398, 83, 394, 155));
  EXPECT_EQ(PlayerAt(8), QRect(794, 397, 394, 155));
  for (int i = 5; i < 10; ++i) Open(i);  // tenth: 4 x 4
  // Four columns: (1186 - 6) / 4 = 295 wide and (469 - 6) / 4 = 115 high after truncation, so
  // position 15 lands at x 2 + 3*297 = 893, y 83 + 3*117 = 434.
  EXPECT_EQ(PlayerAt(1), QRect(299, 83, 295, 115));
  EXPECT_EQ(PlayerAt(15), QRect(893, 434, 295, 115));
}

TEST_F(WindowTest, CollapsedTopPanelAndBack) {
  MakeWindow();
  Open(0);
  Open(1);
  // Collapsing the panel to 5 pixels gives the wall 76 more rows: 545 high from y 7, split into
  // (545 - 2) / 2 = 271 per row, the second row at 7 + 273 = 280.
  window_->OnTopPanelDoubleClick();
  EXPECT_EQ(window_->top_panel()->height(), 5);
  EXPECT_EQ(PlayerAt(0), QRect(2, 7, 592, 271));
  EXPECT_EQ(PlayerAt(1), QRect(596, 7, 592, 271));
  EXPECT_EQ(PlayerAt(2), QRect(2, 280, 592, 271));
  EXPECT_EQ(PlayerAt(3), QRect(596, 280, 592, 271));
  window_->OnTopPanelDoubleClick();
  EXPECT_EQ(window_->top_panel()->height(), 81);
  EXPECT_EQ(PlayerAt(3), QRect(596, 318, 592, 233));
  // Any other height becomes 81.
  window_->top_panel()->setFixedHeight(40);
  window_->OnTopPanelDoubleClick();
  EXPECT_EQ(window_->top_panel()->height(), 81);
}

TEST_F(WindowTest, ArchiveViewHidesTilesWithoutStoppingThem) {
  MakeWindow();
  Open(0);
  Open(1);
  // Calls are cleared so the last check sees only what the two view switches did to the players.
  for (auto* p : players_) p->ClearCalls();
  const auto order = window_->wall().table().order();
  window_->OnArchiveViewClick();
  // view_mode reads false while the archive view is shown.
  EXPECT_FALSE(window_->view_mode());
  EXPECT_TRUE(window_->archive_place()->isVisible());
  for (int i = 0; i < 16; ++i) {
    EXPECT_FALSE(players_[i]->isVisible());
    EXPECT_FALSE(window_->wall().caption(i)->isVisible());
  }
  // Back in the wall view the order, layout mode and geometry match those before the switch, and
  // no player received a call, so the streams ran on while hidden.
  window_->OnWallViewClick();
  EXPECT_FALSE(window_->archive_place()->isVisible());
  EXPECT_EQ(window_->wall().table().order(), order);
  EXPECT_EQ(window_->wall().table().layout_mode(), 1);
  EXPECT_EQ(PlayerAt(1), QRect(596, 83, 592, 233));
  for (auto* p : players_) EXPECT_TRUE(p->Calls().empty());
}

TEST_F(WindowTest, ResizeTruncates) {
  // One extra pixel of width gives (1187 - 2) / 2 = 592.5, truncated to 592, the same as at 1190.
  MakeWindow(1191, 573);
  Open(0);
  Open(1);
  EXPECT_EQ(PlayerAt(0).width(), 592);
}

TEST_F(WindowTest, SixteenOpenThenTheSeventeenthChangesNothing) {
  MakeWindow();
  for (int i = 0; i < 16; ++i) Open(i);
  EXPECT_EQ(window_->wall().table().layout_mode(), 3);
  for (int i = 0; i < 16; ++i) {
    // Each open sets a 10 s stream timeout, opens the live URL and starts preview, in that order.
    EXPECT_EQ(players_[i]->Calls(),
              (std::vector<std::string>{"SetStreamTimeoutMs 10000",
                                        "OpenLive rtsp://h/" + std::to_string(i), "StartPreview"}));
    players_[i]->ClearCalls();
  }
  // With all sixteen tiles taken a further open returns false and touches no player.
  EXPECT_FALSE(window_->wall().OpenCamera("x", "rtsp://x", 1, "o"));
  for (auto* p : players_) EXPECT_TRUE(p->Calls().empty());
}

TEST_F(WindowTest, CloseAtPosition1OfThreeThenOneMore) {
  MakeWindow();
  for (int i = 0; i < 3; ++i) Open(i);
  // Closing position 1 stops its player and moves that tile to the last position: the order
  // becomes 0, 2, 3, ..., 15, 1, so camera 2 now sits at position 1.
  window_->CloseTile(1);
  EXPECT_EQ(players_[1]->Calls().back(), "Stop");
  EXPECT_EQ(window_->wall().table().TileAt(1), 2);
  EXPECT_EQ(window_->wall().table().TileAt(15), 1);
  // Two cameras remain, which still use the 2 x 2 grid.
  EXPECT_EQ(window_->wall().table().layout_mode(), 1);
  EXPECT_EQ(PlayerAt(1), QRect(596, 83, 592, 233));
  EXPECT_TRUE(players_[2]->isVisible());
  // This closes camera 2; with one camera left the wall returns to a single tile, and player 2,
  // now outside the grid, is hidden.
  window_->CloseTile(1);
  EXPECT_EQ(window_->wall().table().layout_mode(), 0);
  EXPECT_EQ(PlayerAt(0), QRect(2, 83, 1186, 469));
  EXPECT_FALSE(players_[2]->isVisible());
  // ReadWallTiles lists tiles by position, so position 0 still holds cam0 and position 1 is free.
  const WallTiles tiles = window_->ReadWallTiles();
  EXPECT_EQ(tiles[0].name, "cam0");
  EXPECT_FALSE(tiles[1].occupied());
}

TEST_F(WindowTest, ClosingPosition15MovesNothing) {
  MakeWindow();
  for (int i = 0; i < 16; ++i) Open(i);
  const auto order = window_->wall().table().order();
  // The last position has nothing after it to move up, so the order stays the same.
  window_->CloseTile(15);
  EXPECT_EQ(window_->wall().table().order(), order);
  EXPECT_EQ(players_[15]->Calls().back(), "Stop");
  EXPECT_EQ(window_->wall().table().layout_mode(), 3);
  // Fifteen cameras still use layout mode 3, the 4 x 4 grid, so the freed tile stays on screen.
  EXPECT_TRUE(players_[15]->isVisible());  // still in the 4 x 4 grid, free
}

TEST_F(WindowTest, RecordingGoesIntoDatedFoldersWithUniqueNames) {
  WriteIni("[Main]\nRecording=1\n");
  MakeWindow();
  DateTime when = 0;
  ASSERT_TRUE(EncodeDateTime({2024, 3, 7, 9, 0, 0, 0}, &when));
  // A fixed clock makes the date folders and file names predictable.
  window_->wall().SetClock([when] { return when; });
  // The '/', ':' and '*' in the camera and object names turn into '-', and the file name is the
  // object, then the camera, then the time as HH-MM-SS.
  window_->OpenCamera(Utf8ToCp1251("A/B:C"), "rtsp://h/1", 5, Utf8ToCp1251("X*Y"));
  window_->OpenCamera(Utf8ToCp1251("A/B:C"), "rtsp://h/2", 5, Utf8ToCp1251("X*Y"));
  // Date folders are year/month/day without zero padding.
  const std::string day = dir_.string() + "/storage/2024/3/7";
  EXPECT_TRUE(std::filesystem::is_directory(day));
  EXPECT_EQ(players_[0]->Calls().back(), "StartRecording " + day + "/X-Y-A-B-C-09-00-00.mp4");
  // A second recording with the same name in the same second gets a "-2" suffix.
  EXPECT_EQ(players_[1]->Calls().back(), "StartRecording " + day + "/X-Y-A-B-C-09-00-00-2.mp4");
  EXPECT_EQ(window_->wall().table().record(0).recording_file, day + "/X-Y-A-B-C-09-00-00.mp4");
  EXPECT_TRUE(window_->wall().table().record(0).recording);
  window_->CloseTile(0);
  EXPECT_EQ(players_[0]->Calls().back(), "Stop");
}

TEST_F(WindowTest, RecordingOffMakesNoFolders) {
  MakeWindow();
  Open(0);
  // With recording off no storage folder is created and the tile's recording file stays empty.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "storage"));
  EXPECT_EQ(window_->wall().table().record(0).recording_file, "");
}

}  // namespace
}  // namespace korvel
