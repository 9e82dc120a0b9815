// The server's tables, their `n_abs` counters and the settings block, kept
// in an SQLite database file so that every answered change survives a
// restart, `kill -9` included.
//
// Layout (one row per stored thing, keyed by position so that a reload
// rebuilds the tables exactly: record indexes, dictionary codes and heap
// offsets as the workstations know them):
//   settings(id = 0, block)                       the 512-byte block
//   server_tables(table_id, name, next_n_abs)     name in Windows-1251
//   fields(table_id, field, name, kind, width, text_width, tag)
//   dictionary(table_id, field, line, code, text) kinds 15 and 16
//   heaps(table_id, field, heap)                  kind 24
//   record_values(table_id, record, field, number, real, bytes)
//                 bytes: the text (2), the block (11, 22), or the texts of a
//                 list (23) as counted texts one after another
//
// Every change is one transaction, committed before the call returns; the
// server answers and pushes a change only after that. The connection runs
// in WAL mode with synchronous=FULL and holds the file exclusively (a
// second server on the same file is refused at start).
//
// Everything read back is checked (the file may be damaged or edited by
// hand): a bad row makes Load() fail with a text naming the table, record
// and field, and a file that is not an SQLite database, or not this
// server's, makes Open() fail.
//
// Not thread-safe: the server calls it under its state lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "msgserver/seed_file.h"
#include "msgserver/sqlite_db.h"
#include "msgserver/table_model.h"

namespace korvel::msgserver {

class TableStore {
 public:
  // Opens the database file, creating it (and its schema) when missing.
  // nullptr with *error when the file cannot be opened, is damaged, is not
  // this server's, or is held by another server.
  static std::unique_ptr<TableStore> Open(const std::string& path, std::string* error);

  const std::string& path() const { return path_; }
  // True once the store holds a settings block and tables (Fill() or an
  // earlier run); an empty store is filled from the seed.
  bool filled() const { return filled_; }

  // Reads every table and the settings block back. False with *error
  // naming the first bad row.
  bool Load(SeedData* out, std::string* error);
  // Writes the seed's tables and settings into an empty store.
  bool Fill(const SeedData& data, std::string* error);

  // Writes the record at `index` of `table` (inserted, updated or marked
  // deleted) with the table's counter, new dictionary lines and grown heaps.
  bool SaveRecord(const ServerTable& table, int32_t index, std::string* error);
  // Rewrites every record of `table` (after Compact()).
  bool SaveTable(const ServerTable& table, std::string* error);
  bool SaveSettings(const SettingsBlock& block, std::string* error);

 private:
  // What the file holds of one table beyond its records: the parts that
  // only grow between compactions are written from where they stopped.
  struct Written {
    int64_t table_id = 0;
    std::vector<size_t> dict_lines;  // per field
    std::vector<size_t> heap_bytes;  // per field
  };

  TableStore() = default;
  bool Prepare(std::string* error);
  bool WriteTableHead(const ServerTable& table, int64_t table_id);
  bool WriteRecord(const Written& w, const ServerTable& table, int32_t index);
  // Writes the counter, new dictionary lines and changed heaps; `*after`
  // is what is written once the transaction commits.
  bool WriteGrowth(const Written& w, const ServerTable& table, Written* after);
  bool FindWritten(const ServerTable& table, Written** w, std::string* error);

  // Loading (table_store_load.cpp).
  bool LoadTable(int64_t table_id, const std::string& name, int64_t next_n_abs,
                 std::vector<ServerTable>* out, std::string* error);
  bool LoadFields(int64_t table_id, std::vector<FieldDescriptor>* fields, std::string* error);
  bool LoadDictionaries(int64_t table_id, ServerTable* table, std::string* error);
  bool LoadHeaps(int64_t table_id, ServerTable* table, std::string* error);
  bool LoadRecords(int64_t table_id, ServerTable* table, std::string* error);

  std::string path_;
  SqliteDb db_;
  bool filled_ = false;
  std::map<std::string, Written> written_;  // by table name

  SqliteStatement put_settings_, put_table_, put_field_, put_counter_, put_dict_, put_heap_,
      put_value_, drop_records_;
};

}  // namespace korvel::msgserver
