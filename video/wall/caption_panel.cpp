/*
 * A plain-text label laid over a player tile as its caption. ShowFor places it by CaptionForPlayer
 * and shows one of two things: while the link is up, the given text on the button colour, green
 * when live and red otherwise; while it is down, a fixed red banner with white text. SetTextColor
 * later recolours only the text.
 */
#include "video/wall/caption_panel.h"

#include <QApplication>
#include <QPalette>
#include <algorithm>

namespace korvel {

const QColor CaptionPanel::kGreen = QColor(0, 128, 0);
const QColor CaptionPanel::kRed = QColor(255, 0, 0);

CaptionPanel::CaptionPanel(QWidget* parent) : QLabel(parent) {
  setAutoFillBackground(true);
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // Presses fall through to the player below (tile menu, double click).
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CaptionPanel::ShowFor(const TileRect& player, bool link_up, const QString& text, bool live) {
  const CaptionGeometry g = CaptionForPlayer(player, link_up);
  // font_points_ keeps the computed size even when it is below 1; only the font actually applied
  // is clamped.
  font_points_ = g.font_points;
  QFont f = font();
  f.setPointSize(std::max(1, g.font_points));  // a toolkit font needs one point at least
  setFont(f);
  QPalette pal = palette();
  if (link_up) {
    pal.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    pal.setColor(QPalette::WindowText, live ? kGreen : kRed);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setText(text);
  } else {
    pal.setColor(QPalette::Window, kRed);
    pal.setColor(QPalette::WindowText, Qt::white);
    setAlignment(Qt::AlignCenter);
    setText(QStringLiteral("Нет связи с сервером сообщений"));
  }
  setPalette(pal);
  // A negative width or height from the geometry becomes 0.
  setGeometry(g.rect.left, g.rect.top, std::max(0, g.rect.width), std::max(0, g.rect.height));
  setVisible(true);
  // Raised so it stays above the player it covers.
  raise();
}

// Leaves the background chosen by ShowFor untouched.
void CaptionPanel::SetTextColor(const QColor& color) {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, color);
  setPalette(pal);
}

QColor CaptionPanel::TextColor() const { return palette().color(QPalette::WindowText); }
QColor CaptionPanel::BackgroundColor() const { return palette().color(QPalette::Window); }

}  // namespace korvel
