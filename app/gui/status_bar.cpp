/*
 * Paints the status bar's two panels by hand, taking a fresh StatusView from the window's function
 * at each paint; without a function an empty view is drawn. Panel 0 is the 20-pixel link
 * indicator. Panel 1 starts two pixels after it and holds the password text and the optional
 * notice.
 */
#include "app/gui/status_bar.h"

#include <QPainter>

#include "video/wall/wall_geometry.h"

namespace korvel {

StatusBar::StatusBar(QWidget* parent, std::function<StatusView()> source)
    : QWidget(parent), source_(std::move(source)) {
  setObjectName("StatusBar");
  setFixedHeight(kHeightPx);
  setAutoFillBackground(true);
}

void StatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // With an empty view link_exists is false, so panel 0 stays blank.
  const StatusView view = source_ ? source_() : StatusView{};
  DrawPanel(painter, 0, QRect(0, 0, kPanel0WidthPx, height()), view);
  DrawPanel(painter, 1, QRect(kPanel0WidthPx + 2, 0, width() - kPanel0WidthPx - 2, height()), view);
}

void StatusBar::DrawPanel(QPainter& painter, int panel, const QRect& rect,
                          const StatusView& view) const {
  // Left/Top/Right/Bottom as the toolkit's rectangles count them: Right and
  // Bottom one past the last pixel.
  const int left = rect.left();
  const int top = rect.top();
  // For panel 0's rect (0, 0, 20, 19): right = 20 and bottom = 19.
  const int right = rect.left() + rect.width();
  const int bottom = rect.top() + rect.height();
  if (panel == 0) {
    if (!view.link_exists) return;
    painter.fillRect(rect, palette().color(QPalette::Window));
    const QColor color = view.connected ? QColor(0, 128, 0) : QColor(255, 0, 0);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, 2));
    // In the 19-pixel bar the frame runs from (0, 3) to (19, 17), drawn with a two-pixel pen.
    painter.drawRect(QRect(QPoint(left, top + 3), QPoint(right - 1, bottom - 2)));
    painter.setPen(QPen(color, 1));
    for (int p : IndicatorMarkOffsets(view.activity)) {
      // A line from (x, Top + 5) to (x, Bottom - 4), its end point excluded.
      painter.drawLine(QPoint(left + p, top + 5), QPoint(left + p, bottom - 5));
    }
    return;
  }
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  const QString password = QStringLiteral("Пароль на закрытие - ") + view.password;
  // The text box starts two pixels in and one pixel above the panel's top.
  const QRect text_rect(left + 2, top - 1, rect.width() - 2, rect.height() + 1);
  painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignTop, password);
  if (view.notice.isEmpty()) return;
  // The notice follows the password, elided to what is left of the panel.
  const int gap = painter.fontMetrics().horizontalAdvance(password + QStringLiteral("    "));
  const QRect notice_rect = text_rect.adjusted(gap, 0, 0, 0);
  painter.drawText(
      notice_rect, Qt::AlignLeft | Qt::AlignTop,
      painter.fontMetrics().elidedText(view.notice, Qt::ElideMiddle, notice_rect.width()));
}

}  // namespace korvel
