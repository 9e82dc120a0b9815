/*
 * Tests the archive view against a four-event archive for 2024, written into a scratch folder, and
 * a fake player factory that records each player it makes and each call made on it. The fixture
 * loads that year into the entry, sets the dirty flag and runs one TimerStep, so the list is
 * already built when each test starts. Tests find controls by objectName, call the view's public
 * handlers, and use the fake player's Raise calls for its opened, position, end and double-click
 * events.
 */
#include "video/archive_view/archive_view.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QToolButton>
#include <filesystem>

#include "link/wire/archive_writer.h"
#include "platform/codepage.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/scratch_folder.h"
#include "video/archive_view/archive_grid_model.h"
#include "video/player/fake_video_player.h"

namespace korvel {
namespace {

// Encodes a local date and hour with minutes, seconds and milliseconds at zero; a date that fails
// to encode fails the test and returns 0.
DateTime At(int year, int month, int day, int hour = 0) {
  DateTime dt = 0;
  EXPECT_TRUE(EncodeDateTime(CalendarFields{year, month, day, hour, 0, 0, 0}, &dt));
  return dt;
}

// Builds one archive event; every event gets minute 5 and second 9, so each listed time ends in
// ":05:09". The texts are converted to Windows-1251 before they are stored.
ArchiveEventFields Closed(int month, int day, int hour, const std::string& object,
                          const std::string& camera, int32_t workstation, const std::string& path) {
  ArchiveEventFields e;
  e.month = static_cast<uint8_t>(month);
  e.day = static_cast<uint8_t>(day);
  e.hour = static_cast<uint8_t>(hour);
  e.minute = 5;
  e.second = 9;
  e.object = Utf8ToCp1251(object);
  e.camera = Utf8ToCp1251(camera);
  e.workstation = workstation;
  e.recording_path = Utf8ToCp1251(path);
  return e;
}

class ArchiveViewTest : public ::testing::Test {
 protected:
  // Only a.mp4 and b.mp4 are written, so the row naming storage/gone.mp4 has no file and its play
  // button stays disabled.
  void SetUp() override {
    EnsureQtApp();
    std::filesystem::create_directories(base_ + "temp");
    std::filesystem::create_directories(base_ + "storage");
    ASSERT_TRUE(scratch_.Write("storage/a.mp4", "a"));
    ASSERT_TRUE(scratch_.Write("storage/b.mp4", "b"));

    ArchiveWriter w(2024);
    w.Append(Closed(3, 7, 14, "Склад №5", "Подъезд 2", 1, "storage/a.mp4"));
    w.Append(Closed(3, 8, 10, "Офис", "Вход", 0, "storage/b.mp4"));
    w.Append(Closed(3, 9, 11, "Склад №5", "Двор", 1, "storage/gone.mp4"));
    // Workstation 2 with video_place 1: the list built below has three rows and no row from this
    // event.
    w.Append(Closed(3, 9, 12, "Магазин", "Касса", 2, "storage/a.mp4"));  // another workstation
    ASSERT_TRUE(w.WriteFiles(base_ + "temp", "vi8_2024"));

    // Back from 29 February 2024 the year button expects 1 February 2023 at hour 14 (see
    // YearButtons).
    entry_.archive_date = At(2024, 2, 29, 14);
    LoadArchiveYear(base_, 2024, &entry_);
    ArchiveView::Settings settings;
    settings.base_dir = base_;
    settings.video_place = 1;
    settings.dfsm = 1;
    // The forward year button stops at 2026, the year of this clock.
    settings.now = [] { return At(2026, 12, 11, 1); };
    // The factory appends each player it creates to players_; the view is expected to create
    // exactly one.
    view_ = std::make_unique<ArchiveView>(&entry_, MakeFakeVideoPlayerFactory(&players_), settings);
    view_->resize(1200, 600);
    view_->SetYearReloadedHook([this] { ++polls_; });
    entry_.dirty = true;
    // Returns true because the dirty flag is set just above.
    ASSERT_TRUE(view_->TimerStep());
    ASSERT_EQ(players_.size(), 1u);
    player_ = players_[0];
  }
  // The view is dropped while the entry it points to still exists.
  void TearDown() override { view_.reset(); }

