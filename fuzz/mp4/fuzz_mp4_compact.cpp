// Arbitrary files through CompactMp4. Beyond the sanitizers it checks that a
// file it does not compact keeps its bytes, and that a compacted one is
// `bytes_saved` shorter and has nothing left to compact.
//
// Input: the file's bytes.
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_io.h"
#include "video/record/mp4_compact.h"

namespace {

const std::string& FilePath() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/korvel_fuzz_mp4_XXXXXX";
    return std::string(::mkdtemp(tmpl) ? tmpl : "/tmp") + "/rec.mp4";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Outcome = korvel::CompactResult::Outcome;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string& path = FilePath();
  if (!korvel::WriteWholeFile(path, input)) abort();

  const korvel::CompactResult r = korvel::CompactMp4(path, 1);
  std::string now;
  if (!korvel::ReadRegularFile(path, uint64_t{1} << 30, &now)) abort();
  if (r.outcome != Outcome::kCompacted) {
    if (now != input) abort();
    return 0;
  }
  if (r.bytes_saved == 0 || now.size() + r.bytes_saved != size) abort();
  if (korvel::CompactMp4(path, 1).outcome != Outcome::kNothingToDo) abort();
  return 0;
}
