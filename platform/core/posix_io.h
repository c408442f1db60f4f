// The one seam between the file layer and the kernel: every file system call
// of files.cpp and of the disk thread goes through here, and so does the
// start of that thread. A test installs a shim that may fail any call with
// any errno or let it take time on the virtual clock (testing.cpp), below the
// I/O code, as a VFS shim would; the shipped program never installs one.
// Not for application code or backends.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "platform/win32.h"

// Offsets past 2 GiB: the build sets _FILE_OFFSET_BITS=64 for every target.
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits; build with -D_FILE_OFFSET_BITS=64");

namespace platform::posix {

enum class Call {
  kOpen,
  kFstat,
  kFlock,
  kFtruncate,
  kPwrite,
  kWrite,
  kPread,
  kRead,
  kFdatasync,
  kFsync,
  kClose,
  kUnlink,
  kStartThread,
};
inline constexpr int kCallKinds = static_cast<int>(Call::kStartThread) + 1;

// Consulted before each call: 0 makes it, anything else fails it with that
// errno. It may run on the disk thread.
using Shim = int (*)(Call call);
void SetShim(Shim shim);  // null: every call goes to the kernel

int Open(const char* path, int flags, mode_t mode);
int Fstat(int fd, struct stat* st);
int Flock(int fd, int operation);
int Ftruncate(int fd, off_t length);
ssize_t Pwrite(int fd, const void* bytes, size_t count, off_t at);
ssize_t Write(int fd, const void* bytes, size_t count);
ssize_t Pread(int fd, void* bytes, size_t count, off_t at);
ssize_t Read(int fd, void* bytes, size_t count);
int Fdatasync(int fd);
int Fsync(int fd);
int Close(int fd);
int Unlink(const char* path);
// Starts a detached thread with every signal blocked and the given name;
// 0, or the errno of the failure.
int StartThread(void* (*main)(void*), const char* name);

// Writes all `count` bytes, at the descriptor's position or at offset `at`,
// going on after interruptions; `done` gets how many were written. Returns
// the Win32 error of the first failure, ERROR_WRITE_FAULT when nothing more
// is taken.
DWORD WriteAll(int fd, const void* bytes, DWORD count, std::optional<uint64_t> at, DWORD* done);

// fdatasync: the data and the length, not the times, which is enough for a
// reader after a crash. It succeeds only when the kernel says 0. A
// descriptor that is not a regular file (a pipe, a terminal) holds nothing
// to lose, as on Windows, where such a flush succeeds: there EINVAL is no
// failure. Anything else is, EROFS included.
DWORD SyncData(int fd, bool regularFile);

// Cuts the file to `length`. A file system that refuses the cut of a file
// that already has that length (some FUSE folders refuse any ftruncate) has
// done what was asked.
DWORD Cut(int fd, uint64_t length);

// fsync of the folder that holds `path`, so that a new file's name survives
// a crash.
DWORD SyncFolderOf(const char* path);

}  // namespace platform::posix
