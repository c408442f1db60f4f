// GTK 3 window backend: the whole-window surface, as a top-level window's
// canvas shows it (gtk_surface.cpp).
#pragma once

// The platform header goes first: GLib defines TRUE and FALSE only when they
// are not defined yet, while the Win32 header defines them unconditionally.
#include "platform/core/window_backend.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "platform/window/gtk/gtk_handles.h"
#include "platform/window/gtk/gtk_presenter.h"

namespace platform::gtk {

// A window-less drawing area at the origin of a top-level's client area,
// under the controls; it keeps the client part of the surface as presented
// and has the window's presenter put each change on the screen.
class Canvas {
 public:
  // The canvas of `client` (a GtkFixed), `width` by `height` pixels, which
  // show the surface from (surfaceX, surfaceY) on.
  Canvas(GtkWidget* client, int width, int height, int surfaceX, int surfaceY);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Copies `dirty` (whole-window coordinates) of the surface and puts it on
  // the screen.
  void Present(const Surface& surface, const RECT& dirty);
  // A control was made, shown, hidden or destroyed: the next present looks
  // again where the controls lie.
  void ControlsChanged() { controlAreasStale_ = true; }

  GtkWidget* widget() const { return widget_; }
  int surfaceX() const { return surfaceX_; }
  int surfaceY() const { return surfaceY_; }
  // The window's presenter, from the canvas's realize to its unrealize.
  const Presenter* presenter() const { return presenter_.get(); }

 private:
  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
  static void OnClientLayout(GtkWidget*, GdkRectangle*, gpointer self);
  static void OnRealize(GtkWidget*, gpointer self);
  static void OnUnrealize(GtkWidget*, gpointer self);
  // Whether a visible control covers part of `area` (top-level coordinates).
  bool UnderAControl(const GdkRectangle& area);

  GtkWidget* client_;
  GtkWidget* widget_;
  int width_;
  int height_;
  int surfaceX_;  // the client area's origin on the whole-window surface
  int surfaceY_;
  CairoSurface image_;   // the client part of the surface, as presented
  CairoRegion painted_;  // client coordinates the program has drawn into
  // Where the visible controls lie (top-level coordinates), as of the last
  // layout; empty and stale until the first.
  std::vector<GdkRectangle> controlAreas_;
  bool controlAreasStale_ = true;
  std::unique_ptr<Presenter> presenter_;  // last: it uses the image
};

}  // namespace platform::gtk
