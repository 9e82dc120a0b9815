// The tile records the coordinator's request reconciliation reads from the
// wall and asks it to open: the part of a tile record it needs, and the
// records at the wall's positions.
//
// Plain C++: no Qt.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace korvel {

// Number of tiles of the video wall; wall positions and tiles are 0..15.
inline constexpr int kWallTileCount = 16;

// The part of a tile record that request reconciliation reads. Texts are
// Windows-1251 bytes. A tile is occupied when its name is not empty.
struct TileRequest {
  int32_t n_obj = 0;
  std::string name;
  std::string url;
  std::string nameobj;

  bool occupied() const { return !name.empty(); }
};

// The tile records at wall positions 0..15, in position order (position p
// shows tile `tile order table[p]`).
using WallTiles = std::array<TileRequest, kWallTileCount>;

}  // namespace korvel
