// What an idle GTK window that wakes fifty times a second costs on this
// machine: a 325 x 140 window with a 20 ms timer whose callback does
// nothing, the way an idle window with a 20 ms timer is woken between its
// ticks. The benchmark measures it from outside, as it measures the
// recorders; it runs until it is killed.
//
// Usage: gtk_tick_floor   (needs a display)
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char**) {
  g_setenv("GDK_GL", "disable", FALSE);
  if (argc > 1 || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "usage: gtk_tick_floor (with a display)\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 325, 140);
  gtk_widget_show_all(window);
  auto doNothing = [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; };
  g_timeout_add(20, doNothing, nullptr);
  gtk_main();
  return 0;
}
