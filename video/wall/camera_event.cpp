/*
 * Turns one camera tile event into the wire records that journal it and hands them to a
 * CameraEventSink. SendCameraEvent shifts the local time by the sink's server clock offset.
 * BuildCameraEventRecords fills one CameraEventRecord from the tile and encodes it once per
 * archive, and the sink posts each record before the poll is advanced. CameraEventText and
 * CameraEventCarriesFile pick the fields that depend on the kind, and SecondYearArchiveOn reads
 * the archive flag from a server settings block.
 */
#include "video/wall/camera_event.h"

#include <cstdio>

#include "link/wire/camera_event_record.h"
#include "platform/codepage.h"
#include "platform/tick.h"

namespace korvel {

namespace ce = camera_event;

std::string CameraEventText(CameraEventKind kind, bool recording) {
  std::string_view utf8;
  // Three kinds share the started text, and only kLost ignores the recording flag; the text is
  // written in UTF-8 and converted to Windows-1251 on return.
  switch (kind) {
    case CameraEventKind::kPreviewStarted:
    case CameraEventKind::kRecordingStarted:
    case CameraEventKind::kReconnected:
      utf8 = recording ? "Просмотр и запись камеры запущен" : "Просмотр камеры запущен";
      break;
    case CameraEventKind::kLost:
      utf8 = "Потеря связи с камерой";
      break;
    case CameraEventKind::kClosed:
      utf8 = recording ? "Просмотр и запись камеры закончены" : "Просмотр камеры закончен";
      break;
  }
  return Utf8ToCp1251(utf8);
}

bool CameraEventCarriesFile(CameraEventKind kind) {
  return kind == CameraEventKind::kLost || kind == CameraEventKind::kClosed;
}

std::vector<std::string> BuildCameraEventRecords(const TileRecord& tile, CameraEventKind kind,
                                                 DateTime event_time, int32_t video_place,
                                                 bool second_year_archive) {
  CalendarFields when;
  // A time that does not decode yields no records, so SendCameraEvent posts nothing for it.
  if (!DecodeDateTime(event_time, &when)) return {};
  char year[8];
  char day[16];
  // Zero-padded to four digits: 1 January 2025 gives "2025" and "20250101".
  std::snprintf(year, sizeof year, "%04d", when.year);
  std::snprintf(day, sizeof day, "%04d%02d%02d", when.year, when.month, when.day);

  CameraEventRecord r;
  r.archive = std::string("vi8_") + year;
  r.operation = ce::kOperationYear;
  r.event_time = event_time;
  r.object_number = tile.n_obj;
  r.object_name = tile.nameobj;
  r.event_text = CameraEventText(kind, tile.recording);
  r.camera_name = tile.name;
  r.camera_url = tile.url;
  // Other kinds leave recording_file at its default, so started and reconnected records carry no
  // path.
  if (CameraEventCarriesFile(kind)) r.recording_file = tile.recording_file;
  r.workstation = video_place;
  r.listed = kind == CameraEventKind::kClosed ? 1 : 0;

  // The single record r is reused, and only archive and operation change between encodings, so all
  // records of one event share every other byte; vi8, si8, sk8 is also the sending order.
  std::vector<std::string> records;
  records.push_back(BuildCameraEventRecord(r));
  if (second_year_archive) {
    r.archive = std::string("si8_") + year;
    records.push_back(BuildCameraEventRecord(r));
  }
  r.archive = std::string("sk8_") + day;
  r.operation = ce::kOperationDay;
  records.push_back(BuildCameraEventRecord(r));
  return records;
}

bool SecondYearArchiveOn(std::string_view settings_block) {
  // The index must lie inside the block: a block of 386 bytes ends at index 385 and gives false.
  if (settings_block.size() <= ce::kSecondYearArchiveByte) return false;
  return FlagBit(static_cast<uint8_t>(settings_block[ce::kSecondYearArchiveByte]),
                 ce::kSecondYearArchiveBit);
}

void SendCameraEvent(CameraEventSink& sink, const TileRecord& tile, CameraEventKind kind,
                     int32_t video_place, DateTime local_now) {
  // Archives are named by server time: local 01:00 on 1 January with a one-hour offset names the
  // 2025 archives, and one second more of offset names the 2024 ones.
  const DateTime event_time = local_now - sink.ServerClockOffset();
  for (const std::string& record :
       BuildCameraEventRecords(tile, kind, event_time, video_place, sink.SecondYearArchive())) {
    sink.PostCameraEvent(record);
  }
  // Runs even when no record was built.
  sink.AdvancePoll();
}

}  // namespace korvel
