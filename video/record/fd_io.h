// Positional reads, writes and copies on open file descriptors, each going
// on after short transfers and EINTR. Free functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel {

// Reads exactly `n` bytes at `offset`. False with `why` on an error or when
// the file ends first.
bool PreadExact(int fd, uint64_t offset, void* buf, size_t n, std::string* why);

// Writes all `n` bytes at `offset`. False with `why` on an error.
bool PwriteAll(int fd, uint64_t offset, const void* buf, size_t n, std::string* why);

// Copies `length` bytes from `in_offset` of `in_fd` to `out_offset` of
// `out_fd`, in the kernel (copy_file_range) where the file systems allow it,
// else through a buffer. False with `why` on an error or when the source
// ends first.
bool CopyFileBytes(int in_fd, uint64_t in_offset, int out_fd, uint64_t out_offset, uint64_t length,
                   std::string* why);

}  // namespace korvel
