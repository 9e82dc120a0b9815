/*
 * Decodes the period header at the start of an index and the counted texts of the string pool,
 * checking every position against the view before reading.
 */
#include "link/wire/archive_reader.h"

namespace korvel {

bool ReadArchivePeriodHeader(std::string_view index, ArchivePeriodHeader* out) {
  ArchivePeriodHeader header;
  header.kind = index.empty() ? 0 : static_cast<uint8_t>(index[0]);
  header.size = ArchivePeriodHeaderSize(header.kind, index.size());
  // A non-zero size means the index holds at least kind + 2 ≥ 3 bytes, so the two year bytes lie
  // inside it.
  if (header.size != 0) header.year = DecodeU16(index.data() + kArchiveHeaderYear);
  *out = header;
  return header.size != 0;
}

std::string_view ArchivePoolText(std::string_view pool, int64_t offset) {
  // The sign is checked before the unsigned compare, so INT64_MIN fails as negative and INT64_MAX
  // fails by size, not by truncation.
  if (offset < 0 || static_cast<uint64_t>(offset) >= pool.size()) return {};
  const auto at = static_cast<size_t>(offset);
  const size_t length = static_cast<uint8_t>(pool[at]);
  // Bytes after the length byte. With an 8-byte pool at offset 5 that is 2, so a length of 5 gives
  // 2 bytes.
  const size_t available = pool.size() - at - 1;
  return pool.substr(at + 1, length < available ? length : available);
}

}  // namespace korvel
