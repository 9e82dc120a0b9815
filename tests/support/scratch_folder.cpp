/*
 * Creates a unique temporary folder for each object, maps file names into it, and removes it with
 * all its contents on destruction.
 */
#include "tests/support/scratch_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/file_io.h"

namespace korvel {

ScratchFolder::ScratchFolder(std::string_view prefix) {
  // mkdtemp replaces the trailing six Xs in place and creates the folder, so pattern then holds
  // the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a scratch folder " + pattern + ": " +
                             std::strerror(errno));
  }
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;  // a folder already gone is fine
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchFolder::File(std::string_view name) const { return (path_ / name).string(); }

bool ScratchFolder::Write(std::string_view name, std::string_view bytes) const {
  return WriteWholeFile(File(name), bytes);
}

std::string ScratchFolder::Read(std::string_view name) const {
  std::string bytes;
  // An empty file and an unreadable one both give an empty string.
  return ReadWholeFile(File(name), &bytes) ? bytes : std::string();
}

}  // namespace korvel
