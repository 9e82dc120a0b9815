// Writes seed inputs for the message server's fuzz targets into
// <dir>/camera_event, <dir>/seed_file, <dir>/control_request and
// <dir>/table_store (database files the table store wrote).
//
// Usage: msgserver_fuzz_seeds <dir> <demo seed file>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/wire/camera_event_record.h"
#include "msgserver/seed_file.h"
#include "msgserver/table_store.h"
#include "msgserver/value_json.h"
#include "platform/date_time.h"

namespace {

using namespace korvel;
namespace fs = std::filesystem;

// Replaces any file at p with exactly these bytes; binary mode keeps them unchanged.
void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Two bytes, low byte first, as the fuzz targets read their 16-bit fields: 4096 becomes 0x00 then
// 0x10; bits above 16 are dropped.
std::string U16(size_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// The camera event target's input: chunk budget, the copy's starting sizes,
// then the payloads.
std::string Events(size_t budget, size_t pool, size_t records, size_t index,
                   const std::vector<std::string>& payloads) {
  // The target adds one back to the budget field, so 4096 is stored as 4095 and read again as
  // 4096.
  std::string out = U16(budget - 1) + U16(pool) + U16(records) + U16(index);
  // Each payload is written after its length, which matches the target's framing of one event.
  for (const std::string& p : payloads) out += U16(p.size()) + p;
  return out;
}

// Builds a complete event for `archive` on the given day of March 2024 at 14:05:09, with fixed
// object, camera and recording fields.
CameraEventRecord Event(const std::string& archive, int day, const std::string& text) {
  CameraEventRecord e;
  e.archive = archive;
  // rfind with position 0 looks only at the start, so this is a prefix test: names starting "sk8_"
  // get operation 3, all others 1.
  e.operation = archive.rfind("sk8_", 0) == 0 ? 3 : 1;
  CalendarFields f;
  f.year = 2024;
  f.month = 3;
  f.day = day;
  f.hour = 14;
  f.minute = 5;
  f.second = 9;
  EncodeDateTime(f, &e.event_time);
  e.object_number = 7;
  e.object_name =
      "\xd1\xea\xeb\xe0\xe4 \xb9"
      "5";  // "Склад №5" in Windows-1251
  e.event_text = text;
  e.camera_name = "cam1";
  e.camera_url = "rtsp://127.0.0.1:8554/cam1";
  e.recording_file = "storage/2024/03/07/Sklad-cam1-14-05-09.mp4";
  e.workstation = 1;
  e.listed = 1;
  return e;
}

// Frames one request the way the control-request target splits its input: "METHOD TARGET" up to
// '\n', then the body up to "\r\n\r\n". That end marker is skipped, so requests can be joined one
// after another.
std::string Request(const std::string& method, const std::string& target,
                    const std::string& body = "") {
  return method + " " + target + "\n" + body + "\r\n\r\n";
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A database file the table store wrote from `seed_text`, after `change`
// (which may save changes through the store). Empty when it failed.
template <typename Change>
std::string Database(const fs::path& work, const std::string& seed_text, Change change) {
  using namespace msgserver;
  // Each call reuses this path, so the old file is removed first and Open starts a fresh database
  // rather than one left by the previous seed.
  const fs::path path = work / "tables.sqlite";
  fs::remove(path);
  SeedData seed;
  std::string error;
  const nlohmann::json root = nlohmann::json::parse(seed_text, nullptr, false);
  if (root.is_discarded() || !ParseSeed(root, &seed, &error)) {
    std::fprintf(stderr, "seed: %s\n", error.c_str());
    return {};
  }
  {
    std::unique_ptr<TableStore> store = TableStore::Open(path.string(), &error);
    // Short-circuit order matters: `change` runs only on a store that Fill has already filled from
    // the seed.
    if (store == nullptr || !store->Fill(seed, &error) || !change(store.get(), &seed, &error)) {
      std::fprintf(stderr, "table store: %s\n", error.c_str());
      return {};
    }
  }  // closed: the WAL is checkpointed into the file
  return ReadFile(path);
}

// Inserts, updates and deletes a record of the first table, compacts it and
// changes the settings, saving each through the store.
bool Changes(msgserver::TableStore* store, msgserver::SeedData* seed, std::string* error) {
  using namespace msgserver;
  // at() throws std::out_of_range when the seed has no tables.
  ServerTable& t = seed->tables.at(0);
  std::vector<IncomingValue> none, copy;
  // A copy of the first record: new heap texts and dictionary uses.
  nlohmann::json first = RecordToJson(t, 0);
  first.erase("n_abs");
  first.erase("p_d");
  if (!RecordValuesFromJson(t, first, &copy, error)) return false;
  // Each change is saved as soon as it is made, using the record index that Insert or MarkDeleted
  // returns.
  int32_t i = t.Insert(copy);
  if (!store->SaveRecord(t, i, error)) return false;
  i = t.Insert(none);
  if (!store->SaveRecord(t, i, error)) return false;
  i = t.MarkDeleted(t.record(0)[0].number);
  if (!store->SaveRecord(t, i, error)) return false;
  i = t.MarkDeleted(t.record(t.record_count() - 1)[0].number);
  if (!store->SaveRecord(t, i, error)) return false;
  // SaveTable, which saves the whole table, runs only when Compact reports more than zero.
  if (t.Compact() > 0 && !store->SaveTable(t, error)) return false;
  i = t.Insert(none);
  if (!store->SaveRecord(t, i, error)) return false;
  // Setting 100 is changed so that the saved settings differ from the seed's.
  seed->settings[100] = 42;
  return store->SaveSettings(seed->settings, error);
}

// Leaves the database exactly as Fill wrote it.
bool NoChange(msgserver::TableStore*, msgserver::SeedData*, std::string*) { return true; }

}  // namespace

// Exits with 2 on bad usage and with 1 when a database could not be built.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: msgserver_fuzz_seeds <dir> <demo seed file>\n");
    return 2;
  }
  const fs::path dir = argv[1];
  for (const char* sub : {"camera_event", "seed_file", "control_request", "table_store"})
    fs::create_directories(dir / sub);

