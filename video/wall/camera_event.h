// The camera event records that journal one tile event (the record itself:
// link/wire/camera_event_record.h), and where they go. No Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"
#include "video/wall/tile_record.h"

namespace korvel {

namespace camera_event {

// The server settings block byte and bit (mask 0x20, bit number 6 of
// FlagBit) that ask for the second year archive "si8_yyyy".
inline constexpr size_t kSecondYearArchiveByte = 386;
inline constexpr int kSecondYearArchiveBit = 6;

// After an event the link's next poll comes within this time: 300 ms
// sooner than the idle PollPeriod of 1000 ms.
inline constexpr uint32_t kPollWithinMs = 700;

}  // namespace camera_event

enum class CameraEventKind {
  kPreviewStarted,
  kRecordingStarted,
  kLost,
  kReconnected,
  kClosed,
};

// The event text of a kind, Windows-1251 bytes, chosen by the tile's
// recording flag ("Просмотр и запись камеры запущен", "Потеря связи с
// камерой", ...).
std::string CameraEventText(CameraEventKind kind, bool recording);

// True for the kinds that carry the recording file ("lost", "closed").
bool CameraEventCarriesFile(CameraEventKind kind);

// The records that journal one event, in sending order: "vi8_yyyy" (1),
// then "si8_yyyy" (1) when `second_year_archive`, then "sk8_yyyymmdd" (3).
// `event_time` is the local time minus the server clock offset; the names
// take its year, month and day. A time that does not decode (NaN, outside
// years 1..9999) gives no record at all.
std::vector<std::string> BuildCameraEventRecords(const TileRecord& tile, CameraEventKind kind,
                                                 DateTime event_time, int32_t video_place,
                                                 bool second_year_archive);

// Whether the server settings block asks for the second year archive
// (bit 5, mask 0x20, of byte 386). A block shorter than that gives false.
bool SecondYearArchiveOn(std::string_view settings_block);

// Where the records of an event go. The main window implements it with the
// link thread; tests record what is sent.
class CameraEventSink {
 public:
  virtual ~CameraEventSink() = default;
  // Local now minus the server time of the last poll reply (0 until then).
  virtual DateTime ServerClockOffset() const = 0;
  // Bit 5 of byte 386 of the server settings block, read at each event.
  virtual bool SecondYearArchive() const = 0;
  // Queues one record on the link as msgCameraEvent (dropped while the link
  // is not enabled or its queue is full).
  virtual void PostCameraEvent(std::string_view record) = 0;
  // Makes the link's next poll come early (within kPollWithinMs).
  virtual void AdvancePoll() = 0;
};

// SendCameraEvent: builds the records of one event of `tile` at the local
// time `local_now` and posts them, then advances the poll.
void SendCameraEvent(CameraEventSink& sink, const TileRecord& tile, CameraEventKind kind,
                     int32_t video_place, DateTime local_now);

}  // namespace korvel
