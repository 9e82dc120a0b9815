/*
 * Drives one probe at a time from the coordinator. Step acts only while the probe is waiting. It
 * then either writes a finished result into every camera record matching the target, or picks the
 * next due camera and hands it to the probe. The table lock is taken per record and released
 * before the probe gets its target. pending_ keeps a camera with a started probe from being chosen
 * again until ExpirePending drops its entry.
 */
#include "app/core/probe_scheduler.h"

#include <chrono>

namespace korvel {

ProbeScheduler::ProbeScheduler(Mutex& table_lock, TableAccess& tables, pingc& probe,
                               std::function<int64_t()> now_ms, std::function<DateTime()> now)
    : table_lock_(table_lock),
      tables_(tables),
      probe_(probe),
      now_ms_(std::move(now_ms)),
      now_(std::move(now)),
      random_(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count())) {
  interval_s_ = DrawInterval();
}

uint8_t ProbeScheduler::DrawInterval() {
  // Draws 0..19 and adds 39, so the interval is 39..58 s; for example, a draw of 5 gives 44.
  return static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 19)(random_) + 39);
}

void ProbeScheduler::ExpirePending() { pending_.Expire(now_ms_()); }

void ProbeScheduler::Step() {
  if (!probe_.Waiting()) return;
  if (probe_.Finished()) {
    Collect();
  } else {
    StartProbe();
  }
}

void ProbeScheduler::Collect() {
  probe_.ClearFinished();
  const pingc::Target target = probe_.target();
  const bool reachable = probe_.Reachable();
  const DateTime when = now_();
  for (int r = 1;; ++r) {
    MutexLock lock(table_lock_);
    if (!tables_.CamerasPresent() || r > tables_.CameraCount()) return;
    CameraRecord camera;
    if (!tables_.ReadCamera(r, &camera)) continue;
    if (camera.n_obj == target.n_obj && camera.ip == target.host) {
      tables_.WriteProbeResult(r, when, reachable);
    }
  }
}

void ProbeScheduler::StartProbe() {
  const DateTime now = now_();
  CameraRecord chosen;
  bool found = false;
  {
    MutexLock lock(table_lock_);
    if (!tables_.CamerasPresent()) return;
    const int count = tables_.CameraCount();
    for (int r = 1; r <= count; ++r) {
      CameraRecord camera;
      if (!tables_.ReadCamera(r, &camera)) continue;
      // The interval in seconds becomes a fraction of a day through /86400, so 44 s adds about
      // 0.000509 to lasttime.
      const bool due = camera.lasttime == 0 || camera.lasttime + interval_s_ / 86400.0 < now;
      if (!due) continue;
      interval_s_ = DrawInterval();
      if (pending_.Contains(camera.n_obj, camera.ip)) continue;
      chosen = std::move(camera);
      found = true;
      break;
    }
  }
  if (!found) return;
  if (probe_.GiveTarget({chosen.ip, chosen.port, chosen.n_obj})) {
    pending_.Add(chosen.n_obj, chosen.ip, now, now_ms_());
  }
}

}  // namespace korvel
