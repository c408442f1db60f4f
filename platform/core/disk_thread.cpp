// The real disk: one thread of the layer's own that runs the batches the
// loop gives it.
//
// What the thread owns: the batch it holds, from the moment it takes it out
// of `given_` until it puts it into `finished_`; the descriptors of that
// batch's files only while it holds it. It touches no window, queue or
// application state, and drops no file reference: they all go back to the
// loop with the results.
// What the lock guards: the two slots, `given_` and `finished_`, the only
// state both threads see. The loop gives a batch only when both are empty
// (one batch at a time), so neither side ever waits on the other for long.
// Leaving: the thread is detached and lives as long as the process. A sync
// that never returns keeps only this thread; the process still leaves once
// the loop stops waiting for it (kLeavingWaitMs, recording_control.h). The
// kernel can hold up the process's end itself: a file still open on a
// network folder whose server does not answer is closed at exit, and that
// close waits for the server; nothing in user space can cut it short.
//
// Why a thread rather than io_uring: a sync is the slow step, and a thread
// that waits in fdatasync works on every kernel and file system (network
// folders included), needs no fallback, and keeps the loop's thread free of
// the disk just as well.
#include <chrono>
#include <optional>

#include "platform/core/disk.h"
#include "platform/core/errno_to_error.h"
#include "platform/core/posix_io.h"
#include "platform/core/thread_safety.h"
#include "platform/core/window_backend.h"

namespace platform::io {
namespace {

thread_local bool onDiskThread = false;

class DiskThread final : public Disk {
 public:
  bool Start(DWORD* error) override {
    if (started_) return true;
    const int failure = posix::StartThread(&DiskThread::Main, "tindrel-disk");
    if (failure != 0) {
      *error = ErrorFromErrno(failure);
      return false;
    }
    started_ = true;
    return true;
  }

  void Give(Batch batch) override {
    MutexLock lock(mutex_);
    given_ = std::move(batch);
    arrived_.notify_one();
  }

  bool TakeFinished(Batch* batch) override {
    MutexLock lock(mutex_);
    if (!finished_) return false;
    *batch = std::move(*finished_);
    finished_.reset();
    return true;
  }

  std::optional<uint64_t> Due() override { return std::nullopt; }

  void Wait(uint32_t ms) override {
    MutexLock lock(mutex_);
    finishedCondition_.wait_for(lock.mutex(), std::chrono::milliseconds(ms),
                                [&]() REQUIRES(mutex_) { return finished_.has_value(); });
  }

  void Drain() override {
    MutexLock lock(mutex_);
    finishedCondition_.wait(lock.mutex(), [&]() REQUIRES(mutex_) { return !given_ && !running_; });
    finished_.reset();
  }

 private:
  static void* Main(void*) {
    onDiskThread = true;
    static_cast<DiskThread&>(TheRealDisk()).Serve();
    return nullptr;
  }

  void Serve() EXCLUDES(mutex_) {
    for (;;) {
      Batch batch;
      {
        MutexLock lock(mutex_);
        arrived_.wait(lock.mutex(), [&]() REQUIRES(mutex_) { return given_.has_value(); });
        batch = std::move(*given_);
        given_.reset();
        running_ = true;
      }
      RunBatch(batch);
      {
        MutexLock lock(mutex_);
        finished_ = std::move(batch);
        running_ = false;
        finishedCondition_.notify_all();
      }
      // The loop may be waiting for the window system; waking it is safe
      // from any thread.
      TheWindowBackend().Wake();
    }
  }

  bool started_ = false;  // the loop's thread only

  Mutex mutex_;
  ConditionVariable arrived_;
  ConditionVariable finishedCondition_;
  std::optional<Batch> given_ GUARDED_BY(mutex_);
  std::optional<Batch> finished_ GUARDED_BY(mutex_);
  bool running_ GUARDED_BY(mutex_) = false;
};

}  // namespace

Disk& TheRealDisk() {
  // Never destroyed: the thread may still run while the process exits.
  static DiskThread& disk = *new DiskThread;
  return disk;
}

bool OnDiskThread() { return onDiskThread; }

}  // namespace platform::io
