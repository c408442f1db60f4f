// Clang's thread-safety annotations, and a mutex that carries them, so that
// the compiler checks which fields a lock guards (-Wthread-safety, on in
// every Clang build). Other compilers see plain code.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define TINDREL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TINDREL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TINDREL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TINDREL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TINDREL_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) TINDREL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) TINDREL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TINDREL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TINDREL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace platform {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  // For a condition variable's wait, which unlocks and locks again inside.
  Mutex& mutex() { return mutex_; }

 private:
  Mutex& mutex_;
};

// Waits on a condition while holding the lock; the analysis sees the lock
// held throughout, which it is whenever the predicate runs.
using ConditionVariable = std::condition_variable_any;

}  // namespace platform
