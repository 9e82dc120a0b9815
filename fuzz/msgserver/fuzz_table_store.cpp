// Fuzzes the message server's table database: the input is written as the
// database file (in $TMPDIR) and opened and loaded as the server does at
// start (TableStore::Open, then Load). Every table the loader accepts is
// shown as the control interface shows it and encoded as the snapshot
// workstations get, which the program's table registry then loads.
//
// Input: the bytes of an SQLite database file.
//
// Checked: a damaged or hand-edited file is refused, never a crash, and a
// table the loader accepts loads in the program whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "msgserver/table_encoding.h"
#include "msgserver/table_store.h"
#include "msgserver/value_json.h"
#include "table/table_registry.h"

namespace {

namespace fs = std::filesystem;

const fs::path& DatabasePath() {
  static const fs::path path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "fuzz_table_store.sqlite";
  }();
  return path;
}

// Removes the file and what SQLite may have left beside it.
void RemoveDatabase(const fs::path& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    fs::remove(path.string() + suffix, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel;
  using nlohmann::json;
  const fs::path& path = DatabasePath();
  RemoveDatabase(path);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  msgserver::SeedData loaded;
  bool ok = false;
  {
    std::string error;
    std::unique_ptr<msgserver::TableStore> store = msgserver::TableStore::Open(path, &error);
    ok = store != nullptr && store->Load(&loaded, &error);
  }
  RemoveDatabase(path);
  if (!ok) return 0;

  TableRegistry program;
  program.SetLog([](const std::string&) {});
  for (const msgserver::ServerTable& t : loaded.tables) {
    json shown = {{"fields", msgserver::FieldsToJson(t)}, {"records", json::array()}};
    for (int32_t r = 0; r < t.record_count(); ++r)
      shown["records"].push_back(msgserver::RecordToJson(t, r));
    (void)shown.dump(-1, ' ', false, json::error_handler_t::strict);

    const std::string snapshot = msgserver::EncodeSnapshot(t);
    const TableRegistry::SnapshotResult back = program.LoadSnapshot(snapshot);
    if (back.table == nullptr || !back.complete || back.bytes_read != snapshot.size() ||
        back.table->Count() != t.record_count() ||
        back.table->FieldCount() != static_cast<int32_t>(t.fields().size())) {
      __builtin_trap();
    }
  }
  return 0;
}
