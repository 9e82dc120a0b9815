/*
 * Builds the archive page (filter bar, review bar, day timeline, and the list beside the video
 * player) and drives it. Filter and year edits only mark the entry dirty; TimerStep later reloads
 * the year if asked, rebuilds the rows and keeps the grid's current row. Each row selection
 * updates the timeline and the Play button. Play either resumes a paused recording or opens the
 * selected row's file. The player's signals then enable Pause and Stop, apply a stored seek, and
 * keep the seek bar, time label, review bar and timeline in step. player_paused_, playing_ and
 * pending_seek_100ns_ carry the playback state between these handlers.
 */
#include "video/archive_view/archive_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <utility>

#include "platform/codepage.h"
#include "video/archive/archive_year_step.h"
#include "video/archive/playback_math.h"
#include "video/archive_view/archive_grid_model.h"
#include "video/archive_view/day_timeline_strip.h"
#include "video/archive_view/review_bar.h"
#include "video/archive_view/seek_progress_bar.h"

namespace korvel {
namespace {

// The three columns take 441 of the grid's 464 pixels.
constexpr int kGridWidth = 464;
constexpr int kGridRowHeight = 16;
constexpr int kColumnWidths[3] = {96, 167, 178};
// OnSeekBarPress maps a click over progress_->width(); on this width, x 120 on a 100-frame clip
// seeks to frame 49.
constexpr int kProgressWidth = 241;
constexpr int kFilterMinWidth = 100;
constexpr int kFilterMaxWidth = 180;
const char kFilterHint[] = "Наложение фильтра на список объектов";

}  // namespace

ArchiveView::ArchiveView(ArchiveEntry* entry, const VideoPlayerFactory& factory, Settings settings,
                         QWidget* parent)
    : QWidget(parent), entry_(entry), settings_(std::move(settings)) {
  setObjectName("ArchiveView");
  BuildControls(factory);
}

ArchiveView::~ArchiveView() = default;

// Order matters: the review bar needs player_ and progress_ from BuildPlayer and BuildFilterBar,
// and ConnectControls runs last because it connects every widget made here.
void ArchiveView::BuildControls(const VideoPlayerFactory& factory) {
  QWidget* bar = BuildFilterBar();
  BuildGrid();
  BuildPlayer(factory);
  review_ = new ReviewBar(player_, progress_, this, this);
  review_->SetStoragePrefix(settings_.storage_prefix);
  // The lambda reads log_ at each call, so a logger set after construction still gets the review
  // bar's lines.
  review_->SetLog([this](const std::string& line) {
    if (log_) log_(line);
  });
  timeline_ = new DayTimelineStrip(this);
  timeline_->setObjectName("DayTimeline");
  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  body->addWidget(grid_);
  body->addWidget(player_, 1);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(bar);
  column->addWidget(review_);
  column->addWidget(timeline_);
  column->addLayout(body, 1);
  ConnectControls();
}

QWidget* ArchiveView::BuildFilterBar() {
  auto* bar = new QWidget(this);
  bar->setObjectName("ArchiveFilterBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(4, 2, 4, 2);
  BuildFilterFields(bar);
  BuildYearControls(bar);
  BuildPlaybackControls(bar);
  // The builders only create the widgets; this list fixes their left-to-right order, and the
  // stretch packs them to the left.
  for (QWidget* w : std::initializer_list<QWidget*>{
           filter_label_, first_filter_, radio_and_, radio_or_, second_filter_, year_back_,
           year_label_, year_forward_, play_, pause_, stop_, progress_, time_label_}) {
    row->addWidget(w);
  }
  row->addStretch(1);
  return bar;
}

void ArchiveView::BuildFilterFields(QWidget* bar) {
  filter_label_ = new QLabel(QStringLiteral("Выборка"), bar);
  filter_label_->setObjectName("FilterLabel");
  first_filter_ = new QLineEdit(bar);
  first_filter_->setObjectName("FirstFilter");
  first_filter_->setToolTip(QString::fromUtf8(kFilterHint));
  radio_and_ = new QRadioButton(QStringLiteral("И"), bar);
  radio_and_->setObjectName("AndRadio");
  // AND is the default, so CurrentFilter reports and_mode until OR is clicked.
  radio_and_->setChecked(true);
  radio_or_ = new QRadioButton(QStringLiteral("ИЛИ"), bar);
  radio_or_->setObjectName("OrRadio");
  second_filter_ = new QLineEdit(bar);
  second_filter_->setObjectName("SecondFilter");
  second_filter_->setToolTip(QString::fromUtf8(kFilterHint));
  for (QLineEdit* edit : {first_filter_, second_filter_}) {
    edit->setMinimumWidth(kFilterMinWidth);
    edit->setMaximumWidth(kFilterMaxWidth);
  }
}

void ArchiveView::BuildYearControls(QWidget* bar) {
  year_back_ = new QToolButton(bar);
  year_back_->setObjectName("YearBackButton");
  year_back_->setArrowType(Qt::LeftArrow);
  year_back_->setToolTip(QStringLiteral("События - день назад"));
  // ShowYear replaces this text when a year is loaded.
  year_label_ = new QLabel(QStringLiteral("2011"), bar);
  year_label_->setObjectName("YearLabel");
  QFont year_font = year_label_->font();
  year_font.setPointSize(16);
  year_font.setBold(true);
  year_label_->setFont(year_font);
  year_forward_ = new QToolButton(bar);
  year_forward_->setObjectName("YearForwardButton");
  year_forward_->setArrowType(Qt::RightArrow);
  year_forward_->setToolTip(QStringLiteral("События - день вперед"));
}

void ArchiveView::BuildPlaybackControls(QWidget* bar) {
  play_ = new QPushButton(QStringLiteral("Просмотр"), bar);
  play_->setObjectName("PlayButton");
  // All three start disabled: OnGridRowSelected enables Play for a playable row, and PlayerOpened
  // enables Pause and Stop.
  play_->setEnabled(false);
  pause_ = new QPushButton(QStringLiteral("Пауза"), bar);
  pause_->setObjectName("PauseButton");
  pause_->setEnabled(false);
  stop_ = new QPushButton(QStringLiteral("Стоп"), bar);
  stop_->setObjectName("StopButton");
  stop_->setEnabled(false);
  progress_ = new SeekProgressBar(bar);
  progress_->setObjectName("SeekBar");
  // A percent scale, set by PlayerPosition from ProgressPercent.
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  progress_->setFixedWidth(kProgressWidth);
  time_label_ = new QLabel(QString::fromLatin1(kPlaybackLabelStopped), bar);
  time_label_->setObjectName("TimeLabel");
}

void ArchiveView::BuildGrid() {
  grid_ = new QTableView(this);
  grid_->setObjectName("ArchiveGrid");
  // The model reads entry_ directly and is owned by the grid; RowsRebuilt refreshes it after each
  // rebuild.
  model_ = new ArchiveGridModel(entry_, grid_);
  grid_->setModel(model_);
  grid_->setFixedWidth(kGridWidth);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setShowGrid(true);
  grid_->setWordWrap(false);
  // A compact font, so that "dd.mm hh:nn:ss" fits the first column's
  // design width and a row stays 16 pixels high.
  QFont grid_font = grid_->font();
  grid_font.setPixelSize(11);
  grid_->setFont(grid_font);
  // Row numbers are hidden, and the fixed 16-pixel sections keep every row the same height.
  grid_->verticalHeader()->hide();
  grid_->verticalHeader()->setMinimumSectionSize(kGridRowHeight);
  grid_->verticalHeader()->setDefaultSectionSize(kGridRowHeight);
  grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid_->horizontalHeader()->setHighlightSections(false);
  for (int c = 0; c < 3; ++c) grid_->setColumnWidth(c, kColumnWidths[c]);
}

void ArchiveView::BuildPlayer(const VideoPlayerFactory& factory) {
  // The factory chooses the player type, with the view as its parent.
  player_ = factory(this);
  player_->setObjectName("ArchivePlayer");
  QPalette black = player_->palette();
  black.setColor(QPalette::Window, Qt::black);
  player_->setPalette(black);
  player_->setAutoFillBackground(true);
}

void ArchiveView::ConnectControls() {
  // Filter edits only call SetDirty; the list itself is rebuilt later, in TimerStep.
  connect(first_filter_, &QLineEdit::textChanged, this, [this] { SetDirty(); });
  connect(second_filter_, &QLineEdit::textChanged, this, [this] { SetDirty(); });
  connect(radio_and_, &QRadioButton::clicked, this, [this] { SetDirty(); });
  connect(radio_or_, &QRadioButton::clicked, this, [this] { SetDirty(); });
  connect(year_back_, &QToolButton::clicked, this, [this] { OnYearBackClick(); });
  connect(year_forward_, &QToolButton::clicked, this, [this] { OnYearForwardClick(); });
  connect(play_, &QPushButton::clicked, this, [this] { OnPlayClick(); });
  connect(pause_, &QPushButton::clicked, this, [this] { OnPauseClick(); });
  connect(stop_, &QPushButton::clicked, this, [this] { OnStopClick(); });
  connect(progress_, &SeekProgressBar::pressedAt, this, [this](int x) { OnSeekBarPress(x); });
  connect(grid_, &QTableView::doubleClicked, this, [this] { OnGridDoubleClick(); });
  // Enter on the grid acts as a double-click; WidgetShortcut keeps Enter typed in a filter field
  // from starting playback.
  for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* enter = new QShortcut(QKeySequence(key), grid_);
    enter->setContext(Qt::WidgetShortcut);
    connect(enter, &QShortcut::activated, this, [this] { OnGridDoubleClick(); });
  }
  auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
  space->setContext(Qt::WidgetWithChildrenShortcut);
  connect(space, &QShortcut::activated, this, [this] { TogglePause(); });
  connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            OnGridRowSelected(current.isValid() ? current.row() + 1 : 0);
          });
  connect(player_, &VideoPlayer::opened, this, [this] { PlayerOpened(); });
  connect(player_, &VideoPlayer::positionChanged, this,
          [this](qint64 frame) { PlayerPosition(frame); });
  connect(player_, &VideoPlayer::doubleClicked, this, [this] { PlayerDoubleClick(); });
  connect(player_, &VideoPlayer::playbackEnded, this, [this] { ContinueIntoNextRecording(); });
  connect(timeline_, &DayTimelineStrip::pointClicked, this,
          [this](const QString& file, qint64 offset) { PlayFromTimeline(file, offset); });
}

