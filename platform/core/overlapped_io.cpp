// Overlapped writes, served by the layer's one disk thread.
//
// Implements: the thread behind WriteFileEx (files.cpp) and the delivery of
// its completion routines through the thread's queue; SleepEx, whose
// alertable wait runs the routines that are due.
// Leaves out: APCs of other kinds (QueueUserAPC), cancelling requests, and
// completion ports. A Win32 program's completion routines run only in an
// alertable wait; here every loop that dispatches the queue runs them too,
// in queue order, so a recording's writes finish under modal boxes as well.
//
// Why a thread rather than io_uring: a sync is the slow step, and a thread
// that waits in fdatasync works on every kernel and file system (network
// folders included), needs no fallback, and keeps the loop's thread free of
// the disk just as well.
#include "platform/core/overlapped_io.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/message_queue.h"
#include "platform/core/posix_io.h"
#include "platform/core/reset_hooks.h"
#include "platform/core/test_hooks.h"
#include "platform/core/window_backend.h"

namespace platform::io {
namespace {

struct Batch {
  std::vector<Write> writes;
  DWORD injectedSyncError = ERROR_SUCCESS;  // a fault a test asked for
  bool wake = true;                         // the loop may be waiting for the window system
  std::vector<hooks::FileOperation> operations;
};

// Shared with the thread under `mutex`; the rest only on the loop's thread.
struct Disk {
  std::mutex mutex;
  std::condition_variable workArrived;
  std::condition_variable batchDone;
  std::deque<Batch> forThread;
  std::deque<Batch> done;
  bool busy = false;
  bool threadStarted = false;

