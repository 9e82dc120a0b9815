// The table store: what goes in comes back exactly (records, counters,
// dictionaries, heaps, settings), and a damaged or hand-edited file is
// refused with a text that names what is wrong.
#include "msgserver/table_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "msgserver/table_encoding.h"
#include "msgserver/table_startup.h"
#include "msgserver/value_json.h"
#include "platform/codepage.h"
#include "tests/support/scratch_folder.h"

namespace korvel::msgserver {
namespace {

using nlohmann::json;

// One table with a field of every stored shape: numbers, reals, a text, a
// block, a text list, both dictionaries and a heap.
const json kSeed = json::parse(R"({
  "settings": {"0": 7, "511": 255},
  "tables": [{
    "name": "every",
    "fields": [
      {"name": "n_abs", "kind": 1}, {"name": "p_d", "kind": 3},
      {"name": "txt", "kind": 2, "width": 9}, {"name": "big", "kind": 13},
      {"name": "dbl", "kind": 7}, {"name": "when", "kind": 9},
      {"name": "blk", "kind": 11, "width": 4}, {"name": "list", "kind": 23, "width": 2,
       "text_width": 5},
      {"name": "d16", "kind": 15, "text_width": 20, "dictionary": {"3": "три", "1": "один"}},
      {"name": "d8", "kind": 16},
      {"name": "heap", "kind": 24}],
    "records": [
      {"n_abs": 5, "txt": "Вход", "big": -9000000000, "dbl": 2.5, "when": "01.02.2024 10:11:12",
       "blk": [1, 2, 3, 4], "list": ["ab", "cd"], "d16": "три", "d8": "x", "heap": "первый"},
      {"txt": "второй", "heap": "h2"}]
  }, {
    "name": "small",
    "fields": [{"name": "n_abs", "kind": 1}, {"name": "p_d", "kind": 3}]
  }]})");

SeedData Seed() {
  SeedData seed;
  std::string error;
  // EXPECT rather than ASSERT, since ASSERT needs a void function. A bad seed fails the test but
  // still returns whatever was parsed.
  EXPECT_TRUE(ParseSeed(kSeed, &seed, &error)) << error;
  return seed;
}

// Converts a JSON object of field names and values into the incoming values Insert and Update
// take.
std::vector<IncomingValue> Values(const ServerTable& t, const json& j) {
  std::vector<IncomingValue> out;
  std::string error;
  EXPECT_TRUE(RecordValuesFromJson(t, j, &out, &error)) << error;
  return out;
}

// Everything a workstation sees of a table, plus the counter.
void ExpectSame(const ServerTable& a, const ServerTable& b) {
  EXPECT_EQ(a.name(), b.name());
  EXPECT_EQ(EncodeSnapshot(a), EncodeSnapshot(b)) << a.name();
  EXPECT_EQ(a.next_n_abs(), b.next_n_abs()) << a.name();
  // Heaps are compared field by field on top of the snapshot. The loop runs over a's fields and
  // assumes b has as many.
  for (size_t f = 0; f < a.fields().size(); ++f) EXPECT_EQ(a.heap(f), b.heap(f));
}

class TableStoreTest : public ::testing::Test {
 protected:
  // Returns nullptr on failure, and the EXPECT reports the error text. The caller must have closed
  // any earlier store, because a second open of the file is refused.
  std::unique_ptr<TableStore> Open() {
    std::string error;
    auto store = TableStore::Open(path_, &error);
    EXPECT_NE(store, nullptr) << error;
    return store;
  }
  SeedData Reload() {
    SeedData back;
    // This opens a fresh store, so the test must have let its own store go out of scope first.
    auto store = Open();
    std::string error;
    EXPECT_TRUE(store != nullptr && store->Load(&back, &error)) << error;
    return back;
  }
  // Fills a fresh store with the seed and closes it.
  void Filled() {
    auto store = Open();
    std::string error;
    // The store is destroyed on return, which releases the file for Edit or a later Open.
    ASSERT_TRUE(store->Fill(seed_, &error)) << error;
  }
  // Runs SQL on the closed store's file, as a hand edit would.
  void Edit(const std::string& sql) {
    // The file is opened with plain SqliteDb, so the edit bypasses every TableStore check.
    SqliteDb db;
    std::string error;
    ASSERT_TRUE(db.Open(path_, &error)) << error;
    ASSERT_TRUE(db.Exec(sql.c_str(), &error)) << error;
  }

