/*
 * Builds the archive player's row of review controls and turns each button, key and speed choice
 * into a call on the VideoPlayer. The bar keeps its own state: the open recording, two marks in
 * 100 ns ticks and at most one running export. RecordingOpened and PlaybackStopped reset the speed
 * box. Refresh recomputes every control's enabled state from that state and the player's, and each
 * handler that changes marks or the export calls it afterwards. Snapshots go to SnapshotSaver and
 * exports to RangeExport, and both report back through Tell, which hands text to the notice
 * callback and, for failures, to the log callback.
 */
#include "video/archive_view/review_bar.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "video/archive/playback_math.h"
#include "video/archive_view/seek_progress_bar.h"
#include "video/gst/range_export.h"
#include "video/wall/recording_path.h"
#include "video/wall/snapshot_saver.h"

namespace korvel {
namespace {

// Index of ×1 in kSpeeds (kSpeeds[2] is 1), the speed the box shows after a stop or a new
// recording.
constexpr int kNormalSpeedIndex = 2;
const char* const kSpeedTexts[] = {"×¼", "×½", "×1", "×2", "×4", "×8", "×16"};
// Keeps each label at the same index as its rate, since the box's current index is used directly
// as an index into kSpeeds.
static_assert(std::size(kSpeedTexts) == std::size(ReviewBar::kSpeeds));

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// Negative tick counts are shown as zero.
QString ClockText(qint64 ticks_100ns) {
  return QString::fromStdString(PlaybackClockText(std::max<qint64>(ticks_100ns, 0)));
}

}  // namespace

ReviewBar::ReviewBar(VideoPlayer* player, SeekProgressBar* seek_bar, QWidget* keys_scope,
                     QWidget* parent)
    : QWidget(parent), player_(player), seek_bar_(seek_bar) {
  setObjectName("ReviewBar");
  // The saver is a child of the bar; its saved and failed signals become notices through Tell, and
  // failures are also logged there.
  snapshots_ = new SnapshotSaver(this);
  connect(snapshots_, &SnapshotSaver::saved, this,
          [this](const QString& path) { Tell(QStringLiteral("Снимок: ") + path, false); });
  connect(snapshots_, &SnapshotSaver::failed, this,
          [this](const QString& why) { Tell(why, true); });
  // The controls must exist before the keys are bound and before Refresh, which touches every one
  // of them.
  BuildControls();
  BindKeys(keys_scope);
  Refresh();
}

ReviewBar::~ReviewBar() = default;

void ReviewBar::BuildControls() {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 2);
  // The items are added in kSpeeds order, so the box's current index is the rate index.
  speed_ = new QComboBox(this);
  speed_->setObjectName("SpeedBox");
  speed_->setToolTip(QStringLiteral("Скорость воспроизведения (+ / -)"));
  for (const char* text : kSpeedTexts) speed_->addItem(QString::fromUtf8(text));
  speed_->setCurrentIndex(kNormalSpeedIndex);
  const auto make_tool = [this](const char* name, Qt::ArrowType arrow, const char* tip) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setArrowType(arrow);
    button->setToolTip(QString::fromUtf8(tip));
    return button;
  };
  step_back_ = make_tool("StepBackButton", Qt::LeftArrow, "Кадр назад (←), в паузе");
  step_forward_ = make_tool("StepForwardButton", Qt::RightArrow, "Кадр вперёд (→), в паузе");
  const auto make_button = [this](const char* name, const char* text, const char* tip) {
    auto* button = new QPushButton(QString::fromUtf8(text), this);
    button->setObjectName(name);
    button->setToolTip(QString::fromUtf8(tip));
    return button;
  };
  snapshot_ = make_button("SnapshotButton", "Снимок", "Сохранить кадр в PNG (Ctrl+S)");
  mark_start_button_ = make_button("MarkStartButton", "[ Начало", "Начало отрезка ([)");
  mark_end_button_ = make_button("MarkEndButton", "Конец ]", "Конец отрезка (])");
  export_button_ = make_button("ExportButton", "Экспорт…", "Сохранить отрезок в MP4");
  export_progress_ = new QProgressBar(this);
  export_progress_->setObjectName("ExportProgress");
  export_progress_->setRange(0, 1000);
  export_progress_->setFixedWidth(120);
  export_progress_->setVisible(false);
  export_cancel_ = make_button("ExportCancelButton", "Отмена", "Прервать экспорт");
  export_cancel_->setVisible(false);
  // The order of addition is the row's left-to-right order; the progress bar and the cancel button
  // stay hidden until an export starts.
  for (QWidget* w : std::initializer_list<QWidget*>{
           speed_, step_back_, step_forward_, snapshot_, mark_start_button_, mark_end_button_,
           export_button_, export_progress_, export_cancel_}) {
    row->addWidget(w);
  }
  row->addStretch(1);
  // QComboBox::activated fires only on a user choice, not on setCurrentIndex, so the box resets
  // done elsewhere in this class do not reach the player through here.
  connect(speed_, &QComboBox::activated, this, [this](int index) { SetSpeedIndex(index); });
  connect(step_back_, &QToolButton::clicked, this, [this] { Step(-1); });
  connect(step_forward_, &QToolButton::clicked, this, [this] { Step(1); });
  connect(snapshot_, &QPushButton::clicked, this, [this] { TakeSnapshot(); });
  connect(mark_start_button_, &QPushButton::clicked, this, [this] { MarkStart(); });
  connect(mark_end_button_, &QPushButton::clicked, this, [this] { MarkEnd(); });
  connect(export_button_, &QPushButton::clicked, this, [this] { StartExport(); });
  connect(export_cancel_, &QPushButton::clicked, this, [this] { CancelExport(); });
}

