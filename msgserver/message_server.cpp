/*
 * Runs the TCP side of the message server. An accept thread admits connections up to
 * max_workstations and gives each a Workstation with its own thread, which reads one frame,
 * handles it under mu_, and sends exactly one frame back. HandleLocked chains three steps:
 * ApplyMessageLocked changes state by message type, NextReplyLocked takes the next queued reply or
 * builds a poll reply from queued sub-messages and archive chunks, and FileLogEntryLocked writes
 * stderr and the workstation's log. Socket waits, sends and fault delays happen outside the lock.
 * Finished workstations stay listed until ReapFinished drops the oldest ones beyond
 * closed_workstations_kept and joins their threads.
 */
#include "msgserver/message_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "link/wire/camera_event_record.h"
#include "link/wire/frame_codec.h"
#include "link/wire/frame_io.h"
#include "link/wire/message.h"
#include "link/wire/payloads.h"
#include "link/wire/wire_format.h"
#include "msgserver/table_encoding.h"
#include "msgserver/value_json.h"
#include "platform/codepage.h"
#include "platform/counted_text.h"
#include "platform/date_time.h"
#include "platform/thread_failure.h"

namespace korvel::msgserver {
namespace {

using nlohmann::json;

// Emits two lowercase hex digits per byte for at most `max` bytes. For example, bytes 0x0A 0xFF
// give "0aff", and a 70-byte input with the default max gives 128 digits followed by "...".
std::string Hex(std::string_view bytes, size_t max = 64) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < max; ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    out.push_back(d[b >> 4]);
    out.push_back(d[b & 15]);
  }
  if (bytes.size() > max) out += "...";
  return out;
}

std::string PeerName(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "?";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
}

std::string TimeStamp() {
  // One reading of the clock for the whole stamp: the milliseconds of one
  // reading beside the seconds of a later one put a stamp taken as a second
  // turns a whole second late (and out of order with the next entries).
  const DateTime dt = NowDateTime();
  CalendarFields fields;
  // When decoding fails the milliseconds fall back to 0. The 8-byte buffer holds ".", three digits
  // and the terminator, so 7 ms gives ".007".
  const int ms = DecodeDateTime(dt, &fields) ? fields.millisecond : 0;
  char buf[8];
  std::snprintf(buf, sizeof buf, ".%03d", ms);
  return FormatShortDate(dt) + " " + FormatLongTime(dt) + buf;
}

// A frame that no reader accepts: a header with an unknown marker.
std::string DamagedFrame() {
  // Sent in place of the real reply while the damage_next fault is counting down.
  std::string f(kFrameHeaderSize, '\0');
  f[0] = 0x5A;
  f[5] = 0x10;
  f += "damaged-by-test!";
  return f;
}

std::string VersionText(std::string_view payload) {
  ByteReader in(payload);
  uint16_t v[4] = {};
  for (auto& x : v) in.GetU16(&x);
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

json ArchiveSizesJson(const ArchiveSizes& sizes) {
  return {{"name", LogText(sizes.name)},
          {"pool", sizes.pool_bytes},
          {"records", sizes.record_bytes},
          {"index", sizes.index_bytes}};
}

json DictionaryCodeJson(std::string_view payload) {
  DictionaryCodeRequest d;
  if (!DecodeDictionaryCode(payload, &d)) {
    return {{"error", "dictionary-code message shorter than 30 bytes"}};
  }
  return {{"table", LogText(d.table)},  {"field", LogText(d.field)}, {"kind", d.kind},
          {"text_width", d.text_width}, {"constant", d.constant},    {"code", d.code}};
}

json CameraEventJson(const CameraEventRecord& e) {
  return {{"archive", LogText(e.archive)},
          {"operation", e.operation},
          {"event_time", FormatShortDate(e.event_time) + " " + FormatLongTime(e.event_time)},
          {"event_type", e.event_type},
          {"n_obj", e.object_number},
          {"nameobj", LogText(e.object_name)},
          {"text", LogText(e.event_text)},
          {"name", LogText(e.camera_name)},
          {"url", LogText(e.camera_url)},
          {"recording_file", LogText(e.recording_file)},
          {"workstation", e.workstation},
          {"flag", e.flag},
          {"listed", e.listed}};
}

// A poll reply that carries nothing: the server time alone, or the time and
// a count of zero.
bool IsEmptyPollReply(const std::string& reply) {
  // Judged by size alone. A reply with count 0 is cut to the time by PollReplyLocked, so it falls
  // at or under this limit.
  return MessageType(reply) == msgPoll && MessagePayload(reply).size() <= kPollReplyTimeSize + 1;
}

// The log entry of one received message: its header, what handling it
// found (`facts` win over the header's names: a dictionary-code message
// logs its own "code"), and the reply it got.
json MessageLogEntry(const std::string& message, bool compressed, const json& facts,
                     const std::string& reply) {
  const uint32_t type = MessageType(message);
  json entry = {{"type", MessageTypeName(type)},
                {"code", type},
                {"length", MessagePayload(message).size()},
                {"sequence", DecodeU64(message.data() + kMessageSequenceOffset)},
                {"compressed", compressed}};
  // update() runs after the header fields are set, so any key present in facts replaces the one
  // taken from the header.
  entry.update(facts);
  const uint32_t reply_type = MessageType(reply);
  const std::string_view reply_payload = MessagePayload(reply);
  entry["reply"] = MessageTypeName(reply_type);
  // The count byte follows the time. A time-only reply has no such byte, so the key is left out.
  if (reply_type == msgPoll && reply_payload.size() > kPollReplyTimeSize) {
    entry["reply_sub_messages"] = static_cast<uint8_t>(reply_payload[kPollReplyTimeSize]);
  }
  return entry;
}

}  // namespace

