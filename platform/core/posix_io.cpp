/*
 * Wraps the system calls for files so that each first asks an optional test shim, which can make
 * it fail with an errno of its choice. The larger helpers go through these wrappers rather than
 * the system directly, so an injected failure takes the same path as a real one. They retry calls
 * interrupted by a signal and turn the errno that remains into a Win32 error code.
 */
#include "platform/core/posix_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>

#include "platform/core/errno_to_error.h"

namespace platform::posix {
namespace {

// Set by a test before the disk thread can run a call, read on both threads.
std::atomic<Shim> theShim{nullptr};

// True when the call may go ahead; otherwise errno holds the shim's answer.
bool Allowed(Call call) {
  // Acquire pairs with the release in SetShim: a thread that sees the pointer also sees what was
  // written before it was set.
  const Shim shim = theShim.load(std::memory_order_acquire);
  if (shim == nullptr) return true;
  const int failure = shim(call);
  if (failure == 0) return true;
  errno = failure;
  return false;
}

}  // namespace

void SetShim(Shim shim) { theShim.store(shim, std::memory_order_release); }

int Open(const char* path, int flags, mode_t mode) {
  return Allowed(Call::kOpen) ? ::open(path, flags, mode) : -1;
}
int Fstat(int fd, struct stat* st) { return Allowed(Call::kFstat) ? ::fstat(fd, st) : -1; }
int Flock(int fd, int operation) { return Allowed(Call::kFlock) ? ::flock(fd, operation) : -1; }
int Ftruncate(int fd, off_t length) { return Allowed(Call::kFtruncate) ? ::ftruncate(fd, length) : -1; }
ssize_t Pwrite(int fd, const void* bytes, size_t count, off_t at) {
  return Allowed(Call::kPwrite) ? ::pwrite(fd, bytes, count, at) : -1;
}
ssize_t Write(int fd, const void* bytes, size_t count) {
  return Allowed(Call::kWrite) ? ::write(fd, bytes, count) : -1;
}
ssize_t Pread(int fd, void* bytes, size_t count, off_t at) {
  return Allowed(Call::kPread) ? ::pread(fd, bytes, count, at) : -1;
}
ssize_t Read(int fd, void* bytes, size_t count) {
  return Allowed(Call::kRead) ? ::read(fd, bytes, count) : -1;
}
int Fdatasync(int fd) { return Allowed(Call::kFdatasync) ? ::fdatasync(fd) : -1; }
int Fsync(int fd) { return Allowed(Call::kFsync) ? ::fsync(fd) : -1; }
int Close(int fd) {
  // The descriptor goes even when the shim fails the call, as after a real
  // close that reports an error.
  if (Allowed(Call::kClose)) return ::close(fd);
  // The real close may overwrite errno, so the shim's answer is kept across it.
  const int failure = errno;
  ::close(fd);
  errno = failure;
  return -1;
}
int Unlink(const char* path) { return Allowed(Call::kUnlink) ? ::unlink(path) : -1; }

int StartThread(void* (*main)(void*), const char* name) {
  // Failures come back as an errno number, as from pthread_create, not as -1.
  if (!Allowed(Call::kStartThread)) return errno;
  // The thread inherits the mask: every signal stays with the loop's thread
  // (the session's end is read there from a pipe).
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  const int started = pthread_create(&thread, nullptr, main, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (started != 0) return started;
  // Named before detaching, while the handle is sure to be valid even if the thread has already
  // ended.
  pthread_setname_np(thread, name);
  pthread_detach(thread);
  return 0;
}

// Continues after short writes: with count 10 at offset 100, a first write of 4 leaves 6 bytes for
// offset 104. Without `at`, the descriptor's own position advances instead. On failure `*done`
// still tells how many bytes went out.
DWORD WriteAll(int fd, const void* bytes, DWORD count, std::optional<uint64_t> at, DWORD* done) {
  const auto* from = static_cast<const char*>(bytes);
  *done = 0;
  while (*done < count) {
    const ssize_t n = at ? Pwrite(fd, from + *done, count - *done, static_cast<off_t>(*at + *done))
                         : Write(fd, from + *done, count - *done);
    if (n > 0) {
      *done += static_cast<DWORD>(n);
    } else if (n == 0) {
      // No progress and no errno to report; trying again could loop forever.
      return ERROR_WRITE_FAULT;
    } else if (errno != EINTR) {
      return ErrorFromErrno(errno);
    }
  }
  return ERROR_SUCCESS;
}

DWORD SyncData(int fd, bool regularFile) {
  int synced;
  do {
    synced = Fdatasync(fd);
  } while (synced != 0 && errno == EINTR);
  // EINVAL is how a descriptor that cannot be synced answers, which only a regular file must treat
  // as failure.
  if (synced == 0 || (errno == EINVAL && !regularFile)) return ERROR_SUCCESS;
  return ErrorFromErrno(errno);
}

DWORD Cut(int fd, uint64_t length) {
  int cut;
  do {
    cut = Ftruncate(fd, static_cast<off_t>(length));
  } while (cut != 0 && errno == EINTR);
  if (cut == 0) return ERROR_SUCCESS;
  // Kept because Fstat may change errno. A refused cut still succeeds when the file already has
  // the wanted length.
  const int refused = errno;
  struct stat st = {};
  if (Fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == length) return ERROR_SUCCESS;
  return ErrorFromErrno(refused);
}

DWORD SyncFolderOf(const char* path) {
  const std::string name(path);
  const std::string::size_type slash = name.find_last_of('/');
  // "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const int fd = Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return ErrorFromErrno(errno);
  int synced;
  do {
    synced = Fsync(fd);
  } while (synced != 0 && errno == EINTR);
  // Taken before Close, which may change errno; the result of Close itself is ignored.
  const int failure = synced == 0 ? 0 : errno;
  Close(fd);
  return failure == 0 ? ERROR_SUCCESS : ErrorFromErrno(failure);
}

}  // namespace platform::posix
