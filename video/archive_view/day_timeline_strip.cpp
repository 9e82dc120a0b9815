/*
 * Paints the day's time line widget and turns mouse and wheel input into zoom, scroll, tooltips
 * and click-to-play. SetDay builds the DayTimeline model from the listing, fills in durations
 * already in the cache, and queues every recording on the scanner; ApplyDurations folds the
 * scanner's batches back into the model, recomputing starts through StartMs. A timer re-queues the
 * files that may still grow, but only when no scan is running. All painting and hit testing map
 * milliseconds of the day to pixels through Axis(), which depends on the current view part
 * (view_from_ms_, view_span_ms_).
 */
#include "video/archive_view/day_timeline_strip.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "video/archive/playback_math.h"

namespace korvel {
namespace {

// Pixels kept free to the right of the spans' columns.
constexpr int kRightMargin = 4;
constexpr int64_t kHourMs = 3600 * 1000;
// Durations and positions are in 100 ns ticks: 10'000 of them make one millisecond.
constexpr int64_t kTicksPerMs = 10'000;

// "чч:мм:сс" of a millisecond of the day, as the player's label writes times.
QString ClockText(int64_t ms) {
  // The label helper takes ticks, so milliseconds are scaled up first.
  return QString::fromStdString(PlaybackClockText(ms * kTicksPerMs));
}

// The file name without its folders.
QString BaseName(const std::string& path) {
  // Only '/' is treated as a separator; a path without one is returned whole.
  const size_t slash = path.find_last_of('/');
  return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Batches from the scanner arrive on the GUI thread and go straight into ApplyDurations; the
// refresh timer starts at construction and fires every kRefreshPeriodMs.
DayTimelineStrip::DayTimelineStrip(QWidget* parent)
    : QWidget(parent), scanner_(&cache_, [this](DayTimelineScanner::Batch batch, bool done) {
        ApplyDurations(std::move(batch), done);
      }) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  refresh_.setInterval(kRefreshPeriodMs);
  connect(&refresh_, &QTimer::timeout, this, &DayTimelineStrip::RefreshTail);
  refresh_.start();
}

DayTimelineStrip::~DayTimelineStrip() = default;

void DayTimelineStrip::SetDay(int year, int month, int day,
                              std::vector<TimelineRecording> recordings) {
  // The comparison runs before the new date is stored: only a different day resets the zoom, so a
  // new listing of the same day keeps the part shown.
  if (year != year_ || month != month_ || day != day_) ShowWholeDay();
  year_ = year;
  month_ = month;
  day_ = day;
  // Must run before StartMs below, which reads midnight_ms_, day_valid_ and uniform_offset_.
  LearnDayClock();
  // What was read before shows at once; the scanner checks it is still so.
  std::vector<TimelineFacts> cached;
  for (TimelineRecording& r : recordings) {
    // A recording the listing already gives a duration for is left as listed.
    if (r.duration_100ns > 0) continue;
    const std::optional<RecordingDuration> d = cache_.Peek(r.file);
    if (d && d->status == RecordingDuration::Status::kKnown) {
      cached.push_back(TimelineFacts{r.file, d->duration_100ns, d->created_unix_s,
                                     StartMs(r, d->duration_100ns, d->created_unix_s)});
    }
  }
  // Taken before the model is replaced; the widget's height depends on the lane count, so the
  // geometry is only re-requested when it changes.
  const int lanes_before = static_cast<int>(model_.lanes().size());
  model_ = DayTimeline(std::move(recordings));
  model_.SetFacts(cached);
  std::vector<DayTimelineScanner::Item> items;
  items.reserve(model_.recordings().size());
  for (const TimelineRecording& r : model_.recordings())
    items.push_back({r.file, r.duration_100ns, r.created_unix_s});
  scanner_.Scan(std::move(items));
  // The playback line is placed again against the new model; -1 when the playing file is not on
  // this day.
  playing_ms_ = model_.MsOfDay(playing_file_, playing_position_100ns_).value_or(-1);
  if (static_cast<int>(model_.lanes().size()) != lanes_before) updateGeometry();
  update();
}

void DayTimelineStrip::LearnDayClock() {
  const QDateTime midnight(QDate(year_, month_, day_), QTime(0, 0));
  const QDateTime next = midnight.addDays(1);
  // An impossible date (such as the initial 0/0/0) leaves day_valid_ false, and StartMs then
  // ignores creation times.
  day_valid_ = midnight.isValid() && next.isValid();
  if (!day_valid_) return;
  midnight_ms_ = midnight.toMSecsSinceEpoch();
  // On a day the clocks change, each time is converted on its own.
  uniform_offset_ = midnight.offsetFromUtc() == next.offsetFromUtc();
}

int64_t DayTimelineStrip::StartMs(const TimelineRecording& r, int64_t duration_100ns,
                                  int64_t created_unix_s) const {
  // The file's own creation time, when it falls near this day (a clock set
  // far off says nothing about the day). Converted with the day's offset
  // from UTC, which is one lookup for the day rather than one a file.
  if (created_unix_s > 0 && day_valid_) {
    // Example: a file created 1000 s after local midnight gives 1'000'000 ms.
    int64_t ms = created_unix_s * 1000 - midnight_ms_;
    if (!uniform_offset_) {
      const QDateTime local = QDateTime::fromSecsSinceEpoch(created_unix_s);
      // msecsTo gives real elapsed time; adding the change in UTC offset turns it into wall-clock
      // time. Example: with clocks moved forward an hour at 02:00, a file made at 03:30 local is
      // 2.5 h after midnight in real time, plus 3600 s of offset, so 3.5 h on the scale.
      ms = QDateTime(QDate(year_, month_, day_), QTime(0, 0)).msecsTo(local) +
           (local.offsetFromUtc() -
            QDateTime(QDate(year_, month_, day_), QTime(0, 0)).offsetFromUtc()) *
               int64_t{1000};
    }
    // Anything up to a day before or after this day's midnight (exclusive) is accepted, so
    // recordings crossing midnight keep their place.
    if (ms > -DayTimeline::kDayMs && ms < DayTimeline::kDayMs) return ms;
  }
  // Else the archive listed it when it ended.
  if (r.listed_ms >= 0 && duration_100ns > 0)
    return r.listed_ms - (duration_100ns + 9'999) / 10'000;
  // Neither a usable creation time nor a listing time with a duration: the start the model was
  // given stays.
  return r.start_ms;
}

void DayTimelineStrip::ApplyDurations(DayTimelineScanner::Batch batch, bool done) {
  if (!batch.empty()) {
    std::vector<TimelineFacts> facts;
    facts.reserve(batch.size());
    for (DayTimelineScanner::Read& read : batch) {
      const int r = model_.FindFile(read.file);
      // A file no longer in the current model is skipped.
      if (r < 0) continue;
      const int64_t start =
          StartMs(model_.recordings()[r], read.duration_100ns, read.created_unix_s);
      facts.push_back(
          TimelineFacts{std::move(read.file), read.duration_100ns, read.created_unix_s, start});
    }
    // Repainting and moving the playback line happen only when SetFacts reports a positive count.
    if (model_.SetFacts(facts) > 0) {
      playing_ms_ = model_.MsOfDay(playing_file_, playing_position_100ns_).value_or(-1);
      update();
    }
  }
  // The signal also fires for an empty `done` batch, so listeners learn when reading is finished.
  if (!batch.empty() || done) emit durationsUpdated();
}

void DayTimelineStrip::RefreshTail() {
  // While a scan is busy the refresh is skipped, so it never replaces a day's unfinished reading
  // with its own shorter list.
  if (!isVisible() || scanner_.Busy() || model_.recordings().empty()) return;
  std::vector<DayTimelineScanner::Item> items;
  for (const TimelineLane& lane : model_.lanes()) {
    // The lane's latest start; spans are in start order.
    if (!lane.spans.empty()) {
      // The last span of a lane has the latest start; `recording` indexes model_.recordings().
      const TimelineRecording& r = model_.recordings()[lane.spans.back().recording];
      // Only known ones here; unknown ones are all added by the loop below, so none is queued
      // twice.
      if (r.duration_100ns > 0) items.push_back({r.file, r.duration_100ns, r.created_unix_s});
    }
  }
  for (const TimelineRecording& r : model_.recordings()) {
    // Passed with 0 so the scanner reads them before the known tails.
    if (r.duration_100ns <= 0) items.push_back({r.file, 0, r.created_unix_s});
  }
  scanner_.Scan(std::move(items));
}

void DayTimelineStrip::SetPlaybackPosition(const QString& file, qint64 position_100ns) {
  // Kept so that SetDay and ApplyDurations can place the line again after the model changes.
  playing_file_ = file.toStdString();
  playing_position_100ns_ = position_100ns;
  const int64_t ms = model_.MsOfDay(playing_file_, position_100ns).value_or(-1);
  // Same millisecond: nothing to redraw.
  if (ms == playing_ms_) return;
  const int64_t before = playing_ms_;
  playing_ms_ = ms;
  // Zoomed in, the part shown follows the playback past its edges.
  if (ms >= 0 && (ms < view_from_ms_ || ms >= view_from_ms_ + view_span_ms_)) {
    // The new part starts an eighth of its width before the position; ShowPart clamps it to the
    // day.
    ShowPart(ms - view_span_ms_ / 8, view_span_ms_);
    return;
  }
  // The line is redrawn only when its pixel column changes, or when it appears or disappears.
  if (before < 0 || ms < 0 || Axis().XOf(before) != Axis().XOf(ms)) {
    UpdateLineAt(before);
    UpdateLineAt(ms);
  }
}

void DayTimelineStrip::UpdateLineAt(int64_t ms) {
  // The line is painted 2 px wide from x-1; the 3 px rectangle from x-1 covers it.
  if (ms >= 0) update(QRect(Axis().XOf(ms) - 1, 0, 3, height()));
}

std::optional<TimelineHitResult> DayTimelineStrip::NextAfter(const QString& file) const {
  const std::optional<TimelineHit> next = model_.NextAfter(file.toStdString());
  if (!next) return std::nullopt;
  return TimelineHitResult{QString::fromStdString(next->file), next->offset_100ns};
}

TimelineAxis DayTimelineStrip::Axis() const {
  // The width is at least one pixel even when the widget is narrower than the label column plus
  // margin.
  return TimelineAxis{kLabelWidth, std::max(1, width() - kLabelWidth - kRightMargin), view_from_ms_,
                      view_span_ms_};
}

int DayTimelineStrip::LaneHeight() const {
  const int lanes = std::max<int>(1, static_cast<int>(model_.lanes().size()));
  // Examples: 6 lanes give 144/6 = 24, clamped to 12; 24 lanes give 6; 30 lanes give 4, raised to
  // 6.
  return std::clamp(kLanesHeight / lanes, kMinLaneHeight, kMaxLaneHeight);
}

QRect DayTimelineStrip::LaneRect(int lane) const {
  const TimelineAxis axis = Axis();
  return QRect(axis.left, kScaleHeight + lane * LaneHeight(), axis.width, LaneHeight());
}

int DayTimelineStrip::LaneAt(int y) const {
  if (y < kScaleHeight) return -1;
  const int lane = (y - kScaleHeight) / LaneHeight();
  // Points below the last lane belong to no lane.
  return lane < static_cast<int>(model_.lanes().size()) ? lane : -1;
}

QSize DayTimelineStrip::sizeHint() const {
  const int lanes = std::max<int>(1, static_cast<int>(model_.lanes().size()));
  // The extra pixel leaves room below the last lane; 480 is the preferred width of the spans.
  return QSize(kLabelWidth + 480, kScaleHeight + lanes * LaneHeight() + 1);
}

QSize DayTimelineStrip::minimumSizeHint() const {
  // The height matches sizeHint, so the strip is never squeezed vertically; only the width has a
  // smaller minimum.
  return QSize(kLabelWidth + 96, sizeHint().height());
}

std::optional<TimelineHit> DayTimelineStrip::HitAt(QPoint p) const {
  const TimelineAxis axis = Axis();
  const int lane = LaneAt(p.y());
  if (lane < 0 || p.x() < axis.left || p.x() >= axis.left + axis.width) return std::nullopt;
  // A pixel stands for all of its milliseconds: a span starting anywhere in
  // it is hit from the pixel's first.
  const int64_t ms = axis.MsAt(p.x());
  // The span passed is the pixel's width in ms: the whole day over 960 columns makes it 90'000 ms.
  return model_.Hit(lane, ms, axis.MsAt(p.x() + 1) - ms);
}

void DayTimelineStrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const std::optional<TimelineHit> hit = HitAt(event->position().toPoint());
  // The press is accepted even when it misses every span.
  event->accept();
  if (hit) emit pointClicked(QString::fromStdString(hit->file), hit->offset_100ns);
}

QString DayTimelineStrip::ToolTipAt(QPoint p) const {
  const TimelineAxis axis = Axis();
  // Over the label column the tooltip is the lane's camera name; empty outside any lane.
  if (p.x() < axis.left) {
    const int lane = LaneAt(p.y());
    return lane < 0 ? QString() : QString::fromStdString(model_.lanes()[lane].camera);
  }
  const int64_t ms = axis.MsAt(p.x());
  const int lane = LaneAt(p.y());
  // Over the scale row: the time under the pointer and the zoom help.
  if (lane < 0) {
    return ClockText(ms) +
           "\nКолесо мыши — крупнее или мельче, Shift+колесо — по дню, "
           "двойной щелчок по шкале — весь день";
  }
  const QString camera = QString::fromStdString(model_.lanes()[lane].camera);
  const std::optional<TimelineHit> hit = HitAt(p);
  if (!hit) return QString("%1\n%2 — нет записи").arg(camera, ClockText(ms));
  const TimelineRecording& r = model_.recordings()[hit->recording];
  const QString span =
      r.duration_100ns > 0
          ? QString("%1–%2").arg(ClockText(r.start_ms),
                                 ClockText(r.start_ms + r.duration_100ns / kTicksPerMs))
          : QString("с %1, длительность ещё не известна").arg(ClockText(r.start_ms));
  return QString("%1\nЗапись %2\n%3").arg(camera, span, BaseName(r.file));
}

bool DayTimelineStrip::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = ToolTipAt(help->pos());
    if (text.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), text, this);
    }
    // The tooltip event is consumed in both cases, including hiding it when there is no text.
    return true;
  }
  return QWidget::event(event);
}

