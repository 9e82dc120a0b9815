/*
 * Collects repaint requests: each widget is listed once, and every listed widget that still exists
 * is updated together when the single-shot 20 ms timer fires.
 */
#include "video/gst/repaint_pacer.h"

#include <QCoreApplication>
#include <algorithm>
#include <utility>

namespace korvel {

RepaintPacer& RepaintPacer::Instance() {
  static QPointer<RepaintPacer> instance;
  if (!instance) {
    instance = new RepaintPacer;
    instance->setParent(QCoreApplication::instance());
  }
  return *instance;
}

RepaintPacer::RepaintPacer() {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kRepaintPaceMs);
  connect(&timer_, &QTimer::timeout, this, &RepaintPacer::RepaintPending);
}

void RepaintPacer::Request(QWidget* widget) {
  if (std::find(pending_.begin(), pending_.end(), widget) == pending_.end())
    pending_.emplace_back(widget);
  // Only the first request of a batch starts the timer, so later requests never push the repaint
  // back.
  if (!timer_.isActive()) timer_.start();
}

void RepaintPacer::RepaintPending() {
  // The requests land in one update pass of the window.
  for (const QPointer<QWidget>& widget : std::exchange(pending_, {})) {
    if (widget) widget->update();
  }
}

}  // namespace korvel
