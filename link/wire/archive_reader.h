// Reading a year archive (the three files of archive_format.h); the writing
// side is archive_writer.h.
//
// The bytes come from the message server and are untrusted: every read
// takes the whole file as a bounded view, checks the position and length
// it is given against what the view holds, and fails cleanly (nothing
// written to *out) rather than read past the end. Pure functions; safe from
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/wire/archive_format.h"
#include "platform/byte_io.h"

namespace korvel {

// The period header at the start of `index`. out->kind is the index's first
// byte (0 for an empty index). True, with out->size and out->year, when the
// kind is known (1..5) and the index holds its header whole; false, with
// size and year 0, otherwise.
bool ReadArchivePeriodHeader(std::string_view index, ArchivePeriodHeader* out);

// The index entry whose marker is at byte `at`. False when the byte there
// is not the 0xFF marker or the 7 bytes of the entry do not all lie inside
// the index (a cut-off entry).
inline bool ReadArchiveIndexEntry(std::string_view index, size_t at, ArchiveIndexEntry* out);

// The event (time prefix and compact record) at `offset` in the record
// file. False when the offset is negative or the 39 bytes of the event do
// not all lie inside the file.
inline bool ReadArchiveEvent(std::string_view records, int64_t offset, ArchiveEventRecord* out);

// The pool text at `offset` (a view into `pool`): empty for an offset that
// is negative or past the pool's last byte; a length byte that runs past
// the end is cut at the end.
std::string_view ArchivePoolText(std::string_view pool, int64_t offset);

// ---- implementation ----------------------------------------------------------
// Inline: the archive list's scan reads every event of a year through these
// two, a million times per rebuild.

inline bool ReadArchiveIndexEntry(std::string_view index, size_t at, ArchiveIndexEntry* out) {
  if (at >= index.size() || index.size() - at < kArchiveEntrySize) return false;
  const char* e = index.data() + at;
  if (static_cast<uint8_t>(e[0]) != kArchiveEntryMarker) return false;
  out->type = DecodeU16(e + kArchiveEntryType);
  out->record_offset = DecodeI32(e + kArchiveEntryOffset);
  return true;
}

inline bool ReadArchiveEvent(std::string_view records, int64_t offset, ArchiveEventRecord* out) {
  if (offset < 0 || static_cast<uint64_t>(offset) > records.size() ||
      records.size() - static_cast<size_t>(offset) < kArchiveEventSize) {
    return false;
  }
  const auto* prefix = reinterpret_cast<const uint8_t*>(records.data()) + offset;
  const uint8_t* r = prefix + kArchiveTimePrefixSize;
  out->month = prefix[kArchivePrefixMonth];
  out->day = prefix[kArchivePrefixDay];
  out->hour = prefix[kArchivePrefixHour];
  out->minute = prefix[kArchivePrefixMinute];
  out->second = prefix[kArchivePrefixSecond];
  out->object_number = DecodeI32(r + kCompactObjectNumber);
  out->object_text = DecodeI32(r + kCompactObjectText);
  out->event_text = DecodeI32(r + kCompactEventText);
  out->camera_url_text = DecodeI32(r + kCompactCameraUrl);
  out->camera_text = DecodeI32(r + kCompactCameraText);
  out->type = DecodeU16(r + kCompactType);
  out->operation = r[kCompactOperation];
  out->workstation = DecodeI32(r + kCompactWorkstation);
  out->recording_text = DecodeI32(r + kCompactRecordingText);
  out->flag = r[kCompactFlag];
  out->listed = r[kCompactListed];
  return true;
}

}  // namespace korvel
