// GTK 3 window backend: where boxes and dialogs open.
// Implements: a dialog kept over its owner (transient for it, centred on it)
// and never larger than the work area of the monitor the owner is on (or,
// without an owner, of the primary monitor).
// Leaves out: moving a dialog along when the owner moves to another monitor.
#include "platform/window/gtk/gtk_placement.h"

namespace platform::gtk {

void PlaceOverOwner(GtkWindow* dialog, GtkWindow* owner) {
  if (owner) {
    gtk_window_set_transient_for(dialog, owner);
    gtk_window_set_position(dialog, GTK_WIN_POS_CENTER_ON_PARENT);
  }
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(dialog));
  GdkWindow* ownerWindow = owner ? gtk_widget_get_window(GTK_WIDGET(owner)) : nullptr;
  GdkMonitor* monitor = ownerWindow ? gdk_display_get_monitor_at_window(display, ownerWindow) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // The file chooser restores the size it had last, which may have been on a
  // larger screen; GTK holds every size it asks for to these hints.
  GdkGeometry hints{};
  hints.max_width = area.width;
  hints.max_height = area.height;
  gtk_window_set_geometry_hints(dialog, nullptr, &hints, GDK_HINT_MAX_SIZE);
}

}  // namespace platform::gtk
