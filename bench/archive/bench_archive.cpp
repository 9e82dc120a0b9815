// The archive list rebuild (RebuildArchiveRows) over a year archive of
// 1,000,000 listed events, with both filters set in AND and in OR mode,
// reported beside a plain linear pass over the same index and record bytes
// in the same run. The rebuild runs on the GUI thread at most every 200 ms;
// the target is under 50 ms and within 10 times the plain pass.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "link/wire/archive_writer.h"
#include "platform/byte_io.h"
#include "platform/codepage.h"
#include "video/archive/archive_list.h"

namespace korvel {
namespace {

constexpr int kEvents = 1'000'000;

// A year of a busy station: 300 objects, 1200 cameras, every event a
// listed "closed" event with its own recording file; a tenth are for any
// workstation. With `distinct_texts` every event gets its own object and
// camera text as well (no text repeats in the pool).
ArchiveEntry* MakeArchive(bool distinct_texts) {
  auto* entry = new ArchiveEntry;
  ArchiveWriter w(2024);
  std::mt19937 random(7);
  const std::string kinds[] = {"Склад №", "Магазин «Ромашка» ", "Офис ", "Аптека ", "Гараж "};
  for (int i = 0; i < kEvents; ++i) {
    ArchiveEventFields e;
    e.month = static_cast<uint8_t>(1 + random() % 12);
    e.day = static_cast<uint8_t>(1 + random() % 28);
    e.hour = static_cast<uint8_t>(random() % 24);
    e.minute = static_cast<uint8_t>(random() % 60);
    e.second = static_cast<uint8_t>(random() % 60);
    const int object = static_cast<int>(distinct_texts ? i : random() % 300);
    const int camera = static_cast<int>(distinct_texts ? i : object * 4 + random() % 4);
    e.object_number = object;
    e.object = Utf8ToCp1251(kinds[object % 5] + std::to_string(object));
    e.camera =
        Utf8ToCp1251("Камера " + std::to_string(camera) + (camera % 2 ? " подъезд" : " двор"));
    e.camera_url = "rtsp://10.0." + std::to_string(camera % 250) + ".1/stream";
    e.event_text = Utf8ToCp1251("Просмотр и запись камеры закончены");
    e.workstation = i % 10 == 0 ? 0 : 1;
    e.recording_path = "storage/2024/" + std::to_string(e.month) + "/" + std::to_string(e.day) +
                       "/" + std::to_string(object) + "-" + std::to_string(camera) + "-" +
                       std::to_string(i) + ".mp4";
    e.listed = 1;
    w.Append(e);
  }
  entry->index = w.index();
  entry->records = w.records();
  entry->pool = w.pool();
  entry->kind = 1;
  entry->header_length = 3;
  entry->active = true;
  return entry;
}

const ArchiveEntry& Archive(bool distinct_texts) {
  if (distinct_texts) {
    static ArchiveEntry* distinct = MakeArchive(true);
    return *distinct;
  }
  static ArchiveEntry* repeated = MakeArchive(false);
  return *repeated;
}

// The floor: every index entry and the listed byte, workstation and
// recording offset of its record, read once in index order.
void BM_PlainScan(benchmark::State& state) {
  const ArchiveEntry& e = Archive(state.range(0) != 0);
  for (auto _ : state) {
    uint64_t sum = 0;
    const char* index = e.index.data();
    const char* records = e.records.data();
    for (size_t p = kArchiveYearHeaderSize; p + kArchiveEntrySize <= e.index.size();
         p += kArchiveEntrySize) {
      const int32_t offset = DecodeI32(index + p + kArchiveEntryOffset);
      if (offset < 0 || static_cast<size_t>(offset) + kArchiveEventSize > e.records.size())
        continue;
      const char* r = records + offset + kArchiveTimePrefixSize;
      sum += static_cast<uint8_t>(r[kCompactListed]) + DecodeU32(r + kCompactWorkstation) +
             DecodeU32(r + kCompactRecordingText) + DecodeU16(index + p + kArchiveEntryType);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void Rebuild(benchmark::State& state, const char* t1, const char* t2, bool and_mode) {
  ArchiveEntry& e = const_cast<ArchiveEntry&>(Archive(state.range(0) != 0));
  ArchiveFilter f;
  f.text1 = Utf8ToCp1251(t1);
  f.text2 = Utf8ToCp1251(t2);
  f.and_mode = and_mode;
  f.video_place = 1;
  for (auto _ : state) {
    RebuildArchiveRows(f, &e);
    benchmark::DoNotOptimize(e.archive_rows.data());
  }
  state.counters["rows"] = static_cast<double>(e.archive_rows.size());
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_RebuildNoFilter(benchmark::State& s) { Rebuild(s, "", "", true); }
// Object text and a date: "склад" AND "03.2024".
void BM_RebuildAnd(benchmark::State& s) { Rebuild(s, "склад", "03.2024", true); }
// Object text or a date: "склад №1" OR "07.03".
void BM_RebuildOr(benchmark::State& s) { Rebuild(s, "склад №1", "07.03", false); }
// Worst case: two digit filters that match few texts, so both date texts
// are formatted and searched for every event.
void BM_RebuildOrDigits(benchmark::State& s) { Rebuild(s, "31.12.2024 23:59", "00:00:0", false); }

// What one repaint of the grid costs: 40 visible rows at a random place of a
// list of a million, each cell read from the arrays and converted to UTF-8
// as the grid's model does.
void BM_GridPage(benchmark::State& state) {
  ArchiveEntry& e = const_cast<ArchiveEntry&>(Archive(false));
  RebuildArchiveRows(ArchiveFilter{}, &e);
  std::mt19937 random(3);
  for (auto _ : state) {
    const int first = 1 + static_cast<int>(random() % (e.archive_rows.size() - 40));
    size_t bytes = 0;
    for (int r = first; r < first + 40; ++r) {
      ArchiveRowView row;
      if (!ReadArchiveRow(e, r, &row)) continue;
      bytes += ArchiveRowTimeText(row).size() + Cp1251ToUtf8(row.object).size() +
               Cp1251ToUtf8(ArchiveRowCameraText(row)).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_GridPage)->Unit(benchmark::kMicrosecond);

// Argument: 0 = texts repeat in the pool (as the server keeps them),
// 1 = every event has texts of its own.
BENCHMARK(BM_PlainScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildNoFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildAnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildOr)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildOrDigits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel

BENCHMARK_MAIN();
