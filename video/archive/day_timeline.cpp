/*
 * Lays a day's recordings out as one lane of spans per camera and answers playback lookups on
 * them. The constructor filters the recordings and orders the distinct labels into lanes with
 * LabelLess. It builds each lane with LayOutLane, which sorts the lane's spans and keeps a running
 * maximum of their ends. SetDurations and SetFacts update recordings in place and lay out again
 * only the lanes they touched. Hit and NextAfter binary-search a lane, walk back only while that
 * maximum can still reach the point, and hand the choice to HitAt.
 */
#include "video/archive/day_timeline.h"

#include <algorithm>

namespace korvel {
namespace {

constexpr int64_t kTicksPerMs = 10'000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Label order: runs of digits compare as numbers, everything else byte by
// byte (UTF-8 keeps the order of code points).
bool LabelLess(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      size_t ei = i;
      size_t ej = j;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      // Leading zeros aside, the longer run is the larger number.
      size_t zi = i;
      size_t zj = j;
      while (zi + 1 < ei && a[zi] == '0') ++zi;
      while (zj + 1 < ej && b[zj] == '0') ++zj;
      // E.g. the runs in "Камера 2" and "Камера 10" have 1 and 2 significant digits, so camera 2
      // sorts first; runs of equal length fall to comparing their digits.
      if (ei - zi != ej - zj) return ei - zi < ej - zj;
      const int c = a.substr(zi, ei - zi).compare(b.substr(zj, ej - zj));
      if (c != 0) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  // Labels alike up to leading zeros, such as "07" and "7", reach this full comparison, so
  // distinct labels never compare equal.
  return a < b;
}

// Whole milliseconds covering `ticks`, at least one.
int64_t CeilMs(int64_t ticks) {
  // Example: 10'000'005 ticks give (10'000'005 + 9'999) / 10'000 = 1001 ms.
  return std::max<int64_t>(1, (ticks + kTicksPerMs - 1) / kTicksPerMs);
}

}  // namespace

int TimelineAxis::XOf(int64_t ms) const {
  ms = std::clamp<int64_t>(ms, from_ms, from_ms + span_ms) - from_ms;
  return left + static_cast<int>(ms * width / span_ms);
}

int64_t TimelineAxis::MsAt(int x) const {
  const int64_t px = std::clamp<int64_t>(int64_t{x} - left, 0, width);
  // Rounded up, so this is the first millisecond that XOf maps to x: width 7 over the whole day
  // gives 12'342'858 for x = left + 1, while 12'342'857 still maps to left.
  return from_ms + (px * span_ms + width - 1) / width;
}

DayTimeline::DayTimeline(std::vector<TimelineRecording> recordings) {
  recordings_.reserve(recordings.size());
  by_file_.reserve(recordings.size());
  for (TimelineRecording& r : recordings) {
    // Starts before midnight or at the next one are dropped, and a repeated file keeps its first
    // recording.
    if (r.start_ms < 0 || r.start_ms >= kDayMs || by_file_.contains(r.file)) continue;
    r.duration_100ns = std::clamp<int64_t>(r.duration_100ns, 0, kDayMs * kTicksPerMs);
    by_file_.emplace(r.file, static_cast<int>(recordings_.size()));
    recordings_.push_back(std::move(r));
  }
  // The distinct labels, sorted once; then each recording's lane by hash.
  std::unordered_map<std::string_view, int> lane_by_label;
  // The keys view the cameras inside recordings_, which no longer grows, so they stay valid while
  // used here.
  for (const TimelineRecording& r : recordings_) lane_by_label.emplace(r.camera, 0);
  std::vector<std::string_view> labels;
  labels.reserve(lane_by_label.size());
  for (const auto& [label, lane] : lane_by_label) labels.push_back(label);
  std::sort(labels.begin(), labels.end(), LabelLess);
  for (std::string_view label : labels) {
    lane_by_label[label] = static_cast<int>(lanes_.size());
    lanes_.push_back(TimelineLane{std::string(label), {}, {}});
  }
  lane_members_.resize(lanes_.size());
  lane_of_.resize(recordings_.size());
  for (size_t i = 0; i < recordings_.size(); ++i) {
    const int lane = lane_by_label.at(recordings_[i].camera);
    lane_of_[i] = lane;
    lane_members_[lane].push_back(static_cast<int>(i));
    if (recordings_[i].duration_100ns > 0) ++known_count_;
  }
  for (size_t lane = 0; lane < lanes_.size(); ++lane) LayOutLane(static_cast<int>(lane));
}

int DayTimeline::FindFile(std::string_view file) const {
  const auto it = by_file_.find(file);
  return it == by_file_.end() ? -1 : it->second;
}

TimelineSpan DayTimeline::SpanOf(int recording) const {
  const TimelineRecording& r = recordings_[recording];
  TimelineSpan s;
  // A start before midnight, possible only after SetFacts, is drawn from 00:00; if the recording
  // also ended before midnight, its span shrinks to [0, 0) and no point hits it.
  s.start_ms = std::max<int64_t>(0, r.start_ms);
  s.known = r.duration_100ns > 0;
  const int64_t length = s.known ? CeilMs(r.duration_100ns) : kPlaceholderMs;
  s.end_ms = std::clamp(r.start_ms + length, s.start_ms, kDayMs);
  s.recording = recording;
  return s;
}

void DayTimeline::LayOutLane(int lane) {
  TimelineLane& l = lanes_[lane];
  l.spans.clear();
  for (int r : lane_members_[lane]) l.spans.push_back(SpanOf(r));
  std::sort(l.spans.begin(), l.spans.end(), [](const TimelineSpan& a, const TimelineSpan& b) {
    if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
    if (a.end_ms != b.end_ms) return a.end_ms < b.end_ms;
    return a.recording < b.recording;
  });
  l.max_end_ms.resize(l.spans.size());
  int64_t max_end = 0;
  for (size_t i = 0; i < l.spans.size(); ++i) {
    max_end = std::max(max_end, l.spans[i].end_ms);
    l.max_end_ms[i] = max_end;
  }
}

int DayTimeline::SetDurations(const std::vector<std::pair<std::string, int64_t>>& durations) {
  std::vector<bool> changed_lanes(lanes_.size(), false);
  int changed = 0;
  for (const auto& [file, duration] : durations) {
    const int r = FindFile(file);
    if (r < 0) continue;
    const int64_t d = std::clamp<int64_t>(duration, 0, kDayMs * kTicksPerMs);
    int64_t& old = recordings_[r].duration_100ns;
    if (old == d) continue;
    // Adjusts the known count: 0 to 30 s gives +1, 30 s to 0 gives -1, and 30 s to 40 s gives 0.
    known_count_ += (d > 0) - (old > 0);
    old = d;
    changed_lanes[lane_of_[r]] = true;
    ++changed;
  }
  for (size_t lane = 0; lane < lanes_.size(); ++lane) {
    if (changed_lanes[lane]) LayOutLane(static_cast<int>(lane));
  }
  return changed;
}

int DayTimeline::SetFacts(const std::vector<TimelineFacts>& facts) {
  std::vector<bool> changed_lanes(lanes_.size(), false);
  int changed = 0;
  for (const TimelineFacts& f : facts) {
    const int r = FindFile(f.file);
    if (r < 0) continue;
    TimelineRecording& rec = recordings_[r];
    const int64_t d = std::clamp<int64_t>(f.duration_100ns, 0, kDayMs * kTicksPerMs);
    // Unlike the constructor, this keeps starts before midnight, for recordings that ran past it;
    // SpanOf draws them from 00:00.
    const int64_t start = std::clamp<int64_t>(f.start_ms, -kDayMs + 1, kDayMs - 1);
    if (rec.duration_100ns == d && rec.start_ms == start &&
        rec.created_unix_s == f.created_unix_s) {
      continue;
    }
    known_count_ += (d > 0) - (rec.duration_100ns > 0);
    rec.duration_100ns = d;
    rec.start_ms = start;
    rec.created_unix_s = f.created_unix_s;
    changed_lanes[lane_of_[r]] = true;
    ++changed;
  }
  for (size_t lane = 0; lane < lanes_.size(); ++lane) {
    if (changed_lanes[lane]) LayOutLane(static_cast<int>(lane));
  }
  return changed;
}

// Counts from the recording's own start: one begun 5 s before midnight and hit at 00:00 gives an
// offset of 50'000'000 ticks.
TimelineHit DayTimeline::HitAt(int recording, int64_t ms_of_day) const {
  const TimelineRecording& r = recordings_[recording];
  // A span's last millisecond starts inside the recording (its end is
  // rounded up), so the offset is always short of the duration.
  return TimelineHit{recording, r.file, std::max<int64_t>(0, ms_of_day - r.start_ms) * kTicksPerMs};
}

std::optional<TimelineHit> DayTimeline::Hit(int lane, int64_t ms_of_day, int64_t snap_ms) const {
  if (lane < 0 || lane >= static_cast<int>(lanes_.size()) || ms_of_day < 0 || ms_of_day >= kDayMs) {
    return std::nullopt;
  }
  const TimelineLane& l = lanes_[lane];
  // The first span starting after the point.
  const auto after =
      std::upper_bound(l.spans.begin(), l.spans.end(), ms_of_day,
                       [](int64_t ms, const TimelineSpan& s) { return ms < s.start_ms; });
  const TimelineSpan* best = nullptr;
  // Spans before `after` start at or before the point, and once the running maximum no longer
  // passes the point, no earlier span can cover it. At 10:02:35.5, c, d and e all cover it; d ends
  // last, giving 55'000'000 ticks.
  for (auto i = after - l.spans.begin() - 1; i >= 0 && l.max_end_ms[i] > ms_of_day; --i) {
    const TimelineSpan& s = l.spans[i];
    if (s.end_ms > ms_of_day && (best == nullptr || s.end_ms > best->end_ms)) best = &s;
  }
  if (best != nullptr) return HitAt(best->recording, ms_of_day);
  // Only the first span after the point is tried: one starting 3'000 ms ahead snaps with snap_ms
  // 3'000, not with 2'999.
  if (after != l.spans.end() && after->start_ms - ms_of_day <= snap_ms) {
    return HitAt(after->recording, after->start_ms);
  }
  return std::nullopt;
}

std::optional<TimelineHit> DayTimeline::NextAfter(std::string_view file) const {
  const int current = FindFile(file);
  // A placeholder end is not a real end, so nothing is followed from it.
  if (current < 0 || recordings_[current].duration_100ns <= 0) return std::nullopt;
  const int64_t end = SpanOf(current).end_ms;
  const TimelineLane& l = lanes_[lane_of_[current]];
  // Candidates start no later than 5 s after the end: f, ending at 1001 ms, reaches g at 6001, but
  // g, ending at 7001, does not reach h at 12'002.
  const auto limit =
      std::upper_bound(l.spans.begin(), l.spans.end(), end + kContinueGapMs,
                       [](int64_t ms, const TimelineSpan& s) { return ms < s.start_ms; });
  const TimelineSpan* best = nullptr;
  int64_t best_resume = 0;
  for (auto i = limit - l.spans.begin() - 1; i >= 0 && l.max_end_ms[i] > end; --i) {
    const TimelineSpan& s = l.spans[i];
    if (s.recording == current || s.end_ms <= end) continue;
    // An overlapping span resumes where the file ended, a later one at its start: c ends at
    // 10:02:40, so d, begun at 10:02:30, resumes 10 s in.
    const int64_t resume = std::max(s.start_ms, end);
    if (best == nullptr || resume < best_resume ||
        (resume == best_resume && s.end_ms > best->end_ms)) {
      best = &s;
      best_resume = resume;
    }
  }
  if (best == nullptr) return std::nullopt;
  return HitAt(best->recording, best_resume);
}

std::optional<int64_t> DayTimeline::MsOfDay(std::string_view file, int64_t position_100ns) const {
  const int r = FindFile(file);
  if (r < 0) return std::nullopt;
  // Negative positions count as 0 and ticks below a millisecond are dropped; the result is not
  // clamped to the day.
  return recordings_[r].start_ms + std::max<int64_t>(0, position_100ns) / kTicksPerMs;
}

}  // namespace korvel