std::string MessageTypeName(uint32_t type) {
  switch (type) {
    case msgLogin:
      return "msgLogin";
    case msgLoginAccepted:
      return "msgLoginAccepted";
    case msgLinkDisable:
      return "msgLinkDisable";
    case msgResetErrors:
      return "msgResetErrors";
    case msgResourceText:
      return "msgResourceText";
    case msgReconnect:
      return "msgReconnect";
    case msgDropAndClear:
      return "msgDropAndClear";
    case msgSnapshot:
      return "msgSnapshot";
    case msgInsert:
      return "msgInsert";
    case msgUpdate:
      return "msgUpdate";
    case msgDelete:
      return "msgDelete";
    case msgSnapshotAck:
      return "msgSnapshotAck";
    case msgRecordUpdate:
      return "msgRecordUpdate";
    case msgEditDoneNotice:
      return "msgEditDoneNotice";
    case msgDeletionNotice:
      return "msgDeletionNotice";
    case msgArchiveChunk:
      return "msgArchiveChunk";
    case msgCameraEvent:
      return "msgCameraEvent";
    case msgPoll:
      return "msgPoll";
    case msgTableList:
      return "msgTableList";
    case msgDictionaryCode:
      return "msgDictionaryCode";
    case msgTableBlob:
      return "msgTableBlob";
    case msgClientFlags:
      return "msgClientFlags";
    case msgClientVersion:
      return "msgClientVersion";
    case msgClientPlace:
      return "msgClientPlace";
    case msgServerSettings:
      return "msgServerSettings";
    case msgContainer:
      return "msgContainer";
    default: {
      char buf[16];
      // Unknown codes print as eight uppercase hex digits, so 0x1234 gives "0x00001234". The
      // 16-byte buffer fits "0x", eight digits and the terminator.
      std::snprintf(buf, sizeof buf, "0x%08" PRIX32, type);
      return buf;
    }
  }
}

// archives_ reads options_.data_folder after options_ has been moved in. This works because
// options_ is declared before archives_, and members are initialised in declaration order.
MessageServer::MessageServer(ServerOptions options, SeedData seed,
                             std::unique_ptr<TableStore> store)
    : options_(std::move(options)),
      tables_(std::move(seed.tables)),
      settings_(seed.settings),
      store_(std::move(store)),
      archives_(options_.data_folder) {}

// Stop() returns at once when the server never started or was already stopped, so destruction is
// always allowed.
MessageServer::~MessageServer() { Stop(); }

bool MessageServer::Start(std::string* error) {
  // The listen backlog is 16, and port_ receives the port actually bound. running_ is set before
  // the thread starts so that AcceptLoop does not exit on its first check.
  listener_ = ListenTcp(options_.address, options_.port, 16, &port_);
  if (!listener_) {
    *error = "cannot listen on " + options_.address + ":" + std::to_string(options_.port);
    return false;
  }
  running_ = true;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  Say(nullptr, "listening on " + options_.address + ":" + std::to_string(port_) + ", archives in " +
                   options_.data_folder);
  return true;
}

