// The loops around write and fdatasync that the file layer and its disk
// thread share; not for application code or backends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "platform/win32.h"

// Offsets past 2 GiB: the build sets _FILE_OFFSET_BITS=64 for every target.
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits; build with -D_FILE_OFFSET_BITS=64");

namespace platform {

// Writes all `count` bytes, at the descriptor's position or at offset `at`,
// going on after interruptions; `done` gets how many were written. Returns
// the Win32 error of the first failure, ERROR_WRITE_FAULT when nothing more
// is taken.
DWORD WriteAll(int fd, const void* bytes, DWORD count, std::optional<uint64_t> at, DWORD* done);

// fdatasync: the data and the length, not the times, which is enough for a
// reader after a crash. A descriptor that cannot be synced (a pipe, a
// terminal) holds nothing to lose, as on Windows, where such a flush succeeds.
DWORD SyncData(int fd);

}  // namespace platform
