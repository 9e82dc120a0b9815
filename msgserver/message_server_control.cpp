// The control operations of MessageServer: what the control interface asks
// of the server's tables, settings block, workstations and archives.
#include <algorithm>
#include <cstdlib>

#include "link/wire/message.h"
#include "link/wire/wire_format.h"
#include "msgserver/control_edit.h"
#include "msgserver/message_server.h"
#include "msgserver/table_encoding.h"
#include "msgserver/value_json.h"
#include "platform/codepage.h"
#include "platform/date_time.h"

namespace korvel::msgserver {
namespace {

using nlohmann::json;

// Builds the per-workstation entry of Status: connection time as short date plus long time, the
// lengths of the pending reply and sub-message queues rather than their contents, and the current
// fault settings.
json WorkstationJson(const Workstation& ws) {
  json j = {
      {"id", ws.id},
      {"peer", ws.peer},
      {"connected", ws.connected},
      {"connected_at", FormatShortDate(ws.connected_at) + " " + FormatLongTime(ws.connected_at)},
      {"logged_in", ws.logged_in},
      {"client_kind", ws.client_kind},
      {"client_flags", ws.client_flags},
      {"place", ws.place},
      {"version", ws.version},
      {"compressed", ws.client_compresses},
      {"frames_in", ws.frames_in},
      {"frames_out", ws.frames_out},
      {"pending_replies", ws.replies.size()},
      {"pending_sub_messages", ws.sub_messages.size()},
      {"faults",
       {{"silent", ws.faults.silent},
        {"damage_next", ws.faults.damage_next},
        {"delay_ms", ws.faults.delay_ms}}}};
  // The snapshot sets hold table names in Windows-1251, and nlohmann::json refuses to dump invalid
  // UTF-8. Each name is therefore converted before it goes into the arrays.
  json sent = json::array(), acked = json::array();
  for (const auto& t : ws.snapshot_sent) sent.push_back(Cp1251ToUtf8(t));
  for (const auto& t : ws.snapshot_acked) acked.push_back(Cp1251ToUtf8(t));
  j["snapshots_sent"] = sent;
  j["snapshots_acked"] = acked;
  return j;
}

}  // namespace

// Resolves a control target to workstations; callers hold mu_. "all" and "place:N" pick only
// connected workstations, while a numeric id picks that workstation whether it is connected or
// not. An empty "all" result is no error, so the caller answers with an empty list. An empty place
// or an unknown id gives 404.
MessageServer::Targets MessageServer::TargetsLocked(const std::string& target) {
  Targets out;
  if (target == "all") {
    for (auto& [id, ws] : workstations_) {
      if (ws->connected) out.list.push_back(ws.get());
    }
    return out;
  }
  if (target.rfind("place:", 0) == 0) {
    // atoi stops at the first non-digit and yields 0 when there is none, so "place:3x" selects
    // place 3 and "place:x" selects place 0.
    const int place = std::atoi(target.c_str() + 6);
    for (auto& [id, ws] : workstations_) {
      if (ws->connected && ws->place == place) out.list.push_back(ws.get());
    }
    if (out.list.empty())
      out.error = ControlError{404, "no connected workstation at place " + target.substr(6)};
    return out;
  }
  char* end = nullptr;
  // The whole target must be a decimal number, because strtol leaves end on the first unread
  // character. "12" looks up id 12, while "12a" or an empty target go straight to the 404.
  const long id = std::strtol(target.c_str(), &end, 10);
  auto it = target.empty() || *end != '\0' ? workstations_.end()
                                           : workstations_.find(static_cast<int>(id));
  if (it == workstations_.end()) {
    out.error =
        ControlError{404, "no workstation " + target + " (use an id, \"all\" or \"place:N\")"};
    return out;
  }
  out.list.push_back(it->second.get());
  return out;
}

json MessageServer::Status() {
  MutexLock lock(mu_);
  json conns = json::array();
  for (const auto& [id, ws] : workstations_) conns.push_back(WorkstationJson(*ws));
  const double now = ServerTime();
  return {{"address", options_.address},
          {"port", port_},
          {"server_time", FormatShortDate(now) + " " + FormatLongTime(now)},
          {"data_folder", options_.data_folder},
          {"workstations", conns}};
}

json MessageServer::ListTables() {
  MutexLock lock(mu_);
  json out = json::array();
  for (const auto& t : tables_) {
    int live = 0;
    // record_count counts every slot, deleted ones included, so the live count comes from scanning
    // each record's deletion mark.
    for (int32_t r = 0; r < t.record_count(); ++r) live += t.IsDeleted(r) ? 0 : 1;
    out.push_back({{"name", Cp1251ToUtf8(t.name())},
                   {"records", t.record_count()},
                   {"live_records", live},
                   {"fields", FieldsToJson(t)}});
  }
  return out;
}

// Names arrive in UTF-8 and tables are named in Windows-1251, hence the conversion before the
// lookup. Every slot is returned, deleted ones too, each tagged with its position as "_index".
// Positions shift after CompactTable, so n_abs is the stable identity.
ControlResult MessageServer::GetTable(const std::string& name) {
  MutexLock lock(mu_);
  const ServerTable* t = FindTableLocked(Utf8ToCp1251(name));
  if (t == nullptr) return ControlError{404, "no table " + name};
  json records = json::array();
  for (int32_t r = 0; r < t->record_count(); ++r) {
    json rec = RecordToJson(*t, r);
    rec["_index"] = r;
    records.push_back(rec);
  }
  return json{{"name", name}, {"fields", FieldsToJson(*t)}, {"records", records}};
}

// Inserts a record from control JSON in a fixed order: parse, policy check, identity check, undo
// capture, insert, store, push. Nothing reaches a workstation unless the store kept the change.
ControlResult MessageServer::InsertRecord(const std::string& table, const json& values) {
  MutexLock lock(mu_);
  ServerTable* t = FindTableLocked(Utf8ToCp1251(table));
  if (t == nullptr) return ControlError{404, "no table " + table};
  std::vector<IncomingValue> parsed;
  std::string error;
  if (!RecordValuesFromJson(*t, values, &parsed, &error)) return ControlError{400, error};
  if (auto refusal = CheckControlInsert(*t, parsed)) return *refusal;
  bool keep_id = false;
  // An explicit n_abs must be positive, below INT32_MAX and unused. FindRecord also finds records
  // marked deleted, so their identities count as taken. When the n_abs passes, Insert keeps it
  // instead of handing out the next identity.
  for (const auto& v : parsed) {
    if (v.field != "n_abs") continue;
    if (v.value.number <= 0 || v.value.number >= INT32_MAX ||
        t->FindRecord(static_cast<int32_t>(v.value.number)) >= 0) {
      return ControlError{409,
                          "n_abs " + std::to_string(v.value.number) + " is taken or not positive"};
    }
    keep_id = true;
  }
  // Index -1 captures only the identity counter. After a failed store of an insert, that counter
  // is all that needs restoring besides dropping the appended record.
  const RecordUndo undo = UndoOf(*t, -1);
  const int32_t index = t->Insert(parsed, keep_id);
  if (index < 0) return ControlError{507, "no identity left in table " + table};
  // On a store failure KeepRecordLocked has already undone the insert, so the error returns before
  // any push.
  if (!KeepRecordLocked(t, index, undo, &error)) return ControlError{500, error};
  PushRecordUpdateLocked(*t, index);
  json out = RecordToJson(*t, index);
  out["_index"] = index;
  return out;
}

// Updates by n_abs, not by position. PrepareControlUpdate gets the parsed values by pointer and
// may change them as well as refuse. The undo is therefore taken only after it, just before the
// table changes.
ControlResult MessageServer::UpdateRecord(const std::string& table, int32_t n_abs,
                                          const json& values) {
  MutexLock lock(mu_);
  ServerTable* t = FindTableLocked(Utf8ToCp1251(table));
  if (t == nullptr) return ControlError{404, "no table " + table};
  std::vector<IncomingValue> parsed;
  std::string error;
  if (!RecordValuesFromJson(*t, values, &parsed, &error)) return ControlError{400, error};
  const int32_t index = t->FindRecord(n_abs);
  if (index < 0) return ControlError{404, "no record with n_abs " + std::to_string(n_abs)};
  if (auto refusal = PrepareControlUpdate(*t, index, &parsed)) return *refusal;
  const RecordUndo undo = UndoOf(*t, index);
  t->Update(n_abs, parsed);
  if (!KeepRecordLocked(t, index, undo, &error)) return ControlError{500, error};
  PushRecordUpdateLocked(*t, index);
  json out = RecordToJson(*t, index);
  out["_index"] = index;
  return out;
}

// Deletion only marks the record; its slot and position remain until CompactTable. A record
// already marked counts as missing, so a repeated delete neither stores nor notifies again.
ControlResult MessageServer::DeleteRecord(const std::string& table, int32_t n_abs) {
  MutexLock lock(mu_);
  ServerTable* t = FindTableLocked(Utf8ToCp1251(table));
  if (t == nullptr) return ControlError{404, "no table " + table};
  const int32_t index = t->FindRecord(n_abs);
  if (index < 0 || t->IsDeleted(index))
    return ControlError{404, "no live record with n_abs " + std::to_string(n_abs)};
  const RecordUndo undo = UndoOf(*t, index);
  t->MarkDeleted(n_abs);
  std::string error;
  if (!KeepRecordLocked(t, index, undo, &error)) return ControlError{500, error};
  PushDeletionLocked(*t, n_abs);
  return json{{"deleted", n_abs}};
}

// The full copy taken before Compact lets a failed store put the old table back whole, since the
// table is saved as a whole. "pushed" counts the workstations sent the new snapshot; a workstation
// never sent this table gets nothing.
ControlResult MessageServer::CompactTable(const std::string& table) {
  MutexLock lock(mu_);
  ServerTable* t = FindTableLocked(Utf8ToCp1251(table));
  if (t == nullptr) return ControlError{404, "no table " + table};
  ServerTable before = *t;
  const int dropped = t->Compact();
  std::string error;
  if (store_ != nullptr && !store_->SaveTable(*t, &error)) {
    *t = std::move(before);
    Say(nullptr, "table " + LogText(t->name()) + ": compaction not stored: " + error);
    return ControlError{500, "not stored: " + error};
  }
  // Record positions changed: every copy is replaced by a fresh snapshot.
  const std::string snap = BuildMessage(msgSnapshot, EncodeSnapshot(*t), 0);
  int pushed = 0;
  for (auto& [id, ws] : workstations_) {
    if (ws->connected && ws->snapshot_sent.count(t->name())) {
      ws->sub_messages.push_back(snap);
      ++pushed;
    }
  }
  return json{{"dropped", dropped}, {"records", t->record_count()}, {"snapshots_sent", pushed}};
}

json MessageServer::Settings() {
  MutexLock lock(mu_);
  return SettingsLocked();
}

// Lists only non-zero bytes, keyed by decimal offset. A block whose byte 386 is 32 and all others
// 0 gives {"size": 512, "bytes": {"386": 32}}. Callers hold mu_.
json MessageServer::SettingsLocked() const {
  json bytes = json::object();
  for (size_t i = 0; i < settings_.size(); ++i) {
    if (settings_[i] != 0) bytes[std::to_string(i)] = settings_[i];
  }
  return {{"size", settings_.size()}, {"bytes", bytes}};
}

// ApplySettingsBytes works on a copy and leaves settings_ untouched when it refuses, so only a
// store failure needs the saved block back. Workstations are told only after the change is stored.
ControlResult MessageServer::SetSettings(const json& bytes) {
  MutexLock lock(mu_);
  std::string error;
  const SettingsBlock before = settings_;
  if (!ApplySettingsBytes(bytes, &settings_, &error)) return ControlError{400, error};
  if (store_ != nullptr && !store_->SaveSettings(settings_, &error)) {
    settings_ = before;
    Say(nullptr, "settings change not stored: " + error);
    return ControlError{500, "not stored: " + error};
  }
  PushSettingsLocked();
  return SettingsLocked();
}

ControlResult MessageServer::SendControl(const std::string& target, const std::string& message) {
  // Only these four messages can be sent this way. type stays 0 when the name matches none of
  // them, and this check runs before the lock is taken.
  static const std::pair<const char*, uint32_t> kControls[] = {
      {"msgReconnect", msgReconnect},
      {"msgDropAndClear", msgDropAndClear},
      {"msgLinkDisable", msgLinkDisable},
      {"msgResetErrors", msgResetErrors},
  };
  uint32_t type = 0;
  for (const auto& [name, code] : kControls) {
    if (message == name) type = code;
  }
  if (type == 0) {
    return ControlError{
        400, "message must be msgReconnect, msgDropAndClear, msgLinkDisable or msgResetErrors"};
  }
  MutexLock lock(mu_);
  const Targets targets = TargetsLocked(target);
  if (targets.error) return *targets.error;
  json ids = json::array();
  for (auto* ws : targets.list) {
    // Goes on the reply queue, not the sub-message queue, with an empty payload.
    ws->replies.push_back({QueuedReply::Kind::kMessage, BuildMessage(type, {}, 0), {}});
    ids.push_back(ws->id);
    Say(ws, "control: " + message + " queued as the next reply");
  }
  return json{{"queued", ids}};
}

// Every member is checked before the lock is taken and before any workstation changes, so one bad
// member leaves all fault settings as they were. "silent" and "close" take booleans, while
// "damage_next" and "delay_ms" take integers 0..600000. For example, {"delay_ms": 700000} gives
// 400.
ControlResult MessageServer::SetFaults(const std::string& target, const json& faults) {
  if (!faults.is_object()) return ControlError{400, "faults must be a JSON object"};
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    const std::string& k = it.key();
    const bool is_bool = it.value().is_boolean();
    const bool is_count = it.value().is_number_integer() && it.value().get<int64_t>() >= 0 &&
                          it.value().get<int64_t>() <= 600000;
    if (!((k == "silent" || k == "close") ? is_bool
                                          : (k == "damage_next" || k == "delay_ms") && is_count)) {
      return ControlError{400,
                          "faults take \"silent\" (bool), \"damage_next\" (count), \"delay_ms\" "
                          "(0..600000) and \"close\" (bool); bad member \"" +
                              k + "\""};
    }
  }
  MutexLock lock(mu_);
  const Targets targets = TargetsLocked(target);
  if (targets.error) return *targets.error;
  json ids = json::array();
  for (auto* ws : targets.list) {
    // Only the members present are applied, so {"silent": true} leaves the other faults as they
    // were. "close": false never clears a close already set.
    if (faults.contains("silent")) ws->faults.silent = faults["silent"].get<bool>();
    if (faults.contains("damage_next")) ws->faults.damage_next = faults["damage_next"].get<int>();
    if (faults.contains("delay_ms")) ws->faults.delay_ms = faults["delay_ms"].get<int>();
    if (faults.contains("close") && faults["close"].get<bool>()) ws->faults.close = true;
    ids.push_back(ws->id);
    Say(ws, "control: faults " + faults.dump());
  }
  return json{{"workstations", ids}};
}