  // Two events share the year archive vi8_2024 and come from different days. The others go to a
  // second archive, to sk8_20240308 and to a name containing "..", which the target checks against
  // IsSafeArchiveName.
  const std::string a = BuildCameraEventRecord(Event("vi8_2024", 7, "start"));
  const std::string b = BuildCameraEventRecord(Event("vi8_2024", 8, "closed"));
  const std::string c = BuildCameraEventRecord(Event("si8_2024", 8, "lost"));
  const std::string d = BuildCameraEventRecord(Event("sk8_20240308", 8, "lost"));
  const std::string bad = BuildCameraEventRecord(Event("../etc", 8, "x"));
  const auto ev = dir / "camera_event";
  Write(ev / "one_year_event", Events(4096, 0, 0, 0, {a}));
  // A budget of 17 asks for many small chunks, although the target raises it so that an archive
  // needs at most about 64 polls. The 100-byte cut of `a` is a truncated payload.
  Write(ev / "mixed_small_budget", Events(17, 0, 0, 0, {a, b, c, d, bad, a.substr(0, 100)}));
  // The copy's starting sizes may lie inside the server's files or past their end, which covers
  // both the prefix case and extra bytes in CopyOf.
  Write(ev / "copy_ahead", Events(300, 40, 500, 30, {a, b}));

