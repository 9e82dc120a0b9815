// TableStore's reading side: every row is checked before it reaches a table,
// so a damaged or hand-edited file is refused with a text that names the
// table, record and field, never taken in half.
#include <algorithm>
#include <set>

#include "msgserver/table_store.h"
#include "platform/codepage.h"

namespace korvel::msgserver {
namespace {

using Step = SqliteStatement::Step;

// Kinds 15 and 16 are the two that carry a dictionary, and only their fields may have dictionary
// rows.
bool IsDictKind(uint8_t kind) { return kind == kFieldDict16 || kind == kFieldDict8; }

// Longest text a slot of `width` bytes holds (its length byte aside).
size_t TextCap(int32_t width) { return std::min<size_t>(width > 0 ? width - 1 : 0, 255); }

// The stored value of field `f` as the table holds it, or false with *why.
bool ValueFromRow(const ServerTable& table, size_t f, int64_t number, double real,
                  const std::string& bytes, FieldValue* v, std::string* why) {
  const FieldDescriptor& def = table.fields()[f];
  *v = BlankValue(def);
  v->number = number;
  v->real = real;
  switch (def.kind) {
    // The text must fit the slot's cap. For the seed's txt field of width 9 the cap is 8, so a
    // 9-byte value is refused.
    case kFieldText:
      if (bytes.size() > TextCap(def.width)) {
        *why = "text of " + std::to_string(bytes.size()) + " bytes in a slot of " +
               std::to_string(TextCap(def.width));
        return false;
      }
      v->bytes = bytes;
      return true;
    // Block and flags values must be exactly the field's width. A 3-byte value for the 4-byte blk
    // field is refused.
    case kFieldBlock:
    case kFieldFlags:
      if (bytes.size() != static_cast<size_t>(def.width)) {
        *why = "block of " + std::to_string(bytes.size()) + " bytes, the field has " +
               std::to_string(def.width);
        return false;
      }
      v->bytes = bytes;
      return true;
    // The bytes are counted texts: a length byte followed by that many bytes, repeated to the end.
    // X'02616202' yields "ab" and moves to offset 3, where a count of 2 finds 0 bytes left and is
    // refused as entry 1.
    case kFieldTextList: {
      v->texts.clear();
      size_t at = 0;
      while (at < bytes.size()) {
        const size_t n = static_cast<uint8_t>(bytes[at]);
        // Inside the loop at < bytes.size() holds, so size - at - 1 cannot wrap. It is the number
        // of bytes left after the count byte.
        if (n > TextCap(def.text_width) || n > bytes.size() - at - 1) {
          *why = "text list entry " + std::to_string(v->texts.size()) + " is too long";
          return false;
        }
        v->texts.push_back(bytes.substr(at + 1, n));
        at += 1 + n;
      }
      // The number of texts must equal the field's width. An empty value gives zero texts and is
      // refused unless the width is 0.
      if (v->texts.size() != static_cast<size_t>(def.width)) {
        *why = "text list of " + std::to_string(v->texts.size()) + " texts, the field has " +
               std::to_string(def.width);
        return false;
      }
      return true;
    }
    case kFieldDict16:
    case kFieldDict8: {
      const auto& dict = table.dictionary(f);
      // Code 0 is accepted without a dictionary line. Any other code must be the key of an
      // existing line, found by a linear scan.
      const bool known = number == 0 || std::any_of(dict.begin(), dict.end(), [&](const auto& e) {
                           return static_cast<int64_t>(e.key) == number;
                         });
      if (!known) *why = "code " + std::to_string(number) + " is not in the dictionary";
      return known;
    }
    case kFieldHeap:
      // LoadTable reads heaps before records, so the heap is already in place here. The offset
      // must fall inside it; offset 0 is the empty text every loaded heap starts with.
      if (number < 0 || static_cast<uint64_t>(number) >= table.heap(f).size()) {
        *why = "heap offset " + std::to_string(number) + " outside the heap of " +
               std::to_string(table.heap(f).size()) + " bytes";
        return false;
      }
      return true;
    // The remaining kinds (integers, reals, dates) keep the number and real as read, with no
    // further check.
    default:
      return true;
  }
}

}  // namespace

bool TableStore::Load(SeedData* out, std::string* error) {
  *out = SeedData{};
  SqliteStatement s = db_.Prepare("SELECT id, block FROM settings", error);
  if (!s.valid()) return false;
  int settings_rows = 0;
  Step step;
  // Every row is read, not just the first. A second row passes the per-row check but leaves
  // settings_rows at 2, and that is refused after the loop.
  while ((step = s.Next()) == Step::kRow) {
    int64_t id = -1;
    std::string block;
    if (!s.ColumnInt(0, &id) || id != 0 || !s.ColumnBlob(1, &block) ||
        block.size() != kSettingsBlockSize) {
      *error =
          "the settings block is not one row of " + std::to_string(kSettingsBlockSize) + " bytes";
      return false;
    }
    // The size was checked above, so the copy fills the settings block exactly.
    std::copy(block.begin(), block.end(), out->settings.begin());
    ++settings_rows;
  }
  if (step == Step::kError || settings_rows != 1) {
    *error = step == Step::kError ? db_.LastError() : "the settings block is missing";
    return false;
  }

  // Reading in table_id order rebuilds out->tables in the stored order, which is the order the
  // test compares table by table.
  SqliteStatement t =
      db_.Prepare("SELECT table_id, name, next_n_abs FROM server_tables ORDER BY table_id", error);
  if (!t.valid()) return false;
  // Written state is collected locally and replaces written_ only once every table has loaded. A
  // failed load therefore leaves written_ as it was.
  std::map<std::string, Written> written;
  while ((step = t.Next()) == Step::kRow) {
    int64_t id = 0, next = 0;
    std::string name;
    if (!t.ColumnInt(0, &id) || !t.ColumnBlob(1, &name) || !t.ColumnInt(2, &next)) {
      *error = "a row of server_tables holds values of the wrong type";
      return false;
    }
    if (!IsTableName(name) || written.count(name)) {
      *error = "table name \"" + Cp1251ToUtf8(name) + "\" is not a free identifier of 1..8 bytes";
      return false;
    }
    // The counter is narrowed to int32_t in LoadTable, so it must lie in 1..INT32_MAX.
    if (next < 1 || next > INT32_MAX) {
      *error = "table " + name + ": counter next_n_abs " + std::to_string(next) + " out of range";
      return false;
    }
    if (!LoadTable(id, name, next, &out->tables, error)) {
      *error = "table " + name + ": " + *error;
      return false;
    }
    // LoadTable appends only on success, so back() is the table just read.
    const ServerTable& table = out->tables.back();
    Written& w = written[name];
    w.table_id = id;
    // For each field this records how many dictionary lines and heap bytes the file already holds,
    // so later saves write only what grows beyond these. Non-heap fields record 0 heap bytes.
    for (size_t f = 0; f < table.fields().size(); ++f) {
      w.dict_lines.push_back(table.dictionary(f).size());
      w.heap_bytes.push_back(table.fields()[f].kind == kFieldHeap ? table.heap(f).size() : 0);
    }
  }
  if (step == Step::kError) {
    *error = db_.LastError();
    return false;
  }
  written_ = std::move(written);
  return true;
}

// The order of steps matters. Fields come first because everything else is checked against them.
// The counter is set before records, because each n_abs must lie below it. Dictionaries and heaps
// also come before records, because ValueFromRow checks codes and offsets against them.
bool TableStore::LoadTable(int64_t table_id, const std::string& name, int64_t next_n_abs,
                           std::vector<ServerTable>* out, std::string* error) {
  std::vector<FieldDescriptor> fields;
  if (!LoadFields(table_id, &fields, error)) return false;
  ServerTable table(name, std::move(fields));
  table.set_next_n_abs(static_cast<int32_t>(next_n_abs));
  if (!LoadDictionaries(table_id, &table, error) || !LoadHeaps(table_id, &table, error) ||
      !LoadRecords(table_id, &table, error)) {
    return false;
  }
  out->push_back(std::move(table));
  return true;
}

bool TableStore::LoadFields(int64_t table_id, std::vector<FieldDescriptor>* fields,
                            std::string* error) {
  SqliteStatement s = db_.Prepare(
      "SELECT field, name, kind, width, text_width, tag FROM fields WHERE table_id = ?1 "
      "ORDER BY field",
      error);
  if (!s.valid()) return false;
  s.BindInt(1, table_id);
  std::set<std::string> names;
  Step step;
  while ((step = s.Next()) == Step::kRow) {
    // The position named is the expected one, which is the count of fields accepted so far.
    const std::string where = "field " + std::to_string(fields->size()) + ": ";
    int64_t field = 0, kind = 0, width = 0, text_width = 0, tag = 0;
    std::string name;
    if (!s.ColumnInt(0, &field) || !s.ColumnBlob(1, &name) || !s.ColumnInt(2, &kind) ||
        !s.ColumnInt(3, &width) || !s.ColumnInt(4, &text_width) || !s.ColumnInt(5, &tag)) {
      *error = where + "values of the wrong type";
      return false;
    }
    // Fields must run 0, 1, 2 … without gaps. If field 0 is deleted, the first row is field 1 and
    // the error reads "field 0: missing (the next stored is 1)".
    if (field != static_cast<int64_t>(fields->size())) {
      *error = where + "missing (the next stored is " + std::to_string(field) + ")";
      return false;
    }
    // The seed's rules decide what a field may be; the stored sizes must be
    // the ones those rules give.
    const nlohmann::json def = {{"name", Cp1251ToUtf8(name)},
                                {"kind", kind},
                                {"width", width},
                                {"text_width", text_width},
                                {"tag", tag}};
    FieldDescriptor d;
    std::string why;
    // A definition passes only if FieldDefFromJson accepts it and gives back the stored name,
    // width and text_width unchanged. A txt width of 300, which the rules do not keep, is
    // therefore refused.
    if (!FieldDefFromJson(def, &d, &why) || d.name != name || d.width != width ||
        d.text_width != text_width) {
      *error = where + "bad definition" + (why.empty() ? std::string() : ": " + why);
      return false;
    }
    // Workstations find fields by name: two of one name make the table
    // unreadable for them.
    if (!names.insert(d.name).second) {
      *error = where + "name " + Cp1251ToUtf8(d.name) + " is used twice";
      return false;
    }
    fields->push_back(d);
  }
  if (step == Step::kError) {
    *error = db_.LastError();
    return false;
  }
  // This also refuses a table with fewer than two fields, including one with no field rows at all.
  if (fields->size() < 2 || (*fields)[0].name != "n_abs" || (*fields)[0].kind != kFieldInt32 ||
      (*fields)[1].name != "p_d" || (*fields)[1].kind != kFieldByte) {
    *error = "the first field must be n_abs (kind 1) and the second p_d (kind 3)";
    return false;
  }
  return true;
}

bool TableStore::LoadDictionaries(int64_t table_id, ServerTable* table, std::string* error) {
  SqliteStatement s = db_.Prepare(
      "SELECT field, line, code, text FROM dictionary WHERE table_id = ?1 ORDER BY field, line",
      error);
  if (!s.valid()) return false;
  s.BindInt(1, table_id);
  Step step;
  // Rows come ordered by field then line. For each field, lines must run from 0 without gaps,
  // because each accepted line grows the dictionary by one.
  while ((step = s.Next()) == Step::kRow) {
    int64_t field = 0, line = 0, code = 0;
    std::string text;
    if (!s.ColumnInt(0, &field) || !s.ColumnInt(1, &line) || !s.ColumnInt(2, &code) ||
        !s.ColumnBlob(3, &text)) {
      *error = "a dictionary line holds values of the wrong type";
      return false;
    }
    if (field < 0 || static_cast<size_t>(field) >= table->fields().size() ||
        !IsDictKind(table->fields()[field].kind)) {
      *error = "dictionary of field " + std::to_string(field) + ", which takes none";
      return false;
    }
    const auto f = static_cast<size_t>(field);
    const auto& dict = table->dictionary(f);
    const std::string where =
        "field " + table->fields()[f].name + ", dictionary line " + std::to_string(line) + ": ";
    // Kind 16 codes must be 1..255 and kind 15 codes 1..65535, so code 70000 is refused. A code
    // already used by an earlier line of the same field is refused as taken.
    const int64_t limit = table->fields()[f].kind == kFieldDict8 ? 0xFF : 0xFFFF;
    const bool taken = std::any_of(dict.begin(), dict.end(), [&](const auto& e) {
      return static_cast<int64_t>(e.key) == code;
    });
    if (line != static_cast<int64_t>(dict.size()) || code < 1 || code > limit || taken ||
        text.size() > 255) {
      *error = where + "out of place, a code outside 1.." + std::to_string(limit) +
               " or taken, or a text over 255 bytes";
      return false;
    }
    table->AddDictionaryEntry(f, static_cast<uint32_t>(code), text);
  }
  // The error text is set only on a step error. A clean end of rows returns true.
  if (step == Step::kError) *error = db_.LastError();
  return step != Step::kError;
}

bool TableStore::LoadHeaps(int64_t table_id, ServerTable* table, std::string* error) {
  SqliteStatement s =
      db_.Prepare("SELECT field, heap FROM heaps WHERE table_id = ?1 ORDER BY field", error);
  if (!s.valid()) return false;
  s.BindInt(1, table_id);
  Step step;
  while ((step = s.Next()) == Step::kRow) {
    int64_t field = 0;
    std::string heap;
    if (!s.ColumnInt(0, &field) || !s.ColumnBlob(1, &heap)) {
      *error = "a heap holds values of the wrong type";
      return false;
    }
    if (field < 0 || static_cast<size_t>(field) >= table->fields().size() ||
        table->fields()[field].kind != kFieldHeap) {
      *error = "heap of field " + std::to_string(field) + ", which takes none";
      return false;
    }
    // Emptiness is checked first so heap[0] is never read from an empty string. The leading zero
    // byte makes offset 0 an empty text; a heap starting X'01' is refused.
    if (heap.empty() || heap[0] != '\0' || static_cast<int64_t>(heap.size()) > kMaxHeapBytes) {
      *error = "heap of field " + table->fields()[field].name +
               " does not start with an empty text or is over its ceiling";
      return false;
    }
    table->SetHeap(static_cast<size_t>(field), std::move(heap));
  }
  if (step == Step::kError) *error = db_.LastError();
  return step != Step::kError;
}

bool TableStore::LoadRecords(int64_t table_id, ServerTable* table, std::string* error) {
  // Rows must form a full grid in (record, field) order: records 0, 1, 2 … each with one row for
  // every field. The position is checked before the values, so a gap is reported as missing rather
  // than as a type error.
  SqliteStatement s = db_.Prepare(
      "SELECT record, field, number, real, bytes FROM record_values WHERE table_id = ?1 "
      "ORDER BY record, field",
      error);
  if (!s.valid()) return false;
  s.BindInt(1, table_id);
  const auto& fields = table->fields();
  int64_t expect_record = 0;
  size_t expect_field = 0;
  std::vector<FieldValue> values;
  std::set<int64_t> ids;
  Step step;
  while ((step = s.Next()) == Step::kRow) {
    const std::string where =
        "record " + std::to_string(expect_record) + ", field " + fields[expect_field].name + ": ";
    int64_t record = 0, field = 0, number = 0;
    double real = 0;
    std::string bytes, why;
    if (!s.ColumnInt(0, &record) || !s.ColumnInt(1, &field)) {
      *error = where + "a position of the wrong type";
      return false;
    }
    if (record != expect_record || field != static_cast<int64_t>(expect_field)) {
      *error = where + "missing (the next stored is record " + std::to_string(record) + ", field " +
               std::to_string(field) + ")";
      return false;
    }
    if (!s.ColumnInt(2, &number) || !s.ColumnReal(3, &real) || !s.ColumnBlob(4, &bytes)) {
      *error = where + "values of the wrong type";
      return false;
    }
    FieldValue v;
    if (!ValueFromRow(*table, expect_field, number, real, bytes, &v, &why)) {
      *error = where + why;
      return false;
    }
    values.push_back(std::move(v));
    // A record is complete only when its last field has been read.
    if (++expect_field < fields.size()) continue;
    // Field 0 is n_abs, as LoadFields guarantees. It must be at least 1, below the counter, and
    // not already used. A counter of 3 with a record holding n_abs 5 is refused.
    const int64_t n_abs = values[0].number;
    if (n_abs < 1 || n_abs >= table->next_n_abs() || !ids.insert(n_abs).second) {
      *error = "record " + std::to_string(expect_record) + ": n_abs " + std::to_string(n_abs) +
               " is not a free identity below the counter " + std::to_string(table->next_n_abs());
      return false;
    }
    table->AppendRecord(std::move(values));
    values.clear();
    expect_field = 0;
    ++expect_record;
  }
  if (step == Step::kError) {
    *error = db_.LastError();
    return false;
  }
  // Rows that stop partway through a record leave expect_field non-zero. Deleting the last
  // record's field 10 gives "record 1 ends before field heap".
  if (expect_field != 0) {
    *error = "record " + std::to_string(expect_record) + " ends before field " +
             fields[expect_field].name;
    return false;
  }
  return true;
}

}  // namespace korvel::msgserver
