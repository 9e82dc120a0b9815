// Fuzzes the link's handling of the server's replies with the coordinator
// `datab` as its host, so that what a reply carries reaches the real table
// registry, archive entry, archive files and settings block: whole replies
// through DispatchReply (snapshot, record update, edit-done notice, table
// list, the connection-control messages, a poll reply) and poll reply
// payloads through HandlePollReply (server time, then the sub-messages:
// deletion notices, record updates, archive chunks, the settings block,
// table blobs, snapshots, containers, and types skipped by length).
//
// Input: byte 0 chooses the mode, the rest is the reply.
//   bit 0 = 0: the rest is a poll reply payload; its length field is the
//              payload's size + 8 - (byte 0 >> 1), so it may also say less
//              or more than the bytes present.
//   bit 0 = 1: the rest is a whole reply message, handled as the link
//              handles a received one (only when IsValidMessage).
// Before each input the coordinator holds table "t" (a field of every kind)
// and the archive entry of 2024, loaded from empty files.
//
// Checked: the archive entry's three arrays equal its three files after
// every input (a chunk changes both or, when refused, neither).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/core/datab.h"
#include "app/core/main_window_port.h"
#include "fuzz/table/fuzz_common.h"
#include "link/session/cl.h"
#include "link/wire/archive_format.h"
#include "link/wire/message.h"
#include "platform/date_time.h"
#include "platform/file_io.h"

namespace korvel {
namespace {

// The main window as the coordinator needs it: hand-offs run at once on
// the calling thread (there is no other thread here), no tiles.
class FuzzWindow : public MainWindowPort {
 public:
  void RunOnMainThread(std::function<void()> work) override { work(); }
  void OpenCamera(const std::string&, const std::string&, int32_t, const std::string&) override {}
  void CloseTile(int) override {}
  WallTiles ReadWallTiles() const override { return {}; }
  void RepaintStatus() override {}
  void ShowArchiveYear(int) override {}
  void SetLinkUp(bool) override {}
};

const std::string& BaseDir() {
  static const std::string dir = [] {
    // Under $TMPDIR (scripts/fuzz.sh points it at memory).
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "korvel_fuzz_poll_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::filesystem::create_directories(tmpl + "/temp");
    return tmpl + "/";
  }();
  return dir;
}

std::string ArchivePath(std::string_view extension) {
  return BaseDir() + "temp/vi8_2024" + std::string(extension);
}

std::string FileBytes(std::string_view extension) {
  std::string bytes;
  if (!ReadWholeFile(ArchivePath(extension), &bytes)) bytes.clear();
  return bytes;
}

}  // namespace
}  // namespace korvel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  for (std::string_view ext :
       {kArchivePoolExtension, kArchiveRecordExtension, kArchiveIndexExtension}) {
    ::unlink(ArchivePath(ext).c_str());
  }
  FuzzWindow window;
  datab::Options options;
  options.base_dir = BaseDir();
  options.link.base_dir = BaseDir();
  options.link.log_max_bytes = 64 * 1024;
  datab host(window, options);
  CalendarFields june;
  june.year = 2024;
  june.month = 6;
  june.day = 1;
  EncodeDateTime(june, &host.archive().archive_date);
  host.ReloadArchiveYear();
  host.LoadSnapshot(fuzz::AllKindsSnapshot());
  cl link(host, options.link);

  if ((mode & 1) == 0) {
    const auto length_field = static_cast<int32_t>(rest.size()) + 8 - (mode >> 1);
    link.HandlePollReply(rest, length_field);
  } else if (IsValidMessage(rest)) {
    link.DispatchReply(rest);
  }

  ArchiveSizes sizes;
  if (host.ArchiveSizesForPoll(&sizes)) {
    const ArchiveEntry& entry = host.archive();
    if (entry.pool != FileBytes(kArchivePoolExtension) ||
        entry.records != FileBytes(kArchiveRecordExtension) ||
        entry.index != FileBytes(kArchiveIndexExtension)) {
      __builtin_trap();
    }
  }
  (void)host.ServerSettings();
  return 0;
}
