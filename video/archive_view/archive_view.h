// The archive view of the main window ("Архив"): a filter bar on top, the
// list "ArchiveGrid" at the left (464 pixels wide) and the archive player
// "ArchivePlayer" filling the rest.
//
// Filter bar, left to right: "Выборка", the first filter field
// (FirstFilter), the AND / OR radio buttons "И" / "ИЛИ" (AndRadio, OrRadio),
// the second filter field (SecondFilter), the year buttons around the year
// label (YearLabel), the player's buttons "Просмотр" (PlayButton), "Пауза" (PauseButton), "Стоп"
// (StopButton), the progress bar SeekBar (241 pixels, a click seeks) and
// the time label TimeLabel ("00:00:00/00:00:00"). Controls carry these
// names as their objectName.
//
// The list is rebuilt from the archive entry by TimerStep, which the main
// window's 200 ms timer calls: a filter change, a year step or new archive
// bytes only set the entry's dirty flag, so several changes within one
// period cause one rebuild. The grid draws every cell straight from the
// entry's arrays (ArchiveGridModel).
//
// Review: under the filter bar, the review controls (ReviewBar: speed, frame
// step, snapshot, marks and export of a range), then the day's time line
// (DayTimelineStrip) of the selected row's day: one lane per camera, the
// spans its listed recordings cover. A click on a span plays that recording
// from that moment; a recording played to its end goes on with the same
// camera's next one when that starts within a few seconds.
//
// Playback: "Просмотр" opens the selected row's recording (converted to
// UTF-8 and opened only as a local regular file) or, after "Пауза", resumes
// the paused one; "Стоп" stops, resets the label and leaves the bar where it
// was; a double-click on the list restarts playback with the selected row;
// a double-click on the player toggles full screen on monitor DFSM. Keys:
// Enter on the list acts as a double-click, Space pauses and resumes. A file
// whose frame count is 0 moves neither the bar nor seeks.
//
// Threads: GUI thread only. The entry belongs to the coordinator and must
// outlive the view; the view changes it only on the GUI thread, under its
// lock (LoadArchiveYear, RebuildArchiveRows).
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/date_time.h"
#include "video/archive/archive_list.h"
#include "video/archive_view/playing_recording.h"
#include "video/player/video_player.h"
#include "video/player/video_player_factory.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableView;
class QToolButton;

namespace korvel {

class ArchiveGridModel;
class DayTimelineStrip;
class ReviewBar;
class SeekProgressBar;

class ArchiveView : public QWidget {
  Q_OBJECT

 public:
  struct Settings {
    // Working folder: temp/ holds the archive files, and relative
    // recording paths start here. UTF-8, '/' at the end or not.
    std::string base_dir = "./";
    int32_t video_place = 1;  // main/VideoPlace
    int dfsm = 0;             // Main/DFSM: monitor for full screen
    // The local time now (NowDateTime when empty); the forward year button
    // stops at its year.
    std::function<DateTime()> now;
    // Where snapshots go: StorageFolderPrefix of StoragePath (UTF-8).
    std::string storage_prefix = "storage/";
  };

  ArchiveView(ArchiveEntry* entry, const VideoPlayerFactory& factory, Settings settings,
              QWidget* parent = nullptr);
  ~ArchiveView() override;

  // The timer's archive step, which the main window's 200 ms timer runs.
  // When the entry's dirty flag is set: clears it; if the year-reload flag
  // is set, clears that too, loads the archive date's year
  // (LoadArchiveYear), runs the year-reloaded hook and shows the year; then
  // rebuilds the list. Returns true when it rebuilt. A failure goes to the
  // caller with the flag already clear, so the next change starts a new
  // rebuild (the main window runs the step through its main-thread call,
  // which logs it).
  bool TimerStep();
  // Run after a year reload: the main window makes the link poll at once,
  // so that the server sends the reloaded year's missing tail.
  void SetYearReloadedHook(std::function<void()> hook) { year_reloaded_ = std::move(hook); }
  // Where the view's own failures go (a line of the diagnostic log, UTF-8).
  void SetLog(std::function<void(std::string_view)> log) { log_ = std::move(log); }
  // Where the outcome of a snapshot or an export is told (the status bar).
  void SetNotice(std::function<void(const QString&)> notice);

  // Refills the list from the entry and the filters, refreshes the grid and
  // lets the play button follow the current row: RebuildArchiveRows with
  // CurrentFilter(), then RowsRebuilt().
  void Rebuild();
  // The two filters (Windows-1251), the mode and the workstation the list
  // is built with.
  ArchiveFilter CurrentFilter() const;
  // After the list was rebuilt: refreshes the grid, keeps the current row
  // number as far as the list reaches, and lets the play button follow it.
  void RowsRebuilt();
  // Shows the archive year, four digits, in the year label.
  void ShowYear(int year);

