// The 1461-byte camera event record (`msgCameraEvent`, layout in
// camera_event_format.h): the program builds it for every tile event, the
// message server reads it and journals it. Pure functions; safe from any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/wire/camera_event_format.h"
#include "platform/date_time.h"

namespace korvel {

// The fields of one record. Texts are Windows-1251 bytes.
struct CameraEventRecord {
  std::string archive;      // archive name: "vi8_yyyy", "si8_yyyy" or "sk8_yyyymmdd"
  uint8_t operation = 0;    // camera_event::kOperationYear or kOperationDay
  DateTime event_time = 0;  // server time
  uint16_t event_type = camera_event::kEventType;
  int32_t object_number = 0;  // the tile's n_obj
  std::string object_name;    // nameobj
  std::string spare_text;     // unused by the program: empty
  std::string event_text;
  std::string camera_name;
  std::string camera_url;
  std::string recording_file;  // "lost" and "closed" only
  int32_t workstation = 0;     // VideoPlace
  uint8_t flag = 0;
  uint8_t listed = 0;  // 1 for "closed"
};

// Exactly 1461 bytes: every field at its offset, each text cut to its slot
// and padded with zeros.
std::string BuildCameraEventRecord(const CameraEventRecord& record);

// Reads the first 1461 bytes of `payload` (a longer payload's rest is not
// looked at). False, *out unchanged, when it is shorter.
bool ReadCameraEventRecord(std::string_view payload, CameraEventRecord* out);

}  // namespace korvel
