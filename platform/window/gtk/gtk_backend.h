// The GTK 3 window backend: the backend itself and the records by which its
// files reach a window (and its tests, which look at the widgets it builds).
// Not for application code. Each file's own pieces are in its own header.
#pragma once

// The platform header goes first: GLib defines TRUE and FALSE only when they
// are not defined yet, while the Win32 header defines them unconditionally.
#include "platform/core/window_backend.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/gtk/gtk_handles.h"

namespace platform::gtk {

class Canvas;
class GtkBackend;

// The native side of one window record (Window::native): what every file of
// the backend needs of it. Top-level windows and controls add their own.
struct NativeWindow {
  NativeWindow(GtkBackend& owner, HWND hwnd, GtkWidget* widget);
  // Disconnects every handler that points at this record, then destroys the
  // widget, so no native event can reach a record that is gone.
  virtual ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  // Connects a handler whose data is this record; undone by the destructor.
  void Connect(gpointer instance, const char* signal, GCallback handler, bool after = false);

  GtkBackend& backend;
  HWND hwnd;
  Ref<GtkWidget> widget;            // the GtkWindow, or the control
  std::vector<gpointer> connected;  // instances with handlers bound to this record
};

// A top-level window: a GtkWindow with the menu bar over the client area.
struct NativeTopLevel final : NativeWindow {
  using NativeWindow::NativeWindow;
  ~NativeTopLevel() override;

  GtkWidget* menuBar = nullptr;
  GtkWidget* fixed = nullptr;      // the client area
  std::unique_ptr<Canvas> canvas;  // shows the surface under the controls
  bool iconified = false;
};

NativeWindow* NativeOf(const Window& window);
NativeWindow* NativeOf(HWND hwnd);
// Null when the window is not a top-level one or has no native side.
NativeTopLevel* TopLevelOf(const Window& window);
NativeTopLevel* TopLevelOf(HWND hwnd);
// The top-level GtkWindow that owns a window record, or null.
GtkWindow* OwnerWindow(HWND owner);

class GtkBackend final : public WindowBackend {
 public:
  bool Open(std::string* error) override;
  uint64_t NowMs() override;
  COLORREF FaceColor() override;
  void Pump(int timeoutMs) override;
  void Wake() override;
  void CreateNative(Window& window) override;
  void DestroyNative(Window& window) override;
  void ShowChanged(Window& window) override;
  void TextChanged(Window& window) override;
  void FontChanged(Window& window) override;
  void ImageChanged(Window& window) override;
  void EnabledChanged(Window& window) override;
  void FocusChanged(Window* focused) override;
  void ScrollTextToEnd(Window& edit) override;
  void AccessibilityChanged(Window& window) override;
  void Present(Window& topLevel, const RECT& dirty) override;
  void ShowMessageBox(const MessageBoxRequest& request, std::function<void(int)> done) override;
  void CloseModal() override;
  void ShowSaveDialog(const SaveDialogRequest& request,
                      std::function<void(std::optional<SaveDialogResult>)> done) override;

  // True while the backend itself changes widgets for the program; native
  // signals raised meanwhile are echoes, not user actions.
  bool applying() const { return applying_ > 0; }

  class Applying {
   public:
    explicit Applying(GtkBackend& backend) : backend_(backend) { ++backend_.applying_; }
    ~Applying() { --backend_.applying_; }
    Applying(const Applying&) = delete;
    Applying& operator=(const Applying&) = delete;

   private:
    GtkBackend& backend_;
  };

  // The family that stands in for the classic dialog faces.
  const std::string& DesktopSans();

 private:
  void CreateTopLevel(Window& window);
  bool opened_ = false;
  std::optional<COLORREF> faceColor_;
  int applying_ = 0;
  std::string desktopSans_;
  std::vector<GPollFD> polls_;  // kept between waits, so a wait allocates nothing
};

}  // namespace platform::gtk
