// GTK 3 window backend: drawing the surface straight onto an X11 window.
// Implements: the presenter of a window whose visual has the same pixel
// layout as a cairo RGB24 image (24-bit depth, 8 bits per channel in
// 0x00RRGGBB, the screen's default depth): one XPutImage of each change with
// the screen's default graphics context, where no control lies over it; a
// GTK redraw elsewhere. On a scaled window (GDK_SCALE) each pixel is repeated
// into a square, as GTK's own redraw of the surface draws it.
// Leaves out: other visuals and other display systems (another presenter
// serves them), shared-memory transfer (its completion event would wake the
// program once more per frame, for 14 kB).
#include <gdk/gdkx.h>

#include <algorithm>
#include <vector>

#include "platform/window/gtk/gtk_presenter.h"

namespace platform::gtk {
namespace {

class X11Blit final : public Presenter {
 public:
  X11Blit(GtkWidget* canvas, cairo_surface_t* image, GdkWindow* window, int depth)
      : canvas_(canvas), image_(image), window_(window), depth_(depth) {}

  void Show(const Change& change, bool direct) override {
    if (!direct || !Put(change.client, change.onWindow.x, change.onWindow.y)) QueueRedraw(canvas_, change);
  }

 private:
  // Copies `from` (image coordinates) to (toX, toY) of the window at once.
  bool Put(const GdkRectangle& from, int toX, int toY);

  GtkWidget* canvas_;
  cairo_surface_t* image_;
  GdkWindow* window_;  // the canvas's, from its realize to its unrealize
  int depth_;
  // A scaled window has more device pixels than the image: the rectangle is
  // enlarged into this buffer, kept from frame to frame.
  std::vector<uint32_t> enlarged_;
};

bool X11Blit::Put(const GdkRectangle& from, int toX, int toY) {
  cairo_surface_flush(image_);
  const int scale = gdk_window_get_scale_factor(window_);
  char* pixels = reinterpret_cast<char*>(cairo_image_surface_get_data(image_));
  int width = cairo_image_surface_get_width(image_);
  int height = cairo_image_surface_get_height(image_);
  int stride = cairo_image_surface_get_stride(image_);
  GdkRectangle part = from;
  if (scale != 1) {
    width = from.width * scale;
    height = from.height * scale;
    stride = width * 4;
    enlarged_.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < from.height; ++y) {
      const auto* source =
          reinterpret_cast<const uint32_t*>(pixels + static_cast<size_t>(from.y + y) *
                                                         cairo_image_surface_get_stride(image_)) +
          from.x;
      uint32_t* row = &enlarged_[static_cast<size_t>(y) * scale * width];
      for (int x = 0; x < from.width; ++x) {
        for (int c = 0; c < scale; ++c) row[x * scale + c] = source[x];
      }
      for (int r = 1; r < scale; ++r) std::copy(row, row + width, row + static_cast<size_t>(r) * width);
    }
    pixels = reinterpret_cast<char*>(enlarged_.data());
    part = {0, 0, width, height};
    toX *= scale;
    toY *= scale;
  }

  Display* xdisplay = GDK_WINDOW_XDISPLAY(window_);
  XImage picture{};
  picture.width = width;
  picture.height = height;
  picture.format = ZPixmap;
  picture.data = pixels;
  picture.byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
  picture.bitmap_unit = 32;
  picture.bitmap_bit_order = picture.byte_order;
  picture.bitmap_pad = 32;
  picture.depth = depth_;
  picture.bytes_per_line = stride;
  picture.bits_per_pixel = 32;
  picture.red_mask = 0xFF0000u;
  picture.green_mask = 0xFF00u;
  picture.blue_mask = 0xFFu;
  if (!XInitImage(&picture)) return false;
  XPutImage(xdisplay, GDK_WINDOW_XID(window_), DefaultGC(xdisplay, DefaultScreen(xdisplay)), &picture, part.x,
            part.y, toX, toY, static_cast<unsigned>(part.width), static_cast<unsigned>(part.height));
  XFlush(xdisplay);
  return true;
}

}  // namespace

std::unique_ptr<Presenter> MakeX11Blit(GtkWidget* canvas, cairo_surface_t* image) {
  GdkWindow* window = gtk_widget_get_window(canvas);
  if (!window || !GDK_IS_X11_WINDOW(window) || cairo_image_surface_get_format(image) != CAIRO_FORMAT_RGB24) {
    return nullptr;
  }
  GdkVisual* visual = gdk_window_get_visual(window);
  guint32 red = 0, green = 0, blue = 0;
  gdk_visual_get_red_pixel_details(visual, &red, nullptr, nullptr);
  gdk_visual_get_green_pixel_details(visual, &green, nullptr, nullptr);
  gdk_visual_get_blue_pixel_details(visual, &blue, nullptr, nullptr);
  Display* xdisplay = GDK_WINDOW_XDISPLAY(window);
  const int depth = gdk_visual_get_depth(visual);
  if (depth != 24 || DefaultDepth(xdisplay, DefaultScreen(xdisplay)) != depth || red != 0xFF0000u ||
      green != 0xFF00u || blue != 0xFFu) {
    return nullptr;
  }
  return std::make_unique<X11Blit>(canvas, image, window, depth);
}

}  // namespace platform::gtk