  template <typename T>
  T* Find(const char* name) {
    T* w = view_->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString Cell(int row, int column) {
    auto* grid = Find<QTableView>("ArchiveGrid");
    return grid->model()->index(row, column).data().toString();
  }
  int GridRows() { return Find<QTableView>("ArchiveGrid")->model()->rowCount(); }

  ScratchFolder scratch_{"korvel_archive_view_"};
  // Declared after scratch_, so the folder exists when its path is read; the trailing '/' lets
  // "temp" and "storage/…" be appended.
  const std::string base_ = scratch_.path().string() + "/";
  ArchiveEntry entry_;
  std::vector<FakeVideoPlayer*> players_;
  FakeVideoPlayer* player_ = nullptr;
  std::unique_ptr<ArchiveView> view_;
  int polls_ = 0;
};

TEST_F(ArchiveViewTest, LayoutAndControls) {
  auto* grid = Find<QTableView>("ArchiveGrid");
  EXPECT_EQ(grid->width(), 464);
  EXPECT_EQ(grid->columnWidth(0), 96);
  EXPECT_EQ(grid->columnWidth(1), 167);
  EXPECT_EQ(grid->columnWidth(2), 178);
  // Each row is 16 pixels high.
  EXPECT_EQ(grid->verticalHeader()->defaultSectionSize(), 16);
  EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
  const QStringList titles = {"Дата время", "Объект", "Камера"};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(grid->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
  }
  EXPECT_TRUE(Find<QRadioButton>("AndRadio")->isChecked());
  EXPECT_EQ(Find<QRadioButton>("OrRadio")->text(), "ИЛИ");
  EXPECT_EQ(Find<QLineEdit>("FirstFilter")->toolTip(), "Наложение фильтра на список объектов");
  EXPECT_EQ(Find<QToolButton>("YearBackButton")->toolTip(), "События - день назад");
  EXPECT_EQ(Find<QToolButton>("YearForwardButton")->toolTip(), "События - день вперед");
  EXPECT_EQ(Find<QLabel>("FilterLabel")->text(), "Выборка");
  EXPECT_EQ(Find<QLabel>("TimeLabel")->text(), "00:00:00/00:00:00");
  EXPECT_EQ(Find<QProgressBar>("SeekBar")->width(), 241);
  EXPECT_EQ(Find<QProgressBar>("SeekBar")->maximum(), 100);
  EXPECT_FALSE(Find<QPushButton>("StopButton")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("PauseButton")->isEnabled());
  EXPECT_EQ(player_->objectName(), "ArchivePlayer");

  // KORVEL_ARCHIVE_SCREENSHOT=<file.png> keeps a picture of the view.
  if (const char* shot = ::getenv("KORVEL_ARCHIVE_SCREENSHOT")) {
    // The year label shows four digits.
    view_->ShowYear(2024);
    view_->show();
    EXPECT_TRUE(view_->grab().save(QString::fromLocal8Bit(shot)));
  }
}

TEST_F(ArchiveViewTest, ListDrawsTheRowsOfThisWorkstation) {
  ASSERT_EQ(GridRows(), 3);
  EXPECT_EQ(Cell(0, 0), "07.03 14:05:09");
  EXPECT_EQ(Cell(0, 1), "Склад №5");
  // The camera cell ends with the row's workstation number.
  EXPECT_EQ(Cell(0, 2), "Подъезд 2 АРМ №1");
  EXPECT_EQ(Cell(1, 2), "Вход АРМ №0");
  // The first row is current and its file exists.
  EXPECT_EQ(view_->CurrentGridRow(), 1);
  EXPECT_TRUE(Find<QPushButton>("PlayButton")->isEnabled());
  // Checked when the row becomes current: the play button follows whether the row's file exists.
  view_->SelectGridRow(3);  // storage/gone.mp4
  EXPECT_FALSE(Find<QPushButton>("PlayButton")->isEnabled());
  view_->SelectGridRow(2);
  EXPECT_TRUE(Find<QPushButton>("PlayButton")->isEnabled());

  // Warning mode reports any model inconsistency as a Qt warning instead of failing the test.
  QAbstractItemModelTester tester(Find<QTableView>("ArchiveGrid")->model(),
                                  QAbstractItemModelTester::FailureReportingMode::Warning);
}

TEST_F(ArchiveViewTest, FilterChangesRebuildOnceAtTheNextTick) {
  Find<QLineEdit>("FirstFilter")->setText("склад");
  Find<QLineEdit>("SecondFilter")->setText("07.03");
  // Editing a filter only sets the dirty flag; the grid stays unchanged until TimerStep runs.
  EXPECT_EQ(GridRows(), 3);  // nothing happens before the tick
  EXPECT_TRUE(view_->TimerStep());
  // The first step cleared the flag, so the second one has nothing to rebuild.
  EXPECT_FALSE(view_->TimerStep());
  // AND: "склад" matches rows 1 and 3 (the match ignores case), "07.03" matches only row 1, which
  // leaves one row.
  EXPECT_EQ(GridRows(), 1);
  EXPECT_EQ(Cell(0, 0), "07.03 14:05:09");
  Find<QRadioButton>("OrRadio")->click();  // OR
  EXPECT_TRUE(view_->TimerStep());
  // OR: rows 1 and 3 through the first filter, with row 1 also matching the second, so two rows.
  EXPECT_EQ(GridRows(), 2);
  Find<QLineEdit>("FirstFilter")->setText("нет такого");
  Find<QLineEdit>("SecondFilter")->clear();
  EXPECT_TRUE(view_->TimerStep());
  // No match leaves one blank row rather than an empty grid, and its play button is disabled.
  EXPECT_EQ(GridRows(), 1);  // one blank row
  EXPECT_EQ(Cell(0, 0), "");
  EXPECT_FALSE(Find<QPushButton>("PlayButton")->isEnabled());
}

TEST_F(ArchiveViewTest, YearButtons) {
  // At the current year the forward button does nothing.
  entry_.archive_date = At(2026, 5, 5);
  Find<QToolButton>("YearForwardButton")->click();
  EXPECT_FALSE(view_->YearReloadPending());
  EXPECT_EQ(entry_.archive_date, At(2026, 5, 5));
  EXPECT_FALSE(view_->TimerStep());

  entry_.archive_date = At(2024, 2, 29, 14);
  Find<QToolButton>("YearBackButton")->click();
  // The year step leaves the hour unchanged and sets a pending reload that the next TimerStep
  // carries out.
  EXPECT_EQ(entry_.archive_date, At(2023, 2, 1, 14));
  EXPECT_TRUE(view_->YearReloadPending());
  EXPECT_TRUE(view_->TimerStep());
  EXPECT_FALSE(view_->YearReloadPending());
  EXPECT_EQ(Find<QLabel>("YearLabel")->text(), "2023");
  EXPECT_EQ(entry_.name, "vi8_2023");
  // The year-reloaded hook runs once per reload.
  EXPECT_EQ(polls_, 1);
  EXPECT_EQ(GridRows(), 1);  // no files for 2023 yet
  EXPECT_FALSE(Find<QPushButton>("PlayButton")->isEnabled());

  Find<QToolButton>("YearForwardButton")->click();
  EXPECT_TRUE(view_->TimerStep());
  EXPECT_EQ(Find<QLabel>("YearLabel")->text(), "2024");
  EXPECT_EQ(GridRows(), 3);
}

TEST_F(ArchiveViewTest, TheFilterBarIsTheListsFilter) {
  Find<QLineEdit>("SecondFilter")->setText("вход");
  Find<QRadioButton>("OrRadio")->click();
  const ArchiveFilter filter = view_->CurrentFilter();
  // The filter carries text in Windows-1251, so it is compared with the converted UTF-8 text.
  EXPECT_EQ(filter.text2, Utf8ToCp1251("вход"));
  EXPECT_FALSE(filter.and_mode);
  EXPECT_EQ(filter.video_place, 1);
  EXPECT_TRUE(view_->TimerStep());
  EXPECT_EQ(GridRows(), 1);
  EXPECT_EQ(Cell(0, 1), "Офис");
}

TEST_F(ArchiveViewTest, PauseThenPlayResumesDoubleClickPlaysTheNewRow) {
  const QString a = QString::fromStdString(base_ + "storage/a.mp4");
  const QString b = QString::fromStdString(base_ + "storage/b.mp4");
  Find<QPushButton>("PlayButton")->click();
  // The recording opens by its path under base_dir.
  ASSERT_EQ(player_->Calls(), std::vector<std::string>{"OpenFile " + a.toStdString()});
  EXPECT_FALSE(Find<QPushButton>("StopButton")->isEnabled());
  // 1000 frames lasting 600 s in 100 ns units; Stop and Pause become enabled only once the player
  // reports the file open.
  player_->RaiseOpened(1000, 600LL * 10'000'000);
  EXPECT_TRUE(Find<QPushButton>("StopButton")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("PauseButton")->isEnabled());
  player_->RaisePosition(497, 65LL * 10'000'000);
  // 497 of 1000 frames gives 49.7 %, truncated to 49.
  EXPECT_EQ(Find<QProgressBar>("SeekBar")->value(), 49);
  // 65 s is shown as 00:01:05, and the 600 s length as 00:10:00.
  EXPECT_EQ(Find<QLabel>("TimeLabel")->text(), "00:01:05/00:10:00");

  Find<QPushButton>("PauseButton")->click();
  EXPECT_TRUE(view_->PlayerPaused());
  view_->SelectGridRow(2);
  player_->ClearCalls();
  Find<QPushButton>("PlayButton")->click();
  // While paused, Play resumes the paused file even though another row is now selected.
  EXPECT_EQ(player_->Calls(), std::vector<std::string>{"Resume"});
  EXPECT_FALSE(view_->PlayerPaused());

  Find<QPushButton>("PauseButton")->click();
  player_->ClearCalls();
  view_->OnGridDoubleClick();
  // A double-click stops and opens the selected row's file, even when the player is paused.
  EXPECT_EQ(player_->Calls(),
            (std::vector<std::string>{"StopPlayback", "OpenFile " + b.toStdString()}));
  EXPECT_FALSE(view_->PlayerPaused());
}

TEST_F(ArchiveViewTest, StopResetsTheLabelAndKeepsTheBar) {
  Find<QPushButton>("PlayButton")->click();
  // A length of 3723 s is shown as 01:02:03.
  player_->RaiseOpened(1000, (3600LL + 2 * 60 + 3) * 10'000'000);
  player_->RaisePosition(250, 10LL * 10'000'000);
  EXPECT_EQ(Find<QLabel>("TimeLabel")->text(), "00:00:10/01:02:03");
  Find<QPushButton>("StopButton")->click();
  EXPECT_EQ(Find<QLabel>("TimeLabel")->text(), "00:00:00/00:00:00");
  // 250 of 1000 frames gives 25, and Stop leaves the bar there.
  EXPECT_EQ(Find<QProgressBar>("SeekBar")->value(), 25);
  EXPECT_FALSE(Find<QPushButton>("StopButton")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("PauseButton")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("PlayButton")->isEnabled());
}

TEST_F(ArchiveViewTest, SeekFromTheBarAndNoDivisionByZeroFrames) {
  Find<QPushButton>("PlayButton")->click();
  player_->RaiseOpened(1000, 0);
  player_->ClearCalls();
  view_->OnSeekBarPress(120);
  // A press at x = 120 on the 241-pixel bar with 1000 frames: 120 × 1000 / 241 ≈ 497.9, truncated
  // to frame 497.
  EXPECT_EQ(player_->Calls(), std::vector<std::string>{"SeekToFrame 497"});

  // A file that reports no frames: no seek, the bar stays, the controls work.
  Find<QPushButton>("StopButton")->click();
  Find<QPushButton>("PlayButton")->click();
  player_->RaiseOpened(0, 0);
  player_->RaisePosition(10, 0);
  // With zero frames the position does not move the bar.
  EXPECT_EQ(Find<QProgressBar>("SeekBar")->value(), 0);
  player_->ClearCalls();
  view_->OnSeekBarPress(120);
  // With zero frames there is no frame to compute, so the press does not seek.
  EXPECT_TRUE(player_->Calls().empty());
  EXPECT_TRUE(Find<QPushButton>("StopButton")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("PauseButton")->isEnabled());
}

TEST_F(ArchiveViewTest, RowsCheckedAgainstTheArraysEveryTime) {
  // A chunk emptied the index under the list: cells paint empty, play does
  // nothing.
  entry_.index.clear();
  // Each cell is read from the entry's arrays when it is drawn, so an emptied index gives empty
  // cells.
  EXPECT_EQ(Cell(0, 1), "");
  player_->ClearCalls();
  view_->OnPlayClick();
  EXPECT_TRUE(player_->Calls().empty());
  // The file of the selected row disappeared after it was selected.
  LoadArchiveYear(base_, 2024, &entry_);
  entry_.dirty = true;
  view_->TimerStep();
  std::filesystem::remove(base_ + "storage/a.mp4");
  // The file is checked when Play is pressed, not only when the row became current, so a file
  // removed after selection opens nothing.
  view_->OnPlayClick();
  EXPECT_TRUE(player_->Calls().empty());
}

TEST_F(ArchiveViewTest, PlayerDoubleClickTogglesFullScreenOnMonitorDfsm) {
  player_->RaiseDoubleClick();
  player_->RaiseDoubleClick();
  // The first double-click goes full screen on monitor 1 (settings.dfsm), the second exits.
  EXPECT_EQ(player_->Calls(), (std::vector<std::string>{"SetFullScreen 1", "ExitFullScreen"}));
}

}  // namespace
}  // namespace korvel
