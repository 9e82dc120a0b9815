// The server's year archives on disk: after a restart the store serves
// exactly what it served before.
#include "msgserver/archive_store.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "link/wire/camera_event_record.h"
#include "tests/support/scratch_folder.h"

namespace korvel::msgserver {
namespace {

// Every event goes to the year archive vi8_2024 with the same time and fields; only the text
// varies, so the tests can append several distinct events.
CameraEventRecord Event(const std::string& text) {
  CameraEventRecord e;
  e.archive = "vi8_2024";
  e.operation = 1;
  e.event_time = 45358.5;  // 07.03.2024 12:00
  e.object_name = "object";
  e.event_text = text;
  e.camera_name = "cam1";
  e.camera_url = "rtsp://127.0.0.1:8554/cam1";
  e.recording_file = "storage/a.mp4";
  e.listed = 1;
  return e;
}

struct Served {
  std::string pool, records, index;
};

// Returns the three in-memory files the store would serve. If Find returns nullptr (the archive
// has no entries past its header yet), it returns three empty strings.
Served Serve(ArchiveStore* store) {
  const ArchiveWriter* a = store->Find("vi8_2024");
  if (a == nullptr) return {};
  return {a->pool(), a->records(), a->index()};
}

// What a run that crashed while it wrote its first event may leave: the
// texts and the record written, the index missing or cut short.
struct LeftIndex {
  const char* name;
  bool present;
  std::string bytes;
};

// Lets gtest print the parameter by its name in test output.
void PrintTo(const LeftIndex& left, std::ostream* os) { *os << left.name; }

class ArchiveStoreRestart : public ::testing::TestWithParam<LeftIndex> {};

// The 300 'p' and 500 'r' bytes play the texts and record of a crashed run. Because the index is
// missing or not whole, Open starts with every disk count at 0. Flush then empties each file
// before writing, so after one event each file on disk equals its memory copy exactly.
TEST_P(ArchiveStoreRestart, FilesLeftWithoutTheirIndexAreReplacedByTheNextEvent) {
  ScratchFolder folder("korvel_archive_store_");
  ASSERT_TRUE(folder.Write("vi8_2024.fm8", std::string(300, 'p')));
  ASSERT_TRUE(folder.Write("vi8_2024.fp8", std::string(500, 'r')));
  if (GetParam().present) ASSERT_TRUE(folder.Write("vi8_2024.fz8", GetParam().bytes));

  Served before;
  {
    ArchiveStore store(folder.path().string());
    std::string error;
    const CameraEventRecord e = Event("start");
    ASSERT_TRUE(store.Append(e, BuildCameraEventRecord(e), &error)) << error;
    before = Serve(&store);
  }
  // Checks that Find saw an entry, so the comparisons below do not pass on empty strings.
  ASSERT_FALSE(before.index.empty());
  EXPECT_EQ(folder.Read("vi8_2024.fm8"), before.pool);
  EXPECT_EQ(folder.Read("vi8_2024.fp8"), before.records);
  EXPECT_EQ(folder.Read("vi8_2024.fz8"), before.index);

  // A fresh store reopens the archive from disk when Find first asks for it, without creating it.
  ArchiveStore restarted(folder.path().string());
  const Served after = Serve(&restarted);
  EXPECT_EQ(after.pool, before.pool);
  EXPECT_EQ(after.records, before.records);
  EXPECT_EQ(after.index, before.index);
}

INSTANTIATE_TEST_SUITE_P(
    All, ArchiveStoreRestart,
    ::testing::Values(LeftIndex{"Missing", false, ""}, LeftIndex{"Empty", true, ""},
                      LeftIndex{"CutInItsHeader", true, std::string("\x01\xe8", 2)}),
    [](const auto& info) { return std::string(info.param.name); });

// Three events are written, the store is dropped, and a new store must serve the same bytes. A
// fourth event must then extend the records and index and not replace them.
TEST(ArchiveStore, ArchiveOnDiskIsServedAsBeforeAndGrowsAfterARestart) {
  ScratchFolder folder("korvel_archive_store_");
  Served before;
  {
    ArchiveStore store(folder.path().string());
    std::string error;
    for (const char* text : {"start", "lost", "closed"}) {
      const CameraEventRecord e = Event(text);
      ASSERT_TRUE(store.Append(e, BuildCameraEventRecord(e), &error)) << error;
    }
    before = Serve(&store);
  }
  ArchiveStore restarted(folder.path().string());
  const Served after = Serve(&restarted);
  EXPECT_EQ(after.pool, before.pool);
  EXPECT_EQ(after.records, before.records);
  EXPECT_EQ(after.index, before.index);

  std::string error;
  const CameraEventRecord e = Event("start");
  // After the restart, Open has set the disk counts to the file sizes, so Flush writes only the
  // new tails at those offsets.
  ASSERT_TRUE(restarted.Append(e, BuildCameraEventRecord(e), &error)) << error;
  const Served grown = Serve(&restarted);
  EXPECT_EQ(grown.records.substr(0, before.records.size()), before.records);
  EXPECT_EQ(grown.index.substr(0, before.index.size()), before.index);
  // The files on disk match the grown memory copy, which shows the tails were appended at the
  // right offsets.
  EXPECT_EQ(folder.Read("vi8_2024.fp8"), grown.records);
  EXPECT_EQ(folder.Read("vi8_2024.fz8"), grown.index);
}

}  // namespace
}  // namespace korvel::msgserver
