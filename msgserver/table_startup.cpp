/*
 * Decides at start where the tables come from. A filled table store is loaded as it is, while an
 * empty one is first filled from the seed. TakeTables does the steps in order: folder, open, then
 * either load or seed and fill. OpenTables closes the store whenever any of those steps fails.
 */
#include "msgserver/table_startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace korvel::msgserver {

namespace fs = std::filesystem;

bool MakeFolder(const std::string& folder, const std::string& what, std::string* error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    *error = "cannot create " + what + " " + folder + ": " + ec.message();
    return false;
  }
  // SQLite adds its journal files beside the database: the folder must take
  // new files, not just the database file.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot write into " + what + " " + folder + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string TableStorePath(const std::string& db_path, const std::string& data_folder) {
  // For example, an empty db_path with the data folder "data" gives data/tables.sqlite.
  return db_path.empty() ? (fs::path(data_folder) / "tables.sqlite").string() : db_path;
}

namespace {

bool TakeTables(const std::string& path,
                const std::function<bool(SeedData*, std::string*)>& load_seed, std::ostream& log,
                StartingTables* out, std::string* error) {
  // A bare file name has an empty parent, which means the working directory, and nothing is
  // created for it.
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty() && !MakeFolder(folder.string(), "the database's folder", error)) {
    return false;
  }
  const std::string afresh = " (move it away or delete it to start afresh from the seed)";
  out->store = TableStore::Open(path, error);
  if (out->store == nullptr) {
    *error += afresh;
    return false;
  }
  if (out->store->filled()) {
    // A load error keeps the advice to move the file away, because the seed is used only once the
    // store is empty.
    if (!out->store->Load(&out->tables, error)) {
      *error = path + ": " + *error + afresh;
      return false;
    }
    log << "msgserver: tables from " << path << "; the seed is ignored (delete the file to start "
        << "afresh from it)\n";
    return true;
  }
  // The seed's own error passes through unchanged; only the store's errors gain the file name.
  if (!load_seed(&out->tables, error)) return false;
  if (!out->store->Fill(out->tables, error)) {
    *error = path + ": cannot store the seed: " + *error;
    return false;
  }
  log << "msgserver: tables seeded into " << path << "\n";
  return true;
}

}  // namespace

bool OpenTables(const std::string& path,
                const std::function<bool(SeedData*, std::string*)>& load_seed, std::ostream& log,
                StartingTables* out, std::string* error) {
  if (TakeTables(path, load_seed, log, out, error)) return true;
  out->store.reset();  // the file is free for whoever looks at it next
  return false;
}

}  // namespace korvel::msgserver