  // scratch_ is declared before path_, which is initialised from it; members are initialised in
  // declaration order.
  ScratchFolder scratch_{"msgserver-store-"};
  const std::string path_ = scratch_.File("tables.sqlite");
  SeedData seed_ = Seed();
};

TEST_F(TableStoreTest, FillThenLoadGivesTheSeedBackExactly) {
  {
    auto store = Open();
    EXPECT_FALSE(store->filled());
    std::string error;
    ASSERT_TRUE(store->Fill(seed_, &error)) << error;
    EXPECT_TRUE(store->filled());
  }
  auto store = Open();
  EXPECT_TRUE(store->filled());
  SeedData back;
  std::string error;
  ASSERT_TRUE(store->Load(&back, &error)) << error;
  EXPECT_EQ(back.settings, seed_.settings);
  ASSERT_EQ(back.tables.size(), 2u);
  for (size_t t = 0; t < 2; ++t) ExpectSame(back.tables[t], seed_.tables[t]);
}

TEST_F(TableStoreTest, EveryKindOfChangeIsKeptAndTheCounterNeverGoesBack) {
  ServerTable& t = seed_.tables[0];
  {
    auto store = Open();
    std::string error;
    ASSERT_TRUE(store->Fill(seed_, &error)) << error;
    // Insert (new dictionary texts and heap text), update, delete, compact.
    int32_t i = t.Insert(Values(t, {{"txt", "новый"}, {"d16", "пять"}, {"heap", "третий"}}));
    ASSERT_TRUE(store->SaveRecord(t, i, &error)) << error;
    i = t.Update(5, Values(t, {{"d8", "y"}, {"list", {"q"}}, {"heap", "заново"}}));
    ASSERT_TRUE(store->SaveRecord(t, i, &error)) << error;
    i = t.MarkDeleted(t.record(t.record_count() - 1)[0].number);  // the newest: highest n_abs
    ASSERT_TRUE(store->SaveRecord(t, i, &error)) << error;
    ASSERT_EQ(t.Compact(), 1);
    ASSERT_TRUE(store->SaveTable(t, &error)) << error;
    seed_.settings[100] = 42;
    ASSERT_TRUE(store->SaveSettings(seed_.settings, &error)) << error;
  }
  SeedData back = Reload();
  ASSERT_EQ(back.tables.size(), 2u);
  ExpectSame(back.tables[0], t);
  EXPECT_EQ(back.settings[100], 42);
  // The deleted record had the highest identity: the next insert still
  // gets a fresh one.
  const int32_t before = t.next_n_abs();
  ServerTable& again = back.tables[0];
  EXPECT_EQ(again.record(again.Insert({}))[0].number, before);
  EXPECT_EQ(again.FindRecord(before - 1), -1);
}

TEST_F(TableStoreTest, HandEditedRowsAreRefusedNamingTheirPlace) {
  const struct {
    const char* edit;
    const char* message;
  } cases[] = {
      {"UPDATE record_values SET bytes = zeroblob(9) WHERE record = 0 AND field = 2",
       "record 0, field txt: text of 9 bytes"},
      {"UPDATE record_values SET bytes = zeroblob(3) WHERE record = 1 AND field = 6",
       "record 1, field blk: block of 3 bytes"},
      {"UPDATE record_values SET bytes = X'02616202' WHERE record = 0 AND field = 7",
       "field list: text list entry 1"},
      {"UPDATE record_values SET number = 2 WHERE record = 0 AND field = 8",
       "field d16: code 2 is not in the dictionary"},
      {"UPDATE record_values SET number = 100000 WHERE record = 0 AND field = 10",
       "field heap: heap offset 100000"},
      {"UPDATE record_values SET number = 'abc' WHERE record = 1 AND field = 3",
       "record 1, field big: values of the wrong type"},
      {"DELETE FROM record_values WHERE record = 1 AND field = 4", "record 1, field dbl: missing"},
      {"DELETE FROM record_values WHERE record = 1 AND field = 10",
       "record 1 ends before field heap"},
      {"UPDATE record_values SET number = 5 WHERE record = 1 AND field = 0",
       "record 1: n_abs 5 is not a free identity"},
      {"UPDATE server_tables SET next_n_abs = 3 WHERE name = CAST('every' AS BLOB)",
       "n_abs 5 is not a free identity below the counter 3"},
      {"UPDATE server_tables SET next_n_abs = 0", "counter next_n_abs 0 out of range"},
      {"UPDATE server_tables SET name = CAST('no way' AS BLOB) WHERE table_id = 1",
       "is not a free identifier"},
      {"UPDATE fields SET kind = 17 WHERE field = 3", "field 3: bad definition"},
      {"UPDATE fields SET width = 300 WHERE field = 2", "field 2: bad definition"},
      {"DELETE FROM fields WHERE field = 0 AND table_id = 1", "field 0: missing"},
      {"UPDATE fields SET name = CAST('id' AS BLOB) WHERE field = 0",
       "the first field must be n_abs"},
      {"UPDATE fields SET name = CAST('big' AS BLOB) WHERE table_id = 0 AND field = 2",
       "field 3: name big is used twice"},
      {"UPDATE dictionary SET code = 70000 WHERE line = 0", "dictionary line 0"},
      {"UPDATE dictionary SET code = 1 WHERE line = 1 AND field = 8", "dictionary line 1"},
      {"INSERT INTO dictionary VALUES (0, 2, 0, 1, X'41')", "dictionary of field 2"},
      {"UPDATE heaps SET heap = X'0141'", "does not start with an empty text"},
      {"UPDATE settings SET block = zeroblob(511)", "settings block is not one row of 512"},
      {"DELETE FROM settings; INSERT INTO settings VALUES (0, zeroblob(512))", ""},
  };
  // Each case starts from a freshly filled file, so edits never pile up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    std::filesystem::remove(path_);
    Filled();
    Edit(c.edit);
    auto store = Open();
    ASSERT_NE(store, nullptr);
    SeedData back;
    std::string error;
    const bool loaded = store->Load(&back, &error);
    // An empty message marks an edit Load must accept. Zeroed settings keep the block's shape, and
    // Load checks only the shape.
    if (*c.message == '\0') {
      EXPECT_TRUE(loaded) << error;  // a harmless edit is taken
    } else {
      EXPECT_FALSE(loaded);
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
}

TEST_F(TableStoreTest, DamagedOrForeignFilesAreRefusedAtOpen) {
  Filled();
  const std::string good = scratch_.Read("tables.sqlite");
  // The file must be larger than 8192 bytes so that cutting it to 8192 really drops data.
  ASSERT_GT(good.size(), 8192u);
  const struct {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"garbage", std::string(20000, '\x5A'), "not a database"},
      {"cut to two pages", good.substr(0, 8192), "malformed"},
      {"cut in a page", good.substr(0, good.size() - 100), "damaged"},
      {"header damaged", std::string(100, '\x01') + good.substr(100), "not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(scratch_.Write("tables.sqlite", c.bytes));
    std::string error;
    auto store = TableStore::Open(path_, &error);
    SeedData back;
    // Damage deep inside may show only on reading: either step refuses.
    const bool refused = store == nullptr || !store->Load(&back, &error);
    EXPECT_TRUE(refused);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // Another program's database is not taken over.
  std::filesystem::remove(path_);
  // A file that is a valid SQLite database but whose only table is a foreign one must still be
  // refused by Open.
  Edit("CREATE TABLE notes(x)");
  std::string error;
  EXPECT_EQ(TableStore::Open(path_, &error), nullptr);
  EXPECT_NE(error.find("not a msgserver table database"), std::string::npos) << error;
}

TEST_F(TableStoreTest, ASecondServerOnTheSameFileIsRefused) {
  Filled();
  // The first store stays open while the second Open is tried. The error must mention the lock.
  auto first = Open();
  ASSERT_NE(first, nullptr);
  SeedData back;
  std::string error;
  ASSERT_TRUE(first->Load(&back, &error)) << error;
  EXPECT_EQ(TableStore::Open(path_, &error), nullptr);
  EXPECT_NE(error.find("locked"), std::string::npos) << error;
}

TEST_F(TableStoreTest, TheSeedFillsOnlyAnEmptyStore) {
  int seed_reads = 0;
  auto load_seed = [&](SeedData* out, std::string*) {
    ++seed_reads;
    *out = Seed();
    return true;
  };
  // Each run inserts one record into table "small" and saves it. record_count equal to run shows
  // that run 0's insert survived the restart, and the log shows the seed was ignored only on run
  // 1.
  for (int run = 0; run < 2; ++run) {
    StartingTables start;
    std::ostringstream log;
    std::string error;
    ASSERT_TRUE(OpenTables(path_, load_seed, log, &start, &error)) << error;
    EXPECT_EQ(log.str().find("the seed is ignored") != std::string::npos, run == 1) << log.str();
    ServerTable& t = start.tables.tables[1];
    ASSERT_EQ(t.record_count(), run);
    const int32_t i = t.Insert({});
    ASSERT_TRUE(start.store->SaveRecord(t, i, &error)) << error;
  }
  // The seed is read only once, on the run that found the store empty.
  EXPECT_EQ(seed_reads, 1);
  // A seed that cannot be read leaves the store empty for the next start.
  std::filesystem::remove(path_);
  StartingTables start;
  std::ostringstream log;
  std::string error;
  EXPECT_FALSE(OpenTables(
      path_, [](SeedData*, std::string* e) { return (*e = "bad seed", false); }, log, &start,
      &error));
  EXPECT_EQ(error, "bad seed");
  // No store is handed back, and the file reopens unfilled, so the next start will try the seed
  // again.
  EXPECT_EQ(start.store, nullptr);
  auto store = Open();
  ASSERT_NE(store, nullptr);
  EXPECT_FALSE(store->filled());
}

}  // namespace
}  // namespace korvel::msgserver
