// Timers on the window backend's clock.
//
// Implements: SetTimer for a window (replacing the same window and id) or
// for the thread (a fresh id), KillTimer, and the WM_TIMER that retrieval
// makes for a timer that is due. A timer that falls behind fires once, not
// once per missed period: its next expiry counts from when it was retrieved.
// Leaves out: coalescing tolerances (SetCoalescableTimer) and the upper
// limit on periods beyond what an int of milliseconds holds.
#include <algorithm>
#include <climits>
#include <vector>

#include "platform/core/reset_hooks.h"
#include "platform/core/timers.h"
#include "platform/core/window_backend.h"

namespace platform {
namespace {

constexpr UINT kMinimumPeriod = 10;  // USER_TIMER_MINIMUM

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT period = 0;
  TIMERPROC proc = nullptr;
  uint64_t due = 0;
};

struct TimerTable {
  std::vector<Timer> timers;  // in the order they were set
  UINT_PTR nextThreadId = 1;
};

TimerTable& Timers() {
  static TimerTable& table = *new TimerTable;
  return table;
}

void ForgetTimers() { Timers().timers.clear(); }
ResetHook resetTimers{&ForgetTimers};

Timer* Find(HWND hwnd, UINT_PTR id) {
  auto& timers = Timers().timers;
  auto it = std::find_if(timers.begin(), timers.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  return it == timers.end() ? nullptr : &*it;
}

}  // namespace

bool TakeDueTimer(const MessageFilter& filter, bool remove, uint64_t now, MSG* out) {
  Timer* earliest = nullptr;
  for (Timer& timer : Timers().timers) {
    if (timer.due > now || !filter.Takes(timer.hwnd)) continue;
    if (earliest == nullptr || timer.due < earliest->due) earliest = &timer;
  }
  if (earliest == nullptr) return false;
  *out = MSG{earliest->hwnd,          WM_TIMER, earliest->id, reinterpret_cast<LPARAM>(earliest->proc),
             static_cast<DWORD>(now), {0, 0}};
  if (remove) earliest->due = now + earliest->period;
  return true;
}

std::optional<uint64_t> NextTimerDue(const MessageFilter& filter) {
  std::optional<uint64_t> next;
  if (!filter.Takes(WM_TIMER)) return next;
  for (const Timer& timer : Timers().timers) {
    if (filter.Takes(timer.hwnd) && (!next || timer.due < *next)) next = timer.due;
  }
  return next;
}

bool IsLiveTimerProc(HWND hwnd, UINT_PTR id, TIMERPROC proc) {
  const Timer* timer = Find(hwnd, id);
  return timer != nullptr && timer->proc == proc;
}

void KillTimersOf(HWND hwnd) {
  std::erase_if(Timers().timers, [&](const Timer& t) { return t.hwnd == hwnd; });
}

}  // namespace platform

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  using namespace platform;
  if (hwnd != nullptr && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  TimerTable& table = Timers();
  const UINT period = std::clamp<UINT>(elapse, kMinimumPeriod, INT_MAX);
  const uint64_t due = TheWindowBackend().NowMs() + period;
  // A thread timer keeps its id only when it already exists.
  if (hwnd == nullptr && (id == 0 || Find(nullptr, id) == nullptr)) id = table.nextThreadId++;
  if (Timer* existing = Find(hwnd, id)) {
    existing->period = period;
    existing->proc = proc;
    existing->due = due;
  } else {
    table.timers.push_back(Timer{hwnd, id, period, proc, due});
  }
  // Win32 answers a window timer with any nonzero value, even for id 0.
  return hwnd != nullptr && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto& timers = platform::Timers().timers;
  const auto before = timers.size();
  std::erase_if(timers, [&](const platform::Timer& t) { return t.hwnd == hwnd && t.id == id; });
  return timers.size() != before ? TRUE : FALSE;
}
