// The benchmark's figures of what the wall paints, when the environment sets
// KORVEL_PAINT_STATS: frames painted per tile, the delay from a frame's
// arrival in the program to its paint, and the time a tile took to show
// another stream. Nothing is counted otherwise.
//
// Threads: NotePaint and NoteStreamSwitch on the GUI thread; the arrival
// ledger on streaming threads.
#pragma once

#include <gst/gst.h>

#include <QString>
#include <array>
#include <mutex>
#include <string>

namespace korvel {

bool PaintStatsEnabled();

// A frame of tile `tile` (0..15; others are not counted) painted `delay_us`
// after its arrival (negative: not known).
void NotePaint(int tile, gint64 delay_us);
// Tile `tile` shows the `to` stream ("main", "second") `ms` after it was
// asked to; the line goes to stderr at once.
void NoteStreamSwitch(int tile, const char* to, qint64 ms);
// The line of the second that ended (frames per tile, delay percentiles),
// and the counts start over.
std::string TakePaintStatsLine(double seconds);

// When each frame (by its timestamp) reached the display queue, for the
// frames of one stream (a small ring: the decoder keeps few frames).
class ArrivalLedger {
 public:
  void Note(GstClockTime pts, gint64 arrival_us);
  // 0 when the frame is not (or no longer) in the ledger.
  gint64 Find(GstClockTime pts) const;

 private:
  mutable std::mutex mutex_;
  std::array<std::pair<GstClockTime, gint64>, 128> entries_{};  // guarded by mutex_
  size_t next_ = 0;                                             // guarded by mutex_
};

}  // namespace korvel
