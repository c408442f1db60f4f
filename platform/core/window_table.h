// The window registry as the core's modules and the headless backend see it.
// Records live in the table until DestroyWindow or testing::Reset; a pointer
// into it is good only until the next call that may run a window procedure.
#pragma once

#include <vector>

#include "platform/core/object_records.h"

namespace platform {

// Every window alive, in creation order.
std::vector<HWND> AllWindows();
// Visits every window alive, in creation order, until `visit` returns true;
// returns the window it stopped at, or null. Copies nothing, so the loop's
// every turn can afford it; `visit` must not make or destroy windows.
Window* FindWindowWhere(bool (*visit)(Window&, const void*), const void* context);
template <typename Visit>
Window* FindWindowWhere(const Visit& visit) {
  return FindWindowWhere(
      [](Window& window, const void* v) { return (*static_cast<const Visit*>(v))(window); }, &visit);
}
// The direct children of `parent`, in creation order.
std::vector<HWND> ChildrenOf(HWND parent);
// The top-level window that holds `hwnd`, or `hwnd` itself; null when stale.
Window* TopLevelOf(HWND hwnd);
// Whether `hwnd` is `ancestor` or lies inside it.
bool IsWithin(HWND hwnd, HWND ancestor);
// A window takes user input only while it and its top-level window are
// enabled.
bool AcceptsInput(HWND hwnd);

// A window's client area: its size, and where its origin lies on the
// top-level window's surface (whole-window coordinates).
struct ClientArea {
  int width = 0;
  int height = 0;
  POINT origin{};
};
ClientArea ClientAreaOf(const Window& window);

// Notes where the focus is without telling anyone: the backend has moved it.
void RecordFocus(HWND hwnd);

}  // namespace platform
