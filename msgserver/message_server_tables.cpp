// What MessageServer does with a workstation's insert, update and delete
// requests, and how a changed record reaches every copy of its table.
#include "link/wire/message.h"
#include "link/wire/wire_format.h"
#include "msgserver/message_server.h"
#include "msgserver/table_encoding.h"
#include "msgserver/value_json.h"

namespace korvel::msgserver {

using nlohmann::json;

// Decodes a workstation's insert, update or delete request, applies it, and returns the facts to
// log. Inserts and updates are decoded against all tables' layouts. An unknown table takes
// precedence over a short payload as the error, and the table name is logged either way.
json MessageServer::ApplyTableRequestLocked(uint32_t type, std::string_view payload) {
  TableRequest req;
  bool ok;
  if (type == msgDelete) {
    ok = DecodeDeleteRequest(payload, &req);
  } else {
    std::vector<const ServerTable*> tables;
    for (const auto& t : tables_) tables.push_back(&t);
    ok = DecodeEditRequest(payload, type == msgUpdate, tables, &req);
  }
  json facts = {{"table", LogText(req.table)}};
  // Only updates and deletes carry an n_abs; an insert's identity appears in the result.
  if (type != msgInsert) facts["n_abs"] = req.n_abs;
  ServerTable* table = FindTableLocked(req.table);
  if (!ok || table == nullptr) {
    facts["error"] = table == nullptr ? "unknown table" : "payload too short";
    return facts;
  }
  if (type != msgDelete) {
    facts["values"] = RequestValuesJson(*table, req.values);
    facts["sysuser"] = LogText(req.sys_user);
  }
  // The change still goes through with the values decoded before the unknown field.
  if (!req.unknown_field.empty()) {
    facts["error"] =
        "unknown field " + LogText(req.unknown_field) + "; the entries after it are lost";
  }
  facts.update(ApplyTableChangeLocked(type, table, req));  // its "error" wins
  return facts;
}

// Any type other than insert or update is handled as a delete. Each branch keeps the order undo,
// change, store, push, so a change the store refuses is undone and never sent.
json MessageServer::ApplyTableChangeLocked(uint32_t type, ServerTable* table,
                                           const TableRequest& req) {
  std::string error;
  switch (type) {
    case msgInsert: {
      const RecordUndo undo = UndoOf(*table, -1);
      const int32_t index = table->Insert(req.values);
      if (index < 0) return {{"error", "no identity left in the table"}};
      if (!KeepRecordLocked(table, index, undo, &error)) return {{"error", error}};
      PushRecordUpdateLocked(*table, index);
      return {{"result", {{"n_abs", table->record(index)[0].number}, {"index", index}}}};
    }
    case msgUpdate: {
      const int32_t index = table->FindRecord(req.n_abs);
      if (index < 0) return {{"error", "no record with this n_abs"}};
      const RecordUndo undo = UndoOf(*table, index);
      table->Update(req.n_abs, req.values);
      if (!KeepRecordLocked(table, index, undo, &error)) return {{"error", error}};
      PushRecordUpdateLocked(*table, index);
      return {{"result", {{"index", index}}}};
    }
    default: {
      const int32_t index = table->FindRecord(req.n_abs);
      if (index < 0 || table->IsDeleted(index)) {
        return {{"error", "no such record, or already deleted"}};
      }
      const RecordUndo undo = UndoOf(*table, index);
      table->MarkDeleted(req.n_abs);
      if (!KeepRecordLocked(table, index, undo, &error)) return {{"error", error}};
      PushDeletionLocked(*table, req.n_abs);
      return {{"result", {{"index", index}}}};
    }
  }
}

// Index -1 stands for an insert, and only the identity counter is saved. Otherwise the record's
// current contents are saved as well.
MessageServer::RecordUndo MessageServer::UndoOf(const ServerTable& table, int32_t index) {
  RecordUndo undo;
  undo.next_n_abs = table.next_n_abs();
  if (index >= 0) undo.before = table.record(index);
  return undo;
}

bool MessageServer::KeepRecordLocked(ServerTable* table, int32_t index, const RecordUndo& undo,
                                     std::string* error) {
  // With no store, every change counts as kept. On a store failure the record is restored (or, for
  // an insert, the last record dropped), the identity counter is reset, and the error is prefixed
  // with "not stored: ".
  if (store_ == nullptr || store_->SaveRecord(*table, index, error)) return true;
  // Dictionary lines and heap texts the change added stay: nothing refers
  // to them, and the next stored change writes them along.
  if (undo.before) {
    table->ReplaceRecord(index, *undo.before);
  } else {
    table->DropLastRecord();
  }
  table->set_next_n_abs(undo.next_n_abs);
  *error = "not stored: " + *error;
  Say(nullptr, "table " + LogText(table->name()) + ": change " + *error);
  return false;
}

void MessageServer::PushRecordUpdateLocked(const ServerTable& table, int32_t index) {
  // The message is built once and queued on every connected workstation that has been sent a
  // snapshot of this table; other workstations are left out.
  const std::string msg = BuildMessage(msgRecordUpdate, EncodeRecordUpdate(table, index), 0);
  for (auto& [id, ws] : workstations_) {
    if (ws->connected && ws->snapshot_sent.count(table.name())) ws->sub_messages.push_back(msg);
  }
}

void MessageServer::PushDeletionLocked(const ServerTable& table, int32_t n_abs) {
  // Deletions travel by n_abs and reach the same workstations as record updates.
  const std::string msg =
      BuildMessage(msgDeletionNotice, BuildDeletionNotice(table.name(), n_abs), 0);
  for (auto& [id, ws] : workstations_) {
    if (ws->connected && ws->snapshot_sent.count(table.name())) ws->sub_messages.push_back(msg);
  }
}

// Exact match on the Windows-1251 name; returns null when no table has it.
ServerTable* MessageServer::FindTableLocked(const std::string& name) {
  for (auto& t : tables_) {
    if (t.name() == name) return &t;
  }
  return nullptr;
}

}  // namespace korvel::msgserver
