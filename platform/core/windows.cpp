// Windows: the registry behind HWNDs, creation and destruction, and the
// state that the program and the user change.
//
// Implements: CreateWindowExA for top-level windows (class menu, icons,
// background and a whole-window surface) and child windows; DestroyWindow
// (WM_DESTROY down the tree, WM_NCDESTROY up it, then the records go);
// IsWindow, GetParent, GetDlgItem, GetClientRect, GetWindowRect, ShowWindow,
// EnableWindow, IsWindowEnabled, SetFocus, GetFocus and the text calls.
// Every top-level window has the classic fixed frame and caption, and a menu
// bar when its class names a menu that exists. Owned (non-child) windows are
// not tied to their owner.
// Leaves out: moving and sizing after creation, z-order, activation,
// maximizing, window properties and extra bytes, and window menus given by
// handle (there is no way to make an HMENU).
#include <algorithm>
#include <map>
#include <memory>
#include <unordered_set>

#include "platform/core/backend_access.h"
#include "platform/core/gdi.h"
#include "platform/core/handles.h"
#include "platform/core/message_queue.h"
#include "platform/core/painting.h"
#include "platform/core/reset_hooks.h"
#include "platform/core/resource_table.h"
#include "platform/core/timers.h"
#include "platform/core/window_classes.h"
#include "platform/core/window_table.h"

namespace platform {
namespace {

constexpr DWORD kErrorTopLevelWithChildStyle = 1406;  // ERROR_TLW_WITH_WSCHILD
constexpr DWORD kErrorControlIdNotFound = 1421;
// Where and how large a top-level window is when the caller leaves it to us.
constexpr int kDefaultX = 40;
constexpr int kDefaultY = 40;
constexpr int kDefaultWidth = 400;
constexpr int kDefaultHeight = 300;

// The table owns the records, and handles are the way to name them elsewhere. `destroying` holds
// the windows whose DestroyWindow is still running. Whoever erases records must also call
// last.Forget(), as ForgetWindows and DestroyWindow do, so that no remembered lookup outlives its
// record.
struct WindowTable {
  std::map<uintptr_t, std::unique_ptr<Window>> windows;  // by handle value: creation order
  std::unordered_set<HWND> destroying;
  HWND focus = nullptr;
  LastLookup<Window> last;
};

// Allocated on first use and never freed, so code that runs during static destruction can still
// look up windows.
WindowTable& Table() {
  static WindowTable& table = *new WindowTable;
  return table;
}

// The window and everything inside it, each parent before its children.
void CollectTree(HWND hwnd, std::vector<HWND>* tree) {
  // Adding the parent before descending gives depth-first order: for A with children B and C, and
  // D inside B, the list is A, B, D, C. Read backwards, it puts children before their parents.
  tree->push_back(hwnd);
  for (HWND child : ChildrenOf(hwnd)) CollectTree(child, tree);
}

// Unlike DestroyWindow, this sends no WM_DESTROY or WM_NCDESTROY: a reset drops the records
// without asking the window procedures.
void ForgetWindows() {
  WindowTable& table = Table();
  // Native windows go children first, as DestroyWindow would take them.
  for (auto it = table.windows.rbegin(); it != table.windows.rend(); ++it) {
    TheWindowBackend().DestroyNative(*it->second);
  }
  table.windows.clear();
  table.last.Forget();
  table.destroying.clear();
  table.focus = nullptr;
}
ResetHook resetWindows{&ForgetWindows};

// A menu name wins over a number. The window gets its own Menu object, copied from the resource;
// when the resource is not found the result is null, and ClientAreaOf then reserves no room for a
// menu bar.
std::shared_ptr<Menu> ClassMenu(const WindowClass& windowClass) {
  const Menu* menu = nullptr;
  if (!windowClass.menuName.empty()) {
    menu = FindMenuResource(windowClass.menuName.c_str());
  } else if (windowClass.menuNumber != 0) {
    menu = FindMenuResource(MAKEINTRESOURCEA(windowClass.menuNumber));
  }
  return menu != nullptr ? std::make_shared<Menu>(*menu) : nullptr;
}

HWND Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

}  // namespace

// Null means the handle is stale. IsWithin also relies on this for a null parent, which is how its
// climb ends at a top-level window.
Window* WindowFromHandle(HWND hwnd) {
  WindowTable& table = Table();
  return table.last.Find(table.windows, HandleValue(hwnd), [](auto& record) { return record.get(); });
}

std::vector<HWND> AllWindows() {
  std::vector<HWND> all;
  for (const auto& [value, window] : Table().windows) all.push_back(window->handle);
  return all;
}

Window* FindWindowWhere(bool (*visit)(Window&, const void*), const void* context) {
  for (const auto& [value, window] : Table().windows) {
    if (visit(*window, context)) return window.get();
  }
  return nullptr;
}

std::vector<HWND> ChildrenOf(HWND parent) {
  std::vector<HWND> children;
  // Top-level windows have a null parent in their records, so without this check a null argument
  // would match all of them.
  if (parent == nullptr) return children;
  for (const auto& [value, window] : Table().windows) {
    if (window->parent == parent) children.push_back(window->handle);
  }
  return children;
}

// Only WS_CHILD windows get a parent in their record, so a window that was created with an owner
// counts as its own top level.
Window* TopLevelOf(HWND hwnd) {
  Window* window = WindowFromHandle(hwnd);
  while (window != nullptr && window->parent != nullptr) window = WindowFromHandle(window->parent);
  return window;
}

bool IsWithin(HWND hwnd, HWND ancestor) {
  for (const Window* window = WindowFromHandle(hwnd); window != nullptr;
       window = WindowFromHandle(window->parent)) {
    if (window->handle == ancestor) return true;
  }
  return false;
}

bool AcceptsInput(HWND hwnd) {
  const Window* window = WindowFromHandle(hwnd);
  const Window* top = TopLevelOf(hwnd);
  return window != nullptr && top != nullptr && window->enabled && top->enabled;
}

// A top-level window loses its frame, caption and menu bar; a child has no frame here, so its
// client area is its whole rectangle. Child rectangles are relative to the parent's client area,
// so origins add up on the way to the top: a child at (10, 20) inside a child at (5, 5) lies 15
// right of and 25 below the top-level client origin.
ClientArea ClientAreaOf(const Window& window) {
  const int width = window.rect.right - window.rect.left;
  const int height = window.rect.bottom - window.rect.top;
  if (window.parent == nullptr) {
    const int menuBar = window.menu ? kMenuBar : 0;
    return ClientArea{std::max(0, width - 2 * kFrame), std::max(0, height - 2 * kFrame - kCaption - menuBar),
                      POINT{kFrame, kFrame + kCaption + menuBar}};
  }
  POINT origin{window.rect.left, window.rect.top};
  if (const Window* parent = WindowFromHandle(window.parent)) {
    const ClientArea outer = ClientAreaOf(*parent);
    origin.x += outer.origin.x;
    origin.y += outer.origin.y;
  }
  return ClientArea{std::max(0, width), std::max(0, height), origin};
}

// A handle that is no longer a window is recorded as no focus, so the table does not take in a
// stale one.
void RecordFocus(HWND hwnd) { Table().focus = IsWindow(hwnd) ? hwnd : nullptr; }
}  // namespace platform

