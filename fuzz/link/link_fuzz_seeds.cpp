// Writes seed inputs for the link fuzz targets into <dir>/poll_reply and
// <dir>/archive_chunk: replies as the message server sends them, built with
// the encoders the server uses.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/table/fuzz_common.h"
#include "link/wire/archive_writer.h"
#include "link/wire/message.h"
#include "link/wire/payloads.h"
#include "table/record_update_writer.h"

namespace {

using namespace korvel;

void Write(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string Sub(uint32_t type, std::string_view payload) { return BuildMessage(type, payload, 0); }

constexpr double kServerTime = 45450.5;  // a date in 2024

// A poll reply payload of the given sub-messages, with the mode byte that
// makes its length field exact.
std::string PollSeed(uint8_t count, const std::string& subs) {
  // The mode byte is 16: bit 0 clear picks the poll-payload mode, and 16 >> 1 = 8, so the length
  // field is size + 8 - 8, the payload's exact size.
  return std::string(1, static_cast<char>(8 << 1)) +
         BuildPollReplyPayload(kServerTime, count, subs);
}

std::string WholeSeed(uint32_t type, std::string_view payload) {
  // Mode byte 1 picks whole-message mode.
  return std::string(1, '\x01') + BuildMessage(type, payload, 7);
}

// A chunk payload that brings an empty copy of `w` up to it whole.
std::string WholeChunk(const ArchiveWriter& w, std::string_view name) {
  // Offsets 0 with full lengths; the blocks follow the header in the order pool, records, index.
  ArchiveChunkHeader h;
  h.name = std::string(name);
  h.pool_offset = 0;
  h.pool_length = static_cast<int32_t>(w.pool().size());
  h.record_offset = 0;
  h.record_length = static_cast<int32_t>(w.records().size());
  h.index_offset = 0;
  h.index_length = static_cast<int32_t>(w.index().size());
  std::string p;
  EncodeArchiveChunkHeader(&p, h);
  return p + w.pool() + w.records() + w.index();
}

// A 16-bit length, low byte first, as the chunk fuzzer reads data[pos] | data[pos + 1] << 8.
std::string Counted16(const std::string& chunk) {
  std::string c;
  c += static_cast<char>(chunk.size() & 0xFF);
  c += static_cast<char>(chunk.size() >> 8);
  return c + chunk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: link_fuzz_seeds <dir>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const auto poll_dir = dir / "poll_reply";
  const auto chunk_dir = dir / "archive_chunk";
  std::filesystem::create_directories(poll_dir);
  std::filesystem::create_directories(chunk_dir);

  // Two events of the 2024 archive; the second falls a day later, is not listed and has no
  // recording.
  ArchiveWriter w(2024);
  ArchiveEventFields e;
  e.month = 3;
  e.day = 7;
  e.hour = 14;
  e.object_number = 7;
  e.object = "\xd1\xea\xeb\xe0\xe4";  // "Склад" in Windows-1251
  e.event_text = "event";
  e.camera_url = "rtsp://127.0.0.1:8554/cam1";
  e.camera = "cam1";
  e.workstation = 1;
  e.recording_path = "storage/2024/03/07/a.mp4";
  w.Append(e);
  e.day = 8;
  e.listed = 0;
  e.recording_path.clear();
  w.Append(e);
  // The same chunk serves both the poll seeds and the chunk seeds.
  const std::string chunk = WholeChunk(w, "vi8_2024");

  TableValue num;
  num.number = 5;
  TableValue text;
  text.bytes = "hello";
  FieldDescriptor n_abs{};
  n_abs.name = "n_abs";
  n_abs.kind = 1;
  n_abs.width = 4;
  FieldDescriptor s{};
  s.name = "s";
  s.kind = 2;
  s.width = 12;
  const std::string update = WriteRecordUpdate("t", 1, 3, {{n_abs, num}, {s, text}});
  const std::string deletion = BuildDeletionNotice("t", 2);
  // A settings block of exactly its size, filled with spaces.
  const std::string settings(kServerSettingsSize, '\x20');
  std::string blob;
  PutI32(&blob, 8);
  blob += "blob";

  // Mode byte 16 as in PollSeed, with no sub-messages after the server time.
  Write(poll_dir / "time_only", std::string(1, 16) + BuildPollReplyPayload(kServerTime, 0, ""));
  Write(poll_dir / "settings", PollSeed(1, Sub(msgServerSettings, settings)));
  Write(poll_dir / "update_delete",
        PollSeed(2, Sub(msgRecordUpdate, update) + Sub(msgDeletionNotice, deletion)));
  Write(poll_dir / "chunk", PollSeed(1, Sub(msgArchiveChunk, chunk)));
  Write(poll_dir / "snapshot", PollSeed(1, Sub(msgSnapshot, korvel::fuzz::AllKindsSnapshot())));
  // The count 5 matches the five sub-messages that follow.
  Write(poll_dir / "mixed",
        PollSeed(5, Sub(msgTableBlob, blob) + Sub(msgResourceText, "text") +
                        Sub(msgDeletionNotice, deletion) + Sub(msgArchiveChunk, chunk) +
                        Sub(msgServerSettings, settings)));
  Write(poll_dir / "whole_poll",
        WholeSeed(msgPoll, BuildPollReplyPayload(kServerTime, 1, Sub(msgRecordUpdate, update))));
  Write(poll_dir / "whole_snapshot", WholeSeed(msgSnapshot, korvel::fuzz::AllKindsSnapshot()));
  Write(poll_dir / "whole_update", WholeSeed(msgRecordUpdate, update));
  Write(poll_dir / "whole_edit_done", WholeSeed(msgEditDoneNotice, WriteEditDoneNotice("t")));
  Write(poll_dir / "whole_table_list", WholeSeed(msgTableList, "t\r\nvideo\nvideor\r"));
  Write(poll_dir / "whole_drop", WholeSeed(msgDropAndClear, ""));

  // Mode byte 0 leaves bit 0 clear, so the archive view lists no rows.
  Write(chunk_dir / "whole", std::string(1, '\0') + Counted16(chunk));
  // The same archive in two polls: the pool and records first, then the index.
  ArchiveChunkHeader first;
  first.name = "vi8_2024";
  first.pool_length = static_cast<int32_t>(w.pool().size());
  first.record_length = static_cast<int32_t>(w.records().size());
  // Only pool and record bytes follow this header; the index comes in the next chunk.
  first.index_length = -1;
  std::string a;
  EncodeArchiveChunkHeader(&a, first);
  a += w.pool() + w.records();
  ArchiveChunkHeader second;
  second.name = "vi8_2024";
  // The second chunk's offsets start where the first one's blocks ended.
  second.pool_offset = first.pool_length;
  second.pool_length = -1;
  second.record_offset = first.record_length;
  second.record_length = -1;
  second.index_length = static_cast<int32_t>(w.index().size());
  std::string b;
  EncodeArchiveChunkHeader(&b, second);
  b += w.index();
  // Then emptied (length 0) and the refresh of a listed view (-2).
  ArchiveChunkHeader reset;
  reset.name = "vi8_2024";
  reset.pool_length = 0;
  reset.record_length = -1;
  reset.index_length = -2;
  std::string c;
  EncodeArchiveChunkHeader(&c, reset);
  // Mode byte 1 sets bit 0, so the view lists rows when the -2 refresh arrives.
  Write(chunk_dir / "two_polls_then_reset",
        std::string(1, '\x01') + Counted16(a) + Counted16(b) + Counted16(c));
  return 0;
}
