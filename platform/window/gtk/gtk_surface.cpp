// GTK 3 window backend: the whole-window surface.
// Implements: a window-less GtkDrawingArea under the controls that shows the
// client part of the program's surface; Present copies only the changed
// pixels and has the window's presenter put only that rectangle on the
// screen, and only the part the program has drawn into is ever painted, so
// the theme shows elsewhere. The presenter is chosen when the canvas is
// realized: straight onto an X11 window, on a Wayland subsurface, or else a
// GTK redraw, which is also what every presenter falls back to under a
// control. On a scaled display each pixel is a square of device pixels.
// Leaves out: the non-client part of the surface (caption, frame and menu bar
// are the native ones).
#include "platform/window/gtk/gtk_surface.h"

#include <algorithm>
#include <cstring>

namespace platform::gtk {

namespace {

// The presenter of a window that no direct one can draw on: every change
// waits for GTK's next frame.
class GtkRedraw final : public Presenter {
 public:
  explicit GtkRedraw(GtkWidget* canvas) : canvas_(canvas) {}
  void Show(const Change& change, bool) override { QueueRedraw(canvas_, change); }

 private:
  GtkWidget* canvas_;
};

}  // namespace

void QueueRedraw(GtkWidget* canvas, const Change& change) {
  // GTK 3 reads these in the coordinates of the window the canvas draws on,
  // which is the top-level's, not the canvas's own.
  gtk_widget_queue_draw_area(canvas, change.onWindow.x, change.onWindow.y, change.onWindow.width,
                             change.onWindow.height);
}

std::unique_ptr<Presenter> MakeGtkRedraw(GtkWidget* canvas) { return std::make_unique<GtkRedraw>(canvas); }

Canvas::Canvas(GtkWidget* client, int width, int height, int surfaceX, int surfaceY)
    : client_(client),
      widget_(gtk_drawing_area_new()),
      width_(width),
      height_(height),
      surfaceX_(surfaceX),
      surfaceY_(surfaceY),
      image_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)),
      painted_(cairo_region_create()) {
  // Without a window of its own the canvas takes no input from the controls
  // above it.
  gtk_widget_set_has_window(widget_, FALSE);
  gtk_widget_set_size_request(widget_, width, height);
  gtk_fixed_put(GTK_FIXED(client_), widget_, 0, 0);
  g_signal_connect(widget_, "draw", G_CALLBACK(&OnDraw), this);
  g_signal_connect_after(widget_, "realize", G_CALLBACK(&OnRealize), this);
  g_signal_connect(widget_, "unrealize", G_CALLBACK(&OnUnrealize), this);
  g_signal_connect_after(client_, "size-allocate", G_CALLBACK(&OnClientLayout), this);
}

Canvas::~Canvas() {
  g_signal_handlers_disconnect_by_data(widget_, this);
  g_signal_handlers_disconnect_by_data(client_, this);
}

gboolean Canvas::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* canvas = static_cast<Canvas*>(self);
  if (canvas->presenter_) canvas->presenter_->Drawing();
  cairo_region_t* painted = canvas->painted_.get();
  if (cairo_region_is_empty(painted)) return FALSE;
  // The painted region gathers many rectangles; clipping to it costs more
  // than the paint, and the usual redraw (the scope) lies wholly inside it.
  GdkRectangle area;
  const bool clipped = gdk_cairo_get_clip_rectangle(cr, &area);
  if (!clipped || cairo_region_contains_rectangle(painted, &area) != CAIRO_REGION_OVERLAP_IN) {
    gdk_cairo_region(cr, painted);
    cairo_clip(cr);
  }
  cairo_set_source_surface(cr, canvas->image_.get(), 0, 0);
  // On a scaled window each pixel becomes a square of pixels, as the direct
  // presenters draw it, rather than a blur.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return FALSE;
}

// Every layout of the client area may move, show or hide a control; the
// next present looks again.
void Canvas::OnClientLayout(GtkWidget*, GdkRectangle*, gpointer self) {
  static_cast<Canvas*>(self)->controlAreasStale_ = true;
}