// Queues a snapshot of every table to each target and marks each table as sent, so later record
// updates and deletions of those tables reach it too. Each snapshot is encoded again for every
// workstation.
ControlResult MessageServer::Resync(const std::string& target) {
  MutexLock lock(mu_);
  const Targets targets = TargetsLocked(target);
  if (targets.error) return *targets.error;
  json ids = json::array();
  for (auto* ws : targets.list) {
    for (const auto& t : tables_) {
      ws->sub_messages.push_back(BuildMessage(msgSnapshot, EncodeSnapshot(t), 0));
      ws->snapshot_sent.insert(t.name());
    }
    ids.push_back(ws->id);
  }
  return json{{"workstations", ids}};
}

// Outside "all", a place target still picks only connected workstations and an id picks either
// kind. An entry passes when its seq exceeds since and, with a non-empty type, when its type
// matches.
ControlResult MessageServer::Log(const std::string& target, uint64_t since,
                                 const std::string& type) {
  MutexLock lock(mu_);
  Targets targets;
  if (target == "all") {
    // Closed workstations too: their logs stay readable.
    for (auto& [id, ws] : workstations_) targets.list.push_back(ws.get());
  } else {
    targets = TargetsLocked(target);
    if (targets.error) return *targets.error;
  }
  json list = json::array();
  for (auto* ws : targets.list) {
    json entries = json::array();
    for (const auto& e : ws->log) {
      // An entry without "seq" reads as 0, which is never above since, so such entries never
      // appear. With a type filter, entries lacking "type" read as empty and are dropped.
      if (e.value("seq", uint64_t{0}) <= since) continue;
      if (!type.empty() && e.value("type", std::string()) != type) continue;
      entries.push_back(e);
    }
    list.push_back(
        {{"id", ws->id}, {"place", ws->place}, {"connected", ws->connected}, {"entries", entries}});
  }
  return json{{"workstations", list}};
}

// Reports each year archive's pool, record and index sizes with its name converted to UTF-8,
// together with the data folder.
json MessageServer::Archives() {
  MutexLock lock(mu_);
  json list = json::array();
  for (const auto& s : archives_.List()) {
    list.push_back({{"name", Cp1251ToUtf8(s.name)},
                    {"pool_bytes", s.pool_bytes},
                    {"record_bytes", s.record_bytes},
                    {"index_bytes", s.index_bytes}});
  }
  return {{"folder", options_.data_folder}, {"year_archives", list}};
}

}  // namespace korvel::msgserver
