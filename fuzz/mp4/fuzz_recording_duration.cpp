// Arbitrary files through ReadRecordingDuration. Beyond the sanitizers it
// checks that a duration is only ever "known" with a length in range, and
// that reading the same bytes twice gives the same answer.
//
// Input: the file's bytes.
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_io.h"
#include "video/archive/recording_duration.h"

namespace {

const std::string& FilePath() {
  static const std::string path = [] {
    const char* tmp = ::getenv("TMPDIR");
    std::string folder =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korvel_fuzz_duration_XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) folder = "/tmp";
    return folder + "/rec.mp4";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Status = korvel::RecordingDuration::Status;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string& path = FilePath();
  if (!korvel::WriteWholeFile(path, input)) abort();

  const korvel::RecordingDuration d = korvel::ReadRecordingDuration(path);
  if ((d.status == Status::kKnown) !=
      (d.duration_100ns > 0 && d.duration_100ns <= korvel::kMaxRecordingDuration100ns)) {
    abort();
  }
  if (d.status != Status::kKnown && d.duration_100ns != 0) abort();
  if (!(korvel::ReadRecordingDuration(path) == d)) abort();
  return 0;
}
