// GuiAnchor: how GStreamer's threads hand work over to an object of the GUI
// thread that may be destroyed at any moment. The object detaches the anchor
// first thing in its destructor; a hand-over after that is dropped, and one
// queued before it is discarded by Qt with the object.
//
// Threads: Post from any thread; Detach on the target's thread.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <utility>

#include "platform/thread_annotations.h"

namespace korvel {

template <typename T>
class GuiAnchor {
 public:
  explicit GuiAnchor(T* target) : target_(target) {}

  void Detach() {
    MutexLock lock(mutex_);
    target_ = nullptr;
  }

  // Queues `work` to run on the target's thread; false when detached;
  // `work` is called with the target.
  template <typename F>
  bool Post(F work) {
    MutexLock lock(mutex_);
    if (target_ == nullptr) return false;
    T* target = target_;
    QMetaObject::invokeMethod(
        target_, [target, work = std::move(work)]() mutable { work(target); },
        Qt::QueuedConnection);
    return true;
  }

  // The target, or null once detached. Only on the target's own thread,
  // where it cannot be destroyed meanwhile: the pointer holds until the
  // caller runs code that may destroy it.
  T* Target() {
    MutexLock lock(mutex_);
    return target_;
  }

  // Runs `work(target)` at once, on the calling thread, unless detached; the
  // target is not destroyed meanwhile.
  template <typename F>
  bool WithTarget(F&& work) {
    MutexLock lock(mutex_);
    if (target_ == nullptr) return false;
    work(target_);
    return true;
  }

 private:
  Mutex mutex_;
  T* target_ KORVEL_GUARDED_BY(mutex_);
};

}  // namespace korvel