using platform::Window;
using platform::WindowFromHandle;

// Fills a record, enters it in the table, creates the native window and then runs WM_NCCREATE and
// WM_CREATE. The failures before the table entry have nothing to undo; a refusal by a handler is
// undone through DestroyWindow.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  using namespace platform;
  WindowBackend& backend = OpenBackend();
  const WindowClass* windowClass = FindWindowClass(className);
  if (windowClass == nullptr) return Fail(ERROR_CLASS_DOES_NOT_EXIST);
  const bool child = (style & WS_CHILD) != 0;
  if (child && parent == nullptr) return Fail(kErrorTopLevelWithChildStyle);
  if (child && !IsWindow(parent)) return Fail(ERROR_INVALID_WINDOW_HANDLE);

  auto record = std::make_unique<Window>();
  // The reference stays good when `record` is moved into the table below, because the move hands
  // over ownership and leaves the Window where it is.
  Window& window = *record;
  window.handle = MakeHandle<HWND>();
  window.className = windowClass->name;
  // A control class used without WS_CHILD makes an ordinary top-level window, not a control.
  window.kind = child ? windowClass->kind : ControlKind::TopLevel;
  window.proc = windowClass->proc;
  window.style = style;
  window.exStyle = exStyle;
  window.text = windowName != nullptr ? windowName : "";
  window.visible = (style & WS_VISIBLE) != 0;
  window.enabled = (style & WS_DISABLED) == 0;
  if (!BrushColor(windowClass->background, &window.background)) window.background = RGB(212, 208, 200);
  if (child) {
    window.parent = parent;
    // For a child, Win32 passes the control id in the menu argument; GetDlgItem searches for it.
    // For a top-level window the argument just goes into the CREATESTRUCTA, and the menu comes
    // from the class.
    window.id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) width = height = 0;
  } else {
    // CW_USEDEFAULT in x decides for y too, and in width for height, whatever the second value is.
    // With both left to default the rectangle becomes (40, 40, 440, 340).
    if (x == CW_USEDEFAULT) {
      x = kDefaultX;
      y = kDefaultY;
    }
    if (width == CW_USEDEFAULT) {
      width = kDefaultWidth;
      height = kDefaultHeight;
    }
  }
  // Clamped before the surface is sized, since a negative value would turn into a huge size_t
  // there.
  width = std::max(width, 0);
  height = std::max(height, 0);
  window.rect = RECT{x, y, x + width, y + height};
  if (!child) {
    window.menu = ClassMenu(*windowClass);
    window.icon = windowClass->icon;
    window.smallIcon = windowClass->smallIcon;
    // The surface covers the whole window, frame included. Children get none of their own:
    // ClientAreaOf gives their place on this one.
    window.surface = std::make_unique<Surface>();
    window.surface->width = width;
    window.surface->height = height;
    window.surface->pixels.assign(static_cast<size_t>(width) * height, window.background);
  }

  // Kept apart from the record because the handlers below may destroy the window, which leaves
  // `window` dangling.
  const HWND hwnd = window.handle;
  Table().windows.emplace(HandleValue(hwnd), std::move(record));
  // The native window exists before any handler runs, so children made in
  // WM_CREATE find their parent's.
  backend.CreateNative(window);

  // Holds the resolved position and size, not CW_USEDEFAULT. It lives on the stack, so a handler
  // may use the pointer only while its message runs.
  CREATESTRUCTA create{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                       windowName, className, exStyle};
  const LPARAM createParam = reinterpret_cast<LPARAM>(&create);
  // Zero from WM_NCCREATE or -1 from WM_CREATE refuses the window; after the first refusal
  // WM_CREATE is not sent. DefWindowProcA answers TRUE to WM_NCCREATE, so a procedure that passes
  // it on accepts.
  if (!SendMessageA(hwnd, WM_NCCREATE, 0, createParam) ||
      SendMessageA(hwnd, WM_CREATE, 0, createParam) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // A handler may have destroyed the window and still reported success.
  if (!IsWindow(hwnd)) return nullptr;
  if (WindowFromHandle(hwnd)->visible) InvalidateTree(hwnd);
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  using namespace platform;
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  WindowTable& table = Table();
  // A handler that destroys a window already on its way out changes nothing.
  if (table.destroying.count(hwnd) != 0) return TRUE;
  std::vector<HWND> tree;
  CollectTree(hwnd, &tree);
  // Marked before any handler runs, so that a nested DestroyWindow on any window of this tree
  // returns at once.
  table.destroying.insert(tree.begin(), tree.end());

  // Done while the parent links still exist, since IsWithin climbs them. The window that had the
  // focus gets no WM_KILLFOCUS.
  if (table.focus != nullptr && IsWithin(table.focus, hwnd)) {
    table.focus = nullptr;
    TheWindowBackend().FocusChanged(nullptr);
  }
  for (HWND each : tree) {
    if (IsWindow(each)) SendMessageA(each, WM_DESTROY, 0, 0);
  }
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    if (IsWindow(*it)) SendMessageA(*it, WM_NCDESTROY, 0, 0);
  }

  // Windows that the handlers made inside the tree go with it.
  std::vector<HWND> last;
  CollectTree(hwnd, &last);
  // Timers, queued messages and device contexts go while the records still exist, so none is left
  // behind for a handle without a window.
  for (HWND each : last) {
    KillTimersOf(each);
    ForgetQueuedFor(each);
    ForgetDcsOf(each);
  }
  // DestroyNative takes the record itself, so this has to come before the erase.
  for (auto it = last.rbegin(); it != last.rend(); ++it) {
    TheWindowBackend().DestroyNative(*WindowFromHandle(*it));
  }
  table.last.Forget();
  for (HWND each : last) table.windows.erase(HandleValue(each));
  for (HWND each : tree) table.destroying.erase(each);
  return TRUE;
}

