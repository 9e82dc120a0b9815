// Fuzzes the loaders of a year archive's three files: the program's
// (LoadArchiveYear, then every entry, event and text read back with the
// archive reader) and the message server's (ArchiveStore, which opens the
// files it finds in its folder when an archive is first used, serves them
// as chunks and appends the next event to them).
//
// Input: the pool and the records each as a 32-bit length and its bytes,
// the rest as the index.
//
// Checked: the program's entry holds the files as they are and follows the
// header rule; a workstation copy served by the store from nothing reaches
// the store's archive; after one more event, the store's archive equals
// what a store opened afresh reads from the folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "link/session/archive_chunk.h"
#include "link/wire/archive_reader.h"
#include "link/wire/archive_writer.h"
#include "link/wire/camera_event_record.h"
#include "msgserver/archive_store.h"
#include "platform/byte_io.h"
#include "video/archive/archive_entry.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using msgserver::ArchiveStore;

std::string Take(ByteReader* in, size_t n) {
  std::string out;
  if (!in->GetBytes(n < in->remaining() ? n : in->remaining(), &out)) out.clear();
  return out;
}

std::string TakeSized(ByteReader* in) {
  uint32_t n = 0;
  in->GetU32(&n);
  return Take(in, n);
}

const std::string& BaseDir() {
  static const std::string dir = [] {
    // Under $TMPDIR (scripts/fuzz.sh points it at memory).
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "korvel_fuzz_year_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  return dir;
}

void WriteFiles(const std::string& folder, const std::string& pool, const std::string& records,
                const std::string& index) {
  fs::create_directories(folder);
  ArchiveWriter files(2024);
  files.pool() = pool;
  files.records() = records;
  files.index() = index;
  if (!files.WriteFiles(folder, "vi8_2024")) std::abort();
}

// The program's side: the entry and every read the archive view makes.
void LoadInProgram(const std::string& pool, const std::string& records, const std::string& index) {
  ArchiveEntry entry;
  LoadArchiveYear(BaseDir(), 2024, &entry);
  if (entry.pool != pool || entry.records != records || entry.index != index) __builtin_trap();
  ArchivePeriodHeader header;
  const bool known = ReadArchivePeriodHeader(index, &header);
  if (entry.kind != (index.empty() ? 0 : static_cast<uint8_t>(index[0]))) __builtin_trap();
  if (entry.header_length != (known ? header.size : kArchiveYearHeaderSize)) __builtin_trap();
  if (entry.year != (known ? static_cast<int16_t>(header.year) : 2024)) __builtin_trap();

  for (size_t at = entry.header_length; at < index.size(); ++at) {
    ArchiveIndexEntry e;
    if (!ReadArchiveIndexEntry(index, at, &e)) continue;
    ArchiveEventRecord ev;
    if (!ReadArchiveEvent(records, e.record_offset, &ev)) continue;
    for (int32_t text :
         {ev.object_text, ev.event_text, ev.camera_url_text, ev.camera_text, ev.recording_text}) {
      const std::string_view t = ArchivePoolText(pool, text);
      if (!t.empty() &&
          (t.data() < pool.data() || t.data() + t.size() > pool.data() + pool.size())) {
        __builtin_trap();
      }
    }
  }
}

// The server's side: opened from the folder, served from nothing, then one
// more event, then opened again.
void LoadInServer() {
  const std::string folder = BaseDir() + "/server";
  ArchiveStore store(folder);
  if (const ArchiveWriter* a = store.Find("vi8_2024")) {
    std::string pool, records, index;
    ArchiveChunkTarget copy;
    copy.name = "vi8_2024";
    copy.temp_dir = BaseDir() + "/ws/";
    copy.pool = &pool;
    copy.records = &records;
    copy.index = &index;
    for (int poll = 0;; ++poll) {
      if (poll > 4) __builtin_trap();
      ArchiveSizes sizes;
      sizes.name = "vi8_2024";
      sizes.pool_bytes = static_cast<int32_t>(pool.size());
      sizes.record_bytes = static_cast<int32_t>(records.size());
      sizes.index_bytes = static_cast<int32_t>(index.size());
      const auto chunks = store.ChunksFor(sizes, 1 << 20);
      if (chunks.empty()) break;
      for (const std::string& chunk : chunks) {
        ByteReader in(chunk);
        ArchiveChunkHeader h;
        if (!ReadArchiveChunkHeader(in, &h)) __builtin_trap();
        if (ApplyArchiveChunk(h, std::string_view(chunk).substr(kArchiveChunkHeaderSize), &copy) !=
            ChunkResult::kApplied) {
          __builtin_trap();
        }
      }
    }
    if (pool != a->pool() || records != a->records() || index != a->index()) __builtin_trap();
  }

  CameraEventRecord e;
  e.archive = "vi8_2024";
  e.operation = 1;
  e.event_time = 45358.5;  // 07.03.2024 12:00
  e.object_name = "object";
  e.event_text = "closed";
  e.camera_name = "cam1";
  e.recording_file = "storage/a.mp4";
  e.listed = 1;
  std::string error;
  if (!store.Append(e, BuildCameraEventRecord(e), &error)) __builtin_trap();
  const ArchiveWriter* a = store.Find("vi8_2024");
  ArchiveStore again(folder);
  const ArchiveWriter* b = again.Find("vi8_2024");
  if (a == nullptr || b == nullptr) __builtin_trap();
  if (a->pool() != b->pool() || a->records() != b->records() || a->index() != b->index()) {
    __builtin_trap();
  }
}

}  // namespace
}  // namespace korvel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel;
  ByteReader in(data, size);
  const std::string pool = TakeSized(&in);
  const std::string records = TakeSized(&in);
  const std::string index = Take(&in, in.remaining());

  std::error_code ec;
  fs::remove_all(BaseDir() + "/server", ec);
  fs::remove_all(BaseDir() + "/ws", ec);
  fs::create_directories(BaseDir() + "/ws", ec);
  WriteFiles(BaseDir() + "/temp", pool, records, index);
  WriteFiles(BaseDir() + "/server", pool, records, index);

  LoadInProgram(pool, records, index);
  LoadInServer();
  return 0;
}
