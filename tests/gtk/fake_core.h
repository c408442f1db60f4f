// A stand-in for the platform core, just large enough to drive the GTK
// backend directly: it owns the records the backend mirrors and writes down
// every input the backend reports.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/window_backend.h"

namespace fake {

struct Input {
  enum Kind { Post, TextEdited, FocusMoved, Invalidate, Minimized } kind;
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::string text;
  bool minimized = false;
};

class Core {
 public:
  static Core& Get();
  void Clear();

  platform::Window& AddWindow(platform::ControlKind kind, HWND parent, RECT rect, DWORD style = 0,
                              int id = 0);
  void Forget(HWND hwnd);
  HICON AddIcon(platform::Icon icon);
  HFONT AddFont(platform::Font font);

  std::vector<Input> inputs;
  std::map<HWND, std::unique_ptr<platform::Window>> windows;
  std::map<HICON, platform::Icon> icons;
  std::map<HFONT, platform::Font> fonts;

 private:
  uintptr_t next_ = 0x1000;
};

// The inputs of one kind, in order.
std::vector<Input> InputsOf(Input::Kind kind);

}  // namespace fake
