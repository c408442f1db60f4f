// How the changes of a top-level window's client image reach the screen.
// Each window has one presenter, chosen when its canvas is realized: straight
// onto the X11 window (gtk_x11_blit.cpp), on a Wayland subsurface of its own
// (gtk_wayland_blit.cpp), or through a GTK redraw (gtk_surface.cpp). A
// presenter keeps its own state; it lives from the canvas's realize to its
// unrealize, on the loop's thread.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>

namespace platform::gtk {

// One changed rectangle of the client image.
struct Change {
  GdkRectangle client;    // in the image's (client area) coordinates
  GdkRectangle onWindow;  // the same on the top-level's window, which the canvas draws on
};

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Puts `change` of the image on the screen. Not `direct` where a control
  // lies over part of it or the canvas cannot be drawn now: GTK must draw it
  // then, under the controls.
  virtual void Show(const Change& change, bool direct) = 0;
  // Called while GTK draws the canvas: what is placed now takes effect with
  // the frame GTK is drawing.
  virtual void Drawing() {}
  // The client rectangle shown on a surface of the presenter's own, if any.
  virtual std::optional<GdkRectangle> OwnSurface() const { return std::nullopt; }
};

// Has GTK draw the change from the image with the window's next frame.
void QueueRedraw(GtkWidget* canvas, const Change& change);

// The makers, given the realized canvas and its image (which outlives the
// presenter). The direct ones return null when the window is not one they
// can draw on (another display system, another pixel layout).
std::unique_ptr<Presenter> MakeX11Blit(GtkWidget* canvas, cairo_surface_t* image);
std::unique_ptr<Presenter> MakeWaylandPane(GtkWidget* canvas, cairo_surface_t* image);
std::unique_ptr<Presenter> MakeGtkRedraw(GtkWidget* canvas);

}  // namespace platform::gtk
