/*
 * Folds short, interrupted and failed POSIX writes and syncs into one Win32 result, with EINTR
 * retried in both loops.
 */
#include "platform/core/posix_io.h"

#include <unistd.h>

#include <cerrno>

#include "platform/core/errno_to_error.h"

namespace platform {

DWORD WriteAll(int fd, const void* bytes, DWORD count, std::optional<uint64_t> at, DWORD* done) {
  const auto* from = static_cast<const char*>(bytes);
  *done = 0;
  while (*done < count) {
    // Pointer and offset both advance by what is already written: 100 bytes at 4096, cut short
    // after 60, go on with 40 at 4156.
    const ssize_t n = at ? ::pwrite(fd, from + *done, count - *done, static_cast<off_t>(*at + *done))
                         : ::write(fd, from + *done, count - *done);
    if (n > 0) {
      *done += static_cast<DWORD>(n);
    } else if (n == 0) {
      return ERROR_WRITE_FAULT;
    } else if (errno != EINTR) {
      return ErrorFromErrno(errno);
    }
  }
  return ERROR_SUCCESS;
}

DWORD SyncData(int fd) {
  int synced;
  do {
    synced = ::fdatasync(fd);
  } while (synced != 0 && errno == EINTR);
  if (synced != 0 && errno != EINVAL && errno != EROFS) return ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

}  // namespace platform
