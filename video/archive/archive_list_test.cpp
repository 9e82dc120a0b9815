/*
 * Tests RebuildArchiveRows and ArchiveGridRowCount by writing year archives with ArchiveWriter,
 * copying them into an ArchiveEntry with Fill, and comparing the listed index positions with the
 * positions Append returned. The fixture year mixes listable events with events that each fail one
 * check of the scan. The edge tests damage index, record and pool bytes directly. The last test
 * runs many generated events and filter pairs against ReferenceRows, which formats and searches
 * every text with no shortcuts.
 */
#include <gtest/gtest.h>

#include <random>

#include "link/container/find_text.h"
#include "link/wire/archive_reader.h"
#include "platform/byte_io.h"
#include "platform/date_time.h"
#include "video/archive/archive_date_text.h"
#include "video/archive/archive_test_fixture.h"

namespace korvel {
namespace {

using archive_test::Closed;
using archive_test::Fill;
using archive_test::Filter;
using archive_test::Rows;
using Positions = std::vector<uint32_t>;

// The year 2024 as workstation 1 would receive it.
class ArchiveListTest : public ::testing::Test {
 protected:
  // The order of the Append calls fixes the index order, so expected lists such as {a_, b_, d_}
  // follow it. Of the eight events only a_, b_, c_ and d_ can be listed; each of the other four
  // fails exactly one check: the listed byte, the path, the type or the month.
  void SetUp() override {
    a_ = w_.Append(Closed(3, 7, 14, 5, 9, "Склад №5", "Подъезд 2", 1, "storage/a.mp4"));
    // b_ belongs to workstation 0, so it is listed for any video_place; c_ belongs to workstation
    // 2 and is listed only when the filter asks for place 2.
    b_ = w_.Append(Closed(5, 12, 9, 0, 0, "Офис", "Вход", 0, "storage/b.mp4"));
    c_ = w_.Append(Closed(1, 1, 0, 0, 0, "Магазин", "Касса", 2, "storage/c.mp4"));
    // A "lost" event carries the path but is not listed.
    ArchiveEventFields lost = Closed(3, 7, 15, 0, 0, "Склад №5", "Подъезд 2", 1, "storage/a.mp4");
    // This event still has type 96 and a path, so only the listed byte keeps it out.
    lost.listed = 0;
    w_.Append(lost);
    // The "closed" event of a tile that was not recording: no path.
    w_.Append(Closed(3, 8, 10, 0, 0, "Склад №5", "Подъезд 2", 1, ""));
    // An event of another type.
    ArchiveEventFields other = Closed(3, 9, 10, 0, 0, "Склад №5", "Подъезд 2", 1, "storage/x.mp4");
    // Type 97 goes into the index entry, so the event fails the type check in the scan while its
    // record itself is well formed.
    other.type = 97;
    w_.Append(other);
    // An impossible date skips only its own event.
    w_.Append(Closed(13, 1, 10, 0, 0, "Склад №5", "Подъезд 2", 1, "storage/m13.mp4"));
    // The last second of the year, so the date check must accept 31 December 23:59:59.
    d_ = w_.Append(Closed(12, 31, 23, 59, 59, "Склад №7", "Двор", 1, "storage/d.mp4"));
    Fill(w_, &entry_);
  }