void DayTimelineStrip::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect dirty = event->rect();
  painter.fillRect(dirty, palette().base());
  // Every second lane, from lane 1, gets the alternate background.
  for (int lane = 1; lane < static_cast<int>(model_.lanes().size()); lane += 2) {
    painter.fillRect(QRect(0, LaneRect(lane).top(), width(), LaneHeight()).intersected(dirty),
                     palette().alternateBase());
  }
  PaintScale(painter, dirty);
  if (model_.lanes().empty()) {
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(QRect(0, kScaleHeight, width(), LaneHeight()), Qt::AlignCenter,
                     "Нет записей за этот день");
  }
  for (int lane = 0; lane < static_cast<int>(model_.lanes().size()); ++lane) {
    const QRect row(0, LaneRect(lane).top(), width(), LaneHeight());
    // Lanes outside the dirty rectangle are not painted.
    if (row.intersects(dirty)) PaintLane(painter, dirty, lane);
  }
  if (playing_ms_ >= 0) {
    const int x = Axis().XOf(playing_ms_);
    painter.fillRect(QRect(x - 1, 0, 2, height()), QColor(kPlaybackRgb));
  }
}

void DayTimelineStrip::PaintScale(QPainter& painter, const QRect& dirty) const {
  const TimelineAxis axis = Axis();
  QFont font = painter.font();
  font.setPixelSize(kScaleHeight - 4);
  painter.setFont(font);
  // Ticks as dense as their labels fit: hours ("08") over the whole day,
  // "чч:мм" or "чч:мм:сс" zoomed in.
  constexpr int64_t kSteps[] = {1000,        5000,        10'000,      30'000,      60'000,
                                300'000,     600'000,     900'000,     1'800'000,   kHourMs,
                                2 * kHourMs, 3 * kHourMs, 4 * kHourMs, 6 * kHourMs, 12 * kHourMs};
  // If no step leaves room for its labels, the largest (12 hours) is used.
  int64_t step = kSteps[std::size(kSteps) - 1];
  int label_width = 0;
  for (int64_t s : kSteps) {
    const QString sample = s >= kHourMs ? "00" : s >= 60'000 ? "00:00" : "00:00:00";
    label_width = painter.fontMetrics().horizontalAdvance(sample) + 6;
    // The smallest step whose pixel distance fits a label wins. Example: 960 columns over the
    // whole day make one hour 960 × 3'600'000 / 86'400'000 = 40 px.
    if (int64_t{axis.width} * s / axis.span_ms >= label_width) {
      step = s;
      break;
    }
  }
  // With hour steps, grid lines still come every hour and only every step-th one is labelled;
  // finer steps label each line.
  const int64_t minor = step >= kHourMs ? kHourMs : step;
  const int bottom = kScaleHeight + static_cast<int>(model_.lanes().size()) * LaneHeight();
  const QColor grid = palette().color(QPalette::Mid);
  // Rounded down to a multiple of `minor`; lines before the view are skipped below.
  const int64_t first = axis.from_ms / minor * minor;
  for (int64_t ms = first; ms <= axis.from_ms + axis.span_ms; ms += minor) {
    if (ms < axis.from_ms) continue;
    const int x = axis.XOf(ms);
    // The left slack of one label width redraws labels that start left of the dirty area but reach
    // into it.
    if (x < dirty.left() - label_width || x > dirty.right() + 1) continue;
    const bool labelled = ms % step == 0;
    painter.setPen(grid);
    painter.drawLine(x, labelled ? kScaleHeight - 4 : kScaleHeight - 2, x, bottom);
    // A line at the day's end gets no label.
    if (labelled && ms < DayTimeline::kDayMs) {
      const QString text = step >= kHourMs  ? ClockText(ms).left(2)
                           : step >= 60'000 ? ClockText(ms).left(5)
                                            : ClockText(ms);
      painter.setPen(palette().color(QPalette::Text));
      painter.drawText(QRect(x + 2, 0, label_width, kScaleHeight - 2),
                       Qt::AlignLeft | Qt::AlignBottom, text);
    }
  }
}

