// The timers as retrieval sees them: WM_TIMER is made when it is taken, never
// queued, so each timer has at most one waiting.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/message_queue.h"

namespace platform {

// WM_TIMER for the earliest timer due at `now`; with `remove`, the timer's
// next expiry becomes now plus its period.
bool TakeDueTimer(const MessageFilter& filter, bool remove, uint64_t now, MSG* out);
// The earliest expiry among the timers that `filter` takes.
std::optional<uint64_t> NextTimerDue(const MessageFilter& filter);
// Whether `proc` belongs to a live timer, so a stale WM_TIMER calls nothing.
bool IsLiveTimerProc(HWND hwnd, UINT_PTR id, TIMERPROC proc);
void KillTimersOf(HWND hwnd);

}  // namespace platform
