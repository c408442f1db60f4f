// The GTK 3 window backend's own records, shared by its files (and by its
// tests, which look at the widgets it builds). Not for application code.
#pragma once

// The platform header goes first: GLib defines TRUE and FALSE only when they
// are not defined yet, while the Win32 header defines them unconditionally.
#include "platform/core/window_backend.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::gtk {

// One owned reference to a GObject.
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already holds.
  static Ref Adopt(T* object) { return Ref(object); }
  // Takes a reference of its own, sinking a floating one (new widgets).
  static Ref Sink(T* object) { return Ref(static_cast<T*>(g_object_ref_sink(object))); }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Reset(); }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void Reset() {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit Ref(T* object) : object_(object) {}
  T* object_ = nullptr;
};

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

struct CairoRegionDeleter {
  void operator()(cairo_region_t* r) const { cairo_region_destroy(r); }
};
using CairoRegion = std::unique_ptr<cairo_region_t, CairoRegionDeleter>;

class GtkBackend;

// A Wayland subsurface that shows one rectangle of the client area
// (gtk_wayland_blit.cpp).
struct WaylandPane;
struct WaylandPaneDeleter {
  void operator()(WaylandPane* pane) const;
};

// The native side of one window record (Window::native).
struct NativeWindow {
  NativeWindow(GtkBackend& owner, HWND hwnd, GtkWidget* widget);
  // Disconnects every handler that points at this record, then destroys the
  // widget, so no native event can reach a record that is gone.
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  // Connects a handler whose data is this record; undone by the destructor.
  void Connect(gpointer instance, const char* signal, GCallback handler, bool after = false);

  GtkBackend& backend;
  HWND hwnd;
  Ref<GtkWidget> widget;            // the GtkWindow, or the control
  std::vector<gpointer> connected;  // instances with handlers bound to this record

  // Top-level windows.
  GtkWidget* fixed = nullptr;   // the client area
  GtkWidget* canvas = nullptr;  // shows the surface under the controls
  GtkWidget* menuBar = nullptr;
  int clientWidth = 0;
  int clientHeight = 0;
  int surfaceX = 0;  // the client area's origin on the whole-window surface
  int surfaceY = 0;
  CairoSurface image;   // the client part of the surface, as presented
  CairoRegion painted;  // client coordinates the program has drawn into
  // Where the visible controls lie (top-level coordinates), as of the last
  // layout; empty and stale until the first.
  std::vector<GdkRectangle> controlAreas;
  bool controlAreasStale = true;
  bool iconified = false;
  std::unique_ptr<WaylandPane, WaylandPaneDeleter> pane;  // on Wayland, once presented

  // Controls.
  Ref<GtkCssProvider> css;
  const char* cssNode = nullptr;
  GtkWidget* picture = nullptr;  // a button's GtkImage
};

NativeWindow* NativeOf(const Window& window);
NativeWindow* NativeOf(HWND hwnd);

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

// >>per-file pieces
// gtk_menu.cpp
GtkWidget* BuildMenuBar(const Menu& menu, HWND topLevel);
// gtk_controls.cpp
GtkWidget* NewClientArea();
NativeWindow* CreateControl(GtkBackend& backend, Window& window, GtkWidget* fixed);
void ApplyControlText(NativeWindow& native, const Window& window);
void ApplyControlFont(NativeWindow& native, const Window& window);
void ApplyButtonImage(NativeWindow& native, const Window& window);
Ref<GdkPixbuf> PixbufFromIcon(HICON icon);
// gtk_accessibility.cpp: a control's name and status line (its marks in
// the window record); ApplyStatusLineText is false for other controls.
void ApplyAccessibility(NativeWindow& native, const Window& window);
bool ApplyStatusLineText(NativeWindow& native, const std::string& shown);
void KeepOutOfReadersWay(GtkWidget* widget);
// gtk_surface.cpp
void AttachCanvas(NativeWindow& native);
void PresentSurface(NativeWindow& native, const Surface& surface, const RECT& dirty);
// gtk_x11_blit.cpp: copies `from` (image coordinates) of an RGB24 image to
// (toX, toY) of an X11 window at once; false when the window is not one that
// this can draw on (another display system, another pixel layout).
bool BlitToX11Window(GdkWindow* window, cairo_surface_t* image, const cairo_rectangle_int_t& from, int toX,
                     int toY);
// gtk_wayland_blit.cpp: shows `changed` (client coordinates, placed at
// (windowX, windowY) of the top-level window) of the native window's image on
// a subsurface of its own; false when the window is not a Wayland one or the
// rectangle is not the subsurface's. PlaceWaylandPane moves the subsurface
// with the client area while GTK draws; RefreshWaylandPane brings it up to
// date after a change that GTK redraws.
bool PaintOnWaylandPane(NativeWindow& native, GdkWindow* window, const GdkRectangle& changed, int windowX,
                        int windowY);
void PlaceWaylandPane(NativeWindow& native);
void RefreshWaylandPane(NativeWindow& native, const GdkRectangle& changed);
// gtk_placement.cpp: keeps a box or dialog over `owner` (may be null) and
// inside the work area of its monitor. Called before the dialog is shown.
void PlaceOverOwner(GtkWindow* dialog, GtkWindow* owner);
// gtk_session.cpp: signals and the loss of the display end the session.
void WatchSessionEnd();
// Once the display is gone no loop may turn: the finish runs inside a source.
bool DisplayGone();
// gtk_foreign_loops.cpp: the queue is served inside the loops of GTK's own
// modal dialogs; the backend's own dialogs are marked as its own.
void ServeQueueInForeignLoops();
void MarkOwnDialog(GtkWidget* dialog);
// Ends GTK's own modal dialogs, and with them their loops.
void CloseForeignModals();
// The top-level GtkWindow that owns a window record, or null.
GtkWindow* OwnerWindow(HWND owner);

}  // namespace platform::gtk