// The window is known from here on: the first presenter that can draw on it.
void Canvas::OnRealize(GtkWidget*, gpointer self) {
  auto* canvas = static_cast<Canvas*>(self);
  GtkWidget* widget = canvas->widget_;
  cairo_surface_t* image = canvas->image_.get();
  canvas->presenter_ = MakeX11Blit(widget, image);
  if (!canvas->presenter_) canvas->presenter_ = MakeWaylandPane(widget, image);
  if (!canvas->presenter_) canvas->presenter_ = MakeGtkRedraw(widget);
}

// Before the window goes, with what the presenter made on it.
void Canvas::OnUnrealize(GtkWidget*, gpointer self) { static_cast<Canvas*>(self)->presenter_.reset(); }

bool Canvas::UnderAControl(const GdkRectangle& area) {
  if (controlAreasStale_) {
    controlAreas_.clear();
    GList* children = gtk_container_get_children(GTK_CONTAINER(client_));
    for (GList* it = children; it; it = it->next) {
      auto* child = static_cast<GtkWidget*>(it->data);
      if (child == widget_ || !gtk_widget_get_visible(child)) continue;
      GtkAllocation at;
      gtk_widget_get_allocation(child, &at);
      controlAreas_.push_back(at);
    }
    g_list_free(children);
    controlAreasStale_ = false;
  }
  return std::any_of(controlAreas_.begin(), controlAreas_.end(),
                     [&](const GdkRectangle& at) { return gdk_rectangle_intersect(&at, &area, nullptr); });
}

namespace {

// 0x00BBGGRR to 0x00RRGGBB: red and blue change places. Four pixels at a
// time where the vector unit takes them: the scope's change is a few
// thousand pixels fifty times a second.
void ConvertRow(const COLORREF* from, uint32_t* to, LONG count) {
  using Four = uint32_t __attribute__((vector_size(16)));
  LONG x = 0;
  for (; x + 4 <= count; x += 4) {
    Four v;
    std::memcpy(&v, from + x, sizeof v);
    v = ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
    std::memcpy(to + x, &v, sizeof v);
  }
  for (; x < count; ++x) to[x] = __builtin_bswap32(from[x]) >> 8;
}

}  // namespace

void Canvas::Present(const Surface& surface, const RECT& dirty) {
  // The changed rectangle in client coordinates, clipped to what both the
  // surface and the client area hold.
  const LONG left = std::max<LONG>({dirty.left, surfaceX_, 0}) - surfaceX_;
  const LONG top = std::max<LONG>({dirty.top, surfaceY_, 0}) - surfaceY_;
  const LONG right = std::min<LONG>({dirty.right, surfaceX_ + width_, surface.width}) - surfaceX_;
  const LONG bottom = std::min<LONG>({dirty.bottom, surfaceY_ + height_, surface.height}) - surfaceY_;
  if (left >= right || top >= bottom) return;
  if (surface.pixels.size() < static_cast<size_t>(surface.width) * surface.height) return;

  cairo_surface_t* image = image_.get();
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (LONG y = top; y < bottom; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    const COLORREF* source = &surface.pixels[static_cast<size_t>(y + surfaceY_) * surface.width + surfaceX_];
    ConvertRow(source + left, row + left, right - left);
  }
  cairo_surface_mark_dirty_rectangle(image, left, top, right - left, bottom - top);

  const cairo_rectangle_int_t changed{left, top, right - left, bottom - top};
  if (cairo_region_contains_rectangle(painted_.get(), &changed) != CAIRO_REGION_OVERLAP_IN) {
    cairo_region_union_rectangle(painted_.get(), &changed);
  }
  // Not realized yet: the first draw shows it.
  if (!presenter_) return;
  GtkAllocation at;
  gtk_widget_get_allocation(widget_, &at);
  const Change change{changed, {at.x + left, at.y + top, right - left, bottom - top}};
  // Drawn at once where no control lies over it: a queued redraw waits for
  // GTK's frame clock, which wakes the program a second time for every change
  // (the scope changes fifty times a second), and then walks the widgets.
  presenter_->Show(change, gtk_widget_is_drawable(widget_) && !UnderAControl(change.onWindow));
}

}  // namespace platform::gtk
