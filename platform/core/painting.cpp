// Painting: update regions, the paint brackets and the window DC.
//
// Implements: InvalidateRect (a window, or every top-level window for NULL),
// UpdateWindow, BeginPaint/EndPaint, GetWindowDC (one DC per window, origin at
// the outer top-left corner), ReleaseDC, the WM_PAINT that retrieval makes,
// and the hand-off of changed surfaces to the backend.
// An update region is kept as its bounding rectangle.
// Leaves out: WM_ERASEBKGND (a surface keeps its pixels, so nothing needs
// erasing), ValidateRect, GetDC, clipping to the update region.
#include <algorithm>

#include "platform/core/gdi.h"
#include "platform/core/painting.h"
#include "platform/core/window_backend.h"
#include "platform/core/window_table.h"

namespace platform {
namespace {

// On screen: visible itself and inside visible windows, and not in a
// minimized top-level window.
bool IsShown(HWND hwnd) {
  for (const Window* window = WindowFromHandle(hwnd); window != nullptr;
       window = WindowFromHandle(window->parent)) {
    if (!window->visible || window->minimized) return false;
  }
  return true;
}

// Whether a window may have an update region, or a surface a changed part:
// set when one is made, cleared by a walk that finds none. An idle loop then
// walks the window table at no turn.
struct Pending {
  bool paint = true;
  bool present = true;
};

Pending& ThePending() {
  static Pending pending;
  return pending;
}

}  // namespace

void NoteSurfaceChanged() { ThePending().present = true; }

void AddToUpdateRegion(Window& window, const RECT* rect) {
  const ClientArea client = ClientAreaOf(window);
  RECT clipped{0, 0, client.width, client.height};
  if (rect != nullptr) {
    clipped.left = std::max(rect->left, clipped.left);
    clipped.top = std::max(rect->top, clipped.top);
    clipped.right = std::min(rect->right, clipped.right);
    clipped.bottom = std::min(rect->bottom, clipped.bottom);
  }
  if (clipped.left >= clipped.right || clipped.top >= clipped.bottom) return;
  ThePending().paint = true;
  if (!window.updateRegion) {
    window.updateRegion = clipped;
    return;
  }
  RECT& region = *window.updateRegion;
  region.left = std::min(region.left, clipped.left);
  region.top = std::min(region.top, clipped.top);
  region.right = std::max(region.right, clipped.right);
  region.bottom = std::max(region.bottom, clipped.bottom);
}

bool TakePaint(const MessageFilter& filter, MSG* out) {
  Pending& pending = ThePending();
  if (!pending.paint) return false;
  bool any = false;
  const Window* window = FindWindowWhere([&filter, &any](const Window& each) {
    any = any || each.updateRegion.has_value();
    return each.updateRegion && filter.Takes(each.handle) && IsShown(each.handle);
  });
  if (window == nullptr) {
    // A hidden or filtered-out window keeps its region, and with it the walk.
    pending.paint = any;
    return false;
  }
  *out = MSG{window->handle, WM_PAINT, 0, 0, static_cast<DWORD>(TheWindowBackend().NowMs()), {0, 0}};
  return true;
}

void PresentChangedSurfaces() {
  Pending& pending = ThePending();
  if (!pending.present) return;
  pending.present = false;
  // Present may not make or destroy windows, so the surfaces are handed over
  // during the walk itself.
  FindWindowWhere([](Window& window) {
    if (window.kind == ControlKind::TopLevel && window.surface && window.surface->dirty) {
      const RECT dirty = *window.surface->dirty;
      window.surface->dirty.reset();
      TheWindowBackend().Present(window, dirty);
    }
    return false;
  });
}

void InvalidateTree(HWND hwnd) {
  Window* window = WindowFromHandle(hwnd);
  if (window == nullptr) return;
  AddToUpdateRegion(*window, nullptr);
  for (HWND child : ChildrenOf(hwnd)) InvalidateTree(child);
}

}  // namespace platform

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL) {
  using namespace platform;
  if (hwnd == nullptr) {
    for (HWND each : AllWindows()) {
      if (Window* window = WindowFromHandle(each); window->kind == ControlKind::TopLevel) {
        AddToUpdateRegion(*window, nullptr);
      }
    }
    return TRUE;
  }
  Window* window = WindowFromHandle(hwnd);
  if (window == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  AddToUpdateRegion(*window, rect);
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  const platform::Window* window = platform::WindowFromHandle(hwnd);
  if (window == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (window->updateRegion && platform::IsShown(hwnd)) SendMessageA(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
  platform::Window* window = platform::WindowFromHandle(hwnd);
  if (window == nullptr || paint == nullptr) {
    SetLastError(window == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *paint = PAINTSTRUCT{};
  paint->hdc = platform::CreatePaintDc(hwnd);
  paint->rcPaint = window->updateRegion.value_or(RECT{0, 0, 0, 0});
  window->updateRegion.reset();
  return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (paint != nullptr) platform::ReleasePaintDc(hwnd, paint->hdc);
  return TRUE;
}

HDC GetWindowDC(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return platform::WindowDcOf(hwnd);
}

int ReleaseDC(HWND, HDC) { return 1; }
