// Fuzzes archive chunks (msgArchiveChunk) applied one after another to the
// archive entry's arrays and the three archive files, as a run of polls
// brings them, then loads the files back as the program does at its next
// connection.
//
// Input: byte 0: bit 0 = the archive view lists rows (rows_empty false).
// The rest: chunks, each a 16-bit length and that many bytes: the 55-byte
// header, then the block bytes. As the link does, a chunk whose header
// cannot be read or whose positive lengths exceed the bytes after it is
// not applied; otherwise the header and exactly those bytes are handed
// over. Offsets and lengths up to the ceiling are valid, but would make
// every run allocate and write hundreds of MiB; block ends above 1 MiB
// (and within the ceiling) are folded below it to keep the fuzzer fast.
//
// Checked after every chunk: the arrays equal the files; a chunk for
// another archive or refused changes nothing; a header read gives a known
// kind's length. At the end, LoadArchiveYear reads back the same arrays.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "link/session/archive_chunk.h"
#include "link/wire/archive_format.h"
#include "link/wire/payloads.h"
#include "platform/byte_io.h"
#include "platform/file_io.h"
#include "video/archive/archive_entry.h"

namespace korvel {
namespace {

constexpr int64_t kFoldAbove = 1 << 20;

const std::string& BaseDir() {
  static const std::string dir = [] {
    // Under $TMPDIR (scripts/fuzz.sh points it at memory).
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "korvel_fuzz_chunk_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::filesystem::create_directories(tmpl + "/temp");
    return tmpl + "/";
  }();
  return dir;
}

std::string FileBytes(const std::string& temp_dir, std::string_view extension) {
  std::string bytes;
  if (!ReadWholeFile(ArchiveFilePath(temp_dir, "vi8_2024", extension), &bytes)) bytes.clear();
  return bytes;
}

void Fold(int32_t* offset, int32_t length) {
  if (length <= 0 || *offset < 0) return;
  const int64_t end = int64_t{*offset} + length;
  if (end > kFoldAbove && end <= kArchiveChunkCeiling) {
    *offset = static_cast<int32_t>(*offset % kFoldAbove);
  }
}

}  // namespace
}  // namespace korvel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel;
  if (size < 1) return 0;
  const std::string temp_dir = BaseDir() + "temp/";
  for (std::string_view ext :
       {kArchivePoolExtension, kArchiveRecordExtension, kArchiveIndexExtension}) {
    ::unlink(ArchiveFilePath(temp_dir, "vi8_2024", ext).c_str());
  }
  std::string pool, records, index;
  ArchiveChunkTarget target;
  target.name = "vi8_2024";
  target.temp_dir = temp_dir;
  target.pool = &pool;
  target.records = &records;
  target.index = &index;
  target.rows_empty = (data[0] & 1) == 0;

  size_t pos = 1;
  int chunks = 0;
  while (pos + 2 <= size && chunks < 16) {
    size_t n = data[pos] | (size_t{data[pos + 1]} << 8);
    pos += 2;
    n = std::min(n, size - pos);
    const std::string_view chunk(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    ++chunks;

    ByteReader in(chunk);
    ArchiveChunkHeader header;
    if (!ReadArchiveChunkHeader(in, &header)) continue;
    const int64_t blocks = ArchiveChunkBlockBytes(header);
    if (blocks < 0 || static_cast<uint64_t>(blocks) > in.remaining()) continue;
    Fold(&header.pool_offset, header.pool_length);
    Fold(&header.record_offset, header.record_length);
    Fold(&header.index_offset, header.index_length);

    const std::string before[3] = {pool, records, index};
    target.header_read = false;
    const ChunkResult result = ApplyArchiveChunk(
        header, chunk.substr(kArchiveChunkHeaderSize, static_cast<size_t>(blocks)), &target);
    if (result == ChunkResult::kFileFailed) __builtin_trap();  // the folder is ours
    if ((result == ChunkResult::kOtherArchive || result == ChunkResult::kRejected) &&
        (pool != before[0] || records != before[1] || index != before[2])) {
      __builtin_trap();
    }
    if (pool != FileBytes(temp_dir, kArchivePoolExtension) ||
        records != FileBytes(temp_dir, kArchiveRecordExtension) ||
        index != FileBytes(temp_dir, kArchiveIndexExtension)) {
      __builtin_trap();
    }
    if (target.header_read &&
        (target.header_length != target.kind + 2 || target.header_length > index.size())) {
      __builtin_trap();
    }
  }

  ArchiveEntry entry;
  LoadArchiveYear(BaseDir(), 2024, &entry);
  if (entry.pool != pool || entry.records != records || entry.index != index) __builtin_trap();
  return 0;
}
