/*
 * Wraps an SQLite connection, its prepared statements and its write transactions, so that failures
 * come back as a false result with a text instead of as result codes. SqliteDb::Prepare creates a
 * statement. The statement is then reused through Reset, the Bind calls and Next or Run, and its
 * row is read with the Column calls after Next has returned kRow. SqliteTransaction issues BEGIN
 * IMMEDIATE on the connection it is given and rolls back in its destructor unless Commit
 * succeeded, so an early return inside a transaction undoes its writes.
 */
#include "msgserver/sqlite_db.h"

namespace korvel::msgserver {

void SqliteStatement::Reset() {
  // sqlite3_reset alone keeps the old bindings; clearing them makes any parameter that is not
  // bound again NULL instead of a stale value.
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

void SqliteStatement::BindInt(int pos, int64_t value) {
  sqlite3_bind_int64(stmt_.get(), pos, value);
}

void SqliteStatement::BindReal(int pos, double value) {
  sqlite3_bind_double(stmt_.get(), pos, value);
}

void SqliteStatement::BindBlob(int pos, std::string_view bytes) {
  if (bytes.empty()) {
    // A zero-length view may carry a null data pointer, and SQLite binds NULL for a null blob
    // pointer; zeroblob(0) stores an empty blob instead.
    sqlite3_bind_zeroblob(stmt_.get(), pos, 0);
    return;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the view may point at a
  // temporary such as a freshly built string.
  sqlite3_bind_blob64(stmt_.get(), pos, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

SqliteStatement::Step SqliteStatement::Next() {
  switch (sqlite3_step(stmt_.get())) {
    case SQLITE_ROW:
      return Step::kRow;
    case SQLITE_DONE:
      return Step::kDone;
    // Every other code, busy or failed, counts as an error; the reason is then read from
    // SqliteDb::LastError.
    default:
      return Step::kError;
  }
}

bool SqliteStatement::Run() {
  const Step s = Next();
  // Resetting right after the single step ends the statement's work, so it can be bound and run
  // again; a statement that yields a row reports false.
  sqlite3_reset(stmt_.get());
  return s == Step::kDone;
}

bool SqliteStatement::ColumnInt(int col, int64_t* out) const {
  if (sqlite3_column_type(stmt_.get(), col) != SQLITE_INTEGER) return false;
  *out = sqlite3_column_int64(stmt_.get(), col);
  return true;
}

bool SqliteStatement::ColumnReal(int col, double* out) const {
  const int type = sqlite3_column_type(stmt_.get(), col);
  // A stored integer such as 3 reads as 3.0, while ColumnInt refuses a REAL column.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return false;
  *out = sqlite3_column_double(stmt_.get(), col);
  return true;
}

bool SqliteStatement::ColumnBlob(int col, std::string* out) const {
  const int type = sqlite3_column_type(stmt_.get(), col);
  if (type == SQLITE_NULL) {
    out->clear();
    return true;
  }
  if (type != SQLITE_BLOB) return false;
  const void* data = sqlite3_column_blob(stmt_.get(), col);
  const int size = sqlite3_column_bytes(stmt_.get(), col);
  // SQLite gives a null pointer for a zero-length blob, which reads as empty here rather than as a
  // failure.
  if (data == nullptr || size <= 0) {
    out->clear();
    return true;
  }
  out->assign(static_cast<const char*>(data), static_cast<size_t>(size));
  return true;
}

bool SqliteStatement::ColumnText(int col, std::string* out) const {
  if (sqlite3_column_type(stmt_.get(), col) != SQLITE_TEXT) return false;
  const unsigned char* text = sqlite3_column_text(stmt_.get(), col);
  const int size = sqlite3_column_bytes(stmt_.get(), col);
  out->assign(reinterpret_cast<const char*>(text), text != nullptr && size > 0 ? size : 0);
  return true;
}

bool SqliteDb::Open(const std::string& path, std::string* error) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  db_.reset(raw);  // closed by the handle even when the open failed
  if (rc != SQLITE_OK) {
    *error = "cannot open " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    db_.reset();
    return false;
  }
  sqlite3_extended_result_codes(raw, 1);
  return true;
}

bool SqliteDb::Exec(const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message != nullptr ? message : LastError();
  // The message was allocated by SQLite and must be freed with sqlite3_free, which does nothing
  // for a null pointer.
  sqlite3_free(message);
  return false;
}

SqliteStatement SqliteDb::Prepare(const char* sql, std::string* error) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in sql is compiled; PERSISTENT tells SQLite the statement will be
  // kept and reused many times.
  if (sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
      SQLITE_OK) {
    *error = LastError();
    sqlite3_finalize(stmt);
    return SqliteStatement();
  }
  return SqliteStatement(stmt);
}

bool SqliteDb::QueryInt(const char* sql, int64_t* out, std::string* error) {
  SqliteStatement s = Prepare(sql, error);
  if (!s.valid()) return false;
  if (s.Next() != SqliteStatement::Step::kRow || !s.ColumnInt(0, out)) {
    *error = LastError();
    return false;
  }
  return true;
}

std::string SqliteDb::LastError() const {
  return db_ ? sqlite3_errmsg(db_.get()) : "database not open";
}

SqliteTransaction::SqliteTransaction(SqliteDb* db) : db_(db) {
  // IMMEDIATE takes the write lock at once, so a busy database fails here rather than at the first
  // write inside the transaction.
  open_ = db_->Exec("BEGIN IMMEDIATE", &begin_error_);
}

SqliteTransaction::~SqliteTransaction() {
  if (!open_) return;
  std::string ignored;
  db_->Exec("ROLLBACK", &ignored);
}

bool SqliteTransaction::begun(std::string* error) const {
  if (!open_) *error = "cannot begin a transaction: " + begin_error_;
  return open_;
}

bool SqliteTransaction::Commit(std::string* error) {
  if (!open_) return begun(error);
  if (!db_->Exec("COMMIT", error)) return false;  // still open: the destructor rolls back
  open_ = false;
  return true;
}

}  // namespace korvel::msgserver
