/*
 * Wraps pread, pwrite and copy_file_range in loops that resume after EINTR and after partial
 * transfers, moving the offset, the buffer pointer and the remaining count forward together. An
 * error or an early end of file becomes a false return with a message in `why`. CopyFileBytes asks
 * the kernel to do the copy; when the kernel or the pair of file systems refuses, it hands the
 * range still left to a buffered loop built on PreadExact and PwriteAll.
 */
#include "video/record/fd_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace korvel {
namespace {

// One mebibyte: the largest buffer the fallback copy allocates, so a long copy runs in 1 MiB steps
// instead of needing one buffer as large as the whole range.
constexpr size_t kCopyStep = size_t{1} << 20;

// strerror reads errno when this runs, so it has to be called right after the failing call, before
// anything else can change errno.
std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The read/write copy, for file systems without copy_file_range.
bool CopyThroughBuffer(int in_fd, uint64_t in_offset, int out_fd, uint64_t out_offset,
                       uint64_t length, std::string* why) {
  // The buffer is the smaller of length and kCopyStep: a 300-byte rest gets 300 bytes, and a 5 MiB
  // rest gets 1 MiB, reused five times. With a length of 0 the buffer is empty and the loop does
  // not run.
  std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(length, kCopyStep)));
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
    if (!PreadExact(in_fd, in_offset, buf.data(), n, why) ||
        !PwriteAll(out_fd, out_offset, buf.data(), n, why)) {
      return false;
    }
    in_offset += n;
    out_offset += n;
    length -= n;
  }
  return true;
}

}  // namespace

bool PreadExact(int fd, uint64_t offset, void* buf, size_t n, std::string* why) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
    // A signal interrupted the call before any transfer, so it is retried with the same arguments.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *why = ErrnoText("read failed");
      return false;
    }
    // pread returns 0 only at end of file, so bytes still wanted here mean the file is now shorter
    // than offset + n.
    if (got == 0) {
      *why = "read failed: the file ended early (it shrank meanwhile)";
      return false;
    }
    p += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool PwriteAll(int fd, uint64_t offset, const void* buf, size_t n, std::string* why) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    // A pwrite that returns 0 for a nonzero count would make this loop spin forever. It is
    // reported as EIO so that ErrnoText has an error to name.
    if (put <= 0) {
      if (put == 0) errno = EIO;
      *why = ErrnoText("write failed");
      return false;
    }
    p += put;
    offset += static_cast<uint64_t>(put);
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool CopyFileBytes(int in_fd, uint64_t in_offset, int out_fd, uint64_t out_offset, uint64_t length,
                   std::string* why) {
  while (length > 0) {
    auto in_pos = static_cast<off_t>(in_offset);
    auto out_pos = static_cast<off_t>(out_offset);
    // Each call asks for at most 2^30 bytes (1 GiB), and the loop covers the rest.
    const size_t step = static_cast<size_t>(std::min<uint64_t>(length, uint64_t{1} << 30));
    // The kernel advances in_pos and out_pos itself. They are rebuilt from the counters on each
    // pass, so both stay in step with what has been copied.
    const ssize_t done = ::copy_file_range(in_fd, &in_pos, out_fd, &out_pos, step, 0);
    if (done < 0 && errno == EINTR) continue;
    // Only the part not yet copied is handed on, because in_offset, out_offset and length already
    // include the earlier kernel steps that succeeded.
    if (done < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
      // Not supported between these files (or by this kernel): the rest by hand.
      return CopyThroughBuffer(in_fd, in_offset, out_fd, out_offset, length, why);
    }
    if (done < 0) {
      *why = ErrnoText("copy failed");
      return false;
    }
    // A result of 0 means the source ended before length bytes were copied.
    if (done == 0) {
      *why = "copy failed: the file ended early (it shrank meanwhile)";
      return false;
    }
    in_offset += static_cast<uint64_t>(done);
    out_offset += static_cast<uint64_t>(done);
    length -= static_cast<uint64_t>(done);
  }
  return true;
}

}  // namespace korvel
