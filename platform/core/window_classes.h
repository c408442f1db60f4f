// Window classes as the core's window module sees them.
#pragma once

#include <string>

#include "platform/core/object_records.h"

namespace platform {

struct WindowClass {
  std::string name;  // as registered; looked up without regard to case
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON smallIcon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  // The class menu: a name, or a resource number when `menuName` is empty.
  std::string menuName;
  uintptr_t menuNumber = 0;
  ControlKind kind = ControlKind::Other;  // of the class's child windows
};

// The program's class of that name or atom, else the built-in control class
// of that name; null when there is neither.
const WindowClass* FindWindowClass(LPCSTR nameOrAtom);

}  // namespace platform
