// Overlapped requests on the loop's side: what waits for the disk, the
// hand-over of batches, and the delivery of completion routines through the
// thread's queue; SleepEx, whose alertable wait runs the routines that are due.
//
// Implements: the queue behind WriteFileEx and the overlapped SetEndOfFile
// and CloseHandle (files.cpp); SleepEx.
// Leaves out: APCs of other kinds (QueueUserAPC), cancelling requests, and
// completion ports. A Win32 program's completion routines run only in an
// alertable wait; here every loop that dispatches the queue runs them too,
// in queue order, so a recording's writes finish under modal boxes as well.
//
// Everything here is the loop's thread's; the disk (disk.h) is the only
// other party, and it holds at most one batch. The next batch is given only
// once the routines of the last one have run, so the header a routine
// writes for what was just confirmed goes with the very next sync.
#include "platform/core/overlapped_io.h"

#include <algorithm>
#include <thread>

#include "platform/core/disk.h"
#include "platform/core/message_queue.h"
#include "platform/core/posix_io.h"
#include "platform/core/reset_hooks.h"
#include "platform/core/test_hooks.h"
#include "platform/core/window_backend.h"

namespace platform::io {
namespace {

struct Requests {
  std::vector<Request> waiting;  // submitted, not yet given to the disk
  bool diskHasBatch = false;
  size_t undelivered = 0;  // completions posted whose routines have not run
  size_t outstanding = 0;  // writes submitted whose routines have not run
};

Requests& TheRequests() {
  static Requests& requests = *new Requests;
  return requests;
}

Disk& TheDisk() { return hooks::TheHooks().virtualDisk ? TheVirtualDisk() : TheRealDisk(); }

void GiveNextBatch() {
  Requests& requests = TheRequests();
  if (requests.diskHasBatch || requests.undelivered > 0 || requests.waiting.empty()) return;
  Batch batch;
  batch.requests.swap(requests.waiting);
  requests.diskHasBatch = true;
  TheDisk().Give(std::move(batch));
}

// The results go back in the order submitted; the file references the batch
// held are dropped here, on the loop's thread (a descriptor no request
// closed closes only at a test's reset).
void PostFinished(Batch& batch) {
  Requests& requests = TheRequests();
  requests.diskHasBatch = false;
  for (const hooks::FileOperation& op : batch.operations)
    hooks::NoteFileOperation(op.kind, op.offset, op.length);
  for (Request& request : batch.requests) {
    if (request.kind != Request::Kind::kWrite) continue;
    request.overlapped->Internal = request.error;
    request.overlapped->InternalHigh = request.transferred;
    PostMessageA(nullptr, kCompletionMessage, reinterpret_cast<WPARAM>(request.routine),
                 reinterpret_cast<LPARAM>(request.overlapped));
    ++requests.undelivered;
  }
}

void ForgetRequests() {
  Requests& requests = TheRequests();
  TheRealDisk().Drain();
  TheVirtualDisk().Drain();
  requests = Requests{};
}
ResetHook resetRequests{&ForgetRequests};

}  // namespace

DiskFile::~DiskFile() {
  if (fd >= 0) posix::Close(fd);
}

bool StartDisk(DWORD* error) { return TheDisk().Start(error); }

void Submit(Request request) {
  Requests& requests = TheRequests();
  if (request.kind == Request::Kind::kWrite) ++requests.outstanding;
  requests.waiting.push_back(std::move(request));
}

void Collect() {
  Requests& requests = TheRequests();
  // A batch the virtual disk finishes at once is taken in the same turn.
  for (;;) {
    if (requests.diskHasBatch) {
      Batch batch;
      if (!TheDisk().TakeFinished(&batch)) return;
      PostFinished(batch);
    }
    GiveNextBatch();
    if (!requests.diskHasBatch) return;
  }
}

void RunCompletion(const MSG& message) {
  Requests& requests = TheRequests();
  if (requests.outstanding > 0) --requests.outstanding;
  if (requests.undelivered > 0) --requests.undelivered;
  const auto routine = reinterpret_cast<LPOVERLAPPED_COMPLETION_ROUTINE>(message.wParam);
  const auto overlapped = reinterpret_cast<LPOVERLAPPED>(message.lParam);
  routine(static_cast<DWORD>(overlapped->Internal), static_cast<DWORD>(overlapped->InternalHigh), overlapped);
}

size_t Outstanding() { return TheRequests().outstanding; }

std::optional<uint64_t> NextDue() {
  if (!hooks::TheHooks().virtualDisk) return std::nullopt;
  const Requests& requests = TheRequests();
  if (!requests.diskHasBatch && requests.undelivered == 0 && !requests.waiting.empty())
    return TheWindowBackend().NowMs();
  return TheDisk().Due();
}

void WaitForFinished(uint32_t ms) {
  Collect();
  if (TheRequests().diskHasBatch) TheDisk().Wait(ms);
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
      if (ran) {
        // What the routines submitted goes to the disk now, not at the next wait.
        io::Collect();
        return WAIT_IO_COMPLETION;
      }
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
