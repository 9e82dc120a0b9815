// The day's time line above the archive list: an hour scale on top, then one
// lane per camera with its label at the left and its recordings as filled
// spans (gaps stay empty; a recording whose duration is not read yet shows
// as a short pale span), and the playback position as a vertical line. A
// click on a span asks for playback there (pointClicked); hovering tells
// the camera, the time and the recording.
//
// The whole day shows at first; the wheel zooms in around the pointer
// (down to a minute across), Shift+wheel moves along the day, and a
// double-click on the scale shows the whole day again.
//
// The width follows the layout; the height is the scale plus
// LaneHeight() per lane: 12 pixels, less (down to 6) when there are more
// than 12 cameras, so that 24 cameras still fit in 144 pixels.
//
// Durations are read in the background (DayTimelineScanner) through the
// strip's cache, which keeps what was read for the life of the strip: going
// back to a day shown before costs no reading, only a look at each file's
// size and time. Every 10 s while the strip is shown, the last recording of
// each camera (perhaps still being written) and those not known yet are
// looked at again.
//
// Painting goes through the spans of the visible columns only, and draws
// spans that fall on the same pixels as one rectangle.
//
// Threads: GUI thread only.
#pragma once

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <vector>

#include "video/archive/day_timeline.h"
#include "video/archive/recording_duration_cache.h"
#include "video/archive_view/day_timeline_scanner.h"

namespace korvel {

struct TimelineHitResult {
  QString file;
  qint64 offset_100ns = 0;
};

class DayTimelineStrip : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kScaleHeight = 14;
  static constexpr int kLabelWidth = 96;
  static constexpr int kMaxLaneHeight = 12;
  static constexpr int kMinLaneHeight = 6;
  static constexpr int kLanesHeight = 144;  // for up to 24 cameras
  static constexpr int kRefreshPeriodMs = 10'000;
  static constexpr QRgb kSpanRgb = 0x2e7d32;         // a recording
  static constexpr QRgb kPlaceholderRgb = 0xa5d6a7;  // its duration not read yet
  static constexpr QRgb kPlaybackRgb = 0xd32f2f;     // the playback line

  explicit DayTimelineStrip(QWidget* parent = nullptr);
  ~DayTimelineStrip() override;

  // The day shown and its recordings (durations unknown or known); starts
  // background reads of the unknown.
  void SetDay(int year, int month, int day, std::vector<TimelineRecording> recordings);
  // Marks the playback position: the file playing (empty: none) and the
  // position within it.
  void SetPlaybackPosition(const QString& file, qint64 position_100ns);
  // The recording of the same camera that continues `file` (starts within a
  // few seconds of its end); nullopt if none.
  std::optional<TimelineHitResult> NextAfter(const QString& file) const;
  const DayTimeline& Model() const { return model_; }

  // ---- geometry and state, for clicks, tests and the integrator ----
  // The day across the spans' columns.
  TimelineAxis Axis() const;
  int LaneHeight() const;
  // The spans' row of lane `lane` (the label column left out).
  QRect LaneRect(int lane) const;
  // The lane at y, or -1.
  int LaneAt(int y) const;
  // The part of the day shown: the whole day after SetDay of another day;
  // the wheel zooms around the pointer (down to kMinViewMs), Shift+wheel
  // moves along the day, a double-click on the scale shows the whole day,
  // and the part follows the playback position past its edges.
  void ShowPart(int64_t from_ms, int64_t span_ms);
  void ShowWholeDay();
  int64_t ViewFromMs() const { return view_from_ms_; }
  int64_t ViewSpanMs() const { return view_span_ms_; }
  static constexpr int64_t kMinViewMs = 60'000;
  // Durations of the day still being read.
  bool Scanning() const { return scanner_.Busy(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // A click on a span: the file and the position in it.
  void pointClicked(const QString& file, qint64 offset_100ns);
  // A batch of durations arrived and is shown; also once when the day's
  // reading is complete.
  void durationsUpdated();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void ApplyDurations(DayTimelineScanner::Batch batch, bool done);
  // Where recording `r` starts on the day, given what its file told: its
  // creation time, else its listing (its end) less its duration, else
  // where it was put.
  int64_t StartMs(const TimelineRecording& r, int64_t duration_100ns, int64_t created_unix_s) const;
  // The day's local midnight, and whether the clocks keep one offset from
  // UTC over the day.
  void LearnDayClock();
  // Looks again at the files that may still change: the last of each lane
  // and those not known.
  void RefreshTail();
  // Redraws the columns of the playback line at millisecond `ms` (-1: none).
  void UpdateLineAt(int64_t ms);
  std::optional<TimelineHit> HitAt(QPoint p) const;
  QString ToolTipAt(QPoint p) const;

  void PaintScale(QPainter& painter, const QRect& dirty) const;
  void PaintLane(QPainter& painter, const QRect& dirty, int lane) const;

  // Declared before the scanner, which reads through it until it is joined.
  RecordingDurationCache cache_;
  DayTimeline model_;
  int year_ = 0;
  int month_ = 0;
  int day_ = 0;
  bool day_valid_ = false;
  int64_t midnight_ms_ = 0;  // the day's local midnight, ms since 1970
  bool uniform_offset_ = true;
  std::string playing_file_;
  int64_t playing_position_100ns_ = 0;
  int64_t playing_ms_ = -1;  // the line's millisecond of the day; -1: none
  int64_t view_from_ms_ = 0;
  int64_t view_span_ms_ = DayTimeline::kDayMs;
  QTimer refresh_;
  DayTimelineScanner scanner_;
};

}  // namespace korvel
