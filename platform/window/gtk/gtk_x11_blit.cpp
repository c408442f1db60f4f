// GTK 3 window backend: drawing the surface straight onto an X11 window.
// Implements: one XPutImage of a rectangle of a cairo RGB24 image onto a
// window whose visual has the same pixel layout (24-bit depth, 8 bits per
// channel in 0x00RRGGBB, the screen's default depth), with the screen's
// default graphics context.
// On a scaled window (GDK_SCALE) each pixel is repeated into a square, as
// GTK's own redraw of the surface draws it.
// Leaves out: other visuals and other display systems (the caller falls back
// to a GTK redraw), shared-memory transfer (its completion
// event would wake the program once more per frame, for 14 kB).
#include <gdk/gdkx.h>

#include <vector>

#include "platform/window/gtk/gtk_backend.h"

namespace platform::gtk {

bool BlitToX11Window(GdkWindow* window, cairo_surface_t* image, const cairo_rectangle_int_t& from, int toX,
                     int toY) {
  GdkDisplay* display = gdk_window_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display) || cairo_image_surface_get_format(image) != CAIRO_FORMAT_RGB24) {
    return false;
  }
  GdkVisual* visual = gdk_window_get_visual(window);
  guint32 red = 0, green = 0, blue = 0;
  gdk_visual_get_red_pixel_details(visual, &red, nullptr, nullptr);
  gdk_visual_get_green_pixel_details(visual, &green, nullptr, nullptr);
  gdk_visual_get_blue_pixel_details(visual, &blue, nullptr, nullptr);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const int screen = DefaultScreen(xdisplay);
  const int depth = gdk_visual_get_depth(visual);
  if (depth != 24 || DefaultDepth(xdisplay, screen) != depth || red != 0xFF0000u || green != 0xFF00u ||
      blue != 0xFFu) {
    return false;
  }

  cairo_surface_flush(image);
  const int scale = gdk_window_get_scale_factor(window);
  char* pixels = reinterpret_cast<char*>(cairo_image_surface_get_data(image));
  int width = cairo_image_surface_get_width(image);
  int height = cairo_image_surface_get_height(image);
  int stride = cairo_image_surface_get_stride(image);
  cairo_rectangle_int_t part = from;
  // A scaled window has more device pixels than the image: the rectangle is
  // enlarged into a buffer kept from frame to frame.
  static std::vector<uint32_t> enlarged;
  if (scale != 1) {
    width = from.width * scale;
    height = from.height * scale;
    stride = width * 4;
    enlarged.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < from.height; ++y) {
      const auto* source =
          reinterpret_cast<const uint32_t*>(pixels + static_cast<size_t>(from.y + y) *
                                                         cairo_image_surface_get_stride(image)) +
          from.x;
      uint32_t* row = &enlarged[static_cast<size_t>(y) * scale * width];
      for (int x = 0; x < from.width; ++x) {
        for (int c = 0; c < scale; ++c) row[x * scale + c] = source[x];
      }
      for (int r = 1; r < scale; ++r) std::copy(row, row + width, row + static_cast<size_t>(r) * width);
    }
    pixels = reinterpret_cast<char*>(enlarged.data());
    part = {0, 0, width, height};
    toX *= scale;
    toY *= scale;
  }

  XImage picture{};
  picture.width = width;
  picture.height = height;
  picture.format = ZPixmap;
  picture.data = pixels;
  picture.byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
  picture.bitmap_unit = 32;
  picture.bitmap_bit_order = picture.byte_order;
  picture.bitmap_pad = 32;
  picture.depth = depth;
  picture.bytes_per_line = stride;
  picture.bits_per_pixel = 32;
  picture.red_mask = red;
  picture.green_mask = green;
  picture.blue_mask = blue;
  if (!XInitImage(&picture)) return false;
  XPutImage(xdisplay, GDK_WINDOW_XID(window), DefaultGC(xdisplay, screen), &picture, part.x, part.y, toX, toY,
            static_cast<unsigned>(part.width), static_cast<unsigned>(part.height));
  XFlush(xdisplay);
  return true;
}

}  // namespace platform::gtk
