// Thin RAII wrappers of the SQLite C API: a connection, a prepared
// statement, and a write transaction that rolls back unless committed.
//
// Errors are reported as texts naming what failed and SQLite's message;
// nothing here throws. Column readers say whether the column holds the
// type asked for, so callers can refuse a row a hand edit damaged.
//
// Threads: one connection per object; the caller serializes its use.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvel::msgserver {

class SqliteStatement {
 public:
  enum class Step { kRow, kDone, kError };

  SqliteStatement() = default;
  explicit SqliteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  bool valid() const { return stmt_ != nullptr; }

  // Binders take 1-based parameter positions; the statement is reset and
  // its bindings cleared first by Reset().
  void Reset();
  void BindInt(int pos, int64_t value);
  void BindReal(int pos, double value);
  // Binds a copy of the bytes (an empty view binds an empty blob, not NULL).
  void BindBlob(int pos, std::string_view bytes);

  Step Next();
  // Runs a statement that returns no rows; false on an error.
  bool Run();

  // Column readers, 0-based. Each returns false when the column does not
  // hold that type (a NULL blob reads as empty).
  bool ColumnInt(int col, int64_t* out) const;
  bool ColumnReal(int col, double* out) const;  // INTEGER columns convert
  bool ColumnBlob(int col, std::string* out) const;
  bool ColumnText(int col, std::string* out) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

class SqliteDb {
 public:
  // Opens (creating when missing) the database file. False with *error.
  bool Open(const std::string& path, std::string* error);
  bool is_open() const { return db_ != nullptr; }

  // Runs SQL without results (several statements allowed).
  bool Exec(const char* sql, std::string* error);
  // A prepared statement; invalid with *error on failure.
  SqliteStatement Prepare(const char* sql, std::string* error);
  // One integer result of a query such as "PRAGMA user_version".
  bool QueryInt(const char* sql, int64_t* out, std::string* error);
  // SQLite's message for the last failure on this connection.
  std::string LastError() const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless Commit()
// succeeded.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDb* db);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  // False (with why in *error) when BEGIN failed.
  bool begun(std::string* error) const;
  bool Commit(std::string* error);

 private:
  SqliteDb* db_;
  bool open_ = false;
  std::string begin_error_;
};

}  // namespace korvel::msgserver
