/*
 * Keeps the server's tables in an SQLite file with one row per table, field, dictionary line, heap
 * and record value, plus a single settings row. Open checks the file's id, version and integrity,
 * creates the schema in a new file, and prepares the statements that the writers reuse. Fill
 * writes everything once; SaveRecord, SaveTable and SaveSettings then write changes, each in its
 * own transaction. For each table name, written_ remembers how many dictionary lines and heap
 * bytes the file already holds. WriteGrowth therefore writes only what was added since, and that
 * record advances only after a commit succeeds.
 */
#include "msgserver/table_store.h"

#include <algorithm>
#include <limits>

namespace korvel::msgserver {
namespace {

// Marks the file as this server's ("KMS1") and the layout's version.
constexpr int64_t kApplicationId = 0x4B4D5331;
constexpr int64_t kSchemaVersion = 1;

constexpr const char* kSchema = R"(
CREATE TABLE settings(id INTEGER PRIMARY KEY CHECK (id = 0), block BLOB NOT NULL);
CREATE TABLE server_tables(table_id INTEGER PRIMARY KEY, name BLOB NOT NULL UNIQUE,
                           next_n_abs INTEGER NOT NULL);
CREATE TABLE fields(table_id INTEGER NOT NULL, field INTEGER NOT NULL, name BLOB NOT NULL,
                    kind INTEGER NOT NULL, width INTEGER NOT NULL, text_width INTEGER NOT NULL,
                    tag INTEGER NOT NULL, PRIMARY KEY (table_id, field)) WITHOUT ROWID;
CREATE TABLE dictionary(table_id INTEGER NOT NULL, field INTEGER NOT NULL, line INTEGER NOT NULL,
                        code INTEGER NOT NULL, text BLOB NOT NULL,
                        PRIMARY KEY (table_id, field, line)) WITHOUT ROWID;
CREATE TABLE heaps(table_id INTEGER NOT NULL, field INTEGER NOT NULL, heap BLOB NOT NULL,
                   PRIMARY KEY (table_id, field)) WITHOUT ROWID;
CREATE TABLE record_values(table_id INTEGER NOT NULL, record INTEGER NOT NULL,
                           field INTEGER NOT NULL, number INTEGER NOT NULL, real REAL NOT NULL,
                           bytes BLOB NOT NULL, PRIMARY KEY (table_id, record, field)) WITHOUT ROWID;
PRAGMA application_id = 1263358769;
PRAGMA user_version = 1;
)";
static_assert(kApplicationId == 1263358769);

// The stored byte form of a value: see the layout in table_store.h.
std::string ValueBytes(uint8_t kind, const FieldValue& v) {
  if (kind != kFieldTextList) return v.bytes;
  std::string out;
  for (const auto& t : v.texts) {
    // Each text becomes a length byte followed by up to 255 bytes: the texts "ab" and "" give the
    // four bytes 2, a, b, 0.
    const size_t n = std::min<size_t>(t.size(), 255);
    out.push_back(static_cast<char>(n));
    out.append(t, 0, n);
  }
  return out;
}

// One text result of a pragma or query.
bool QueryText(SqliteDb* db, const char* sql, std::string* out, std::string* error) {
  SqliteStatement s = db->Prepare(sql, error);
  if (!s.valid()) return false;
  if (s.Next() != SqliteStatement::Step::kRow || !s.ColumnText(0, out)) {
    *error = db->LastError();
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<TableStore> TableStore::Open(const std::string& path, std::string* error) {
  std::unique_ptr<TableStore> store(new TableStore);
  store->path_ = path;
  SqliteDb& db = store->db_;
  std::string why;
  auto fail = [&](const std::string& what) {
    *error = path + ": " + what;
    return nullptr;
  };
  if (!db.Open(path, error)) return nullptr;
  // Exclusive before WAL: no shared-memory index beside the file, and no
  // second server can open it while this one runs.
  if (!db.Exec("PRAGMA locking_mode = EXCLUSIVE", &why)) return fail(why);
  int64_t app_id = 0, version = 0, objects = 0;
  if (!db.QueryInt("PRAGMA application_id", &app_id, &why) ||
      !db.QueryInt("PRAGMA user_version", &version, &why) ||
      !db.QueryInt("SELECT count(*) FROM sqlite_schema", &objects, &why)) {
    return fail(why);
  }
  // A file counts as new only when it has no id, no version and no schema objects; anything else
  // must carry this server's id and version.
  const bool fresh = app_id == 0 && version == 0 && objects == 0;
  if (!fresh && (app_id != kApplicationId || version != kSchemaVersion)) {
    return fail("not a msgserver table database (application id " + std::to_string(app_id) +
                ", version " + std::to_string(version) + ")");
  }
  std::string mode;
  if (!QueryText(&db, "PRAGMA journal_mode = WAL", &mode, &why)) return fail(why);
  if (mode != "wal") return fail("cannot switch to WAL journal mode (got " + mode + ")");
  // FULL: each commit syncs the WAL to the disk before it returns, so an
  // answered change survives a power cut as well as a killed process
  // (NORMAL would survive only the latter). Changes are single operator
  // edits and workstation requests, so one sync per change costs little.
  if (!db.Exec("PRAGMA synchronous = FULL", &why)) return fail(why);
  std::string check;
  if (!QueryText(&db, "PRAGMA quick_check", &check, &why)) return fail(why);
  // quick_check answers "ok" when it finds nothing wrong, and otherwise gives its first message.
  if (check != "ok") return fail("damaged: " + check);
  if (fresh) {
    SqliteTransaction tx(&db);
    if (!tx.begun(&why) || !db.Exec(kSchema, &why) || !tx.Commit(&why)) return fail(why);
  }
  int64_t settings_rows = 0;
  // The statements are prepared after the schema exists, because preparing one that names a
  // missing table fails.
  if (!store->Prepare(&why) ||
      !db.QueryInt("SELECT count(*) FROM settings", &settings_rows, &why)) {
    return fail(why);
  }
  // Fill writes the settings row in the same transaction as the tables, so a settings row means a
  // completed fill.
  store->filled_ = settings_rows > 0;
  return store;
}

bool TableStore::Prepare(std::string* error) {
  struct Item {
    SqliteStatement* stmt;
    const char* sql;
  };
  // Parameter numbers follow each table's column order; put_counter_ binds the table id as ?1 and
  // the counter as ?2.
  const Item items[] = {
      {&put_settings_, "INSERT OR REPLACE INTO settings VALUES (0, ?1)"},
      {&put_table_, "INSERT INTO server_tables VALUES (?1, ?2, ?3)"},
      {&put_field_, "INSERT INTO fields VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"},
      {&put_counter_, "UPDATE server_tables SET next_n_abs = ?2 WHERE table_id = ?1"},
      {&put_dict_, "INSERT OR REPLACE INTO dictionary VALUES (?1, ?2, ?3, ?4, ?5)"},
      {&put_heap_, "INSERT OR REPLACE INTO heaps VALUES (?1, ?2, ?3)"},
      {&put_value_, "INSERT OR REPLACE INTO record_values VALUES (?1, ?2, ?3, ?4, ?5, ?6)"},
      {&drop_records_, "DELETE FROM record_values WHERE table_id = ?1"},
  };
  for (const Item& item : items) {
    *item.stmt = db_.Prepare(item.sql, error);
    if (!item.stmt->valid()) return false;
  }
  return true;
}

bool TableStore::Fill(const SeedData& data, std::string* error) {
  SqliteTransaction tx(&db_);
  if (!tx.begun(error)) return false;
  // The map is built locally and moved into written_ only after the commit, so a failed fill
  // leaves written_ as it was.
  std::map<std::string, Written> written;
  put_settings_.Reset();
  put_settings_.BindBlob(
      1, std::string_view(reinterpret_cast<const char*>(data.settings.data()), kSettingsBlockSize));
  bool ok = put_settings_.Run();
  for (size_t t = 0; ok && t < data.tables.size(); ++t) {
    const ServerTable& table = data.tables[t];
    Written start;
    // A table's id is its position in the seed.
    start.table_id = static_cast<int64_t>(t);
    start.dict_lines.assign(table.fields().size(), 0);
    // Zero counts make WriteGrowth write every dictionary line and every heap field whose heap is
    // not empty.
    start.heap_bytes.assign(table.fields().size(), 0);
    // A second table of the same name makes the UNIQUE name column refuse its insert, and the
    // whole fill rolls back.
    Written& after = written[table.name()];
    ok = WriteTableHead(table, start.table_id) && WriteGrowth(start, table, &after);
    for (int32_t r = 0; ok && r < table.record_count(); ++r) ok = WriteRecord(after, table, r);
  }
  if (!ok) {
    *error = db_.LastError();
    return false;
  }
  if (!tx.Commit(error)) return false;
  written_ = std::move(written);
  filled_ = true;
  return true;
}

bool TableStore::SaveRecord(const ServerTable& table, int32_t index, std::string* error) {
  Written* w = nullptr;
  if (!FindWritten(table, &w, error)) return false;
  SqliteTransaction tx(&db_);
  if (!tx.begun(error)) return false;
  Written after;
  // The record's rows are written with INSERT OR REPLACE under its index, so one call serves both
  // an insert and an update; new dictionary lines and a grown heap are written first.
  if (!WriteGrowth(*w, table, &after) || !WriteRecord(after, table, index)) {
    *error = db_.LastError();
    return false;
  }
  if (!tx.Commit(error)) return false;
  *w = std::move(after);
  return true;
}

bool TableStore::SaveTable(const ServerTable& table, std::string* error) {
  Written* w = nullptr;
  if (!FindWritten(table, &w, error)) return false;
  SqliteTransaction tx(&db_);
  if (!tx.begun(error)) return false;
  // A compacted heap is rebuilt and may keep its size with other content:
  // every heap is written again.
  Written start = *w;
  // The maximum size never equals a real heap size, so WriteGrowth rewrites every heap field.
  start.heap_bytes.assign(start.heap_bytes.size(), std::numeric_limits<size_t>::max());
  Written after;
  drop_records_.Reset();
  drop_records_.BindInt(1, start.table_id);
  // All of the table's value rows are deleted first, because after Compact the indices shift and
  // rows past the new record count would otherwise remain.
  bool ok = drop_records_.Run() && WriteGrowth(start, table, &after);
  for (int32_t r = 0; ok && r < table.record_count(); ++r) ok = WriteRecord(after, table, r);
  if (!ok) {
    *error = db_.LastError();
    return false;
  }
  if (!tx.Commit(error)) return false;
  *w = std::move(after);
  return true;
}

bool TableStore::SaveSettings(const SettingsBlock& block, std::string* error) {
  SqliteTransaction tx(&db_);
  if (!tx.begun(error)) return false;
  put_settings_.Reset();
  put_settings_.BindBlob(
      1, std::string_view(reinterpret_cast<const char*>(block.data()), kSettingsBlockSize));
  if (!put_settings_.Run()) {
    *error = db_.LastError();
    return false;
  }
  return tx.Commit(error);
}

bool TableStore::FindWritten(const ServerTable& table, Written** w, std::string* error) {
  const auto it = written_.find(table.name());
  // A table whose field count differs from the one written at fill time is refused as well.
  if (it == written_.end() || it->second.dict_lines.size() != table.fields().size()) {
    *error = "table " + table.name() + " is not in the database";
    return false;
  }
  *w = &it->second;
  return true;
}

bool TableStore::WriteTableHead(const ServerTable& table, int64_t table_id) {
  put_table_.Reset();
  put_table_.BindInt(1, table_id);
  put_table_.BindBlob(2, table.name());
  put_table_.BindInt(3, table.next_n_abs());
  bool ok = put_table_.Run();
  const auto& fields = table.fields();
  for (size_t f = 0; ok && f < fields.size(); ++f) {
    put_field_.Reset();
    put_field_.BindInt(1, table_id);
    put_field_.BindInt(2, static_cast<int64_t>(f));
    put_field_.BindBlob(3, fields[f].name);
    put_field_.BindInt(4, fields[f].kind);
    put_field_.BindInt(5, fields[f].width);
    put_field_.BindInt(6, fields[f].text_width);
    put_field_.BindInt(7, fields[f].tag);
    ok = put_field_.Run();
  }
  return ok;
}

bool TableStore::WriteRecord(const Written& w, const ServerTable& table, int32_t index) {
  const auto& fields = table.fields();
  const auto& values = table.record(index);
  for (size_t f = 0; f < fields.size(); ++f) {
    put_value_.Reset();
    put_value_.BindInt(1, w.table_id);
    // Rows are keyed by the record's index, its physical position, and not by its n_abs.
    put_value_.BindInt(2, index);
    put_value_.BindInt(3, static_cast<int64_t>(f));
    put_value_.BindInt(4, values[f].number);
    put_value_.BindReal(5, values[f].real);
    // Every column is written for every kind, so a field's unused number, real or bytes are stored
    // as well.
    put_value_.BindBlob(6, ValueBytes(fields[f].kind, values[f]));
    if (!put_value_.Run()) return false;
  }
  return true;
}

bool TableStore::WriteGrowth(const Written& w, const ServerTable& table, Written* after) {
  *after = w;
  put_counter_.Reset();
  put_counter_.BindInt(1, w.table_id);
  put_counter_.BindInt(2, table.next_n_abs());
  if (!put_counter_.Run()) return false;
  const auto& fields = table.fields();
  for (size_t f = 0; f < fields.size(); ++f) {
    const uint8_t kind = fields[f].kind;
    if (kind == kFieldDict16 || kind == kFieldDict8) {
      const auto& dict = table.dictionary(f);
      for (size_t line = w.dict_lines[f]; line < dict.size(); ++line) {
        put_dict_.Reset();
        put_dict_.BindInt(1, w.table_id);
        put_dict_.BindInt(2, static_cast<int64_t>(f));
        put_dict_.BindInt(3, static_cast<int64_t>(line));
        put_dict_.BindInt(4, dict[line].key);
        put_dict_.BindBlob(5, dict[line].text);
        if (!put_dict_.Run()) return false;
      }
      // The count advances in the copy, which the caller adopts only after committing.
      after->dict_lines[f] = dict.size();
    } else if (kind == kFieldHeap && table.heap(f).size() != w.heap_bytes[f]) {
      put_heap_.Reset();
      put_heap_.BindInt(1, w.table_id);
      put_heap_.BindInt(2, static_cast<int64_t>(f));
      put_heap_.BindBlob(3, table.heap(f));
      if (!put_heap_.Run()) return false;
      after->heap_bytes[f] = table.heap(f).size();
    }
  }
  return true;
}

}  // namespace korvel::msgserver
