// What a screen reader is told beyond the window text: the names and the
// status line of platform/accessibility.h, kept in the window records and
// handed to the backend.
#include "platform/accessibility.h"

#include "platform/core/window_backend.h"
#include "platform/core/window_table.h"

namespace platform {

namespace {

Window* StaticOf(HWND hwnd) {
  Window* window = WindowFromHandle(hwnd);
  return window && window->kind == ControlKind::Static ? window : nullptr;
}

}  // namespace

BOOL SetAccessibleName(HWND control, LPCSTR name) {
  Window* window = WindowFromHandle(control);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  window->accessibleName = name ? name : "";
  TheWindowBackend().AccessibilityChanged(*window);
  return TRUE;
}

BOOL MarkStatusLine(HWND value, HWND label) {
  Window* window = StaticOf(value);
  if (!window || !StaticOf(label) || value == label) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  window->statusLabel = label;
  TheWindowBackend().AccessibilityChanged(*window);
  return TRUE;
}

}  // namespace platform