void ArchiveView::SetNotice(std::function<void(const QString&)> notice) {
  review_->SetNotice(std::move(notice));
}

// A settings_.now clock replaces the system time, which is what OnYearForwardClick passes on.
DateTime ArchiveView::Now() const { return settings_.now ? settings_.now() : NowDateTime(); }

// ---- the list ----------------------------------------------------------------

bool ArchiveView::TimerStep() {
  // exchange reads and clears the flag in one step, so a SetDirty during the rebuild is kept for
  // the next call; false means nothing changed.
  if (!entry_->dirty.exchange(false)) return false;
  // The year comes from archive_date, which the arrow handlers have already moved, and is loaded
  // from base_dir before filtering.
  if (year_reload_) {
    year_reload_ = false;
    const int year = YearOf(entry_->archive_date);
    LoadArchiveYear(settings_.base_dir, year, entry_);
    if (year_reloaded_) year_reloaded_();
    ShowYear(year);
  }
  Rebuild();
  return true;
}

ArchiveFilter ArchiveView::CurrentFilter() const {
  ArchiveFilter filter;
  filter.text1 = Utf8ToCp1251(first_filter_->text().toStdString());
  filter.text2 = Utf8ToCp1251(second_filter_->text().toStdString());
  filter.and_mode = radio_and_->isChecked();
  filter.video_place = settings_.video_place;
  return filter;
}