  ArchiveWriter w_{2024};
  ArchiveEntry entry_;
  uint32_t a_ = 0, b_ = 0, c_ = 0, d_ = 0;
};

// AND and OR give the same list here because Scan takes its unfiltered path before it reads
// and_mode.
TEST_F(ArchiveListTest, BothFiltersEmptyListThisWorkstationAndWorkstationZeroInIndexOrder) {
  EXPECT_EQ(Rows(Filter("", "", true), &entry_), (Positions{a_, b_, d_}));
  EXPECT_EQ(Rows(Filter("", "", false), &entry_), (Positions{a_, b_, d_}));
  // Workstation 2 sees its own event and the one for any workstation.
  EXPECT_EQ(Rows(Filter("", "", true, 2), &entry_), (Positions{b_, c_}));
  // The count follows the list left by the last rebuild, the one for workstation 2: two rows plus
  // the header row give 3.
  EXPECT_EQ(ArchiveGridRowCount(entry_), 3);
}

TEST_F(ArchiveListTest, FiltersMatchObjectCameraAndBothDateTexts) {
  struct Case {
    const char* t1;
    const char* t2;
    bool and_mode;
    Positions want;
  };
  // "склад" and "вход" never occur in the same event, so AND lists nothing, while OR lists a_ and
  // d_ through the object and b_ through the camera.
  const Case cases[] = {
      {"склад", "", true, {a_, d_}},  // Склад №5, Склад №7 (case folded)
      {"СКЛАД №5", "", true, {a_}},
      {"вход", "", true, {b_}},   // camera text
      {"07.03", "", true, {a_}},  // "dd.mm hh:nn:ss"
      {"14:05:09", "", true, {a_}},
      {"", "2024", true, {a_, b_, d_}},  // "dd.mm.yyyy hh:nn:ss"
      {"", "07.03.2024 14", true, {a_}},
      {"12.05.2024 09:00:00", "", true, {b_}},  // only 9:00:00, not midnight
      {"склад", "2024", true, {a_, d_}},
      {"склад", "вход", true, {}},
      {"склад", "вход", false, {a_, b_, d_}},
      {"двор", "07.03", false, {a_, d_}},
      {"нет такого", "", true, {}},
      {"нет такого", "", false, {}},
  };
  // Each case rebuilds the list from the same arrays, so a list left from an earlier case would
  // show up as a mismatch.
  for (const Case& c : cases) {
    EXPECT_EQ(Rows(Filter(c.t1, c.t2, c.and_mode), &entry_), c.want)
        << c.t1 << " / " << c.t2 << (c.and_mode ? " AND" : " OR");
  }
}

// A midnight event's long date text drops its time, so "01.01.2024" matches but "01.01.2024 00"
// does not, while the short text keeps "00:00:00" at every hour.
TEST_F(ArchiveListTest, MidnightLeavesTheTimeOutOfTheLongDateText) {
  ArchiveWriter w(2024);
  const uint32_t midnight = w.Append(Closed(1, 1, 0, 0, 0, "Магазин", "Касса", 1, "c.mp4"));
  ArchiveEntry entry;
  Fill(w, &entry);
  EXPECT_EQ(Rows(Filter("", "01.01.2024", true), &entry), (Positions{midnight}));
  EXPECT_EQ(Rows(Filter("", "01.01.2024 00", true), &entry), (Positions{}));
  EXPECT_EQ(Rows(Filter("", "01.01 00:00:00", true), &entry), (Positions{midnight}));
}

// In AND mode an empty first filter counts as passed and in OR mode as failed, so with only the
// second filter set both reduce to whether that filter matches.
TEST_F(ArchiveListTest, AndWithOnlyTheSecondFilterEqualsOrWithOnlyIt) {
  for (const char* text : {"склад", "2024", "07.03", "вход", "Подъезд", "x", "9"}) {
    EXPECT_EQ(Rows(Filter("", text, true), &entry_), Rows(Filter("", text, false), &entry_))
        << text;
  }
}

// The index is exactly the year header, so the scan finds no entry; the grid count is 0 + 1 = 1,
// raised to the minimum of 2, and row 1 cannot be read.
TEST(ArchiveListEdge, IndexWithOnlyItsHeaderGivesOneBlankRow) {
  ArchiveWriter w(2024);
  ArchiveEntry entry;
  Fill(w, &entry);
  RebuildArchiveRows(Filter("", "", true), &entry);
  EXPECT_TRUE(entry.archive_rows.empty());
  EXPECT_EQ(ArchiveGridRowCount(entry), 2);
  ArchiveRowView row;
  EXPECT_FALSE(ReadArchiveRow(entry, 1, &row));
}

// Each case replaces only the index and keeps the records and pool. The empty and two-byte indexes
// fail the header read, and kinds 2 and 7 fail the year-kind check, so Scan returns before it
// reserves anything.
TEST(ArchiveListEdge, DamagedIndexesListNothingAndReadNothingOutside) {
  ArchiveWriter w(2024);
  w.Append(Closed(3, 7, 14, 5, 9, "Склад №5", "Подъезд 2", 1, "a.mp4"));
  struct Case {
    const char* what;
    std::string index;
  };
  std::string kind2 = w.index();
  // Byte 0 of the index is the kind byte, as ReferenceRows reads it.
  kind2[0] = 2;
  std::string kind7 = w.index();
  kind7[0] = 7;
  const Case cases[] = {
      {"empty", ""},
      {"header cut short", w.index().substr(0, 2)},
      {"kind 2", kind2},
      {"kind 7", kind7},
  };
  for (const Case& c : cases) {
    ArchiveEntry entry;
    Fill(w, &entry);
    entry.index = c.index;
    RebuildArchiveRows(Filter("", "", true), &entry);
    EXPECT_TRUE(entry.archive_rows.empty()) << c.what;
  }
}

TEST(ArchiveListEdge, BadEntriesAreSkippedOneByOne) {
  ArchiveWriter w(2024);
  const uint32_t good1 = w.Append(Closed(3, 7, 14, 5, 9, "Склад №5", "Подъезд 2", 1, "a.mp4"));
  // After the append, good1's event is the last kArchiveEventSize bytes of the record file; this
  // offset is used later to point a second index entry at it.
  const size_t record_of_good = w.records().size() - kArchiveEventSize;
  // Appends a raw index entry (marker, type 96, then a record offset) with no record written
  // behind it, so the offset alone decides whether the entry survives.
  auto entry_with_offset = [&](int32_t offset) {
    PutU8(&w.index(), kArchiveEntryMarker);
    PutU16(&w.index(), kCameraEventType);
    PutI32(&w.index(), offset);
  };
  // A record whose path offset lies outside the pool: no path, not listed.
  ArchiveEventFields no_pool = Closed(3, 8, 1, 1, 1, "Склад", "К", 1, "b.mp4");
  w.Append(no_pool);
  // Points the recording-path offset of the last compact record past the end of the pool, so the
  // path reads as empty and the event is skipped.
  PatchU32(&w.records(), w.records().size() - kCompactRecordSize + kCompactRecordingText,
           0x7FFFFFFFu);
  // A record whose object offset is negative: listed, with an empty object.
  const uint32_t empty_object = w.Append(Closed(3, 9, 1, 1, 1, "Склад", "К", 1, "c.mp4"));
  // Makes the object offset negative, which reads as the empty text; the event is still listed
  // because only the path must be non-empty.
  PatchU32(&w.records(), w.records().size() - kCompactRecordSize + kCompactObjectText, 0x80000000u);
  entry_with_offset(-1);                                        // before the file
  entry_with_offset(static_cast<int32_t>(w.records().size()));  // at its end
  entry_with_offset(static_cast<int32_t>(w.records().size() - kArchiveEventSize + 1));  // runs past
  entry_with_offset(INT32_MAX);
  // Garbage between entries: the scan finds the next marker.
  w.index() += std::string("\x01\x02\x03", 3);
  // The same record twice is listed twice.
  entry_with_offset(static_cast<int32_t>(record_of_good));
  // The entry just appended is the last kArchiveEntrySize bytes of the index, so its position is
  // the size minus one entry.
  const uint32_t again = static_cast<uint32_t>(w.index().size() - kArchiveEntrySize);
  // A cut-off entry at the end (the tail is still arriving).
  w.index() += std::string("\xFF\x60\x00\x00", 4);

  ArchiveEntry entry;
  Fill(w, &entry);
  // Of the eight whole entries only three survive: good1, empty_object and the second entry for
  // good1's record. The garbage bytes are passed by the marker search, and the cut-off tail ends
  // the scan.
  EXPECT_EQ(Rows(Filter("", "", true), &entry), (Positions{good1, empty_object, again}));
  ArchiveRowView row;
  ASSERT_TRUE(ReadArchiveRow(entry, 2, &row));
  EXPECT_TRUE(row.object.empty());
  // The object filter does not match the empty object, the date filter does.
  EXPECT_EQ(Rows(Filter("склад", "", true), &entry), (Positions{good1, again}));
  // "09.03" matches only empty_object's date (9 March); good1 is on 07.03, so the date filter
  // still reaches an event whose object is empty.
  EXPECT_EQ(Rows(Filter("09.03", "", true), &entry), (Positions{empty_object}));
}

TEST(ArchiveListEdge, ImpossibleTimesSkipOnlyTheirEvent) {
  // 2023 is not a leap year, so 29 February fails along with each out-of-range field; only the
  // 28.02 23:59:59 event remains.
  ArchiveWriter w(2023);
  const struct {
    int month, day, hour, minute, second;
  } bad[] = {{13, 1, 0, 0, 0}, {0, 1, 0, 0, 0},  {2, 29, 0, 0, 0}, {4, 31, 0, 0, 0},
             {1, 0, 0, 0, 0},  {1, 1, 24, 0, 0}, {1, 1, 0, 60, 0}, {1, 1, 0, 0, 60}};
  for (const auto& t : bad)
    w.Append(Closed(t.month, t.day, t.hour, t.minute, t.second, "O", "C", 1, "p"));
  const uint32_t good = w.Append(Closed(2, 28, 23, 59, 59, "O", "C", 1, "p"));
  ArchiveEntry entry;
  Fill(w, &entry);
  EXPECT_EQ(Rows(Filter("", "", true), &entry), (Positions{good}));
}

TEST(ArchiveDateText, MatchesTheSystemDefaultRendering) {
  const ArchiveEventTime times[] = {{2024, 3, 7, 14, 5, 9},
                                    {2024, 1, 1, 0, 0, 0},
                                    {2024, 2, 29, 0, 0, 1},
                                    {999, 12, 31, 23, 59, 59},
                                    {9999, 12, 31, 0, 0, 0}};
  for (const ArchiveEventTime& t : times) {
    ASSERT_TRUE(IsValidArchiveEventTime(t));
    CalendarFields f{t.year, t.month, t.day, t.hour, t.minute, t.second, 0};
    DateTime dt = 0;
    ASSERT_TRUE(EncodeDateTime(f, &dt));
    ArchiveDateTexts texts;
    FormatArchiveDateTexts(t, &texts);
    // The long text must equal the platform's default date-time text for the same instant, and the
    // short text its first five characters plus the long time.
    EXPECT_EQ(texts.long_text(), FormatDateTimeDefault(dt));
    EXPECT_EQ(std::string(texts.short_text()),
              FormatDateTimeDefault(dt).substr(0, 5) + " " + FormatLongTime(dt));
  }
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

// The list as the plain rule states it, with no shortcuts: every text
// formatted and searched for every event.
std::vector<uint32_t> ReferenceRows(const ArchiveFilter& f, const ArchiveEntry& e) {
  std::vector<uint32_t> rows;
  // A year index starts with kind byte 1 and a 16-bit year, read here by hand instead of through
  // the header reader.
  if (e.index.size() < 3 || e.index[0] != 1) return rows;
  const int year = DecodeU16(e.index.data() + 1);
  // Walks fixed entry-size steps without checking for a marker, so it agrees with Scan only on
  // indexes whose entries are packed back to back, as the generated archive is.
  for (size_t p = 3; p + kArchiveEntrySize <= e.index.size(); p += kArchiveEntrySize) {
    const int64_t off = DecodeI32(e.index.data() + p + 3);
    // Widening to int64 keeps off + kArchiveEventSize from wrapping for offsets near INT32_MAX.
    if (off < 0 ||
        off + static_cast<int64_t>(kArchiveEventSize) > static_cast<int64_t>(e.records.size()))
      continue;
    if (DecodeU16(e.index.data() + p + 1) != 96) continue;
    // The event is a five-byte time prefix followed by the compact record, whose fields are read
    // at fixed offsets: object 4, camera 16, workstation 24, path 28, listed byte 33.
    const char* pre = e.records.data() + off;
    const char* r = pre + 5;
    if (r[33] != 1 || ArchivePoolText(e.pool, DecodeI32(r + 28)).empty()) continue;
    const int32_t ws = DecodeI32(r + 24);
    if (ws != 0 && ws != f.video_place) continue;
    CalendarFields cf{year, pre[0], pre[1], pre[2], pre[3], pre[4], 0};
    DateTime dt = 0;
    // EncodeDateTime's rejection of impossible dates takes the place of IsValidArchiveEventTime.
    if (!EncodeDateTime(cf, &dt)) continue;
    const std::string t2 = FormatDateTimeDefault(dt);
    const std::string t1 = t2.substr(0, 5) + " " + FormatLongTime(dt);
    const std::string_view o = ArchivePoolText(e.pool, DecodeI32(r + 4));
    const std::string_view c = ArchivePoolText(e.pool, DecodeI32(r + 16));
    // Searches all four texts for every event, with no cache and no lookup order, so any shortcut
    // in Scan that changes a result shows up as a difference.
    auto match = [&](const std::string& t) {
      return !t.empty() && (FindTextNoCase(t, o, 1) || FindTextNoCase(t, c, 1) ||
                            FindTextNoCase(t, t1, 1) || FindTextNoCase(t, t2, 1));
    };
    const bool m1 = match(f.text1), m2 = match(f.text2);
    bool listed = true;
    // With both filters empty, listed stays true whatever and_mode is.
    if (!f.text1.empty() || !f.text2.empty()) {
      listed = f.and_mode ? (f.text1.empty() || m1) && (f.text2.empty() || m2) : m1 || m2;
    }
    if (listed) rows.push_back(static_cast<uint32_t>(p));
  }
  return rows;
}

TEST(ArchiveListReference, ManyTextsAndFiltersAgreeWithThePlainRule) {
  // A fixed seed makes the generated archive the same on every run, so a failure can be repeated.
  std::mt19937 random(20240307);
  ArchiveWriter w(2024);
  // More distinct texts than the match cache has slots.
  for (int i = 0; i < 5000; ++i) {
    const int month = 1 + static_cast<int>(random() % 13);  // 13 now and then
    w.Append(Closed(month, 1 + random() % 31, random() % 24, random() % 60, random() % 60,
                    "Склад №" + std::to_string(random() % 20000),
                    "Камера " + std::to_string(random() % 300) + (random() % 2 ? " вход" : ""),
                    static_cast<int32_t>(random() % 3), random() % 10 ? "p.mp4" : ""));
  }
  ArchiveEntry entry;
  Fill(w, &entry);
  // The texts include a lone space, digits that span date fields and partial dates, so matches
  // fall on the object, camera, short and long date texts; 15 × 15 pairs in two modes make 450
  // comparisons.
  const char* texts[] = {
      "",   "склад №12", "вход", "07.03", "2024", "03.2024 1",      "03 1",    " ",
      ":0", "1 2 3",     "нет",  "4:05",  "9 0",  ".2024 00:00:00", "23:59:59"};
  for (const char* t1 : texts) {
    for (const char* t2 : texts) {
      for (bool and_mode : {true, false}) {
        const ArchiveFilter f = Filter(t1, t2, and_mode, 1);
        EXPECT_EQ(Rows(f, &entry), ReferenceRows(f, entry))
            << t1 << " / " << t2 << (and_mode ? " AND" : " OR");
      }
    }
  }
}

}  // namespace
}  // namespace korvel
