// The table registry and the handlers of the server's table messages.
#include "table/table_registry.h"

#include "platform/byte_io.h"
#include "platform/codepage.h"
#include "platform/counted_text.h"
#include "table/table_format.h"

namespace korvel {

using namespace table_format;

namespace {

// Texts of the data.log lines of record updates, UTF-8 here and
// Windows-1251 in the file; each is followed by its values and the table
// name. The first is the link's own line for an index beyond the records;
// the others name what a malformed update lost.
constexpr std::string_view kLogIndexBeyond = "Превышение count -";
constexpr std::string_view kLogBadTotal = "Обновление отброшено, записей ";
constexpr std::string_view kLogTruncated = "Обновление обрезано ";
constexpr std::string_view kLogUnknownField = "Обновление прервано, нет поля ";
constexpr std::string_view kLogNoValueSlot = "Обновление прервано, поле без значения ";
constexpr std::string_view kLogBadHeap = "Обновление прервано, неверный текст ";

}  // namespace

// A name is accepted when it has 1 to kTableNameCapacity characters, ASCII letters or '_'
// anywhere, and digits anywhere but first; "a1" passes, "1a" fails.
bool TableRegistry::IsValidTableName(std::string_view name) {
  if (name.empty() || name.size() > kTableNameCapacity) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// The lookup by Name runs before validation, so an existing table is returned as is. A new table
// gets Name and NameTable both set to `name`, plus the current send hook.
TKSBaseC* TableRegistry::AddTable(std::string_view name) {
  for (const auto& t : tables_)
    if (t->Name() == name) return t.get();
  if (!IsValidTableName(name)) return nullptr;
  auto table = std::make_unique<TKSBaseC>();
  table->SetName(std::string(name));
  table->SetNameTable(std::string(name));
  table->SetOnNetDataSend(send_hook_);
  tables_.push_back(std::move(table));
  return tables_.back().get();
}

void TableRegistry::AddTables(std::string_view list_text) {
  size_t start = 0;
  while (start < list_text.size()) {
    size_t end = list_text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = list_text.size();
    // Empty lines, where end equals start, register nothing.
    if (end > start) AddTable(list_text.substr(start, end - start));
    // CR, LF and CR LF each end one line.
    if (end < list_text.size() && list_text[end] == '\r' && end + 1 < list_text.size() &&
        list_text[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
}

TKSBaseC* TableRegistry::Table(int32_t position) const {
  if (position < 0 || position >= size()) return nullptr;
  return tables_[position].get();
}

int32_t TableRegistry::Position(std::string_view name_table) const {
  for (size_t i = 0; i < tables_.size(); ++i)
    if (tables_[i]->NameTable() == name_table) return static_cast<int32_t>(i);
  return -1;
}

TKSBaseC* TableRegistry::Find(std::string_view name_table) const {
  return Table(Position(name_table));
}

// The header is checked before any lookup or registration, so a rejection changes no table.
// bytes_read then says how far the header got.
TableRegistry::SnapshotResult TableRegistry::LoadSnapshot(std::string_view payload) {
  SnapshotResult result;
  ByteReader in(payload);
  std::string name;
  int32_t records = 0, fields = 0;
  if (!GetNameSlot(in, kTableNameCapacity, &name) || !in.GetI32(&records) || !in.GetI32(&fields) ||
      records < 0 || records > kMaxRecords) {
    result.bytes_read = in.position();
    return result;  // rejected before anything changed
  }

  TKSBaseC* table = Find(name);
  if (table == nullptr) table = AddTable(name);
  // The snapshot is loaded into a throwaway table only to measure how many bytes it takes and
  // whether it is complete.
  if (table == nullptr) {
    // Not an identifier: nothing is registered, but the payload is read
    // through so that the caller knows where it ends.
    TKSBaseC scratch;
    LoadSnapshotInto(&scratch, payload, &result.bytes_read, &result.complete);
    return result;
  }
  // Find matched on NameTable; AddTable sets it equal to Name, so the table has a position here.
  const int32_t position = Position(name);
  if (name == "videor") videor_position_ = position;
  if (name == "video") video_position_ = position;

  // The acknowledgement is sent even when the load was incomplete, after the columns and before
  // the view is rebuilt.
  LoadSnapshotInto(table, payload, &result.bytes_read, &result.complete);
  if (ack_sender_) {
    std::string ack;
    PutNameSlot(&ack, table->NameTable(), kTableNameCapacity);
    ack_sender_(kCmdSnapshotAck, ack);
  }
  table->RebuildView();
  table->SetFlagRefresh(true);
  result.table = table;
  return result;
}

void TableRegistry::HandleRecordUpdate(std::string_view payload) {
  ByteReader in(payload);
  std::string name;
  int32_t index = 0;
  if (!GetNameSlot(in, kTableNameCapacity, &name) || !in.GetI32(&index)) return;
  TKSBaseC* table = Find(name);
  if (table == nullptr) return;
  // An index equal to IdentityRows is not logged. Either way this only logs, and the update is
  // still attempted.
  if (index < 0 || index > table->IdentityRows())
    Log(Utf8ToCp1251(kLogIndexBeyond) + std::to_string(index) + " " + name);
  const RecordUpdateResult r = table->ApplyRecordUpdate(index, payload);
  switch (r) {
    case RecordUpdateResult::kApplied:
    case RecordUpdateResult::kNoRoom:
      break;
    case RecordUpdateResult::kBadTotal: {
      // The total is decoded again from the payload just for the log line; it is 0 when the
      // payload stops before the entries.
      const int32_t total = payload.size() >= kRecordUpdateEntriesOffset
                                ? DecodeI32(payload.data() + kRecordUpdateTotalOffset)
                                : 0;
      Log(Utf8ToCp1251(kLogBadTotal) + std::to_string(total) + " " + name);
      break;
    }
    case RecordUpdateResult::kTruncated:
      Log(Utf8ToCp1251(kLogTruncated) + name);
      break;
    case RecordUpdateResult::kUnknownField:
      Log(Utf8ToCp1251(kLogUnknownField) + name);
      break;
    case RecordUpdateResult::kNoValueSlot:
      Log(Utf8ToCp1251(kLogNoValueSlot) + name);
      break;
    case RecordUpdateResult::kBadHeap:
      Log(Utf8ToCp1251(kLogBadHeap) + name);
      break;
  }
  // The view is rebuilt and the refresh flag set whatever the result, including kNoRoom and
  // malformed updates.
  table->RebuildView();
  table->SetFlagRefresh(true);
}

// No break follows a match, so every table sharing the NameTable is marked.
void TableRegistry::HandleDeletionNotice(std::string_view table_name, int32_t n_abs) {
  for (const auto& t : tables_) {
    if (t->NameTable() != table_name) continue;
    t->MarkDeleted(n_abs);
    t->RebuildView();
    t->SetFlagRefresh(true);
  }
}

void TableRegistry::HandleDeletionNotice(std::string_view payload) {
  ByteReader in(payload);
  std::string name;
  int32_t n_abs = 0;
  if (!GetNameSlot(in, kTableNameCapacity, &name) || !in.GetI32(&n_abs)) return;
  HandleDeletionNotice(name, n_abs);
}

int TableRegistry::HandleEditDone(std::string_view table_name) {
  int n = 0;
  for (const auto& t : tables_) {
    if (t->NameTable() != table_name) continue;
    t->EditDone();
    ++n;
  }
  return n;
}

void TableRegistry::Reset() {
  // Each structure is cleared before the owned tables are destroyed; any table pointers handed out
  // earlier dangle afterwards.
  for (auto& t : tables_) t->ClearStructure();
  tables_.clear();
  video_position_ = -1;
  videor_position_ = -1;
}

}  // namespace korvel
