#include "video/gst/frame_pacer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <utility>
#include <vector>

#include "platform/thread_annotations.h"

namespace korvel {
namespace {

struct Batch {
  Mutex mutex;
  std::vector<std::function<void()>> pending KORVEL_GUARDED_BY(mutex);
  bool scheduled KORVEL_GUARDED_BY(mutex) = false;
};

Batch& TheBatch() {
  static Batch* batch = new Batch;  // never destroyed: streaming threads may outlive statics
  return *batch;
}

void RunBatch() {
  Batch& batch = TheBatch();
  std::vector<std::function<void()>> work;
  {
    MutexLock lock(batch.mutex);
    std::swap(work, batch.pending);
    batch.scheduled = false;
  }
  for (const std::function<void()>& w : work) w();
}

}  // namespace

void FramePacer::Schedule(std::function<void()> work) {
  Batch& batch = TheBatch();
  {
    MutexLock lock(batch.mutex);
    batch.pending.push_back(std::move(work));
    if (batch.scheduled) return;
    batch.scheduled = true;
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    MutexLock lock(batch.mutex);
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
