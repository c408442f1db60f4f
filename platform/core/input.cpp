// The one path by which a window backend's native events reach the core:
// user actions become queued input, and what the user changed natively is
// noted in the window records.
#include "platform/core/message_queue.h"
#include "platform/core/painting.h"
#include "platform/core/window_backend.h"
#include "platform/core/window_table.h"

namespace platform::input {

void Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsWindow(hwnd)) QueueInput(hwnd, message, wParam, lParam);
}

void TextEdited(HWND hwnd, const std::string& text) {
  if (Window* window = WindowFromHandle(hwnd)) window->text = text;
}

void FocusMoved(HWND hwnd) { RecordFocus(hwnd); }

void Invalidate(HWND hwnd) {
  if (Window* window = WindowFromHandle(hwnd)) AddToUpdateRegion(*window, nullptr);
}

void Minimized(HWND hwnd, bool minimized) {
  if (Window* window = WindowFromHandle(hwnd)) window->minimized = minimized;
}

}  // namespace platform::input
