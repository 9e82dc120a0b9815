// The replacement message server.
//
// Listens for workstations on a TCP address (default 127.0.0.1:12543) and
// serves each connection on its own thread: read one frame, answer it with
// exactly one frame. All shared state (tables, settings block, archives,
// every workstation's queues, faults and log) sits behind one state lock;
// socket I/O is done outside it.
//
// What a connection gets:
// - `msgLogin` is answered with `msgLoginAccepted`; the next frames with
//   `msgTableList` and one `msgSnapshot` per table, then the settings block
//   travels in the first poll reply.
// - Insert, update and delete requests are applied to the server's tables
//   and the resulting record update or deletion notice is queued for every
//   workstation that holds the table; the dictionary-code message is logged.
// - With a table store, every change of a table or the settings block is
//   committed to it before it is answered or pushed; a change the store
//   cannot keep is undone and answered as an error.
// - Every other frame is answered with a poll reply: the server time and
//   the queued sub-messages (at most 255 and about `max_reply_bytes` per
//   reply, the rest waits), plus, for a poll that reports archive sizes, the
//   archive chunk that brings that archive up to date.
// - `msgCameraEvent` records are stored in the archive they name.
// - A frame that cannot be read (bad marker or length, truncated body,
//   compressed body that does not inflate, bad message header) closes that
//   connection only.
//
// Thread safety: every public member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/wire/tcp_socket.h"
#include "msgserver/archive_store.h"
#include "msgserver/control_result.h"
#include "msgserver/seed_file.h"
#include "msgserver/table_encoding.h"
#include "msgserver/table_store.h"
#include "msgserver/workstation.h"
#include "platform/thread_annotations.h"

namespace korvel::msgserver {

enum class CompressMode { kNever, kAlways, kMirror };

struct ServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 12543;  // 0 picks a free port
  std::string data_folder = "msgserver-data";
  CompressMode compress = CompressMode::kMirror;  // kMirror: as the client's last frame
  size_t max_reply_bytes = 1 << 20;
  size_t max_chunk_bytes = 256 * 1024;
  size_t log_entries_per_workstation = 5000;
  size_t closed_workstations_kept = 64;
  size_t max_workstations = 64;  // connections beyond it are closed at once
  int verbosity = 1;             // 0 quiet, 1 everything but empty polls, 2 everything
};

class MessageServer {
 public:
  // `store`, when given, already holds what `seed` holds (TableStore::Fill
  // or Load) and keeps every later change.
  MessageServer(ServerOptions options, SeedData seed, std::unique_ptr<TableStore> store = nullptr);
  ~MessageServer();
  MessageServer(const MessageServer&) = delete;
  MessageServer& operator=(const MessageServer&) = delete;

  // Binds and starts accepting. False with *error when the address cannot
  // be bound.
  bool Start(std::string* error);
  // Closes every connection and joins every thread. Idempotent.
  void Stop();
  uint16_t port() const { return port_; }

  // ---- control operations (control_api.cpp maps them to HTTP) ----
  // Each answers the JSON body of its reply, or a ControlError for a bad
  // request (400 bad input, 404 unknown target, 409 value taken).
  nlohmann::json Status();
  nlohmann::json ListTables();
  ControlResult GetTable(const std::string& name);
  // The record as stored, with its `_index`.
  ControlResult InsertRecord(const std::string& table, const nlohmann::json& values);
  ControlResult UpdateRecord(const std::string& table, int32_t n_abs, const nlohmann::json& values);
  ControlResult DeleteRecord(const std::string& table, int32_t n_abs);
  ControlResult CompactTable(const std::string& table);
  nlohmann::json Settings();
  // The settings block as Settings() shows it after the change.
  ControlResult SetSettings(const nlohmann::json& bytes);
  // `target`: a workstation id, "all", or "place:N".
  ControlResult SendControl(const std::string& target, const std::string& message);
  ControlResult SetFaults(const std::string& target, const nlohmann::json& faults);
  ControlResult Resync(const std::string& target);
  // Log entries after `since`; `type` (a name such as "msgCameraEvent")
  // keeps only that type when not empty.
  ControlResult Log(const std::string& target, uint64_t since, const std::string& type);
  nlohmann::json Archives();
  void SetClockOffsetSeconds(double seconds);

  // The server's clock (local time plus the control offset), a date-time.
  double ServerTime() const;

 private:
  void AcceptLoop();
  void AcceptOne();
  // A workstation's connection thread: ServeFrames until the connection
  // ends (`reason` says why), then the connection closed.
  void Serve(Workstation* ws);
  void ServeFrames(Workstation* ws, std::string* reason);
  void ReapFinished();

