// A day's recordings laid out on a time line: one lane per camera, each
// holding its recordings as spans of the day, and the lookups that playback
// needs (what plays at a point of the day, what continues a file).
//
// A span covers [start, start + duration) of its recording, in milliseconds
// since the day's local midnight, cut at the end of the day; a recording
// whose duration is not known yet shows as a placeholder of kPlaceholderMs
// until it is. Recordings starting outside the day are left out, and so is
// a second recording of a file already listed.
//
// No Qt. Not thread-safe: one thread (the GUI's) owns a DayTimeline.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvel {

struct TimelineRecording {
  std::string camera;          // UTF-8 label; one lane per distinct label
  int64_t start_ms = 0;        // since the day's midnight, local (< 0: began the day before)
  std::string file;            // UTF-8 local path
  int64_t duration_100ns = 0;  // 0: not known yet
  // When the archive listed it, which is when it ended (ms since midnight;
  // -1: not from a listing): a recording whose file does not tell its start
  // is placed to end there.
  int64_t listed_ms = -1;
  // When it began as its file tells (seconds since 1970, UTC; 0: not known).
  int64_t created_unix_s = 0;
};

// What reading a file told: its duration, when it began, and where that
// puts its start on the day.
struct TimelineFacts {
  std::string file;
  int64_t duration_100ns = 0;  // 0: not known
  int64_t created_unix_s = 0;  // 0: not known
  int64_t start_ms = 0;        // since the day's midnight; > -kDayMs
};

struct TimelineSpan {
  int64_t start_ms = 0;  // [start_ms, end_ms) within [0, kDayMs]
  int64_t end_ms = 0;
  int recording = 0;   // index into DayTimeline::recordings()
  bool known = false;  // false: a placeholder, the duration is not known yet
};

struct TimelineLane {
  std::string camera;
  std::vector<TimelineSpan> spans;  // by start, then end
  // max_end_ms[i]: the latest end among spans[0..i], so that the spans
  // covering a point are found by walking back from the last one starting
  // before it only as far as one could still reach it.
  std::vector<int64_t> max_end_ms;
};

struct TimelineHit {
  int recording = -1;
  std::string file;
  int64_t offset_100ns = 0;  // from the start of the file
};

// Maps the part of the day [from_ms, from_ms + span_ms) (the whole day
// unless zoomed) onto `width` pixels from x = `left`: pixel x covers the
// milliseconds [MsAt(x), MsAt(x + 1)).
struct TimelineAxis {
  int left = 0;
  int width = 1;  // > 0
  int64_t from_ms = 0;
  int64_t span_ms = 24 * 3600 * 1000;  // > 0

  // The pixel that holds millisecond `ms` of the day (clamped to the part
  // shown: a millisecond before it maps to `left`, one after it to the
  // right edge).
  int XOf(int64_t ms) const;
  // The first millisecond of pixel x, clamped to the part shown.
  int64_t MsAt(int x) const;
};

class DayTimeline {
 public:
  static constexpr int64_t kDayMs = int64_t{24} * 3600 * 1000;
  // The span shown for a recording whose duration is not known yet.
  static constexpr int64_t kPlaceholderMs = 1000;
  // The largest gap between a file's end and the start of the next one of
  // its camera that playback goes on across.
  static constexpr int64_t kContinueGapMs = 5000;

  DayTimeline() = default;
  explicit DayTimeline(std::vector<TimelineRecording> recordings);

  const std::vector<TimelineRecording>& recordings() const { return recordings_; }
  // By camera label, digits compared as numbers ("Камера 2" before "Камера 10").
  const std::vector<TimelineLane>& lanes() const { return lanes_; }
  int LaneOf(int recording) const { return lane_of_[recording]; }
  // The recording of `file`, or -1.
  int FindFile(std::string_view file) const;
  // Recordings whose duration is known.
  int known_count() const { return known_count_; }

  // Sets the durations of the recordings of these files (0: not known) and
  // lays each changed lane out again. Files not in the day are ignored.
  // Returns how many recordings changed.
  int SetDurations(const std::vector<std::pair<std::string, int64_t>>& durations);
  // Sets what reading the files told (duration, creation, start) and lays
  // each changed lane out again. A start before the day's midnight (a
  // recording that ran past it) is drawn from 00:00. Returns how many
  // recordings changed.
  int SetFacts(const std::vector<TimelineFacts>& facts);

  // The recording playing at `ms_of_day` in lane `lane`, and the offset into
  // it: of the spans covering the point, the one that goes on longest. In a
  // gap, the next span starting within `snap_ms` after the point, from its
  // start; else nothing.
  std::optional<TimelineHit> Hit(int lane, int64_t ms_of_day, int64_t snap_ms = 0) const;

  // The recording of the same camera that continues `file` when it ends:
  // one that starts within kContinueGapMs after its end (from its start), or
  // overlaps its end and goes on past it (from where `file` ended). Of
  // several, the one resuming soonest, then the one going on longest.
  // Nothing when `file` is not in the day or its duration is not known.
  std::optional<TimelineHit> NextAfter(std::string_view file) const;

  // The millisecond of the day at `position_100ns` into `file`; nothing when
  // the file is not in the day.
  std::optional<int64_t> MsOfDay(std::string_view file, int64_t position_100ns) const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };

  TimelineSpan SpanOf(int recording) const;
  void LayOutLane(int lane);
  TimelineHit HitAt(int recording, int64_t ms_of_day) const;

  std::vector<TimelineRecording> recordings_;
  std::vector<TimelineLane> lanes_;
  std::vector<std::vector<int>> lane_members_;  // the recordings of each lane
  std::vector<int> lane_of_;
  std::unordered_map<std::string, int, Hash, std::equal_to<>> by_file_;
  int known_count_ = 0;
};

}  // namespace korvel
