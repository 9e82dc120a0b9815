// Fuzzes the message server's seed file: the JSON text is parsed as
// LoadSeedFile parses it (ParseSeed), and every table it accepts is shown as
// the control interface shows it and encoded as the snapshot workstations
// get, which the program's table registry then loads.
//
// Input: the seed file's bytes.
//
// Checked: a table the server accepts loads in the program whole, with its
// fields and records (the server must never offer a snapshot the program
// cannot read).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "msgserver/seed_file.h"
#include "msgserver/table_encoding.h"
#include "msgserver/value_json.h"
#include "table/ks_base_c.h"
#include "table/table_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel;
  using nlohmann::json;
  const json root = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return 0;
  msgserver::SeedData seed;
  std::string error;
  if (!msgserver::ParseSeed(root, &seed, &error)) return 0;

  TableRegistry program;
  program.SetLog([](const std::string&) {});
  for (const msgserver::ServerTable& t : seed.tables) {
    json shown = {{"fields", msgserver::FieldsToJson(t)}, {"records", json::array()}};
    for (int32_t r = 0; r < t.record_count(); ++r)
      shown["records"].push_back(msgserver::RecordToJson(t, r));
    (void)shown.dump(-1, ' ', false, json::error_handler_t::strict);

    const std::string snapshot = msgserver::EncodeSnapshot(t);
    const TableRegistry::SnapshotResult loaded = program.LoadSnapshot(snapshot);
    if (loaded.table == nullptr || !loaded.complete || loaded.bytes_read != snapshot.size() ||
        loaded.table->Count() != t.record_count() ||
        loaded.table->FieldCount() != static_cast<int32_t>(t.fields().size())) {
      __builtin_trap();
    }
  }
  return 0;
}
