/*
 * Runs a procedure on the object's thread and waits for it; failures are caught and logged.
 */
#include "app/gui/main_thread_call.h"

#include <QMetaObject>
#include <QThread>
#include <cstdio>

#include "platform/thread_failure.h"

namespace korvel {

void MainThreadCall::RunCaught(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    const std::string what = CurrentFailureText();
    if (log_) {
      log_(what);
    } else {
      std::fprintf(stderr, "korvel: %s\n", what.c_str());
    }
  }
}

void MainThreadCall::Run(const std::function<void()>& work) {
  if (QThread::currentThread() == thread()) {
    RunCaught(work);
    return;
  }
  // Capturing work by reference holds because the blocking connection waits until the lambda has
  // run.
  QMetaObject::invokeMethod(
      this, [this, &work] { RunCaught(work); }, Qt::BlockingQueuedConnection);
}

}  // namespace korvel
