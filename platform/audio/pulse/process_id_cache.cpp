// The process's own id, asked of the kernel once per process.
//
// libpulse checks on every stream call whether the process has forked, with
// a getpid system call each time: a peek and a drop for every piece of
// sound, over a thousand system calls a second while recording, about a
// twentieth of the program's CPU. The executable's getpid comes before the
// C library's for every library in the process, so this one answers from a
// cache instead. The cache is filled at the first call, and emptied in the
// child of a fork (pthread_atfork); a child made by vfork or posix_spawn only
// runs the C library's own code until it starts another program.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<pid_t> cachedProcessId{0};

void ForgetInChild() { cachedProcessId.store(0, std::memory_order_relaxed); }

const bool forgetsInChild = pthread_atfork(nullptr, nullptr, &ForgetInChild) == 0;

}  // namespace

extern "C" pid_t getpid() noexcept {
  pid_t id = cachedProcessId.load(std::memory_order_relaxed);
  if (id == 0) {
    id = static_cast<pid_t>(syscall(SYS_getpid));
    // Without the fork handler, every call asks the kernel.
    if (forgetsInChild) cachedProcessId.store(id, std::memory_order_relaxed);
  }
  return id;
}
