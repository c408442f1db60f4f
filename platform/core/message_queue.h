// The message queue's parts as the core's modules share them: retrieval for
// the modal loops, clean-up for DestroyWindow, and the input queue.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/win32.h"

namespace platform {

// Which messages a retrieval takes: those for `hwnd` or a window inside it
// (null: every window and the thread's own), with a number in min..max
// (0, 0: any).
struct MessageFilter {
  HWND hwnd = nullptr;
  UINT min = 0;
  UINT max = 0;
  bool Takes(HWND target) const;
  bool Takes(UINT message) const;
};

// The next message ready now, in queue order; taken off the queue when
// `remove` is set. False when nothing is ready.
bool TakeReadyMessage(const MessageFilter& filter, bool remove, MSG* out);

// The next posted message the filter takes, off the queue; nothing else is
// looked at. False when there is none.
bool TakePostedMessage(const MessageFilter& filter, MSG* out);

// The earliest moment at which something a loop taking `filter` waits for
// comes due: a timer, or the batch the virtual disk of tests is writing.
std::optional<uint64_t> NextDue(const MessageFilter& filter);

// Takes the next message, presenting changed surfaces and waiting for the
// window system while nothing is ready. Returns false without a message as
// soon as `*stop` is set after a wait (a modal box was answered).
bool WaitForMessage(const MessageFilter& filter, MSG* out, const bool* stop);

// Drops the posted messages and input queued for a window that is going away.
void ForgetQueuedFor(HWND hwnd);

// Queues user input behind the posted messages.
void QueueInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace platform
