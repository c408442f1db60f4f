// GTK 3 window backend: drawing the surface straight onto an X11 window.
// Implements: one XPutImage of a rectangle of a cairo RGB24 image onto a
// window whose visual has the same pixel layout (24-bit depth, 8 bits per
// channel in 0x00RRGGBB, the screen's default depth), with the screen's
// default graphics context.
// Leaves out: other visuals, scaled windows and other display systems (the
// caller falls back to a GTK redraw), shared-memory transfer (its completion
// event would wake the program once more per frame, for 14 kB).
#include <gdk/gdkx.h>

#include "platform/window/gtk/gtk_backend.h"

namespace platform::gtk {

bool BlitToX11Window(GdkWindow* window, cairo_surface_t* image, const cairo_rectangle_int_t& from, int toX,
                     int toY) {
  GdkDisplay* display = gdk_window_get_display(window);
  // A scaled window has more device pixels than the image; GTK's redraw
  // scales it.
  if (!GDK_IS_X11_DISPLAY(display) || gdk_window_get_scale_factor(window) != 1 ||
      cairo_image_surface_get_format(image) != CAIRO_FORMAT_RGB24) {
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

  XImage picture{};
  picture.width = cairo_image_surface_get_width(image);
  picture.height = cairo_image_surface_get_height(image);
  picture.format = ZPixmap;
  picture.data = reinterpret_cast<char*>(cairo_image_surface_get_data(image));
  picture.byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
  picture.bitmap_unit = 32;
  picture.bitmap_bit_order = picture.byte_order;
  picture.bitmap_pad = 32;
  picture.depth = depth;
  picture.bytes_per_line = cairo_image_surface_get_stride(image);
  picture.bits_per_pixel = 32;
  picture.red_mask = red;
  picture.green_mask = green;
  picture.blue_mask = blue;
  if (!XInitImage(&picture)) return false;
  cairo_surface_flush(image);
  XPutImage(xdisplay, GDK_WINDOW_XID(window), DefaultGC(xdisplay, screen), &picture, from.x, from.y, toX, toY,
            static_cast<unsigned>(from.width), static_cast<unsigned>(from.height));
  XFlush(xdisplay);
  return true;
}

}  // namespace platform::gtk
