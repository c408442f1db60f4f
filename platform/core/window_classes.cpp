// Window classes, the built-in controls' window procedures and the default
// window procedure.
//
// Implements: RegisterClassExA (checked size, names without regard to case,
// one registration per name); the built-in classes "static", "edit" and
// "button"; DefWindowProcA for creation, closing, painting, text and fonts.
// Leaves out: UnregisterClassA, class and window extra bytes, class styles
// (CS_HREDRAW and CS_VREDRAW change nothing for fixed-size windows), system
// classes other than the three controls, and every default behaviour that
// the program does not meet (non-client hit testing, keyboard navigation,
// activation).
#include "platform/core/window_classes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/backend_access.h"
#include "platform/core/names.h"
#include "platform/core/reset_hooks.h"

namespace platform {
namespace {

struct ClassTable {
  std::vector<WindowClass> classes;
  // Atoms of registered classes lie where Win32 puts them.
  ATOM nextAtom = 0xC000;
};

ClassTable& Classes() {
  static ClassTable& table = *new ClassTable;
  return table;
}

void ForgetClasses() { Classes().classes.clear(); }
ResetHook resetClasses{&ForgetClasses};

LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN && wParam == VK_END) {
    if (Window* edit = WindowFromHandle(hwnd)) TheWindowBackend().ScrollTextToEnd(*edit);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* button = WindowFromHandle(hwnd);
  switch (message) {
    case BM_SETIMAGE: {
      // Only icons: the program's buttons show nothing else.
      if (button == nullptr || wParam != IMAGE_ICON) return 0;
      HICON previous = button->image;
      button->image = reinterpret_cast<HICON>(lParam);
      TheWindowBackend().ImageChanged(*button);
      return reinterpret_cast<LRESULT>(previous);
    }
    case BM_GETIMAGE:
      return button != nullptr && wParam == IMAGE_ICON ? reinterpret_cast<LRESULT>(button->image) : 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

WindowClass BuiltIn(const char* name, WNDPROC proc, ControlKind kind) {
  WindowClass control;
  control.name = name;
  control.proc = proc;
  control.kind = kind;
  return control;
}

const std::vector<WindowClass>& BuiltInClasses() {
  static const std::vector<WindowClass>& classes = *new std::vector<WindowClass>{
      BuiltIn("static", StaticProc, ControlKind::Static),
      BuiltIn("edit", EditProc, ControlKind::Edit),
      BuiltIn("button", ButtonProc, ControlKind::Button),
  };
  return classes;
}

}  // namespace

const WindowClass* FindWindowClass(LPCSTR nameOrAtom) {
  if (nameOrAtom == nullptr) return nullptr;
  if (IS_INTRESOURCE(nameOrAtom)) {
    const ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(nameOrAtom));
    for (const WindowClass& c : Classes().classes) {
      if (c.atom == atom) return &c;
    }
    return nullptr;
  }
  for (const WindowClass& c : Classes().classes) {
    if (SameName(c.name, nameOrAtom)) return &c;
  }
  for (const WindowClass& c : BuiltInClasses()) {
    if (SameName(c.name, nameOrAtom)) return &c;
  }
  return nullptr;
}

}  // namespace platform

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  using namespace platform;
  OpenBackend();
  if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXA) || wc->lpfnWndProc == nullptr ||
      wc->lpszClassName == nullptr || IS_INTRESOURCE(wc->lpszClassName) || wc->lpszClassName[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ClassTable& table = Classes();
  const bool taken = std::any_of(table.classes.begin(), table.classes.end(),
                                 [&](const WindowClass& c) { return SameName(c.name, wc->lpszClassName); });
  if (taken) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass added;
  added.name = wc->lpszClassName;
  added.atom = table.nextAtom++;
  added.style = wc->style;
  added.proc = wc->lpfnWndProc;
  added.instance = wc->hInstance;
  added.icon = wc->hIcon;
  // Without a small icon of its own, the class shows its large one small.
  added.smallIcon = wc->hIconSm != nullptr ? wc->hIconSm : wc->hIcon;
  added.cursor = wc->hCursor;
  added.background = wc->hbrBackground;
  if (wc->lpszMenuName != nullptr) {
    if (IS_INTRESOURCE(wc->lpszMenuName)) {
      added.menuNumber = reinterpret_cast<uintptr_t>(wc->lpszMenuName);
    } else {
      added.menuName = wc->lpszMenuName;
    }
  }
  table.classes.push_back(std::move(added));
  return table.classes.back().atom;
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  using namespace platform;
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          SendMessageA(hwnd, WM_CLOSE, 0, 0);
          break;
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          break;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          break;
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      if (BeginPaint(hwnd, &paint) != nullptr) EndPaint(hwnd, &paint);
      return 0;
    }
    default:
      break;
  }

  Window* window = WindowFromHandle(hwnd);
  if (window == nullptr) return 0;
  switch (message) {
    case WM_SETTEXT:
      window->text = lParam != 0 ? reinterpret_cast<const char*>(lParam) : "";
      TheWindowBackend().TextChanged(*window);
      return TRUE;
    case WM_GETTEXT: {
      char* buffer = reinterpret_cast<char*>(lParam);
      if (buffer == nullptr || wParam == 0) return 0;
      const size_t count = std::min<size_t>(window->text.size(), wParam - 1);
      std::memcpy(buffer, window->text.data(), count);
      buffer[count] = '\0';
      return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(window->text.size());
    case WM_SETFONT:
      window->font = reinterpret_cast<HFONT>(wParam);
      TheWindowBackend().FontChanged(*window);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(window->font);
    default:
      return 0;
  }
}
