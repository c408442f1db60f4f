// GTK 3 window backend: the whole-window surface.
// Implements: a window-less GtkDrawingArea under the controls that shows the
// client part of the program's surface; Present copies only the changed
// pixels and draws only that rectangle (where no control covers it straight
// onto an X11 window, or onto a Wayland subsurface of its own; through a GTK
// redraw otherwise), and only the part the program has drawn into is ever
// painted, so the theme shows elsewhere. On a scaled display each pixel is a
// square of device pixels.
// Leaves out: the non-client part of the surface (caption, frame and menu bar
// are the native ones).
#include <algorithm>

#include "platform/window/gtk/gtk_backend.h"

namespace platform::gtk {

namespace {

gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* native = static_cast<NativeWindow*>(data);
  PlaceWaylandPane(*native);
  if (!native->painted || !native->image) return FALSE;
  // The painted region gathers many rectangles; clipping to it costs more
  // than the paint, and the usual redraw (the scope) lies wholly inside it.
  GdkRectangle area;
  const bool clipped = gdk_cairo_get_clip_rectangle(cr, &area);
  if (!clipped || cairo_region_contains_rectangle(native->painted.get(), &area) != CAIRO_REGION_OVERLAP_IN) {
    gdk_cairo_region(cr, native->painted.get());
    cairo_clip(cr);
  }
  cairo_set_source_surface(cr, native->image.get(), 0, 0);
  // On a scaled window each pixel becomes a square of pixels, as the direct
  // paths draw it, rather than a blur.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return FALSE;
}

// Every layout of the client area may move, show or hide a control; the
// next present looks again.
void OnClientLayout(GtkWidget*, GdkRectangle*, gpointer data) {
  static_cast<NativeWindow*>(data)->controlAreasStale = true;
}

// Whether a visible control covers part of `area` (top-level coordinates).
bool UnderAControl(NativeWindow& native, const GdkRectangle& area) {
  if (native.controlAreasStale) {
    native.controlAreas.clear();
    GList* children = gtk_container_get_children(GTK_CONTAINER(native.fixed));
    for (GList* it = children; it; it = it->next) {
      auto* child = static_cast<GtkWidget*>(it->data);
      if (child == native.canvas || !gtk_widget_get_visible(child)) continue;
      GtkAllocation at;
      gtk_widget_get_allocation(child, &at);
      native.controlAreas.push_back(at);
    }
    g_list_free(children);
    native.controlAreasStale = false;
  }
  return std::any_of(native.controlAreas.begin(), native.controlAreas.end(),
                     [&](const GdkRectangle& at) { return gdk_rectangle_intersect(&at, &area, nullptr); });
}

}  // namespace

void AttachCanvas(NativeWindow& native) {
  native.canvas = gtk_drawing_area_new();
  // Without a window of its own the canvas takes no input from the controls
  // above it.
  gtk_widget_set_has_window(native.canvas, FALSE);
  gtk_widget_set_size_request(native.canvas, native.clientWidth, native.clientHeight);
  gtk_fixed_put(GTK_FIXED(native.fixed), native.canvas, 0, 0);
  native.Connect(native.canvas, "draw", G_CALLBACK(OnDraw));
  native.Connect(native.fixed, "size-allocate", G_CALLBACK(OnClientLayout), /*after=*/true);
}

void PresentSurface(NativeWindow& native, const Surface& surface, const RECT& dirty) {
  // The changed rectangle in client coordinates, clipped to what both the
  // surface and the client area hold.
  const LONG left = std::max<LONG>({dirty.left, native.surfaceX, 0}) - native.surfaceX;
  const LONG top = std::max<LONG>({dirty.top, native.surfaceY, 0}) - native.surfaceY;
  const LONG right =
      std::min<LONG>({dirty.right, native.surfaceX + native.clientWidth, surface.width}) - native.surfaceX;
  const LONG bottom =
      std::min<LONG>({dirty.bottom, native.surfaceY + native.clientHeight, surface.height}) - native.surfaceY;
  if (left >= right || top >= bottom) return;
  if (surface.pixels.size() < static_cast<size_t>(surface.width) * surface.height) return;

  if (!native.image) {
    native.image.reset(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, native.clientWidth, native.clientHeight));
  }
  cairo_surface_t* image = native.image.get();
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (LONG y = top; y < bottom; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    const COLORREF* source =
        &surface.pixels[static_cast<size_t>(y + native.surfaceY) * surface.width + native.surfaceX];
    // 0x00BBGGRR to 0x00RRGGBB: one byte swap and a shift per pixel.
    for (LONG x = left; x < right; ++x) row[x] = __builtin_bswap32(source[x]) >> 8;
  }
  cairo_surface_mark_dirty_rectangle(image, left, top, right - left, bottom - top);

  const cairo_rectangle_int_t changed{left, top, right - left, bottom - top};
  if (!native.painted) native.painted.reset(cairo_region_create());
  if (cairo_region_contains_rectangle(native.painted.get(), &changed) != CAIRO_REGION_OVERLAP_IN) {
    cairo_region_union_rectangle(native.painted.get(), &changed);
  }
  // GTK 3 reads these in the coordinates of the window the canvas draws on,
  // which is the top-level's, not the canvas's own.
  GtkAllocation at;
  gtk_widget_get_allocation(native.canvas, &at);
  const cairo_rectangle_int_t onWindow{at.x + left, at.y + top, right - left, bottom - top};
  // Drawn at once where no control lies over it: a queued redraw waits for
  // GTK's frame clock, which wakes the program a second time for every change
  // (the scope changes fifty times a second), and then walks the widgets.
  GdkWindow* window = gtk_widget_get_window(native.canvas);
  if (window && gtk_widget_is_drawable(native.canvas) && !UnderAControl(native, onWindow) &&
      (BlitToX11Window(window, image, changed, onWindow.x, onWindow.y) ||
       PaintOnWaylandPane(native, window, changed, onWindow.x, onWindow.y))) {
    return;
  }
  RefreshWaylandPane(native, changed);
  gtk_widget_queue_draw_area(native.canvas, onWindow.x, onWindow.y, onWindow.width, onWindow.height);
}

}  // namespace platform::gtk
