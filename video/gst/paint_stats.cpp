/*
 * Counts each tile's painted frames and the paint delays into one process-wide Counts;
 * TakePaintStatsLine swaps it for an empty one and formats it as a line. ArrivalLedger is a fixed
 * ring of 128 timestamp-to-arrival entries.
 */
#include "video/gst/paint_stats.h"

#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace korvel {
namespace {

constexpr int kTiles = 16;

struct Counts {
  std::array<int, kTiles> frames{};
  std::vector<gint64> delays_us;
};

Counts& CurrentCounts() {
  static Counts counts;
  return counts;
}

// Nearest rank, rounded: for 5 delays, p=0.99 gives k=min(4, 4.46)=4, the largest, and p=0.5 gives
// k=2. nth_element reorders `v`, hence not const.
double PercentileMs(std::vector<gint64>& v, double p) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  std::nth_element(v.begin(), v.begin() + k, v.end());
  return v[k] / 1000.0;
}

}  // namespace

bool PaintStatsEnabled() {
  static const bool enabled = qEnvironmentVariableIsSet("KORVEL_PAINT_STATS");
  return enabled;
}

void NotePaint(int tile, gint64 delay_us) {
  if (tile < 0 || tile >= kTiles) return;
  Counts& counts = CurrentCounts();
  ++counts.frames[tile];
  if (delay_us >= 0) counts.delays_us.push_back(delay_us);
}

void NoteStreamSwitch(int tile, const char* to, qint64 ms) {
  std::fprintf(stderr, "stream_switch tile=%d to=%s ms=%lld\n", tile, to,
               static_cast<long long>(ms));
}

std::string TakePaintStatsLine(double seconds) {
  Counts counts;
  // The swap leaves a fresh, empty Counts in place, so the next second's counts start at zero.
  std::swap(counts, CurrentCounts());
  std::string frames;
  for (int t = 0; t < kTiles; ++t) {
    if (t > 0) frames += ',';
    frames += std::to_string(counts.frames[t]);
  }
  char tail[160];
  std::snprintf(tail, sizeof tail, " delay_p50_ms=%.1f delay_p99_ms=%.1f delay_max_ms=%.1f",
                PercentileMs(counts.delays_us, 0.5), PercentileMs(counts.delays_us, 0.99),
                PercentileMs(counts.delays_us, 1.0));
  char head[64];
  std::snprintf(head, sizeof head, "paint_stats t=%.1f frames=", seconds);
  return head + frames + tail;
}

void ArrivalLedger::Note(GstClockTime pts, gint64 arrival_us) {
  std::lock_guard lock(mutex_);
  entries_[next_] = {pts, arrival_us};
  // Wraps after 128 notes, overwriting the oldest entry.
  next_ = (next_ + 1) % entries_.size();
}

gint64 ArrivalLedger::Find(GstClockTime pts) const {
  std::lock_guard lock(mutex_);
  for (const auto& [at, arrival] : entries_) {
    // Slots never written hold arrival 0, so they are skipped even when `pts` is 0.
    if (at == pts && arrival != 0) return arrival;
  }
  return 0;
}

}  // namespace korvel
