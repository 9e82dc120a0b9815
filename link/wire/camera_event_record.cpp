/*
 * Converts a CameraEventRecord to the 1461-byte wire record and back. The builder appends the
 * fields in layout order, so the order of its Put calls is the layout itself. The reader instead
 * decodes each field at its fixed offset, so one length check up front is all it needs, and any
 * bytes after 1461 are never looked at.
 */
#include "link/wire/camera_event_record.h"

#include "platform/byte_io.h"
#include "platform/counted_text.h"

namespace korvel {

namespace ce = camera_event;

// Reserving kRecordSize up front means appending never reallocates. The length comes from the Put
// calls alone, each name slot taking capacity + 1 bytes, e.g. 31 for the archive name.
std::string BuildCameraEventRecord(const CameraEventRecord& r) {
  std::string out;
  out.reserve(ce::kRecordSize);
  PutNameSlot(&out, r.archive, ce::kArchiveNameCapacity);
  PutU8(&out, r.operation);
  PutF64(&out, r.event_time);
  PutU16(&out, r.event_type);
  PutI32(&out, r.object_number);
  PutNameSlot(&out, r.object_name, ce::kTextCapacity);
  PutNameSlot(&out, r.spare_text, ce::kSpareTextCapacity);
  PutNameSlot(&out, r.event_text, ce::kTextCapacity);
  PutNameSlot(&out, r.camera_name, ce::kTextCapacity);
  PutNameSlot(&out, r.camera_url, ce::kTextCapacity);
  PutNameSlot(&out, r.recording_file, ce::kTextCapacity);
  PutI32(&out, r.workstation);
  PutU8(&out, r.flag);
  PutU8(&out, r.listed);
  return out;
}

// The size check comes before any write to *out, so a refused payload leaves every field as it
// was.
bool ReadCameraEventRecord(std::string_view payload, CameraEventRecord* out) {
  if (payload.size() < ce::kRecordSize) return false;
  const char* p = payload.data();
  // Every slot lies inside the 1461 bytes checked above.
  auto slot = [p](size_t offset, size_t capacity) {
    // capacity + 1 takes in the length byte: for the archive name that is 31 bytes, offsets 0 to
    // 30.
    return DecodeSlotText(p + offset, capacity + 1);
  };
  out->archive = slot(ce::kArchiveNameOffset, ce::kArchiveNameCapacity);
  out->operation = static_cast<uint8_t>(p[ce::kOperationOffset]);
  out->event_time = DecodeF64(p + ce::kEventTimeOffset);
  out->event_type = DecodeU16(p + ce::kEventTypeOffset);
  out->object_number = DecodeI32(p + ce::kObjectNumberOffset);
  out->object_name = slot(ce::kObjectNameOffset, ce::kTextCapacity);
  out->spare_text = slot(ce::kSpareTextOffset, ce::kSpareTextCapacity);
  out->event_text = slot(ce::kEventTextOffset, ce::kTextCapacity);
  out->camera_name = slot(ce::kCameraNameOffset, ce::kTextCapacity);
  out->camera_url = slot(ce::kCameraUrlOffset, ce::kTextCapacity);
  out->recording_file = slot(ce::kRecordingFileOffset, ce::kTextCapacity);
  out->workstation = DecodeI32(p + ce::kWorkstationOffset);
  out->flag = static_cast<uint8_t>(p[ce::kFlagOffset]);
  out->listed = static_cast<uint8_t>(p[ce::kListedOffset]);
  return true;
}

}  // namespace korvel
