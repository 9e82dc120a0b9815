/*
 * Encodes the archive layouts as little-endian bytes and builds whole year archives in memory.
 * ArchiveWriter owns the index, record and pool buffers plus a map from text to pool offset.
 * Append stores each text through PoolOffset, writes the event into the records and then an index
 * entry pointing at it. WriteFiles stores pool, records and index in that order.
 */
#include "link/wire/archive_writer.h"

#include "platform/byte_io.h"
#include "platform/file_io.h"

namespace korvel {

void PutArchiveYearHeader(std::string* index, uint16_t year) {
  PutU8(index, kArchiveKindYear);
  PutU16(index, year);
}

void PutArchiveIndexEntry(std::string* index, const ArchiveIndexEntry& entry) {
  PutU8(index, kArchiveEntryMarker);
  PutU16(index, entry.type);
  PutI32(index, entry.record_offset);
}

void PutArchiveEvent(std::string* records, const ArchiveEventRecord& e) {
  PutU8(records, e.month);
  PutU8(records, e.day);
  PutU8(records, e.hour);
  PutU8(records, e.minute);
  PutU8(records, e.second);
  PutI32(records, e.object_number);    // 0
  PutI32(records, e.object_text);      // 4
  PutI32(records, e.event_text);       // 8
  PutI32(records, e.camera_url_text);  // 12
  PutI32(records, e.camera_text);      // 16
  PutU16(records, e.type);             // 20
  PutU8(records, e.operation);         // 22
  // Byte 23 has no field in the record and is always written as 0.
  PutU8(records, 0);                   // 23
  PutI32(records, e.workstation);      // 24
  PutI32(records, e.recording_text);   // 28
  PutU8(records, e.flag);              // 32
  PutU8(records, e.listed);            // 33
}

int32_t PutArchivePoolText(std::string* pool, std::string_view text) {
  // The count is one byte, so a longer text is cut to 255.
  if (text.size() > 255) text = text.substr(0, 255);
  const auto at = static_cast<int32_t>(pool->size());
  PutU8(pool, static_cast<uint8_t>(text.size()));
  pool->append(text);
  return at;
}

ArchiveWriter::ArchiveWriter(uint16_t year) {
  PutArchiveYearHeader(&index_, year);
  // A zero length byte at offset 0 makes the empty text; records whose text offsets are 0 read "".
  pool_.push_back('\0');
  // Maps the empty text to offset 0, so PoolOffset("") never adds a second empty entry.
  pool_offsets_.emplace(std::string(), 0);
}

int32_t ArchiveWriter::PoolOffset(std::string_view text) {
  // The text is cut before the lookup, so two texts that share their first 255 bytes share one
  // pool entry.
  if (text.size() > 255) text = text.substr(0, 255);
  std::string key(text);
  auto it = pool_offsets_.find(key);
  if (it != pool_offsets_.end()) return it->second;
  const int32_t at = PutArchivePoolText(&pool_, text);
  pool_offsets_.emplace(std::move(key), at);
  return at;
}

size_t ArchiveWriter::Append(const ArchiveEventFields& e) {
  ArchiveEventRecord record;
  record.month = e.month;
  record.day = e.day;
  record.hour = e.hour;
  record.minute = e.minute;
  record.second = e.second;
  record.object_number = e.object_number;
  record.object_text = PoolOffset(e.object);
  record.event_text = PoolOffset(e.event_text);
  record.camera_url_text = PoolOffset(e.camera_url);
  record.camera_text = PoolOffset(e.camera);
  record.type = e.type;
  record.operation = e.operation;
  record.workstation = e.workstation;
  record.recording_text = PoolOffset(e.recording_path);
  record.flag = e.flag;
  record.listed = e.listed;
  // The record's offset is taken before it is appended, so the index entry points at its first
  // byte.
  const auto record_at = static_cast<int32_t>(records_.size());
  PutArchiveEvent(&records_, record);

  const size_t entry_at = index_.size();
  PutArchiveIndexEntry(&index_, {e.type, record_at});
  return entry_at;
}

bool ArchiveWriter::WriteFiles(std::string_view dir, std::string_view name) const {
  std::string base(dir);
  if (!base.empty() && base.back() != '/') base.push_back('/');
  base.append(name);
  // && stops at the first failure: later files are not written, and the index is written last.
  return WriteWholeFile(base + std::string(kArchivePoolExtension), pool_) &&
         WriteWholeFile(base + std::string(kArchiveRecordExtension), records_) &&
         WriteWholeFile(base + std::string(kArchiveIndexExtension), index_);
}

}  // namespace korvel
