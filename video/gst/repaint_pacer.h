// RepaintPacer: the players' repaints, gathered and done together.
//
// Sixteen cameras deliver some 400 frames a second at unrelated moments.
// Repainted one by one, every frame costs the window a paint pass and a
// flush to the display server of its own. The pacer collects the tiles that
// have a new frame and asks for their repaint at most once every
// kRepaintPaceMs, so that they are painted in one pass and flushed together.
// A frame waits at most that long; at 25 frames a second a camera still has
// every frame painted.
//
// Threads: GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

namespace korvel {

constexpr int kRepaintPaceMs = 20;

class RepaintPacer : public QObject {
 public:
  // The application's pacer (owned by the application object).
  static RepaintPacer& Instance();

  // `widget` is repainted with the next gathered pass.
  void Request(QWidget* widget);

 private:
  RepaintPacer();
  void RepaintPending();

  QTimer timer_;
  std::vector<QPointer<QWidget>> pending_;
};

}  // namespace korvel
