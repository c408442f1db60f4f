// Records behind the layer's handles, shared by the core and the window
// backends. The core owns every record; a backend only reads them and keeps its
// native counterpart in `native`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform {

// Classic Windows non-client metrics for a fixed-frame captioned window with a
// menu: the client area starts at (kFrame, kFrame + kCaption + kMenuBar) in
// whole-window coordinates.
inline constexpr int kFrame = 3;
inline constexpr int kCaption = 19;
inline constexpr int kMenuBar = 19;

// A decoded icon image, straight (not premultiplied) RGBA, row-major, top row
// first. Icons live until the process ends.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

struct Brush {
  COLORREF color = 0;
};

struct Pen {
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct Font {
  int height = 0;
  int width = 0;
  int weight = FW_NORMAL;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  std::string face;
};

struct MenuItem {
  std::string text;  // with '&' marking the mnemonic, as in the resource script
  UINT id = 0;
  bool separator = false;
  std::vector<MenuItem> items;  // non-empty for a popup
  bool popup = false;
};

struct Menu {
  std::vector<MenuItem> items;  // the bar's popups
};

// Whole-window pixel buffer. Pixels are COLORREF values (0x00BBGGRR). Writes
// that change a pixel grow `dirty`, so a backend redraws only what changed.
struct Surface {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;
  std::optional<RECT> dirty;
};

enum class ControlKind { TopLevel, Static, Edit, Button, Other };

struct Window {
  HWND handle = nullptr;
  std::string className;
  ControlKind kind = ControlKind::Other;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;
  int id = 0;   // a child's control id (the hMenu argument)
  RECT rect{};  // children: in the parent's client area; top-level: outer, on screen
  std::string text;
  bool visible = false;
  bool enabled = true;
  bool minimized = false;
  HFONT font = nullptr;
  HICON image = nullptr;  // BM_SETIMAGE
  HICON icon = nullptr;   // the class icons, top-level only
  HICON smallIcon = nullptr;
  COLORREF background = 0;
  std::shared_ptr<Menu> menu;        // top-level only, may be null
  std::optional<RECT> updateRegion;  // in client coordinates; WM_PAINT while set
  std::unique_ptr<Surface> surface;  // top-level only: the whole-window surface
  // For assistive technology (platform/accessibility.h).
  std::string accessibleName;
  HWND statusLabel = nullptr;  // set: a status line, labelled by this static
  void* native = nullptr;      // the backend's own record
};

// Lookups for backends: null when the handle is stale.
const Icon* IconFromHandle(HICON icon);
const Font* FontFromHandle(HFONT font);
Window* WindowFromHandle(HWND hwnd);

}  // namespace platform
