// The thread's message queue and the calls that feed and drain it.
//
// Implements: PostMessageA (to a window, or to the thread with NULL),
// PostQuitMessage, SendMessageA, GetMessageA, PeekMessageA (PM_REMOVE,
// PM_NOREMOVE) with window and range filters, TranslateMessage (nothing to
// translate), DispatchMessageA (TIMERPROC timers included), and
// the queueing of the user input that the backend reports.
//
// Retrieval order, as in Win32: posted messages first, then WM_QUIT, then
// input, then WM_PAINT, then WM_TIMER. WM_PAINT and WM_TIMER are made when
// they are retrieved, never queued, so each window and timer has at most one
// waiting. Input for a window that cannot take it (disabled, or under a
// modal box) is dropped when it comes up.
// Leaves out: sent messages between threads, hooks, WM_CHAR translation,
// HWND_BROADCAST, and QS_* wake masks.
// The completions of overlapped writes (overlapped_io.h) come in as posted
// thread messages when a retrieval finds them finished, and
// DispatchMessageA runs their routines.
#include "platform/core/message_queue.h"
#include "platform/core/painting.h"
#include "platform/core/timers.h"

#include <algorithm>
#include <climits>
#include <deque>

#include "platform/core/backend_access.h"
#include "platform/core/overlapped_io.h"
#include "platform/core/reset_hooks.h"
#include "platform/core/window_table.h"

namespace platform {
namespace {

// GetMessageA and PeekMessageA with this window take only thread messages.
const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

struct Queue {
  std::deque<MSG> posted;
  std::deque<MSG> input;
  bool quit = false;
  int quitCode = 0;
};

Queue& TheQueue() {
  static Queue& queue = *new Queue;
  return queue;
}

void ForgetQueue() { TheQueue() = Queue{}; }
ResetHook resetQueue{&ForgetQueue};

DWORD Now() { return static_cast<DWORD>(TheWindowBackend().NowMs()); }

MSG MakeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return MSG{hwnd, message, wParam, lParam, Now(), {0, 0}};
}

bool TakeFrom(std::deque<MSG>& queue, const MessageFilter& filter, bool remove, bool inputOnly, MSG* out) {
  for (auto it = queue.begin(); it != queue.end();) {
    if (!filter.Takes(it->hwnd) || !filter.Takes(it->message)) {
      ++it;
      continue;
    }
    if (inputOnly && !AcceptsInput(it->hwnd)) {
      it = queue.erase(it);
      continue;
    }
    *out = *it;
    if (remove) queue.erase(it);
    return true;
  }
  return false;
}

bool ValidFilterWindow(HWND hwnd) { return hwnd == nullptr || hwnd == kThreadOnly || IsWindow(hwnd); }

}  // namespace

bool MessageFilter::Takes(HWND target) const {
  if (hwnd == nullptr) return true;
  if (hwnd == kThreadOnly) return target == nullptr;
  return target != nullptr && IsWithin(target, hwnd);
}

bool MessageFilter::Takes(UINT message) const {
  return (min == 0 && max == 0) || (message >= min && message <= max);
}

bool TakeReadyMessage(const MessageFilter& filter, bool remove, MSG* out) {
  io::Collect();
  Queue& queue = TheQueue();
  if (TakeFrom(queue.posted, filter, remove, false, out)) return true;
  // WM_QUIT belongs to the thread, and any range takes it.
  if (queue.quit && (filter.hwnd == nullptr || filter.hwnd == kThreadOnly)) {
    *out = MakeMessage(nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
    if (remove) queue.quit = false;
    return true;
  }
  if (TakeFrom(queue.input, filter, remove, true, out)) return true;
  if (filter.Takes(WM_PAINT) && TakePaint(filter, out)) return true;
  return filter.Takes(WM_TIMER) && TakeDueTimer(filter, remove, TheWindowBackend().NowMs(), out);
}

bool TakePostedMessage(const MessageFilter& filter, MSG* out) {
  return TakeFrom(TheQueue().posted, filter, true, false, out);
}

std::optional<uint64_t> NextDue(const MessageFilter& filter) {
  std::optional<uint64_t> due = NextTimerDue(filter);
  if (std::optional<uint64_t> disk = io::NextDue(); disk && (!due || *disk < *due)) due = disk;
  return due;
}

bool WaitForMessage(const MessageFilter& filter, MSG* out, const bool* stop) {
  WindowBackend& backend = OpenBackend();
  for (;;) {
    if (TakeReadyMessage(filter, true, out)) return true;
    PresentChangedSurfaces();
    int timeout = -1;
    if (std::optional<uint64_t> due = NextDue(filter)) {
      const uint64_t now = backend.NowMs();
      timeout = *due <= now ? 0 : static_cast<int>(std::min<uint64_t>(*due - now, INT_MAX));
    }
    backend.Pump(timeout);
    if (stop != nullptr && *stop) return false;
  }
}

void ForgetQueuedFor(HWND hwnd) {
  Queue& queue = TheQueue();
  std::erase_if(queue.posted, [&](const MSG& m) { return m.hwnd == hwnd; });
  std::erase_if(queue.input, [&](const MSG& m) { return m.hwnd == hwnd; });
}

void QueueInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  TheQueue().input.push_back(MakeMessage(hwnd, message, wParam, lParam));
}
}  // namespace platform

using platform::MessageFilter;

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd != nullptr && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  platform::TheQueue().posted.push_back(platform::MakeMessage(hwnd, message, wParam, lParam));
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  platform::Queue& queue = platform::TheQueue();
  queue.quit = true;
  queue.quitCode = exitCode;
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const platform::Window* window = platform::WindowFromHandle(hwnd);
  if (window == nullptr || window->proc == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return window->proc(hwnd, message, wParam, lParam);
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!platform::ValidFilterWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  platform::WaitForMessage(MessageFilter{hwnd, filterMin, filterMax}, msg, nullptr);
  return msg->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  if (msg == nullptr || !platform::ValidFilterWindow(hwnd)) {
    SetLastError(msg == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  platform::OpenBackend().Pump(0);
  return platform::TakeReadyMessage(MessageFilter{hwnd, filterMin, filterMax}, (removeMsg & PM_REMOVE) != 0,
                                    msg)
             ? TRUE
             : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* msg) {
  if (msg == nullptr) return 0;
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    const auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    // Only a timer that is still set may run its routine.
    if (platform::IsLiveTimerProc(msg->hwnd, msg->wParam, proc)) {
      proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    }
    return 0;
  }
  if (msg->hwnd == nullptr) {
    if (msg->message == platform::io::kCompletionMessage) platform::io::RunCompletion(*msg);
    return 0;
  }
  return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}
