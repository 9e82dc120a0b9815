/*
 * Tests the camera event records byte by byte: which archives an event writes to and in what
 * order, the text, file, listed flag and tile fields each kind carries, the second year archive
 * flag, and how SendCameraEvent names archives by server time. Records are read back at fixed
 * offsets with the platform decoders. RecordingSink stands in for the link: it keeps what is
 * posted and counts poll advances.
 */
#include "video/wall/camera_event.h"

#include <gtest/gtest.h>

#include "platform/byte_io.h"
#include "platform/codepage.h"
#include "platform/counted_text.h"
#include "video/wall/recording_camera_event_sink.h"

namespace korvel {
namespace {

namespace ce = camera_event;

// The decoder gets capacity + 1 bytes, which matches the layout: the 255-character slots sit 256
// apart at 431, 687, 943 and 1199, and byte 31, just after the 30-character archive name, holds
// the operation.
std::string Slot(const std::string& record, size_t offset, size_t capacity) {
  return DecodeSlotText(record.data() + offset, capacity + 1);
}

// Names are Windows-1251 bytes, compared slot by slot; the recording file path holds the object
// and camera names like a real recording.
TileRecord Tile(bool recording) {
  TileRecord t;
  t.n_obj = 1234;
  t.name = Utf8ToCp1251("Подъезд 2");
  t.url = "rtsp://10.0.0.5:554/stream1";
  t.nameobj = Utf8ToCp1251("Склад №5");
  t.recording = recording;
  t.recording_file = Utf8ToCp1251("storage/2025/1/1/Склад №5-Подъезд 2-00-00-00.mp4");
  return t;
}

DateTime Jan1st2025Midnight() {
  DateTime dt = 0;
  // EXPECT_TRUE flags an encoding failure, which would otherwise leave dt at 0.
  EXPECT_TRUE(EncodeDateTime({2025, 1, 1, 0, 0, 0, 0}, &dt));
  return dt;
}

TEST(CameraEventRecords, TwoMessagesWithoutTheSecondYearArchive) {
  const auto records = BuildCameraEventRecords(Tile(true), CameraEventKind::kPreviewStarted,
                                               Jan1st2025Midnight(), 2, false);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Slot(records[0], 0, 30), "vi8_2025");
  // Byte 31 is the operation: 1 for the year archive, 3 for the day archive.
  EXPECT_EQ(records[0][31], 1);
  EXPECT_EQ(Slot(records[1], 0, 30), "sk8_20250101");
  EXPECT_EQ(records[1][31], 3);
  // Apart from name and operation the two are the same bytes.
  EXPECT_EQ(records[0].substr(32), records[1].substr(32));
  // video_place, passed as 2, is stored as a 32-bit integer at offset 1455, right after the
  // 256-byte slot at 1199.
  EXPECT_EQ(DecodeI32(records[0].data() + 1455), 2);
}

TEST(CameraEventRecords, ThreeMessagesInOrderWithTheSecondYearArchive) {
  const auto records =
      BuildCameraEventRecords(Tile(false), CameraEventKind::kLost, Jan1st2025Midnight(), 1, true);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(Slot(records[0], 0, 30), "vi8_2025");
  // The si8 record comes between vi8 and sk8 and uses the year operation as well.
  EXPECT_EQ(Slot(records[1], 0, 30), "si8_2025");
  EXPECT_EQ(records[1][31], 1);
  EXPECT_EQ(Slot(records[2], 0, 30), "sk8_20250101");
  EXPECT_EQ(records[2][31], 3);
}

// One expected row: the text in UTF-8, whether the recording file slot is filled, and the listed
// byte.
struct KindCase {
  CameraEventKind kind;
  bool recording;
  const char* text;
  bool carries_file;
  int listed;
};

class CameraEventKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(CameraEventKinds, TextFileAndListedFlag) {
  const KindCase& c = GetParam();
  const TileRecord tile = Tile(c.recording);
  const auto records = BuildCameraEventRecords(tile, c.kind, Jan1st2025Midnight(), 1, false);
  ASSERT_EQ(records.size(), 2u);
  // Both records must carry the same fields, since only name and operation differ between them.
  for (const std::string& r : records) {
    EXPECT_EQ(Cp1251ToUtf8(Slot(r, 431, 255)), c.text);
    EXPECT_EQ(Slot(r, 1199, 255), c.carries_file ? tile.recording_file : "");
    EXPECT_EQ(r[1460], c.listed);
    EXPECT_EQ(Slot(r, 46, 255), tile.nameobj);
    EXPECT_EQ(Slot(r, 687, 255), tile.name);
    EXPECT_EQ(Slot(r, 943, 255), tile.url);
    EXPECT_EQ(DecodeI32(r.data() + 42), 1234);
    // The 16-bit value at offset 40 is the same for every kind and tile.
    EXPECT_EQ(DecodeU16(r.data() + 40), 96);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, CameraEventKinds,
    ::testing::Values(
        KindCase{CameraEventKind::kPreviewStarted, true, "Просмотр и запись камеры запущен", false,
                 0},
        KindCase{CameraEventKind::kPreviewStarted, false, "Просмотр камеры запущен", false, 0},
        KindCase{CameraEventKind::kRecordingStarted, true, "Просмотр и запись камеры запущен",
                 false, 0},
        KindCase{CameraEventKind::kRecordingStarted, false, "Просмотр камеры запущен", false, 0},
        KindCase{CameraEventKind::kLost, true, "Потеря связи с камерой", true, 0},
        KindCase{CameraEventKind::kLost, false, "Потеря связи с камерой", true, 0},
        KindCase{CameraEventKind::kReconnected, true, "Просмотр и запись камеры запущен", false, 0},
        KindCase{CameraEventKind::kReconnected, false, "Просмотр камеры запущен", false, 0},
        KindCase{CameraEventKind::kClosed, true, "Просмотр и запись камеры закончены", true, 1},
        KindCase{CameraEventKind::kClosed, false, "Просмотр камеры закончен", true, 1}));

TEST(CameraEventRecords, ClosedWithRecordingOffCarriesAnEmptyPath) {
  TileRecord tile = Tile(false);
  // With an empty recording_file the file slot's first byte is zero, and kClosed still sets
  // listed.
  tile.recording_file.clear();
  const auto records =
      BuildCameraEventRecords(tile, CameraEventKind::kClosed, Jan1st2025Midnight(), 1, false);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0][1199], 0);
  EXPECT_EQ(records[0][1460], 1);
  EXPECT_EQ(Cp1251ToUtf8(Slot(records[0], 431, 255)), "Просмотр камеры закончен");
}

