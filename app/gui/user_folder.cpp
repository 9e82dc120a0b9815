/*
 * Finds the per-user working folder from XDG_DATA_HOME or HOME, creates it, seeds it once with a
 * commented korvel.ini of defaults, and makes it the current folder. EnterUserFolder runs these
 * steps in that order and stops at the first that fails, with *error naming the step and the
 * reason.
 */
#include "app/gui/user_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/file_io.h"

namespace korvel {

namespace fs = std::filesystem;

namespace {

// Null and relative paths are rejected; an empty string fails too, since its first byte is the
// terminator.
bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// Reads errno when called, so it is called right after the failing call.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes the first-start settings into `path` unless a file is there
// already (an operator's own is never replaced).
bool WriteFirstStartSettings(const std::string& path, std::string* error) {
  // O_EXCL makes create-if-missing a single step: an existing file gives EEXIST, which counts as
  // success, and is never opened or truncated.
  ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    if (errno == EEXIST) return true;
    *error = SystemError("cannot create " + path);
    return false;
  }
  const std::string text = FirstStartSettings();
  std::string_view rest = text;
  // Loops over short writes: if 1024 of 1500 bytes go out, the remaining 476 are written next.
  // EINTR retries, and a zero or negative count ends with an error instead of spinning.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = SystemError("cannot write " + path);
      return false;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // Errors reported only at close are failures too.
  if (!fd.Close()) {
    *error = SystemError("cannot write " + path);
    return false;
  }
  return true;
}

}  // namespace

std::string UserFolderFor(const char* xdg_data_home, const char* home) {
  // XDG_DATA_HOME "/data/u" gives "/data/u/korvel"; a relative value falls through to HOME.
  if (IsAbsolute(xdg_data_home)) return (fs::path(xdg_data_home) / "korvel").string();
  if (IsAbsolute(home)) return (fs::path(home) / ".local/share/korvel").string();
  // An empty result tells EnterUserFolder that no usable folder exists.
  return "";
}

std::string FirstStartSettings() {
  // ASCII only, so that it reads the same as UTF-8 and as Windows-1251.
  return "; korvel.ini: the settings of the Korvel workstation program, written at its\n"
         "; first start in this folder, its working folder (which also holds temp/,\n"
         "; data.log and storage/). The values below are the defaults: set at least\n"
         "; the message server's address and this workstation's video place, then\n"
         "; restart the program. Lines starting with ; are comments; every key is\n"
         "; described in korvel(1), section SETTINGS.\n"
         "\n"
         "[ServerHost]\n"
         "; The station's message server: IPv4 address in dotted form (no host\n"
         "; names) and TCP port. Read again at every connection attempt.\n"
         "Address=127.0.0.1\n"
         "Port=12543\n"
         "\n"
         "[main]\n"
         "; This workstation's video place: the wall shows the cameras the server\n"
         "; requests for this place. Place is the number reported to the server\n"
         "; when connecting, as a rule the same.\n"
         "VideoPlace=1\n"
         "Place=1\n"
         "\n"
         "[Main]\n"
         "; Recording=1 records every camera on the wall to MP4 files below\n"
         "; StoragePath: relative to this folder, or absolute, such as\n"
         "; /srv/recordings/ on a disk of its own. Nothing deletes old recordings.\n"
         "Recording=0\n"
         "StoragePath=storage\\\n"
         "; The monitor a tile goes to full screen on with a double click (0: the\n"
         "; first).\n"
         "DFSM=0\n"
         "\n"
         "; The cameras' second, low-resolution streams for walls of several\n"
         "; tiles: rules PATTERN => REPLACEMENT from a camera's address, e.g.\n"
         "; [SubStream]\n"
         "; Rule1=^(rtsp://[^/]+/Streaming/Channels/\\d)01$ => \\102\n";
}

bool EnterUserFolder(std::string* folder, std::string* error) {
  *folder = UserFolderFor(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (folder->empty()) {
    *error = "neither XDG_DATA_HOME nor HOME is an absolute path";
    return false;
  }
  std::error_code ec;
  // Creates any missing parents; an existing folder is not an error.
  fs::create_directories(*folder, ec);
  if (ec) {
    *error = "cannot create " + *folder + ": " + ec.message();
    return false;
  }
  // Written by full path because the process has not yet changed into the folder.
  if (!WriteFirstStartSettings((fs::path(*folder) / "korvel.ini").string(), error)) return false;
  // The current folder changes only after the folder and its korvel.ini are in place.
  if (::chdir(folder->c_str()) != 0) {
    *error = SystemError("cannot enter " + *folder);
    return false;
  }
  return true;
}

}  // namespace korvel
