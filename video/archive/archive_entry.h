// The year archive in memory (the archive entry), which the coordinator
// carries for the link and the archive view.
//
// The entry mirrors the three files of one year archive ("vi8_yyyy" .fm8,
// .fp8, .fz8 in `<base_dir>/temp/`, layouts in link/wire/archive_format.h).
// It is loaded by LoadArchiveYear, extended by the link's archive chunks,
// and listed by the archive list (video/archive/archive_list.h) into
// `archive_rows`, from which the archive grid draws every cell straight
// from the arrays.
//
// Threads and the lock. The entry belongs to the main thread: only the main
// thread changes it (LoadArchiveYear, archive chunks, RebuildArchiveRows),
// and it does so while holding `mutex`. The one reader on another thread is
// the link thread building a poll: it takes `mutex` to read `active`,
// `name` and the three sizes together (ReadArchivePollSizes), so a poll
// never reports the sizes of one year under the name of another. Reads on
// the main thread (drawing, selection, the rebuild's scan) need no lock,
// since nothing else writes. `dirty` is atomic and may be set from any
// thread. The coordinator creates the entry; the main thread uses it until
// the coordinator is destroyed.
//
// Everything in the arrays comes from the message server and is untrusted;
// their readers check every offset (link/wire/archive_reader.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/wire/archive_format.h"
#include "platform/date_time.h"
#include "platform/thread_annotations.h"

namespace korvel {

struct ArchiveEntry {
  // Held by the main thread while it changes any member below, and by the
  // link thread while it reads `active`, `name` and the array sizes. Only
  // `active` is marked guarded: the others are read on the main thread
  // without the lock (it is their one writer), a rule the lock analysis
  // cannot express.
  mutable Mutex mutex;

  // A date whose year selects the archive (main thread; the coordinator
  // sets it to the local time at start, the year buttons step it).
  DateTime archive_date = 0;
  // True once the files of the archive date's year are in memory; the link
  // leaves the archive out of its polls while false.
  bool active KORVEL_GUARDED_BY(mutex) = false;
  // "vi8_" + four-digit year (Windows-1251, at most 30 bytes).
  std::string name;
  std::string pool;     // string pool, .fm8
  std::string records;  // record file, .fp8
  std::string index;    // index file, .fz8
  // From the period header (see LoadArchiveYear for the rule).
  uint8_t header_length = 0;
  int16_t year = 0;
  uint8_t kind = 0;
  // For grid row r >= 1, element r - 1 is the byte position in `index` of
  // the entry (its 0xFF marker) that row shows.
  std::vector<uint32_t> archive_rows;
  // Rebuild the list at the next main-window timer tick. Set by the archive
  // controls and by the link; cleared by the timer before the rebuild.
  std::atomic<bool> dirty{false};
};

// "vi8_" + the year with four digits ("vi8_2024"); years are 1..9999.
std::string ArchiveName(int year);

// Loads the three files of `year` from `<base_dir>/temp/` (base_dir with or
// without a trailing '/') into the entry: clears `active`, sets `name`,
// reads the pool, the records and the index (a file that is missing, is not
// a regular file, is a symbolic link, cannot be read or exceeds
// kArchiveFileCeiling gives an empty array), applies the header rule, sets
// `active`. The files are read before the lock is taken; the members are
// replaced under `mutex`.
//
// Header rule: kind = the index's first byte (0 for an empty index).
//   kind 1 with the 3-byte header present: header length 3, year from the
//     header;
//   kind 2..5 with its header present: header length kind + 2, year from
//     the header (such an index is not listed);
//   an empty index, a header cut short or any other kind: header length 3
//     and the year being loaded.
// Main thread (or before any other thread can see the entry).
void LoadArchiveYear(std::string_view base_dir, int year, ArchiveEntry* entry);

// The name and sizes the link reports in a poll, read together under the
// entry's lock. False (nothing to report) while the entry is not active.
// Any thread.
struct ArchivePollSizes {
  std::string name;
  size_t pool_size = 0;
  size_t records_size = 0;
  size_t index_size = 0;
};
bool ReadArchivePollSizes(const ArchiveEntry& entry, ArchivePollSizes* out);

}  // namespace korvel