void MessageServer::Stop() {
  // exchange lets only the first caller through. Later calls, and calls made before Start, return
  // here.
  if (!running_.exchange(false)) return;
  ShutdownSocket(listener_.fd());  // wakes the accept wait
  if (accept_thread_.joinable()) accept_thread_.join();
  // The listener is closed only after the join, so the accept thread never waits on a closed
  // descriptor.
  listener_.Close();
  std::vector<Workstation*> all;
  {
    MutexLock lock(mu_);
    for (auto& [id, ws] : workstations_) {
      ShutdownSocket(ws->socket.fd());
      all.push_back(ws.get());
    }
  }
  // These pointers stay valid because only the accept thread reaps workstations, and it has
  // already been joined.
  for (auto* ws : all) {
    if (ws->thread.joinable()) ws->thread.join();
  }
  Say(nullptr, "stopped");
}

void MessageServer::AcceptLoop() {
  while (running_) {
    // The thread's one catch (platform/thread_failure.h): the connection
    // being accepted is dropped, the server goes on accepting.
    try {
      AcceptOne();
    } catch (...) {
      Say(nullptr, "accepting a connection failed: " + CurrentFailureText());
    }
  }
}

void MessageServer::AcceptOne() {
  // The wait lasts at most 200 ms, so running_ is rechecked and ReapFinished runs even on a
  // timeout.
  Socket s = AcceptTcp(listener_.fd(), 200);
  ReapFinished();
  if (!s) return;
  size_t open = 0;
  {
    MutexLock lock(mu_);
    // Only connections still being served count toward the cap; kept closed entries do not.
    for (const auto& [id, w] : workstations_) open += w->finished ? 0 : 1;
  }
  if (open >= options_.max_workstations) {
    Say(nullptr, "connection from " + PeerName(s.fd()) + " refused: " + std::to_string(open) +
                     " workstations connected already");
    return;
  }
  auto ws = std::make_unique<Workstation>();
  ws->peer = PeerName(s.fd());
  ws->socket = std::move(s);
  ws->connected_at = ServerTime();
  Workstation* raw = ws.get();
  {
    MutexLock lock(mu_);
    // The id, the map entry and the thread are set up under mu_. Stop therefore sees either no
    // entry or one whose thread field is already assigned, and Serve cannot take the lock before
    // this block is done.
    ws->id = next_id_++;
    workstations_[ws->id] = std::move(ws);
    try {
      raw->thread = std::thread([this, raw] { Serve(raw); });
    } catch (...) {
      raw->finished = true;  // no thread: reaped as closed
      throw;
    }
  }
  Say(raw, "connected");
}

void MessageServer::ReapFinished() {
  std::vector<std::unique_ptr<Workstation>> gone;
  {
    MutexLock lock(mu_);
    size_t closed = 0;
    for (auto it = workstations_.rbegin(); it != workstations_.rend(); ++it) {
      if (it->second->finished) ++closed;
    }
    // Keep the newest closed workstations (their logs stay readable).
    for (auto it = workstations_.begin();
         it != workstations_.end() && closed > options_.closed_workstations_kept;) {
      if (it->second->finished) {
        gone.push_back(std::move(it->second));
        it = workstations_.erase(it);
        --closed;
      } else {
        ++it;
      }
    }
  }
  // finished is the connection thread's last step, so these joins return quickly. They run outside
  // mu_ so other threads are not held up.
  for (auto& ws : gone) {
    if (ws->thread.joinable()) ws->thread.join();
  }
}

void MessageServer::Serve(Workstation* ws) {
  // This reason is kept when the peer closes or a read fails at the peek, since those paths break
  // without setting one.
  std::string reason = "closed by the workstation";
  // The thread's one catch (platform/thread_failure.h): the connection is
  // closed, the server goes on.
  try {
    ServeFrames(ws, &reason);
  } catch (...) {
    reason = "failed: " + CurrentFailureText();
  }
  {
    MutexLock lock(mu_);
    // Clearing the queues drops replies for a connection that will never read them.
    // PushSettingsLocked also skips it once connected is false.
    ws->connected = false;
    ws->replies.clear();
    ws->sub_messages.clear();
    // Closed under the lock: Stop() reads the descriptor under it to shut
    // it down, and must never reach a number reused by another file.
    ws->socket.Close();
  }
  Say(ws, "disconnected: " + reason);
  ws->finished = true;
}

