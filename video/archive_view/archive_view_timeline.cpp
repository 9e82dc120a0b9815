// ArchiveView: the day's time line above the list, and playback that
// follows it (a click plays the recording under it; a recording played to
// its end goes on with the next one of the same camera).
#include <QPushButton>

#include "platform/codepage.h"
#include "video/archive_view/archive_view.h"
#include "video/archive_view/day_timeline_strip.h"
#include "video/archive_view/review_bar.h"

namespace korvel {

void ArchiveView::ShowTimelineDay(int row) {
  ArchiveRowView selected;
  if (!ReadArchiveRow(*entry_, row, &selected)) return;
  if (!timeline_stale_ && selected.month == timeline_month_ && selected.day == timeline_day_) {
    return;
  }
  timeline_stale_ = false;
  timeline_month_ = selected.month;
  timeline_day_ = selected.day;
  // The listed recordings of that day: the list's filter applies.
  std::vector<TimelineRecording> recordings;
  day_recordings_.clear();
  const int rows = static_cast<int>(entry_->archive_rows.size());
  for (int r = 1; r <= rows; ++r) {
    ArchiveRowView v;
    if (!ReadArchiveRow(*entry_, r, &v) || v.month != selected.month || v.day != selected.day) {
      continue;
    }
    std::optional<PlayingRecording> recording = RecordingOfRow(v);
    if (!recording || day_recordings_.count(recording->file) > 0) continue;
    TimelineRecording t;
    t.camera = recording->object + " - " + recording->camera;
    // Listed when it ended: placed there until its file tells its start.
    t.listed_ms = ((int64_t{v.hour} * 60 + v.minute) * 60 + v.second) * 1000;
    t.start_ms = t.listed_ms;
    t.file = recording->file.toStdString();
    recordings.push_back(std::move(t));
    day_recordings_.emplace(recording->file, std::move(*recording));
  }
  timeline_->SetDay(entry_->year, selected.month, selected.day, std::move(recordings));
  if (playing_) timeline_->SetPlaybackPosition(playing_->file, player_->Position100ns());
}

void ArchiveView::PlaceRecordingStart() {
  if (!playing_) return;
  constexpr double k100nsPerDay = double(kMsPerDay) * 10'000.0;
  const DayTimeline& day = timeline_->Model();
  const int r = day.FindFile(playing_->file.toStdString());
  DateTime midnight = 0;
  if (r >= 0 && day.recordings()[r].duration_100ns > 0 &&
      EncodeDateTime(CalendarFields{entry_->year, timeline_month_, timeline_day_, 0, 0, 0, 0},
                     &midnight)) {
    playing_->start = midnight + double(day.recordings()[r].start_ms) / double(kMsPerDay);
  } else if (playing_->listed != 0 && player_->Duration100ns() > 0) {
    playing_->start = playing_->listed - double(player_->Duration100ns()) / k100nsPerDay;
  }
  review_->RecordingPlaced(*playing_);
}

void ArchiveView::PlayFromTimeline(const QString& file, qint64 offset_100ns) {
  const auto found = day_recordings_.find(file);
  if (found == day_recordings_.end()) return;
  const bool open = playing_ && playing_->file == file && stop_->isEnabled();
  if (open) {
    player_->SeekTo100ns(offset_100ns);
    if (player_paused_ || player_->State() == PlayerState::kPaused) player_->Resume();
  } else {
    OpenRecording(found->second);
    pending_seek_100ns_ = offset_100ns;
  }
  player_paused_ = false;
  review_->Refresh();
}

void ArchiveView::ContinueIntoNextRecording() {
  if (!playing_) return;
  const std::optional<TimelineHitResult> next = timeline_->NextAfter(playing_->file);
  if (!next) return;
  const auto found = day_recordings_.find(next->file);
  if (found == day_recordings_.end()) return;
  // Going on is one playback: the speed stays.
  const int speed = review_->SpeedIndex();
  OpenRecording(found->second);
  if (next->offset_100ns > 0) pending_seek_100ns_ = next->offset_100ns;
  review_->SetSpeedIndex(speed);
  player_paused_ = false;
}

}  // namespace korvel
