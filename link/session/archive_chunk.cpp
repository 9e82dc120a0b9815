/*
 * Applies one archive chunk to the in-memory copies of an archive's pool, record and index files,
 * and to those files under temp_dir. Every block is checked first: array pointers must be set,
 * offsets and lengths must stay within the ceiling and within the bytes given, and the name must
 * be free of separators. Only then are the blocks applied in pool, record, index order, each
 * taking its length from blocks in turn. Afterwards, a non-empty index has its period header read
 * into the target.
 */
#include "link/session/archive_chunk.h"

#include "link/wire/archive_reader.h"
#include "platform/file_io.h"

namespace korvel {
namespace {

// Offset and length are held in 64 bits, so offset + length cannot overflow.
struct Block {
  int64_t offset;
  int64_t length;
  std::string* array;
  std::string_view extension;
  bool is_index;
};

// A name that stays inside temp/: no separators, not "." or "..".
bool SafeFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

}  // namespace

std::string ArchiveFilePath(const std::string& temp_dir, const std::string& name,
                            std::string_view extension) {
  std::string path = temp_dir;
  path += name;
  path += extension;
  return path;
}

ChunkResult ApplyArchiveChunk(const ArchiveChunkHeader& header, std::string_view blocks,
                              ArchiveChunkTarget* t) {
  if (header.name != t->name) return ChunkResult::kOtherArchive;
  const Block order[3] = {
      {header.pool_offset, header.pool_length, t->pool, kArchivePoolExtension, false},
      {header.record_offset, header.record_length, t->records, kArchiveRecordExtension, false},
      {header.index_offset, header.index_length, t->index, kArchiveIndexExtension, true},
  };
  // Check every block before anything changes.
  int64_t total = 0;
  for (const Block& b : order) {
    if (b.array == nullptr) return ChunkResult::kRejected;
    // Only positive lengths are bounds-checked and summed, because zero and negative lengths carry
    // no bytes.
    if (b.length <= 0) continue;
    if (b.offset < 0 || b.offset + b.length > kArchiveChunkCeiling) return ChunkResult::kRejected;
    total += b.length;
  }
  // The positive lengths are taken one after another from blocks, so their total must fit. For
  // example, lengths 2, 3 and 4 need at least 9 bytes.
  if (total > static_cast<int64_t>(blocks.size())) return ChunkResult::kRejected;
  if (!SafeFileName(t->name)) return ChunkResult::kRejected;

  ChunkResult result = ChunkResult::kApplied;
  size_t pos = 0;
  for (const Block& b : order) {
    const std::string path = ArchiveFilePath(t->temp_dir, t->name, b.extension);
    if (b.length > 0) {
      const size_t o = static_cast<size_t>(b.offset);
      const size_t n = static_cast<size_t>(b.length);
      // The array is updated before the file is written, so when the write fails, that block's
      // array already holds the new bytes and the later blocks are skipped.
      if (b.array->size() < o + n) b.array->resize(o + n, '\0');
      b.array->replace(o, n, blocks.substr(pos, n));
      if (b.is_index) t->dirty = true;
      pos += n;
      if (!WriteFileAt(path, b.offset, blocks.substr(pos - n, n))) {
        result = ChunkResult::kFileFailed;
        break;
      }
    } else if (b.length == 0) {
      b.array->clear();
      t->dirty = true;
      if (!TruncateFile(path)) {
        result = ChunkResult::kFileFailed;
        break;
      }
    } else if (b.is_index && b.length == kArchiveIndexLengthRefresh && !t->rows_empty) {
      t->dirty = true;
    }
  }

  // kind and header_changed are set whenever the index is non-empty, even when the read returns
  // false. Header length and year are set only when the read succeeds.
  if (!t->index->empty()) {
    ArchivePeriodHeader period;
    const bool known = ReadArchivePeriodHeader(*t->index, &period);
    t->kind = period.kind;
    t->header_changed = true;
    if (known) {
      t->header_length = static_cast<uint8_t>(period.size);
      t->year = static_cast<int16_t>(period.year);
      t->header_read = true;
    }
  }
  return result;
}

}  // namespace korvel
