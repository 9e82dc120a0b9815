// The camera event record: every field at its offset, texts cut to their
// slots, and what the builder writes the reader reads back.
#include "link/wire/camera_event_record.h"

#include <gtest/gtest.h>

#include "platform/byte_io.h"
#include "platform/counted_text.h"

namespace korvel {
namespace {

namespace ce = camera_event;

// Decodes the slot's text straight from the built bytes (length byte plus capacity bytes), so
// these checks test the offsets without going through ReadCameraEventRecord.
std::string Slot(const std::string& record, size_t offset, size_t capacity) {
  return DecodeSlotText(record.data() + offset, capacity + 1);
}

// Every field except spare_text and flag gets a value other than its default, so each check finds
// that value at its layout offset.
TEST(CameraEventRecord, EveryFieldAtItsOffset) {
  CameraEventRecord f;
  f.archive = "vi8_2025";
  f.operation = 1;
  f.event_time = 45658.5;
  f.object_number = -7;
  f.object_name = "obj";
  f.event_text = "txt";
  f.camera_name = "cam";
  f.camera_url = "rtsp://u";
  f.recording_file = "file.mp4";
  f.workstation = 3;
  f.listed = 1;
  const std::string r = BuildCameraEventRecord(f);
  ASSERT_EQ(r.size(), 1461u);
  // The archive slot's length byte: "vi8_2025" has 8 characters.
  EXPECT_EQ(r[0], 8);
  EXPECT_EQ(Slot(r, ce::kArchiveNameOffset, 30), "vi8_2025");
  EXPECT_EQ(r[31], 1);
  EXPECT_EQ(DecodeF64(r.data() + 32), 45658.5);
  EXPECT_EQ(DecodeU16(r.data() + 40), 96);
  EXPECT_EQ(DecodeI32(r.data() + 42), -7);
  EXPECT_EQ(Slot(r, 46, 255), "obj");
  EXPECT_EQ(Slot(r, 302, 128), "");
  EXPECT_EQ(Slot(r, 431, 255), "txt");
  EXPECT_EQ(Slot(r, 687, 255), "cam");
  EXPECT_EQ(Slot(r, 943, 255), "rtsp://u");
  EXPECT_EQ(Slot(r, 1199, 255), "file.mp4");
  EXPECT_EQ(DecodeI32(r.data() + 1455), 3);
  EXPECT_EQ(r[1459], 0);
  EXPECT_EQ(r[1460], 1);
  // Padding after each text is zero.
  for (size_t i = 1 + 8; i < 31; ++i) EXPECT_EQ(r[i], 0) << i;
  // The spare text was never set, so its whole slot is zero, length byte included: 129 bytes, 302
  // through 430.
  for (size_t i = 302; i < 431; ++i) EXPECT_EQ(r[i], 0) << i;
}

// Texts over capacity are cut: 40 characters become the archive's 30, and 300 become 255. The
// length byte records the cut length, and the next slot still starts at its own offset.
TEST(CameraEventRecord, LongTextsAreCutToTheirSlots) {
  CameraEventRecord f;
  f.archive = std::string(40, 'a');
  f.camera_name = std::string(300, 'n');
  f.camera_url = std::string(300, 'u');
  const std::string r = BuildCameraEventRecord(f);
  ASSERT_EQ(r.size(), 1461u);
  EXPECT_EQ(static_cast<uint8_t>(r[0]), 30);
  EXPECT_EQ(static_cast<uint8_t>(r[687]), 255);
  EXPECT_EQ(Slot(r, 687, 255), std::string(255, 'n'));
  EXPECT_EQ(static_cast<uint8_t>(r[943]), 255);
  EXPECT_EQ(r[943 + 256], 0);  // the recording file slot starts empty
}

// Sets even the fields the program keeps fixed (event type 97, flag 2, a non-empty spare text) to
// show that the reader returns whatever bytes are there. A 255-character camera name fills its
// slot exactly.
TEST(CameraEventRecord, ReadsBackWhatWasBuilt) {
  CameraEventRecord f;
  f.archive = "sk8_20251231";
  f.operation = ce::kOperationDay;
  f.event_time = 46022.999988;
  f.event_type = 97;
  f.object_number = INT32_MIN;
  f.object_name = "\xD1\xEA\xEB\xE0\xE4";  // Windows-1251 bytes pass as they are
  f.spare_text = "spare";
  f.event_text = "txt";
  f.camera_name = std::string(255, 'c');
  f.camera_url = "rtsp://u";
  f.recording_file = "file.mp4";
  f.workstation = 16;
  f.flag = 2;
  f.listed = 1;
  const std::string bytes = BuildCameraEventRecord(f);
  CameraEventRecord r;
  // The appended "tail" checks that bytes past 1461 are ignored.
  ASSERT_TRUE(ReadCameraEventRecord(bytes + "tail", &r));
  EXPECT_EQ(r.archive, f.archive);
  EXPECT_EQ(r.operation, f.operation);
  EXPECT_EQ(r.event_time, f.event_time);
  EXPECT_EQ(r.event_type, f.event_type);
  EXPECT_EQ(r.object_number, f.object_number);
  EXPECT_EQ(r.object_name, f.object_name);
  EXPECT_EQ(r.spare_text, f.spare_text);
  EXPECT_EQ(r.event_text, f.event_text);
  EXPECT_EQ(r.camera_name, f.camera_name);
  EXPECT_EQ(r.camera_url, f.camera_url);
  EXPECT_EQ(r.recording_file, f.recording_file);
  EXPECT_EQ(r.workstation, f.workstation);
  EXPECT_EQ(r.flag, f.flag);
  EXPECT_EQ(r.listed, f.listed);
  // Rebuilding from what was read gives identical bytes, so the round trip loses nothing in either
  // direction.
  EXPECT_EQ(BuildCameraEventRecord(r), bytes);
}

// Every size short by at least one byte is refused, and the preset archive value shows that *out
// is left untouched.
TEST(CameraEventRecord, AShortPayloadIsRefused) {
  const std::string bytes = BuildCameraEventRecord(CameraEventRecord{});
  CameraEventRecord r;
  r.archive = "kept";
  for (size_t size : {size_t{0}, size_t{1}, ce::kRecordSize - 1}) {
    EXPECT_FALSE(ReadCameraEventRecord(std::string_view(bytes).substr(0, size), &r)) << size;
  }
  EXPECT_EQ(r.archive, "kept");
}

}  // namespace
}  // namespace korvel
