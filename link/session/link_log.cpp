/*
 * Turns log texts into Windows-1251 lines and appends each line to the log file, first renaming
 * the file to a ".1" copy when the new line would push it past its ceiling.
 */
#include "link/session/link_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/codepage.h"

namespace korvel {

std::string LinkLogText(std::string_view utf8) { return Utf8ToCp1251(utf8); }

std::string ThreadFailureLogText(std::string_view thread, std::string_view what) {
  std::string text = "Ошибка потока ";
  text += thread;
  text += ": ";
  text += what;
  return ReplaceControlBytes(Utf8ToCp1251(text));
}

std::string FormatLinkLogLine(DateTime now, std::string_view text) {
  std::string line = FormatDateTimeDefault(now);
  line += " - ";
  line += text;
  line += "\r\n";
  return line;
}

void LinkLogFile::Append(std::string_view text, DateTime now) {
  const std::string line = FormatLinkLogLine(now, text);
  MutexLock lock(mu_);
  struct stat st {};
  // Only an existing regular file is measured, so a missing file or a link is never rotated; for
  // example, with 50 bytes left below the ceiling, a 100-byte line triggers the rename first.
  if (::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size + static_cast<int64_t>(line.size()) > max_bytes_) {
    const std::string old = path_ + ".1";
    std::rename(path_.c_str(), old.c_str());  // failure ignored: keep appending
  }
  // O_NOFOLLOW: a link planted in place of the log is not followed.
  const int fd =
      ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  size_t done = 0;
  // A partial write continues where it stopped and an interrupted one is retried; any other error
  // or a zero return leaves the line short.
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace korvel