void MessageServer::ServeFrames(Workstation* ws, std::string* reason_out) {
  // chunk is per connection and passed by pointer, so ReceiveFrame can change it for the frames
  // that follow.
  const int fd = ws->socket.fd();
  int32_t chunk = kDefaultPacketSize;
  std::string& reason = *reason_out;
  while (running_) {
    pollfd p{fd, POLLIN, 0};
    // The 200 ms timeout means running_ and the close fault are checked that often even on an idle
    // connection.
    const int r = ::poll(&p, 1, 200);
    {
      MutexLock lock(mu_);
      // Checked before the poll result is looked at, so a close request takes effect even while
      // data is waiting.
      if (ws->faults.close) {
        reason = "closed by the control interface";
        break;
      }
    }
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) continue;
    if (r < 0) {
      reason = "poll failed";
      break;
    }
    uint8_t marker = 0;
    // Peeking leaves the marker byte in the socket for ReceiveFrame. A result of zero or less ends
    // the loop with the default reason.
    const ssize_t peeked = ::recv(fd, &marker, 1, MSG_PEEK);
    if (peeked <= 0) break;
    const bool compressed = marker == kFrameMarkerCompressed;
    std::string message;
    const ReceiveStatus st = ReceiveFrame(fd, &chunk, &message);
    if (st != ReceiveStatus::kMessage || message.empty() || !IsValidMessage(message)) {
      // A read that fails after Stop has shut the socket is not reported as damage.
      if (!running_) break;
      reason = st != ReceiveStatus::kMessage ? "damaged frame (header or body)"
               : message.empty()             ? "damaged frame (compressed body does not inflate)"
                                             : "damaged message header";
      break;
    }
    std::string reply;
    Faults faults;
    {
      MutexLock lock(mu_);
      reply = HandleLocked(ws, message, compressed);
      // Faults are copied under the lock so the I/O below uses one consistent set. damage_next
      // counts down once per handled message, including withheld replies.
      faults = ws->faults;
      if (ws->faults.damage_next > 0) --ws->faults.damage_next;
    }
    // The reply has already been taken from the queues, so whatever it carried is lost.
    if (faults.silent) {
      Say(ws, "fault: reply withheld");
      continue;
    }
    if (faults.delay_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(faults.delay_ms));
    bool sent;
    // Tests the copy, which holds the value before the decrement. With damage_next at 2, this
    // reply and the next are both damaged.
    if (faults.damage_next > 0) {
      Say(ws, "fault: damaged frame sent");
      sent = SendAll(fd, DamagedFrame());
    } else {
      // kMirror compresses only when this client's frame arrived compressed.
      const bool compress = options_.compress == CompressMode::kAlways ||
                            (options_.compress == CompressMode::kMirror && compressed);
      sent = SendFrame(fd, reply, compress);
    }
    if (!sent) {
      reason = "send failed";
      break;
    }
    // frames_out counts only frames actually sent.
    MutexLock lock(mu_);
    ++ws->frames_out;
  }
}

std::string MessageServer::HandleLocked(Workstation* ws, const std::string& message,
                                        bool compressed) {
  ++ws->frames_in;
  ws->client_compresses = compressed;
  const uint32_t type = MessageType(message);
  const MessageOutcome outcome = ApplyMessageLocked(ws, type, MessagePayload(message));
  // A size pointer is passed only for a poll that reported archive sizes; otherwise no archive
  // chunks are added.
  std::string reply = NextReplyLocked(ws, outcome.poll_sizes ? &*outcome.poll_sizes : nullptr);
  FileLogEntryLocked(ws, type, reply, MessageLogEntry(message, compressed, outcome.facts, reply));
  return reply;
}