TEST(CameraEventRecords, UndecodableTimeSendsNothing) {
  // 1e12 does not decode, so the builder returns no record at all.
  EXPECT_TRUE(
      BuildCameraEventRecords(Tile(true), CameraEventKind::kClosed, 1e12, 1, false).empty());
}

TEST(SecondYearArchive, Bit5OfByte386) {
  std::string block(512, '\0');
  EXPECT_FALSE(SecondYearArchiveOn(block));
  block[386] = 0x20;
  EXPECT_TRUE(SecondYearArchiveOn(block));
  // 0xDF has every bit set except 0x20, so it reads false.
  block[386] = static_cast<char>(0xDF);
  EXPECT_FALSE(SecondYearArchiveOn(block));
  // A block of exactly 386 bytes has no index 386, so even all-ones bytes give false.
  EXPECT_FALSE(SecondYearArchiveOn(std::string(386, '\xff')));
}

TEST(SendCameraEvent, ServerTimeNamesTheArchivesAndThePollAdvances) {
  RecordingSink sink;
  // Local clock one hour ahead of the server: local 01:00 on 1 January is
  // server midnight of that day.
  sink.offset = 1.0 / 24;
  SendCameraEvent(sink, Tile(true), CameraEventKind::kClosed, 1, Jan1st2025Midnight() + 1.0 / 24);
  ASSERT_EQ(sink.posted.size(), 2u);
  EXPECT_EQ(Slot(sink.posted[0], 0, 30), "vi8_2025");
  EXPECT_EQ(Slot(sink.posted[1], 0, 30), "sk8_20250101");
  // The event time at offset 32 is local time minus the offset, which here is server midnight.
  EXPECT_NEAR(DecodeF64(sink.posted[0].data() + 32), Jan1st2025Midnight(), 1e-9);
  // One advance per event, after both posts.
  EXPECT_EQ(sink.advances, 1);

  // The same local time with no offset is still 2025; one second earlier on
  // the server is the previous year.
  RecordingSink behind;
  // One hour plus one second, so the server time is 23:59:59 on 31 December 2024.
  behind.offset = 1.0 / 24 + 1.0 / 86400;
  SendCameraEvent(behind, Tile(true), CameraEventKind::kClosed, 1, Jan1st2025Midnight() + 1.0 / 24);
  ASSERT_EQ(behind.posted.size(), 2u);
  EXPECT_EQ(Slot(behind.posted[0], 0, 30), "vi8_2024");
  EXPECT_EQ(Slot(behind.posted[1], 0, 30), "sk8_20241231");
}

}  // namespace
}  // namespace korvel
