// Where the server's tables come from at start: its table store (an SQLite
// file, by default tables.sqlite in the data folder), filled from the seed
// only while it is empty. Once the store holds tables, the seed is not read.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "msgserver/seed_file.h"
#include "msgserver/table_store.h"

namespace korvel::msgserver {

struct StartingTables {
  SeedData tables;
  std::unique_ptr<TableStore> store;
};

// Creates `folder` with its parents when missing. False, with *error naming
// `what` (such as "the data folder"), the folder and the system's reason,
// when it cannot be made (a file in its place, say) or cannot take new
// files.
bool MakeFolder(const std::string& folder, const std::string& what, std::string* error);

// The store's file: `db_path` when given, else <data_folder>/tables.sqlite.
std::string TableStorePath(const std::string& db_path, const std::string& data_folder);

// Opens the store at `path` (creating its folder when it is missing) and
// takes its tables, or, while it is empty, the ones `load_seed` gives,
// which are written into it first. Says in one line on `log` which it did.
// False with *error naming the file and what is wrong with it, and the
// file closed.
bool OpenTables(const std::string& path,
                const std::function<bool(SeedData*, std::string*)>& load_seed, std::ostream& log,
                StartingTables* out, std::string* error);

}  // namespace korvel::msgserver
