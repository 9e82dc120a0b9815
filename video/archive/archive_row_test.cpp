/*
 * Tests the grid-row side of the archive list: the time, object and camera cells of a row, the
 * recheck of a row against arrays that changed after the rebuild, and the play-button state
 * SelectArchiveRow derives from the recording path. Each test writes its archive with
 * ArchiveWriter, copies it in with Fill and rebuilds the list before reading rows.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "video/archive/archive_test_fixture.h"

namespace korvel {
namespace {

using archive_test::Closed;
using archive_test::Fill;
using archive_test::Filter;

TEST(ArchiveRow, DrawsTimeObjectAndCameraWithWorkstation) {
  ArchiveWriter w(2024);
  w.Append(Closed(3, 7, 14, 5, 9, "Склад №5", "Подъезд 2", 1, "storage/a.mp4"));
  ArchiveEventFields no_suffix = Closed(11, 10, 0, 0, 0, "Офис", "Вход", 0, "storage/b.mp4");
  // Flag 1 leaves out the " АРМ №" suffix, which is added only when the flag byte is 0.
  no_suffix.flag = 1;
  w.Append(no_suffix);
  ArchiveEntry entry;
  Fill(w, &entry);
  RebuildArchiveRows(Filter("", "", true), &entry);

  ArchiveRowView row;
  ASSERT_TRUE(ReadArchiveRow(entry, 1, &row));
  EXPECT_EQ(ArchiveRowTimeText(row), "07.03 14:05:09");
  // The views are Windows-1251 bytes from the pool, so they are converted before they are compared
  // with UTF-8 literals.
  EXPECT_EQ(Cp1251ToUtf8(row.object), "Склад №5");
  EXPECT_EQ(Cp1251ToUtf8(ArchiveRowCameraText(row)), "Подъезд 2 АРМ №1");
  EXPECT_EQ(Cp1251ToUtf8(row.recording_path), "storage/a.mp4");

  ASSERT_TRUE(ReadArchiveRow(entry, 2, &row));
  EXPECT_EQ(ArchiveRowTimeText(row), "10.11 00:00:00");
  EXPECT_EQ(Cp1251ToUtf8(ArchiveRowCameraText(row)), "Вход");

  EXPECT_EQ(ArchiveColumnTitle(0), "Дата время");
  EXPECT_EQ(ArchiveColumnTitle(1), "Объект");
  EXPECT_EQ(ArchiveColumnTitle(2), "Камера");
}

TEST(ArchiveRow, EveryAccessRechecksTheRowAgainstTheArrays) {
  ArchiveWriter w(2024);
  w.Append(Closed(3, 7, 14, 5, 9, "Склад №5", "Подъезд 2", 1, "a.mp4"));
  w.Append(Closed(3, 8, 14, 5, 9, "Склад №5", "Подъезд 2", 1, "b.mp4"));
  ArchiveEntry entry;
  Fill(w, &entry);
  RebuildArchiveRows(Filter("", "", true), &entry);
  ASSERT_EQ(entry.archive_rows.size(), 2u);
  ArchiveRowView row;
  // Row 0 is the header row, -1 lies below the range, 3 lies past the two listed rows, and
  // INT32_MAX is the largest row number.
  for (int r : {0, -1, 3, INT32_MAX}) EXPECT_FALSE(ReadArchiveRow(entry, r, &row)) << r;

  // The arrays change under the list (a chunk emptied or cut them).
  ArchiveEntry cut;
  Fill(w, &cut);
  // cut keeps the old list while its arrays are changed, as when the arrays change between a
  // rebuild and a repaint.
  cut.archive_rows = entry.archive_rows;
  // Dropping the last index byte leaves the second entry incomplete, so row 2 and its selection
  // fail while row 1 still reads.
  cut.index.resize(cut.index.size() - 1);  // the second entry is cut off
  EXPECT_TRUE(ReadArchiveRow(cut, 1, &row));
  EXPECT_FALSE(ReadArchiveRow(cut, 2, &row));
  EXPECT_EQ(SelectArchiveRow(cut, 2, "/"), PlayButtonState::kDisabled);
  cut.records.resize(kArchiveEventSize - 1);  // the first record is cut off
  EXPECT_FALSE(ReadArchiveRow(cut, 1, &row));
  cut.index.clear();
  EXPECT_FALSE(ReadArchiveRow(cut, 1, &row));
  EXPECT_EQ(SelectArchiveRow(cut, 1, "/"), PlayButtonState::kDisabled);
  // A position that no longer starts an entry.
  cut.index = w.index();
  // Position 1 lies inside the year header rather than at an entry's marker.
  cut.archive_rows = {1};
  EXPECT_FALSE(ReadArchiveRow(cut, 1, &row));
}

class ArchiveSelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's with a new folder's name; storage/dir.mp4 is made a directory so
    // that a path naming it fails the regular-file check.
    char tmpl[] = "/tmp/korvel_archive_select_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/storage/2024/03/07");
    std::ofstream(dir_ + "/storage/2024/03/07/Склад-1.mp4") << "x";
    std::filesystem::create_directories(dir_ + "/storage/dir.mp4");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(ArchiveSelectTest, PlayFollowsTheRecordingFile) {
  ArchiveWriter w(2024);
  const std::string absolute = dir_ + "/storage/2024/03/07/Склад-1.mp4";
  w.Append(Closed(3, 7, 1, 0, 0, "O", "C", 1, "storage/2024/03/07/Склад-1.mp4"));  // relative
  w.Append(Closed(3, 7, 2, 0, 0, "O", "C", 1, absolute));
  w.Append(Closed(3, 7, 3, 0, 0, "O", "C", 1, "storage/missing.mp4"));
  w.Append(Closed(3, 7, 4, 0, 0, "O", "C", 1, "storage/dir.mp4"));
  w.Append(Closed(3, 7, 5, 0, 0, "O", "C", 1, "rtsp://10.0.0.1/" + absolute));
  ArchiveEntry entry;
  Fill(w, &entry);
  RebuildArchiveRows(Filter("", "", true), &entry);
  ASSERT_EQ(entry.archive_rows.size(), 5u);
  // Row 2's absolute path ignores base_dir, so "/nowhere" still finds it; row 5 fails as a URL
  // although it contains that same path, and row 6 lies past the five listed rows.
  EXPECT_EQ(SelectArchiveRow(entry, 1, dir_), PlayButtonState::kEnabled);
  EXPECT_EQ(SelectArchiveRow(entry, 2, "/nowhere"), PlayButtonState::kEnabled);
  EXPECT_EQ(SelectArchiveRow(entry, 3, dir_), PlayButtonState::kDisabled);
  EXPECT_EQ(SelectArchiveRow(entry, 4, dir_), PlayButtonState::kDisabled);
  EXPECT_EQ(SelectArchiveRow(entry, 5, dir_), PlayButtonState::kDisabled);
  EXPECT_EQ(SelectArchiveRow(entry, 6, dir_), PlayButtonState::kDisabled);
  // The file to play is the UTF-8 path on disk.
  EXPECT_EQ(LocalRecordingFile(Utf8ToCp1251(absolute), "/x"), absolute);
  EXPECT_EQ(LocalRecordingFile(Utf8ToCp1251("storage/2024/03/07/Склад-1.mp4"), dir_ + "/"),
            absolute);

  // An entry of another type leaves the button as it is.
  ArchiveEventFields other = Closed(3, 7, 6, 0, 0, "O", "C", 1, absolute);
  other.type = 97;
  // Append returns the new entry's index position, which becomes the only listed row. Fill copies
  // the arrays again so that the position exists. The type check comes before the record read, so
  // the result is kKeep.
  entry.archive_rows = {static_cast<uint32_t>(w.Append(other))};
  Fill(w, &entry);
  EXPECT_EQ(SelectArchiveRow(entry, 1, dir_), PlayButtonState::kKeep);
  entry.archive_rows.clear();
  EXPECT_EQ(SelectArchiveRow(entry, 1, dir_), PlayButtonState::kDisabled);
}

}  // namespace
}  // namespace korvel
