/*
 * Pure wall arithmetic with no state shared between calls. Tile bounds for an n by n grid are
 * computed in double and truncated toward zero. Layout modes come from fixed thresholds on a
 * position or a count. The caption box, the indicator offsets, the player-name number and the
 * log-prefix checks are each derived from their one input alone.
 */
#include "video/wall/wall_geometry.h"

#include <charconv>
#include <cmath>

#include "video/player/player_log_text.h"

namespace korvel {

namespace {
// Dividing a double keeps the fraction until trunc, so a negative result such as -0.5 becomes 0
// rather than the -1 that floor would give.
int TruncDiv(double numerator, int n) { return static_cast<int>(std::trunc(numerator / n)); }
}  // namespace

std::vector<TileRect> WallTileRects(const WallMetrics& m, int layout_mode) {
  // A mode outside 0..kMaxLayoutMode returns an empty vector, so callers get no positions to
  // index.
  if (layout_mode < 0 || layout_mode > kMaxLayoutMode) return {};
  const int n = layout_mode + 1;
  const int h_above_below = m.top_panel_height + m.status_height;
  // With a 1190-wide client in mode 1, the width is (1190 - 2*3) / 2 = 592.
  const int w = TruncDiv(double(m.client_width) - kWallGapPx * (n + 1), n);
  // The height also subtracts the top panel and the status bar: (573 - 100 - 6) / 2 = 233.5,
  // truncated to 233.
  const int h = TruncDiv(double(m.client_height) - h_above_below - kWallGapPx * (n + 1), n);
  std::vector<TileRect> rects;
  rects.reserve(n * n);
  for (int k = 0; k < n * n; ++k) {
    const int r = k / n;
    const int c = k % n;
    // Tiles run row by row with a 2-pixel gap before each one, so tile 1 of a 2 x 2 grid sits at
    // left 2 + 1*(592 + 2) = 596 and top 81 + 2 = 83.
    rects.push_back(TileRect{kWallGapPx + c * (w + kWallGapPx),
                             m.top_panel_height + kWallGapPx + r * (h + kWallGapPx), w, h});
  }
  return rects;
}

int LayoutModeForOpenPosition(int position) {
  if (position >= 9) return 3;
  if (position >= 4) return 2;
  if (position >= 1) return 1;
  return 0;
}

int LayoutModeForCount(int count) {
  if (count >= 10) return 3;
  if (count >= 5) return 2;
  if (count >= 2) return 1;
  return 0;
}

CaptionGeometry CaptionForPlayer(const TileRect& player, bool link_up) {
  CaptionGeometry g;
  const int points = player.height / 25;  // C++ division truncates toward zero
  g.font_points = points;
  g.rect = TileRect{player.left + 1, player.top + 1, player.width - 2,
                    link_up ? points + 8 : player.height};
  return g;
}

std::array<int, 5> IndicatorMarkOffsets(int activity_counter) {
  std::array<int, 5> x{};
  for (int i = 0; i < 5; ++i) {
    int p = activity_counter + i;
    // One subtraction maps 17..20 back to 1..4, so counter 13 gives 13, 14, 15, 16, 1.
    if (p > 16) p -= 16;
    x[i] = p;
  }
  return x;
}

int TileNumberFromPlayerName(std::string_view name) {
  // A name of one character or fewer has nothing left to read after the first character is
  // dropped.
  if (name.size() < 2) return 0;
  std::string_view digits = name.substr(1);
  int value = 0;
  const char* begin = digits.data();
  const char* end = begin + digits.size();
  if (*begin == '+') ++begin;  // the integer reader takes a sign
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // Trailing characters, an empty remainder or a value outside int all give 0, so "v12x" and "v+"
  // give 0. A minus sign is read, so "v-3" gives -3.
  if (ec != std::errc() || ptr != end) return 0;
  return value;
}

bool IsDeviceLostLog(std::string_view text) { return text.starts_with(kDeviceLostText); }
bool IsDeviceReconnLog(std::string_view text) {
  // Only the first kDeviceReconnectedMatch characters of the full text are required, so longer
  // reconnect messages still match; substr clamps a count that runs past the end.
  return text.starts_with(
      std::string_view(kDeviceReconnectedText).substr(0, kDeviceReconnectedMatch));
}

}  // namespace korvel