void DayTimelineStrip::ShowWholeDay() { ShowPart(0, DayTimeline::kDayMs); }

void DayTimelineStrip::ShowPart(int64_t from_ms, int64_t span_ms) {
  // The span is clamped first so the start's range is known. Example: from -5000, span 30'000
  // become from 0, span 60'000.
  span_ms = std::clamp(span_ms, kMinViewMs, DayTimeline::kDayMs);
  from_ms = std::clamp<int64_t>(from_ms, 0, DayTimeline::kDayMs - span_ms);
  // Nothing changed: no repaint.
  if (from_ms == view_from_ms_ && span_ms == view_span_ms_) return;
  view_from_ms_ = from_ms;
  view_span_ms_ = span_ms;
  update();
}

void DayTimelineStrip::wheelEvent(QWheelEvent* event) {
  // Deltas below one full notch (120) count as none.
  const int notches = event->angleDelta().y() / 120;
  const int x = static_cast<int>(event->position().x());
  event->accept();
  if (notches == 0) return;
  if (event->modifiers() & Qt::ShiftModifier) {
    // Shift: along the day, a quarter of the part shown per notch.
    ShowPart(view_from_ms_ - notches * view_span_ms_ / 4, view_span_ms_);
    return;
  }
  // Twice as close per notch up, around the moment under the pointer.
  const TimelineAxis axis = Axis();
  // A pointer outside the spans' columns zooms around the nearest column.
  const int64_t pivot = axis.MsAt(std::clamp(x, axis.left, axis.left + axis.width - 1));
  // One notch up halves the span; one notch down doubles it.
  const double factor = std::pow(2.0, -notches);
  const int64_t span = std::clamp<int64_t>(static_cast<int64_t>(view_span_ms_ * factor), kMinViewMs,
                                           DayTimeline::kDayMs);
  // The pivot keeps its share of the view: a pivot 25% in stays 25% in after the span changes.
  const double share = double(pivot - view_from_ms_) / double(view_span_ms_);
  ShowPart(pivot - static_cast<int64_t>(share * span), span);
}

