// The recording the archive player has open, as the review controls need
// it: the file, the object and camera it belongs to, and when it began.
#pragma once

#include <QString>
#include <string>

#include "platform/date_time.h"

namespace korvel {

struct PlayingRecording {
  QString file;        // local path
  std::string object;  // UTF-8
  std::string camera;  // UTF-8
  DateTime start = 0;  // local time of its first frame
  // When the archive listed it: when it ended (0: not from the list).
  DateTime listed = 0;
};

// The local time of the moment `position_100ns` into `recording`.
inline DateTime RecordingMoment(const PlayingRecording& recording, qint64 position_100ns) {
  return recording.start + static_cast<double>(position_100ns) / (double(kMsPerDay) * 10'000.0);
}

}  // namespace korvel