void ReviewBar::BindKeys(QWidget* scope) {
  // A text field that has the focus keeps its keys: the shortcuts take
  // only what the focused widget does not use.
  const auto bind = [this, scope](QKeySequence key, auto handler) {
    auto* shortcut = new QShortcut(key, scope);
    // With this context a shortcut fires only while the focus is inside scope, and a focused
    // widget that consumes the key, such as a text filter, keeps it.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, handler);
  };
  bind(QKeySequence(Qt::Key_Plus), [this] { StepSpeed(1); });
  // Both Plus and Equal raise the speed.
  bind(QKeySequence(Qt::Key_Equal), [this] { StepSpeed(1); });
  bind(QKeySequence(Qt::Key_Minus), [this] { StepSpeed(-1); });
  bind(QKeySequence(Qt::Key_Left), [this] { Step(-1); });
  bind(QKeySequence(Qt::Key_Right), [this] { Step(1); });
  bind(QKeySequence(Qt::Key_BracketLeft), [this] { MarkStart(); });
  bind(QKeySequence(Qt::Key_BracketRight), [this] { MarkEnd(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { TakeSnapshot(); });
}

// ---- speed and frame step ------------------------------------------------------

int ReviewBar::SpeedIndex() const { return speed_->currentIndex(); }
QString ReviewBar::SpeedText() const { return speed_->currentText(); }

void ReviewBar::SetSpeedIndex(int index) {
  // Clamping makes a step past either end stay put: + at ×16 stays ×16, and - at ×¼ stays ×¼.
  index = std::clamp(index, 0, static_cast<int>(std::size(kSpeeds)) - 1);
  speed_->setCurrentIndex(index);
  // With nothing open only the box changes; the player's rate is set only while a recording is
  // open.
  if (recording_) player_->SetPlaybackRate(kSpeeds[index]);
}

void ReviewBar::StepSpeed(int delta) { SetSpeedIndex(speed_->currentIndex() + delta); }

void ReviewBar::Step(int direction) {
  // Outside a pause the step is ignored.
  if (player_->State() == PlayerState::kPaused) player_->StepFrame(direction);
}

void ReviewBar::RecordingOpened(std::optional<PlayingRecording> recording) {
  recording_ = std::move(recording);
  // Only the box is reset here, not the player's rate. The previous recording's marks are cleared,
  // and ShowMarks hides them on the seek bar.
  speed_->setCurrentIndex(kNormalSpeedIndex);
  mark_start_ = mark_end_ = -1;
  ShowMarks();
  Refresh();
}

void ReviewBar::PlaybackStopped() {
  speed_->setCurrentIndex(kNormalSpeedIndex);
  Refresh();
}

void ReviewBar::Refresh() {
  const bool open = recording_.has_value();
  const bool paused = player_->State() == PlayerState::kPaused;
  speed_->setEnabled(open);
  step_back_->setEnabled(open && paused);
  step_forward_->setEnabled(open && paused);
  snapshot_->setEnabled(open);
  mark_start_button_->setEnabled(open);
  mark_end_button_->setEnabled(open);
  // Export needs an open recording, no export already running, and a start strictly before the
  // end.
  export_button_->setEnabled(open && !export_ && mark_start_ >= 0 && mark_end_ > mark_start_);
}

// ---- snapshot ---------------------------------------------------------------------

void ReviewBar::TakeSnapshot() {
  if (!recording_) return;
  qint64 position = 0;
  // DecodedFrame also returns the frame's position in ticks, which gives the snapshot its moment.
  const QImage image = player_->DecodedFrame(&position);
  if (image.isNull()) {
    Tell(QStringLiteral("Снимок не сохранён: нет кадра"), true);
    return;
  }
  CalendarFields when;
  // If that moment cannot be decoded into calendar fields, the snapshot is dated year 2000, month
  // 1, day 1 instead of failing.
  if (!DecodeDateTime(RecordingMoment(*recording_, position), &when)) {
    when = CalendarFields{2000, 1, 1};
  }
  SnapshotRequest request;
  request.image = image;
  request.storage_prefix = storage_prefix_;
  // The name holds the object, the camera and the time of day down to milliseconds; the date is
  // passed separately as year, month and day.
  request.base_name =
      RecordingBaseName(recording_->object, recording_->camera,
                        SnapshotTimeText(when.hour, when.minute, when.second, when.millisecond));
  request.year = when.year;
  request.month = when.month;
  request.day = when.day;
  snapshots_->Save(std::move(request));
}

// ---- marks and export ---------------------------------------------------------

void ReviewBar::MarkStart() {
  if (!recording_) return;
  mark_start_ = player_->Position100ns();
  // Moving the start to or past the end drops the end, so a pair never holds an end at or before
  // its start. MarkEnd does the same in reverse.
  if (mark_end_ >= 0 && mark_end_ <= mark_start_) mark_end_ = -1;
  ShowMarks();
  Refresh();
}

void ReviewBar::MarkEnd() {
  if (!recording_) return;
  mark_end_ = player_->Position100ns();
  if (mark_start_ >= 0 && mark_start_ >= mark_end_) mark_start_ = -1;
  ShowMarks();
  Refresh();
}

void ReviewBar::ShowMarks() {
  const qint64 duration = player_->Duration100ns();
  // Maps a mark to its place on the seek bar: 2 s into 10 s gives 0.2. A missing mark or an
  // unknown duration gives -1, and a mark past the duration is held at 1.
  const auto fraction = [duration](qint64 mark) {
    return mark < 0 || duration <= 0 ? -1.0 : std::min(1.0, double(mark) / double(duration));
  };
  seek_bar_->SetMarks(fraction(mark_start_), fraction(mark_end_));
}

void ReviewBar::StartExport() {
  // These are the same conditions as the export button's enabled state, checked again because the
  // handler can also be called directly.
  if (!recording_ || export_ || mark_start_ < 0 || mark_end_ <= mark_start_) return;
  const QFileInfo source(recording_->file);
  // The suggestion is the home folder, the source's name and the start time with colons made
  // dashes: a.mp4 marked at 1.2 s gives a-00-00-01.mp4.
  const QString suggested = QDir::home().filePath(
      source.completeBaseName() + "-" + ClockText(mark_start_).replace(':', '-') + ".mp4");
  const QString target =
      save_chooser_ ? save_chooser_(suggested)
                    : QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт отрезка"),
                                                   suggested, QStringLiteral("MP4 (*.mp4)"));
  // An empty path means the chooser was cancelled.
  if (target.isEmpty()) return;
  // Writing the range over its own source file is refused.
  if (QFileInfo(target).absoluteFilePath() == source.absoluteFilePath()) {
    Tell(QStringLiteral("Экспорт не выполнен: нельзя записать отрезок поверх записи"), true);
    return;
  }
  // The callbacks may run on the export's own thread. Each one is queued to the bar and rechecks
  // the QPointer, so a bar that is gone receives nothing.
  QPointer<ReviewBar> self(this);
  export_ = RangeExport::Start(
      recording_->file.toStdString(), target.toStdString(), mark_start_, mark_end_,
      [self](int permille) {
        QMetaObject::invokeMethod(self, [self, permille] {
          if (self) self->ExportProgress(permille);
        });
      },
      [self, target](const RangeExportResult& result) {
        QMetaObject::invokeMethod(self, [self, result, target] {
          if (self) self->ExportDone(result, target);
        });
      });
  // A null RangeExport means it could not start; the progress controls stay hidden.
  if (!export_) {
    Tell(QStringLiteral("Экспорт не выполнен: не удалось начать"), true);
    return;
  }
  export_progress_->setValue(0);
  export_progress_->setVisible(true);
  export_cancel_->setVisible(true);
  export_cancel_->setEnabled(true);
  Refresh();
}

void ReviewBar::CancelExport() {
  if (!export_) return;
  // Cancel is disabled at once, so further presses do nothing while the end is awaited. The end
  // still arrives through ExportDone, with a cancelled outcome.
  export_cancel_->setEnabled(false);
  export_->Cancel();
}

void ReviewBar::ExportProgress(int permille) {
  // Progress that arrives after the export was cleared is dropped, and values outside 0..1000 are
  // clamped.
  if (export_) export_progress_->setValue(std::clamp(permille, 0, 1000));
}

void ReviewBar::ExportDone(const RangeExportResult& result, const QString& target) {
  // The export is cleared before Refresh so that the export button can be enabled again for the
  // same marks.
  export_.reset();
  export_progress_->setVisible(false);
  export_cancel_->setVisible(false);
  Refresh();
  switch (result.outcome) {
    case RangeExportResult::Outcome::kDone:
      Tell(QStringLiteral("Экспорт: ") + target + " (" + ClockText(result.duration_100ns) + ")",
           false);
      // On success exportFinished carries the target with an empty reason; otherwise it carries an
      // empty target with a reason.
      emit exportFinished(target, {});
      return;
    case RangeExportResult::Outcome::kCancelled:
      Tell(QStringLiteral("Экспорт прерван"), false);
      emit exportFinished({}, QStringLiteral("прерван"));
      return;
    case RangeExportResult::Outcome::kFailed: {
      const QString why = QStringLiteral("Экспорт не выполнен: ") + Utf8(result.reason);
      Tell(why, true);
      emit exportFinished({}, why);
      return;
    }
  }
}

void ReviewBar::Tell(const QString& text, bool failure) {
  // Only failures go to the log, and each callback is skipped when it is not set.
  if (failure && log_) log_(text.toStdString());
  if (notice_) notice_(text);
}

}  // namespace korvel