MessageServer::MessageOutcome MessageServer::ApplyMessageLocked(Workstation* ws, uint32_t type,
                                                                std::string_view payload) {
  MessageOutcome out;
  switch (type) {
    case msgLogin:
      out.facts = LoginLocked(ws, payload);
      break;
    case msgClientFlags:
      ws->client_flags = Hex(payload);
      out.facts = {{"flags", ws->client_flags}};
      break;
    case msgClientPlace:
      // An empty payload keeps the previous place.
      if (!payload.empty()) ws->place = static_cast<uint8_t>(payload[0]);
      out.facts = {{"place", ws->place}};
      break;
    case msgClientVersion:
      ws->version = VersionText(payload);
      out.facts = {{"version", ws->version}};
      break;
    case msgSnapshotAck: {
      ByteReader in(payload);
      std::string table;
      // The table counts as acknowledged only when its name slot can be read.
      if (GetNameSlot(in, kTableNameCapacity, &table)) {
        ws->snapshot_acked.insert(table);
        out.facts = {{"table", LogText(table)}};
      }
      break;
    }
    case msgPoll:  // changes nothing here: the reply brings what the sizes lack
      // A poll may parse without carrying sizes. An empty payload logs nothing, and only a
      // non-empty payload that cannot be read is an error.
      if (ParsePollPayload(payload, &out.poll_sizes) && out.poll_sizes) {
        out.facts = {{"archive", ArchiveSizesJson(*out.poll_sizes)}};
      } else if (!payload.empty()) {
        out.facts = {{"error", "unreadable poll payload"}};
      }
      break;
    case msgInsert:
    case msgUpdate:
    case msgDelete:
      out.facts = ApplyTableRequestLocked(type, payload);
      break;
    case msgDictionaryCode:  // changes nothing: logged only
      out.facts = DictionaryCodeJson(payload);
      break;
    case msgCameraEvent:
      out.facts = StoreCameraEventLocked(payload);
      break;
    default:
      out.facts = {{"payload_hex", Hex(payload)}};
      break;
  }
  return out;
}

// The kind is the first 16-bit value of the payload. Queues are reset and refilled in order:
// acceptance, table list, then one snapshot per table, each sent in answer to one later frame. The
// settings block waits in sub_messages for the first poll reply after that queue is empty.
json MessageServer::LoginLocked(Workstation* ws, std::string_view payload) {
  uint16_t kind = 0;
  ByteReader in(payload);
  in.GetU16(&kind);
  ws->client_kind = kind;
  ws->logged_in = true;
  ws->snapshot_sent.clear();
  ws->snapshot_acked.clear();
  ws->sub_messages.clear();
  ws->replies.clear();
  ws->replies.push_back({QueuedReply::Kind::kMessage, BuildMessage(msgLoginAccepted, {}, 0), {}});
  ws->replies.push_back({QueuedReply::Kind::kTableList, {}, {}});
  for (const auto& t : tables_) ws->replies.push_back({QueuedReply::Kind::kSnapshot, {}, t.name()});
  ws->sub_messages.push_back(BuildMessage(
      msgServerSettings,
      std::string_view(reinterpret_cast<const char*>(settings_.data()), settings_.size()), 0));
  return {{"client_kind", kind}};
}

json MessageServer::StoreCameraEventLocked(std::string_view payload) {
  CameraEventRecord e;
  if (!ReadCameraEventRecord(payload, &e))
    return {{"error", "camera event shorter than 1461 bytes"}};
  json facts = CameraEventJson(e);
  std::string error;
  // A failure to store is added to the facts, and the decoded event is still logged.
  if (!archives_.Append(e, payload, &error)) facts["error"] = "not stored: " + error;
  return facts;
}