  // ---- state, for the main window and tests ----
  bool YearReloadPending() const { return year_reload_; }
  bool PlayerPaused() const { return player_paused_; }
  VideoPlayer* Player() const { return player_; }
  ReviewBar* Review() const { return review_; }
  DayTimelineStrip* Timeline() const { return timeline_; }
  // The recording the player has open (nullopt: none).
  const std::optional<PlayingRecording>& Playing() const { return playing_; }
  // The grid row (1 = first data row) that is current, 0 when none.
  int CurrentGridRow() const;
  // Makes grid row `row` (1-based) current, as a click on it would.
  void SelectGridRow(int row);
  // Gives the list the keyboard focus.
  void FocusList();

  // ---- the controls' handlers ----
  void OnPlayClick();   // "Просмотр"
  void OnPauseClick();  // "Пауза"
  void OnStopClick();   // "Стоп"
  void OnGridDoubleClick();
  // Space: "Пауза" while playing, "Просмотр" (resume) while paused.
  void TogglePause();
  void OnSeekBarPress(int x);
  void OnYearBackClick();     // previous year
  void OnYearForwardClick();  // next year

 private:
  void BuildControls(const VideoPlayerFactory& factory);
  // The filter bar: the filters, the year and the player's buttons.
  QWidget* BuildFilterBar();
  void BuildFilterFields(QWidget* bar);
  void BuildYearControls(QWidget* bar);
  void BuildPlaybackControls(QWidget* bar);
  // The list at the left, drawn from the entry's arrays.
  void BuildGrid();
  // The archive player, black until a file plays.
  void BuildPlayer(const VideoPlayerFactory& factory);
  void ConnectControls();
  void OnGridRowSelected(int row);
  void PlayerOpened();
  void PlayerPosition(qint64 frame_number);
  void PlayerDoubleClick();
  // Opens `recording` in the player; the review controls follow.
  void OpenRecording(PlayingRecording recording);
  // The recording a grid row names, when it is a local file.
  std::optional<PlayingRecording> RecordingOfRow(const ArchiveRowView& row) const;
  // The time line shows the day of grid row `row` (rebuilt when the day or
  // the list changed since it was last built).
  void ShowTimelineDay(int row);
  // Once the open file tells its length: when the recording began, as the
  // time line placed it (its file's creation time), else its listing (its
  // end) less its length. Snapshots are timed from it.
  void PlaceRecordingStart();
  // A click on the time line: plays `file` from `offset_100ns`.
  void PlayFromTimeline(const QString& file, qint64 offset_100ns);
  // At the end of a recording: the same camera's next one, when it starts
  // within a few seconds, plays on at the same speed.
  void ContinueIntoNextRecording();
  void SetDirty() { entry_->dirty = true; }
  void RequestYearReload();
  DateTime Now() const;

  ArchiveEntry* entry_;
  Settings settings_;
  std::function<void()> year_reloaded_;
  std::function<void(std::string_view)> log_;
  bool year_reload_ = false;    // reload the archive files before the next rebuild
  bool player_paused_ = false;  // after "Пауза" until "Стоп" or "Просмотр"

  QLabel* filter_label_ = nullptr;
  QLineEdit* first_filter_ = nullptr;
  QRadioButton* radio_and_ = nullptr;
  QRadioButton* radio_or_ = nullptr;
  QLineEdit* second_filter_ = nullptr;
  QToolButton* year_back_ = nullptr;
  QLabel* year_label_ = nullptr;
  QToolButton* year_forward_ = nullptr;
  QPushButton* play_ = nullptr;
  QPushButton* pause_ = nullptr;
  QPushButton* stop_ = nullptr;
  SeekProgressBar* progress_ = nullptr;
  QLabel* time_label_ = nullptr;
  ReviewBar* review_ = nullptr;
  std::optional<PlayingRecording> playing_;
  DayTimelineStrip* timeline_ = nullptr;
  // The recordings of the day on the time line, by file.
  std::map<QString, PlayingRecording> day_recordings_;
  int timeline_month_ = 0;
  int timeline_day_ = 0;
  bool timeline_stale_ = true;  // the list changed since the time line was built
  // Where to go once the file being opened is open (-1: its start).
  qint64 pending_seek_100ns_ = -1;
  QTableView* grid_ = nullptr;
  ArchiveGridModel* model_ = nullptr;
  VideoPlayer* player_ = nullptr;
};

}  // namespace korvel
