// The archive player's progress bar "SeekBar": a QProgressBar that
// reports where a mouse button was pressed on it, in its own coordinates,
// so the view can seek there, and shows the marked range of an export
// (a start and an end line, the range between them shaded).
// Threads: GUI thread only.
#pragma once

#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>

namespace korvel {

class SeekProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  using QProgressBar::QProgressBar;

  // The marks as fractions of the file (0..1); a negative value: unset.
  void SetMarks(double start, double end) {
    mark_start_ = start;
    mark_end_ = end;
    update();
  }
  double MarkStart() const { return mark_start_; }
  double MarkEnd() const { return mark_end_; }

 signals:
  // Any mouse button, at x pixels from the bar's left edge.
  void pressedAt(int x);

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    emit pressedAt(static_cast<int>(event->position().x()));
    event->accept();
  }
  void paintEvent(QPaintEvent* event) override {
    QProgressBar::paintEvent(event);
    if (mark_start_ < 0 && mark_end_ < 0) return;
    QPainter painter(this);
    const auto x_of = [this](double f) { return static_cast<int>(f * (width() - 1) + 0.5); };
    if (mark_start_ >= 0 && mark_end_ > mark_start_) {
      painter.fillRect(QRect(QPoint(x_of(mark_start_), 0), QPoint(x_of(mark_end_), height() - 1)),
                       QColor(255, 160, 0, 90));
    }
    painter.setPen(QPen(QColor(220, 100, 0), 2));
    for (double f : {mark_start_, mark_end_}) {
      if (f >= 0) painter.drawLine(x_of(f), 0, x_of(f), height() - 1);
    }
  }

 private:
  double mark_start_ = -1;
  double mark_end_ = -1;
};

}  // namespace korvel
