/*
 * Keeps the video wall matching the request table. Reconcile reads the wall once, opens what is
 * missing, then closes what no longer has a record. HandleCloseRequest deletes the matching record
 * and leaves the wall alone. Each table read runs under the table lock in a short scope. Each wall
 * change runs on the main thread and refreshes the caller's copy of the wall there, so later
 * decisions see the change.
 */
#include "app/core/request_reconciler.h"

#include "app/core/close_request.h"

namespace korvel {

bool TileMatchesRequest(const TileRequest& tile, const RequestRecord& record) {
  return tile.n_obj == record.n_obj && tile.url == record.url && tile.name == record.name;
}

bool AddressedHere(const RequestRecord& record, int32_t video_place) {
  // A mesto of 0 is addressed to every video place.
  return record.mesto == video_place || record.mesto == 0;
}

namespace {

bool WallShows(const WallTiles& wall, const RequestRecord& record) {
  for (const TileRequest& tile : wall) {
    if (tile.occupied() && TileMatchesRequest(tile, record)) return true;
  }
  return false;
}

}  // namespace

WallTiles RequestReconciler::ReadWall() {
  WallTiles wall;
  // The wall belongs to the main thread, so it is copied there and the copy is returned.
  window_.RunOnMainThread([&] { wall = window_.ReadWallTiles(); });
  return wall;
}

void RequestReconciler::Reconcile(int32_t video_place) {
  {
    MutexLock lock(table_lock_);
    if (!tables_.RequestsPresent()) return;
  }
  WallTiles wall = ReadWall();
  OpenPhase(video_place, &wall);
  ClosePhase(video_place, &wall);
}

void RequestReconciler::OpenPhase(int32_t video_place, WallTiles* wall) {
  int count = 0;
  {
    MutexLock lock(table_lock_);
    if (!tables_.RequestsPresent()) return;
    count = tables_.RequestCount();
  }
  for (int r = 1; r <= count; ++r) {
    RequestRecord record;
    {
      MutexLock lock(table_lock_);
      // A reset may have released the table since the last record.
      if (!tables_.RequestsPresent() || r > tables_.RequestCount()) return;
      if (!tables_.ReadRequest(r, &record)) continue;
    }
    // A record with an empty name is skipped, and a record already on the wall is not opened
    // twice; for example, two records with equal n_obj, url and name open only one tile.
    if (record.name.empty() || WallShows(*wall, record) || !AddressedHere(record, video_place)) {
      continue;
    }
    window_.RunOnMainThread([&] {
      window_.OpenCamera(record.name, record.url, record.n_obj, record.nameobj);
      *wall = window_.ReadWallTiles();
    });
  }
}

bool RequestReconciler::ClosePhase(int32_t video_place, WallTiles* wall) {
  // Each close frees one tile; the bound keeps a tile that refuses to close
  // from holding the pass.
  int closes_left = kWallTileCount;
  // position advances only when the tile is free, kept, or closes_left is spent; after a close it
  // stays, so the refreshed wall is read at the same index.
  for (int position = 0; position < kWallTileCount;) {
    const TileRequest& tile = (*wall)[position];
    if (!tile.occupied()) {
      ++position;
      continue;
    }
    bool keep = false;
    {
      MutexLock lock(table_lock_);
      if (!tables_.RequestsPresent()) return false;
      const int count = tables_.RequestCount();
      for (int r = 1; r <= count && !keep; ++r) {
        RequestRecord record;
        if (!tables_.ReadRequest(r, &record)) continue;
        // keep stops the scan at the first record that matches the tile and is addressed here.
        keep = TileMatchesRequest(tile, record) && AddressedHere(record, video_place);
      }
    }
    if (keep || closes_left == 0) {
      ++position;
      continue;
    }
    --closes_left;
    window_.RunOnMainThread([&] {
      window_.CloseTile(position);
      *wall = window_.ReadWallTiles();
    });
    // The tile that moved into this position is examined in turn.
  }
  return true;
}

void RequestReconciler::HandleCloseRequest(std::string_view message, int32_t video_place) {
  CloseRequest request;
  if (!ParseCloseRequest(message, &request)) return;
  MutexLock lock(table_lock_);
  if (!tables_.RequestsPresent()) return;
  const int count = tables_.RequestCount();
  for (int r = 1; r <= count; ++r) {
    RequestRecord record;
    if (!tables_.ReadRequest(r, &record)) continue;
    if (record.n_obj == request.n_obj && CloseRequestTextMatches(request.url, record.url) &&
        CloseRequestTextMatches(request.name, record.name) && AddressedHere(record, video_place)) {
      // Only the first matching record is deleted; a duplicate stays in the table.
      tables_.DeleteRequest(r);
      return;
    }
  }
}

}  // namespace korvel