void ArchiveView::Rebuild() {
  // False means the rows were cut short for lack of memory; the partial list is still shown.
  if (!RebuildArchiveRows(CurrentFilter(), entry_) && log_) {
    log_("Не хватило памяти для списка архива: показана его часть");
  }
  RowsRebuilt();
}

void ArchiveView::RowsRebuilt() {
  // The grid keeps its current row number across the rebuild, as far as
  // the new list reaches; the first row when there was none.
  const int old_row = CurrentGridRow();
  // The column is kept too, so keyboard movement stays in the same column after a rebuild.
  const int old_column = grid_->currentIndex().isValid() ? grid_->currentIndex().column() : 0;
  model_->Refresh();
  timeline_stale_ = true;
  const int rows = model_->rowCount();
  // The old row is clamped into the new list: e.g. row 7 with 3 rows gives 3, and no row (0) gives
  // 1.
  const int row = std::clamp(old_row, 1, rows);
  // Signals are blocked so that setting the row does not fire OnGridRowSelected; the explicit call
  // below runs it once, even when the row number is unchanged but its contents differ.
  const QSignalBlocker block(grid_->selectionModel());
  grid_->selectionModel()->setCurrentIndex(
      model_->index(row - 1, old_column),
      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  grid_->viewport()->update();
  OnGridRowSelected(row);
}

void ArchiveView::ShowYear(int year) {
  char text[16];
  // Clamped so the text has at most four digits: 12345 shows 9999 and -3 shows 0000.
  std::snprintf(text, sizeof text, "%04d", std::clamp(year, 0, 9999));
  year_label_->setText(QString::fromLatin1(text));
}

int ArchiveView::CurrentGridRow() const {
  const QModelIndex current = grid_->currentIndex();
  return current.isValid() ? current.row() + 1 : 0;
}

void ArchiveView::SelectGridRow(int row) {
  // Rows outside 1..rowCount are ignored. Signals are not blocked here, so OnGridRowSelected runs
  // through currentRowChanged.
  if (row < 1 || row > model_->rowCount()) return;
  grid_->selectionModel()->setCurrentIndex(
      model_->index(row - 1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ArchiveView::OnGridRowSelected(int row) {
  ShowTimelineDay(row);
  // SelectArchiveRow decides Play's state; kKeep leaves the button as it is.
  switch (SelectArchiveRow(*entry_, row, settings_.base_dir)) {
    case PlayButtonState::kDisabled:
      play_->setEnabled(false);
      break;
    case PlayButtonState::kEnabled:
      play_->setEnabled(true);
      break;
    case PlayButtonState::kKeep:
      break;
  }
}

void ArchiveView::RequestYearReload() {
  year_reload_ = true;
  SetDirty();
}

void ArchiveView::OnYearBackClick() {
  DateTime date = 0;
  // When ArchiveYearBack gives no date, nothing changes; otherwise the reload waits for TimerStep.
  if (!ArchiveYearBack(entry_->archive_date, &date)) return;
  entry_->archive_date = date;
  RequestYearReload();
}

void ArchiveView::OnYearForwardClick() {
  DateTime date = 0;
  // Now() goes along, so the date the step reaches depends on the current clock.
  if (!ArchiveYearForward(entry_->archive_date, Now(), &date)) return;
  entry_->archive_date = date;
  RequestYearReload();
}

// ---- playback ------------------------------------------------------------------

void ArchiveView::OnPlayClick() {
  ArchiveRowView row;
  // Row 0, or a row that no longer reads, does nothing.
  if (!ReadArchiveRow(*entry_, CurrentGridRow(), &row)) return;
  // A paused recording resumes whatever row is now selected; only an unpaused player opens the
  // selected row's file.
  if (player_paused_) {
    player_->Resume();
  } else {
    // The file may have gone since the row was selected, and a path from
    // the archive is opened only as a local regular file.
    std::optional<PlayingRecording> recording = RecordingOfRow(row);
    if (!recording) return;
    OpenRecording(std::move(*recording));
  }
  player_paused_ = false;
  review_->Refresh();
}

std::optional<PlayingRecording> ArchiveView::RecordingOfRow(const ArchiveRowView& row) const {
  const std::string path = LocalRecordingFile(row.recording_path, settings_.base_dir);
  if (path.empty()) return std::nullopt;
  PlayingRecording recording;
  recording.file = QString::fromStdString(path);
  recording.object = Cp1251ToUtf8(row.object);
  recording.camera = Cp1251ToUtf8(row.camera);
  // The row's time is when the recording ended; its start is known once
  // the file is read (PlaceRecordingStart).
  CalendarFields when{entry_->year, row.month, row.day, row.hour, row.minute, row.second, 0};
  // A date that cannot be encoded gives 0 instead of stopping the open.
  if (!EncodeDateTime(when, &recording.listed)) recording.listed = 0;
  // start begins equal to listed, and PlaceRecordingStart corrects it once the player has opened
  // the file.
  recording.start = recording.listed;
  return recording;
}

void ArchiveView::OpenRecording(PlayingRecording recording) {
  // Cleared before the open, so a seek for this file must be stored after this call; PlayerOpened
  // applies it.
  pending_seek_100ns_ = -1;
  player_->OpenFile(recording.file);
  playing_ = std::move(recording);
  review_->RecordingOpened(playing_);
}

void ArchiveView::OnPauseClick() {
  player_->Pause();
  player_paused_ = true;
  review_->Refresh();
}

void ArchiveView::OnStopClick() {
  // The seek bar keeps its value.
  player_->StopPlayback();
  time_label_->setText(QString::fromLatin1(kPlaybackLabelStopped));
  stop_->setEnabled(false);
  pause_->setEnabled(false);
  // Clearing player_paused_ makes the next Play reopen the file rather than resume it.
  player_paused_ = false;
  review_->PlaybackStopped();
  // An empty file name clears the timeline's playback mark.
  timeline_->SetPlaybackPosition({}, 0);
}

void ArchiveView::TogglePause() {
  if (player_paused_) {
    // Resuming goes through OnPlayClick and so needs a readable current row. Pause is taken only
    // while its button is enabled, that is, between an open and a stop.
    OnPlayClick();
  } else if (pause_->isEnabled()) {
    OnPauseClick();
  }
}

void ArchiveView::FocusList() { grid_->setFocus(Qt::OtherFocusReason); }

void ArchiveView::OnGridDoubleClick() {
  // Stopping first clears player_paused_, so OnPlayClick opens the selected row instead of
  // resuming the old recording.
  if (stop_->isEnabled()) OnStopClick();
  if (play_->isEnabled()) OnPlayClick();
}

void ArchiveView::PlayerOpened() {
  stop_->setEnabled(true);
  pause_->setEnabled(true);
  // A seek stored before the file was ready is applied once; exchange puts back -1, meaning none.
  if (pending_seek_100ns_ >= 0) player_->SeekTo100ns(std::exchange(pending_seek_100ns_, -1));
  PlaceRecordingStart();
}

void ArchiveView::PlayerPosition(qint64 frame_number) {
  // With no percent from ProgressPercent, the bar keeps its last value.
  if (const auto percent = ProgressPercent(frame_number, player_->FrameCount())) {
    progress_->setValue(*percent);
  }
  time_label_->setText(QString::fromStdString(
      PlaybackLabelText(player_->Position100ns(), player_->Duration100ns())));
  review_->Refresh();
  // The timeline marks the file and time only while a recording is set.
  if (playing_) timeline_->SetPlaybackPosition(playing_->file, player_->Position100ns());
}

void ArchiveView::OnSeekBarPress(int x) {
  // With no frame from SeekFrameForClick, nothing happens; on 241 pixels and 100 frames, x 120
  // gives frame 49.
  if (const auto frame = SeekFrameForClick(x, progress_->width(), player_->FrameCount())) {
    player_->SeekToFrame(*frame);
  }
}

void ArchiveView::PlayerDoubleClick() {
  if (player_->IsFullScreen()) {
    player_->ExitFullScreen();
  } else {
    // A double-click toggles full screen; entering it uses settings_.dfsm.
    player_->SetFullScreen(settings_.dfsm);
  }
}

}  // namespace korvel
