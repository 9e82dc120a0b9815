// The year archive's layouts: what the writer appends, the reader reads
// back, and the reader refuses what does not lie inside the bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "link/wire/archive_reader.h"
#include "link/wire/archive_writer.h"

namespace korvel {
namespace {

// Compares field by field, because ArchiveEventRecord declares no equality.
bool SameEvent(const ArchiveEventRecord& a, const ArchiveEventRecord& b) {
  return a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.object_number == b.object_number &&
         a.object_text == b.object_text && a.event_text == b.event_text &&
         a.camera_url_text == b.camera_url_text && a.camera_text == b.camera_text &&
         a.type == b.type && a.operation == b.operation && a.workstation == b.workstation &&
         a.recording_text == b.recording_text && a.flag == b.flag && a.listed == b.listed;
}

TEST(ArchiveEvent, RoundTripsOverManyValues) {
  // A fixed seed makes any failing index the same on every run.
  std::mt19937 rng(14);
  // Full byte ranges include months and hours no calendar has; the format stores bytes unchecked,
  // and the round trip must keep them.
  auto u8 = [&] { return static_cast<uint8_t>(rng()); };
  auto i32 = [&] { return static_cast<int32_t>(rng()); };
  std::string records = "xy";  // events need not start at 0
  std::vector<ArchiveEventRecord> written;
  for (int i = 0; i < 500; ++i) {
    ArchiveEventRecord e;
    e.month = u8(), e.day = u8(), e.hour = u8(), e.minute = u8(), e.second = u8();
    e.object_number = i32(), e.object_text = i32(), e.event_text = i32();
    e.camera_url_text = i32(), e.camera_text = i32();
    e.type = static_cast<uint16_t>(rng());
    e.operation = u8(), e.workstation = i32(), e.recording_text = i32();
    e.flag = u8(), e.listed = u8();
    PutArchiveEvent(&records, e);
    written.push_back(e);
  }
  // 2 + 500 × 39 = 19502 bytes: every event is exactly kArchiveEventSize long, with no padding
  // between events.
  ASSERT_EQ(records.size(), 2 + 500 * kArchiveEventSize);
  for (size_t i = 0; i < written.size(); ++i) {
    ArchiveEventRecord read;
    // Event i is read back at 2 + i × 39; for example the third event is at 80.
    ASSERT_TRUE(ReadArchiveEvent(records, static_cast<int64_t>(2 + i * kArchiveEventSize), &read));
    EXPECT_TRUE(SameEvent(read, written[i])) << i;
  }
}

TEST(ArchiveEvent, FieldsAtTheirOffsets) {
  ArchiveEventRecord e;
  e.month = 3, e.day = 7, e.hour = 14, e.minute = 5, e.second = 9;
  e.object_number = 0x01020304;
  e.object_text = 11, e.event_text = 12, e.camera_url_text = 13, e.camera_text = 14;
  e.type = 96, e.operation = 1, e.workstation = 2, e.recording_text = 15;
  e.flag = 0, e.listed = 1;
  std::string r;
  PutArchiveEvent(&r, e);
  // Five prefix bytes, then little-endian fields: 0x01020304 is stored as 04 03 02 01, type 96 as
  // 60 00, then the operation, the zero byte 23, the workstation, the recording offset, the flag
  // and listed. That is 5 + 20 + 14 = 39 bytes.
  const std::string want =
      std::string("\x03\x07\x0E\x05\x09", 5) +
      std::string("\x04\x03\x02\x01\x0B\0\0\0\x0C\0\0\0\x0D\0\0\0\x0E\0\0\0", 20) +
      std::string("\x60\0\x01\0\x02\0\0\0\x0F\0\0\0\0\x01", 14);
  EXPECT_EQ(r, want);
}

TEST(ArchiveEvent, OutsideTheRecordFileIsRefused) {
  std::string records;
  PutArchiveEvent(&records, ArchiveEventRecord{});
  ArchiveEventRecord out;
  EXPECT_TRUE(ReadArchiveEvent(records, 0, &out));
  // -1 is negative; 1 leaves only 38 bytes; size and size + 1 lie past the end; INT64_MIN and
  // INT64_MAX test the signed-to-unsigned step of the bounds check.
  const int64_t bad[] = {-1,
                         1,
                         static_cast<int64_t>(records.size()),
                         static_cast<int64_t>(records.size()) + 1,
                         INT64_MIN,
                         INT64_MAX};
  for (int64_t offset : bad) EXPECT_FALSE(ReadArchiveEvent(records, offset, &out)) << offset;
  // A record file one byte shorter than an event must be refused even at offset 0.
  EXPECT_FALSE(
      ReadArchiveEvent(std::string_view(records).substr(0, kArchiveEventSize - 1), 0, &out));
}

TEST(ArchiveIndexEntry, RoundTripAndCutOffEntries) {
  std::string index;
  // The 3-byte header puts the two entries at 3 and 10.
  PutArchiveYearHeader(&index, 2024);
  PutArchiveIndexEntry(&index, {96, 39});
  PutArchiveIndexEntry(&index, {7, -5});
  ASSERT_EQ(index.size(), 3 + 2 * kArchiveEntrySize);
  ArchiveIndexEntry e;
  ASSERT_TRUE(ReadArchiveIndexEntry(index, 3, &e));
  EXPECT_EQ(e.type, 96);
  EXPECT_EQ(e.record_offset, 39);
  ASSERT_TRUE(ReadArchiveIndexEntry(index, 10, &e));
  EXPECT_EQ(e.type, 7);
  EXPECT_EQ(e.record_offset, -5);
  // Byte 4 is the low byte of type 96, not the 0xFF marker.
  EXPECT_FALSE(ReadArchiveIndexEntry(index, 4, &e)) << "no marker there";
  EXPECT_FALSE(ReadArchiveIndexEntry(index, index.size(), &e));
  // With the last byte cut off, the entry at 10 needs bytes 10..16 but only 16 bytes remain.
  EXPECT_FALSE(ReadArchiveIndexEntry(std::string_view(index).substr(0, index.size() - 1), 10, &e));
}

TEST(ArchivePeriodHeader, KnownKindsHeldWhole) {
  struct Case {
    std::string index;
    bool known;
    uint8_t kind;
    size_t size;
    uint16_t year;
  };
  // The year is little-endian (E8 07 is 2024). Kind 3 needs 5 bytes, so 4 fail; kinds 0 and 6 are
  // unknown at any length. A failure still reports the kind byte.
  const Case cases[] = {
      {"", false, 0, 0, 0},
      {std::string("\x01\xE8\x07", 3), true, 1, 3, 2024},
      {std::string("\x01\xE8", 2), false, 1, 0, 0},
      {std::string("\x03\xE7\x07\x01\x02", 5), true, 3, 5, 2023},
      {std::string("\x03\xE7\x07\x01", 4), false, 3, 0, 0},
      {std::string("\x06\xE7\x07\x01\x02\x03\x04\x05", 8), false, 6, 0, 0},
      {std::string("\x00\xE7\x07", 3), false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ArchivePeriodHeader h;
    EXPECT_EQ(ReadArchivePeriodHeader(c.index, &h), c.known) << c.index.size();
    EXPECT_EQ(h.kind, c.kind);
    EXPECT_EQ(h.size, c.size);
    EXPECT_EQ(h.year, c.year);
  }
  std::string index;
  PutArchiveYearHeader(&index, 1999);
  ArchivePeriodHeader h;
  ASSERT_TRUE(ReadArchivePeriodHeader(index, &h));
  EXPECT_EQ(h.kind, kArchiveKindYear);
  EXPECT_EQ(h.year, 1999);
}

TEST(ArchivePoolText, OffsetsOutsideThePoolReadEmpty) {
  // Byte 0 is an empty text, and byte 1 counts "abc". Offset 2 takes 'a' as its length byte, which
  // runs past the end, so 5 bytes are kept. Offset 5 asks for 5 bytes but gets 2. Offset 7 has
  // nothing after its length byte.
  const std::string pool(
      "\x00\x03"
      "abc"
      "\x05"
      "xy",
      8);
  struct Case {
    int64_t offset;
    std::string_view want;
  };
  const Case cases[] = {
      {0, ""}, {1, "abc"}, {2, "bc\x05xy"}, {5, "xy"},  // lengths cut at the end
      {7, ""}, {8, ""},    {-1, ""},        {INT64_MIN, ""}, {INT64_MAX, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ArchivePoolText(pool, c.offset), c.want) << c.offset;
}

TEST(ArchiveWriter, EventsReadBackWithTheirTexts) {
  ArchiveWriter w(2026);
  ArchiveEventFields f;
  f.month = 12, f.day = 31, f.hour = 23, f.minute = 59, f.second = 58;
  f.object_number = 42;
  f.object = "obj";
  f.event_text = "closed";
  f.camera_url = "rtsp://h/1";
  f.camera = "cam";
  f.workstation = 3;
  f.recording_path = "storage/a.mp4";
  // The first entry follows the 3-byte header; the second follows it 7 bytes on.
  const size_t first = w.Append(f);
  f.camera = "obj";  // a text already in the pool is reused
  f.recording_path = std::string(300, 'p');
  const size_t second = w.Append(f);
  EXPECT_EQ(first, kArchiveYearHeaderSize);
  EXPECT_EQ(second, kArchiveYearHeaderSize + kArchiveEntrySize);

  ArchiveIndexEntry entry;
  ArchiveEventRecord event;
  ASSERT_TRUE(ReadArchiveIndexEntry(w.index(), first, &entry));
  ASSERT_TRUE(ReadArchiveEvent(w.records(), entry.record_offset, &event));
  EXPECT_EQ(event.month, 12);
  EXPECT_EQ(event.second, 58);
  EXPECT_EQ(event.object_number, 42);
  EXPECT_EQ(ArchivePoolText(w.pool(), event.object_text), "obj");
  EXPECT_EQ(ArchivePoolText(w.pool(), event.event_text), "closed");
  EXPECT_EQ(ArchivePoolText(w.pool(), event.camera_url_text), "rtsp://h/1");
  EXPECT_EQ(ArchivePoolText(w.pool(), event.camera_text), "cam");
  EXPECT_EQ(ArchivePoolText(w.pool(), event.recording_text), "storage/a.mp4");
  EXPECT_EQ(event.workstation, 3);
  EXPECT_EQ(event.listed, 1);

  ASSERT_TRUE(ReadArchiveIndexEntry(w.index(), second, &entry));
  ASSERT_TRUE(ReadArchiveEvent(w.records(), entry.record_offset, &event));
  // Equal pool offsets show that "obj" was stored only once.
  EXPECT_EQ(event.camera_text, event.object_text);
  EXPECT_EQ(ArchivePoolText(w.pool(), event.recording_text), std::string(255, 'p'));
}

}  // namespace
}  // namespace korvel
