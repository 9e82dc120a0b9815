// A fresh folder for one test, under the system's temporary folder
// ($TMPDIR, else /tmp), removed with everything in it when the object goes.
// Its files are written and read with platform/file_io.
//
// Typically a member of a test fixture. Thread: the test's; the folder's
// files may be used from any thread while it exists.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvel {

class ScratchFolder {
 public:
  // Creates <temporary folder>/<prefix>XXXXXX. Throws std::runtime_error
  // when it cannot, which GoogleTest reports as the test's failure.
  explicit ScratchFolder(std::string_view prefix = "korvel_test_");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` (which may hold subfolders) inside the folder.
  std::string File(std::string_view name) const;

  // Replaces the whole content of file `name`, creating it. False on failure.
  bool Write(std::string_view name, std::string_view bytes) const;
  // The whole content of file `name`; empty when it cannot be read.
  std::string Read(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace korvel