  size_t outstanding = 0;
  // The virtual disk: what waits for the disk to come free, and when the
  // batch it is writing completes.
  std::vector<Write> held;
  std::optional<uint64_t> due;
};

Disk& TheDisk() {
  static Disk& disk = *new Disk;
  return disk;
}

bool VirtualDisk() { return hooks::TheHooks().virtualDisk; }

// In offset order, which the disk likes; a batch holds no two writes to the
// same bytes, so the order changes nothing else. One sync per file then
// covers the lot. A failed sync confirms none of the file's bytes.
void RunBatch(Batch& batch) {
  std::stable_sort(batch.writes.begin(), batch.writes.end(), [](const Write& a, const Write& b) {
    return a.fd != b.fd ? a.fd < b.fd : a.offset < b.offset;
  });
  for (Write& write : batch.writes) {
    batch.operations.push_back({hooks::FileOperation::Kind::kWrite, write.offset, write.count});
    write.error = WriteAll(write.fd, write.data, write.count, write.offset, &write.transferred);
  }
  for (size_t first = 0; first < batch.writes.size();) {
    size_t end = first;
    bool writeThrough = false;
    while (end < batch.writes.size() && batch.writes[end].fd == batch.writes[first].fd) {
      writeThrough = writeThrough || batch.writes[end].writeThrough;
      ++end;
    }
    if (writeThrough) {
      DWORD error = batch.injectedSyncError;
      if (error == ERROR_SUCCESS) error = SyncData(batch.writes[first].fd);
      if (error == ERROR_SUCCESS) {
        batch.operations.push_back({hooks::FileOperation::Kind::kSync, 0, 0});
      } else {
        for (size_t i = first; i < end; ++i) {
          batch.writes[i].error = error;
          batch.writes[i].transferred = 0;
        }
      }
    }
    first = end;
  }
  // The descriptors may close here, off the loop's thread.
  for (Write& write : batch.writes) write.keepOpen.reset();
}

void ThreadMain() {
  Disk& disk = TheDisk();
  std::unique_lock lock(disk.mutex);
  for (;;) {
    disk.workArrived.wait(lock, [&] { return !disk.forThread.empty(); });
    Batch batch = std::move(disk.forThread.front());
    disk.forThread.pop_front();
    disk.busy = true;
    lock.unlock();
    RunBatch(batch);
    lock.lock();
    disk.done.push_back(std::move(batch));
    disk.busy = false;
    disk.batchDone.notify_all();
    // The wake-up is safe from any thread.
    if (disk.done.back().wake) TheWindowBackend().Wake();
  }
}

void Hand(Batch batch) {
  Disk& disk = TheDisk();
  std::lock_guard lock(disk.mutex);
  if (!disk.threadStarted) {
    // It lives as long as the process: a sync that never returns must not
    // keep the process from leaving.
    std::thread(&ThreadMain).detach();
    disk.threadStarted = true;
  }
  disk.forThread.push_back(std::move(batch));
  disk.workArrived.notify_one();
}

// Loop thread: the results go back in the order the batches finished.
void PostDone(std::unique_lock<std::mutex>& lock) {
  Disk& disk = TheDisk();
  std::deque<Batch> done;
  done.swap(disk.done);
  lock.unlock();
  for (Batch& batch : done) {
    for (const hooks::FileOperation& op : batch.operations)
      hooks::NoteFileOperation(op.kind, op.offset, op.length);
    for (const Write& write : batch.writes) {
      write.overlapped->Internal = write.error;
      write.overlapped->InternalHigh = write.transferred;
      PostMessageA(nullptr, kCompletionMessage, reinterpret_cast<WPARAM>(write.routine),
                   reinterpret_cast<LPARAM>(write.overlapped));
    }
  }
}

uint64_t Now() { return TheWindowBackend().NowMs(); }

void ForgetRequests() {
  Disk& disk = TheDisk();
  std::unique_lock lock(disk.mutex);
  disk.batchDone.wait(lock, [&] { return !disk.busy && disk.forThread.empty(); });
  disk.done.clear();
  disk.held.clear();
  disk.due.reset();
  disk.outstanding = 0;
}
ResetHook resetRequests{&ForgetRequests};

}  // namespace

void Submit(Write write) {
  Disk& disk = TheDisk();
  ++disk.outstanding;
  if (VirtualDisk()) {
    disk.held.push_back(std::move(write));
    return;
  }
  // Whatever waits when the thread comes free goes in one batch.
  std::unique_lock lock(disk.mutex);
  if (!disk.forThread.empty()) {
    disk.forThread.back().writes.push_back(std::move(write));
    return;
  }
  lock.unlock();
  Batch batch;
  batch.writes.push_back(std::move(write));
  Hand(std::move(batch));
}

void Collect() {
  Disk& disk = TheDisk();
  if (disk.outstanding == 0) return;
  if (!VirtualDisk()) {
    std::unique_lock lock(disk.mutex);
    if (!disk.done.empty()) PostDone(lock);
    return;
  }
  // The virtual disk takes one batch at a time. The thread really writes it
  // at once, while the loop waits, so that the file never changes under a
  // test; the batch completes at its due time on the virtual clock.
  for (;;) {
    if (disk.due) {
      if (Now() < *disk.due) return;
      std::unique_lock lock(disk.mutex);
      disk.due.reset();
      PostDone(lock);
      continue;
    }
    if (disk.held.empty()) return;
    Batch batch;
    batch.writes.swap(disk.held);
    hooks::Hooks& hooks = hooks::TheHooks();
    const bool syncs = std::any_of(batch.writes.begin(), batch.writes.end(),
                                   [](const Write& write) { return write.writeThrough; });
    if (syncs) batch.injectedSyncError = hooks::SyncFailure();
    batch.wake = false;
    disk.due = Now() + (syncs ? hooks.syncDelayMs : 0);
    Hand(std::move(batch));
    std::unique_lock lock(disk.mutex);
    disk.batchDone.wait(lock, [&] { return !disk.busy && disk.forThread.empty(); });
  }
}

void RunCompletion(const MSG& message) {
  Disk& disk = TheDisk();
  if (disk.outstanding > 0) --disk.outstanding;
  const auto routine = reinterpret_cast<LPOVERLAPPED_COMPLETION_ROUTINE>(message.wParam);
  const auto overlapped = reinterpret_cast<LPOVERLAPPED>(message.lParam);
  routine(static_cast<DWORD>(overlapped->Internal), static_cast<DWORD>(overlapped->InternalHigh), overlapped);
}

size_t Outstanding() { return TheDisk().outstanding; }

std::optional<uint64_t> NextDue() {
  Disk& disk = TheDisk();
  if (!VirtualDisk()) return std::nullopt;
  if (disk.due) return disk.due;
  if (!disk.held.empty()) return Now();
  return std::nullopt;
}

void WaitForFinished(uint32_t ms) {
  Disk& disk = TheDisk();
  if (VirtualDisk()) {
    uint64_t wait = ms;
    if (std::optional<uint64_t> due = NextDue())
      wait = std::min<uint64_t>(wait, *due > Now() ? *due - Now() : 0);
    if (wait > 0) TheWindowBackend().Pump(static_cast<int>(wait));
    return;
  }
  std::unique_lock lock(disk.mutex);
  disk.batchDone.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !disk.done.empty(); });
}

}  // namespace platform::io

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  using namespace platform;
  WindowBackend& backend = TheWindowBackend();
  const uint64_t start = backend.NowMs();
  // What the window system was asked last (a window destroyed) goes out now,
  // not after the wait.
  backend.Pump(0);
  for (;;) {
    if (alertable) {
      io::Collect();
      bool ran = false;
      MSG message;
      while (TakePostedMessage(MessageFilter{nullptr, io::kCompletionMessage, io::kCompletionMessage},
                               &message)) {
        io::RunCompletion(message);
        ran = true;
      }
      if (ran) return WAIT_IO_COMPLETION;
    }
    const uint64_t elapsed = backend.NowMs() - start;
    if (milliseconds != INFINITE && elapsed >= milliseconds) return 0;
    const uint64_t left = milliseconds == INFINITE ? 1000 : milliseconds - elapsed;
    const uint32_t slice = static_cast<uint32_t>(std::min<uint64_t>(left, 1000));
    if (alertable && io::Outstanding() > 0) {
      io::WaitForFinished(slice);
    } else if (hooks::TheHooks().virtualDisk) {
      backend.Pump(static_cast<int>(slice));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
  }
}
