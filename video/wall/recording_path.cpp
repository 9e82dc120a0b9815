/*
 * Builds and prepares recording and snapshot paths. The storage setting becomes a prefix with
 * forward slashes, and dated folders are appended to it and created one level at a time. A file
 * name built from object, camera and time has forbidden characters turned into dashes and is cut
 * at a UTF-8 boundary. It then gets a numeric suffix until a test supplied by the caller says the
 * path is free; PathExists is one such test against the file system.
 */
#include "video/wall/recording_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

namespace korvel {

std::string StorageFolderPrefix(std::string_view storage_path_utf8) {
  std::string prefix(storage_path_utf8);
  for (char& ch : prefix) {
    if (ch == '\\') ch = '/';
  }
  // An empty setting stays empty, so paths land in the working folder; "D:\video\rec" gives
  // "D:/video/rec/".
  if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  return prefix;
}

std::string DayFolderPath(std::string_view prefix, int year, int month, int day) {
  // std::to_string adds no zeros: 2024, 3, 7 gives "<prefix>2024/3/7".
  return std::string(prefix) + std::to_string(year) + "/" + std::to_string(month) + "/" +
         std::to_string(day);
}

namespace {
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
void MakeFolder(const std::string& path) {
  // An empty path or an existing folder is left alone.
  if (path.empty() || IsDirectory(path)) return;
  ::mkdir(path.c_str(), 0775);  // a failure shows when the recording starts
}
}  // namespace

bool CreateDayFolders(std::string_view prefix, int year, int month, int day) {
  std::string path(prefix);
  if (!path.empty()) {
    // The storage folder itself may be several levels deep below a folder
    // that exists ("storage/" of a fresh working folder, or a new disk).
    std::error_code ignored;
    // The error_code overload keeps a failure from throwing; the levels below then fail as well,
    // and the final check reports it.
    std::filesystem::create_directories(path, ignored);
  }
  // The year is appended directly, so the prefix must already end in "/", as StorageFolderPrefix
  // makes it.
  path += std::to_string(year);
  MakeFolder(path);
  path += "/" + std::to_string(month);
  MakeFolder(path);
  path += "/" + std::to_string(day);
  MakeFolder(path);
  // Only the day folder is checked: a plain file at the year level makes every later mkdir fail
  // and this return false.
  return IsDirectory(path);
}

std::string RecordingBaseName(std::string_view nameobj, std::string_view name,
                              std::string_view long_time) {
  std::string base;
  base.reserve(nameobj.size() + name.size() + long_time.size() + 2);
  base.append(nameobj).append("-").append(name).append("-").append(long_time);
  // Every byte of a multi-byte UTF-8 character is 0x80 or above, so none is ever replaced and
  // names stay valid UTF-8; "t\tn" becomes "t-n".
  for (char& ch : base) {
    const auto b = static_cast<unsigned char>(ch);
    switch (ch) {
      case ':':
      case '\\':
      case '/':
      case '?':
      case '*':
      case '"':
      case '>':
      case '<':
      case '|':
        ch = '-';
        break;
      default:
        if (b < 0x20 || b == 0x7F) ch = '-';
    }
  }
  return base;
}

std::string CutUtf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[max_bytes] is in range here because the text is longer; for "аб" (4 bytes) and 3, byte 3
  // is a continuation byte, so end falls to 2 and "а" is kept, while a limit of 1 gives an empty
  // result.
  size_t end = max_bytes;
  // Step back over continuation bytes (10xxxxxx) to a character start.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string UniqueRecordingPath(std::string_view day_folder, std::string_view base_name,
                                const std::function<bool(const std::string&)>& taken,
                                std::string_view extension) {
  const std::string_view kExtension = extension;
  std::string candidate;
  // Tries the bare name, then "-2" up to "-9999"; when every candidate is taken, the last one,
  // with "-9999", is returned.
  for (int n = 1; n <= 9999; ++n) {
    const std::string suffix = n == 1 ? std::string() : "-" + std::to_string(n);
    // Room for the base shrinks as the suffix grows: 246 bytes for a bare ".mp4" name, 244 with
    // "-2".
    const size_t room = kMaxRecordingFileNameBytes - kExtension.size() - suffix.size();
    candidate =
        std::string(day_folder) + "/" + CutUtf8(base_name, room) + suffix + std::string(kExtension);
    // taken alone decides, so a caller can test the disk and also the paths other tiles are
    // writing to.
    if (!taken(candidate)) break;
  }
  return candidate;
}

std::string SnapshotFolderPrefix(std::string_view storage_prefix) {
  return std::string(storage_prefix) + std::string(kSnapshotFolder) + "/";
}

std::string SnapshotTimeText(int hour, int minute, int second, int millisecond) {
  char text[16];
  // Zero-padded: 9, 5, 3, 7 gives "09-05-03-007"; in-range values fill 12 bytes of the buffer.
  std::snprintf(text, sizeof text, "%02d-%02d-%02d-%03d", hour, minute, second, millisecond);
  return text;
}

bool PathExists(const std::string& path) {
  // lstat does not follow links, so a dangling link still counts as existing.
  struct stat st {};
  // A path below a plain file (ENOTDIR) cannot exist either; any other
  // doubt counts as taken.
  return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace korvel