  const std::string demo = ReadFile(argv[2]);
  const auto sf = dir / "seed_file";
  Write(sf / "demo.json", demo);
  // A table with one field for each listed kind number and two records; the second record gives
  // only "s".
  const std::string all_kinds = R"({"settings": {"386": 32, "0": 255},
 "tables": [{"name": "t", "fields": [
   {"name": "n_abs", "kind": 1}, {"name": "p_d", "kind": 3},
   {"name": "s", "kind": 2, "width": 12}, {"name": "l", "kind": 4}, {"name": "w", "kind": 5},
   {"name": "f", "kind": 6}, {"name": "d", "kind": 7}, {"name": "u", "kind": 8},
   {"name": "dt", "kind": 9}, {"name": "i10", "kind": 10}, {"name": "blk", "kind": 11, "width": 3},
   {"name": "i13", "kind": 13}, {"name": "d15", "kind": 15, "text_width": 8, "dictionary": {"1": "one"}},
   {"name": "d16", "kind": 16, "text_width": 8, "dictionary": {"2": "two"}},
   {"name": "ch", "kind": 18}, {"name": "hex", "kind": 21}, {"name": "flg", "kind": 22, "width": 2},
   {"name": "lst", "kind": 23, "width": 2, "text_width": 6}, {"name": "h", "kind": 24},
   {"name": "sec", "kind": 25}],
  "records": [{"n_abs": 5, "s": "text", "l": true, "f": 1.5, "dt": "07.03.2024 14:05:09",
               "blk": [1, 2, 3], "d15": "one", "d16": "new", "ch": "x", "flg": [0, 1],
               "lst": ["a", "b"], "h": "heap", "sec": 86400},
              {"s": "second"}]}]})";
  Write(sf / "all_kinds.json", all_kinds);

  // The table store's files: written in a work folder beside the seeds.
  const auto ts = dir / "table_store";
  const fs::path work = dir / "table_store.work";
  fs::create_directories(work);
  // Four databases: each seed exactly as filled, and after Changes.
  const std::string dbs[][2] = {
      {"demo.sqlite", Database(work, demo, NoChange)},
      {"demo_changed.sqlite", Database(work, demo, Changes)},
      {"all_kinds.sqlite", Database(work, all_kinds, NoChange)},
      {"all_kinds_changed.sqlite", Database(work, all_kinds, Changes)},
  };
  fs::remove_all(work);
  for (const auto& db : dbs) {
    // If any database failed, the program stops here; files earlier in this loop may already be
    // written.
    if (db[1].empty()) return 1;
    Write(ts / db[0], db[1]);
  }

  const auto cr = dir / "control_request";
  Write(cr / "status", Request("GET", "/status"));
  // Both requests are in one file, so the same server handles them in order.
  Write(cr / "tables", Request("GET", "/tables") + Request("GET", "/tables/videor"));
  Write(
      cr / "insert_update_delete_compact",
      Request("POST", "/tables/videor/records",
              R"({"n_obj": 5, "url": "rtsp://127.0.0.1:8557/cam4", "name": "cam4", "mesto": 1})") +
          Request("PATCH", "/tables/videor/records/3", R"({"mesto": 2, "nameobj": "Склад"})") +
          Request("DELETE", "/tables/videor/records/1") +
          Request("POST", "/tables/videor/compact") + Request("GET", "/tables/videor"));
  Write(cr / "settings",
        Request("PATCH", "/settings", R"({"386": 32, "0": 1})") + Request("GET", "/settings"));
  // The fuzz server has no connected workstation, so these requests go down the not-found path.
  Write(cr / "workstations",
        Request("POST", "/workstations/all/send", R"({"message": "msgReconnect"})") +
            Request("POST", "/workstations/place:1/faults",
                    R"({"silent": true, "damage_next": 1, "delay_ms": 500, "close": true})") +
            Request("POST", "/workstations/1/resync") +
            Request("GET", "/workstations/1/log?since=0&type=msgPoll"));
  Write(cr / "log_archives_clock",
        Request("GET", "/log?since=3&type=msgCameraEvent") + Request("GET", "/archives") +
            Request("PUT", "/clock", R"({"offset_seconds": -30})") + Request("GET", "/status"));
  // This tests SplitTarget on odd input. "since=A b" first sets since to "A b". Then "type=x+y"
  // keeps the '+', "=" gives an empty key with an empty value, and the final "since" with no '='
  // overwrites since with "".
  Write(cr / "query", Request("GET", "/tables/video?since=A b&type=x+y&=&since"));
  return 0;
}