void DayTimelineStrip::mouseDoubleClickEvent(QMouseEvent* event) {
  // On the scale: the whole day again.
  if (event->position().y() < kScaleHeight) {
    ShowWholeDay();
    event->accept();
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

void DayTimelineStrip::PaintLane(QPainter& painter, const QRect& dirty, int lane) const {
  const TimelineLane& l = model_.lanes()[lane];
  const QRect rect = LaneRect(lane);
  // Labels are drawn only in lanes at least 9 px high, and only when the label column is dirty.
  if (rect.height() >= 9 && dirty.left() < kLabelWidth) {
    QFont font = painter.font();
    font.setPixelSize(rect.height() - 2);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::Text));
    const QString label = painter.fontMetrics().elidedText(QString::fromStdString(l.camera),
                                                           Qt::ElideRight, kLabelWidth - 6);
    painter.drawText(QRect(3, rect.top(), kLabelWidth - 6, rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, label);
  }

  // The spans that reach into the dirty columns: from the first whose
  // lane-so-far end passes the columns' first millisecond, to the first
  // starting after their last.
  const TimelineAxis axis = Axis();
  const int left = std::max(dirty.left(), axis.left);
  const int right = std::min(dirty.right(), axis.left + axis.width - 1);
  if (left > right) return;
  const int64_t first_ms = axis.MsAt(left);
  const int64_t end_ms = axis.MsAt(right + 1);
  const auto from =
      std::upper_bound(l.max_end_ms.begin(), l.max_end_ms.end(), first_ms) - l.max_end_ms.begin();
  const int top = rect.top() + 1;
  // Spans fill the lane but leave one pixel above and below, with at least one pixel of height.
  const int height = std::max(1, rect.height() - 2);
  // Spans on the same pixels are drawn as one rectangle, separately for the
  // read and the not-yet-read ones.
  struct Run {
    int x0 = 0;
    int x1 = -1;  // one past the last pixel; x1 < x0: none
  } runs[2];
  auto flush = [&](int kind) {
    Run& run = runs[kind];
    // Nothing collected for this kind: nothing to draw.
    if (run.x1 > run.x0) {
      painter.fillRect(
          QRect(run.x0, top, run.x1 - run.x0, height),
          QColor(kind == 1 ? DayTimelineStrip::kSpanRgb : DayTimelineStrip::kPlaceholderRgb));
    }
    run = Run{};
  };
  for (size_t i = static_cast<size_t>(from); i < l.spans.size(); ++i) {
    const TimelineSpan& s = l.spans[i];
    if (s.start_ms >= end_ms) break;
    if (s.end_ms <= first_ms) continue;
    const int x0 = axis.XOf(s.start_ms);
    // Taken from the span's last millisecond, so a span ending exactly on a column boundary does
    // not claim the next column.
    const int x1 = axis.XOf(s.end_ms - 1) + 1;
    Run& run = runs[s.known ? 1 : 0];
    // A span that overlaps or touches the run of its kind extends it; otherwise the run is drawn
    // and a new one starts.
    if (run.x1 >= run.x0 && x0 <= run.x1) {
      run.x1 = std::max(run.x1, x1);
    } else {
      flush(s.known ? 1 : 0);
      runs[s.known ? 1 : 0] = Run{x0, x1};
    }
  }
  // Both runs still open after the last span are drawn.
  flush(0);
  flush(1);
}

}  // namespace korvel
