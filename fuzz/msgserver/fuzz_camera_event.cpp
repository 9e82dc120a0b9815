// Fuzzes the message server's side of the camera events: each payload of
// msgCameraEvent is read (ReadCameraEventRecord), logged as the server logs
// it, and stored in the archive it names (ArchiveStore::Append: year
// archives in memory and on disk, day archives as raw records). Then every
// year archive is served to a workstation copy, poll after poll, through
// ChunksFor and the link's ApplyArchiveChunk, and the store is opened again
// from its folder as after a restart.
//
// Input: bytes 0-1 the chunk budget per poll (u16 + 1, raised so that an
// archive takes at most about 64 polls), bytes 2-7 the sizes
// the workstation's copy starts with (three u16: pool, records, index; a
// size above the server's means a copy with bytes the server lacks); the
// rest: payloads, each a 16-bit length and that many bytes.
//
// Checked: a copy reaches the server's archive, byte for byte, within the
// polls its size needs; the reopened store serves the same archives; a day
// archive file holds one 1461-byte record per stored event.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "link/session/archive_chunk.h"
#include "link/wire/camera_event_format.h"
#include "link/wire/camera_event_record.h"
#include "link/wire/payloads.h"
#include "msgserver/archive_store.h"
#include "msgserver/value_json.h"
#include "platform/byte_io.h"
#include "platform/date_time.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using msgserver::ArchiveStore;

const std::string& BaseDir() {
  static const std::string dir = [] {
    // Under $TMPDIR (scripts/fuzz.sh points it at memory).
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "korvel_fuzz_event_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  return dir;
}

// The server's log entry of one event, as it is built and written.
void LogEvent(const CameraEventRecord& e) {
  using msgserver::LogText;
  const nlohmann::json j = {
      {"archive", LogText(e.archive)},
      {"event_time", FormatShortDate(e.event_time) + " " + FormatLongTime(e.event_time)},
      {"nameobj", LogText(e.object_name)},
      {"text", LogText(e.event_text)},
      {"name", LogText(e.camera_name)},
      {"url", LogText(e.camera_url)},
      {"recording_file", LogText(e.recording_file)}};
  (void)j.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

// The workstation's copy of `have`, `size` bytes long: a prefix of the
// server's files, or all of them and bytes the server does not have.
std::string CopyOf(const std::string& have, size_t size) {
  if (size <= have.size()) return have.substr(0, size);
  return have + std::string(size - have.size(), 'x');
}

void SyncCopy(ArchiveStore* store, const std::string& name, size_t budget,
              const uint16_t start[3]) {
  const ArchiveWriter* server = store->Find(name);
  if (server == nullptr) return;
  const size_t total = server->pool().size() + server->records().size() + server->index().size();
  // At most about 64 polls: every poll writes the copy's files.
  budget = std::max(budget, total / 64 + 1);
  std::string pool = CopyOf(server->pool(), start[0]);
  std::string records = CopyOf(server->records(), start[1]);
  std::string index = CopyOf(server->index(), start[2]);
  const std::string temp_dir = BaseDir() + "/ws/";
  ArchiveChunkTarget target;
  target.name = name;
  target.temp_dir = temp_dir;
  target.pool = &pool;
  target.records = &records;
  target.index = &index;

  const size_t polls = total / budget + 8;
  for (size_t poll = 0;; ++poll) {
    if (poll > polls) __builtin_trap();  // the copy stopped coming closer
    ArchiveSizes sizes;
    sizes.name = name;
    sizes.pool_bytes = static_cast<int32_t>(pool.size());
    sizes.record_bytes = static_cast<int32_t>(records.size());
    sizes.index_bytes = static_cast<int32_t>(index.size());
    const std::vector<std::string> chunks = store->ChunksFor(sizes, budget);
    if (chunks.empty()) break;
    for (const std::string& chunk : chunks) {
      ByteReader in(chunk);
      ArchiveChunkHeader header;
      if (!ReadArchiveChunkHeader(in, &header)) __builtin_trap();
      const int64_t blocks = ArchiveChunkBlockBytes(header);
      if (blocks < 0 || static_cast<uint64_t>(blocks) != in.remaining()) __builtin_trap();
      if (ApplyArchiveChunk(header, std::string_view(chunk).substr(kArchiveChunkHeaderSize),
                            &target) != ChunkResult::kApplied) {
        __builtin_trap();
      }
    }
  }
  if (pool != server->pool() || records != server->records() || index != server->index()) {
    __builtin_trap();
  }
}

}  // namespace
}  // namespace korvel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel;
  if (size < 8) return 0;
  const size_t budget = (data[0] | (size_t{data[1]} << 8)) + 1;
  const uint16_t start[3] = {static_cast<uint16_t>(data[2] | (data[3] << 8)),
                             static_cast<uint16_t>(data[4] | (data[5] << 8)),
                             static_cast<uint16_t>(data[6] | (data[7] << 8))};
  std::error_code ec;
  fs::remove_all(BaseDir() + "/server", ec);
  fs::remove_all(BaseDir() + "/ws", ec);
  fs::create_directories(BaseDir() + "/ws", ec);

  std::set<std::string> years;
  std::map<std::string, size_t> day_events;
  {
    ArchiveStore store(BaseDir() + "/server");
    size_t pos = 8;
    int events = 0;
    while (pos + 2 <= size && events < 32) {
      size_t n = data[pos] | (size_t{data[pos + 1]} << 8);
      pos += 2;
      n = std::min(n, size - pos);
      const std::string_view payload(reinterpret_cast<const char*>(data + pos), n);
      pos += n;
      ++events;
      CameraEventRecord e;
      if (!ReadCameraEventRecord(payload, &e)) continue;
      LogEvent(e);
      std::string error;
      const bool stored = store.Append(e, payload, &error);
      if (!ArchiveStore::IsSafeArchiveName(e.archive)) {
        if (stored) __builtin_trap();
        continue;
      }
      if (!stored) __builtin_trap();  // the folder is ours: a safe name is stored
      if (ArchiveStore::YearOfArchiveName(e.archive) != 0) {
        years.insert(e.archive);
      } else {
        day_events[e.archive]++;
      }
    }
    for (const std::string& name : years) SyncCopy(&store, name, budget, start);
    (void)store.List();

    // The same folder opened again, as after a restart.
    ArchiveStore again(BaseDir() + "/server");
    for (const std::string& name : years) {
      const ArchiveWriter* a = store.Find(name);
      const ArchiveWriter* b = again.Find(name);
      if ((a == nullptr) != (b == nullptr)) __builtin_trap();
      if (a != nullptr &&
          (a->pool() != b->pool() || a->records() != b->records() || a->index() != b->index())) {
        __builtin_trap();
      }
    }
  }
  for (const auto& [name, count] : day_events) {
    const auto bytes = fs::file_size(BaseDir() + "/server/" + name + ".cev", ec);
    if (ec || bytes != count * camera_event::kRecordSize) __builtin_trap();
  }
  return 0;
}