void MessageServer::FileLogEntryLocked(Workstation* ws, uint32_t type, const std::string& reply,
                                       json entry) {
  // A poll that reports nothing wrong and gets nothing back: the idle beat
  // of every connection, said only at verbosity 2.
  const bool idle_poll = type == msgPoll && IsEmptyPollReply(reply) && !entry.contains("error");
  const int verbosity = options_.verbosity;
  if (verbosity >= 2 || (verbosity >= 1 && !idle_poll)) {
    json brief = entry;
    brief.erase("code");
    brief.erase("sequence");
    Say(ws, "<- " + brief.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  // An absent archive becomes a null value. An idle poll whose sizes match the previous poll is
  // left out of the log, so the first idle poll after a size change is still kept.
  const json archive = entry.contains("archive") ? entry["archive"] : json();
  const bool routine_poll = idle_poll && archive == ws->last_poll_archive;
  // Updated on every poll, not only idle ones.
  if (type == msgPoll) ws->last_poll_archive = archive;
  if (!routine_poll) AddLogLocked(ws, std::move(entry));
}

std::string MessageServer::NextReplyLocked(Workstation* ws, const ArchiveSizes* sizes) {
  // Each call returns at most one queued reply, so the login sequence drains one item per received
  // frame.
  while (!ws->replies.empty()) {
    QueuedReply q = std::move(ws->replies.front());
    ws->replies.pop_front();
    switch (q.kind) {
      case QueuedReply::Kind::kMessage:
        return q.message;
      case QueuedReply::Kind::kTableList: {
        std::string text;
        // Every table name is followed by CRLF, including the last.
        for (const auto& t : tables_) text += t.name() + "\r\n";
        return BuildMessage(msgTableList, text, 0);
      }
      case QueuedReply::Kind::kSnapshot: {
        const ServerTable* t = FindTableLocked(q.table);
        if (t == nullptr) continue;  // dropped meanwhile
        // Records that this workstation now holds a copy of the table.
        ws->snapshot_sent.insert(t->name());
        return BuildMessage(msgSnapshot, EncodeSnapshot(*t), 0);
      }
    }
  }
  return PollReplyLocked(ws, sizes);
}

std::string MessageServer::PollReplyLocked(Workstation* ws, const ArchiveSizes* sizes) {
  std::string subs;
  int count = 0;
  // The first sub-message is always taken, even if it exceeds max_reply_bytes, so an oversized one
  // never blocks the queue. The limit of 255 matches the one-byte count. For example, with 1 MiB,
  // queued messages of 600 KiB and 500 KiB go in separate replies.
  while (!ws->sub_messages.empty() && count < 255) {
    const std::string& next = ws->sub_messages.front();
    if (count > 0 && subs.size() + next.size() > options_.max_reply_bytes) break;
    subs += next;
    ws->sub_messages.pop_front();
    ++count;
  }
  // Archive tails go after the pushes, in the room that is left.
  if (sizes != nullptr && count < 255 && subs.size() < options_.max_reply_bytes) {
    // Room is the smaller of the chunk cap and what the reply has left. With the defaults and 900
    // KiB of sub-messages, 1048576 − 921600 = 126976 bytes remain.
    const size_t room = std::min(options_.max_chunk_bytes, options_.max_reply_bytes - subs.size());
    for (const auto& chunk : archives_.ChunksFor(*sizes, room)) {
      if (count >= 255) break;
      subs += BuildMessage(msgArchiveChunk, chunk, 0);
      ++count;
    }
  }
  std::string payload = BuildPollReplyPayload(ServerTime(), static_cast<uint8_t>(count), subs);
  if (count == 0) payload.resize(kPollReplyTimeSize);  // the time alone
  return BuildMessage(msgPoll, payload, 0);
}

void MessageServer::PushSettingsLocked() {
  const std::string msg = BuildMessage(
      msgServerSettings,
      std::string_view(reinterpret_cast<const char*>(settings_.data()), settings_.size()), 0);
  for (auto& [id, ws] : workstations_) {
    // Only logged-in, connected workstations get the push; a later login queues the block itself.
    if (ws->connected && ws->logged_in) ws->sub_messages.push_back(msg);
  }
}

void MessageServer::AddLogLocked(Workstation* ws, json entry) {
  // seq rises per workstation. Once the log exceeds log_entries_per_workstation (5000 by default),
  // the oldest entries are dropped.
  entry["seq"] = ws->log_next++;
  entry["time"] = TimeStamp();
  ws->log.push_back(std::move(entry));
  while (ws->log.size() > options_.log_entries_per_workstation) ws->log.pop_front();
}

void MessageServer::Say(const Workstation* ws, const std::string& line) const {
  // The line is built before log_mu_ is taken, so the lock only covers the write.
  std::string text = TimeStamp() + " msgserver";
  if (ws != nullptr) text += " [" + std::to_string(ws->id) + " " + ws->peer + "]";
  text += " " + line + "\n";
  MutexLock lock(log_mu_);
  std::cerr << text << std::flush;
}

double MessageServer::ServerTime() const { return NowDateTime() + clock_offset_days_.load(); }

void MessageServer::SetClockOffsetSeconds(double seconds) {
  // The offset is kept in days to match ServerTime's addition. For example, 3600 s becomes 3600 /
  // 86400 ≈ 0.0417.
  clock_offset_days_ = seconds / 86400.0;
}

}  // namespace korvel::msgserver