// A window on its way out still counts until its record is erased, so handlers of WM_DESTROY and
// WM_NCDESTROY can go on using its handle.
BOOL IsWindow(HWND hwnd) { return hwnd != nullptr && WindowFromHandle(hwnd) != nullptr ? TRUE : FALSE; }

HWND GetParent(HWND hwnd) {
  const Window* window = WindowFromHandle(hwnd);
  // Null is also the answer for a top-level window; only a stale handle sets the last error.
  if (window == nullptr) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return window != nullptr ? window->parent : nullptr;
}

HWND GetDlgItem(HWND parent, int id) {
  using namespace platform;
  if (!IsWindow(parent)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // Looks at direct children only; of several with the same id, the one created first is found.
  for (HWND child : ChildrenOf(parent)) {
    if (WindowFromHandle(child)->id == id) return child;
  }
  return Fail(kErrorControlIdNotFound);
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  const Window* window = WindowFromHandle(hwnd);
  if (window == nullptr || rect == nullptr) {
    SetLastError(window == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const platform::ClientArea client = platform::ClientAreaOf(*window);
  *rect = RECT{0, 0, client.width, client.height};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  const Window* window = WindowFromHandle(hwnd);
  if (window == nullptr || rect == nullptr) {
    SetLastError(window == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (window->parent == nullptr) {
    *rect = window->rect;
    return TRUE;
  }
  // A child's place on screen: its top-level window's corner plus where it
  // lies on that window's surface.
  const Window* top = platform::TopLevelOf(hwnd);
  const platform::ClientArea client = platform::ClientAreaOf(*window);
  // With the top-level window at (40, 40) and the child's origin at (13, 42) on its surface, the
  // child's corner on screen is (53, 82).
  const LONG left = top->rect.left + client.origin.x;
  const LONG topEdge = top->rect.top + client.origin.y;
  *rect = RECT{left, topEdge, left + client.width, topEdge + client.height};
  return TRUE;
}

BOOL ShowWindow(HWND hwnd, int cmdShow) {
  using namespace platform;
  Window* window = WindowFromHandle(hwnd);
  if (window == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const bool wasVisible = window->visible;
  const bool wasMinimized = window->minimized;
  bool visible = true;
  // Hiding and SW_SHOW leave this as it was, so a minimized window that is hidden and shown again
  // comes back minimized.
  bool minimized = wasMinimized;
  switch (cmdShow) {
    case SW_HIDE:
      visible = false;
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      minimized = false;
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
      // Child windows cannot be minimized; for them this request just shows them.
      minimized = window->kind == ControlKind::TopLevel;
      break;
    default:  // SW_SHOW and the other ways of showing
      break;
  }
  if (visible != wasVisible) {
    // Sent before the record changes, so a handler still sees the old visibility. It may destroy
    // the window, hence the second lookup.
    SendMessageA(hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
    window = WindowFromHandle(hwnd);
    if (window == nullptr) return wasVisible ? TRUE : FALSE;
  }
  window->visible = visible;
  window->minimized = minimized;
  if (visible != wasVisible || minimized != wasMinimized) TheWindowBackend().ShowChanged(*window);
  // Repainting is needed only when the contents come into view: shown after being hidden, or
  // restored from minimized.
  if (visible && !minimized && (!wasVisible || wasMinimized)) InvalidateTree(hwnd);
  return wasVisible ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  Window* window = WindowFromHandle(hwnd);
  if (window == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The result tells the state before the call: enabling a disabled window gives TRUE, enabling it
  // again gives FALSE, and the second call sends no WM_ENABLE.
  const bool wasDisabled = !window->enabled;
  const bool enabled = enable != FALSE;
  if (enabled == window->enabled) return wasDisabled ? TRUE : FALSE;
  window->enabled = enabled;
  SendMessageA(hwnd, WM_ENABLE, enabled ? TRUE : FALSE, 0);
  if ((window = WindowFromHandle(hwnd)) != nullptr) platform::TheWindowBackend().EnabledChanged(*window);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  const Window* window = WindowFromHandle(hwnd);
  return window != nullptr && window->enabled ? TRUE : FALSE;
}

HWND SetFocus(HWND hwnd) {
  using namespace platform;
  WindowTable& table = Table();
  if (hwnd != nullptr && !IsWindow(hwnd)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  const HWND previous = table.focus;
  if (hwnd == previous) return previous;
  if (previous != nullptr) SendMessageA(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  // Checked again because the WM_KILLFOCUS handler may have destroyed the window that was to get
  // the focus.
  table.focus = IsWindow(hwnd) ? hwnd : nullptr;
  if (table.focus != nullptr) SendMessageA(table.focus, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  // Reads the table again, so if the WM_SETFOCUS handler moved the focus on, the backend hears of
  // the final place.
  TheWindowBackend().FocusChanged(WindowFromHandle(table.focus));
  return previous;
}

HWND GetFocus() { return platform::Table().focus; }

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Goes through the window procedure, which may handle the text itself; DefWindowProcA stores it
  // and takes null as empty text.
  return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int maxCount) {
  if (buffer == nullptr || maxCount <= 0) return 0;
  // Leaves an empty string in the buffer when the handle is stale.
  buffer[0] = '\0';
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // maxCount includes the terminator: with 4, DefWindowProcA copies three characters of a longer
  // text, adds the null and returns 3.
  return static_cast<int>(
      SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(buffer)));
}

// Zero stands for empty text as well as for a stale handle; only the latter sets the last error
// here.
int GetWindowTextLengthA(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
}