  // Handles one received message under the state lock: applies it, takes
  // the reply, files the log entry. Returns the reply message.
  std::string HandleLocked(Workstation* ws, const std::string& message, bool compressed)
      KORVEL_REQUIRES(mu_);

  // What applying one message did: the facts its log entry shows (what it
  // decoded, "error" when it could not be applied) and, for a poll that
  // reports archive sizes, those sizes.
  struct MessageOutcome {
    nlohmann::json facts = nlohmann::json::object();
    std::optional<ArchiveSizes> poll_sizes;
  };
  // The state change a message makes, by its type.
  MessageOutcome ApplyMessageLocked(Workstation* ws, uint32_t type, std::string_view payload)
      KORVEL_REQUIRES(mu_);
  // Resets the workstation's session and queues the greeting replies.
  nlohmann::json LoginLocked(Workstation* ws, std::string_view payload) KORVEL_REQUIRES(mu_);
  // Appends a camera event to the archive it names.
  nlohmann::json StoreCameraEventLocked(std::string_view payload) KORVEL_REQUIRES(mu_);
  // Insert, update and delete requests (message_server_tables.cpp):
  // decodes one and applies it.
  nlohmann::json ApplyTableRequestLocked(uint32_t type, std::string_view payload)
      KORVEL_REQUIRES(mu_);
  // Changes the table and queues the change for every copy of it; the
  // facts are {"result": ...} or {"error": ...}.
  nlohmann::json ApplyTableChangeLocked(uint32_t type, ServerTable* table, const TableRequest& req)
      KORVEL_REQUIRES(mu_);
  // Says the entry on stderr as the verbosity asks and keeps it in the
  // workstation's log.
  void FileLogEntryLocked(Workstation* ws, uint32_t type, const std::string& reply,
                          nlohmann::json entry) KORVEL_REQUIRES(mu_);

  std::string NextReplyLocked(Workstation* ws, const ArchiveSizes* sizes) KORVEL_REQUIRES(mu_);
  std::string PollReplyLocked(Workstation* ws, const ArchiveSizes* sizes) KORVEL_REQUIRES(mu_);
  // How to take a record change back when the store cannot keep it.
  struct RecordUndo {
    int32_t next_n_abs = 0;
    std::optional<std::vector<FieldValue>> before;  // nullopt: the record was appended
  };
  // The undo of a change to the record at `index`, or of an insert (-1).
  static RecordUndo UndoOf(const ServerTable& table, int32_t index);
  // Commits the changed record to the store (when there is one). On
  // failure undoes the change and says why in *error.
  bool KeepRecordLocked(ServerTable* table, int32_t index, const RecordUndo& undo,
                        std::string* error) KORVEL_REQUIRES(mu_);
  void PushRecordUpdateLocked(const ServerTable& table, int32_t index) KORVEL_REQUIRES(mu_);
  void PushDeletionLocked(const ServerTable& table, int32_t n_abs) KORVEL_REQUIRES(mu_);
  void PushSettingsLocked() KORVEL_REQUIRES(mu_);
  ServerTable* FindTableLocked(const std::string& name) KORVEL_REQUIRES(mu_);
  // The workstations `target` names, or why it names none.
  struct Targets {
    std::vector<Workstation*> list;
    std::optional<ControlError> error;
  };
  Targets TargetsLocked(const std::string& target) KORVEL_REQUIRES(mu_);
  nlohmann::json SettingsLocked() const KORVEL_REQUIRES(mu_);
  void AddLogLocked(Workstation* ws, nlohmann::json entry) KORVEL_REQUIRES(mu_);
  void Say(const Workstation* ws, const std::string& line) const;

  const ServerOptions options_;
  std::atomic<bool> running_{false};
  std::atomic<double> clock_offset_days_{0};
  Socket listener_;
  uint16_t port_ = 0;
  std::thread accept_thread_;

  // The state lock. It also guards every Workstation's state (see
  // workstation.h), which the analysis cannot follow into another object.
  mutable Mutex mu_;
  std::vector<ServerTable> tables_ KORVEL_GUARDED_BY(mu_);
  SettingsBlock settings_ KORVEL_GUARDED_BY(mu_){};
  std::unique_ptr<TableStore> store_ KORVEL_GUARDED_BY(mu_);  // may be null
  ArchiveStore archives_ KORVEL_GUARDED_BY(mu_);
  std::map<int, std::unique_ptr<Workstation>> workstations_ KORVEL_GUARDED_BY(mu_);
  int next_id_ KORVEL_GUARDED_BY(mu_) = 1;
  mutable Mutex log_mu_;  // keeps stderr lines whole
};

// Name of a message type code ("msgPoll"), or its hex form.
std::string MessageTypeName(uint32_t type);

}  // namespace korvel::msgserver
