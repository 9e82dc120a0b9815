#include "link/wire/archive_reader.h"

#include "platform/byte_io.h"

namespace korvel {

bool ReadArchivePeriodHeader(std::string_view index, ArchivePeriodHeader* out) {
  ArchivePeriodHeader header;
  header.kind = index.empty() ? 0 : static_cast<uint8_t>(index[0]);
  header.size = ArchivePeriodHeaderSize(header.kind, index.size());
  if (header.size != 0) header.year = DecodeU16(index.data() + kArchiveHeaderYear);
  *out = header;
  return header.size != 0;
}

bool ReadArchiveIndexEntry(std::string_view index, size_t at, ArchiveIndexEntry* out) {
  if (at >= index.size() || index.size() - at < kArchiveEntrySize) return false;
  const char* e = index.data() + at;
  if (static_cast<uint8_t>(e[0]) != kArchiveEntryMarker) return false;
  out->type = DecodeU16(e + kArchiveEntryType);
  out->record_offset = DecodeI32(e + kArchiveEntryOffset);
  return true;
}

bool ReadArchiveEvent(std::string_view records, int64_t offset, ArchiveEventRecord* out) {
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

std::string_view ArchivePoolText(std::string_view pool, int64_t offset) {
  if (offset < 0 || static_cast<uint64_t>(offset) >= pool.size()) return {};
  const auto at = static_cast<size_t>(offset);
  const size_t length = static_cast<uint8_t>(pool[at]);
  const size_t available = pool.size() - at - 1;
  return pool.substr(at + 1, length < available ? length : available);
}

}  // namespace korvel
