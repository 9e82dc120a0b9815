/*
 * Rewrites an MP4 whose layout scan reports free bytes so that the moov follows the ftyp directly
 * and the media data moves forward, with the index's chunk offsets lowered to match. CompactMp4
 * opens and locks the file and confirms that the name still points at the opened file. It then
 * scans the layout, shifts a copy of the moov in memory, and writes ftyp, moov and the rest into a
 * temporary beside the file. After checking that the original is unchanged, it renames the
 * temporary over it. TempRemover deletes the temporary on any return before the rename.
 */
#include "video/record/mp4_compact.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/file_io.h"
#include "video/record/fd_io.h"
#include "video/record/mp4_chunk_offsets.h"
#include "video/record/mp4_layout.h"

namespace korvel {
namespace {

using Outcome = CompactResult::Outcome;

CompactResult Result(Outcome outcome, std::string reason) {
  CompactResult r;
  r.outcome = outcome;
  r.reason = std::move(reason);
  return r;
}

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// This is the folder to fsync after the rename: "a/b.mp4" gives "a", "/b.mp4" gives "/" and
// "b.mp4" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Device and inode identify a file whatever name it is reached by.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Besides identity, the size and the modification time to the nanosecond must match; a write to
// the file in between changes its mtime.
bool Unchanged(const struct stat& a, const struct stat& b) {
  return SameFile(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Removes the temporary file when the compaction stops before its rename.
class TempRemover {
 public:
  explicit TempRemover(std::string path) : path_(std::move(path)) {}
  ~TempRemover() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempRemover(const TempRemover&) = delete;
  TempRemover& operator=(const TempRemover&) = delete;
  // Called once the rename has succeeded, when the path names the compacted file and must no
  // longer be unlinked.
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

// The compacted copy into `out`: ftyp, the shifted moov, then the file from
// the mdat on, with the original's permission bits and times, on disk.
bool WriteCompacted(int in, int out, const struct stat& original, const mp4::Mp4Layout& layout,
                    const std::string& ftyp, const std::string& moov, std::string* why) {
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits of
  // st_mode. The temporary was created with mode 0600.
  if (::fchmod(out, original.st_mode & 07777) != 0) {
    *why = ErrnoText("cannot set the temporary's permissions");
    return false;
  }
  // Everything from the mdat header to the end of the file is copied as it is. For example,
  // file_size 10000 with the mdat at 3000 gives a 7000-byte tail, placed right after ftyp and
  // moov. The moov keeps its size, because only its offset values change.
  const uint64_t tail = layout.file_size - layout.mdat.offset;
  if (!PwriteAll(out, 0, ftyp.data(), ftyp.size(), why) ||
      !PwriteAll(out, ftyp.size(), moov.data(), moov.size(), why) ||
      !CopyFileBytes(in, layout.mdat.offset, out, ftyp.size() + moov.size(), tail, why)) {
    return false;
  }
  // The times are set after all data writes, because writing would update the modification time
  // again.
  const struct timespec times[2] = {original.st_atim, original.st_mtim};
  if (::futimens(out, times) != 0) {
    *why = ErrnoText("cannot set the temporary's times");
    return false;
  }
  // The temporary is flushed before the rename, so its data reaches the disk before the name
  // points at it.
  if (::fsync(out) != 0) {
    *why = ErrnoText("cannot flush the temporary to disk");
    return false;
  }
  return true;
}

}  // namespace

CompactResult CompactMp4(const std::string& path, uint64_t min_saving_bytes) {
  // O_NOFOLLOW refuses a symbolic link as the last component. O_NONBLOCK keeps open from waiting
  // on a FIFO, which the S_ISREG check then rejects.
  ScopedFd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return Result(Outcome::kFailed, ErrnoText("cannot open " + path));
  struct stat before {};
  if (::fstat(in.get(), &before) != 0)
    return Result(Outcome::kFailed, ErrnoText("cannot examine " + path));
  if (!S_ISREG(before.st_mode)) return Result(Outcome::kFailed, path + " is not a regular file");
  // One compaction per file at a time; the lock goes with the descriptor.
  if (::flock(in.get(), LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK with LOCK_NB means another open file description already holds the lock.
    return Result(Outcome::kFailed, errno == EWOULDBLOCK ? path + " is being compacted already"
                                                         : ErrnoText("cannot lock " + path));
  }
  struct stat named {};
  // If the path was swapped for another file after the open, the final rename would replace a file
  // that was never scanned.
  if (::stat(path.c_str(), &named) != 0 || !SameFile(before, named)) {
    return Result(Outcome::kFailed, path + " was replaced while it was opened");
  }

  std::string why;
  mp4::Mp4Layout layout;
  switch (mp4::ScanMp4Layout(in.get(), static_cast<uint64_t>(before.st_size), &layout, &why)) {
    case mp4::ScanOutcome::kOurs:
      break;
    case mp4::ScanOutcome::kNotOurs:
      return Result(Outcome::kNotOurLayout, why);
    case mp4::ScanOutcome::kReadFailed:
      return Result(Outcome::kFailed, why);
  }
  const uint64_t saving = layout.free_bytes;
  // Even with a min_saving_bytes of 0, at least one free byte is needed. For example, 4096 free
  // bytes against a minimum of 65536 gives kNothingToDo.
  if (saving == 0 || saving < min_saving_bytes) {
    return Result(Outcome::kNothingToDo, std::to_string(saving) +
                                             " bytes of free space, less than " +
                                             std::to_string(min_saving_bytes));
  }

  // Sizes bounded by the layout scan (kMaxFtypBytes, kMaxMoovBytes).
  std::string ftyp(static_cast<size_t>(layout.ftyp.size), '\0');
  std::string moov(static_cast<size_t>(layout.moov.size), '\0');
  if (!PreadExact(in.get(), layout.ftyp.offset, ftyp.data(), ftyp.size(), &why) ||
      !PreadExact(in.get(), layout.moov.offset, moov.data(), moov.size(), &why)) {
    return Result(Outcome::kFailed, why);
  }
  // down_by equals the free bytes, so the mdat moves forward by exactly the space that is removed.
  const mp4::ChunkShift shift{layout.moov.offset, layout.mdat.data(), layout.mdat.end(), saving};
  // A moov the walker refuses marks a layout this code does not rewrite, not an I/O failure.
  if (!mp4::ShiftChunkOffsets(shift, &moov, &why)) return Result(Outcome::kNotOurLayout, why);

  // A temporary left by a crash is ours to replace: the lock keeps out
  // another compaction of the same file.
  const std::string temp = path + ".compact-tmp";
  // ENOENT is the usual case, meaning no temporary was left behind.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    return Result(Outcome::kFailed, ErrnoText("cannot remove the old " + temp));
  }
  // O_EXCL together with O_NOFOLLOW makes open fail, rather than write through a file or link that
  // appeared at that name after the unlink.
  ScopedFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return Result(Outcome::kFailed, ErrnoText("cannot create " + temp));
  // The remover is created only after the create succeeded, so it removes only a file this call
  // made.
  TempRemover remover(temp);
  if (!WriteCompacted(in.get(), out.get(), before, layout, ftyp, moov, &why)) {
    return Result(Outcome::kFailed, why + " (" + temp + ")");
  }
  // The close result is checked, because a write error can be reported at close.
  if (!out.Close()) return Result(Outcome::kFailed, ErrnoText("cannot close " + temp));

  // After the copy, the original's size and mtime must still match the start and the name must
  // still point at it. Otherwise the copy may hold stale data.
  struct stat after {};
  if (::fstat(in.get(), &after) != 0 || !Unchanged(before, after) ||
      ::stat(path.c_str(), &named) != 0 || !SameFile(before, named)) {
    return Result(Outcome::kFailed, path + " changed while it was being compacted");
  }
  // rename replaces the name in one step, so a reader opening path gets either the old file or the
  // compacted one.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return Result(Outcome::kFailed, ErrnoText("cannot rename " + temp + " over " + path));
  }
  remover.Keep();

  CompactResult done = Result(Outcome::kCompacted, "");
  done.bytes_saved = saving;
  const std::string folder = FolderOf(path);
  // The rename is a change to the folder, and fsyncing the folder flushes it. If that fails, the
  // outcome stays kCompacted and only the reason records the failure.
  ScopedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) {
    done.reason = ErrnoText("compacted, but the folder " + folder + " could not be flushed");
  }
  return done;
}

}  // namespace korvel
