// The disk's own thread and the hand-back of its results, for the file layer,
// the queue and SleepEx. Not for application code.
//
// Requests run on one thread of the layer's own, in batches: every request
// waiting when the thread comes free is written, in offset order, and one
// fdatasync per file then covers the whole batch (a group commit). Each
// finished request goes back to the loop's thread as a thread message that
// DispatchMessageA turns into a call of its completion routine, so the
// application never sees a second thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/win32.h"

namespace platform::io {

struct Write {
  int fd = -1;
  std::shared_ptr<const void> keepOpen;  // the descriptor stays open until the write is done
  const void* data = nullptr;
  DWORD count = 0;
  uint64_t offset = 0;
  bool writeThrough = false;  // complete only once fdatasync has confirmed it
  LPOVERLAPPED overlapped = nullptr;
  LPOVERLAPPED_COMPLETION_ROUTINE routine = nullptr;
  // Filled in by the thread.
  DWORD error = ERROR_SUCCESS;
  DWORD transferred = 0;
};

// Queues a write; its routine runs once a loop has dispatched its completion.
void Submit(Write write);

// Loop thread: posts the completions of finished requests, oldest first. On
// the virtual disk of tests, also hands the thread its next batch.
void Collect();

// The thread message that carries a completion, and its dispatch.
inline constexpr UINT kCompletionMessage = WM_USER - 1;
void RunCompletion(const MSG& message);

// Requests submitted whose routines have not yet run.
size_t Outstanding();

// The virtual disk only: when the batch it is writing completes.
std::optional<uint64_t> NextDue();

// Waits until a request finishes or `ms` have passed: really on the real
// disk, on the virtual clock on the virtual one.
void WaitForFinished(uint32_t ms);

}  // namespace platform::io
