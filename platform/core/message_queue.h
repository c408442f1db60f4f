// The message queue's parts as the core's modules share them: retrieval for
// the modal loops, clean-up for DestroyWindow, and the sources that make
// WM_PAINT and WM_TIMER on retrieval.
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

// Takes the next message, presenting changed surfaces and waiting for the
// window system while nothing is ready. Returns false without a message as
// soon as `*stop` is set after a wait (a modal box was answered).
bool WaitForMessage(const MessageFilter& filter, MSG* out, const bool* stop);

// Drops the posted messages and input queued for a window that is going away.
void ForgetQueuedFor(HWND hwnd);

// >>timers
// WM_TIMER for the earliest timer due at `now`; with `remove`, the timer's
// next expiry becomes now plus its period.
bool TakeDueTimer(const MessageFilter& filter, bool remove, uint64_t now, MSG* out);
// The earliest expiry among the timers that `filter` takes, or of all timers.
std::optional<uint64_t> NextTimerDue(const MessageFilter& filter);
std::optional<uint64_t> NextTimerDue();
// Whether `proc` belongs to a live timer, so a stale WM_TIMER calls nothing.
bool IsLiveTimerProc(HWND hwnd, UINT_PTR id, TIMERPROC proc);
void KillTimersOf(HWND hwnd);

// >>painting
// WM_PAINT for the first visible window with an update region.
bool TakePaint(const MessageFilter& filter, MSG* out);
// Hands every top-level surface's changed part to the backend.
void PresentChangedSurfaces();
// Marks the client areas of `hwnd` and the windows inside it for painting.
void InvalidateTree(HWND hwnd);

}  // namespace platform
