// The contract between the platform core and a window system. The core owns
// windows, the message queue, timers, painting state and the modal loops; a
// backend only mirrors window records natively, turns native events into queue
// entries (through the functions at the end of this file) and waits.
//
// Threading: everything here runs on the one thread that runs the message
// loop. While Pump runs, the core calls back into the backend only for
// NowMs (input::Post stamps each message with the time), unless the backend
// serves the queue from a loop of the window system's own (at the end of
// this file); a backend calls the functions of the "from the backend"
// section from its event handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/object_records.h"

namespace platform {

struct MessageBoxRequest {
  HWND owner = nullptr;
  std::string text;  // "\n\r" already turned into "\n"
  std::string caption;
  UINT type = MB_OK;  // MB_OK or MB_YESNO, with an MB_ICON* value
};

struct SaveDialogRequest {
  HWND owner = nullptr;
  std::vector<std::pair<std::string, std::string>> filters;  // (description, pattern)
  int filterIndex = 1;                                       // 1-based, into filters
  std::string initialPath;                                   // the bytes in the caller's buffer
  std::string title;                                         // empty: the toolkit's own
};

struct SaveDialogResult {
  std::string path;  // absolute path bytes as the file system spells them
  int filterIndex = 1;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  // Connects to the window system; false with a message for the user when
  // there is none. Called once, before the first window is created.
  virtual bool Open(std::string* error) = 0;

  // Monotonic milliseconds; the headless backend's clock is virtual.
  virtual uint64_t NowMs() = 0;
  // The colour the window system shows behind a window's contents, which is
  // the program's COLOR_BTNFACE; a surface starts out in it. Called only
  // once Open has succeeded.
  virtual COLORREF FaceColor() = 0;

  // Waits until a native event or `wakeup` has been handled, or until
  // timeoutMs has passed (-1: no limit, 0: only what is ready now). Event
  // handlers run inside and may post input to the core.
  virtual void Pump(int timeoutMs) = 0;

  // Makes a Pump that is waiting return early.
  virtual void Wake() = 0;

  // Window records: called after the core has filled or changed the record.
  // Children are created after their parent, and destroyed before it.
  virtual void CreateNative(Window& window) = 0;
  virtual void DestroyNative(Window& window) = 0;
  virtual void ShowChanged(Window& window) = 0;  // visible, minimized
  virtual void TextChanged(Window& window) = 0;  // text set by the program
  virtual void FontChanged(Window& window) = 0;
  virtual void ImageChanged(Window& window) = 0;  // a button's icon
  virtual void EnabledChanged(Window& window) = 0;
  virtual void FocusChanged(Window* focused) = 0;         // null: no focus in our windows
  virtual void ScrollTextToEnd(Window& edit) = 0;         // VK_END in an edit box
  virtual void AccessibilityChanged(Window& window) = 0;  // accessibleName, statusLabel

  // The top-level window's surface changed inside `dirty` (whole-window
  // coordinates). Called before each wait, only when pixels changed.
  virtual void Present(Window& topLevel, const RECT& dirty) = 0;

  // Modal boxes and dialogs. The backend shows them and calls `done` exactly
  // once with the answer; the core keeps dispatching the queue until it has.
  // `done` may be called before the method returns.
  virtual void ShowMessageBox(const MessageBoxRequest& request, std::function<void(int)> done) = 0;
  virtual void ShowSaveDialog(const SaveDialogRequest& request,
                              std::function<void(std::optional<SaveDialogResult>)> done) = 0;
  // Takes the innermost box or dialog still up off the screen, unanswered:
  // a WM_QUIT ended its modal loop. Its `done` may still be called, and is
  // then ignored.
  virtual void CloseModal() = 0;
};

// The window backend linked into this program.
WindowBackend& TheWindowBackend();

// >>from the backend: the one path by which native events reach the queue.
namespace input {
// A user action as the message it produces, queued after posted messages.
// Dropped when the target (or its top-level window) is disabled or gone.
void Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The user edited a control's text.
void TextEdited(HWND hwnd, const std::string& text);
// The user moved the focus.
void FocusMoved(HWND hwnd);
// Part of the window must be painted again (exposed, restored).
void Invalidate(HWND hwnd);
// The user minimized or restored the window.
void Minimized(HWND hwnd, bool minimized);
}  // namespace input

// For a loop that the window system runs by itself inside Pump (a dialog of
// its own that it runs modally): whether messages are ready, and dispatching
// them as a modal loop of the core would, WM_QUIT left for the core. The one
// case where the program's code runs inside Pump.
bool ForeignLoopHasWork();
void ServeFromForeignLoop();

}  // namespace platform
