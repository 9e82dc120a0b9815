#include "video/gst/frame_pacer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <mutex>
#include <utility>
#include <vector>

namespace korvel {
namespace {

struct Batch {
  std::mutex mutex;
  std::vector<std::function<void()>> pending;  // guarded by mutex
  bool scheduled = false;                      // guarded by mutex
};

Batch& TheBatch() {
  static Batch* batch = new Batch;  // never destroyed: streaming threads may outlive statics
  return *batch;
}

void RunBatch() {
  Batch& batch = TheBatch();
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(batch.mutex);
    std::swap(work, batch.pending);
    batch.scheduled = false;
  }
  for (const std::function<void()>& w : work) w();
}

}  // namespace

void FramePacer::Schedule(std::function<void()> work) {
  Batch& batch = TheBatch();
  {
    std::lock_guard lock(batch.mutex);
    batch.pending.push_back(std::move(work));
    if (batch.scheduled) return;
    batch.scheduled = true;
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    std::lock_guard lock(batch.mutex);
    batch.pending.clear();
    batch.scheduled = false;
    return;
  }
  // Once on the GUI thread, the batch waits out the period for the frames
  // that follow.
  QMetaObject::invokeMethod(
      app, [] { QTimer::singleShot(kFramePaceMs, Qt::PreciseTimer, &RunBatch); },
      Qt::QueuedConnection);
}

}  // namespace korvel
