// ReviewBar: the archive player's review controls, a row under the filter
// bar: the speed (SpeedBox, ×¼ .. ×16), a frame back and forward
// (StepBackButton, StepForwardButton), a snapshot (SnapshotButton), the
// marks of a range (MarkStartButton, MarkEndButton) and its export to a new
// MP4 (ExportButton), with the export's progress (ExportProgress) and its
// cancel button (ExportCancelButton) while one runs.
//
// Keys, while the focus is anywhere in the archive view but a text field:
// + / - the speed, ← / → a frame (while paused), [ / ] the marks, Ctrl+S a
// snapshot.
//
// The speed returns to ×1 when playback stops and when another recording
// opens (the player does so itself; the bar follows). The marks belong to
// the recording they were set in.
//
// Export copies the marked range without re-encoding (RangeExport) on its
// own thread; the file appears under the chosen name only when complete.
//
// Threads: GUI thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "video/archive_view/playing_recording.h"
#include "video/player/video_player.h"

class QComboBox;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace korvel {

class RangeExport;
struct RangeExportResult;
class SeekProgressBar;
class SnapshotSaver;

class ReviewBar : public QWidget {
  Q_OBJECT

 public:
  // The speeds offered, slowest first.
  static constexpr double kSpeeds[] = {0.25, 0.5, 1, 2, 4, 8, 16};

  // `keys_scope`: the widget whose keyboard focus the keys follow (the
  // archive view); `seek_bar` shows the marks.
  ReviewBar(VideoPlayer* player, SeekProgressBar* seek_bar, QWidget* keys_scope,
            QWidget* parent = nullptr);
  ~ReviewBar() override;

  // Where snapshots go: StorageFolderPrefix of StoragePath (UTF-8).
  void SetStoragePrefix(std::string prefix) { storage_prefix_ = std::move(prefix); }
  // Where the outcome of a snapshot or an export is told (the status bar)
  // and where failures are logged (UTF-8).
  void SetNotice(std::function<void(const QString&)> notice) { notice_ = std::move(notice); }
  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }
  // The save dialog; tests put a function that answers at once. Given a
  // suggested path, returns the chosen one or empty when cancelled.
  void SetSaveChooser(std::function<QString(const QString&)> chooser) {
    save_chooser_ = std::move(chooser);
  }

  // The player opened another recording (nullopt: none): the speed shown
  // returns to ×1 and the marks are cleared.
  void RecordingOpened(std::optional<PlayingRecording> recording);
  // The open recording's start became known (marks and speed stay).
  void RecordingPlaced(const PlayingRecording& recording) {
    if (recording_ && recording_->file == recording.file) recording_ = recording;
  }
  // Playback stopped: the speed shown returns to ×1.
  void PlaybackStopped();
  // The player's position moved (keeps the buttons' states).
  void Refresh();

  // ---- the controls' handlers ----
  void SetSpeedIndex(int index);
  void StepSpeed(int delta);  // + / -
  void Step(int direction);   // ← / →
  void TakeSnapshot();
  void MarkStart();
  void MarkEnd();
  void StartExport();
  void CancelExport();

  // ---- state, for tests ----
  int SpeedIndex() const;
  QString SpeedText() const;
  qint64 MarkStart100ns() const { return mark_start_; }
  qint64 MarkEnd100ns() const { return mark_end_; }
  bool Exporting() const { return static_cast<bool>(export_); }

 signals:
  // An export ended: its target on success, else empty (and why).
  void exportFinished(const QString& target, const QString& why);

 private:
  void BuildControls();
  void BindKeys(QWidget* scope);
  void ShowMarks();
  void ExportProgress(int permille);
  void ExportDone(const RangeExportResult& result, const QString& target);
  void Tell(const QString& text, bool failure);

  VideoPlayer* player_;
  SeekProgressBar* seek_bar_;
  std::optional<PlayingRecording> recording_;
  std::string storage_prefix_ = "storage/";
  std::function<void(const QString&)> notice_;
  std::function<void(const std::string&)> log_;
  std::function<QString(const QString&)> save_chooser_;
  qint64 mark_start_ = -1;
  qint64 mark_end_ = -1;
  std::unique_ptr<RangeExport> export_;
  SnapshotSaver* snapshots_ = nullptr;

  QComboBox* speed_ = nullptr;
  QToolButton* step_back_ = nullptr;
  QToolButton* step_forward_ = nullptr;
  QPushButton* snapshot_ = nullptr;
  QPushButton* mark_start_button_ = nullptr;
  QPushButton* mark_end_button_ = nullptr;
  QPushButton* export_button_ = nullptr;
  QProgressBar* export_progress_ = nullptr;
  QPushButton* export_cancel_ = nullptr;
};

}  // namespace korvel
